// The 15-bit generator the random operators were written for.
#include "pskernel/psutil.h"

namespace {
uint32_t g_seed = 1;
}

int CLib_rand(void) {
  g_seed = g_seed * 214013u + 2531011u;
  return static_cast<int>((g_seed >> 16) & 0x7FFF);
}

void CLib_srand(unsigned seed) { g_seed = seed; }
