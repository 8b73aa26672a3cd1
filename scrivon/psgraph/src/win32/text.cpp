// The screen and printer driver's text: system fonts of driver-kind records drawn with cairo.
//
// SelectFont makes a cairo scaled font whose matrix is the whole 2x2 of FontMatrix and CTM (slant,
// mirror and rotation included); ShowText draws a string at once or appends it to the pending
// glyph run, which XXFlush writes with one cairo_show_glyphs at explicit positions.  Codes reach
// glyphs through CodeMap16 (Unicode), CodeMap8 and the character set's code page, two-byte glyph
// ids through GIDMap.
#include <cairo-ft.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "font_internal.h"
#include "glyphcache.h"
#include "glyphmasks.h"
#include "platform/fontface.h"
#include "printfont.h"
#include "win32.h"

namespace {

struct TextFont {
  cairo_scaled_font_t* font = nullptr;
  const platform::FontFace* face = nullptr;
  FontIdRecord* rec = nullptr;
  double L = 0, H = 0;
  double dirX = 1, dirY = 0;  // the baseline's direction in logical space
  float extend = 0;           // TextExtend: Widths times this is an advance in logical units
  float base[6] = {1, 0, 0, 1, 0, 0};  // BaselineXForm
  int height = 0;             // TextHeight
};
TextFont g_font;

enum { RUN_MAX = 256 };
struct GlyphRun {
  int count = 0;
  uint32_t glyphs[RUN_MAX];
  float advance[RUN_MAX];
  float gap[RUN_MAX + 1] = {0};
  int32_t dx[RUN_MAX + 1];
  int32_t stop[RUN_MAX];
  StopPoint* stops = nullptr;
  int32_t x0 = 0, y0 = 0, line = 0;
  float endX = 0;
};
GlyphRun g_run;

int32_t Trunc(double v) { return Float_ToInt(v); }

// The face of a record: its TTFFile when it has one, else fontconfig's choice; kept in the record.
const platform::FontFace* FaceOf(FontIdRecord* rec) {
  if (rec->NativeFont) return static_cast<const platform::FontFace*>(rec->NativeFont);
  const platform::FontFace* face = nullptr;
  if (PS_type(&rec->TTFFile) == PS_STRING && rec->TTFFile.length > 0) {
    std::string file(reinterpret_cast<const char*>(rec->TTFFile.value.bytes), rec->TTFFile.length);
    face = platform::FontFace_Load(file.c_str());
  }
  if (!face) face = platform::FontFace_Find(rec->FaceName ? rec->FaceName : "", rec->Weight, rec->Italic != 0, rec->PitchAndFamily);
  rec->NativeFont = const_cast<platform::FontFace*>(face);
  return face;
}

// The glyph of one-byte code c of the record.
uint32_t GlyphOfCode(FontIdRecord* rec, const platform::FontFace* face, uint8_t c) {
  if (rec->CodeMap16) return platform::FontFace_GlyphIndex(face, rec->CodeMap16[c]);
  if (rec->CodeMap8) c = rec->CodeMap8[c];
  return platform::FontFace_GlyphOfCode(face, rec->CharSet, c);
}

// The glyph of a two-byte id: a glyph index of the face, through GIDMap when asked to.
uint32_t GlyphOfId(FontIdRecord* rec, const platform::FontFace* face, uint32_t id, bool gid, bool* warned) {
  if (!gid) return platform::FontFace_GlyphIndex(face, id);
  if (PS_type(&rec->GIDMap) == PS_UNICODESTRING) {
    if (id < rec->GIDMap.length) return platform::FontFace_GlyphIndex(face, rec->GIDMap.value.units[id]);
    return id;
  }
  if (!*warned) PS_message("XXTextOut-WARNING: ", "Missed GIDMap to display glyphs");
  *warned = true;
  return id;  // the ids are the face's own glyphs
}

void ReleaseFont() {
  if (g_font.font) cairo_scaled_font_destroy(g_font.font);
  g_font.font = nullptr;
}

void MakeFont() {
  FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
  if (!rec) return;
  ReleaseFont();
  g_font.rec = rec;
  const float U = InvUnits;
  float X1 = U, Y1 = 0, X2 = 0, Y2 = U;
  Matrix_DTransform(GC.FontMatrix, &X1, &Y1);
  Matrix_DTransform(GC.CTM, &X1, &Y1);
  Matrix_DTransform(GC.FontMatrix, &X2, &Y2);
  Matrix_DTransform(GC.CTM, &X2, &Y2);
  const double L = std::hypot(X1, Y1);
  const double det = static_cast<double>(X1) * Y2 - static_cast<double>(X2) * Y1;
  g_font.L = L;
  g_font.H = L != 0 ? std::fabs(det) / L : 0;
  const double t = std::atan2(Y1, X1);
  g_font.dirX = std::cos(t), g_font.dirY = std::sin(t);
  float tx = GC.FontMatrix[4], ty = GC.FontMatrix[5];
  Matrix_DTransform(GC.CTM, &tx, &ty);
  const float base[6] = {static_cast<float>(std::cos(t)), static_cast<float>(-std::sin(t)), static_cast<float>(std::sin(t)),
                         static_cast<float>(std::cos(t)), tx, ty};
  memcpy(g_font.base, base, sizeof base);
  g_font.extend = static_cast<float>(L / 65536.0);
  g_font.height = Trunc(g_font.H);
  g_font.face = FaceOf(rec);
  if (!g_font.face) {
    PS_message("WARNING: no system font for ", rec->FaceName ? rec->FaceName : "");
    return;
  }
  // Font space is y down with one em per unit; the record's glyph space is y up.
  cairo_matrix_t fm;
  cairo_matrix_init(&fm, X1, Y1, -X2, -Y2, 0, 0);
  if (!Win32_MatrixUsable(&fm)) return;
  cairo_matrix_t ctm;
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, Win32_Antialias() ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  g_font.font = cairo_scaled_font_create(g_font.face->cairo, &fm, &ctm, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(g_font.font) != CAIRO_STATUS_SUCCESS) ReleaseFont();
}

// The advance of a glyph along the baseline in logical units (the device width of the font).
double DeviceWidth(uint32_t glyph) {
  if (!g_font.font) return 0;
  cairo_glyph_t g = {glyph, 0, 0};
  cairo_text_extents_t e;
  cairo_scaled_font_glyph_extents(g_font.font, &g, 1, &e);
  return e.x_advance * g_font.dirX + e.y_advance * g_font.dirY;
}

// A logical point through the driver's ToDevice.
void ToDevice(double x, double y, int32_t* X, int32_t* Y) {
  int p[2] = {Trunc(x), Trunc(y)};
  if (GC.Dev && GC.Dev->ToDevice) GC.Dev->ToDevice(p, 1);
  *X = p[0], *Y = p[1];
}

int StopHeight() {
  int32_t ax, ay, bx, by;
  ToDevice(0, g_font.height, &ax, &ay);
  ToDevice(0, 0, &bx, &by);
  int h = std::abs(ay - by);
  return h > 65535 ? 65535 : h;
}

std::vector<cairo_glyph_t> g_last;  // the glyphs of the last drawing, for tests

void Draw(const cairo_glyph_t* glyphs, int n) {
  g_last.assign(glyphs, glyphs + (n > 0 ? n : 0));
  cairo_t* cr = Win32_Cairo();
  if (!cr || !g_font.font || n < 1) return;
  Win32_Saved saved(cr);
  if (Win32_Emphasizing()) {
    // The emphasis colour behind the text: the glyphs' box.
    cairo_text_extents_t e;
    cairo_set_scaled_font(cr, g_font.font);
    cairo_glyph_extents(cr, glyphs, n, &e);
    Win32_SetSource(cr, Win32_EmphasisColor(), 1.0);
    cairo_rectangle(cr, e.x_bearing, e.y_bearing, e.width, e.height);
    cairo_fill(cr);
  }
  cairo_set_scaled_font(cr, g_font.font);
  Win32_SetSource(cr, Win32_Color(), GC.FillAlpha);
  cairo_show_glyphs(cr, glyphs, n);
}

void DirectText(float x, float y, const uint8_t* codes, uint32_t count) {
  FontIdRecord* rec = g_font.rec;
  const int n = static_cast<int>(count & 0xFFFF);
  const bool two = (count & 0x10000) != 0, gid = (count & 0x20000) != 0;
  const double X0 = Trunc(x + g_font.base[4] + 0.5), Y0 = Trunc(y + g_font.base[5] + 0.5);
  if (ShowStopPoints && ShowStopIndex && ShowStopIndex[0] >= 0) {
    int h = StopHeight();
    for (int i = 0; i < n; i++) {
      int k = ShowStopIndex[i];
      if (k < 0 || k >= STOPPOINT_MAX) continue;
      ShowStopPoints[k].width = static_cast<uint16_t>(h);
      ToDevice(X0 + (g_font.height * i) / 2, Y0, &ShowStopPoints[k].x, &ShowStopPoints[k].y);
    }
  }
  // Two-byte text of odd length draws the whole ids it holds.
  const int m = two ? n / 2 : n;
  std::vector<cairo_glyph_t> glyphs(static_cast<size_t>(m));
  double px = X0, py = Y0;
  bool warned = false;
  for (int i = 0; i < m; i++) {
    uint32_t g = two ? GlyphOfId(rec, g_font.face, (static_cast<uint32_t>(codes[2 * i]) << 8) | codes[2 * i + 1], gid, &warned)
                     : GlyphOfCode(rec, g_font.face, codes[i]);
    glyphs[static_cast<size_t>(i)] = {g, px, py};
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(g_font.font, &glyphs[static_cast<size_t>(i)], 1, &e);
    px += e.x_advance, py += e.y_advance;
  }
  Draw(glyphs.data(), m);
}

void RunText(float x, float y, const uint8_t* codes, uint32_t count, float extend) {
  FontIdRecord* rec = g_font.rec;
  GlyphRun& r = g_run;
  float X = x, Y = y;
  Matrix_Transform(g_font.base, &X, &Y);
  const int32_t line = Trunc(Y + 0.5);
  if (line != r.line || (r.count > 0 && X + r.advance[r.count - 1] - r.endX <= 0)) {
    XXFlush();
    r.x0 = Trunc(x + g_font.base[4] + 0.5), r.y0 = Trunc(y + g_font.base[5] + 0.5);
    r.line = line;
  }
  const int n = static_cast<int>(count & 0xFFFF);
  for (int i = 0; i < n; i++) {
    if (r.count >= RUN_MAX) {
      PS_message("WARNING: XXtextOut ", "flush too long string");
      XXFlush();
    }
    const uint8_t c = codes[i];
    const float w = static_cast<float>(rec->Widths[c]) * extend;
    if (r.count == 0) {
      r.line = line;
      r.x0 = Trunc(x + g_font.base[4] + 0.5), r.y0 = Trunc(y + g_font.base[5] + 0.5);
    } else {
      r.gap[r.count] = X - r.endX;
      r.advance[r.count - 1] += X - r.endX;
    }
    r.glyphs[r.count] = GlyphOfCode(rec, g_font.face, c);
    r.stop[r.count] = ShowStopIndex ? ShowStopIndex[i] : -1;
    r.endX = X + w;
    r.advance[r.count] = w;
    r.count++;
    X = r.endX;
  }
  r.stops = ShowStopPoints;
}

// ---- Glyph masks ----------------------------------------------------------------------------------
// Outline glyphs that show fills on this driver are drawn as antialiased masks made once per
// shape: the key is the glyph's path relative to its origin (the whole path is compared, so no
// font, record or matrix can be mistaken for another), the origin is put on a whole pixel.

constexpr size_t kMaskBudget = 32u << 20;
GlyphMaskCache g_masks(kMaskBudget);

// The mask of a shape (its corner relative to the origin pixel; no surface when the shape paints
// nothing).  False when the glyph is too large to keep as a mask (the caller fills it).
uint64_t g_masksFilled = 0;

bool FillShapeMask(const std::vector<PathElem>& shape, GlyphMaskCache::Mask* out) {
  g_masksFilled++;
  double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
  for (const PathElem& e : shape) {
    if (e.kind > PATH_CURVEEND) continue;
    x0 = std::min<double>(x0, e.x), y0 = std::min<double>(y0, e.y);
    x1 = std::max<double>(x1, e.x), y1 = std::max<double>(y1, e.y);
  }
  GlyphMaskCache::Mask m;
  if (x0 <= x1) {
    m.x = static_cast<int>(std::floor(x0)) - 1, m.y = static_cast<int>(std::floor(y0)) - 1;
    const int w = static_cast<int>(std::ceil(x1)) + 1 - m.x, h = static_cast<int>(std::ceil(y1)) + 1 - m.y;
    if (w > 0 && h > 0 && w <= 512 && h <= 512) {
      m.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
      if (!Win32_FillMask(shape.data(), shape.size(), -m.x, -m.y, m.surface)) {
        cairo_t* cr = cairo_create(m.surface);
        cairo_translate(cr, -m.x, -m.y);
        Win32_AppendPath(cr, shape.data(), static_cast<int>(shape.size()));
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
        cairo_destroy(cr);
      }
    } else if (w > 0 && h > 0) {
      return false;
    }
  }
  *out = m;
  return true;
}

// The mask of a shape seen for the first time, kept; null when the glyph is too large to keep.
const GlyphMaskCache::Mask* MakeMask(const std::vector<PathElem>& shape, uint64_t hash) {
  GlyphMaskCache::Mask m;
  if (!FillShapeMask(shape, &m)) return nullptr;
  return g_masks.Put(shape.data(), shape.size(), hash, m);
}

}  // namespace

