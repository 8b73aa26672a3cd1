// The writer's Shading slot: "sh" on a shading object in PDF and PostScript; in SVG axial and
// nested radial shadings as gradient fills whose stops are sampled where the colour bends.
// Whatever cannot be written as it is gets declined (0), and the graphics module rasterises it.
#include <cmath>

#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfshading.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "shading_internal.h"

namespace {

// Paints a shading as vector output and returns 1, or returns 0 before it writes any page content.
// For PDF and PostScript the shading is registered as an object, marked as used on the page and
// painted by name under the CTM. For SVG an axial or radial shading becomes a gradient definition
// on main_stream, followed by shapes on cur_stream that refer to it by an id drawn from
// PDFW.shading_counter. The SVG helpers work in the shading's own space and pass colours through
// the current colour of the graphics state, so SetColor has to run before SVGWrite_Color or
// PDFWrite_Path.
struct Point {
  double x, y;
};

// A × B for row vectors (A acts first).
void Multiply(const float* a, const float* b, float* r) {
  // The product is built in a temporary, so r may be the same array as a or b.
  float t[6] = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
  for (int i = 0; i < 6; i++) r[i] = t[i];
}

// The CTM onto the SVG page: device units to points, y downward.
void SVGMatrix(float* m) {
  // Device units are 1000 to the inch and points 72, hence 0.072: 500 units give 36 points.
  for (int i = 0; i < 6; i++) m[i] = GC.CTM[i] * 0.072f;
  m[1] = -m[1], m[3] = -m[3], m[5] = -m[5];
}

ShadeColor Eval(const ShadingRec* s, double t) {
  float in[4] = {static_cast<float>(t), 0, 0, 0};
  ShadeColor c{};
  Function_Eval(s, in, c.c);
  return c;
}

void SetColor(ShadingRec* s, const ShadeColor& c) {
  // The components past the fourth stay zero, since a ShadeColor is read only up to four values.
  float components[CS_MAXCOMPONENTS] = {};
  for (int i = 0; i < 4; i++) components[i] = c.c[i];
  PS_setcolor(&s->ColorSpace, 0, nullptr, components);
}

void Str(PSFile* f, const char* t) { PDFWrite_String(f, t); }

// The region to cover, in the shading's space: the clip box, or the page.
void Region(Point corners[4]) {
  float box[4];
  if (GC.ClipCount >= 1) {
    box[0] = GC.ClipBox[0], box[1] = GC.ClipBox[1], box[2] = GC.ClipBox[2], box[3] = GC.ClipBox[3];
  } else {
    // The page's top edge is device y = 0 and the page extends into negative y, so a page 720
    // points high reaches down to -10000.
    box[0] = 0, box[1] = -PDFWrite_PageHeight() * 1000 / 72, box[2] = PDFWrite_PageWidth() * 1000 / 72, box[3] = 0;
  }
  // The corners go round the box, so joining them in order gives its outline. Under a rotated or
  // skewed CTM they are no longer an upright rectangle in the shading's space, which is why all
  // four are kept.
  const float xy[4][2] = {{box[0], box[1]}, {box[0], box[3]}, {box[2], box[3]}, {box[2], box[1]}};
  for (int i = 0; i < 4; i++) {
    float x = xy[i][0], y = xy[i][1];
    Matrix_ITransform(GC.CTM, &x, &y);
    corners[i] = {x, y};
  }
}

void WriteStops(ShadingRec* s, const std::vector<GradientStop>& stops) {
  PSFile* m = PDFW.main_stream;
  for (const GradientStop& g : stops) {
    SetColor(s, g.color);
    Str(m, "    <stop offset=\"");
    PDFWrite_Int(m, g.offset);
    Str(m, "%\" stop-color=\"");
    SVGWrite_Color(m);
    Str(m, "\"/>\n");
  }
}

int LinearGradient(ShadingRec* s, const ShadeColor& c0, const ShadeColor& c1) {
  PSFile* m = PDFW.main_stream;
  int id = ++PDFW.shading_counter;
  // The vector in the painted rectangle's own space: from its left edge to its right edge.  (The
  // bounding box units say the same, but renderers differ on which space that box is taken in.)
  Str(m, "  <linearGradient id=\"Sh");
  PDFWrite_Int(m, id);
  Str(m, "\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">\n");
  // SVGWrite_GradientStops adds only the end of each interval, so the stop at 0 has to be put in
  // first.
  std::vector<GradientStop> stops = {{0, c0}};
  SVGWrite_GradientStops(stops, s, 0, c0, 1, c1, 0, 0, 0, GC.Smoothness);
  WriteStops(s, stops);
  Str(m, "  </linearGradient>\n");
  return id;
}

// Fills the parallelogram from p along v and then along w with colour c.
void Parallelogram(ShadingRec* s, Point p, Point v, Point w, const ShadeColor& c) {
  // The current path is used as scratch space and left empty; Axial's gsave and grestore bracket
  // these calls.
  PS_newpath();
  PS_moveto(static_cast<float>(p.x), static_cast<float>(p.y), 0);
  PS_lineto(static_cast<float>(v.x), static_cast<float>(v.y), 1);
  PS_lineto(static_cast<float>(w.x), static_cast<float>(w.y), 1);
  PS_lineto(static_cast<float>(-v.x), static_cast<float>(-v.y), 1);
  PS_closepath();
  SetColor(s, c);
  PDFWrite_Path(GC.Path, GC.PathCount, 2, 5);
  PS_newpath();
}

void Axial(ShadingRec* s) {
  const Point p0 = {s->Coords[0], s->Coords[1]}, p1 = {s->Coords[2], s->Coords[3]};
  // e is the axis turned by a right angle at the same length, so distances along and across the
  // axis share the divisor l2. SVGTakes has ruled out an axis of zero length.
  const Point d = {p1.x - p0.x, p1.y - p0.y}, e = {d.y, -d.x};
  const double l2 = d.x * d.x + d.y * d.y;
  Point corners[4];
  Region(corners);
  double a_lo = 1e300, a_hi = -1e300, p_lo = 1e300, p_hi = -1e300;
  for (const Point& c : corners) {
    // a is the position along the axis, 0 at p0 and 1 at p1, and p the position across it in axis
    // lengths. With p0 = (0,0), p1 = (100,0) and a corner at (150,50), a is 1.5 and p is -0.5.
    double a = ((c.x - p0.x) * d.x + (c.y - p0.y) * d.y) / l2, p = ((c.x - p0.x) * e.x + (c.y - p0.y) * e.y) / l2;
    a_lo = std::min(a_lo, a), a_hi = std::max(a_hi, a), p_lo = std::min(p_lo, p), p_hi = std::max(p_hi, p);
  }
  const ShadeColor c0 = Eval(s, s->Domain[0]), c1 = Eval(s, s->Domain[1]);
  // The gradient rectangle runs from p0 to p1 along the axis and is just wide enough across it to
  // cover the region.
  const Point q0 = {p0.x + p_lo * e.x, p0.y + p_lo * e.y}, q1 = {p1.x + p_lo * e.x, p1.y + p_lo * e.y};
  const Point v = {(p_hi - p_lo) * e.x, (p_hi - p_lo) * e.y};
  PS_gsave();
  // An extension is a flat fill from the axis end to the farthest corner, needed only when the
  // region reaches past that end. For a_hi = 1.5 the far one is half an axis long.
  if (s->Extend[0] && a_lo < 0) Parallelogram(s, q0, v, {a_lo * d.x, a_lo * d.y}, c0);
  int g = LinearGradient(s, c0, c1);
  PSFile* out = PDFW.cur_stream;
  Str(out, "<rect fill=\"url(#Sh");
  PDFWrite_Int(out, g);
  Str(out, ")\" width=\"1\" height=\"1\" transform=\"");
  // Maps the unit square onto the rectangle: x runs along the axis, y across it, and the origin
  // lands on q0. The gradient, defined from x = 0 to 1, follows the same transform.
  float gm[6] = {static_cast<float>(q1.x - q0.x), static_cast<float>(q1.y - q0.y), static_cast<float>(v.x),
                 static_cast<float>(v.y),         static_cast<float>(q0.x),        static_cast<float>(q0.y)};
  float page[6], m[6];
  SVGMatrix(page);
  Multiply(gm, page, m);
  SVGWrite_Matrix(out, m);
  Str(out, "\"/>\n");
  if (s->Extend[1] && a_hi > 1) Parallelogram(s, q1, v, {(a_hi - 1) * d.x, (a_hi - 1) * d.y}, c1);
  PS_grestore();
}

int RadialGradient(ShadingRec* s, Point o, Point f, double r_out, double r_in, int reversed, const ShadeColor& c_in,
                   const ShadeColor& c_out, int ext_in) {
  PSFile* m = PDFW.main_stream;
  // SVG offsets count from the focal point, radius 0, so the inner circle lies at r_in / r_out and
  // the colours share what is left. r_out is above zero because SVGTakes wants one positive
  // radius.
  const double b = r_in / r_out;
  int id = ++PDFW.shading_counter;
  Str(m, "  <radialGradient id=\"Sh");
  PDFWrite_Int(m, id);
  Str(m, "\" gradientUnits=\"userSpaceOnUse\" cx=\"");
  PDFWrite_Real(m, o.x);
  Str(m, "\" cy=\"");
  PDFWrite_Real(m, o.y);
  Str(m, "\" r=\"");
  PDFWrite_Real(m, r_out);
  Str(m, "\" fx=\"");
  PDFWrite_Real(m, f.x);
  Str(m, "\" fy=\"");
  PDFWrite_Real(m, f.y);
  Str(m, "\">\n");
  const bool hole = r_in > 0 && !ext_in;  // the inside of the inner circle stays unpainted
  // Two transparent stops up to the inner circle and an opaque one at the same offset give a sharp
  // edge. Without a hole, the first stop's colour fills the inner circle by itself.
  if (hole) {
    Str(m, "    <stop offset=\"0%\" stop-opacity=\"0\"/>\n    <stop offset=\"");
    PDFWrite_Real(m, b * 100);
    Str(m, "%\" stop-opacity=\"0\"/>\n");
  }
  SetColor(s, c_in);
  Str(m, "    <stop offset=\"");
  PDFWrite_Real(m, b * 100);
  Str(m, "%\" stop-color=\"");
  SVGWrite_Color(m);
  Str(m, hole ? "\" stop-opacity=\"1\"/>\n" : "\"/>\n");
  std::vector<GradientStop> stops;
  SVGWrite_GradientStops(stops, s, 0, c_in, 1, c_out, 0, reversed, b, GC.Smoothness);
  WriteStops(s, stops);
  Str(m, "  </radialGradient>\n");
  return id;
}

void Radial(ShadingRec* s) {
  float m3[6];
  SVGMatrix(m3);
  const float* c = s->Coords;
  Point o, in;
  double r_out, r_in, t_in, t_out;
  int reversed, ext_in, ext_out;
  // The larger circle always becomes the outer one. If it is the starting circle, the domain ends
  // and extend flags are swapped as well, and reversed tells the sampler to walk the domain
  // backwards.
  if (c[2] < c[5]) {
    o = {c[3], c[4]}, in = {c[0], c[1]}, r_out = c[5], r_in = c[2];
    t_in = s->Domain[0], t_out = s->Domain[1], reversed = 0, ext_in = s->Extend[0], ext_out = s->Extend[1];
  } else {
    o = {c[0], c[1]}, in = {c[3], c[4]}, r_out = c[2], r_in = c[5];
    t_in = s->Domain[1], t_out = s->Domain[0], reversed = 1, ext_in = s->Extend[1], ext_out = s->Extend[0];
  }
  Point f = in;
  // The focal point is where the circles would shrink to radius 0 if continued inwards. With radii
  // 10 and 5 and centres 2 apart, k is 2 and the focal point lies 4 from o; halfway back to o, at
  // radius 5, is the inner centre again.
  if (r_in > 0 && r_in != r_out) {
    double k = 1 / (1 - r_in / r_out);
    f = {o.x + k * (in.x - o.x), o.y + k * (in.y - o.y)};
  }
  const ShadeColor c_in = Eval(s, t_in), c_out = Eval(s, t_out);
  int g = RadialGradient(s, o, f, r_out, r_in, reversed, c_in, c_out, ext_in);
  PSFile* out = PDFW.cur_stream;
  // Without the outer extension only the outer circle is filled. With it the whole region is, as
  // SVG carries the last stop's colour on beyond the radius.
  if (!ext_out) {
    Str(out, "<circle fill=\"url(#Sh");
    PDFWrite_Int(out, g);
    Str(out, ")\" cx=\"");
    PDFWrite_Real(out, o.x);
    Str(out, "\" cy=\"");
    PDFWrite_Real(out, o.y);
    Str(out, "\" r=\"");
    PDFWrite_Real(out, r_out);
    Str(out, "\" transform=\"");
    SVGWrite_Matrix(out, m3);
    Str(out, "\"/>\n");
    return;
  }
  Str(out, "<path fill=\"url(#Sh");
  PDFWrite_Int(out, g);
  Str(out, ")\" transform=\"");
  SVGWrite_Matrix(out, m3);
  Str(out, "\" d=\"");
  Point corners[4];
  Region(corners);
  for (int i = 0; i < 4; i++) {
    Str(out, i ? "L" : "M");
    PDFWrite_RealBlank(out, corners[i].x);
    PDFWrite_Real(out, corners[i].y);
  }
  Str(out, "Z\"/>\n");
}

// What SVG can draw: an axial shading with an axis, or a radial one whose circles nest.
bool SVGTakes(const ShadingRec* s) {
  const float* c = s->Coords;
  if (s->ShadingType == 2) return c[0] != c[2] || c[1] != c[3];
  if (s->ShadingType != 3) return false;
  double dr = c[2] - c[5], dx = c[0] - c[3], dy = c[1] - c[4];
  // Squares are compared to avoid a root: radii 10 and 5 nest with centres up to 5 apart, touching
  // included. Nesting also keeps the focal point within the outer circle.
  return dr * dr >= dx * dx + dy * dy && c[2] >= 0 && c[5] >= 0 && (c[2] > 0 || c[5] > 0);
}

}  // namespace

// Appends the stops after t_lo up to t_hi and returns how many. t runs from 0 to 1 in drawing
// order, and the caller supplies the stop at the start.
int SVGWrite_GradientStops(std::vector<GradientStop>& out, const ShadingDesc* s, double t_lo, const ShadeColor& c_lo,
                           double t_hi, const ShadeColor& c_hi, int depth, int reversed, double base,
                           double smoothness) {
  const int n = std::min(static_cast<int>(Shading_Components(s)), 4);
  // Depths 0 to 6 may split, which limits a gradient to 128 intervals.
  if (depth <= 6) {
    const double tm = (t_lo + t_hi) / 2;
    const double d0 = reversed ? s->Domain[1] : s->Domain[0], d1 = reversed ? s->Domain[0] : s->Domain[1];
    const ShadeColor sample = Eval(s, (1 - tm) * d0 + tm * d1);
    for (int i = 0; i < n; i++) {
      double linear = (static_cast<double>(c_lo.c[i]) + c_hi.c[i]) / 2;
      // One component off the straight line at the midpoint is enough to split: ends 0 and 1 with
      // a sample of 0.25 differ by 0.25. The left half goes first, so offsets never decrease.
      if (std::fabs(static_cast<double>(sample.c[i]) - linear) > smoothness)
        return SVGWrite_GradientStops(out, s, t_lo, c_lo, tm, sample, depth + 1, reversed, base, smoothness) +
               SVGWrite_GradientStops(out, s, tm, sample, t_hi, c_hi, depth + 1, reversed, base, smoothness);
    }
  }
  // Squeezes t into the part beyond base and rounds to a whole percent: base 0.5 and t 0.5 give
  // 75.
  out.push_back({static_cast<int>(std::trunc(((1 - base) * t_hi + base) * 100 + 0.5)), c_hi});
  return 1;
}

int PDFWrite_Shading(ShadingRec* s) {
  if (!PDFWrite_Open() || !s) return 0;
  if (PDFW.kind == PDF_KIND_SVG) {
    // Declining has to come before the text is ended and the clip written, so that the output is
    // untouched when 0 is returned.
    if (!SVGTakes(s)) return 0;
    PDFWrite_EndText();
    PDFWrite_SyncClip();
    SVGWrite_OpenPendingLink();
    // The shading's box clips everything it paints, the extensions included.
    if (s->HasBBox) {
      PSFile* m = PDFW.main_stream;
      int id = ++PDFW.shading_counter;
      float m3[6];
      SVGMatrix(m3);
      const float* b = s->BBox;
      Str(m, "  <clipPath id=\"Sh");
      PDFWrite_Int(m, id);
      Str(m, "\">\n    <path transform=\"");
      SVGWrite_Matrix(m, m3);
      Str(m, "\" d=\"M");
      const float corners[4][2] = {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}};
      for (int i = 0; i < 4; i++) {
        if (i) Str(m, "L");
        PDFWrite_RealBlank(m, corners[i][0]);
        PDFWrite_Real(m, corners[i][1]);
      }
      Str(m, "Z\"/>\n  </clipPath>\n");
      // The group stays open round everything Axial or Radial paints and is closed after them.
      Str(PDFW.cur_stream, "<g clip-path=\"url(#Sh");
      PDFWrite_Int(PDFW.cur_stream, id);
      Str(PDFW.cur_stream, ")\">\n");
    }
    if (s->ShadingType == 2)
      Axial(s);
    else
      Radial(s);
    if (s->HasBBox) Str(PDFW.cur_stream, "</g>\n");
    return 1;
  }
  const PDFShadingEntry* entry = PDFWrite_RegisterShading(s);
  if (!entry) return 0;
  // The page resources list only marked entries, and the mark is cleared once they are written, so
  // it is set at every use, even for a shading registered earlier.
  PDFShadings_MarkUsed(entry);
  PDFWrite_EndText();
  PDFWrite_SyncClip();
  PSFile* out = PDFW.cur_stream;
  float m[6];
  for (int i = 0; i < 6; i++) m[i] = GC.CTM[i] * 0.072f;
  // PDF counts y upwards from the bottom edge, while the device has 0 at the top: on a page 720
  // points high, device y -1000 becomes 648.
  m[5] += PDFWrite_PageHeight();
  // q and Q confine the matrix change to this one operator.
  Str(out, "q ");
  for (float v : m) PDFWrite_RealBlank(out, v);
  Str(out, "cm /Sh");
  PDFWrite_Int(out, entry->index);
  Str(out, " sh Q\n");
  return 1;
}
