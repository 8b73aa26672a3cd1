// Any bytes as a CFF program: the scan ends, every structure it keeps lies inside the data, and
// every SID of every charset has a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fonts/cff_scan.h"

namespace {

int Quiet(const char*, const char*) { return 0; }

void Check(bool ok) {
  if (!ok) abort();
}

void CheckIndex(const CFFIndex& index, const uint8_t* data, size_t size) {
  if (index.count == 0) return;
  Check(index.offsets && index.offsets[0] == 1);
  for (uint32_t i = 0; i < index.count; i++) Check(index.offsets[i] <= index.offsets[i + 1]);
  Check(index.base + 1 >= data && index.base + index.offsets[index.count] <= data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  CFF_SetMessageHook(Quiet);
  // A buffer of exactly the input's size, so that a read past it is seen.
  std::vector<uint8_t> data(bytes, bytes + size);
  CFFFont font{};
  CFF_Scan(&font, data.data(), static_cast<uint32_t>(size));
  CheckIndex(font.names, data.data(), size);
  CheckIndex(font.topDicts, data.data(), size);
  CheckIndex(font.strings, data.data(), size);
  CheckIndex(font.globalSubrs, data.data(), size);
  for (uint32_t i = 0; i < font.fontCount; i++) {
    const CFFFontDict& d = font.fonts[i];
    CheckIndex(d.charStrings, data.data(), size);
    CheckIndex(d.localSubrs, data.data(), size);
    for (uint32_t g = 0; g < d.charsetCount; g++) Check(CFF_String(&font, d.charset[g]) != nullptr);
    Check(CFF_String(&font, d.FullName) != nullptr);
  }
  CFF_Free(&font);
  return 0;
}