namespace {

// ---- Printed glyphs ---------------------------------------------------------------------------------
// On the printer (a PDF surface) outline glyphs are text: each shape, relative to its origin in
// pixels of the context, becomes a glyph of one cairo user font of the process, which cairo writes
// once into the document as a subset font, and the glyph's character goes with it (ToUnicode), so
// that the printed PDF is small and its text can be searched and copied.  The shapes stay for the
// process: cairo asks for a glyph's outline when it finishes the document.

struct PrintedGlyph {
  std::vector<PathElem> shape;  // relative to the origin, in ems of the text (y down)
  double advanceX, advanceY;    // in ems
};
std::vector<PrintedGlyph> g_printed;
// A glyph is known by its font's name, its glyph name and the direction of the text (the font's
// matrix on the page over the em, to 1/1000), whatever its size and place: the outline the font
// program gives at another size or place differs only by the grid its hints met.
std::unordered_map<std::string, uint32_t> g_printedIndex;
std::string g_printKey;  // scratch
cairo_font_face_t* g_printFace = nullptr;
uint32_t g_glyphName = 0;  // the name of the glyph ShowOutline fills next (0: unknown)
float g_glyphEnd[2] = {0, 0};  // where its advance ends (device space)

cairo_status_t InitPrintFont(cairo_scaled_font_t*, cairo_t*, cairo_font_extents_t* extents) {
  extents->ascent = 0.8, extents->descent = 0.2, extents->height = 1.2;
  extents->max_x_advance = 1, extents->max_y_advance = 0;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t RenderPrintedGlyph(cairo_scaled_font_t*, unsigned long glyph, cairo_t* cr, cairo_text_extents_t* extents) {
  extents->x_advance = extents->y_advance = 0;
  if (glyph >= g_printed.size()) return CAIRO_STATUS_SUCCESS;
  extents->x_advance = g_printed[glyph].advanceX, extents->y_advance = g_printed[glyph].advanceY;
  const std::vector<PathElem>& shape = g_printed[glyph].shape;
  Win32_AppendPath(cr, shape.data(), static_cast<int>(shape.size()));
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
  return CAIRO_STATUS_SUCCESS;
}

cairo_font_face_t* PrintFace() {
  if (!g_printFace) {
    g_printFace = cairo_user_font_face_create();
    cairo_user_font_face_set_init_func(g_printFace, InitPrintFont);
    cairo_user_font_face_set_render_glyph_func(g_printFace, RenderPrintedGlyph);
  }
  return g_printFace;
}

void AppendUtf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6)), out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12)), out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18)), out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F)), out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The characters of the glyph names of the document writer's map (the glyph lists with TeX's
// names, such as those of the maths fonts), taken when a printed document starts.
std::unordered_map<uint32_t, std::string> g_nameCharacters;
bool g_nameCharactersLoaded = false;

