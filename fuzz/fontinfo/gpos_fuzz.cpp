// Any bytes as a GPOS table (the first two bytes give numGlyphs): load_gpos reads what pairs it
// can, every one between glyphs below numGlyphs, and never reads outside the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fontinfo/ttf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fontinfo::TTFFont font;
  font.maxp[0] = static_cast<uint16_t>(data[0] << 8 | data[1]);
  // The table alone, so that AddressSanitizer sees any read past it.
  font.data.assign(data + 2, data + size);
  std::string log;
  font.log = &log;
  fontinfo::load_gpos(font, 0, static_cast<uint32_t>(font.data.size()));
  for (const fontinfo::GPOSPairSet& node : font.gposPairs) {
    if (node.firstGlyph >= font.numGlyphs()) std::abort();
    for (const fontinfo::GPOSPairSet::Pair& p : node.pairs)
      if (p.secondGlyph >= font.numGlyphs()) std::abort();
  }
  return 0;
}
