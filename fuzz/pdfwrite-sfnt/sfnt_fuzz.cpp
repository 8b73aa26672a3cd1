// Reads the input as a TrueType or OpenType file (the last byte, modulo 3, chooses the member of
// a collection) and, when it is read, makes both subsets with every third glyph asked for. A
// subset that comes out must read back as a font of the same number of glyphs or fewer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdfwrite/sfnt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int member = size ? data[size - 1] % 3 : 0;
  SfntFont face;
  std::string error;
  if (!Sfnt_Read(std::vector<uint8_t>(data, data + size), member, &face, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  std::vector<bool> used(face.glyph_count, false);
  for (size_t g = 0; g < used.size(); g += 3) used[g] = true;
  const std::vector<uint8_t> cff = Sfnt_SubsetCFF(face, used);
  const std::vector<uint8_t> ttf = Sfnt_SubsetTrueType(face, used);
  if (!ttf.empty()) {
    SfntFont again;
    if (Sfnt_Read(ttf, 0, &again, &error) && again.glyph_count > face.glyph_count) abort();
  }
  return 0;
}
