// Any bytes as a TeX child's messages to the engine: each message taken lies inside the bytes and
// keeps its kind's bounds; the reader stops at a broken one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    quelt::Message m;
    long used = quelt::ParseMessage(data + at, size - at, m);
    if (used <= 0) break;
    if (static_cast<size_t>(used) > size - at) abort();
    switch (m.kind) {
      case 'E':
      case 'O':
        if (m.name.empty() || m.name.size() >= quelt::kNameMax || static_cast<size_t>(used) != 5 + m.name.size()) abort();
        break;
      case 'W':
        if (m.name.empty() || m.name.size() >= quelt::kNameMax || static_cast<size_t>(used) != 9 + m.name.size()) abort();
        break;
      case 'L':
      case 'C':
      case 'X':
      case 'Q':
        if (used != 9) abort();
        break;
      case 'U':
        if (used != 17) abort();
        break;
      default:
        abort();
    }
    at += static_cast<size_t>(used);
  }
  return 0;
}
