// TrueType glyph outlines of Type 42 fonts: the sfnts strings read as one byte sequence, the
// header tables, simple and composite glyphs with their quadratic contours turned into cubics.
// No glyph instructions run.  Every read is bounded by the data and by its table.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "font_internal.h"

namespace {

// Null is accepted, so a failed dictionary lookup can be passed straight in; plain and packed
// arrays are then indexed alike.
bool IsArrayObj(const PSObject* o) { return o && (PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY); }

void Inconsistent(const char* what) { PS_message("charpath WARNING: Inconsistent font: ", what); }

void Hex(const char* text, uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%x", v);
  PS_message(text, b);
}
void Dec(const char* text, int v) {
  char b[16];
  snprintf(b, sizeof b, "%d", v);
  PS_message(text, b);
}

// The sfnts strings as one sequence (a string of odd length loses its padding byte).
struct Sfnts {
  // The parts point into the font's own strings and copy nothing; size is the sum of their
  // lengths.
  std::vector<std::pair<const uint8_t*, uint32_t>> parts;
  uint64_t size = 0;

  // A read gives all n bytes or, if any lie past the end, all zeros and false, so U16 and U32
  // return 0 for missing data. It may cross strings: with parts of 6 and 4 bytes, reading 4 at
  // position 4 takes 2 from the first, then 2 from the start of the second.
  bool Read(uint64_t pos, uint8_t* out, uint32_t n) const {
    if (pos + n > size) {
      memset(out, 0, n);
      return false;
    }
    uint64_t base = 0;
    for (const auto& p : parts) {
      if (n == 0) break;
      if (pos < base + p.second) {
        uint64_t off = pos - base;
        uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, p.second - off));
        memcpy(out, p.first + off, take);
        out += take, n -= take, pos += take;
      }
      base += p.second;
    }
    return true;
  }
  uint32_t U32(uint64_t pos) const {
    uint8_t b[4];
    Read(pos, b, 4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }
  uint16_t U16(uint64_t pos) const {
    uint8_t b[2];
    Read(pos, b, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
  }
};

struct Table {
  uint32_t offset = 0, length = 0;
  bool present = false;
};

// The state of one Type42_GlyphPath call, living on its stack. Offsets in the tables count from
// the start of the joined sfnts data, and depth counts the components now being nested.
struct TTState {
  const Sfnts* data = nullptr;
  Table loca, glyf, hmtx, hhea, head, maxp;
  int numGlyphs = 0, unitsPerEm = 1000, indexToLocFormat = 0, numberOfHMetrics = 1;
  const PSObject* glyphDirectory = nullptr;
  int depth = 0;
};
TTState* g_tt = nullptr;

// Odd versions and formats are only reported, and reading goes on. What later code depends on is
// enforced: unitsPerEm is never 0 and numberOfHMetrics is at least 1.
void ReadHeader() {
  TTState& t = *g_tt;
  const Sfnts& s = *t.data;
  uint32_t version = s.U32(0);
  if (version != 0x00010000) Hex("Unknown TTF version: ", version);
  int numTables = s.U16(4);
  t.loca = t.glyf = t.hmtx = t.hhea = t.head = t.maxp = Table{};
  t.numGlyphs = 0, t.unitsPerEm = 1000, t.indexToLocFormat = 0, t.numberOfHMetrics = 1;
  for (int i = 0; i < numTables; i++) {
    // Directory records are 16 bytes after a 12-byte header, so record 2 starts at 44; the table's
    // offset and length sit at 8 and 12 within it. If a tag occurs twice, the later record wins.
    uint64_t e = 12 + 16ull * static_cast<uint64_t>(i);
    if (e + 16 > s.size) break;
    uint8_t tag[4];
    s.Read(e, tag, 4);
    Table tb{s.U32(e + 8), s.U32(e + 12), true};
    if (!memcmp(tag, "loca", 4)) t.loca = tb;
    else if (!memcmp(tag, "glyf", 4)) t.glyf = tb;
    else if (!memcmp(tag, "hmtx", 4)) t.hmtx = tb;
    else if (!memcmp(tag, "hhea", 4)) t.hhea = tb;
    else if (!memcmp(tag, "head", 4)) t.head = tb;
    else if (!memcmp(tag, "maxp", 4)) t.maxp = tb;
  }
  // Without a directory numGlyphs stays 0, so GlyphOutline draws every index as the missing glyph,
  // even when a GlyphDirectory exists.
  if (numTables == 0) return;
  t.numGlyphs = s.U16(uint64_t{t.maxp.offset} + 4);
  uint64_t h = t.head.offset;
  uint32_t hv = s.U32(h);
  if (hv != 0x00010000) Hex("T42-WARNING: Strange version of Head table - ", hv);
  uint32_t magic = s.U32(h + 12);
  if (magic != 0x5F0F3CF5) Hex("T42-WARNING: Strange Magic number = ", magic);
  t.unitsPerEm = s.U16(h + 18);
  if (t.unitsPerEm == 0) t.unitsPerEm = 1000;  // a zero em would divide by zero
  t.indexToLocFormat = static_cast<int16_t>(s.U16(h + 50));
  if (t.indexToLocFormat != 0 && t.indexToLocFormat != 1) Dec("T42-WARNING: Strange Loca Format  = ", t.indexToLocFormat);
  uint64_t hh = t.hhea.offset;
  uint32_t hhv = s.U32(hh);
  if (hhv != 0x00010000) Hex("T42-WARNING: Strange version of Hhea table - ", hhv);
  int nhm = s.U16(hh + 34);
  if (nhm < 1 || nhm > t.numGlyphs) Dec("T42-WARNING: Strange numberOfHMetrics = ", nhm);
  t.numberOfHMetrics = nhm < 1 ? 1 : nhm;
}

// The advance in font units. Glyphs past the last metric share it: with 3 metrics, glyph 7 uses
// entry 2, at byte 8 of hmtx, since an entry is 4 bytes with the advance first.
int Advance(int index) {
  TTState& t = *g_tt;
  int i = index < t.numberOfHMetrics - 1 ? index : t.numberOfHMetrics - 1;
  if (i < 0) i = 0;
  uint64_t pos = uint64_t{t.hmtx.offset} + 4ull * static_cast<uint64_t>(i);
  if (t.hmtx.present && 4ull * static_cast<uint64_t>(i) + 2 > t.hmtx.length) return 0;
  return t.data->U16(pos);
}

int MissingGlyph() {
  int u = g_tt->unitsPerEm;
  PS_moveto(0, 0, 1);
  PS_lineto(0, static_cast<float>(u), 1);
  PS_lineto(static_cast<float>(u), 0, 1);
  PS_lineto(0, static_cast<float>(-u), 1);
  PS_closepath();
  return u;
}

// The top two bits are a signed whole part and the low 14 a fraction that is always added: 0xE000
// is -1 + 0.5 = -0.5, and 0x7000 is 1 + 0.75.
float F2Dot14(uint16_t v) {
  int16_t s = static_cast<int16_t>(v);
  return static_cast<float>(s >> 14) + static_cast<float>(v & 0x3FFF) / 16384.0f;
}

// A bounded reader whose failure sticks: a read past n gives 0 and clears ok for good, so callers
// may read a whole record and test ok once afterwards.
struct Cursor {
  const uint8_t* p;
  uint32_t n, at = 0;
  bool ok = true;
  int U8() {
    if (at + 1 > n) return ok = false, 0;
    return p[at++];
  }
  int U16() {
    if (at + 2 > n) return ok = false, 0;
    int v = (p[at] << 8) | p[at + 1];
    at += 2;
    return v;
  }
  int I16() { return static_cast<int16_t>(static_cast<uint16_t>(U16())); }
};

struct Pt {
  int x, y;
};

int T(double v) { return static_cast<int>(v); }  // truncation toward zero

void Move(Pt p) { PS_moveto(static_cast<float>(p.x), static_cast<float>(p.y), 0); }
void Line(Pt p) { PS_lineto(static_cast<float>(p.x), static_cast<float>(p.y), 0); }
void Curve(Pt a, Pt b, Pt c) {
  PS_curveto(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x), static_cast<float>(b.y),
             static_cast<float>(c.x), static_cast<float>(c.y), 0);
}

