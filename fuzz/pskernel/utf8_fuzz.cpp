// Decodes arbitrary bytes as UTF-8 into buffers of every size the input asks for, and encodes the
// units back; nothing may be read or written outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pskernel/psutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int max = data[0];
  int back = data[1];
  data += 2;
  size -= 2;
  // Exactly sized buffers, so that the sanitizer sees any overrun.
  std::vector<uint16_t> units(static_cast<size_t>(max));
  int n = UTF8_to_Unicode(data, static_cast<int>(size), max ? units.data() : nullptr, max);
  if (n < 0 || (max && n > max - 1) || (!max && n != 0)) abort();
  if (max && units[static_cast<size_t>(n)] != 0) abort();
  std::vector<uint8_t> bytes(static_cast<size_t>(back));
  int m = Unicode_to_UTF8(units.data(), n, back ? bytes.data() : nullptr, back);
  if (m < 0 || (back && m > back - 1) || (!back && m != 0)) abort();
  if (back && bytes[static_cast<size_t>(m)] != 0) abort();
  return 0;
}
