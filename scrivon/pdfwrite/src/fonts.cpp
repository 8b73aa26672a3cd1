// Font resources of the writer: the registered font instances and their shared encodings (PDF
// Encoding objects with /Differences, PostScript /Enc arrays), the glyph-name to Unicode maps
// that the prolog's PDF.LoadToUnicodeMap builds, the ToUnicode CMaps of a PDF document, and the
// Unicode text of glyphs on SVG pages.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fonts/fontdict.h"
#include "platform/folders.h"
#include "platform/fontface.h"
#include "pdfwrite/pdffonts.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psfont.h"
#include "pskernel/psdict.h"
#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psrestrict.h"
#include "pskernel/psstack.h"
#include "pskernel/psvm.h"

namespace {

// The document's entries; the deques own them, the next pointers give the list order.
std::deque<std::unique_ptr<PDFFontEntry>> g_fontStore;
std::deque<std::unique_ptr<PDFEncodingEntry>> g_encodingStore;
PDFFontEntry* g_fonts = nullptr;
PDFEncodingEntry* g_encodings = nullptr;
PDFFontEntry* g_current = nullptr;
uint32_t g_fontCounter = 0;

// The page's font state: the entries that the records shown on this page gave, so that a run of
// text in a font met before on the page does not look up its name and encoding again.  A record
// is known by its address and serial number (a restore may put a new record at an old address),
// its dictionary and its Encoding array.
struct PageFont {
  const FontIdRecord* rec;
  int32_t serial;
  const PSDict* dict;
  const PSObject* encoding;
  PDFFontEntry* entry;
};
std::vector<PageFont> g_pageFonts;

// The Encoding arrays registered before, each with a copy of its elements and the entry it gave:
// an array whose elements are still the same bytes names the same glyphs, and gets its entry
// without its names being read again (fonts are registered again on every page).
struct SeenEncoding {
  const PSObject* elements;
  int count;
  std::unique_ptr<PSObject[]> copy;
  PDFEncodingEntry* entry;
};
std::vector<SeenEncoding> g_seenEncodings;
constexpr size_t kSeenEncodings = 64;

// The Unicode knowledge, copied out of the prolog's dictionaries so that it outlives their VM.
struct UnicodeValue {
  enum Kind { NUMBER, UNITS, OTHER } kind;
  uint32_t number;
  std::u16string units;
};
std::unordered_map<uint32_t, UnicodeValue> g_map;
std::unordered_set<uint32_t> g_standard;
bool g_mapLoaded = false, g_standardLoaded = false;

uint32_t NotdefId() {
  static uint32_t id = PS_name(".notdef", 0);
  return id;
}

std::string NameText(uint32_t id) {
  char buffer[1024];
  if (!PS_nametext(id, buffer, sizeof buffer)) return std::string();
  return buffer;
}

void Hex(std::string& out, const char* format, unsigned v) {
  char b[32];
  snprintf(b, sizeof b, format, v);
  out += b;
}

// One Unicode scalar as SVG character data; bytes below 32 go to the private use area.
void AppendScalar(std::string& out, uint32_t v) {
  if (v < 32) v += 0xE000;
  if (v == '&')
    out += "&amp;";
  else if (v == '<')
    out += "&lt;";
  else if (v == '>')
    out += "&gt;";
  else if (v >= 32 && v <= 126)
    out += static_cast<char>(v);
  else if ((v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF || v > 0x10FFFF)
    Hex(out, "&#x%x;", 0xFFFD);  // no character an XML page may carry
  else
    Hex(out, "&#x%x;", v);
}

// UTF-16 units as scalars: pairs of surrogates joined.
template <typename F>
void ForEachScalar(const std::u16string& units, F f) {
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    }
    f(u);
  }
}

void AppendUTF16Hex(std::string& out, uint32_t v) {
  if (v > 0xFFFF && v <= 0x10FFFF) {
    v -= 0x10000;
    Hex(out, "%04x", 0xD800 + (v >> 10));
    Hex(out, "%04x", 0xDC00 + (v & 0x3FF));
  } else {
    Hex(out, "%04x", v & 0xFFFF);
  }
}

