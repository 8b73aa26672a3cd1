// Text output: the driver's SelectFont and ShowText slots.  PDF and PostScript pages get text
// objects (BT, Tf with the font's size in points, Tm only for the rotation or slant that is left
// when the size is taken out, Td moves in points and TJ arrays with kerning numbers); SVG pages get text elements with one styled tspan per run of one font and colour and
// one positioned tspan per string, whose character data is the glyphs' Unicode text.  Every shown
// code is marked in its font entry so that the embedding keeps its glyph.
//
// Matrices act on row vectors, [a b c d e f]; they are computed in double precision.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdfwrite/pdffonts.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psfont.h"
#include "psgraph/psgstate.h"
#include "pskernel/psmessage.h"

namespace {

struct M6 {
  double a, b, c, d, e, f;
};

// First x, then y.
M6 Mul(const M6& x, const M6& y) {
  return {x.a * y.a + x.b * y.c,        x.a * y.b + x.b * y.d,        x.c * y.a + x.d * y.c,
          x.c * y.b + x.d * y.d,        x.e * y.a + x.f * y.c + y.e,  x.e * y.b + x.f * y.d + y.f};
}
M6 FromFloats(const float* m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }
double Det(const M6& m) { return m.a * m.d - m.b * m.c; }
bool Finite(const M6& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) && std::isfinite(m.e) &&
         std::isfinite(m.f);
}
// A vector through the inverse of the linear part (the determinant is not 0).
void InverseLinear(const M6& m, double x, double y, double* ox, double* oy) {
  const double det = Det(m);
  *ox = (x * m.d - y * m.c) / det;
  *oy = (y * m.a - x * m.b) / det;
}

// The PDF text state beyond PDFW's, in text space: where the last Td put the line start as the
// reader sums the written moves, the exact height of that line, and where the reader's pen
// stands after the last string (known from the first string of a text matrix on).
double g_originX = 0, g_originY = 0, g_lineY = 0, g_nextX = 0;
bool g_penKnown = false;
// The text matrix as written, as the reader takes it back.
M6 g_written = {1, 0, 0, 1, 0, 0};
// The font and size of the last Tf of the text object (the size as the reader takes it back).
// The size lives in Tf rather than in the text matrix: upright text of any size then keeps the
// identity as its matrix and moves in points, as the other producers write it, which takes far
// fewer distinct numbers and so compresses far better than a matrix and moves per size.
const PDFFontEntry* g_tfEntry = nullptr;
double g_tfSize = 0;

void ResetTextState() {
  g_originX = g_originY = g_lineY = g_nextX = 0;
  g_penKnown = false;
  g_tfEntry = nullptr;
  g_tfSize = 0;
  static const float identity[6] = {1, 0, 0, 1, 0, 0};
  memcpy(PDFW.text_matrix, identity, sizeof identity);
  g_written = {1, 0, 0, 1, 0, 0};
}

FontIdRecord* CurrentRecord() { return static_cast<FontIdRecord*>(GC.FontRec); }

// The font's units per em, looked up once for the strings of a few fonts that take turns: a
// record's number (its serial) is never given to another, and a defined font's dictionary is
// read-only.
double UnitsPerEm(const FontIdRecord* rec) {
  struct Kept {
    const FontIdRecord* rec = nullptr;
    int32_t serial = 0;
    const PSDict* dict = nullptr;
    int16_t kind = 0;
    float units = 0;
    double value = 0;
  };
  static Kept kept[8];
  static unsigned next = 0;
  if (!rec) return PDFFonts_UnitsPerEm(rec);
  for (const Kept& k : kept)
    if (k.rec == rec && rec->Serial == k.serial && rec->Dict == k.dict && rec->Kind == k.kind &&
        memcmp(&rec->Units, &k.units, sizeof k.units) == 0)
      return k.value;
  Kept& k = kept[next];
  next = (next + 1) % (sizeof kept / sizeof kept[0]);
  k = {rec, rec->Serial, rec->Dict, rec->Kind, rec->Units, PDFFonts_UnitsPerEm(rec)};
  return k.value;
}