// A run of off-curve points q between p0 and p1 as cubics.
void OffRun(Pt p0, const std::vector<Pt>& q, Pt p1) {
  // The run must hold at least one point, which SimpleGlyph ensures. Divisions are on integers and
  // truncate toward zero.
  size_t k = q.size();
  // One quadratic raised to a cubic: each control lies two thirds of the way from an end to q. For
  // x of 0, 30, 60 the controls are 20 and 40.
  if (k == 1) {
    Curve({(p0.x + 2 * q[0].x) / 3, (p0.y + 2 * q[0].y) / 3}, {(p1.x + 2 * q[0].x) / 3, (p1.y + 2 * q[0].y) / 3}, p1);
    return;
  }
  // Two off-curve points become one cubic instead of two, passing through their midpoint at half
  // its parameter. For x of 0, 30, 60, 90 the controls are 40 and 50, and the halfway point is (0
  // + 120 + 150 + 90) / 8 = 45.
  if (k == 2) {
    Curve({(4 * q[0].x - p0.x) / 3, (4 * q[0].y - p0.y) / 3}, {(4 * q[1].x - p1.x) / 3, (4 * q[1].y - p1.y) / 3}, p1);
    return;
  }
  // TrueType implies an on-curve point midway between neighbouring off-curve ones. The weights 5
  // and 1 over 6 are (mid + 2q) / 3 written out in the original points, so the truncated midpoint
  // does not enter the controls.
  auto mid = [&](size_t i) { return Pt{(q[i].x + q[i + 1].x) / 2, (q[i].y + q[i + 1].y) / 2}; };
  Curve({(p0.x + 2 * q[0].x) / 3, (p0.y + 2 * q[0].y) / 3}, {(5 * q[0].x + q[1].x) / 6, (5 * q[0].y + q[1].y) / 6}, mid(0));
  for (size_t i = 1; i + 1 < k; i++)
    Curve({(5 * q[i].x + q[i - 1].x) / 6, (5 * q[i].y + q[i - 1].y) / 6},
          {(5 * q[i].x + q[i + 1].x) / 6, (5 * q[i].y + q[i + 1].y) / 6}, mid(i));
  Curve({(5 * q[k - 1].x + q[k - 2].x) / 6, (5 * q[k - 1].y + q[k - 2].y) / 6},
        {(p1.x + 2 * q[k - 1].x) / 3, (p1.y + 2 * q[k - 1].y) / 3}, p1);
}