// Writes into the stream and breaks the line after a name once it has grown past `width`.
int64_t LineLength(PSFile* stream) { return PDFWrite_Position(stream) - PDFW.last_lf; }

}  // namespace

PDFFontEntry* PDFFonts_First(void) { return g_fonts; }
PDFEncodingEntry* PDFEncodings_First(void) { return g_encodings; }
PDFFontEntry* PDFFonts_Current(void) { return g_current; }

void PDFFonts_StartDoc(void) {
  g_fonts = nullptr;
  g_encodings = nullptr;
  g_current = nullptr;
  g_fontCounter = 0;
  g_fontStore.clear();
  g_encodingStore.clear();
  g_pageFonts.clear();
  g_seenEncodings.clear();
  PDFText_Reset();
}

void PDFFonts_BeginPage(void) {
  PDFText_Reset();
  g_pageFonts.clear();
  for (PDFFontEntry* e = g_fonts; e; e = e->next) {
    e->used = 0;
    if (PDFW.kind == PDF_KIND_SVG) memset(e->used_glyphs, 0, sizeof e->used_glyphs);
  }
}

void PDFFonts_WriteEncodings(void) {
  PSFile* out = PDFW.main_stream;
  if (PDFW.kind != PDF_KIND_PDF || !out) return;
  const uint32_t notdef = NotdefId();
  for (PDFEncodingEntry* e = g_encodings; e; e = e->next) {
    if (e->written) continue;
    e->written = true;
    // Only the codes that a font of this encoding showed: a reader looks up no other.
    bool shown[256] = {};
    for (const PDFFontEntry* f = g_fonts; f; f = f->next)
      if (f->encoding == e)
        for (int c = 0; c < 256; c++) shown[c] = shown[c] || f->used_glyphs[c];
    PDFWrite_BeginObject(static_cast<int>(e->object));
    PDFWrite_String(out, "<< /Type /Encoding\n/Differences [");
    int last = -2;
    for (int c = 0; c < 256; c++) {
      if (e->glyphs[c] == notdef || !shown[c]) continue;
      if (c != last + 1) {
        PDFWrite_String(out, " ");
        PDFWrite_Int(out, c);
      }
      last = c;
      PDFWrite_Name(out, NameText(e->glyphs[c]).c_str());
      if (LineLength(out) > 60) PDFWrite_EOL(out);
    }
    PDFWrite_String(out, "] >>\nendobj\n");
  }
}

std::string PDFFonts_PageFonts(void) {
  std::string t;
  for (PDFFontEntry* e = g_fonts; e; e = e->next)
    if (e->used) t += "/F" + std::to_string(e->number) + " " + std::to_string(e->object) + " 0 R\n";
  return t;
}

// ---- Encodings --------------------------------------------------------------------------------

PDFEncodingEntry* PDFWrite_RegisterEncoding(const PSObject* array) {
  const int count = array->length < 256 ? static_cast<int>(array->length) : 256;
  const PSObject* elements = array->value.elements;
  const size_t bytes = static_cast<size_t>(count) * sizeof(PSObject);
  for (const SeenEncoding& s : g_seenEncodings)
    if (s.elements == elements && s.count == count && (count == 0 || memcmp(s.copy.get(), elements, bytes) == 0))
      return s.entry;
  uint32_t ids[256];
  const uint32_t notdef = NotdefId();
  for (int c = 0; c < count; c++) {
    const PSObject& o = elements[c];
    ids[c] = PS_type(&o) == PS_NAME && o.value.u ? o.value.u : notdef;
  }
  for (int c = count; c < 256; c++) ids[c] = notdef;
  auto remember = [&](PDFEncodingEntry* e) {
    if (g_seenEncodings.size() >= kSeenEncodings) return e;
    SeenEncoding s{elements, count, std::make_unique<PSObject[]>(static_cast<size_t>(count ? count : 1)), e};
    if (count) memcpy(s.copy.get(), elements, bytes);
    g_seenEncodings.push_back(std::move(s));
    return e;
  };
  for (PDFEncodingEntry* e = g_encodings; e; e = e->next)
    if (memcmp(e->glyphs, ids, sizeof ids) == 0) return remember(e);
  g_encodingStore.push_back(std::make_unique<PDFEncodingEntry>());
  PDFEncodingEntry* e = g_encodingStore.back().get();
  memcpy(e->glyphs, ids, sizeof ids);
  e->next = g_encodings;
  g_encodings = e;
  e->object = static_cast<uint32_t>(PDFWrite_NewObject());
  remember(e);
  PSFile* out = PDFW.main_stream;
  if (!out) return e;
  // A PDF Encoding object waits for the document's end, when the codes shown are known.
  if (PDFW.kind == PDF_KIND_PS) {
    PDFWrite_String(out, "/Enc");
    PDFWrite_Int(out, e->object);
    PDFWrite_String(out, " [");
    for (int c = 0; c < 256; c++) {
      std::string name = NameText(ids[c]);
      if (static_cast<int64_t>(name.size()) + LineLength(out) > 79) PDFWrite_EOL(out);
      PDFWrite_Name(out, name.c_str());
    }
    PDFWrite_String(out, "] def\n");
  }
  return e;
}

