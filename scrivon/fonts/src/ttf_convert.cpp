// The conversion of a Type 1 font to TrueType (quadratic outlines with hint instructions) or
// to CFF-based OpenType (Type 2 charstrings in a CFF table), written with the sfnt builder.
//
// The font is read, never changed: the conversion runs on a copy made under a save level of its
// own, which its end restores.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Parvex.h"
#include "charstring_common.h"
#include "fonts/font_copy.h"
#include "fonts/cff_write.h"
#include "fonts/charstring.h"
#include "fonts/fontdict.h"
#include "fonts/ttf_build.h"
#include "pskernel/pskernel.h"

namespace {

const char kInconsistent[] = "Convert to TTF ERROR: Inconsistent font: ";

int Err(uint32_t e) { return static_cast<int>(e); }

void Progress(const char* text) { PS_message("Convert_to_TTF:", text); }

// Both names and strings are accepted. Any other type gives an empty string, which Convert_to_TTF
// treats like a missing entry for FontName, Notice and version.
std::string Text(const PSObject& o) {
  if (PS_type(&o) == PS_NAME) return PS_namestring(o.value.u);
  if (PS_type(&o) == PS_STRING) return std::string(reinterpret_cast<const char*>(o.value.bytes), o.length);
  return std::string();
}

// An absent or empty setting gives the fallback. Text that is not a number goes through atoi and
// counts as 0, which switches a flag off.
int ConfigInt(const char* key, int fallback) {
  const char* v = TNSValue("ZID2ODU", key);
  return v && *v ? atoi(v) : fallback;
}

bool IsArray(const PSObject& o) { return PS_type(&o) == PS_ARRAY || PS_type(&o) == PS_PACKEDARRAY; }

// The blue zones of one key: pairs of numbers, an odd last element dropped.  0 or the reason.
const char* ReadBlues(PSDict* priv, const char* key, bool other, std::vector<BlueZone>& zones) {
  PSObject v;
  // A missing key is no error: the font simply adds no zones.
  if (!Font_Lookup(priv, PS_name(key, 0), &v)) return nullptr;
  if (!IsArray(v)) return other ? "Invalid OtherBlues type" : "Invalid BlueValues type";
  int n = v.length & ~1;
  // Every element is checked, the dropped odd one too, so a bad last element still rejects the
  // font.
  for (int i = 0; i < v.length; i++) {
    int t = PS_type(&v.value.elements[i]);
    if (t != PS_INTEGER && t != PS_REAL) return other ? "Invalid type in OtherBlues array" : "Invalid type in BlueValues array";
  }
  for (int i = 0; i < n; i += 2) {
    double a, b;
    Font_ObjectNumber(&v.value.elements[i], &a);
    Font_ObjectNumber(&v.value.elements[i + 1], &b);
    // The flag is true only for the BlueValues pairs after the first, since the first pair is the
    // baseline zone and OtherBlues are bottom zones as well. [-15 0 700 715] gives {-15, 0, false}
    // and {700, 715, true}. Both calls append to the same vector.
    zones.push_back(BlueZone{CS_Round(static_cast<float>(a)), CS_Round(static_cast<float>(b)), !other && i > 0});
  }
  return nullptr;
}

bool EndsWithOtf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext == ".otf";
}

// The TrueType glyph of .notdef: a square of four on-curve points.
void NotdefGlyph(TTFFont* ttf) {
  TTPoint p[4] = {{1, 100, 100, -1, -1}, {2, 100, 600, -1, -1}, {2, 600, 600, -1, -1}, {2, 600, 100, -1, -1}};
  // The last point of the only contour, then the point total: put_glyph reads the total from
  // ends[contours], one past the contour ends.
  int32_t ends[2] = {3, 4};
  put_glyph(ttf, 1, ends, p, 700, nullptr, 0, nullptr, 0);
}

// One TrueType glyph from a charstring.
int OutlineGlyph(TTFFont* ttf, const PSObject& cs) {
  // The order matters: the reset clears the shared TT_Glyph, the interpreter fills it through
  // TT_Font, and the end step must come before the outline is read. The result is the glyph's
  // index, as put_glyph returns it.
  TT_ResetGlyph();
  run_charstring(cs.value.bytes, cs.length);
  TT_EndGlyph();
  GlyphState& g = TT_Glyph;
  int width = CS_Round(static_cast<float>(g.width));
  return put_glyph(ttf, g.contours, g.ends, g.points, width, g.hstems, g.hstem_count, g.vstems, g.vstem_count);
}

