// The generated glyph list and its lookup by value.
#include "fontinfo/glyphlist.h"

#include <algorithm>
#include <iterator>

namespace fontinfo {

namespace {
struct GlyphListEntry {
  uint32_t unicode;
  uint32_t nameOffset;  // in kGlyphListNames
};
#include "glyphlist_table.inc"

constexpr size_t kRows = std::size(kGlyphListRows);
static_assert(std::size(kGlyphListByValue) == kRows, "the value index covers every row");
}  // namespace

size_t Glyph_List_Size() { return kRows; }

GlyphListRow Glyph_List_Row(size_t i) {
  return {kGlyphListRows[i].unicode, kGlyphListNames + kGlyphListRows[i].nameOffset};
}

const char* Glyph_List_Name(uint32_t unicode) {
  // Ties are ordered by row, so the first index of the value is the first row in name order.
  auto it = std::lower_bound(std::begin(kGlyphListByValue), std::end(kGlyphListByValue), unicode,
                             [](uint16_t row, uint32_t u) { return kGlyphListRows[row].unicode < u; });
  if (it == std::end(kGlyphListByValue) || kGlyphListRows[*it].unicode != unicode) return nullptr;
  return kGlyphListNames + kGlyphListRows[*it].nameOffset;
}

}  // namespace fontinfo