// ---- Fonts ------------------------------------------------------------------------------------

namespace {
PDFFontEntry* RegisterNew(FontIdRecord* rec, bool hasEncoding, const PSObject& enc);

// The face of a native font's file: the record's TTFFile ("file" or "file;N"), else the system's
// choice for its face name, weight and slant (as the screen draws it). Null, logged, when there
// is none or it is no TrueType or OpenType font.
std::shared_ptr<const SfntFont> NativeFace(const FontIdRecord* rec, const std::string& name) {
  std::string file;
  int index = 0;
  if (PS_type(&rec->TTFFile) == PS_STRING && rec->TTFFile.length > 0) {
    file.assign(reinterpret_cast<const char*>(rec->TTFFile.value.bytes), rec->TTFFile.length);
    if (size_t at = file.rfind(';'); at != std::string::npos && at + 1 < file.size()) {
      index = atoi(file.c_str() + at + 1);
      file.erase(at);
    }
  } else if (!platform::FontFace_Match(rec->FaceName ? rec->FaceName : name.c_str(), rec->Weight, rec->Italic != 0,
                                       rec->PitchAndFamily, &file, &index)) {
    PS_message("PDFWrite WARNING: no font file for the native font ", name.c_str());
    return nullptr;
  }
  // Font files are a few megabytes; a collection of many faces some tens.
  constexpr size_t kMaxFontFile = 256u << 20;
  std::string text;
  if (!platform::ReadWholeFile(file, text, kMaxFontFile)) {
    PS_message("PDFWrite WARNING: the native font's file cannot be read: ", file.c_str());
    return nullptr;
  }
  std::vector<uint8_t> bytes(text.begin(), text.end());
  text = std::string();
  auto face = std::make_shared<SfntFont>();
  std::string error;
  if (!Sfnt_Read(std::move(bytes), index, face.get(), &error)) {
    PS_message("PDFWrite WARNING: the native font's file is no usable font: ", (file + ": " + error).c_str());
    return nullptr;
  }
  return face;
}
}  // namespace

PDFFontEntry* PDFWrite_RegisterFont(FontIdRecord* rec) {
  if (!rec || !rec->Dict) {
    PS_message("Invalid FID", nullptr);
    return nullptr;
  }
  PSDict* dict = rec->Dict;
  PSObject enc;
  const bool hasEncoding = Font_Lookup(dict, PS_FontKeys.Encoding, &enc);
  const PSObject* elements = hasEncoding && (PS_type(&enc) == PS_ARRAY || PS_type(&enc) == PS_PACKEDARRAY)
                                 ? enc.value.elements
                                 : nullptr;
  for (const PageFont& f : g_pageFonts)
    if (f.rec == rec && f.serial == rec->Serial && f.dict == dict && f.encoding == elements) return g_current = f.entry;
  PDFFontEntry* e = RegisterNew(rec, hasEncoding, enc);
  g_pageFonts.push_back({rec, rec->Serial, dict, elements, e});
  return e;
}