// Everything is decoded and checked before the first path call, so a malformed glyph adds nothing
// to the path. A null m means a plain shift by dx, dy.
void SimpleGlyph(const uint8_t* data, uint32_t size, int contours, int dx, int dy, const double* m) {
  Cursor c{data, size};
  c.at = 10;
  std::vector<int> ends(static_cast<size_t>(contours));
  int last = -1;
  for (int i = 0; i < contours; i++) {
    ends[static_cast<size_t>(i)] = c.U16();
    if (ends[static_cast<size_t>(i)] <= last && i > 0) {
      PS_message("WARNING: ", "Contour ends out of order in glyph");
      return;
    }
    last = ends[static_cast<size_t>(i)];
  }
  if (!c.ok) return;
  // The ends rise strictly, so the last one gives the number of points.
  int points = last + 1;
  int instructions = c.U16();
  // This skip bypasses the cursor's own bound, hence the explicit comparison with size.
  c.at += static_cast<uint32_t>(instructions);
  if (!c.ok || c.at > size) return;
  // Flags; the arrays grow past 2000 points as needed.
  std::vector<uint8_t> flags;
  flags.reserve(static_cast<size_t>(points));
  while (static_cast<int>(flags.size()) < points) {
    int f = c.U8();
    if (!c.ok) return;
    flags.push_back(static_cast<uint8_t>(f));
    // Bit 8 says a count of further copies follows. It is cut to the points left: with 7 of 10
    // flags set, a count of 5 adds 3.
    if (f & 8) {
      int repeat = c.U8();
      if (!c.ok) return;
      if (static_cast<int>(flags.size()) + repeat > points) repeat = points - static_cast<int>(flags.size());
      for (int r = 0; r < repeat; r++) flags.push_back(static_cast<uint8_t>(f));
    }
  }
  std::vector<Pt> pts(static_cast<size_t>(points));
  int v = 0;
  for (int i = 0; i < points; i++) {
    uint8_t f = flags[static_cast<size_t>(i)];
    // Bit 2 marks a one-byte delta whose sign is bit 16: byte 5 gives -5 with flag 2 and +5 with
    // flag 18. Without bit 2, bit 16 means the coordinate is unchanged; otherwise a signed 16-bit
    // delta follows.
    if (f & 2) v += (f & 16) ? c.U8() : -c.U8();
    else if (!(f & 16)) v += c.I16();
    v = static_cast<int16_t>(v);
    pts[static_cast<size_t>(i)].x = v;
  }
  // All y deltas are stored after all x deltas, so the two loops cannot be merged; y uses bits 4
  // and 32 in the same way.
  v = 0;
  for (int i = 0; i < points; i++) {
    uint8_t f = flags[static_cast<size_t>(i)];
    if (f & 4) v += (f & 32) ? c.U8() : -c.U8();
    else if (!(f & 32)) v += c.I16();
    v = static_cast<int16_t>(v);
    pts[static_cast<size_t>(i)].y = v;
  }
  if (!c.ok) return;
  for (Pt& p : pts) {
    if (m) {
      int x = p.x, y = p.y;
      p.x = static_cast<int16_t>(T(m[0] * x + m[2] * y + dx));
      p.y = static_cast<int16_t>(T(m[1] * x + m[3] * y + dy));
    } else {
      p.x += dx, p.y += dy;
    }
  }
  int first = 0;
  std::vector<Pt> run;
  for (int ci = 0; ci < contours; ci++) {
    int end = ends[static_cast<size_t>(ci)];
    if (end < first) continue;
    Pt start = pts[static_cast<size_t>(first)];
    Move(start);
    Pt p0 = start;
    run.clear();
    // The extra step at end + 1 revisits the start as an on-curve point, which flushes a pending
    // off-curve run. With no run pending, PS_closepath supplies the last straight side.
    for (int i = first + 1; i <= end + 1; i++) {
      bool closing = i == end + 1;
      Pt p = closing ? start : pts[static_cast<size_t>(i)];
      bool on = closing || (flags[static_cast<size_t>(i)] & 1);
      if (!on) {
        run.push_back(p);
        continue;
      }
      if (run.empty()) {
        if (!closing) Line(p);
      } else {
        OffRun(p0, run, p);
        run.clear();
      }
      p0 = p;
    }
    PS_closepath();
    first = end + 1;
  }
}

