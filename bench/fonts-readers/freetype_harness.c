/* The FreeType side of the font readers' benchmark: every glyph's name and unscaled advance. */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include "freetype_harness.h"

/* Set by FreeType_Start, which must return 1 before FreeType_Pass opens faces through this handle;
   later passes reuse it. */
static FT_Library library;

int FreeType_Start(void) { return FT_Init_FreeType(&library) == 0; }

long FreeType_Pass(const char* const* paths, int count) {
  long sum = 0;
  char name[256];
  for (int i = 0; i < count; i++) {
    FT_Face face;
    /* Nonzero means an error: the font is skipped and adds nothing to the sum. */
    if (FT_New_Face(library, paths[i], 0, &face)) continue;
    for (FT_UInt g = 0; g < (FT_UInt)face->num_glyphs; g++) {
      FT_Fixed advance = 0;
      if (FT_Get_Glyph_Name(face, g, name, sizeof name) == 0) sum += name[0];
      /* FT_LOAD_NO_SCALE gives font units, so the face needs no size set first. */
      if (FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &advance) == 0) sum += advance;
    }
    FT_Done_Face(face);
  }
  return sum;
}