// The characters of a glyph name: "uniXXXX", the names of ISOLatin1Encoding at their Latin-1
// codes, the ligatures, dashes and quotes of text fonts, and those of the map; empty for others.
std::string GlyphCharacters(uint32_t name) {
  std::string out;
  if (!name) return out;
  const char* text = PS_namestring(name);
  if (!text) return out;
  static const struct {
    const char* name;
    const char* chars;
  } kNames[] = {{"fi", "fi"},          {"fl", "fl"},           {"ff", "ff"},          {"ffi", "ffi"},
                {"ffl", "ffl"},        {"endash", "\u2013"},   {"emdash", "\u2014"},  {"quoteleft", "\u2018"},
                {"quoteright", "\u2019"}, {"quotedblleft", "\u201C"}, {"quotedblright", "\u201D"},
                {"quotesinglbase", "\u201A"}, {"quotedblbase", "\u201E"}, {"bullet", "\u2022"},
                {"minus", "\u2212"},   {"hyphen", "-"},        {"ellipsis", "\u2026"}, {"dagger", "\u2020"},
                {"daggerdbl", "\u2021"}, {"trademark", "\u2122"}, {"Euro", "\u20AC"}, {"fraction", "\u2044"},
                {"periodcentered", "\u00B7"}, {"dotlessi", "\u0131"}, {"OE", "\u0152"}, {"oe", "\u0153"},
                {"Lslash", "\u0141"}, {"lslash", "\u0142"}, {"Scaron", "\u0160"}, {"scaron", "\u0161"},
                {"Zcaron", "\u017D"}, {"zcaron", "\u017E"}, {"Ydieresis", "\u0178"}, {"florin", "\u0192"},
                {"guilsinglleft", "\u2039"}, {"guilsinglright", "\u203A"}, {"perthousand", "\u2030"},
                {"quotesingle", "'"},  {"grave", "`"},         {"tilde", "\u02DC"},  {"circumflex", "\u02C6"},
                {"space", " "}};
  for (const auto& n : kNames)
    if (!strcmp(text, n.name)) return n.chars;
  if (strlen(text) == 7 && !strncmp(text, "uni", 3)) {
    char* end = nullptr;
    unsigned long u = strtoul(text + 3, &end, 16);
    if (end && !*end && u > 0) AppendUtf8(out, static_cast<uint32_t>(u));
    return out;
  }
  auto known = g_nameCharacters.find(name);
  if (known != g_nameCharacters.end()) return known->second;
  static PSObject latin{};
  static bool fetched = false;
  if (!fetched) {
    fetched = true;
    if (const PSObject* v = PS_SystemDict ? Dict_Get(PS_SystemDict, PS_name("ISOLatin1Encoding", 0)) : nullptr) latin = *v;
  }
  if (PS_type(&latin) == PS_ARRAY || PS_type(&latin) == PS_PACKEDARRAY)
    for (int c = 32; c < latin.length && c < 256; c++) {
      const PSObject& g = latin.value.elements[c];
      if (PS_type(&g) == PS_NAME && g.value.u == name && (c < 127 || c >= 160)) {
        AppendUtf8(out, static_cast<uint32_t>(c));
        return out;
      }
    }
  return out;
}

}  // namespace

