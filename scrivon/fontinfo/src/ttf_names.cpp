// Names of a loaded font: the name table's strings, their PostScript escaping, and glyph names
// (post, the two fixed ones, then generated names made once per glyph).
#include <cstdio>

#include "fontinfo/glyphlist.h"
#include "fontinfo/ttf.h"

namespace fontinfo {

namespace {

const TTFNameRecord* FindName(const TTFFont& font, uint16_t platformID, uint16_t nameID) {
  for (const TTFNameRecord& n : font.names) {
    unsigned language = n.languageID & 0xff;
    if (n.platformID == platformID && (language == 9 || language == 0) && n.nameID == nameID) return &n;
  }
  return nullptr;
}

}  // namespace

std::string ttf_name_string(const TTFFont& font, uint16_t nameID) {
  const TTFNameRecord* n = FindName(font, 3, nameID);
  if (!n) n = FindName(font, 1, nameID);
  if (!n) return "Unknown";
  std::string text;
  text.reserve(n->bytes.size());
  for (char c : n->bytes)
    if (c != '\0') text += c;
  return text;
}

std::string escape_ps_string(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 1);
  for (unsigned char c : text) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      // A line end inside a string reads back as "\n" whatever it was: every control byte goes
      // in octal.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const std::string& ttf_glyph_name(TTFFont& font, int glyph, const uint8_t* codeBytes) {
  static const std::string kNotdef = ".notdef", kNull = ".null";
  // Past the glyphs (a caller's fault): not named.
  if (glyph < 0 || glyph >= font.numGlyphs()) return kNotdef;
  size_t g = static_cast<size_t>(glyph);
  if (font.cffScanned) {
    static const std::string kUnknown = "Unknown";
    return g < font.cffNames.size() ? font.cffNames[g] : kUnknown;
  }
  if (g < font.post.names.size() && font.post.names[g]) return *font.post.names[g];
  if (glyph == 0) return kNotdef;
  if (glyph == 1) return kNull;
  if (font.nameCache.empty()) {
    font.nameCache.resize(font.numGlyphs());
    font.nameCached.assign(font.numGlyphs(), false);
  }
  if (!font.nameCached[g]) {
    std::string& name = font.nameCache[g];
    if (codeBytes) {
      if (const char* listed = Glyph_List_Name(static_cast<uint32_t>(codeBytes[0]) << 8 | codeBytes[1])) {
        name = listed;
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "uni%02X%02X", codeBytes[0], codeBytes[1]);
        name = buf;
      }
    } else {
      name = "Glyph" + std::to_string(glyph);
    }
    font.nameCached[g] = true;
  }
  return font.nameCache[g];
}

}  // namespace fontinfo