struct Names {
  std::string family, style, full, unique, notice, version, fontname;
};

void NameRecords(TTFFont* ttf, const Names& n) {
  const std::string* strings[8] = {&n.notice, &n.family, &n.style, &n.unique, &n.full, &n.version, &n.fontname, nullptr};
  static const std::string unknown = "Unknown";
  for (int platform : {1, 3}) {
    for (int id = 0; id < 8; id++) {
      const std::string& s = strings[id] ? *strings[id] : unknown;
      // Each string is recorded twice, for Macintosh Roman English (1, 0, 0) and for Windows
      // Unicode US English (3, 1, 0x0409).
      if (platform == 1) add_name(ttf, 1, 0, 0, id, s.data(), static_cast<int>(s.size()));
      else add_name(ttf, 3, 1, 0x0409, id, s.data(), static_cast<int>(s.size()));
    }
  }
}

// sbx and wx of a glyph whose charstring begins with hsbw or sbw (every glyph of the usual
// font); false for another start.
bool LeadingWidth(const PSObject& cs, int len_iv, double* sbx, double* wx) {
  cs::Reader r(cs.value.bytes, cs.length, len_iv);
  // Numbers gather here until the first operator, which alone decides the result. A ninth number
  // gives up, and on false the outputs are left untouched, so the caller keeps its own values.
  double args[8];
  int n = 0;
  bool is_number;
  float value;
  int op;
  while (r.Next(is_number, value, op)) {
    if (is_number) {
      if (n == 8) return false;
      args[n++] = value;
      continue;
    }
    if (op == cs::kHsbw && n == 2) {
      *sbx = args[0];
      *wx = args[1];
      return true;
    }
    // sbw takes sbx sby wx wy, so the width is the third argument: 50 0 600 0 sbw gives sbx 50 and
    // wx 600.
    if (op == cs::kSbw && n == 4) {
      *sbx = args[0];
      *wx = args[2];
      return true;
    }
    return false;
  }
  return false;
}

// The file slot that appends what is written to it to a table.
int TableFlush(PSFile* f) {
  TTFTable* t = static_cast<TTFTable*>(f->pointer);
  if (f->cur > f->buffer) {
    size_t n = static_cast<size_t>(f->cur - f->buffer);
    uint32_t before = t->length;
    put_bytes(t, f->buffer, n);
    // The growth of the table is how a lost write is noticed; a short one is reported as a failed
    // flush.
    if (t->length != before + n) return -1;
  }
  // The running total must be taken before cur goes back to the start of the buffer, or the
  // difference would be zero.
  f->count += static_cast<int32_t>(f->cur - f->buffer);
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return 0;
}
int TableClose(PSFile*) { return 0; }

}  // namespace

// Elements that are missing or not numbers stay 0 and elements past the sixth are ignored, so only
// a non-array is an error. [0.001 0 0 0.001] leaves m[4] and m[5] at 0.
int read_font_matrix(const PSObject* array, float m[6]) {
  if (!IsArray(*array)) return Err(PS_Errors.typecheck);
  for (int i = 0; i < 6; i++) {
    m[i] = 0;
    if (i >= array->length) continue;
    const PSObject& e = array->value.elements[i];
    if (PS_type(&e) == PS_INTEGER) m[i] = static_cast<float>(e.value.i);
    else if (PS_type(&e) == PS_REAL) m[i] = e.value.r;
  }
  return 0;
}