void Win32_LoadGlyphCharacters(void) {
  if (g_nameCharactersLoaded) return;
  g_nameCharactersLoaded = true;
  // Only the document writer's prolog's own procedure (systemdict's), the prolog run first when
  // no export has run it.
  const uint32_t id = PS_name("PDF.LoadToUnicodeMap", 0);
  if (!id || !PS_SystemDict) return;
  if (PS_known(PS_SystemDict, id) < 0) {
    const char* prolog = PS_FindStartupFile("PDFWrite", "VM");
    if (!prolog) return;
    const std::string file = prolog;
    const int depth = PS_VStackCount;
    if (PS_exec_File(file.c_str()) != 0) PS_message("WARNING: printed text: the prolog of glyph names failed", "");
    PS_cutdepth(depth);
  }
  const int at = PS_known(PS_SystemDict, id);
  if (at < 0) return;
  const PSObject proc = PS_SystemDict->entries[at].value;
  if (!(PS_type(&proc) == PS_ARRAY || PS_type(&proc) == PS_PACKEDARRAY) || !(proc.tag & PS_EXEC)) return;
  const int depth = PS_VStackCount;
  if (PS_exec(proc.value.elements, proc.length, nullptr) == 0 && PS_VStackCount == depth + 2 &&
      PS_type(&PS_VStack[depth]) == PS_DICT && PS_VStack[depth].value.dict) {
    const PSDict* map = PS_VStack[depth].value.dict;
    for (int i = 0; i < map->count; i++) {
      const PSDictEntry& en = map->entries[i];
      std::string chars;
      if (PS_type(&en.value) == PS_INTEGER && en.value.value.i > 0 && en.value.value.i < 0x110000) {
        AppendUtf8(chars, static_cast<uint32_t>(en.value.value.i));
      } else if (PS_type(&en.value) == PS_STRING) {
        // UTF-16 units, high byte first.
        for (int k = 0; k + 1 < en.value.length; k += 2) {
          uint32_t u = static_cast<uint32_t>(en.value.value.bytes[k] << 8 | en.value.value.bytes[k + 1]);
          if (u >= 0xD800 && u < 0xDC00 && k + 3 < en.value.length) {
            uint32_t low = static_cast<uint32_t>(en.value.value.bytes[k + 2] << 8 | en.value.value.bytes[k + 3]);
            if (low >= 0xDC00 && low < 0xE000) {
              u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
              k += 2;
            }
          }
          if (u) AppendUtf8(chars, u);
        }
      }
      if (!chars.empty()) g_nameCharacters.emplace(en.key, std::move(chars));
    }
  }
  PS_cutdepth(depth);
}

