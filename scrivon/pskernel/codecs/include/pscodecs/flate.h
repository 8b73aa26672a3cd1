// FlateDecode and FlateEncode through zlib, and the process-wide Flate compression level.
#pragma once

#include "pscodecs/codec.h"

extern "C" {

// Stream formats.  FlateDecode and FlateEncode of PostScript and PDF use PSC_FLATE_ZLIB; the
// others serve gzip data outside files opened by name and raw deflate data.
enum {
  PSC_FLATE_ZLIB = 0,
  PSC_FLATE_GZIP = 1,  // one gzip member
  PSC_FLATE_RAW = 2,
  PSC_FLATE_AUTO = 3  // decoding only: zlib or gzip, told by the header
};

// The level FlateEncode uses when its Init is given a negative level: 1 until set.  A level
// below 1 leaves the level in force (the PDF writer passes its parameters straight through);
// one above 9 sets 9 (zlib knows no more).  Returns the level in force afterwards.
int PSC_SetFlateLevel(int level);
int PSC_FlateLevel(void);

// Decoder.  Ends at the end of the compressed stream (the input after it is left untaken) or,
// quietly, at the end of the input.  Errors end the data with the message prefix
// "ERROR: FlateDecode_Read " and one of "input data corrupted", "out of memory",
// "inconsistent stream structure", "dict request is unsupported", "not enought buffer room",
// "unknown ZLIB error code".
typedef struct PSC_FlateDecode {
  PSCodec head;
  void* stream;  // the zlib stream, allocated by Init
  int format;
} PSC_FlateDecode;

// format: one of the PSC_FLATE_ values (else PSC_ERROR_RANGE).
int PSC_FlateDecode_Init(PSC_FlateDecode* codec, int format);

// Encoder.  Deflates at the given level; with last it finishes the stream.  A zlib-format
// encoder that was never given a byte writes nothing at all and says
// "WARNING: Closing null filled FlateEncode filter".  A failure while finishing: message
// "ERROR:" "Error in deflate algorithm", PSC_ERROR_LIBRARY.
typedef struct PSC_FlateEncode {
  PSCodec head;
  void* stream;
  int format;
  int level;
  uint64_t totalIn;
} PSC_FlateEncode;

// format: PSC_FLATE_ZLIB, PSC_FLATE_GZIP or PSC_FLATE_RAW; level 0..9, or negative for
// PSC_FlateLevel() (values above 9 are taken as 9).
int PSC_FlateEncode_Init(PSC_FlateEncode* codec, int format, int level);

}  // extern "C"
