// SVG fonts: each Type 1 face used on an SVG page becomes a font element in the page's
// definitions, one glyph element per glyph the page used, outlines from the font's charstrings.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pdfwrite/pdffonts.h"
#include "pdfwrite/pdfwriter.h"
#include "pdfwrite/svgfonts.h"
#include "pskernel/psdict.h"
#include "pskernel/psmessage.h"
#include "psgraph/psgraph.h"

namespace {

void Put(PSFile* s, const std::string& text) { PDFWrite_Bytes(s, text.data(), text.size()); }

// The value of a name key, null when absent.
const PSObject* Get(const PSDict* dict, const char* key) {
  if (!dict || !dict->entries) return nullptr;
  uint32_t id = PS_name(key, -1);
  if (id == 0) return nullptr;
  int i = PS_known(dict, id);
  return i < 0 ? nullptr : &dict->entries[i].value;
}

const PSDict* DictOf(const PSObject* o) { return o && PS_type(o) == PS_DICT ? o->value.dict : nullptr; }

// The face's family without the three-character "_x_" prefix some names carry.
std::string Family(const std::string& family) {
  if (family.size() >= 3 && family[0] == '_' && family[2] == '_') return family.substr(3);
  return family;
}

}  // namespace

int SVGWrite_GlyphPath(const PathElem* path, int n, PSFile* stream) {
  std::string d = "d=\"";
  char number[48];
  for (int i = 0; i < n; i++) {
    const PathElem& e = path[i];
    switch (e.kind) {
      case 0: d += 'M'; break;
      case 1: d += 'L'; break;
      case 2:
        if (i + 1 < n && path[i + 1].kind == 2) d += 'C';
        break;
      case 4: d += 'Z'; break;
      default: break;
    }
    if (e.kind >= 0 && e.kind <= 3) {
      d.append(number, static_cast<size_t>(PDFWrite_FormatReal(number, e.x)));
      d += ' ';
      d.append(number, static_cast<size_t>(PDFWrite_FormatReal(number, e.y)));
      d += ' ';
    }
  }
  d += '"';
  Put(stream, d);
  return 1;
}

int SVGWrite_Font(PSDict* font, PDFFontEntry* entry, PSFile* stream) {
  if (!font || !entry || !stream) return 0;
  PS_message("SVGWrite: Dump font: ", entry->name.c_str());
  const PSDict* charStrings = DictOf(Get(font, "CharStrings"));
  const PSObject* encoding = Get(font, "Encoding");
  const PSDict* priv = DictOf(Get(font, "Private"));
  const PSObject* subrs = priv ? Get(priv, "Subrs") : nullptr;
  const char* missing = !charStrings ? "No CharStrings" : !encoding ? "No Encoding" : !priv ? "No Private"
                        : !subrs     ? "No Subrs"
                                     : nullptr;
  if (missing) {
    PS_message("SVG-WARNING: Inconsistent font: ", missing);
    return 0;
  }
  Put(stream, "  <font horiz-adv-x=\"1000\">\n");
  Put(stream, "    <font-face font-family=\"" + SVG_EscapeAttribute(Family(entry->family)) + "\" font-weight=\"" +
                  std::to_string(entry->weight) + "\" font-style=\"" + (entry->italic ? "italic" : "normal") +
                  "\"\n      units-per-em=\"");
  PDFWrite_Real(stream, entry->units_per_em);
  Put(stream, "\">\n    </font-face>\n");

  // The glyphs the page showed (by the face's encoding), else those the subsetting marked used.
  std::vector<uint32_t> shown;
  if (entry->encoding)
    for (int code = 0; code < 256; code++)
      if (entry->used_glyphs[code] && entry->encoding->glyphs[code]) shown.push_back(entry->encoding->glyphs[code]);
  auto wanted = [&](const PSDictEntry& e) {
    if (PS_isintkey(e.key)) return false;
    if (entry->encoding) return std::find(shown.begin(), shown.end(), e.key) != shown.end();
    return (e.value.tag & 0x80) != 0;
  };
  // What the glyph drawing changes of the graphics state comes back afterwards: the CTM, the
  // current path and point.  (A gsave here could meet the save the font was loaded in.)
  float savedCTM[6], savedPoint[2] = {GC.CurrentPoint[0], GC.CurrentPoint[1]};
  memcpy(savedCTM, GC.CTM, sizeof savedCTM);
  std::vector<PathElem> savedPath(GC.Path, GC.Path + (GC.PathCount > 0 ? GC.PathCount : 0));
  for (int i = static_cast<int>(charStrings->count) - 1; i >= 0; i--) {
    const PSDictEntry& e = charStrings->entries[i];
    if (!wanted(e)) continue;
    uint32_t glyph = e.key;
    Put(stream, "    <glyph ");
    std::string text = SVGWrite_GlyphText(glyph, entry);
    if (!text.empty()) {
      // The character data escapes & < >; an attribute needs its quote escaped as well.
      std::string quoted;
      for (char c : text) quoted += c == '"' ? std::string("&#34;") : std::string(1, c);
      Put(stream, "unicode=\"" + quoted);
    } else {
      Put(stream, "name=\"" + SVG_EscapeAttribute(PS_namestring(glyph)));
    }
    Put(stream, "\" ");
    float m[6];
    Matrix_Identity(m);
    Matrix_Identity(GC.CTM);
    PS_newpath();
    int base = GC.PathCount;
    PS_moveto(0, 0, 0);
    Font_GlyphPath(font, m, nullptr, glyph);
    Put(stream, "horiz-adv-x=\"");
    PDFWrite_Real(stream, GC.PathCount > base ? GC.CurrentPoint[0] : 0);
    Put(stream, "\" ");
    int count = GC.PathCount - base;
    if (count >= 2 && GC.Path[base + count - 1].kind == 0) count--;
    SVGWrite_GlyphPath(GC.Path + base, count < 0 ? 0 : count, stream);
    Put(stream, "/>\n");
  }
  PS_newpath();
  if (!savedPath.empty() && static_cast<size_t>(GC.PathCapacity) >= savedPath.size()) {
    memcpy(GC.Path, savedPath.data(), savedPath.size() * sizeof(PathElem));
    GC.PathCount = static_cast<int32_t>(savedPath.size());
  }
  GC.CurrentPoint[0] = savedPoint[0], GC.CurrentPoint[1] = savedPoint[1];
  memcpy(GC.CTM, savedCTM, sizeof savedCTM);
  Put(stream, "    <glyph unicode=\" \" d=\"M0,0\"/>\n");
  Put(stream, "    <missing-glyph><path d=\"M0,0h200v200h-200z\"/></missing-glyph>\n");
  Put(stream, "  </font>\n");
  return 0;
}
