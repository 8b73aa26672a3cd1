// ASCIIHexDecode and ASCIIHexEncode: bytes as pairs of hexadecimal digits, '>' as end of data.
#pragma once

#include "pscodecs/codec.h"

extern "C" {

// Decoder.  Digits of either case make bytes, high half first.  Before the first digit of a pair
// every byte below 33 is skipped; between the two digits only blank, tab, LF, CR, FF and NUL
// are.  '>' or the end of the input ends the data; a pending single digit then yields
// digit x 16.  Any other byte is an error (message "ASCIIHeXDecode Warning: " "ioerror"; the
// kernel raises ioerror from the refill).
typedef struct PSC_ASCIIHexDecode {
  PSCodec head;
  // The codec's own state.
  int high;     // the first digit of a pair, or -1
  int ended;    // '>' or the input's end was seen; the queue holds what remains
  int queued;   // 1 when queue holds a byte that found no room
  uint8_t queue;
} PSC_ASCIIHexDecode;

int PSC_ASCIIHexDecode_Init(PSC_ASCIIHexDecode* codec);

// Encoder.  Each byte becomes two upper-case digits; a line end follows every lineLength digits
// (0: one line); the stream ends with '>'.
typedef struct PSC_ASCIIHexEncode {
  PSCodec head;
  int lineLength;
  int column;
  int closed;  // the '>' has been queued
  uint8_t pending[4];
  int pendingPos, pendingLen;
} PSC_ASCIIHexEncode;

enum { PSC_ASCIIHEX_LINE = 64 };  // the usual line length, in digits

// lineLength: digits per line, 0 for no line ends, negative for PSC_ASCIIHEX_LINE; an odd value
// is taken as the next even one.
int PSC_ASCIIHexEncode_Init(PSC_ASCIIHexEncode* codec, int lineLength);

}  // extern "C"
