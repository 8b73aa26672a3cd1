// The DVI file format's tables.
#include "dvifile/dviformat.h"

#include <initializer_list>

// Measures DVI and XDV commands from their leading bytes and finds the padding that ends a file.
// The length function starts from the parameter count of the opcode, then adds the variable part
// that the command's own bytes announce; a count of -1 leaves only the XDV cases or 0. No state is
// kept between calls.
int DVI_ParameterBytes(int op) {
  if (op < 0 || op > 255) return -1;
  if (op < DVI_OP_SET1) return 0;
  if (op < DVI_OP_SET_RULE) return op - DVI_OP_SET1 + 1;
  if (op == DVI_OP_SET_RULE || op == DVI_OP_PUT_RULE) return 8;
  if (op < DVI_OP_PUT_RULE) return op - DVI_OP_PUT1 + 1;
  if (op == DVI_OP_BOP) return DVI_BOP_PARAMETERS;
  if (op < DVI_OP_RIGHT1) return 0;  // nop, eop, push, pop
  if (op < DVI_OP_W0) return op - DVI_OP_RIGHT1 + 1;
  // No + 1, since w0 itself takes no bytes: w3 (150) gives 150 - 147 = 3.
  if (op < DVI_OP_X0) return op - DVI_OP_W0;
  if (op < DVI_OP_DOWN1) return op - DVI_OP_X0;
  if (op < DVI_OP_Y0) return op - DVI_OP_DOWN1 + 1;
  if (op < DVI_OP_Z0) return op - DVI_OP_Y0;
  if (op < DVI_OP_FNT_NUM_0) return op - DVI_OP_Z0;
  if (op < DVI_OP_FNT1) return 0;
  if (op < DVI_OP_XXX1) return op - DVI_OP_FNT1 + 1;
  if (op <= DVI_OP_XXX4) return op - DVI_OP_XXX1 + 1;
  if (op <= DVI_OP_FNT_DEF4) return op - DVI_OP_FNT_DEF1 + 1;
  return -1;
}

uint64_t DVI_CommandLength(const uint8_t* b, uint64_t size) {
  if (size == 0) return 0;
  auto u = [&](uint64_t at, int n) -> uint64_t {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | b[at + i];
    return v;
  };
  int op = b[0];
  int k = DVI_ParameterBytes(op);
  uint64_t n = 0;
  if (op >= DVI_OP_XXX1 && op <= DVI_OP_XXX4) {
    if (size < 1u + k) return 0;
    n = 1 + k + u(1, k);
  } else if (op >= DVI_OP_FNT_DEF1 && op <= DVI_OP_FNT_DEF4) {
    uint64_t at = 1 + k + 12;  // checksum, scale and design size
    // Both length bytes must be present before they are read.
    if (size < at + 2) return 0;
    n = at + 2 + b[at] + b[at + 1];
  } else if (k >= 0) {
    n = 1 + static_cast<uint64_t>(k);
  } else if (op == XDV_OP_NATIVE_FONT_DEF) {
    if (size < 12) return 0;
    uint64_t flags = u(9, 2), len = b[11];
    n = 12 + len + 4;
    for (uint64_t bit : {0x0200u, 0x1000u, 0x2000u, 0x4000u})  // colour, extend, slant, embolden
      if (flags & bit) n += 4;
  } else if (op == XDV_OP_GLYPHS) {
    if (size < 7) return 0;
    n = 7 + 10 * u(5, 2);
  } else if (op == XDV_OP_TEXT_AND_GLYPHS) {
    if (size < 3) return 0;
    // With l = 2 the text ends at 7; three glyphs counted at 11 give 7 + 6 + 30 = 43.
    uint64_t l = u(1, 2), at = 3 + 2 * l;
    if (size < at + 6) return 0;
    n = at + 6 + 10 * u(at + 4, 2);
  } else {
    return 0;
  }
  // The sum is 64-bit, so even a four-byte special length cannot wrap past this check.
  return n <= size ? n : 0;
}

int64_t DVI_FindTrailer(const uint8_t* tail, size_t size) {
  int64_t end = static_cast<int64_t>(size);
  while (end > 0) {
    int64_t last = end - 1;
    while (last >= 0 && tail[last] != DVI_OP_TRAILER) last--;
    if (last < 0) break;
    int64_t first = last;
    while (first > 0 && tail[first - 1] == DVI_OP_TRAILER) first--;
    if (last - first + 1 >= 4) return first;
    // A shorter run is skipped whole: four trailer bytes, a 0 and two more trailer bytes give 0,
    // not 5.
    end = first;
  }
  return -1;
}
