// Script strings into control texts, in every mode and with a fuzzed input table.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/guimap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Reset_GuiMappings();
  GuiInputMapping.units[GUIMAP_MODE] = data[0] % 5;
  // A few table entries from the input.
  GuiInputMapping.units[data[1]] = static_cast<uint16_t>(data[2] * 257);
  const uint8_t* bytes = data + 3;
  size_t n = size - 3;
  std::u16string text = Make_ControlString(bytes, n, 0);
  if (text.size() > n) abort();
  std::u16string wide = Make_ControlString(bytes, n / 2, 1);
  if (wide.size() != n / 2) abort();
  return 0;
}
