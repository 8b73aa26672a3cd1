// The Type 1 outline interpreter of the TrueType conversion: charstrings (with Subrs,
// OtherSubrs, seac, flex and hint replacement) to quadratic points within a unit of the cubics,
// contour ends, the advance width and the stems, horizontal stems snapped to the blue zones.
//
// Bounds, whatever the font holds: 128 operands, subroutines nested 10 deep (deeper calls are
// reported once and skipped), CS_MAX_OPERATIONS numbers and operators a glyph, a seac part that
// is itself a seac is not followed, seac codes outside 0..255 name .notdef, commands take only
// the operands present, callothersubr's count is cut to them, and the interpreter's operand
// stack gets its depth back after every glyph.
#include <cmath>
#include <cstdio>
#include <string>

#include "charstring_common.h"
#include "fonts/ttf_build.h"
#include "pskernel/pskernel.h"

FontRefs TT_Font;
GlyphState TT_Glyph;

namespace {

using cs::Reader;

enum { kStack = 128, kMaxDepth = CS_MAX_SUBR_DEPTH };

GlyphState& G() { return TT_Glyph; }

int32_t Round(double v) { return CS_Round(static_cast<float>(v)); }
int32_t Coord(double v) { return TTF_ClampI16(Round(v), "coordinate"); }

double Arg(int i) { return i < G().depth ? G().stack[i] : 0.0; }
double Top(int k = 0) { return k < G().depth ? G().stack[G().depth - 1 - k] : 0.0; }

void Push(double v) {
  if (G().depth < kStack) G().stack[G().depth++] = v;
}

void Hints(TTPoint& p) {
  GlyphState& g = G();
  p.yHint = -1;
  for (int k = g.first_h; k < g.hstem_count; k++) {
    const HStem& s = g.hstems[k];
    int64_t d = static_cast<int64_t>(s.pos) - p.y;
    if (d >= -1 && d <= 1) {
      p.yHint = k;
      break;
    }
    d = static_cast<int64_t>(s.pos) + s.width - p.y;
    if (d >= -1 && d <= 1) {
      p.yHint = 512 + k;
      break;
    }
  }
  p.xHint = -1;
  if (TT_Font.slant != 0) return;
  for (int k = g.first_v; k < g.vstem_count; k++) {
    const VStem& s = g.vstems[k];
    int64_t d = static_cast<int64_t>(s.pos) - p.x;
    if (d >= -1 && d <= 1) {
      p.xHint = k;
      break;
    }
    d = static_cast<int64_t>(s.pos) + s.width - p.x;
    if (d >= -1 && d <= 1) {
      p.xHint = 512 + k;
      break;
    }
  }
}

void AddPoint(int flag) {
  GlyphState& g = G();
  if (g.count >= TT_MAX_POINTS) return;
  TTPoint& p = g.points[g.count];
  p.flag = flag;
  p.x = Coord(g.x + g.y * TT_Font.slant);
  p.y = Coord(g.y);
  Hints(p);
  g.count++;
}

void CloseContour() {
  GlyphState& g = G();
  if (g.count == 0) return;
  int last = g.count - 1;
  if (g.contours > 0 && g.ends[g.contours - 1] == last) return;
  g.ends[g.contours++] = last;
}

void AddHStem(double y, double dy, bool snap) {
  GlyphState& g = G();
  if (g.hstem_count >= TT_MAX_STEMS) return;
  // Stems hold the outline's 16-bit units, as its points do: the edges below never overflow.
  HStem s{TTF_ClampI16(Round(y), "stem"), TTF_ClampI16(Round(dy), "stem"), -1};
  if (snap) {
    int32_t bottom = s.width >= 1 ? s.pos : s.pos + s.width;
    int32_t top = s.width >= 1 ? s.pos + s.width : s.pos;
    for (const BlueZone& z : TT_Font.blues) {
      int32_t edge = z.isTop ? top : bottom;
      if (edge < static_cast<int64_t>(z.lower) - TT_Font.blue_fuzz || edge > static_cast<int64_t>(z.upper) + TT_Font.blue_fuzz)
        continue;
      if (z.isTop) {
        s.cvt = TTEncode(z.lower);
        if (s.pos != top) {
          s.pos = top;
          s.width = bottom - top;
        }
      } else {
        s.cvt = TTEncode(z.upper);
        if (s.pos != bottom) {
          s.pos = bottom;
          s.width = top - bottom;
        }
      }
      break;
    }
  }
  g.hstems[g.hstem_count++] = s;
}

void AddVStem(double x, double dx) {
  GlyphState& g = G();
  if (g.vstem_count >= TT_MAX_STEMS) return;
  g.vstems[g.vstem_count++] = VStem{Round(g.sb_origin + x), Round(dx)};
}

// The cubic from the current point through the absolute points 1, 2, 3 as quadratic pieces.
//
// The cubic is cut into n equal parts of its parameter, each drawn as the quadratic whose
// control point is (3 (c1 + c2) - (c0 + c3)) / 4 of the part's control points c0..c3.  That
// quadratic strays from the part by at most |c3 - 3 c2 + 3 c1 - c0| x sqrt(3) / 36, a third
// difference that shrinks with the cube of the part's length, so n is the smallest count that
// keeps every part within kTolerance.  Where the implied on-curve point between two rounded
// control points misses the cubic's own point by more than half a unit, that point is written.
// With the rounding of the points to the grid the outline stays within one unit of the cubic.
constexpr double kTolerance = 0.25;
constexpr int kMaxPieces = 64;

void PointAt(int flag, double x, double y) {
  GlyphState& g = G();
  g.x = x;
  g.y = y;
  AddPoint(flag);
}

void Curve(double x1, double y1, double x2, double y2, double x3, double y3) {
  GlyphState& g = G();
  const double x0 = g.x, y0 = g.y, slant = TT_Font.slant;
  // The third difference, in the slanted space the points are written in.
  double ey = y3 - 3 * y2 + 3 * y1 - y0;
  double ex = x3 - 3 * x2 + 3 * x1 - x0 + ey * slant;
  double error = std::hypot(ex, ey) * std::sqrt(3.0) / 36;
  int n = 1;
  while (n < kMaxPieces && error > kTolerance * n * n * n) n++;
  // The cubic's point and its derivative at t.
  auto at = [&](double t, double& px, double& py, double& dx, double& dy) {
    double u = 1 - t;
    px = u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
    py = u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
    dx = 3 * (u * u * (x1 - x0) + 2 * u * t * (x2 - x1) + t * t * (x3 - x2));
    dy = 3 * (u * u * (y1 - y0) + 2 * u * t * (y2 - y1) + t * t * (y3 - y2));
  };
  double ax, ay, adx, ady;
  at(0, ax, ay, adx, ady);
  double last_qx = 0, last_qy = 0;  // the previous control point as written (slanted, rounded)
  for (int k = 0; k < n; k++) {
    double h = 1.0 / n;
    double bx, by, bdx, bdy;
    at((k + 1) * h, bx, by, bdx, bdy);
    double c1x = ax + adx * h / 3, c1y = ay + ady * h / 3;
    double c2x = bx - bdx * h / 3, c2y = by - bdy * h / 3;
    double qx = (3 * (c1x + c2x) - (ax + bx)) / 4, qy = (3 * (c1y + c2y) - (ay + by)) / 4;
    double wx = Coord(qx + qy * slant), wy = Coord(qy);
    if (k > 0) {
      double mx = (last_qx + wx) / 2 - (ax + ay * slant), my = (last_qy + wy) / 2 - ay;
      if (mx * mx + my * my > 0.25) PointAt(2, ax, ay);
    }
    PointAt(0, qx, qy);
    last_qx = wx;
    last_qy = wy;
    ax = bx, ay = by, adx = bdx, ady = bdy;
  }
  PointAt(2, x3, y3);
}

// A relative cubic, as the curve operators give it.
void RelCurve(double dx1, double dy1, double dx2, double dy2, double dx3, double dy3) {
  GlyphState& g = G();
  double x1 = g.x + dx1, y1 = g.y + dy1;
  double x2 = x1 + dx2, y2 = y1 + dy2;
  Curve(x1, y1, x2, y2, x2 + dx3, y2 + dy3);
}

void Moveto(double dx, double dy) {
  GlyphState& g = G();
  if (!g.flex) CloseContour();
  g.x += g.pending_sb + dx;
  g.y += dy;
  if (!g.flex) AddPoint(1);
  else if (g.flex_count < CS_CONVERTER_FLEX_POINTS) {
    g.flex_points[g.flex_count][0] = g.x;
    g.flex_points[g.flex_count][1] = g.y;
  }
  if (g.flex) g.flex_count++;
  g.pending_sb = 0;
}

// The glyph of a StandardEncoding code: its charstring, or null (reported).
const PSObject* SeacPart(double code) {
  int c = Round(code);
  uint32_t name = cs::N().notdef;
  const PSObject& enc = TT_Font.standard_encoding;
  if (c >= 0 && c <= 255 && PS_type(&enc) == PS_ARRAY && enc.length == 256 &&
      PS_type(&enc.value.elements[c]) == PS_NAME)
    name = enc.value.elements[c].value.u;
  if (name == cs::N().notdef) {
    char text[64];
    snprintf(text, sizeof text, "No character %d in Standard encoding", c);
    PS_message("ERROR MakeTTF: ", text);
    return nullptr;
  }
  int e = TT_Font.charstrings ? PS_known(TT_Font.charstrings, name) : -1;
  if (e < 0 || PS_type(&TT_Font.charstrings->entries[e].value) != PS_STRING) {
    PS_message("ERROR MakeTTF: ", (std::string("No seac refered character ") + PS_namestring(name) + " in font\n").c_str());
    return nullptr;
  }
  return &TT_Font.charstrings->entries[e].value;
}

void RunOtherSubrProc(int n) {
  PSObject proc = TT_Font.othersubrs[n];
  if (PS_begin(PS_SystemDict) != 0) return;
  bool font = TT_Font.font && PS_begin(TT_Font.font) == 0;
  int r;
  if (PS_type(&proc) == PS_ARRAY || PS_type(&proc) == PS_PACKEDARRAY) r = PS_exec(proc.value.elements, proc.length, nullptr);
  else r = PS_exec(&proc, 1, nullptr);
  if (font) PS_end();
  PS_end();
  if (r) PS_message("WARNING: OtherSubr failed: ", std::to_string(n).c_str());
  // Whatever the procedure did, the glyph's part of the operand stack stays.
  if (PS_VStackCount < G().interp_base) PS_restoredepth(G().interp_base);
}

void CallOtherSubr() {
  GlyphState& g = G();
  int n = Round(Top(0));
  int m = Round(Top(1));
  g.depth = g.depth >= 2 ? g.depth - 2 : 0;
  bool valid = TT_Font.has_othersubrs ? (n >= 0 && n < TT_Font.othersubr_count) : (n >= 0 && n < 4);
  if (!valid) {
    PS_message("Illegal call of unexistant othersubr: ", std::to_string(n).c_str());
    if (n > 3 || n < 0) return;
  }
  if (m < 0) m = 0;
  if (m > g.depth) m = g.depth;
  for (int i = 0; i < m; i++) {
    if (PS_VStackCount < PS_VSTACK_SIZE) PS_pushint(Round(g.stack[g.depth - 1 - i]));
  }
  g.depth -= m;
  switch (n) {
    case 0:
      // The flex moves reached its reference point and then the two curves' points.
      if (g.flex && g.flex_count == 7) {
        const double(*f)[2] = g.flex_points;
        g.x = g.flex_x;
        g.y = g.flex_y;
        Curve(f[1][0], f[1][1], f[2][0], f[2][1], f[3][0], f[3][1]);
        Curve(f[4][0], f[4][1], f[5][0], f[5][1], f[6][0], f[6][1]);
      } else {
        AddPoint(2);
      }
      if (PS_VStackCount > g.interp_base) PS_drop(1);
      g.flex = false;
      break;
    case 1:
      g.flex = true;
      g.flex_count = 0;
      g.flex_x = g.x;
      g.flex_y = g.y;
      break;
    case 2: break;
    case 3:
      g.first_h = g.hstem_count;
      g.first_v = g.vstem_count;
      break;
    default:
      if (valid) RunOtherSubrProc(n);
      break;
  }
}

void PopFromInterpreter() {
  GlyphState& g = G();
  if (PS_VStackCount <= g.interp_base) {
    PS_message("Font-ERROR: ", "Empty stack after OtherSubr");
    return;
  }
  PSObject* top = &PS_VStack[PS_VStackCount - 1];
  if (PS_type(top) == PS_INTEGER) Push(top->value.i);
  else if (PS_type(top) == PS_REAL) Push(top->value.r);
  else {
    PS_message("Font-ERROR: ", "invalid type returned by OtherSubr");
    return;
  }
  PS_drop(1);
}

int Run(const uint8_t* bytes, int length);

void Seac() {
  GlyphState& g = G();
  double asb = Arg(0), adx = Arg(1), ady = Arg(2), bchar = Arg(3), achar = Arg(4);
  g.depth = 0;
  if (g.in_seac) {
    PS_message("ERROR MakeTTF: ", "a seac part is itself a seac: not followed");
    return;
  }
  double width = g.width;
  // The accent's origin counts from the composite's side bearing, which the base's own hsbw
  // replaces while it runs.
  double sb = g.sb_origin;
  const PSObject* base = SeacPart(bchar);
  const PSObject* accent = SeacPart(achar);
  g.in_seac = true;
  if (base) Run(base->value.bytes, base->length);
  if (accent && !g.stopped) {
    g.depth = 0;
    g.x = adx - asb + sb;
    g.y = ady;
    Run(accent->value.bytes, accent->length);
  }
  g.in_seac = false;
  g.width = width;
}

// One charstring (enciphered, lenIV bytes skipped).  Returns 1 at return, 2 at endchar or seac.
int Interpret(Reader& r) {
  GlyphState& g = G();
  bool is_number;
  float value;
  int op;
  while (!g.stopped) {
    if (g.count + 4 >= TT_MAX_POINTS) {
      PS_message("ERROR MakeTTF: ", "Too many path points, truncate them");
      g.stopped = true;
      return 2;
    }
    if (!r.Next(is_number, value, op)) return 0;
    if (++g.operations > CS_MAX_OPERATIONS) {
      PS_message("ERROR MakeTTF: ", "the glyph runs too many charstring operations: cut");
      g.stopped = true;
      return 2;
    }
    if (is_number) {
      Push(value);
      continue;
    }
    switch (op) {
      case cs::kHstem: AddHStem(Arg(0), Arg(1), true); g.depth = 0; break;
      case cs::kVstem: AddVStem(Arg(0), Arg(1)); g.depth = 0; break;
      case cs::kVmoveto: Moveto(0, Arg(0)); g.depth = 0; break;
      case cs::kRmoveto: Moveto(Arg(0), Arg(1)); g.depth = 0; break;
      case cs::kHmoveto: Moveto(Arg(0), 0); g.depth = 0; break;
      case cs::kRlineto: g.x += Arg(0); g.y += Arg(1); AddPoint(2); g.depth = 0; break;
      case cs::kHlineto: g.x += Arg(0); AddPoint(2); g.depth = 0; break;
      case cs::kVlineto: g.y += Arg(0); AddPoint(2); g.depth = 0; break;
      case cs::kRrcurveto: RelCurve(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5)); g.depth = 0; break;
      case cs::kVhcurveto: RelCurve(0, Arg(0), Arg(1), Arg(2), Arg(3), 0); g.depth = 0; break;
      case cs::kHvcurveto: RelCurve(Arg(0), 0, Arg(1), Arg(2), 0, Arg(3)); g.depth = 0; break;
      case cs::kClosepath: g.depth = 0; break;
      case cs::kCallsubr: {
        int n = Round(Top(0));
        if (g.depth) g.depth--;
        if (n < 0 || n >= TT_Font.subr_count || PS_type(&TT_Font.subrs[n]) != PS_STRING) {
          PS_message("Illegal call of unexistant subroutine: ", std::to_string(n).c_str());
          break;
        }
        if (g.level + 1 >= kMaxDepth) {
          if (!g.reported_depth) PS_message("WARNING: ", "subroutines nest deeper than 10 levels: the call is skipped");
          g.reported_depth = true;
          break;
        }
        if (TTF_TraceFlags & 8) fprintf(stderr, "{%d:", n);
        PSObject& s = TT_Font.subrs[n];
        CS_Mark(&s);
        g.level++;
        int result = Run(s.value.bytes, s.length);
        g.level--;
        if (TTF_TraceFlags & 8) fprintf(stderr, "}");
        if (result == 2) return 2;
        break;
      }
      case cs::kReturn: return 1;
      case cs::kHsbw:
        g.pending_sb = g.sb_origin = Arg(0);
        g.width = Arg(1);
        g.depth = 0;
        break;
      case cs::kEndchar:
        CloseContour();
        g.depth = 0;
        return 2;
      case 15: g.depth = 0; break;
      case cs::kDotsection: g.depth = 0; break;
      case cs::kVstem3:
        if (g.vstem_count < TT_MAX_STEMS - 2)
          for (int i = 0; i < 3; i++) AddVStem(Arg(2 * i), Arg(2 * i + 1));
        g.depth = 0;
        break;
      case cs::kHstem3:
        if (g.hstem_count < TT_MAX_STEMS - 2)
          for (int i = 0; i < 3; i++) AddHStem(Arg(2 * i), Arg(2 * i + 1), false);
        g.depth = 0;
        break;
      case cs::kSeac: Seac(); return 2;
      case cs::kSbw:
        g.pending_sb = g.sb_origin = Arg(0);
        g.y += Arg(1);
        g.width = Arg(2);
        g.depth = 0;
        break;
      case cs::kDiv: {
        double b = Top(0), a = Top(1);
        g.depth = g.depth >= 2 ? g.depth - 2 : 0;
        Push(b != 0 ? a / b : 0);
        break;
      }
      case cs::kCallothersubr: CallOtherSubr(); break;
      case cs::kPop: PopFromInterpreter(); break;
      case cs::kSetcurrentpoint: {
        double x = Top(1), y = Top(0);
        g.depth = g.depth >= 2 ? g.depth - 2 : 0;
        if (Round(x) != Round(g.x) || Round(y) != Round(g.y)) {
          char text[128];
          snprintf(text, sizeof text, "%g,%g != %g,%g", x, y, g.x, g.y);
          PS_message("Font-WARNING: Non-matched `setcurrentpoint' ", text);
        }
        break;
      }
      default:
        if (op >= 32) PS_message("WARNING: charpath unknown CS ESC code: ", std::to_string(op - 32).c_str());
        else PS_message("WARNING: charpath unknown CS code: ", std::to_string(op).c_str());
        break;
    }
  }
  return 2;
}

int Run(const uint8_t* bytes, int length) {
  if (length < 0) length = 0;
  // lenIV -1: the charstrings are stored plain.
  Reader r(bytes, length, TT_Font.lenIV);
  return Interpret(r);
}

}  // namespace

void TT_ResetGlyph(void) {
  GlyphState& g = G();
  g.x = g.y = g.pending_sb = g.sb_origin = g.width = 0;
  g.depth = 0;
  g.count = g.contours = 0;
  g.flex = false;
  g.flex_count = 0;
  g.operations = 0;
  g.hstem_count = g.vstem_count = 0;
  g.first_h = g.first_v = 0;
  g.level = 0;
  g.in_seac = false;
  g.stopped = false;
  g.reported_depth = false;
  g.interp_base = PS_VStackCount;
}

int run_charstring(const uint8_t* bytes, int length) {
  Run(bytes, length);
  return Round(G().width);
}

void TT_EndGlyph(void) {
  GlyphState& g = G();
  CloseContour();
  g.ends[g.contours] = g.contours ? g.ends[g.contours - 1] + 1 : 0;
  PS_cutdepth(g.interp_base);
}
