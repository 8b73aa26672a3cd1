// System font faces on fontconfig, FreeType and cairo; code pages through iconv.
#include "platform/fontface.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace platform {

namespace {

// Started by Library() on first need and shared by the faces that Open makes.
FT_Library g_library = nullptr;
// Owns the faces. An entry that holds null records a font that could not be opened, so it is not
// tried again. Nothing here erases entries, which is why the raw pointers handed out and kept in
// g_requests stay valid.
std::map<std::string, std::unique_ptr<FontFace>> g_files;   // by file ";" index
std::map<std::string, const FontFace*> g_requests;          // by request

bool Library() {
  if (!g_library && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  return g_library != nullptr;
}

const FontFace* Open(const std::string& file, int index) {
  std::string key = file + ";" + std::to_string(index);
  auto it = g_files.find(key);
  if (it != g_files.end()) return it->second.get();
  if (!Library()) return nullptr;
  FT_Face ft = nullptr;
  if (FT_New_Face(g_library, file.c_str(), index, &ft) != 0) {
    g_files[key] = nullptr;
    return nullptr;
  }
  auto face = std::make_unique<FontFace>();
  face->file = file;
  face->index = index;
  face->ft = ft;
  // A symbol charmap is preferred, and the flag later makes lookups use raw codes. Without one the
  // Unicode charmap is chosen, and failing that the first charmap the font has, so that lookups
  // have something to search.
  face->symbol = FT_Select_Charmap(ft, FT_ENCODING_MS_SYMBOL) == 0;
  if (!face->symbol && FT_Select_Charmap(ft, FT_ENCODING_UNICODE) != 0 && ft->num_charmaps > 0)
    FT_Set_Charmap(ft, ft->charmaps[0]);
  face->cairo = cairo_ft_font_face_create_for_ft_face(ft, 0);
  if (cairo_font_face_status(face->cairo) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face->cairo);
    FT_Done_Face(ft);
    g_files[key] = nullptr;
    return nullptr;
  }
  const FontFace* result = face.get();
  g_files[key] = std::move(face);
  return result;
}

}  // namespace

// Asks fontconfig for the nearest font, so a family that is not installed normally still yields a
// file, of another family. The outputs are written only on success.
bool FontFace_Match(const char* family, int weight, bool italic, int pitch, std::string* file, int* index) {
  if (!FcInit()) return false;
  FcPattern* p = FcPatternCreate();
  if (!p) return false;
  if (family && *family) FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  // fontconfig has weights of its own: the OpenType scale goes through its conversion.
  FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight > 0 ? weight : 400));
  FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if ((pitch & 3) == FONT_PITCH_FIXED) FcPatternAddInteger(p, FC_SPACING, FC_MONO);
  if ((pitch & 3) == FONT_PITCH_VARIABLE) FcPatternAddInteger(p, FC_SPACING, FC_PROPORTIONAL);
  // Both substitutions must come before FcFontMatch: the first applies the configuration's rules
  // and aliases, the second fills in properties still unset.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult r = FcResultNoMatch;
  FcPattern* m = FcFontMatch(nullptr, p, &r);
  FcPatternDestroy(p);
  if (!m) return false;
  FcChar8* path = nullptr;
  int i = 0;
  bool ok = FcPatternGetString(m, FC_FILE, 0, &path) == FcResultMatch && path;
  if (ok) {
    if (FcPatternGetInteger(m, FC_INDEX, 0, &i) != FcResultMatch) i = 0;
    *file = reinterpret_cast<const char*>(path);
    *index = i;
  }
  FcPatternDestroy(m);
  return ok;
}

const FontFace* FontFace_Find(const char* family, int weight, bool italic, int pitch) {
  char key[320];
  // Only the two low bits of pitch count in matching, so only they enter the key. A null family
  // and an empty one share an entry, as FontFace_Match treats them alike.
  snprintf(key, sizeof key, "%s|%d|%d|%d", family ? family : "", weight, italic ? 1 : 0, pitch & 3);
  auto it = g_requests.find(key);
  if (it != g_requests.end()) return it->second;
  std::string file;
  int index = 0;
  const FontFace* face = FontFace_Match(family, weight, italic, pitch, &file, &index) ? Open(file, index) : nullptr;
  // A failed request is stored as null and answered from the map from then on.
  g_requests[key] = face;
  return face;
}

