// PFB files: the segment layout of binary Type 1 font files, and PFBDecode, which turns a PFB
// file into the text form of a PFA file.
#pragma once

#include "pscodecs/codec.h"

extern "C" {

enum {
  PSC_PFB_MARK = 128,
  PSC_PFB_TEXT = 1,
  PSC_PFB_BINARY = 2,
  PSC_PFB_END = 3
};

// Decoder.  With detect set (the source has delivered no data yet) the first byte decides: 128
// starts a PFB file, anything else is plain text that passes unchanged; without detect
// everything passes unchanged.  Segments: 128, a type byte, and for types 1 and 2 a length of
// four bytes, least significant first.  Text segments pass with every CR turned into LF;
// binary segments become two upper-case hexadecimal digits per byte (no line ends); type 3 ends
// the data.  A segment that does not start with 128: message "Strange PFb record ...", and the
// rest passes unchanged.  Another type: message "Strange PFB/PFA record type " "%d", the end.
// The end of the input ends the data, also inside a segment.
typedef struct PSC_PFBDecode {
  PSCodec head;
  int state;  // the codec's own
  int type;
  uint32_t remaining;  // bytes left in the segment
  int lengthBytes;     // bytes of the length read so far
  int lowDigit;        // the second digit of a binary byte that found no room, or -1
} PSC_PFBDecode;

int PSC_PFBDecode_Init(PSC_PFBDecode* codec, int detect);

// The bytes of the binary segment under way that are still to become digits, when no digit waits
// for room and the decoder has not stopped; else 0.
size_t PSC_PFBDecode_BinaryLeft(const PSC_PFBDecode* codec);
// Moves the decoder over n of those bytes (at most PSC_PFBDecode_BinaryLeft) as if their digits
// had been made and taken.
void PSC_PFBDecode_PassBinary(PSC_PFBDecode* codec, size_t n);

// One segment of a PFB file held in memory.
typedef struct PSC_PFBSegment {
  int type;       // PSC_PFB_TEXT or PSC_PFB_BINARY
  size_t offset;  // of the segment's data in the file
  size_t length;
} PSC_PFBSegment;

// Splits a PFB file into its text and binary segments, up to the end segment (type 3) or the
// end of the data, whichever comes first.  Returns PSC_OK with *count segments, or
// PSC_ERROR_DATA with a reason in *problem (when not null): "not a PFB file" (no 128 at the
// start), "segment without mark", "unknown segment type", "segment header cut short", "segment
// longer than the file", "more segments than room".
int PSC_PFB_Parse(const uint8_t* data, size_t size, PSC_PFBSegment* segments, int capacity,
                  int* count, const char** problem);

}  // extern "C"
