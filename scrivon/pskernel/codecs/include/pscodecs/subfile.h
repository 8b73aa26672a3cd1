// SubFileDecode, which passes a part of its source, and NullEncode, which passes everything.
#pragma once

#include "pscodecs/codec.h"

extern "C" {

// SubFileDecode with EODCount and EODString:
//   string empty, count 0   every byte passes, up to the end of the input;
//   string empty, count n   exactly n bytes pass, then the data ends (the rest stays untaken);
//   string s, count 0       the bytes pass up to, not including, the first occurrence of s,
//                           which is taken (the source stays positioned after it); a partial
//                           match is held back until it completes or fails, and at a failure
//                           the held bytes pass but for the longest part that still starts s;
//                           at the end of the input the held bytes pass;
//   string s, count n       every byte passes, occurrences included, and the data ends right
//                           after the n-th occurrence (occurrences do not overlap; a failed
//                           partial match falls back to the longest prefix of s that still ends
//                           the bytes read).
typedef struct PSC_SubFileDecode {
  PSCodec head;
  int64_t count;       // bytes or occurrences still to go (0: no limit)
  uint8_t* eod;        // a copy of EODString (allocated by Init), eodLen bytes
  size_t eodLen;
  size_t* border;      // border[m]: longest proper border of eod[0..m)
  size_t matched;      // bytes of eod matched so far
  size_t releasePos, releaseLen;  // held bytes eod[releasePos..releaseLen) still to write
  int ended;
} PSC_SubFileDecode;

// count >= 0 (else PSC_ERROR_RANGE); eod may be null when eodLen is 0.
int PSC_SubFileDecode_Init(PSC_SubFileDecode* codec, int64_t count, const uint8_t* eod,
                           size_t eodLen);

// NullEncode: the bytes pass unchanged; with last, the end.
typedef struct PSC_NullEncode {
  PSCodec head;
} PSC_NullEncode;

int PSC_NullEncode_Init(PSC_NullEncode* codec);

}  // extern "C"
