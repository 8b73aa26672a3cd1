// The glyph list: {Unicode value, glyph name} rows of the Adobe Glyph List (Debian's aglfn
// package, generated at build time by scripts/glyphlist.py) with the rows the older list added
// (space and hyphen also at U+00A0 and U+00AD, Delta and Omega also at U+0394 and U+03A9, the
// older values of S and s with cedilla and comma accent, fi and fl also at U+F001 and U+F002).
// Sorted by name in byte order, one row per pair, so a name with two values stands twice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fontinfo {

struct GlyphListRow {
  uint32_t unicode;
  const char* name;
};

// The number of rows, and row i (below that number) in name order.
size_t Glyph_List_Size();
GlyphListRow Glyph_List_Row(size_t i);

// The name of the first row (in name order) with this value, or null when no row has it.
const char* Glyph_List_Name(uint32_t unicode);

}  // namespace fontinfo