namespace {

// The em of the current font in pixels of the context: the length of its unit vector along the
// baseline (a Type 42 font's matrix maps an em to one unit, a Type 1 font's 1000 units).
double EmPixels() {
  const FontIdRecord* rec = static_cast<const FontIdRecord*>(GC.FontRec);
  int type = 0;
  double u = rec && rec->Units != 0 ? 1.0 / rec->Units : 1000.0;
  if (rec && rec->Dict) {
    const PSObject* t = Dict_Get(rec->Dict, PS_FontKeys.FontType);
    if (t && PS_type(t) == PS_INTEGER) type = t->value.i;
  }
  if (type == 42) u = 1;
  float x = static_cast<float>(u), y = 0;
  Matrix_DTransform(GC.FontMatrix, &x, &y);
  Matrix_DTransform(GC.CTM, &x, &y);
  double ax, ay, bx, by;
  Win32_ToPixels(0, 0, &ax, &ay);
  Win32_ToPixels(x, y, &bx, &by);
  return std::hypot(bx - ax, by - ay);
}

// The printed glyphs of the string being shown, drawn at once, in one face under one matrix.
struct PrintRun {
  cairo_t* cr = nullptr;
  cairo_font_face_t* face = nullptr;
  cairo_matrix_t matrix{};  // font space (an em, y down) to pixels
  std::vector<cairo_glyph_t> glyphs;
  std::string text;
  std::vector<cairo_text_cluster_t> clusters;
};
PrintRun g_printRun;

void FlushPrintRun() {
  PrintRun& r = g_printRun;
  if (r.glyphs.empty()) return;
  cairo_t* cr = Win32_Cairo();
  if (cr && cr == r.cr) {
    Win32_Saved saved(cr);
    cairo_identity_matrix(cr);
    cairo_set_font_face(cr, r.face);
    cairo_set_font_matrix(cr, &r.matrix);
    Win32_SetSource(cr, Win32_Color(), GC.FillAlpha);
    cairo_show_text_glyphs(cr, r.text.data(), static_cast<int>(r.text.size()), r.glyphs.data(),
                           static_cast<int>(r.glyphs.size()), r.clusters.data(), static_cast<int>(r.clusters.size()),
                           static_cast<cairo_text_cluster_flags_t>(0));
  }
  r.glyphs.clear();
  r.text.clear();
  r.clusters.clear();
  r.cr = nullptr;
  r.face = nullptr;
}

// Starts a new run when the glyph's face or matrix differs from the run's.
void JoinPrintRun(cairo_t* cr, cairo_font_face_t* face, const cairo_matrix_t& m) {
  PrintRun& r = g_printRun;
  if (!r.glyphs.empty() && (r.face != face || memcmp(&r.matrix, &m, sizeof m) != 0)) FlushPrintRun();
  if (r.glyphs.empty()) {
    r.cr = cr;
    r.face = face;
    r.matrix = m;
  }
}

void AddToPrintRun(unsigned long index, double x, double y) {
  PrintRun& r = g_printRun;
  r.glyphs.push_back({index, x, y});
  const std::string chars = GlyphCharacters(g_glyphName);
  r.text += chars;
  r.clusters.push_back({static_cast<int>(chars.size()), 1});
}

// The glyph in the face of its font's own program (printfont.h): 1, or 0 when the font has no
// such face or the glyph is not in it.
int PrintProgramGlyph(cairo_t* cr, double ox, double oy) {
  FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
  PrintFontGlyph g;
  if (!PrintFont_Glyph(rec, g_glyphName, &g)) return 0;
  // An em of the face along the text's x and y axes, in pixels of the context.
  double v[4];
  const float axes[2][2] = {{static_cast<float>(g.units), 0}, {0, static_cast<float>(g.units)}};
  double ax, ay;
  Win32_ToPixels(0, 0, &ax, &ay);
  for (int i = 0; i < 2; i++) {
    float x = axes[i][0], y = axes[i][1];
    Matrix_DTransform(GC.FontMatrix, &x, &y);
    Matrix_DTransform(GC.CTM, &x, &y);
    double bx, by;
    Win32_ToPixels(x, y, &bx, &by);
    v[2 * i] = bx - ax, v[2 * i + 1] = by - ay;
  }
  for (double c : v)
    if (!std::isfinite(c) || std::fabs(c) > 1e5) return 0;
  const double det = v[0] * v[3] - v[1] * v[2];
  if (!(std::fabs(det) > 1e-6)) return 0;
  cairo_matrix_t m;
  cairo_matrix_init(&m, v[0], v[1], -v[2], -v[3], 0, 0);  // font space runs down
  JoinPrintRun(cr, g.face, m);
  AddToPrintRun(g.index, ox, oy);
  return 1;
}

// One outline glyph as a glyph of the printing font: 1, or 0 when the caller fills the path.
int PrintGlyph(cairo_t* cr, const PathElem* path, int count, float originX, float originY) {
  double ox, oy;
  Win32_ToPixels(originX, originY, &ox, &oy);
  if (!std::isfinite(ox) || !std::isfinite(oy) || std::fabs(ox) > 1e7 || std::fabs(oy) > 1e7) return 0;
  if (PrintProgramGlyph(cr, ox, oy)) return 1;
  const double em = EmPixels();
  if (!std::isfinite(em) || em < 1e-3 || em > 1e5) return 0;
  // The key first: a glyph met before needs no shape.
  std::string& key = g_printKey;
  key.clear();
  const FontIdRecord* rec = static_cast<const FontIdRecord*>(GC.FontRec);
  const char* fontName = rec && rec->Dict ? PS_getfontname(rec->Dict) : nullptr;
  if (fontName && g_glyphName) {
    float m[4] = {1, 0, 0, 1};
    Matrix_DTransform(GC.FontMatrix, &m[0], &m[1]);
    Matrix_DTransform(GC.CTM, &m[0], &m[1]);
    Matrix_DTransform(GC.FontMatrix, &m[2], &m[3]);
    Matrix_DTransform(GC.CTM, &m[2], &m[3]);
    const double len = std::hypot(m[0], m[1]);
    int32_t direction[5] = {static_cast<int32_t>(g_glyphName), 0, 0, 0, 0};
    for (int i = 0; i < 4; i++) direction[i + 1] = static_cast<int32_t>(std::lround(m[i] / len * 1000));
    key.assign(1, '\2');
    key.append(reinterpret_cast<const char*>(direction), sizeof direction);
    key += fontName;
  }
  uint32_t index = UINT32_MAX;
  if (!key.empty()) {
    auto found = g_printedIndex.find(key);
    if (found != g_printedIndex.end()) index = found->second;
  }
  if (index == UINT32_MAX) {
    double ex, ey;
    Win32_ToPixels(g_glyphEnd[0], g_glyphEnd[1], &ex, &ey);
    std::vector<PathElem> shape(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
      double x, y;
      Win32_ToPixels(path[i].x, path[i].y, &x, &y);
      if (!std::isfinite(x) || !std::isfinite(y)) return 0;
      // In ems on a grid of 1/4096.
      shape[static_cast<size_t>(i)] = {path[i].kind, static_cast<float>(std::round((x - ox) / em * 4096) / 4096),
                                       static_cast<float>(std::round((y - oy) / em * 4096) / 4096)};
    }
    if (key.empty()) {
      // Without names the shape itself is the key.
      key.assign(1, '\1');
      key.append(reinterpret_cast<const char*>(shape.data()), shape.size() * sizeof(PathElem));
      auto found = g_printedIndex.find(key);
      if (found != g_printedIndex.end()) index = found->second;
    }
    if (index == UINT32_MAX) {
      index = static_cast<uint32_t>(g_printed.size());
      const double adx = std::isfinite(ex) ? (ex - ox) / em : 0, ady = std::isfinite(ey) ? (ey - oy) / em : 0;
      g_printed.push_back({std::move(shape), adx, ady});
      g_printedIndex.emplace(key, index);
    }
  }
  // The glyphs of one string go to cairo together (ShowOutline ends each string with
  // Win32_FlushPrinted): a PDF page with an operation per glyph costs cairo dearly at its end.
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, em, em);
  JoinPrintRun(cr, PrintFace(), m);
  AddToPrintRun(index, ox, oy);
  return 1;
}

}  // namespace

