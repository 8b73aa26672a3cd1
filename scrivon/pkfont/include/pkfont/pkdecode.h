// The PK bitmap font decoder: one character packet of a PK file turned into a plain bitmap.
//
// A decoder is given the bytes of a PK file from the flag byte of one character packet on (PK
// specials and no-ops before it are skipped) and delivers the character's bitmap: (w + 7) / 8
// bytes per row for h rows, rows top to bottom, the leftmost pixel in the most significant bit, 1
// for a black pixel, each row padded with 0 bits to a whole byte.  It reads nothing beyond the
// packet's raster.
//
// Damaged packets never make the decoder write outside the bitmap or read without end: what it
// cannot decode it reports through PS_message ("PKDecode ERROR: " and the reason) and the bitmap
// holds what was decoded (an empty bitmap when the header itself failed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pkfont {

// Where the packet's bytes come from: get(context) gives the next byte, or -1 at the end.
struct PKSource {
  int (*get)(void* context);
  void* context;
};

// The largest bitmap a packet may ask for; a larger one decodes to nothing.
enum : uint32_t { kMaxBitmapBytes = 16u << 20, kMaxSide = 65535 };

// Dynamic packing variable that marks a bit-mapped raster.
enum { kBitMapped = 14 };

struct PKHeader {
  int flag = 0;          // the packet's flag byte
  int dynf = 0;          // flag >> 4
  bool black = false;    // the first run is black (flag bit 3)
  uint32_t code = 0;     // character code
  uint32_t width = 0;    // w in pixels
  uint32_t height = 0;   // h in pixels
  int32_t hoff = 0, voff = 0;
  uint32_t length = 0;   // packet length as given
  size_t rowbytes = 0;   // (w + 7) / 8
  size_t size = 0;       // rowbytes * h: the bitmap's bytes
};

// Reads the packet's header (after any PK specials and no-ops).  True when a raster follows;
// false, after a message, for an unexpected PK command (consumed), the end of the data, or a
// character whose w or h exceed kMaxSide or whose bitmap exceeds kMaxBitmapBytes.  h.size is 0
// whenever the result is false.
bool PK_ReadHeader(PKSource source, PKHeader& h);

// Decodes the raster of the packet whose header was read into out, h.size bytes that the caller
// zeroed.  Nothing is written outside them.
void PK_DecodeRaster(PKSource source, const PKHeader& h, uint8_t* out);

// Both steps over bytes in memory (the tests', the fuzz target's and the tools' entry): decodes
// the packet at the start of bytes into out (resized to h.size) and returns the number of bytes
// read.
size_t PK_DecodeBytes(const uint8_t* bytes, size_t n, PKHeader& h, std::vector<uint8_t>& out);

}  // namespace pkfont
