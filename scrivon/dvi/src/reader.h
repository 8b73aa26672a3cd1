// The reader's state and its inline fast path, for the interpreter.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dvifile/dviformat.h"

struct DVIBUF_Header;

namespace dvi {

constexpr size_t kReaderBlock = 1 << 16;

struct Reader {
  FILE* file = nullptr;
  DVIBUF_Header* engine = nullptr;
  int64_t position = 0;   // source position of `end`
  int64_t fileSize = 0;
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;

  bool Refill();
  int64_t Position() const { return position - (end - next); }
  uint8_t Byte() {
    if (next == end && !Refill()) return 255;
    return *next++;
  }
  uint32_t Unsigned(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | Byte();
    return v;
  }
  int32_t Signed(int n) { return n < 1 ? 0 : DVI_SignExtend(Unsigned(n), n); }
};

extern Reader g_reader;

}  // namespace dvi
