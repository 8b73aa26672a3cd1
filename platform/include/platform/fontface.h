// System font faces for drawing text: a face name, weight, italic flag and pitch become a font
// file and face index through fontconfig, then a FreeType face and a cairo font face, both cached
// for the life of the process.  A file named by the caller (a font record's TTFFile) is loaded
// directly.  One-byte codes of a Windows character set reach Unicode through its code page
// (iconv); the symbol set goes through the face's symbol charmap.
//
// Everything runs on the one GUI thread; nothing here throws; failures are null or 0 results.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

typedef struct FT_FaceRec_* FT_Face;

namespace platform {

enum { FONT_CHARSET_ANSI = 0, FONT_CHARSET_DEFAULT = 1, FONT_CHARSET_SYMBOL = 2 };
enum { FONT_PITCH_DEFAULT = 0, FONT_PITCH_FIXED = 1, FONT_PITCH_VARIABLE = 2 };

struct FontFace {
  std::string file;  // the font file
  int index = 0;     // the face in a collection
  FT_Face ft = nullptr;
  cairo_font_face_t* cairo = nullptr;  // referenced by the cache
  bool symbol = false;                 // the face has a symbol charmap (selected)
};

// The face fontconfig chooses for a family name, an OpenType weight (100..900; 0 counts as 400),
// an italic flag and a pitch (the low two bits of a LOGFONT's pitch and family).  Null when
// fontconfig has no font at all or FreeType cannot open the file.
const FontFace* FontFace_Find(const char* family, int weight, bool italic, int pitch);
// The face in a font file (with ";N" for member N of a collection), or null.
const FontFace* FontFace_Load(const char* file);
// The file and index fontconfig would choose, without loading it: false when none.
bool FontFace_Match(const char* family, int weight, bool italic, int pitch, std::string* file, int* index);

// The Unicode character of a one-byte code in a character set (Windows numbers: 0 ANSI and 1
// default are code page 1252, 204 Cyrillic 1251, 238 Central European 1250, ...); 0 when the code
// page has none for it.  Codes below 128 of the code pages without a table are taken as ASCII.
uint32_t FontFace_CodeToUnicode(int charset, uint8_t code);
// The glyph index of a character in a face (0: none).  In a symbol face, codes below 256 are
// looked up at 0xF000 + code as well.
uint32_t FontFace_GlyphIndex(const FontFace* face, uint32_t character);
// The glyph of a one-byte code of a character set in a face.
uint32_t FontFace_GlyphOfCode(const FontFace* face, int charset, uint8_t code);

}  // namespace platform