// The value a reader takes back from a number's text as PDFWrite_FormatReal writes it: a plain
// decimal of at most 17 digits is its digits as an integer divided by a power of ten, both exact
// in a double, so the one rounded division gives what strtod gives.  Other texts go to strtod.
double ReadBack(const char* text) {
  const char* p = text;
  bool negative = *p == '-';
  if (negative) p++;
  uint64_t digits = 0;
  int count = 0, scale = -1;
  for (; *p; p++) {
    if (*p == '.' && scale < 0) {
      scale = 0;
      continue;
    }
    if (*p < '0' || *p > '9' || ++count > 17) return strtod(text, nullptr);
    digits = digits * 10 + static_cast<uint64_t>(*p - '0');
    if (scale >= 0) scale++;
  }
  static const double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  double v = static_cast<double>(digits) / kTens[scale < 0 ? 0 : scale];
  return negative ? -v : v;
}

// A string's move and array text, gathered and written at once (a line end through
// PDFWrite_Line, which notes where the line ended).
struct Piece {
  PSFile* stream;
  char text[4096];
  size_t used = 0;
  explicit Piece(PSFile* s) : stream(s) {}
  // Room for n more characters (what was gathered written first when it is short of it), or null
  // when n is more than the whole piece holds.
  char* Room(size_t n) {
    if (n > sizeof text - used) {
      Flush();
      if (n > sizeof text) return nullptr;
    }
    return text + used;
  }
  void Add(const char* bytes, size_t n) {
    if (char* at = Room(n)) {
      memcpy(at, bytes, n);
      used += n;
    } else {
      PDFWrite_Bytes(stream, bytes, n);
    }
  }
  void Add(const char* bytes) { Add(bytes, strlen(bytes)); }
  void Flush() {
    if (used) PDFWrite_Bytes(stream, text, used);
    used = 0;
  }
  void EndLine() {
    PDFWrite_Line(stream, text, used);
    used = 0;
  }
};

// Adds the number and a blank; the value the reader takes back.
double AddRealBlank(Piece& piece, double v) {
  char text[64];
  int n = PDFWrite_FormatReal(text, v);
  const double back = ReadBack(text);
  text[n++] = ' ';
  piece.Add(text, static_cast<size_t>(n));
  return back;
}

// Adds v thousandths and a blank: at most three decimals, no trailing zeros, no zero before the
// point ("-.276", "11.95", "0").
void AddThousandthsBlank(Piece& piece, int64_t v) {
  char text[40];
  char* p = text;
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (v < 0) *p++ = '-';
  const uint64_t whole = magnitude / 1000;
  unsigned fraction = static_cast<unsigned>(magnitude % 1000);
  if (whole != 0 || fraction == 0) p = std::to_chars(p, text + sizeof text - 8, whole).ptr;
  if (fraction != 0) {
    // The digits of the thousandths, the trailing zeros left off.
    *p++ = '.';
    *p++ = static_cast<char>('0' + fraction / 100);
    if (fraction % 100 != 0) {
      *p++ = static_cast<char>('0' + fraction / 10 % 10);
      if (fraction % 10 != 0) *p++ = static_cast<char>('0' + fraction % 10);
    }
  }
  *p++ = ' ';
  piece.Add(text, static_cast<size_t>(p - text));
}

void AddInt(Piece& piece, int64_t v) {
  char* at = piece.Room(24);
  piece.used += static_cast<size_t>(std::to_chars(at, at + 24, v).ptr - at);
}

// Registers the current font; its Tf follows with the first string, which knows the size.
PDFFontEntry* SelectCurrentFont() {
  PDFFontEntry* e = PDFWrite_RegisterFont(CurrentRecord());
  if (!e) return nullptr;
  e->used = 1;
  return e;
}

// Counts the text objects opened and the Tf and Tm the writer wrote, so that the bitmap glyphs
// (images.cpp) know whether their own Tf and Tm still hold.
int g_textGeneration = 0;

void OpenTextObject(PSFile* s) {
  PDFWrite_String(s, "BT\n");
  PDFW.text_open = true;
  PDFW.tj_open = false;
  ResetTextState();
  g_textGeneration++;
}

void CloseTJ(PSFile* s) {
  if (!PDFW.tj_open) return;
  PDFWrite_Line(s, "]TJ", 3);
  PDFW.tj_open = false;
}

std::string Preview(const uint8_t* text, uint32_t n) {
  return std::string(reinterpret_cast<const char*>(text), n > 200 ? 200 : n);
}

}  // namespace

int PDFWrite_SelectFont(void) {
  if (PDFWrite_Open()) PDFWrite_StartText();
  return 1;
}

int PDFWrite_ShowText(float, float, const uint8_t* codes, uint32_t count, float dx, float dy) {
  // Show mode 3 (the high half of count): two-byte glyph identifiers.
  if (PDFWrite_Open()) PDFWrite_ShowString(codes, count & 0xFFFF, dx, dy, (count >> 16) == 3);
  return 1;
}

