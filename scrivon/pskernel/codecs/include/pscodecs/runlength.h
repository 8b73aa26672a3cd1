// RunLengthDecode and RunLengthEncode: the run-length packets of the PostScript language.
#pragma once

#include "pscodecs/codec.h"

extern "C" {

// Decoder.  A length byte L: 0..127 copies the next L + 1 bytes; 129..255 repeats the next byte
// 257 - L times; 128 ends the data.  The end of the input ends the data too, also inside a run:
// a cut run yields only the bytes that arrived (nothing is made up for the rest).
typedef struct PSC_RunLengthDecode {
  PSCodec head;
  int mode;   // the codec's own: length byte, copying, byte to repeat, repeating
  int count;  // bytes left in the run
  uint8_t byte;
} PSC_RunLengthDecode;

int PSC_RunLengthDecode_Init(PSC_RunLengthDecode* codec);

// Encoder.  Runs of three or more equal bytes become repeat packets (at most 128 bytes each),
// everything else copy packets of at most 128 bytes; the stream ends with the byte 128.  With
// recordSize above 0 no packet spans the boundary of a record of that many input bytes.
typedef struct PSC_RunLengthEncode {
  PSCodec head;
  int recordSize;
  int recordFill;  // input bytes of the current record so far
  int closed;
  uint8_t literal[128];
  int literalLen;
  uint8_t runByte;
  int runLen;  // > 0: a repeat run is being counted
  uint8_t pending[130];
  int pendingPos, pendingLen;
} PSC_RunLengthEncode;

// recordSize: 0 for no records; negative: PSC_ERROR_RANGE.
int PSC_RunLengthEncode_Init(PSC_RunLengthEncode* codec, int recordSize);

}  // extern "C"