// Builds the "CFF " and hmtx tables. A file slot is set up whose flush appends to the CFF table,
// each charstring is converted to Type 2 while its metrics are noted, and CFF_Write then writes
// the font through the slot. The writer also fills glyph_names, which gives the order of the hmtx
// records and, in the caller, of the cmap indices and post names.
int Add_CFFTable(TTFFont* ttf, PSDict* font, std::vector<uint32_t>& glyph_names, const ConvertRequest& request) {
  PS_message("PFB-OTF: ", "Add_CFFTable begin");
  int32_t fontbbox[4] = {0, 0, 0, 0};
  PSObject box;
  if (Font_Lookup(font, PS_FontKeys.FontBBox, &box) && IsArray(box)) {
    for (int i = 0; i < 4 && i < box.length; i++) {
      double v;
      // The test for finite and moderate values comes before the cast, since converting a double
      // outside the int32_t range is undefined. The cast cuts toward zero: -12.7 becomes -12.
      if (Font_ObjectNumber(&box.value.elements[i], &v) && std::isfinite(v) && std::fabs(v) < 1e9) fontbbox[i] = static_cast<int32_t>(v);
    }
  }
  // The slot is claimed before any table is added, so this failure leaves ttf as it was.
  int slot = PS_newfile("TTFTableEncode");
  if (slot < 0) {
    PS_message("ERROR: ", "Can't create TTF Table creation filter");
    return Err(PS_Errors.limitcheck);
  }
  TTFTable* cff = ttf_add_table(ttf, "CFF ");
  PSFile* f = PS_fileslot(slot);
  f->name = "TTFTableEncode";
  f->flags = PS_FILE_NOREAD;
  f->pointer = cff;
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  f->flush = TableFlush;
  f->close = TableClose;
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  if (!cff) f->flush = nullptr;  // nothing can be kept: the writes fail

  TTFTable* hmtx = ttf_add_table(ttf, "hmtx");
  CharStringContext cx;
  CS_SetupFont(cx, font);
  cx.options.extend_bbox = true;
  cx.options.converter_seac = true;
  cx.options.converter_othersubr = true;
  cx.options.follow_seac = false;
  cx.options.plain_output = true;
  cx.options.flex_points = CS_CONVERTER_FLEX_POINTS;
  cx.options.out_size = CS_CONVERTER_OUT_SIZE;
  cx.options.trace = (TTF_TraceFlags & 8) != 0;
  const uint32_t notdef = PS_name(".notdef", 0);
  struct Metrics {
    int32_t width, sbx, box[4];
    bool empty;
  };
  // Kept by glyph name, because the final glyph order is known only after CFF_Write has run.
  std::unordered_map<uint32_t, Metrics> metrics;
  int32_t fontbox[4] = {fontbbox[0], fontbbox[1], fontbbox[2], fontbbox[3]};
  // Converts one entry and notes its metrics. cx is shared by all glyphs, so bbox_empty is set
  // anew each time to make the answer belong to this glyph.
  auto convert = [&](int entry) {
    cx.bbox_empty = true;
    RebuildCharStringT2(cx, entry);
    Metrics m{CS_Round(cx.wx), CS_Round(cx.sbx), {cx.bbox[0], cx.bbox[1], cx.bbox[2], cx.bbox[3]}, cx.bbox_empty};
    // A seac composite's parts leave their own values behind: the glyph's own hsbw decides.
    double sbx, wx;
    const PSObject& source = cx.charstrings->entries[entry].value;
    if (PS_type(&source) == PS_STRING && LeadingWidth(source, cx.len_iv, &sbx, &wx)) {
      m.width = CS_Round(static_cast<float>(wx));
      m.sbx = CS_Round(static_cast<float>(sbx));
    }
    metrics[cx.charstrings->entries[entry].key] = m;
    // A glyph without an outline, such as a space, must not widen the font box.
    if (!m.empty) {
      fontbox[0] = std::min(fontbox[0], m.box[0]);
      fontbox[1] = std::min(fontbox[1], m.box[1]);
      fontbox[2] = std::max(fontbox[2], m.box[2]);
      fontbox[3] = std::max(fontbox[3], m.box[3]);
    }
  };
  // .notdef is converted ahead of the others and skipped in the loop. Without one nd is -1, which
  // matches no entry, so the loop takes them all.
  int nd = cx.charstrings ? PS_known(cx.charstrings, notdef) : -1;
  if (nd < 0) PS_message("WARNING: ", "There is no `.notdef' glyph");
  else convert(nd);
  for (int i = 0; cx.charstrings && i < cx.charstrings->count; i++) {
    if (i == nd) continue;
    if (TTF_TraceFlags & 1) PS_message("MakeTTF: Add glyph /", PS_keytext(cx.charstrings->entries[i].key));
    convert(i);
  }
  // The box can only grow. A FontBBox of [0 0 500 700] and a glyph box of [-20 0 600 650] give
  // [-20 0 600 700], and the change is reported.
  if (memcmp(fontbox, fontbbox, sizeof fontbox) != 0) {
    char text[128];
    snprintf(text, sizeof text, "[%d %d %d %d] -> [%d %d %d %d]", fontbbox[0], fontbbox[1], fontbbox[2], fontbbox[3],
             fontbox[0], fontbox[1], fontbox[2], fontbox[3]);
    PS_message("WARNING: Fixed FontBBox: ", text);
  }
  // The final box goes two ways: through cx.bbox to the CFF writer, and through TTF_State to the
  // hhea line metrics that Convert_to_TTF sets.
  for (int i = 0; i < 4; i++) cx.bbox[i] = fontbox[i];
  TTF_State.xMin = TTF_ClampI16(fontbox[0], "font box");
  TTF_State.yMin = TTF_ClampI16(fontbox[1], "font box");
  TTF_State.xMax = TTF_ClampI16(fontbox[2], "font box");
  TTF_State.yMax = TTF_ClampI16(fontbox[3], "font box");

  // What the writer takes: the converted charstrings, plain; Type 2 needs no Subrs.
  PSDict* empty = cx.new_charstrings ? nullptr : PS_dict(1);
  cx.charstrings = cx.new_charstrings ? cx.new_charstrings : empty;
  cx.subrs = nullptr;
  cx.subr_count = 0;
  cx.len_iv = -1;
  CFFWriteOptions o;
  o.converter = true;
  PSObject info, v;
  if (Font_Get(font, PS_FontKeys.FontInfo, PS_DICT, &info)) {
    if (Font_Lookup(info.value.dict, PS_FontKeys.version, &v)) o.version = Text(v);
    if (Font_Lookup(info.value.dict, PS_FontKeys.FullName, &v)) o.full_name = Text(v);
  }
  o.family_name = request.family;
  o.weight_class = request.weight;
  o.disable_force_bold = ConfigInt("DisableForceBold", 1) != 0;
  o.bbox = cx.bbox;
  o.glyph_order = &glyph_names;
  // The two results have opposite senses: CFF_Write gives nonzero for success, PS_closefile zero.
  // Both are kept while the metrics are written, and either failure ends in ioerror.
  int written = CFF_Write(cx, font, f, &o);
  int closed = PS_closefile(slot);
  // The metrics in the CFF glyph order (.notdef is written even when the font has none).
  for (uint32_t name : glyph_names) {
    auto it = metrics.find(name);
    Metrics m = it != metrics.end() ? it->second : Metrics{0, 0, {0, 0, 0, 0}, true};
    uint16_t advance = TTF_ClampU16(m.width, "advance width");
    put_u16(hmtx, advance);
    put_i16(hmtx, TTF_ClampI16(m.sbx, "side bearing"));
    TTFHMetrics& h = TTF_HMetrics;
    // The extremes that hhea needs later. The right bearing is the advance less the right edge of
    // the box, so an advance of 600 with an outline reaching 620 gives -20.
    h.advanceWidthMax = std::max<int32_t>(h.advanceWidthMax, advance);
    if (!m.empty) {
      h.any = true;
      h.minLeftSideBearing = std::min<int32_t>(h.minLeftSideBearing, m.box[0]);
      h.minRightSideBearing = std::min<int32_t>(h.minRightSideBearing, advance - m.box[2]);
      h.xMaxExtent = std::max<int32_t>(h.xMaxExtent, m.box[2]);
    }
  }
  TTF_Maxp.numGlyphs = static_cast<uint16_t>(std::min<size_t>(glyph_names.size(), TT_MAX_GLYPHS));
  PS_message("PFB-OTF: ", "Add_CFFTable End");
  if (!written || closed) return Err(PS_Errors.ioerror);
  return 0;
}

