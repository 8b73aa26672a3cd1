// The text of an outline title.
#include <algorithm>

#include "shell/guimap.h"
#include "shell/outlinetree.h"

// Decodes title bytes as UTF-16 when they start with a byte order mark, and otherwise through
// LocalToControl.
std::u16string Outline_TitleText(const uint8_t* title, uint32_t length) {
  if (!title) return {};
  const bool big = length >= 2 && title[0] == 0xFE && title[1] == 0xFF;
  const bool little = length >= 2 && title[0] == 0xFF && title[1] == 0xFE;
  if (!big && !little) return LocalToControl(title, length);
  // The mark is taken off and an odd last byte ignored: 7 bytes give 2 units.
  const uint32_t units = std::min<uint32_t>(OUTLINE_TITLE_UNITS, length / 2 - 1);
  std::u16string text;
  text.reserve(units);
  for (uint32_t i = 0; i < units; i++) {
    const uint8_t* p = title + 2 + 2 * i;
    char16_t u = big ? static_cast<char16_t>(p[0] << 8 | p[1]) : static_cast<char16_t>(p[1] << 8 | p[0]);
    // Only little-endian titles end at a zero unit.
    if (little && u == 0) break;
    text += u;
  }
  return text;
}
