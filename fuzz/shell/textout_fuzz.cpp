// Control texts into script strings: never past the buffer, always ended by a zero, never a
// UTF-8 sequence cut in the middle.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/guimap.h"

namespace {

// True when the bytes hold no sequence that stops before its continuation bytes.
bool WholeCharacters(const uint8_t* b, int n) {
  int i = 0;
  while (i < n) {
    int len = b[i] < 0x80 ? 1 : (b[i] & 0xE0) == 0xC0 ? 2 : (b[i] & 0xF0) == 0xE0 ? 3 : (b[i] & 0xF8) == 0xF0 ? 4 : 1;
    if (i + len > n) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Reset_GuiMappings();
  int mode = data[0] % 5;
  size_t capacity = data[1];
  GuiOutputMapping.units[GUIMAP_MODE] = static_cast<uint16_t>(mode);
  std::u16string text;
  for (size_t i = 2; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  std::vector<uint8_t> buffer(capacity + 16, 0xAB);
  int n = Put_ControlString(text, buffer.data(), capacity, 0);
  if (n < 0 || (capacity == 0 && n != 0) || (capacity > 0 && static_cast<size_t>(n) >= capacity)) abort();
  for (size_t i = capacity; i < buffer.size(); i++)
    if (buffer[i] != 0xAB) abort();
  if (capacity > 0 && mode <= 3 && buffer[n] != 0) abort();
  if ((mode == 0 || mode == 2) && !WholeCharacters(buffer.data(), n)) abort();
  std::vector<char16_t> wide(capacity + 16, 0xABCD);
  int k = Put_ControlString(text, wide.data(), capacity, 1);
  if (k < 0 || (capacity > 0 && static_cast<size_t>(k) >= capacity)) abort();
  for (size_t i = capacity; i < wide.size(); i++)
    if (wide[i] != 0xABCD) abort();
  return 0;
}