// Declared early because composites and GlyphOutline call each other.
int GlyphOutline(int index, int dx, int dy, const double* m);

void CompositeGlyph(const uint8_t* data, uint32_t size) {
  Cursor c{data, size};
  c.at = 10;
  for (;;) {
    int flags = c.U16();
    int glyph = c.U16();
    int a1, a2;
    // Bit 1 selects 16-bit arguments over signed bytes, and both must be read before the optional
    // scale values that follow them.
    if (flags & 1) a1 = c.I16(), a2 = c.I16();
    else a1 = static_cast<int8_t>(c.U8()), a2 = static_cast<int8_t>(c.U8());
    double m[4] = {1, 0, 0, 1};
    if (flags & 8) {
      m[0] = m[3] = F2Dot14(static_cast<uint16_t>(c.U16()));
    } else if (flags & 64) {
      m[0] = F2Dot14(static_cast<uint16_t>(c.U16()));
      m[3] = F2Dot14(static_cast<uint16_t>(c.U16()));
    } else if (flags & 128) {
      for (double& e : m) e = F2Dot14(static_cast<uint16_t>(c.U16()));
    }
    // Tested once per record; components drawn before a truncated record stay in the path.
    if (!c.ok) return;
    int ox = a1, oy = a2;
    if (flags & 2) {
      // The offset is scaled by the larger entry of each matrix pair, doubled when the compared
      // entries are nearly equal in size. With a plain scale of 0.5, an offset of 100 becomes 50;
      // without a matrix it is unchanged.
      double mm = std::max(std::fabs(m[0]), std::fabs(m[1]));
      if (std::fabs(std::fabs(m[0]) - std::fabs(m[2])) <= 33.0 / 65536) mm *= 2;
      double nn = std::max(std::fabs(m[2]), std::fabs(m[3]));
      if (std::fabs(std::fabs(m[2]) - std::fabs(m[3])) <= 33.0 / 65536) nn *= 2;
      ox = T(a1 * mm), oy = T(a2 * nn);
    }
    // This limit ends the recursion when a glyph includes itself, directly or through others; the
    // remaining components are still drawn.
    if (g_tt->depth >= FONT_COMPONENT_DEPTH) {
      Dec("WARNING: TrueType components nest too deep, component skipped: ", glyph);
    } else {
      g_tt->depth++;
      GlyphOutline(glyph, ox, oy, (flags & (8 | 64 | 128)) ? m : nullptr);
      g_tt->depth--;
    }
    if (!(flags & 32)) break;
  }
}

