// The printer's fonts: an outline font's own program (Type 1 or Type 42) as a FreeType face, so
// that the printed PDF carries the font as cairo subsets it (a Type 1 or TrueType subset with its
// widths and ToUnicode map) and the page's text stays text.
//
// A Type 1 program is written back from the font dictionary as a font file: the clear part, then
// the Private dictionary, the Subrs and the CharStrings (still enciphered as the document gave
// them) in an eexec section.  A Type 42 program is its sfnts data.  Programs are kept for the
// process by their contents, so that every size and every copy of one font share one face, and
// by the record (its glyph cache name), so that a string's font is found without reading it again.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <cairo-ft.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "font_internal.h"
#include "printfont.h"
#include "pscodecs/eexec.h"

namespace {

struct Program {
  std::vector<uint8_t> data;  // the face reads it for as long as it lives
  FT_Face face = nullptr;
  cairo_font_face_t* cairo = nullptr;
  bool type42 = false;
};

// No font program of a document comes near this; a dictionary that does is not printed so.
constexpr size_t kMaxProgram = size_t{64} << 20;

FT_Library g_library = nullptr;
std::unordered_map<uint64_t, std::unique_ptr<Program>> g_byContents;
std::unordered_map<uint64_t, Program*> g_byRecord;  // null: the record's font cannot be printed so

uint64_t Hash(const std::vector<uint8_t>& bytes, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

void Append(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
void Append(std::vector<uint8_t>& out, const uint8_t* bytes, size_t n) { out.insert(out.end(), bytes, bytes + n); }

bool IsNumber(const PSObject& o) { return PS_type(&o) == PS_INTEGER || PS_type(&o) == PS_REAL; }
double Number(const PSObject& o) { return PS_type(&o) == PS_INTEGER ? o.value.i : o.value.r; }

std::string NumberText(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.6g", std::isfinite(v) ? v : 0.0);
  return text;
}

// A name as a token of the program: only the characters a PostScript name holds without escapes.
bool Token(const char* text, std::string& out) {
  if (!text || !*text) return false;
  for (const char* c = text; *c; c++) {
    const unsigned char b = static_cast<unsigned char>(*c);
    if (b <= 32 || b >= 127 || strchr("()<>[]{}/%", b)) return false;
  }
  out = text;
  return true;
}

std::string NameText(uint32_t id) {
  char text[256];
  return PS_nametext(id, text, sizeof text) ? text : "";
}

// "[a b c]" of an array of numbers, or "" when it is not one.
std::string NumberArray(const PSObject* o) {
  if (!o || !(PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY)) return "";
  std::string t = "[";
  for (int i = 0; i < o->length; i++) {
    if (!IsNumber(o->value.elements[i])) return "";
    if (i) t += ' ';
    t += NumberText(Number(o->value.elements[i]));
  }
  return t + "]";
}

const PSDict* DictOf(const PSObject* o) { return o && PS_type(o) == PS_DICT ? o->value.dict : nullptr; }

// The font file of a Type 1 font dictionary; false when the dictionary lacks what a program needs.
bool Type1Program(const PSDict* font, std::vector<uint8_t>& out) {
  const FontKeyIds& k = Font_Keys();
  const PSDict* chars = DictOf(Dict_Get(font, k.CharStrings));
  const PSDict* priv = DictOf(Dict_Get(font, k.Private));
  if (!chars || !priv || chars->count == 0) return false;
  std::string name;
  if (!Token(PS_getfontname(const_cast<PSDict*>(font)), name)) name = "Printed";
  int lenIV = 4;
  if (const PSObject* v = Dict_Get(priv, k.lenIV); v && PS_type(v) == PS_INTEGER) lenIV = v->value.i;
  if (lenIV > 64) return false;

  std::string clear = "%!PS-AdobeFont-1.0: " + name + " 001.000\n12 dict begin\n/FontType 1 def\n/FontName /" + name +
                      " def\n/PaintType 0 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n";
  std::string box = NumberArray(Dict_Get(font, PS_name("FontBBox", 0)));
  clear += "/FontBBox {" + (box.empty() ? std::string("0 0 1000 1000") : box.substr(1, box.size() - 2)) + "} readonly def\n";
  clear += "/Encoding StandardEncoding def\ncurrentdict end\ncurrentfile eexec\n";
  Append(out, clear);

  std::vector<uint8_t> plain(4, 0);  // the four leading bytes of the section
  Append(plain, "dup /Private 20 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
                "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/MinFeature{16 16}def\n"
                "/password 5839 def\n/lenIV " + std::to_string(lenIV) + " def\n");
  static const char* const kArrays[] = {"BlueValues", "OtherBlues", "FamilyBlues", "FamilyOtherBlues",
                                        "StdHW",      "StdVW",      "StemSnapH",   "StemSnapV"};
  bool blues = false;
  for (const char* key : kArrays) {
    std::string a = NumberArray(Dict_Get(priv, PS_name(key, 0)));
    if (a.empty()) continue;
    Append(plain, std::string("/").append(key).append(" ").append(a).append(" def\n"));
    blues = blues || !strcmp(key, "BlueValues");
  }
  if (!blues) Append(plain, "/BlueValues [] def\n");
  static const char* const kNumbers[] = {"BlueScale", "BlueShift", "BlueFuzz", "LanguageGroup"};
  for (const char* key : kNumbers)
    if (const PSObject* v = Dict_Get(priv, PS_name(key, 0)); v && IsNumber(*v))
      Append(plain, std::string("/").append(key).append(" ").append(NumberText(Number(*v))).append(" def\n"));

  const PSObject* subrs = Dict_Get(priv, k.Subrs);
  if (subrs && (PS_type(subrs) == PS_ARRAY || PS_type(subrs) == PS_PACKEDARRAY) && subrs->length > 0) {
    Append(plain, "/Subrs " + std::to_string(subrs->length) + " array\n");
    for (int i = 0; i < subrs->length; i++) {
      const PSObject& s = subrs->value.elements[i];
      if (PS_type(&s) != PS_STRING) continue;
      Append(plain, "dup " + std::to_string(i) + " " + std::to_string(s.length) + " RD ");
      Append(plain, s.value.bytes, s.length);
      Append(plain, " NP\n");
    }
    Append(plain, "ND\n");
  }

  std::string glyph;
  int count = 0;
  bool notdef = false;
  for (int i = 0; i < chars->count; i++) {
    const PSDictEntry& e = chars->entries[i];
    if (PS_isintkey(e.key) || PS_type(&e.value) != PS_STRING || !Token(NameText(e.key).c_str(), glyph)) continue;
    count++;
    notdef = notdef || glyph == ".notdef";
  }
  if (count == 0) return false;
  Append(plain, "2 index /CharStrings " + std::to_string(count + (notdef ? 0 : 1)) + " dict dup begin\n");
  if (!notdef) {
    // 0 0 hsbw endchar, enciphered as the font's own charstrings are.
    std::vector<uint8_t> bytes(static_cast<size_t>(lenIV > 0 ? lenIV : 0), 0);
    for (uint8_t b : {139, 139, 13, 14}) bytes.push_back(b);
    if (lenIV >= 0) PSC_CharstringEncrypt(bytes.data(), bytes.size(), bytes.data());
    Append(plain, "/.notdef " + std::to_string(bytes.size()) + " RD ");
    Append(plain, bytes.data(), bytes.size());
    Append(plain, " ND\n");
  }
  for (int i = 0; i < chars->count; i++) {
    const PSDictEntry& e = chars->entries[i];
    if (PS_isintkey(e.key) || PS_type(&e.value) != PS_STRING || !Token(NameText(e.key).c_str(), glyph)) continue;
    Append(plain, std::string("/").append(glyph).append(" ").append(std::to_string(e.value.length)).append(" RD "));
    Append(plain, e.value.value.bytes, e.value.length);
    Append(plain, " ND\n");
  }
  Append(plain, "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n");
  if (plain.size() > kMaxProgram) return false;
  eexec_Encrypt(plain.data(), static_cast<int>(plain.size()), PSC_EEXEC_KEY);
  Append(out, plain.data(), plain.size());
  std::string trailer = "\n";
  for (int line = 0; line < 8; line++) trailer += std::string(64, '0') + "\n";
  Append(out, trailer + "cleartomark\n");
  return true;
}

// The sfnts data of a Type 42 font (a string of odd length loses its padding byte); false for
// fonts whose glyphs lie outside it (GlyphDirectory).
bool Type42Program(const PSDict* font, std::vector<uint8_t>& out) {
  const FontKeyIds& k = Font_Keys();
  if (Dict_Get(font, k.GlyphDirectory)) return false;
  const PSObject* sf = Dict_Get(font, k.sfnts);
  if (!sf) return false;
  auto add = [&](const PSObject& o) {
    if (PS_type(&o) != PS_STRING) return false;
    Append(out, o.value.bytes, o.length & ~1u);
    return true;
  };
  if (PS_type(sf) == PS_STRING) return add(*sf);
  if (!(PS_type(sf) == PS_ARRAY || PS_type(sf) == PS_PACKEDARRAY)) return false;
  for (int i = 0; i < sf->length; i++)
    if (!add(sf->value.elements[i]) || out.size() > kMaxProgram) return false;
  return out.size() >= 12;
}

void DoneFace(void* face) { FT_Done_Face(static_cast<FT_Face>(face)); }

Program* MakeProgram(FontIdRecord* rec) {
  if (!rec || rec->Kind != FONT_OUTLINE || !rec->Dict) return nullptr;
  const PSObject* type = Dict_Get(rec->Dict, PS_FontKeys.FontType);
  if (!type || PS_type(type) != PS_INTEGER || (type->value.i != 1 && type->value.i != 42)) return nullptr;
  auto program = std::make_unique<Program>();
  program->type42 = type->value.i == 42;
  const bool made = program->type42 ? Type42Program(rec->Dict, program->data) : Type1Program(rec->Dict, program->data);
  if (!made) return nullptr;
  const uint64_t key = Hash(program->data, program->type42 ? 42 : 1);
  auto found = g_byContents.find(key);
  if (found != g_byContents.end()) return found->second.get();
  if (!g_library && FT_Init_FreeType(&g_library) != 0) {
    g_library = nullptr;
    return nullptr;
  }
  Program* p = program.get();
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(g_library, p->data.data(), static_cast<FT_Long>(p->data.size()), 0, &face) != 0) {
    g_byContents.emplace(key, nullptr);  // not tried again
    return nullptr;
  }
  p->face = face;
  p->cairo = cairo_ft_font_face_create_for_ft_face(face, 0);
  static cairo_user_data_key_t kFace;
  if (cairo_font_face_status(p->cairo) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(p->cairo, &kFace, face, DoneFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(p->cairo);
    FT_Done_Face(face);
    g_byContents.emplace(key, nullptr);
    return nullptr;
  }
  g_byContents.emplace(key, std::move(program));
  return p;
}

}  // namespace

bool PrintFont_Glyph(FontIdRecord* rec, uint32_t name, PrintFontGlyph* out) {
  if (!rec || !name) return false;
  const uint64_t id = Font_CacheId(rec);
  auto found = g_byRecord.find(id);
  Program* p = found != g_byRecord.end() ? found->second : (g_byRecord[id] = MakeProgram(rec));
  if (!p || !p->cairo) return false;
  FT_UInt index = 0;
  if (p->type42) {
    const PSDict* chars = DictOf(Dict_Get(rec->Dict, Font_Keys().CharStrings));
    const PSObject* gid = chars ? Dict_Get(chars, name) : nullptr;
    if (!gid || PS_type(gid) != PS_INTEGER || gid->value.i <= 0 || gid->value.i >= p->face->num_glyphs) return false;
    index = static_cast<FT_UInt>(gid->value.i);
  } else {
    std::string glyph = NameText(name);
    if (glyph.empty() || glyph == ".notdef") return false;
    index = FT_Get_Name_Index(p->face, glyph.c_str());
    if (index == 0) return false;
  }
  out->face = p->cairo;
  out->index = index;
  out->units = p->type42 ? 1.0 : 1000.0;
  return true;
}