int PDFWrite_TextGeneration(void) { return g_textGeneration; }

void PDFWrite_ForeignText(void) {
  PSFile* s = PDFW.cur_stream;
  if (!s) return;
  if (!PDFW.text_open) OpenTextObject(s);
  CloseTJ(s);
  // The writer's next string sets its own font and matrix again.
  g_tfEntry = nullptr;
  g_tfSize = 0;
  g_penKnown = false;
  const double unknown = std::nan("");
  g_written = {unknown, unknown, unknown, unknown, unknown, unknown};
}

int PDFWrite_StartText(void) {
  if (!PDFWrite_Open()) return 0;
  PSFile* s = PDFW.cur_stream;
  PDFWrite_SyncClip();
  if (PDFW.kind == PDF_KIND_SVG) {
    if (PDFW.svg_text_open && PDFW.svg_tspan_open) SVGWrite_CloseTspan();
    PDFW.svg_tspan_open = false;
    PDFWrite_RegisterFont(CurrentRecord());
    if (PDFFontEntry* e = PDFFonts_Current()) e->used = 1;
    return 1;
  }
  if (!PDFW.text_open)
    OpenTextObject(s);
  else
    CloseTJ(s);
  SelectCurrentFont();
  return 1;
}

void PDFWrite_ShowString(const uint8_t* text, uint32_t n, float ax, float ay, bool ids) {
  if (!PDFWrite_Open() || !text) return;
  if (PDFW.kind == PDF_KIND_SVG) {
    SVGWrite_ShowString(text, n, ax, ay, ids);
    return;
  }
  PSFile* s = PDFW.cur_stream;
  FontIdRecord* rec = CurrentRecord();
  if (!rec) return;
  // Glyph identifiers are text only in a native font, whose widths come from its face.
  PDFFontEntry* shown = PDFFonts_Current();
  const bool native = ids && shown && !shown->used_ids.empty();
  if (ids && !native) return;
  if (native && PDFW.kind == PDF_KIND_PS) {
    static bool told = false;
    if (!told) PS_message("PDFWrite WARNING: ", "text in native fonts is left out of PostScript output");
    told = true;
    return;
  }
  if (ax == 0 && ay == 0 && !native) PS_message("WARNING: no string width: ", Preview(text, n).c_str());
  // The matrix from text space (one unit an em) to PDF page space.
  const double k = UnitsPerEm(rec) * 0.072;
  // The size: the square root of the matrix's area scale, as the reader takes it back from its
  // text; a size too small to write keeps the whole matrix (size 1).  The numbers of a matrix are
  // formatted and read back once: the strings of a font at a size share it.
  // A few matrices are kept, as a page's fonts and sizes take turns.
  struct Numbers {
    M6 m{};
    bool valid = false;
    char sizeText[64], texts[6][64];
    double size, back[6], values[6];
  };
  static Numbers kept[8];
  static unsigned next = 0;
  // The matrix follows from the font matrix, the CTM and k alone: the last ones are kept with
  // the numbers their matrix found.
  static struct {
    float fm[6], ctm[6];
    double k;
    Numbers* numbers = nullptr;
  } last;
  Numbers* found = nullptr;
  if (last.numbers && last.k == k && memcmp(last.fm, GC.FontMatrix, sizeof last.fm) == 0 &&
      memcmp(last.ctm, GC.CTM, sizeof last.ctm) == 0) {
    found = last.numbers;
  } else {
    const M6 fm = FromFloats(GC.FontMatrix), ctm = FromFloats(GC.CTM);
    M6 lin = Mul({fm.a, fm.b, fm.c, fm.d, 0, 0}, {ctm.a, ctm.b, ctm.c, ctm.d, 0, 0});
    M6 m = {lin.a * k, lin.b * k, lin.c * k, lin.d * k, 0.072 * (fm.e * ctm.a + fm.f * ctm.c),
            0.072 * (fm.e * ctm.b + fm.f * ctm.d)};
    if (!Finite(m) || Det(m) == 0 || !std::isfinite(1.0 / Det(m))) {
      PS_message("WARNING: text matrix can't be inverted, string left out: ", Preview(text, n).c_str());
      return;
    }
    for (Numbers& e : kept)
      if (e.valid && memcmp(&e.m, &m, sizeof m) == 0) {
        found = &e;
        break;
      }
    if (!found) {
      found = &kept[next];
      next = (next + 1) % (sizeof kept / sizeof kept[0]);
      found->valid = false;
    }
    if (!found->valid) {
      Numbers& numbers = *found;
      numbers.m = m;
      numbers.valid = true;
      PDFWrite_FormatReal(numbers.sizeText, std::sqrt(std::fabs(Det(m))));
      double sz = ReadBack(numbers.sizeText);
      if (!(sz > 0) || !std::isfinite(1.0 / sz)) sz = 1;
      numbers.size = sz;
      const double v[6] = {m.a / sz, m.b / sz, m.c / sz, m.d / sz, m.e, m.f};
      for (int i = 0; i < 6; i++) {
        numbers.values[i] = v[i];
        PDFWrite_FormatReal(numbers.texts[i], static_cast<float>(v[i]));
        numbers.back[i] = ReadBack(numbers.texts[i]);
      }
    }
    memcpy(last.fm, GC.FontMatrix, sizeof last.fm);
    memcpy(last.ctm, GC.CTM, sizeof last.ctm);
    last.k = k;
    last.numbers = found;
  }
  const Numbers& numbers = *found;
  const char* sizeText = numbers.sizeText;
  const double size = numbers.size;
  const M6 unit = {numbers.values[0], numbers.values[1], numbers.values[2], numbers.values[3], numbers.values[4], numbers.values[5]};
  PDFWrite_SyncClip();
  PDFWrite_SetColor(2);
  PDFFontEntry* entry = PDFFonts_Current();
  if (!PDFW.text_open) {
    OpenTextObject(s);
    entry = SelectCurrentFont();
  }
  // A new matrix only when the reader would read other numbers than those it holds.
  const double* values = numbers.values;
  const char(*texts)[64] = numbers.texts;
  const double* back = numbers.back;
  const double held[6] = {g_written.a, g_written.b, g_written.c, g_written.d, g_written.e, g_written.f};
  bool same = true;
  for (int i = 0; i < 6; i++) same = same && back[i] == held[i];
  // The text written before each line end or the string's own end, at once.
  Piece piece(s);
  if (!same) {
    CloseTJ(s);
    for (int i = 0; i < 6; i++) {
      PDFW.text_matrix[i] = static_cast<float>(values[i]);
      piece.Add(texts[i]);
      piece.Add(" ", 1);
    }
    g_written = {back[0], back[1], back[2], back[3], back[4], back[5]};
    piece.Add("Tm", 2);
    piece.EndLine();
    g_textGeneration++;
    g_originX = g_originY = g_lineY = g_nextX = 0;
    g_penKnown = false;
  }
  if (entry && (entry != g_tfEntry || size != g_tfSize)) {
    CloseTJ(s);
    piece.Add("/F", 2);
    AddInt(piece, entry->number);
    piece.Add(" ", 1);
    piece.Add(sizeText);
    piece.Add(" Tf", 3);
    piece.EndLine();
    g_tfEntry = entry;
    g_tfSize = size;
    g_textGeneration++;
  }
  // Text space is the matrix as written.
  M6 w = g_written;
  if (Det(w) == 0) w = unit;
  float X = 0, Y = 0;
  PDFWrite_ToPDF(GC.CurrentPoint[0], GC.CurrentPoint[1], &X, &Y);
  double px, py;
  InverseLinear(w, X, Y, &px, &py);
  double pen;  // where the string starts as the reader sees it
  // The same line, near enough: a kerning number from the pen (also at the start of the array
  // that follows a font change); else a move from the line start.
  const bool near = g_penKnown && std::fabs(g_lineY - py) < 0.0001 && std::fabs(g_nextX - px) <= 32 * size;
  if (PDFW.tj_open && !near) CloseTJ(s);
  if (near) {
    if (!PDFW.tj_open) {
      piece.Add("[", 1);
      PDFW.tj_open = true;
    }
    // Thousandths of the em, to the nearest.
    long kern = std::lround((g_nextX - px) * 1000 / size);
    if (kern != 0) AddInt(piece, kern);
    pen = g_nextX - kern * size / 1000.0;
  } else {
    if (std::fabs(Det(w) - 1) < 1e-9 && std::fabs(px) < 1e12 && std::fabs(py) < 1e12 &&
        std::fabs(g_originX) < 1e12 && std::fabs(g_originY) < 1e12) {
      // Text space in points: line starts on a grid of a thousandth of a point, each move the
      // difference of two grid places, so that rounding never adds up along a page and equal
      // moves are equal texts.
      const int64_t qx = std::llround(px * 1000), qy = std::llround(py * 1000);
      const int64_t ox = std::llround(g_originX * 1000), oy = std::llround(g_originY * 1000);
      if (qx != ox || qy != oy || !g_penKnown || g_nextX != g_originX) {
        AddThousandthsBlank(piece, qx - ox);
        AddThousandthsBlank(piece, qy - oy);
        piece.Add("Td", 2);
        piece.EndLine();
      }
      g_originX = static_cast<double>(qx) / 1000, g_originY = static_cast<double>(qy) / 1000;
    } else if (g_originX != px || g_originY != py || !g_penKnown || g_nextX != px) {
      double tx = AddRealBlank(piece, px - g_originX);
      double ty = AddRealBlank(piece, py - g_originY);
      piece.Add("Td", 2);
      piece.EndLine();
      g_originX += tx, g_originY += ty;
    }
    g_lineY = py;
    piece.Add("[", 1);
    PDFW.tj_open = true;
    pen = g_originX;
  }
  // The pen after the string: the reader advances by the font's /Widths when it has them.
  if (entry && !entry->measured.empty()) PDFFonts_MeasureCodes(entry, rec, text, n);
  double advance;
  if (native) {
    int64_t sum = 0;
    for (uint32_t i = 0; i + 1 < n; i += 2) sum += PDFFonts_NativeWidth(entry, static_cast<uint32_t>(text[i] << 8 | text[i + 1]));
    advance = static_cast<double>(sum) * size / 1000.0;
  } else if (entry && entry->widths) {
    int64_t sum = 0;
    for (uint32_t i = 0; i < n; i++) sum += PDFFonts_WidthTenths(entry->widths[text[i]]);
    advance = static_cast<double>(sum) * size / 10000.0;
  } else {
    const M6 ctm = FromFloats(GC.CTM);
    double dx = ax * ctm.a + ay * ctm.c, dy = ax * ctm.b + ay * ctm.d;
    double ex, ey, sx, sy;
    InverseLinear(w, X + 0.072 * dx, Y + 0.072 * dy, &ex, &ey);
    InverseLinear(w, X, Y, &sx, &sy);
    advance = ex - sx;
  }
  g_nextX = pen + advance;
  g_penKnown = true;
  if (native) {
    piece.Flush();
    PDFWrite_String(s, "<");
    for (uint32_t i = 0; i + 1 < n; i += 2) {
      entry->used_ids[static_cast<uint32_t>(text[i] << 8 | text[i + 1])] = true;
      PDFWrite_HexByte(s, text[i]);
      PDFWrite_HexByte(s, text[i + 1]);
    }
    PDFWrite_String(s, ">");
    return;
  }
  if (entry)
    for (uint32_t i = 0; i < n; i++) entry->used_glyphs[text[i]] = 1;
  if (char* at = piece.Room(4 * static_cast<size_t>(n) + 2)) {
    piece.used += PDFWrite_LiteralText(at, text, n);
    piece.Flush();
  } else {
    piece.Flush();
    PDFWrite_LiteralTo(s, text, n);
  }
}

