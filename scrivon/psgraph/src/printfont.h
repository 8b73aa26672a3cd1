// The printer's fonts: outline fonts' own programs as cairo font faces (printfont.cpp).
#pragma once

#include <cairo.h>

#include <cstdint>

#include "psgraph/psfont.h"

struct PrintFontGlyph {
  cairo_font_face_t* face;  // kept for the process
  unsigned long index;      // the glyph in the face
  double units;             // glyph units of the font dictionary in one em of the face
};

// The face and glyph of the named glyph of an outline font's program; false when the font's
// program cannot be made into a face (a procedure font, a Type 42 font with a GlyphDirectory, a
// program FreeType refuses) or the glyph is not in it: the caller then prints the outline.
bool PrintFont_Glyph(FontIdRecord* rec, uint32_t name, PrintFontGlyph* out);