namespace {

PDFFontEntry* RegisterNew(FontIdRecord* rec, bool hasEncoding, const PSObject& enc) {
  PSDict* dict = rec->Dict;
  const char* got = PS_getfontname(dict);
  std::string name = got ? got : "Unknown Font";
  PDFEncodingEntry* encoding = nullptr;
  const bool native = rec->Kind == FONT_DRIVER && !hasEncoding;
  if (native) {
    for (PDFFontEntry* e = g_fonts; e; e = e->next)
      if (!e->used_ids.empty() && e->name == name) return g_current = e;
  } else if (!hasEncoding)
    PS_message("ERROR: There is no Encoding in font: ", name.c_str());
  else if (PS_type(&enc) != PS_ARRAY && PS_type(&enc) != PS_PACKEDARRAY)
    PS_message("ERROR: Invalid type of Encoding in font: ", name.c_str());
  else if (enc.length != 256)
    PS_message("ERROR: Invalid size of Encoding in font: ", name.c_str());
  else
    encoding = PDFWrite_RegisterEncoding(&enc);
  for (PDFFontEntry* e = g_fonts; e; e = e->next)
    if (e->encoding == encoding && e->name == name) return g_current = e;

  g_fontStore.push_back(std::make_unique<PDFFontEntry>());
  PDFFontEntry* e = g_fontStore.back().get();
  e->next = g_fonts;
  g_fonts = e;
  e->object = static_cast<uint32_t>(PDFWrite_NewObject());
  e->number = g_fontCounter++;
  e->encoding = encoding;
  e->name = name;
  PSObject fontName;
  if (Font_Lookup(dict, PS_FontKeys.FontName, &fontName) && PS_type(&fontName) == PS_NAME) {
    std::string text = NameText(fontName.value.u);
    if (text != name) e->font_name = text;
  }
  e->kind = rec->Kind;
  if (native) {
    e->sfnt = NativeFace(rec, name);
    e->used_ids.assign(65536, false);
  }
  // The widths are copied: the record may go with a restore before the document ends.  An
  // outline font whose record has no width table, or one made from a Metrics dictionary (which
  // need not name every glyph), is measured from its program as its codes are shown: the glyph
  // drawing applies Metrics as show does.
  int type = 0;
  const bool outline = Font_GetInt(dict, PS_FontKeys.FontType, &type) && (type == 1 || type == 42);
  static const uint32_t metricsKey = PS_name("Metrics", 0);
  PSObject metrics;
  if (native) {
    // Widths by glyph identifier, from the face (PDFFonts_NativeWidth).
  } else if (outline && (!rec->Widths || Font_Lookup(dict, metricsKey, &metrics))) {
    e->own_widths.assign(256, 0);
    e->measured.assign(256, 0);
    e->widths = e->own_widths.data();
  } else if (rec->Widths) {
    e->own_widths.assign(reinterpret_cast<const uint32_t*>(rec->Widths),
                         reinterpret_cast<const uint32_t*>(rec->Widths) + 256);
    e->widths = e->own_widths.data();
  } else if (rec->header.savelevel != 0) {
    PS_message("PDFWrite ERROR: No metrics of font: ", name.c_str());
  }
  e->units_per_em = static_cast<float>(PDFFonts_UnitsPerEm(rec));
  if (rec->Kind == FONT_DRIVER && rec->FaceName) {
    std::string family = rec->FaceName;
    if (family.size() >= 3 && family[0] == '_' && family[2] == '_') family.erase(0, 3);
    for (char& c : family)
      if (c == '_') c = '-';
    e->family = family;
    e->weight = rec->Weight > 0 ? static_cast<uint32_t>(rec->Weight) : 400;
    e->italic = rec->Italic ? 1 : 0;
  } else {
    e->family = name;
    e->weight = 400;
    e->italic = 0;
  }
  PS_message("PDFWrite: Register font: ", name.c_str());
  return g_current = e;
}

}  // namespace

double PDFFonts_UnitsPerEm(const FontIdRecord* rec) {
  int type = 0;
  // A Type 42 font's matrix maps an em to one unit: the record's scale (that of the usual Type 1
  // matrix) does not hold for it. A native font's matrix keeps 1000 units to the em.
  if (rec && rec->Dict && rec->Kind == FONT_OUTLINE && Font_GetInt(rec->Dict, PS_FontKeys.FontType, &type) &&
      type == 42)
    return 1.0;
  return rec && rec->Units != 0 ? 1.0 / rec->Units : 1000.0;
}

