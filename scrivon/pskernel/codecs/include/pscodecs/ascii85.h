// ASCII85Decode and ASCII85Encode: the ASCII base-85 encoding of the PostScript language.
#pragma once

#include "pscodecs/codec.h"

extern "C" {

// Decoder.  Bytes below 33 are skipped; '!' to 'u' are digits, five of them make four bytes
// (most significant first); 'z' at a group boundary makes four zero bytes; "~>" ends the data.
// A final partial group of n digits (2 to 4) yields n - 1 bytes, a lone final digit nothing.
// The end of the input without "~>" ends the data the same way.
// Errors (the data ends, PSC_ERROR_DATA):
//   '~' not followed by '>'   "ASCII85Decode ERROR: " "Invalid end of data"; the byte after '~'
//                             is not taken (the same words whether or not the output was full
//                             when '~' came, so that the log does not depend on buffer sizes);
//   'z' inside a group, a byte above 'u', a group worth more than 2^32 - 1
//                             "ASCII85Decode ERROR: Invalid data in input streem: " + the byte
//                             (as itself when printable ASCII, else as \ooo).
typedef struct PSC_ASCII85Decode {
  PSCodec head;
  uint64_t value;  // the digits of the group so far
  int digits;      // 0..4
  int tilde;       // '~' taken, '>' expected
  int ended;
  uint8_t queue[4];
  int queuePos, queueLen;
} PSC_ASCII85Decode;

int PSC_ASCII85Decode_Init(PSC_ASCII85Decode* codec);

// Encoder.  Four bytes become five digits, four zero bytes 'z'; a final group of k bytes
// (1 to 3) becomes k + 1 digits; the stream ends with "~>".  A line end is put before a
// character that would make a line longer than lineLength (0: one line); "~>" is never split.
typedef struct PSC_ASCII85Encode {
  PSCodec head;
  int lineLength;
  int column;
  int closed;
  uint8_t group[4];
  int groupLen;
  uint8_t pending[24];
  int pendingPos, pendingLen;
} PSC_ASCII85Encode;

enum { PSC_ASCII85_LINE = 64 };

// lineLength: characters per line, 0 for no line ends, negative for PSC_ASCII85_LINE; values
// below 2 other than 0 are taken as 2.
int PSC_ASCII85Encode_Init(PSC_ASCII85Encode* codec, int lineLength);

}  // extern "C"