// The checks and the names work on the original, and only then is the font copied. The glyphs are
// made from the copy, by Add_CFFTable for OpenType or by put_glyph for TrueType. The header tables
// come after them, since they need the box, the counts and the extremes gathered on the way.
// write_font is last. The result is 0 or a PostScript error code.
int Convert_to_TTF(PSDict* original, const ConvertRequest& request) {
  bool otf = EndsWithOtf(request.output_name);
  if (otf) Progress(" Generating OpenType (OTF) font file.");
  // This and the next line set globals, so they are set anew for each conversion before any glyph
  // is made.
  TTF_OpenTypeMode = otf;
  TTF_ProcessHints = ConfigInt("ProcessHints", 1) != 0;

  // Declared ahead of the table holder, so it is destroyed after it, and on each early return too.
  fontcopy::Scratch scratch;
  PSDict* font = nullptr;
  PSObject v;
  auto fail = [&](const char* reason) {
    PS_message(kInconsistent, reason);
    return Err(PS_Errors.invalidfont);
  };
  PSObject charstrings, priv, matrix, subrs, fontname, info, fullname;
  if (!Font_Get(original, PS_name("CharStrings", 0), PS_DICT, &charstrings)) return fail("No CharStrings");
  if (!Font_Get(original, PS_name("Private", 0), PS_DICT, &priv)) return fail("No Private");
  if (!Font_Lookup(original, PS_FontKeys.FontMatrix, &matrix) || !IsArray(matrix)) return fail("No FontMatrix");
  float m[6];
  read_font_matrix(&matrix, m);
  bool finite = true;
  for (float x : m) finite = finite && std::isfinite(x);
  // The 0.1 makes up for float rounding before the cut to an integer: 0.001 stored as a float has
  // an inverse just under 1000, which would give 999, but 1000.09 gives 1000.
  double upem = finite && m[0] != 0 ? 1.0 / m[0] + 0.1 : 0;
  // The limits are those of unitsPerEm, 16 to 16384; anything below 16385 is cut to 16384 at most.
  // A negative scale fails the lower limit.
  if (!finite || m[0] == 0 || !(upem >= 16 && upem < 16385)) return fail("Invalid FontMatrix");
  int units_per_em = static_cast<int>(upem);
  if (!Font_Get(priv.value.dict, PS_name("Subrs", 0), PS_ARRAY, &subrs)) return fail("No Subrs");
  if (!Font_Lookup(original, PS_FontKeys.FontName, &fontname) || Text(fontname).empty()) return fail("No FontName");
  if (!Font_Get(original, PS_FontKeys.FontInfo, PS_DICT, &info)) return fail("No FontInfo");
  if (!Font_Lookup(info.value.dict, PS_FontKeys.FullName, &fullname) ||
      (PS_type(&fullname) != PS_STRING && PS_type(&fullname) != PS_NAME))
    return fail("No FontInfo/FullName");
  std::vector<BlueZone> zones;
  if (const char* r = ReadBlues(priv.value.dict, "BlueValues", false, zones)) return fail(r);
  if (const char* r = ReadBlues(priv.value.dict, "OtherBlues", true, zones)) return fail(r);

  // Names.
  Names names;
  names.family = request.family.substr(0, 127);
  std::string full = Text(fullname);
  // The style is what the full name adds to the family: family "Foo" and full name "Foo Bold" give
  // "Bold", and equal names give "Regular". When the full name does not start with the family,
  // style and full name are made from the weight and the italic flag.
  if (full == names.family) {
    names.style = "Regular";
    names.full = full;
  } else if (full.size() > names.family.size() && full.compare(0, names.family.size(), names.family) == 0) {
    size_t i = names.family.size();
    while (i < full.size() && static_cast<unsigned char>(full[i]) <= 32) i++;
    names.style = full.substr(i);
    names.full = full;
  } else {
    bool bold = request.weight >= 500;
    names.style = request.italic ? (bold ? "Bold Italic" : "Italic") : (bold ? "Bold" : "Regular");
    names.full = names.family + (names.style == "Regular" ? "" : " " + names.style);
    PS_message("FullName=", names.full.c_str());
  }
  if (names.full.size() > 127) names.full.resize(127);
  // Reached when only blanks followed the family name, so that the style record is not empty.
  if (names.style.empty()) names.style = "Regular";
  int unique_id;
  names.fontname = Text(fontname);
  // The UniqueID in Private is preferred to the one in the font dictionary. Without either, the
  // font name makes the identifier.
  names.unique = Font_GetInt(priv.value.dict, PS_FontKeys.UniqueID, &unique_id) ||
                         Font_GetInt(original, PS_FontKeys.UniqueID, &unique_id)
                     ? std::to_string(unique_id)
                     : "Varnel:" + names.fontname;
  names.notice = Font_Lookup(info.value.dict, PS_FontKeys.Notice, &v) && !Text(v).empty() ? Text(v) : "Unknown";
  names.version = Font_Lookup(info.value.dict, PS_FontKeys.version, &v) && !Text(v).empty() ? Text(v) : "0.00";
  for (std::string* s : {&names.notice, &names.version, &names.unique, &names.fontname, &names.style})
    if (s->size() > 1024) s->resize(1024);

  if (int e = fontcopy::CopyFont(original, &font)) return e;

  // The interpreter's references.
  TT_Font = FontRefs{};
  TT_Font.font = font;
  // Looked up again in the copy, since the objects found earlier belong to the original. The
  // checks above have already shown that these entries exist.
  Font_Get(font, PS_name("CharStrings", 0), PS_DICT, &charstrings);
  Font_Get(font, PS_name("Private", 0), PS_DICT, &priv);
  Font_Get(priv.value.dict, PS_name("Subrs", 0), PS_ARRAY, &subrs);
  TT_Font.charstrings = charstrings.value.dict;
  TT_Font.subrs = subrs.value.elements;
  TT_Font.subr_count = subrs.length;
  PSObject others;
  if (Font_Get(priv.value.dict, PS_name("OtherSubrs", 0), PS_ARRAY, &others)) {
    TT_Font.has_othersubrs = true;
    TT_Font.othersubrs = others.value.elements;
    TT_Font.othersubr_count = others.length;
  }
  int len_iv;
  // 4 is the Type 1 default number of leading random bytes, and -1 marks charstrings that are not
  // encrypted. Lower values are taken as -1.
  TT_Font.lenIV = Font_GetInt(priv.value.dict, PS_name("lenIV", 0), &len_iv) ? len_iv : 4;
  if (TT_Font.lenIV < -1) TT_Font.lenIV = -1;
  PSObject std_enc = PS_makename(PS_name("StandardEncoding", 0), 1);
  // Kept only as an array of exactly 256 elements, because the Unicode step below indexes it by
  // every character code.
  if (PS_load(&std_enc) && PS_type(&std_enc) == PS_ARRAY && std_enc.length == 256) TT_Font.standard_encoding = std_enc;
  // The tangent of the slant angle: 0.000212 over 0.001 gives 0.212, about 12 degrees. m[0] cannot
  // be zero here, as the FontMatrix check has passed.
  TT_Font.slant = m[2] != 0 ? static_cast<double>(m[2]) / m[0] : 0;
  TT_Font.blues = zones;
  PSObject fuzz;
  if (Font_Lookup(priv.value.dict, PS_name("BlueFuzz", 0), &fuzz)) {
    // Only an integer is taken. Another type leaves the default in place and warns, without
    // stopping the conversion.
    if (PS_type(&fuzz) == PS_INTEGER) TT_Font.blue_fuzz = fuzz.value.i;
    else PS_message("WARNING: Invalid BlueFuzz type in the font", nullptr);
  }

  // The builder.
  TTF_ResetMaxp();
  TTF_ResetBuilder();
  TTF_ResetCVT();
  // These counters and tables are global, so without the resets a second conversion would go on
  // from the numbers of the first.
  TTF_GlyphCount = 0;
  // Frees the builder's font on each way out, the error returns included.
  struct FontHolder {
    TTFFont* f;
    ~FontHolder() { ttf_free(f); }
  } holder{new_font()};
  TTFFont* ttf = holder.f;
  if (!ttf) return Err(PS_Errors.VMerror);

  const PSObject& enc = request.encoding;
  bool paged = false;
  // One array among the elements makes the encoding two-level: the outer index is the high byte of
  // the code, the inner one the low byte.
  for (int i = 0; i < enc.length; i++) paged = paged || IsArray(enc.value.elements[i]);
  UniMap map;
  uint32_t flat[256] = {};
  std::vector<std::string> glyph_names;  // TrueType post names, glyph order
  const uint32_t notdef = PS_name(".notdef", 0);

  if (otf) {
    std::vector<uint32_t> order;
    if (int e = Add_CFFTable(ttf, font, order, request)) return e;
    PS_message("PFB-OTF: ", "Make Encoding vector");
    std::unordered_map<uint32_t, int> index;
    // Names to glyph indices, in the order the CFF table uses. If a name came twice, emplace would
    // keep the first index.
    for (size_t g = 0; g < order.size() && g < TT_MAX_GLYPHS; g++) index.emplace(order[g], static_cast<int>(g));
    // Anything that is not a name, or names no glyph, gives 0, the .notdef glyph.
    auto glyph_of = [&](const PSObject& e) -> uint32_t {
      if (PS_type(&e) != PS_NAME) return 0;
      auto it = index.find(e.value.u);
      return it != index.end() ? static_cast<uint32_t>(it->second) : 0;
    };
    if (!paged) {
      uint32_t* f0 = map.Page(0xF0, "Convert_to_TTF UniMap[0xF0]");
      uint32_t* p0 = map.Page(0, "Convert_to_TTF UniMap[0]");
      if (!f0 || !p0) {
        PS_message("ERROR: PFB-OTF: ", "Can't allocate memory for UniMap...");
      } else {
        // The font's own encoding is put at U+F000 to U+F0FF, the range used for symbol fonts, so
        // code 0x41 is found at U+F041.
        for (int c = 0; c < 256 && c < enc.length; c++) f0[c] = glyph_of(enc.value.elements[c]);
        // Control codes that have a glyph can also be reached at their plain value.
        for (int c = 0; c < 32; c++)
          if (f0[c]) p0[c] = f0[c];
        const PSObject& se = TT_Font.standard_encoding;
        // Adds real Unicode values for glyphs whose names are in StandardEncoding, wherever the
        // font's own encoding has them. The code c found there selects the entry of TT_StdUnicode,
        // where 0 means no value. A value of 0x2019 would go to page 0x20, position 0x19. Glyph 0
        // is left out.
        for (size_t g = 1; g < order.size() && g < TT_MAX_GLYPHS && PS_type(&se) == PS_ARRAY; g++) {
          for (int c = 0; c < 256; c++) {
            const PSObject& n = se.value.elements[c];
            if (PS_type(&n) != PS_NAME || n.value.u != order[g] || !TT_StdUnicode[c]) continue;
            uint32_t u = TT_StdUnicode[c];
            if (uint32_t* page = map.Page(u >> 8, "Convert_to_TTF UniMap[Slot]")) page[u & 0xFF] = static_cast<uint32_t>(g);
          }
        }
      }
    } else {
      for (int h = 0; h < enc.length && h < 256; h++) {
        const PSObject& a = enc.value.elements[h];
        if (!IsArray(a)) continue;
        int n = a.length;
        // A page has 256 positions, so a longer array is reported and cut rather than written past
        // the end.
        if (n > 256) {
          char text[64];
          snprintf(text, sizeof text, "Invalid size = %d of slot %d", n, h);
          PS_message("ERROR-PFB-OTF: ", text);
          n = 256;
        }
        uint32_t* page = map.Page(h, "Convert_to_TTF UniMap[Slot]");
        if (!page) {
          PS_message("ERROR: PFB-OTF: ", "Can't allocate memory for UniMap...");
          continue;
        }
        for (int c = 0; c < n; c++) page[c] = glyph_of(a.value.elements[c]);
      }
    }
    for (uint32_t name : order) glyph_names.push_back(PS_namestring(name));
  } else {
    // .notdef must be the first glyph written, since index 0 in flat and in the pages stands for
    // it. From here each glyph written adds one name, which keeps the post names in step with the
    // glyph indices.
    NotdefGlyph(ttf);
    glyph_names.push_back(".notdef");
    bool full_reported = false;
    // Writes the glyphs of one encoding page and enters their indices. A name repeated within the
    // page shares one glyph. Codes without a usable charstring stay 0.
    auto walk = [&](const PSObject* names, int n, uint32_t* page) {
      std::unordered_map<uint32_t, uint32_t> seen;
      for (int c = 0; c < n; c++) {
        const PSObject& e = names[c];
        if (PS_type(&e) != PS_NAME || e.value.u == notdef) continue;
        auto it = seen.find(e.value.u);
        if (it != seen.end()) {
          page[c] = it->second;
          continue;
        }
        int k = PS_known(TT_Font.charstrings, e.value.u);
        if (k < 0 || PS_type(&TT_Font.charstrings->entries[k].value) != PS_STRING) continue;
        if (TTF_GlyphCount >= TT_MAX_GLYPHS) {
          if (!full_reported) PS_message("MakeTTF ERROR: ", "65535 glyphs: the others are left out");
          full_reported = true;
          // The loop goes on instead of stopping, so later codes that repeat a glyph already
          // written still get its index.
          continue;
        }
        if (TTF_TraceFlags & 1) {
          char text[64];
          snprintf(text, sizeof text, "Add code %d /", c);
          PS_message((std::string("MakeTTF: ") + text).c_str(), PS_namestring(e.value.u));
        }
        uint32_t g = static_cast<uint32_t>(OutlineGlyph(ttf, TT_Font.charstrings->entries[k].value));
        page[c] = g;
        seen.emplace(e.value.u, g);
        glyph_names.push_back(PS_namestring(e.value.u));
      }
    };
    if (!paged) {
      walk(enc.value.elements, std::min<int>(enc.length, 256), flat);
    } else {
      for (int h = 0; h < enc.length && h < 256; h++) {
        const PSObject& a = enc.value.elements[h];
        if (!IsArray(a)) continue;
        uint32_t* page = map.Page(h, "Convert_to_TTF UniMap[Slot]");
        if (!page) continue;
        walk(a.value.elements, std::min<int>(a.length, 256), page);
      }
    }
    // Must follow the last glyph: loca has one entry more than there are glyphs.
    put_loca_end(ttf);
    TTF_Maxp.numGlyphs = static_cast<uint16_t>(TTF_GlyphCount);
  }

  Progress("Write out header");
  bool bold = request.weight >= 500;
  // Bit 0 is bold and bit 1 italic, so a bold italic font has 3. The bold limit of 500 is the one
  // used for the style name.
  uint16_t mac_style = static_cast<uint16_t>((bold ? 1 : 0) | (request.italic ? 2 : 0));
  // An inverted box means that no outline has widened it; zeros keep such values out of the tables
  // below.
  if (TTF_State.xMin > TTF_State.xMax) TTF_State.xMin = TTF_State.xMax = TTF_State.yMin = TTF_State.yMax = 0;
  put_head(ttf, TTFHead{0x00010000, 3, static_cast<uint16_t>(units_per_em), mac_style}, 0);
  Progress("Well, hhea");
  Progress("Fabricate names");
  NameRecords(ttf, names);
  Progress("Make hhea");
  // Layout on this system reads hhea: the font box gives the line, the glyphs the extremes.
  const TTFHMetrics& hm = TTF_HMetrics;
  TTFHhea hhea{};
  hhea.ascender = TTF_State.yMax;
  hhea.descender = TTF_State.yMin;
  hhea.lineGap = 0;
  hhea.advanceWidthMax = TTF_ClampU16(hm.advanceWidthMax, "advanceWidthMax");
  // Without a single outline the minimum and maximum still hold their starting values, so 0 is
  // written instead.
  hhea.minLeftSideBearing = hm.any ? TTF_ClampI16(hm.minLeftSideBearing, "minLeftSideBearing") : 0;
  hhea.minRightSideBearing = hm.any ? TTF_ClampI16(hm.minRightSideBearing, "minRightSideBearing") : 0;
  hhea.xMaxExtent = hm.any ? TTF_ClampI16(hm.xMaxExtent, "xMaxExtent") : 0;
  hhea.caretSlopeRise = 1;
  hhea.caretSlopeRun = 0;
  // Every glyph has its own advance and bearing pair in hmtx, so the count equals the number of
  // glyphs.
  hhea.numberOfHMetrics = TTF_Maxp.numGlyphs;
  put_hhea(ttf, hhea);
  Progress("Make maxp");
  put_maxp(ttf, TTF_Maxp);
  Progress("Make cmap");
  // flat is filled only by the TrueType path with a one-level encoding. The other cases put their
  // codes in map.
  if (paged || otf) ttf_cmap_Uni(ttf, map);
  else put_cmap_8bit(ttf, flat, request.symbol);
  Progress("Make OS/2");
  put_os2(ttf, request.weight, request.italic, request.symbol);
  Progress("Make post");
  put_post(ttf, request.italic, glyph_names);
  if (!otf) {
    put_prep(ttf);
    // Comes after all glyphs, because TTEncode adds stem widths to the CVT while their
    // instructions are written.
    put_cvt(ttf);
    if (!put_gasp(ttf)) put_u32(ttf_add_table(ttf, "init"), 0);
    // No font program is needed by the glyphs' instructions, and an empty `fpgm` table makes
    // validators (and with them browsers) refuse the whole font: none is written.
  }
  int written = write_font(ttf, request.output);
  PS_message("MakeTTF: ", "free GlyfName");
  map.Clear();
  PS_message("MakeTTF: ", "free UniMap's");
  PS_message("MakeTTF: ", "The End");
  return written ? Err(PS_Errors.ioerror) : 0;
}