void SVGWrite_ShowString(const uint8_t* text, uint32_t n, float, float, bool ids) {
  if (!PDFWrite_Open() || !text) return;
  PSFile* s = PDFW.cur_stream;
  FontIdRecord* rec = CurrentRecord();
  PDFWrite_SyncClip();
  const double k = UnitsPerEm(rec) * 0.072;
  const M6 fm = FromFloats(GC.FontMatrix), ctm = FromFloats(GC.CTM);
  M6 lin = Mul(Mul({1, 0, 0, -1, 0, 0}, {fm.a, fm.b, fm.c, fm.d, 0, 0}), {ctm.a, ctm.b, ctm.c, ctm.d, 0, 0});
  lin = Mul(lin, {k, 0, 0, -k, 0, 0});
  // The size is the root of the determinant's magnitude: a mirror stays in the transform.
  const double det = Det(lin);
  const double r = std::sqrt(std::fabs(det));
  if (!Finite(lin) || !(r > 0) || !std::isfinite(1.0 / r)) {
    PS_message("WARNING: text matrix can't be inverted, string left out: ", Preview(text, n).c_str());
    return;
  }
  const double ex = fm.e * ctm.a + fm.f * ctm.c, ey = fm.e * ctm.b + fm.f * ctm.d;
  M6 t = {lin.a / r, lin.b / r, lin.c / r, lin.d / r, 0.072 * ex, -0.072 * ey};
  float tf[6] = {static_cast<float>(t.a), static_cast<float>(t.b), static_cast<float>(t.c),
                 static_cast<float>(t.d), static_cast<float>(t.e), static_cast<float>(t.f)};
  if (memcmp(tf, PDFW.text_matrix, sizeof tf) != 0) {
    PDFWrite_EndText();
    memcpy(PDFW.text_matrix, tf, sizeof tf);
  }
  if (!PDFW.svg_text_open) {
    if (PDFW.svg_link_open) {
      PDFWrite_String(s, " </a>\n");
      PDFW.svg_link_open = false;
    }
    PDFWrite_String(s, "<text");
    static const float identity[6] = {1, 0, 0, 1, 0, 0};
    if (memcmp(tf, identity, sizeof tf) != 0) {
      PDFWrite_String(s, " transform=\"");
      SVGWrite_Matrix(s, tf);
      PDFWrite_String(s, "\"");
    }
    PDFWrite_String(s, ">\n");
    PDFW.svg_text_open = true;
    PDFW.svg_tspan_open = false;
  }
  if (PDFW.written.fill_color != GC.DevColor) {
    if (PDFW.svg_tspan_open) SVGWrite_CloseTspan();
    PDFW.svg_tspan_open = false;
    PDFW.written.fill_color = GC.DevColor;
  }
  if (!PDFW.svg_link.empty() && !PDFW.svg_link_open) {
    if (PDFW.svg_tspan_open) SVGWrite_CloseTspan();
    PDFW.svg_tspan_open = false;
    PDFWrite_String(s, " ");
    PDFWrite_String(s, PDFW.svg_link.c_str());
    PDFWrite_String(s, "\n");
    PDFW.svg_link_open = true;
  }
  PDFFontEntry* entry = PDFFonts_Current();
  if (!PDFW.svg_tspan_open) {
    entry = PDFWrite_RegisterFont(rec);
    if (entry) entry->used = 1;
    PDFWrite_String(s, "  <tspan fill=\"");
    SVGWrite_Color(s);
    if (GC.FillAlpha < 1) {
      PDFWrite_String(s, "\" opacity=\"");
      PDFWrite_Real(s, GC.FillAlpha);
    }
    PDFWrite_String(s, "\" font-family=\"");
    SVGWrite_Attribute(s, entry ? entry->family.c_str() : "");
    PDFWrite_String(s, "\" font-weight=\"");
    PDFWrite_Int(s, entry ? entry->weight : 400);
    PDFWrite_String(s, "\" font-style=\"");
    PDFWrite_String(s, entry && entry->italic ? "italic" : "normal");
    PDFWrite_String(s, "\" font-size=\"");
    PDFWrite_Real(s, r);
    PDFWrite_String(s, "\">\n    ");
    PDFW.svg_tspan_open = true;
  }
  double x = 0.072 * GC.CurrentPoint[0], y = -0.072 * GC.CurrentPoint[1];
  InverseLinear(t, x, y, &x, &y);
  PDFWrite_String(s, "<tspan x=\"");
  PDFWrite_Real(s, x);
  PDFWrite_String(s, "\" y=\"");
  PDFWrite_Real(s, y);
  PDFWrite_String(s, "\">");
  if (!entry) {
    PS_message("SVGWrite: No Current font", nullptr);
  } else if (ids) {
    // Glyph identifiers: the characters the native font's cmap gives them.
    std::string chars;
    for (uint32_t i = 0; i + 1 < n && entry->sfnt; i += 2) {
      const uint32_t g = static_cast<uint32_t>(text[i] << 8 | text[i + 1]);
      const uint32_t u = g < entry->sfnt->unicode.size() ? entry->sfnt->unicode[g] : 0;
      if (u == 0) continue;
      char ref[16];
      snprintf(ref, sizeof ref, "&#x%X;", u);
      chars += ref;
    }
    PDFWrite_String(s, chars.c_str());
  } else {
    std::string chars;
    for (uint32_t i = 0; i < n; i++) {
      const uint8_t b = text[i];
      entry->used_glyphs[b] = 1;
      if (entry->encoding) {
        chars += SVGWrite_GlyphText(entry->encoding->glyphs[b], entry);
      } else {
        // No glyph names: the code in the private use area.
        char ref[16];
        snprintf(ref, sizeof ref, "&#x%X;", 0xE000u + b);
        chars += ref;
      }
    }
    PDFWrite_String(s, chars.c_str());
  }
  PDFWrite_String(s, "</tspan>");
}

// Page and document starts reset the text state.
void PDFText_Reset(void) { ResetTextState(); }
