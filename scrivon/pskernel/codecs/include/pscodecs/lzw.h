// LZWDecode and LZWEncode: the LZW codes of the PostScript language (Clear 256, end of data 257,
// first free code 258, 9 to 12 bits, packed most significant bit first).
#pragma once

#include "pscodecs/codec.h"

extern "C" {

enum {
  PSC_LZW_CLEAR = 256,
  PSC_LZW_EOD = 257,
  PSC_LZW_FIRST = 258,
  PSC_LZW_TABLE = 4096,
  PSC_LZW_PLAIN_RUN = 252  // bytes between two Clear codes of the plain encoder
};

// Decoder.  earlyChange 1 (the PostScript and PDF default) widens the codes one code early: to
// 10 bits when the next free code reaches 511, 11 at 1023, 12 at 2047; earlyChange 0 at 512,
// 1024, 2048.  The end of the input counts as code 257.
// Errors (the data ends, message prefix "LZWDecode ERROR: "):
//   "string table overfull."              a code that would add a 4097th entry;
//   "Prefix code=%d, out of table=%d."    a code above the next free code (code, next free);
//   " Codes: Cur=%d, Old=%d, Next=%d"     a first code (at the start or after Clear) that is
//                                         not a single byte.
typedef struct PSC_LZWDecode {
  PSCodec head;
  int earlyChange;
  int width;     // bits per code, 9..12
  int next;      // next free code
  int old;       // the previous code, -1 at the start and after Clear
  uint32_t bits;  // pending input bits (bitCount of them, low end)
  int bitCount;
  int ended;
  uint16_t prefix[PSC_LZW_TABLE];
  uint16_t length[PSC_LZW_TABLE];
  uint8_t suffix[PSC_LZW_TABLE];
  uint8_t first[PSC_LZW_TABLE];
  uint8_t pending[PSC_LZW_TABLE];  // a string that found no room
  int pendingPos, pendingLen;
} PSC_LZWDecode;

// earlyChange: 0 or 1 (else PSC_ERROR_RANGE).
int PSC_LZWDecode_Init(PSC_LZWDecode* codec, int earlyChange);

// Encoder.  PSC_LZW_PLAIN writes a valid stream without compressing: Clear, every byte as a
// 9-bit code, a new Clear before every further PSC_LZW_PLAIN_RUN bytes (so a decoder's table
// never reaches 511 entries and the width stays 9), and 257 at the end, the last byte padded
// with zero bits.  PSC_LZW_COMPRESS writes real LZW codes, widening them as a decoder with the
// same earlyChange expects, and a Clear before the table would overflow.
enum { PSC_LZW_PLAIN = 0, PSC_LZW_COMPRESS = 1 };

typedef struct PSC_LZWEncode {
  PSCodec head;
  int mode;
  int earlyChange;
  int current;  // the code of the string matched so far, -1 for none
  int next;     // next free code
  int sinceClear;
  int started, closed;
  uint32_t bits;
  int bitCount;
  uint8_t pending[16];
  int pendingPos, pendingLen;
  uint32_t hashKey[5021];  // (prefix << 8 | byte) + 1, 0 = free
  uint16_t hashCode[5021];
} PSC_LZWEncode;

// mode: PSC_LZW_PLAIN or PSC_LZW_COMPRESS; earlyChange 0 or 1 (only the compressing mode uses
// it).  Others: PSC_ERROR_RANGE.
int PSC_LZWEncode_Init(PSC_LZWEncode* codec, int mode, int earlyChange);

}  // extern "C"