int PDFFonts_NativeWidth(const PDFFontEntry* entry, uint32_t glyph) {
  if (!entry || !entry->sfnt || glyph >= entry->sfnt->advances.size()) return 0;
  return static_cast<int>((entry->sfnt->advances[glyph] * 2000u + entry->sfnt->units_per_em) /
                          (2u * entry->sfnt->units_per_em));
}

// ---- Unicode ----------------------------------------------------------------------------------

uint32_t Glyph_UniValue(const char* name) {
  if (!name || strlen(name) != 7 || strncmp(name, "uni", 3) != 0) return 0;
  uint32_t v = 0;
  for (int i = 3; i < 7; i++) {
    char c = name[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return 0;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

void PDFFonts_ForgetUnicodeMaps(void) {
  g_map.clear();
  g_standard.clear();
  g_mapLoaded = g_standardLoaded = false;
}

int PDFWrite_LoadToUnicodeMap(void) {
  PDFFonts_ForgetUnicodeMaps();
  const int depth = PS_VStackCount;
  PDFWrite_RunNamedHere("PDF.LoadToUnicodeMap");
  int result = 0;
  const char* second = " - Can't generate ToUnicode CMAP.";
  if (PS_VStackCount != depth + 2) {
    PS_message("ERROR: `PDF.LoadToUnicodeMap' returns wrong number of arguments", second);
  } else if (PS_type(&PS_VStack[depth]) != PS_DICT || PS_type(&PS_VStack[depth + 1]) != PS_DICT ||
             !PS_VStack[depth].value.dict || !PS_VStack[depth + 1].value.dict) {
    PS_message("ERROR: `PDF.LoadToUnicodeMap' returns wrong argument type", second);
  } else {
    const PSDict* map = PS_VStack[depth].value.dict;
    const PSDict* standard = PS_VStack[depth + 1].value.dict;
    g_map.reserve(map->count);
    for (int i = 0; i < map->count; i++) {
      const PSDictEntry& en = map->entries[i];
      UnicodeValue v{UnicodeValue::OTHER, 0, {}};
      if (PS_type(&en.value) == PS_INTEGER) {
        v.kind = UnicodeValue::NUMBER;
        v.number = static_cast<uint32_t>(en.value.value.i);
      } else if (PS_type(&en.value) == PS_STRING) {
        v.kind = UnicodeValue::UNITS;
        for (int k = 0; k + 1 < en.value.length; k += 2)
          v.units += static_cast<char16_t>(en.value.value.bytes[k] << 8 | en.value.value.bytes[k + 1]);
      }
      g_map.emplace(en.key, std::move(v));
    }
    for (int i = 0; i < standard->count; i++) g_standard.insert(standard->entries[i].key);
    g_mapLoaded = g_standardLoaded = true;
    result = 1;
  }
  PS_cutdepth(depth);
  return result;
}

std::string SVGWrite_GlyphText(uint32_t glyph, const PDFFontEntry* entry) {
  std::string out;
  if (glyph == NotdefId() || glyph == 0) return out;
  auto it = g_map.find(glyph);
  if (it != g_map.end()) {
    const UnicodeValue& v = it->second;
    if (v.kind == UnicodeValue::NUMBER) {
      AppendScalar(out, v.number);
    } else if (v.kind == UnicodeValue::UNITS) {
      ForEachScalar(v.units, [&](uint32_t u) { AppendScalar(out, u); });
    } else {
      PS_message("WARNING: Unsupported type in Map dictionary", nullptr);
    }
    return out;
  }
  std::string name = NameText(glyph);
  if (uint32_t u = Glyph_UniValue(name.c_str())) {
    AppendScalar(out, u);
    return out;
  }
  if (entry && entry->encoding) {
    for (int c = 255; c >= 0; c--) {
      if (entry->encoding->glyphs[c] != glyph) continue;
      Hex(out, "&#x%X;", 0xE000u + static_cast<unsigned>(c));
      std::string text = name + " -> " + out;
      PS_message("SVG-WARNING: Not mappable glyph: ", text.c_str());
      return out;
    }
  }
  // No entity of the name: an undefined entity would make the page ill-formed.
  PS_message("SVG-ERROR: Not mappable glyph name: ", name.c_str());
  return out;
}

// ---- ToUnicode CMaps --------------------------------------------------------------------------

std::string PDFFonts_CMapText(const PDFEncodingEntry* encoding, const bool* shown) {
  const uint32_t notdef = NotdefId();
  if (g_standardLoaded) {
    int wanted = 0;
    for (int c = 0; c < 256; c++) {
      uint32_t g = encoding->glyphs[c];
      if (g == notdef || g_standard.count(g)) continue;
      if (g_map.count(g) || Glyph_UniValue(NameText(g).c_str())) wanted++;
    }
    if (wanted == 0) return std::string();
  }
  std::string body;
  int count = 0;
  for (int c = 0; c < 256; c++) {
    uint32_t g = encoding->glyphs[c];
    if (g == notdef || (shown && !shown[c])) continue;
    auto it = g_map.find(g);
    if (it != g_map.end()) {
      const UnicodeValue& v = it->second;
      if (v.kind == UnicodeValue::OTHER) {
        PS_message("WARNING: Unsupported type in Map dictionary", nullptr);
        continue;
      }
      Hex(body, "<%02x> <", static_cast<unsigned>(c));
      if (v.kind == UnicodeValue::NUMBER)
        AppendUTF16Hex(body, v.number);
      else
        for (char16_t u : v.units) Hex(body, "%04x", u);
      body += ">\n";
      count++;
      continue;
    }
    std::string name = NameText(g);
    if (uint32_t u = Glyph_UniValue(name.c_str())) {
      Hex(body, "<%02x> <", static_cast<unsigned>(c));
      AppendUTF16Hex(body, u);
      body += ">\n";
      count++;
    } else {
      PS_message("ToUnicode CMAP: not mapped glyph: ", name.c_str());
    }
  }
  std::string text =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n<< /Registry (Varnel)\n"
      "/Ordering (Wzzzsa)\n/Supplement 0\n>> def\n/CMapName /CMap";
  text += std::to_string(encoding->object);
  text += " def\n/CMapType 2 def\n1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
  if (count > 0) {
    text += std::to_string(count);
    text += " beginbfchar\n";
    text += body;
    text += "endbfchar\n";
  }
  text += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return text;
}

void PDFWrite_WriteToUnicodeCMaps(void) {
  if (PDFW.kind != PDF_KIND_PDF || !PDFWrite_Open()) return;
  const int level = PS_save();
  if (level < 0) return;
  if (PDFWrite_LoadToUnicodeMap()) {
    for (PDFEncodingEntry* e = g_encodings; e; e = e->next) {
      if (e->cmap_object) continue;
      // The codes that a font of this encoding showed: a reader maps no other.
      bool shown[256] = {};
      for (const PDFFontEntry* f = g_fonts; f; f = f->next)
        if (f->encoding == e)
          for (int c = 0; c < 256; c++) shown[c] = shown[c] || f->used_glyphs[c];
      std::string text = PDFFonts_CMapText(e, shown);
      if (text.empty()) continue;
      std::string dict;
      std::vector<uint8_t> packed;
      const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
      size_t length = text.size();
      if (PDFWrite_Params.PDF_Compression) {
        uLongf n = compressBound(static_cast<uLong>(text.size()));
        packed.resize(n);
        int level9 = PDFWrite_Params.PDF_Compression;
        if (level9 < 1 || level9 > 9) level9 = 9;
        if (compress2(packed.data(), &n, data, static_cast<uLong>(text.size()), level9) == Z_OK) {
          packed.resize(n);
          data = packed.data();
          length = n;
          dict = "/Filter /FlateDecode";
        }
      }
      e->cmap_object = static_cast<uint32_t>(PDFWrite_NewObject());
      if (!PDFWrite_StreamObject(static_cast<int>(e->cmap_object), dict, data, length)) e->cmap_object = 0;
    }
  }
  PDFFonts_ForgetUnicodeMaps();
  PS_restore(level, 1);
}