void Win32_FlushPrinted(void) { FlushPrintRun(); }

void Win32_NextGlyph(uint32_t name, float endX, float endY) {
  g_glyphName = name;
  g_glyphEnd[0] = endX, g_glyphEnd[1] = endY;
}

int Win32_GlyphFill(const PathElem* path, int count, float originX, float originY) {
  cairo_t* cr = Win32_Cairo();
  if (!cr || count < 1 || count > 4096) return 0;
  // A PDF (the printer) gets its glyphs as text.
  if (Win32_OnPrinter() || (Win32_Target() && platform::Draw_Kind(Win32_Target()) == platform::DrawKind::Pdf))
    return PrintGlyph(cr, path, count, originX, originY);
  if (!Win32_Antialias()) return 0;
  double ox, oy;
  Win32_ToPixels(originX, originY, &ox, &oy);
  if (!std::isfinite(ox) || !std::isfinite(oy) || std::fabs(ox) > 1e7 || std::fabs(oy) > 1e7) return 0;
  const double px = std::floor(ox + 0.5), py = std::floor(oy + 0.5);
  static std::vector<PathElem> shape;  // scratch: copied into the cache only for a new shape
  shape.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    double x, y;
    Win32_ToPixels(path[i].x, path[i].y, &x, &y);
    if (!std::isfinite(x) || !std::isfinite(y)) return 0;
    // On a grid of 1/64 pixel, so that the same glyph at another whole-pixel origin matches.
    shape[static_cast<size_t>(i)] = {path[i].kind, static_cast<float>(std::round((x - px) * 64) / 64),
                                     static_cast<float>(std::round((y - py) * 64) / 64)};
  }
  const uint64_t hash = GlyphMaskCache::Hash(shape.data(), shape.size());
  const GlyphMaskCache::Mask* found = g_masks.Find(shape.data(), shape.size(), hash);
  if (!found) found = MakeMask(shape, hash);
  if (!found) return 0;
  if (!found->surface) return 1;  // nothing to paint
  if (Win32_BlitMask(cr, found->surface, static_cast<int>(px) + found->x, static_cast<int>(py) + found->y, Win32_Color(),
                     GC.FillAlpha))
    return 1;
  Win32_Saved saved(cr);
  cairo_identity_matrix(cr);
  Win32_SetSource(cr, Win32_Color(), GC.FillAlpha);
  cairo_mask_surface(cr, found->surface, px + found->x, py + found->y);
  return 1;
}

GlyphMaskCache& Win32_GlyphMasks(void) { return g_masks; }

uint64_t Win32_MasksFilled(void) { return g_masksFilled; }

// ---- Procedure glyphs ----------------------------------------------------------------------------
// A Type 3 glyph whose procedure declared its box (setcachedevice) is drawn into a group of the
// page's context clipped to that box, whole pixels around it: the drawing code keeps the page's
// pixel grid and its own saved states.  The group's coverage becomes the glyph's mask.  Whatever
// must change the page's saved states meanwhile (a clip, the page's end) first puts the group's
// drawing onto the page as it is, and the glyph is not kept.

