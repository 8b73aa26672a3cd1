// The generated glyph list and its lookup by value.
#include "fontinfo/glyphlist.h"

#include <algorithm>
#include <iterator>

namespace fontinfo {

namespace {
#include "glyphlist_table.inc"

constexpr size_t kRows = std::size(kGlyphListRows);
static_assert(std::size(kGlyphListByValue) == kRows, "the value index covers every row");
}  // namespace

const GlyphListRow* Glyph_List(size_t* count) {
  *count = kRows;
  return kGlyphListRows;
}

const char* Glyph_List_Name(uint32_t unicode) {
  // Ties are ordered by row, so the first index of the value is the first row in name order.
  auto it = std::lower_bound(std::begin(kGlyphListByValue), std::end(kGlyphListByValue), unicode,
                             [](uint16_t row, uint32_t u) { return kGlyphListRows[row].unicode < u; });
  if (it == std::end(kGlyphListByValue) || kGlyphListRows[*it].unicode != unicode) return nullptr;
  return kGlyphListRows[*it].name;
}

}  // namespace fontinfo
