// The FreeType side of outlira_cff_bench: for each font named, every glyph loaded unscaled
// (FT_LOAD_NO_SCALE), its name, advance and FT_Outline_Get_CBox, one line each on standard output
// (what outlira describes of an OpenType CFF font).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>

int main(int argc, char** argv) {
  FT_Library library;
  if (FT_Init_FreeType(&library)) return 1;
  int status = 0;
  for (int i = 1; i < argc; i++) {
    FT_Face face;
    if (FT_New_Face(library, argv[i], 0, &face)) {
      status = 1;
      continue;
    }
    char name[256];
    for (FT_Long g = 0; g < face->num_glyphs; g++) {
      if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE)) continue;
      if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), name, sizeof name)) name[0] = 0;
      FT_BBox box{};
      FT_Outline_Get_CBox(&face->glyph->outline, &box);
      printf("%s %ld %ld %ld %ld %ld\n", name, static_cast<long>(face->glyph->advance.x), static_cast<long>(box.xMin),
             static_cast<long>(box.yMin), static_cast<long>(box.xMax), static_cast<long>(box.yMax));
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return status;
}