// The sign of the contour count picks the format; zero contours or data shorter than the 10-byte
// header draw nothing.
void DrawGlyphData(const uint8_t* data, uint32_t size, int dx, int dy, const double* m) {
  if (size < 10) return;
  int contours = static_cast<int16_t>((data[0] << 8) | data[1]);
  if (contours > 0) SimpleGlyph(data, size, contours, dx, dy, m);
  else if (contours < 0) CompositeGlyph(data, size);
}

// Appends the glyph and returns its advance in font units. A GlyphDirectory, as dictionary or
// array, takes precedence over loca and glyf; one of another type is reported and ignored.
int GlyphOutline(int index, int dx, int dy, const double* m) {
  TTState& t = *g_tt;
  if (index >= t.numGlyphs || index < 0) return MissingGlyph();
  const PSObject* gd = t.glyphDirectory;
  if (gd && PS_type(gd) == PS_DICT) {
    const PSObject* g = Dict_Get(gd->value.dict, PS_intkey(index));
    if (!g) {
      PS_message("WARNING: ", "No glyph in GlyphDirectory");
      return MissingGlyph();
    }
    if (PS_type(g) != PS_STRING) {
      PS_message("WARNING: ", "Not a string in GlyphDirectory");
      return MissingGlyph();
    }
    DrawGlyphData(g->value.bytes, g->length, dx, dy, m);
    return Advance(index);
  }
  if (gd && IsArrayObj(gd)) {
    if (index >= gd->length) {
      PS_message("WARNING: ", "No glyph in GlyphDirectory");
      return MissingGlyph();
    }
    const PSObject& g = gd->value.elements[index];
    if (PS_type(&g) != PS_STRING) {
      PS_message("WARNING: ", "Not a string in GlyphDirectory");
      return MissingGlyph();
    }
    DrawGlyphData(g.value.bytes, g.length, dx, dy, m);
    return Advance(index);
  }
  if (gd) PS_message("WARNING: ", "Invalid type of GlyphDirectory");
  if (!t.loca.present || !t.glyf.present) {
    PS_message("WARNING: ", "There is no loca or glyf table");
    return MissingGlyph();
  }
  uint64_t o0, o1;
  const Sfnts& s = *t.data;
  // A glyph's end is the next entry's offset, so two entries must fit in loca. Short entries hold
  // half the offset: glyph 5 reads bytes 10 and 12, and a stored 300 means 600.
  if (t.indexToLocFormat != 0) {
    if (4ull * static_cast<uint64_t>(index) + 8 > t.loca.length) return MissingGlyph();
    o0 = s.U32(t.loca.offset + 4ull * static_cast<uint64_t>(index));
    o1 = s.U32(t.loca.offset + 4ull * static_cast<uint64_t>(index) + 4);
  } else {
    if (2ull * static_cast<uint64_t>(index) + 4 > t.loca.length) return MissingGlyph();
    o0 = 2ull * s.U16(t.loca.offset + 2ull * static_cast<uint64_t>(index));
    o1 = 2ull * s.U16(t.loca.offset + 2ull * static_cast<uint64_t>(index) + 2);
  }
  // Equal offsets mean a glyph without an outline, such as a space, which still advances.
  if (o1 <= o0) return Advance(index);
  if (o1 > t.glyf.length) {
    PS_message("WARNING: ", "Glyph data past the end of the glyf table");
    return MissingGlyph();
  }
  uint32_t size = static_cast<uint32_t>(o1 - o0);
  // Copied because a glyph may straddle two sfnts strings.
  std::vector<uint8_t> buffer(size);
  if (!s.Read(uint64_t{t.glyf.offset} + o0, buffer.data(), size)) {
    PS_message("WARNING: ", "Glyph data past the end of the font");
    return MissingGlyph();
  }
  DrawGlyphData(buffer.data(), size, dx, dy, m);
  return Advance(index);
}

}  // namespace

