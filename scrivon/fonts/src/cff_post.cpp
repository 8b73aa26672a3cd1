// Glyph names of OpenType fonts with CFF outlines from the charset of their CFF program: for the
// glyph dictionary and for the Post array of the information dictionary.
#include <algorithm>

#include "fonts/cff_scan.h"
#include "fonts/ttf_reader.h"
#include "pskernel/psmessage.h"

namespace {

// The scanner's messages go to the interpreter's sink while a loader runs.
class ScanMessages {
 public:
  ScanMessages() : previous_(CFF_GetMessageHook()) { CFF_SetMessageHook(PS_message); }
  ~ScanMessages() { CFF_SetMessageHook(previous_); }

 private:
  CFFMessageHook previous_;
};

// The scanned set, when it can name glyphs: a font, no CID-keyed DICT and no broken structure.
// A CID-keyed font's charset holds CIDs, not names: the caller falls back to the cmap.
bool Usable(const CFFFont& font) {
  if (font.cidFonts > 0) PS_message("WARNING: ", "There is CID font - yet not supported");
  return font.fontCount > 0 && font.cidFonts == 0 && font.errors == 0;
}

uint32_t GlyphName(const CFFFont& font, int glyph) {
  const CFFFontDict& d = font.fonts[0];
  if (static_cast<uint32_t>(glyph) >= d.charStrings.count || static_cast<uint32_t>(glyph) >= d.charsetCount ||
      d.charset[glyph] < 0)
    return PS_name("Unknown", 0);
  return PS_name(CFF_String(&font, d.charset[glyph]), 1);
}

}  // namespace

int cff_load_post(PSDict* dict, TTFBytes* table) {
  PS_message("WARNING: Loading post info from CFF table ... ", nullptr);
  int n = std::min<int>(TTF_State.numGlyphs, dict->maximum);
  if (n == 0) return 1;
  ScanMessages messages;
  CFFFont font{};
  CFF_Scan(&font, table->data, table->length);
  if (!Usable(font)) {
    CFF_Free(&font);
    dict->count = 0;
    return 0;
  }
  dict->count = static_cast<uint16_t>(n);
  for (int i = 0; i < n; i++) {
    dict->entries[i].key = GlyphName(font, i);
    dict->entries[i].value = PS_makenull();
  }
  CFF_Free(&font);
  return 1;
}

int cff_load_post_to_ps(TTFBytes* table, PSDict* info) {
  PS_message("WARNING: Loading post info from CFF table ... ", nullptr);
  int n = TTF_State.numGlyphs;
  ScanMessages messages;
  CFFFont font{};
  CFF_Scan(&font, table->data, table->length);
  if (!Usable(font)) {
    CFF_Free(&font);
    return 0;
  }
  PSObject names;
  if (PS_newarray(&names, n)) {
    CFF_Free(&font);
    return 0;
  }
  for (int i = 0; i < n; i++) {
    uint8_t level = names.value.elements[i].storelevel;
    names.value.elements[i] = PS_makename(GlyphName(font, i), 0);
    names.value.elements[i].storelevel = level;
  }
  PS_def(info, PS_name("Post", 0), &names);
  CFF_Free(&font);
  return 1;
}