namespace {

struct Capture {
  bool active = false;
  cairo_t* cr = nullptr;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
Capture g_capture;

}  // namespace

int Win32_CaptureBegin(double x0, double y0, double x1, double y1) {
  cairo_t* cr = Win32_Cairo();
  if (!cr || g_capture.active) return 0;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return 0;
  Capture& c = g_capture;
  c.x0 = static_cast<int>(std::floor(std::min(x0, x1))) - 1, c.y0 = static_cast<int>(std::floor(std::min(y0, y1))) - 1;
  c.x1 = static_cast<int>(std::ceil(std::max(x0, x1))) + 1, c.y1 = static_cast<int>(std::ceil(std::max(y0, y1))) + 1;
  if (c.x1 - c.x0 > 512 || c.y1 - c.y0 > 512 || std::abs(c.x0) > 1000000 || std::abs(c.y0) > 1000000) return 0;
  Win32_FlushText();
  cairo_save(cr);
  cairo_matrix_t page;
  cairo_get_matrix(cr, &page);
  cairo_identity_matrix(cr);
  cairo_rectangle(cr, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
  cairo_clip(cr);
  cairo_set_matrix(cr, &page);
  cairo_push_group_with_content(cr, CAIRO_CONTENT_COLOR_ALPHA);
  c.cr = cr;
  c.active = true;
  return 1;
}

int Win32_CaptureActive(void) { return g_capture.active; }

void Win32_ToPixelsOf(double x, double y, double* px, double* py) { Win32_ToPixels(x, y, px, py); }

// Ends the group: its drawing onto the page as it is (keep false), or its coverage as a mask kept
// in *out (relative to the whole pixel px, py) and painted in the colour.
static int CaptureFinish(bool keep, DevColor color, double alpha, double px, double py, GlyphRender* out) {
  Capture& c = g_capture;
  if (!c.active) return 0;
  Win32_FlushText();
  c.active = false;
  cairo_t* cr = c.cr;
  cairo_pattern_t* group = cairo_pop_group(cr);
  cairo_matrix_t pixels;
  cairo_matrix_init_identity(&pixels);
  cairo_pattern_set_matrix(group, &pixels);  // the group in pixels, not in the page's units
  cairo_restore(cr);
  if (!keep) {
    Win32_Saved saved(cr);
    cairo_identity_matrix(cr);
    cairo_set_source(cr, group);
    cairo_paint(cr);
    cairo_pattern_destroy(group);
    return 1;
  }
  const int w = c.x1 - c.x0, h = c.y1 - c.y0;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* m = cairo_create(mask);
  cairo_translate(m, -c.x0, -c.y0);
  cairo_set_source(m, group);
  cairo_paint(m);
  cairo_destroy(m);
  cairo_pattern_destroy(group);
  cairo_surface_flush(mask);
  out->surface = mask;
  out->x = c.x0 - static_cast<int>(px), out->y = c.y0 - static_cast<int>(py);
  Win32_Saved saved(cr);
  cairo_identity_matrix(cr);
  Win32_SetSource(cr, color, alpha);
  cairo_mask_surface(cr, mask, c.x0, c.y0);
  return 1;
}

int Win32_CaptureEnd(int keep, DevColor color, double alpha, double px, double py, GlyphRender* out) {
  return CaptureFinish(keep != 0, color, alpha, px, py, out);
}

void Win32_CaptureAbort(void) { CaptureFinish(false, 0, 1, 0, 0, nullptr); }

int Win32_PageDraws(void) { return Win32_PageCairo() != nullptr; }

int Win32_GlyphCacheReady(void) {
  if (g_capture.active || !Win32_Cairo() || Win32_OnPrinter() || !Win32_Antialias()) return 0;
  return !(Win32_Target() && platform::Draw_Kind(Win32_Target()) == platform::DrawKind::Pdf);
}

int Win32_GlyphPlace(float originX, float originY, GlyphKey* key, double* px, double* py, int stepsX, int stepsY) {
  double ox, oy;
  Win32_ToPixels(originX, originY, &ox, &oy);
  if (!std::isfinite(ox) || !std::isfinite(oy) || std::fabs(ox) > 1e7 || std::fabs(oy) > 1e7) return 0;
  *px = std::floor(ox + 0.5), *py = std::floor(oy + 0.5);
  auto unit = [](int steps) { return steps > 0 && steps <= 64 && 64 % steps == 0 ? 64 / steps : 1; };
  const int ux = unit(stepsX), uy = unit(stepsY);
  key->phase[0] = static_cast<int32_t>(std::lround((ox - *px) * 64 / ux) * ux);
  key->phase[1] = static_cast<int32_t>(std::lround((oy - *py) * 64 / uy) * uy);
  key->pixelScale[0] = static_cast<float>(Win32_Map().sx), key->pixelScale[1] = static_cast<float>(Win32_Map().sy);
  return 1;
}

int Win32_GlyphOutlineMask(const PathElem* path, int count, const GlyphKey& key, GlyphRender* out) {
  if (count < 1 || count > 4096) return 0;
  const Win32PageMap& map = Win32_Map();
  static std::vector<PathElem> shape;  // scratch
  shape.resize(static_cast<size_t>(count));
  const double fx = key.phase[0] / 64.0, fy = key.phase[1] / 64.0;
  for (int i = 0; i < count; i++) {
    const double x = fx + path[i].x * map.sx, y = fy + path[i].y * map.sy;
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return 0;
    // On the grid of 1/64 pixel of the other glyph masks.
    shape[static_cast<size_t>(i)] = {path[i].kind, static_cast<float>(std::round(x * 64) / 64),
                                     static_cast<float>(std::round(y * 64) / 64)};
  }
  // The glyph cache keeps what is made here (it asks once per glyph, size and phase): the mask
  // goes to it alone, not into the cache of shapes as well.
  GlyphMaskCache::Mask made;
  if (!FillShapeMask(shape, &made)) return 0;
  out->surface = made.surface;
  out->x = made.x, out->y = made.y;
  return 1;
}

void Win32_GlyphPaint(const GlyphRender& glyph, double px, double py) {
  cairo_t* cr = Win32_Cairo();
  if (!cr || !glyph.surface) return;
  if (Win32_BlitMask(cr, glyph.surface, static_cast<int>(px) + glyph.x, static_cast<int>(py) + glyph.y, Win32_Color(),
                     GC.FillAlpha))
    return;
  Win32_Saved saved(cr);
  cairo_identity_matrix(cr);
  Win32_SetSource(cr, Win32_Color(), GC.FillAlpha);
  cairo_mask_surface(cr, glyph.surface, px + glyph.x, py + glyph.y);
}

int Win32_SelectFont(void) {
  XXFlush();
  MakeFont();
  return 1;
}

int Win32_ShowText(float x, float y, const uint8_t* codes, uint32_t count, float, float) {
  if (!(GC.FillAlpha > 0) || !codes) return 1;
  FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
  if (!rec) return 1;
  if (g_font.rec != rec || !g_font.font) MakeFont();
  if (!g_font.font) return 1;
  const bool two = (count & 0x10000) != 0;
  if (!two && rec->Widths && (ActiveTextOutMode != 0 || (ShowStopPoints && ShowStopIndex)))
    RunText(x, y, codes, count, g_font.extend);
  else
    DirectText(x, y, codes, count);
  return 1;
}

void XXReset(void) {
  g_run.count = 0;
  g_run.gap[0] = 0;
  g_run.stops = nullptr;
}

void XXFlush(void) {
  GlyphRun& r = g_run;
  if (r.count < 1) return;
  const int n = r.count;
  r.gap[n] = 0;
  int mode = ActiveTextOutMode;
  if (mode == 2) {
    double S = 0, T = 0, E = 0;
    std::vector<double> device(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      device[static_cast<size_t>(i)] = std::trunc(DeviceWidth(r.glyphs[i]) + 0.5);
      S += device[static_cast<size_t>(i)];
      T += r.advance[i];
    }
    std::vector<int> kind(static_cast<size_t>(n), 0);  // 1 word space, 2 kern
    for (int i = 0; i < n; i++) {
      double g = r.gap[i + 1];
      if (g >= r.advance[i] / 10) {
        kind[static_cast<size_t>(i)] = 1;
        E += g;
      } else if (g <= -1) {
        kind[static_cast<size_t>(i)] = 2;
        S += std::round(r.advance[i]) - device[static_cast<size_t>(i)];
      }
    }
    const double f = E >= 1 ? (T - S) / E : 1;
    for (int i = 0; i < n; i++) {
      double d = device[static_cast<size_t>(i)];
      if (kind[static_cast<size_t>(i)] == 1) d = std::trunc(r.gap[i + 1] * f + 0.5 + d);
      else if (kind[static_cast<size_t>(i)] == 2) d = std::round(r.advance[i]);
      r.dx[i] = Trunc(d);
    }
  } else if (mode == 1) {
    double sum = 0;
    int32_t previous = 0;
    for (int i = 0; i < n; i++) {
      sum += r.advance[i];
      int32_t p = Trunc(sum + 0.5);
      r.dx[i] = p - previous;
      previous = p;
    }
  } else {
    for (int i = 0; i < n; i++) r.dx[i] = Trunc(r.advance[i] + 0.5);
  }
  r.dx[n] = 0;
  std::vector<cairo_glyph_t> glyphs(static_cast<size_t>(n));
  double along = 0;
  for (int i = 0; i < n; i++) {
    glyphs[static_cast<size_t>(i)] = {r.glyphs[i], r.x0 + along * g_font.dirX, r.y0 + along * g_font.dirY};
    along += r.dx[i];
  }
  Draw(glyphs.data(), n);
  if (r.stops) {
    int h = StopHeight();
    double x = r.x0;
    for (int i = 0; i < n; i++) {
      int k = r.stop[i];
      if (k >= 0 && k < STOPPOINT_MAX) {
        StopPoint& s = r.stops[k];
        int32_t px, py;
        ToDevice(x, r.y0, &px, &py);
        if (s.width == 0) {
          s.width = static_cast<uint16_t>(h), s.x = px, s.y = py;
        } else if (px < s.x) {
          s.x = px, s.y = py;
        }
        StopPoint& end = r.stops[k + 1 < STOPPOINT_MAX ? k + 1 : k];
        if (k + 1 < STOPPOINT_MAX && end.code == 0xFFFF) {
          double g = i + 1 < n ? r.gap[i + 1] : 0;
          int32_t qx, qy;
          ToDevice(Trunc(x + r.dx[i] - g), r.y0, &qx, &qy);
          if (end.width == 0) {
            end.width = static_cast<uint16_t>(h), end.x = qx, end.y = qy;
          } else if (qx > end.x) {
            end.x = qx, end.y = qy;
          }
        }
      }
      x += r.dx[i];
    }
  }
  r.gap[0] = 0;
  r.count = 0;
}

int XXLastGlyphs(double* xy, uint32_t* glyphs, int max) {
  int n = static_cast<int>(g_last.size());
  for (int i = 0; i < n && i < max; i++) {
    xy[2 * i] = g_last[static_cast<size_t>(i)].x, xy[2 * i + 1] = g_last[static_cast<size_t>(i)].y;
    if (glyphs) glyphs[i] = static_cast<uint32_t>(g_last[static_cast<size_t>(i)].index);
  }
  return n;
}