const FontFace* FontFace_Load(const char* file) {
  if (!file || !*file) return nullptr;
  std::string path = file;
  int index = 0;
  // A trailing ';' and number picks a face of a collection: "a.ttc;2" gives "a.ttc" and index 2.
  // Where the part after the last ';' is not a whole number from 0 to 65535, as in "a;b.ttf", the
  // text stays a plain path with index 0.
  size_t semi = path.rfind(';');
  if (semi != std::string::npos && semi + 1 < path.size()) {
    char* end = nullptr;
    long n = strtol(path.c_str() + semi + 1, &end, 10);
    if (end && !*end && n >= 0 && n < 65536) {
      index = static_cast<int>(n);
      path.resize(semi);
    }
  }
  return Open(path, index);
}

namespace {

const char* CodePage(int charset) {
  switch (charset) {
    case 0:
    case 1:
      return "CP1252";
    case 77:
      return "MACINTOSH";
    case 128:
      return "CP932";
    case 129:
      return "CP949";
    case 134:
      return "CP936";
    case 136:
      return "CP950";
    case 161:
      return "CP1253";
    case 162:
      return "CP1254";
    case 163:
      return "CP1258";
    case 177:
      return "CP1255";
    case 178:
      return "CP1256";
    case 186:
      return "CP1257";
    case 204:
      return "CP1251";
    case 222:
      return "CP874";
    case 238:
      return "CP1250";
    case 255:
      return "CP437";
    default:
      return nullptr;
  }
}

// The 256 characters of a code page's single bytes, made once per character set.
const std::array<uint32_t, 256>& Table(int charset) {
  static std::map<int, std::array<uint32_t, 256>> tables;
  auto it = tables.find(charset);
  if (it != tables.end()) return it->second;
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 128; c++) t[static_cast<size_t>(c)] = static_cast<uint32_t>(c);
  const char* page = CodePage(charset);
  iconv_t cd = page ? iconv_open("UTF-32LE", page) : reinterpret_cast<iconv_t>(-1);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    for (int c = 0; c < 256; c++) {
      char in[1] = {static_cast<char>(c)};
      unsigned char out[8] = {0};
      char* ip = in;
      char* op = reinterpret_cast<char*>(out);
      size_t il = 1, ol = sizeof out;
      // Puts the converter back in its initial state, so that a byte that failed cannot affect the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // ol falls from 8 to 4 when one character was written. For charset 204, byte 0xC0 gives 10
      // 04 00 00, joined low byte first to 0x0410. Bytes from 128 up that do not convert alone,
      // such as the lead bytes of CP932, become 0; those below 128 keep their ASCII value.
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol <= 4)
        t[static_cast<size_t>(c)] = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
      else if (c >= 128)
        t[static_cast<size_t>(c)] = 0;
    }
    iconv_close(cd);
  } else {
    for (int c = 128; c < 256; c++) t[static_cast<size_t>(c)] = static_cast<uint32_t>(c);  // Latin-1
  }
  return tables[charset] = t;
}

}  // namespace

uint32_t FontFace_CodeToUnicode(int charset, uint8_t code) { return Table(charset)[code]; }

uint32_t FontFace_GlyphIndex(const FontFace* face, uint32_t character) {
  if (!face || !face->ft) return 0;
  uint32_t g = FT_Get_Char_Index(face->ft, character);
  // Symbol fonts often keep their glyphs at 0xF000 plus the code, so code 0x41 is tried as 0x41
  // and then as 0xF041.
  if (!g && face->symbol && character < 256) g = FT_Get_Char_Index(face->ft, 0xF000 + character);
  return g;
}

uint32_t FontFace_GlyphOfCode(const FontFace* face, int charset, uint8_t code) {
  if (!face) return 0;
  // For a symbol request or a symbol face the byte is itself the character and skips the code
  // page. Elsewhere a byte without a character gives glyph 0, the missing glyph.
  if (charset == FONT_CHARSET_SYMBOL || face->symbol) return FontFace_GlyphIndex(face, code);
  uint32_t u = FontFace_CodeToUnicode(charset, code);
  return u ? FontFace_GlyphIndex(face, u) : 0;
}

}  // namespace platform
