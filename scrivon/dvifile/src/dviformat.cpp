// The DVI file format's tables.
#include "dvifile/dviformat.h"

int DVI_ParameterBytes(int op) {
  if (op < 0 || op > 255) return -1;
  if (op < DVI_OP_SET1) return 0;
  if (op < DVI_OP_SET_RULE) return op - DVI_OP_SET1 + 1;
  if (op == DVI_OP_SET_RULE || op == DVI_OP_PUT_RULE) return 8;
  if (op < DVI_OP_PUT_RULE) return op - DVI_OP_PUT1 + 1;
  if (op == DVI_OP_BOP) return DVI_BOP_PARAMETERS;
  if (op < DVI_OP_RIGHT1) return 0;  // nop, eop, push, pop
  if (op < DVI_OP_W0) return op - DVI_OP_RIGHT1 + 1;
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

int64_t DVI_FindTrailer(const uint8_t* tail, size_t size) {
  int64_t end = static_cast<int64_t>(size);
  while (end > 0) {
    int64_t last = end - 1;
    while (last >= 0 && tail[last] != DVI_OP_TRAILER) last--;
    if (last < 0) break;
    int64_t first = last;
    while (first > 0 && tail[first - 1] == DVI_OP_TRAILER) first--;
    if (last - first + 1 >= 4) return first;
    end = first;
  }
  return -1;
}
