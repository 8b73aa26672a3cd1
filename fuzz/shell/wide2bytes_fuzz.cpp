// Wide2Bytes over any units and any destination size: never more than capacity - 1 bytes and
// the zero byte, never more than two bytes a unit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/dlgtemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t capacity = data[0];
  std::vector<uint8_t> units(data + 1, data + 1 + (size - 1) / 2 * 2);
  std::vector<char> out(capacity);
  size_t n = Wide2Bytes(out.data(), capacity, units.data(), units.size() / 2);
  if (capacity == 0) {
    if (n != 0) abort();
    return 0;
  }
  if (n >= capacity || out[n] != 0 || n > units.size()) abort();
  if (strlen(out.data()) > n) abort();
  return 0;
}