int Font_MatrixOf(PSDict* font, const float* given, float* m);

// With codes, the low 16 bits of n count them; with null codes, n is itself the name of a single
// glyph. Every error return comes before g_tt and the CTM are changed, so only the end of the
// function has to restore them.
int Type42_GlyphPath(PSDict* font, const float* matrix, const uint8_t* codes, uint32_t n) {
  const FontKeyIds& k = Font_Keys();
  const PSObject* cs = Dict_Get(font, k.CharStrings);
  const PSObject* enc = Dict_Get(font, PS_FontKeys.Encoding);
  if (!cs || PS_type(cs) != PS_DICT) {
    Inconsistent("No CharStrings");
    return ErrorId(PS_Errors.invalidfont);
  }
  if (!IsArrayObj(enc)) {
    Inconsistent("No Encoding");
    return ErrorId(PS_Errors.invalidfont);
  }
  float M[6];
  if (int e = Font_MatrixOf(font, matrix, M)) return e;
  const PSObject* sf = Dict_Get(font, k.sfnts);
  if (!sf) {
    Inconsistent("No sfnts");
    return ErrorId(PS_Errors.invalidfont);
  }
  Sfnts data;
  auto add = [&](const PSObject& o) {
    uint32_t len = o.length;
    if (len & 1) len--;
    data.parts.push_back({o.value.bytes, len});
    data.size += len;
  };
  if (PS_type(sf) == PS_STRING) {
    add(*sf);
  } else if (IsArrayObj(sf)) {
    for (int i = 0; i < sf->length; i++) {
      if (PS_type(&sf->value.elements[i]) != PS_STRING) {
        Inconsistent("Invalid type of sfnts");
        return ErrorId(PS_Errors.invalidfont);
      }
      add(sf->value.elements[i]);
    }
  } else {
    Inconsistent("Invalid type of sfnts");
    return ErrorId(PS_Errors.invalidfont);
  }
  TTState state;
  state.data = &data;
  state.glyphDirectory = Dict_Get(font, k.GlyphDirectory);
  TTState* outer = g_tt;
  g_tt = &state;
  ReadHeader();

  float old[6];
  memcpy(old, GC.CTM, sizeof old);
  Matrix_Concat(GC.CTM, M);
  Font_OriginAtCurrentPoint(GC.CTM);
  const float em = static_cast<float>(state.unitsPerEm);
  // Only the linear part is scaled, so glyph coordinates can be font units while the origin in
  // entries 4 and 5 stays put.
  for (int i = 0; i < 4; i++) GC.CTM[i] /= em;
  const uint32_t count = codes ? (n & 0xFFFF) : 1;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t name;
    if (codes) {
      // A code outside the Encoding, or one without a name, is skipped with no advance.
      if (codes[i] >= enc->length || PS_type(&enc->value.elements[codes[i]]) != PS_NAME) continue;
      name = enc->value.elements[codes[i]].value.u;
    } else {
      name = n;
    }
    const PSObject* g = Dict_Get(cs->value.dict, name);
    if (!g || PS_type(g) != PS_INTEGER) {
      if (!codes) break;
      continue;
    }
    state.depth = 0;
    float a = static_cast<float>(GlyphOutline(g->value.i, 0, 0, nullptr));
    // Metrics_Width works in fractions of the em, so the advance is divided by em and multiplied
    // back.
    a = Metrics_Width(name, a / em) * em;
    // The origin moves along the glyph's x axis, so the next one is again drawn from 0, 0. With an
    // em of 2048 and CTM[0] of 12 / 2048, an advance of 1024 moves it by 6.
    GC.CTM[4] += GC.CTM[0] * a;
    GC.CTM[5] += GC.CTM[1] * a;
  }
  // Must come before the CTM is restored: 0, 0 is the pen position after the last glyph only under
  // the moved matrix.
  PS_moveto(0, 0, 0);
  memcpy(GC.CTM, old, sizeof old);
  g_tt = outer;
  return 0;
}
