// The painters of declined shadings: each shading is cut into flat-coloured pieces (cells,
// strips, rings, triangles, patches), each piece an ordinary path filled in its colour.  Pieces
// are split until their colours agree within the smoothness, or at a fixed depth.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "internal.h"
#include "psgraph/psshading.h"
#include "shading_internal.h"

namespace {

const int kMaxDepth = 10;
// Pieces of one shading after which nothing is split any more (what is left is painted at the
// depth it has reached): twice a function-based shading split to the last level everywhere, so
// that a mesh of many triangles at smoothness 0 still ends in reasonable time.
const long kPieceBudget = 2L << 20;

inline bool MaySplit(int depth) { return depth < kMaxDepth && Shading_PieceCount < kPieceBudget; }

// Whether the piece through these user-space points spans at least a pixel of the page (always,
// when the driver gave no pixel size).
bool Pixels(std::initializer_list<std::pair<float, float>> points) {
  const float pixel = Shading_PixelSize;
  if (!(pixel > 0)) return true;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool first = true;
  for (auto [x, y] : points) {
    float X, Y;
    UserToDevice(x, y, &X, &Y);
    if (first) {
      x0 = x1 = X, y0 = y1 = Y;
      first = false;
    } else {
      x0 = std::fmin(x0, X), x1 = std::fmax(x1, X);
      y0 = std::fmin(y0, Y), y1 = std::fmax(y1, Y);
    }
  }
  // Not finite: split as before.
  return !(x1 - x0 < pixel && y1 - y0 < pixel);
}
const double kDegrees = 180.0 / M_PI;

struct Vertex {
  float x, y;
  float c[4];
};
static_assert(sizeof(Vertex) == 6 * sizeof(float), "a vertex is {x, y, colour[4]}");

inline float Mid(float a, float b) { return static_cast<float>((static_cast<double>(a) + b) * 0.5); }

int Components() { return GC.ColorSpace.NComp[0]; }

// Device colours are compared as they will be painted, clamped to 0..1: pieces whose colours lie
// beyond the range on one side paint alike however far apart the values are (a mesh decoded to
// 0..255 by mistake would otherwise split every triangle to the last level).
inline double Painted(float v, bool device) {
  if (!device) return v;
  return v > 0 ? (v < 1 ? v : 1.0) : 0.0;
}

bool Differ(const float* a, const float* b) {
  const double tolerance = GC.Smoothness;
  const int n = Components();
  const uint32_t family = GC.ColorSpace.Family[0];
  const bool device = family == CS_DEVICEGRAY || family == CS_DEVICERGB || family == CS_DEVICECMYK;
  for (int i = 0; i < n; i++)
    if (std::fabs(Painted(a[i], device) - Painted(b[i], device)) > tolerance) return true;
  return false;
}

void SetColor(const float* c) { PS_setcolor(&GC.ColorSpace, 0, nullptr, c); }

// Fills the piece built in the path and empties it.
void FillPiece(int rule) {
  PS_fill(rule);
  Path_Reset();
  Shading_PieceCount++;
}

// ---- Function-based --------------------------------------------------------------------------

void Eval2(const ShadingRec* s, float x, float y, float* out) {
  float in[2] = {x, y};
  Function_Eval(s, in, out);
}

// Corner colours: c00 at (x0, y0), c01 at (x0, y1), c10 at (x1, y0), c11 at (x1, y1).
long Shade_FunctionCell(const ShadingRec* s, const float* c00, const float* c01, const float* c10, const float* c11,
                        float x0, float x1, float y0, float y1, int depth) {
  const float xm = Mid(x0, x1), ym = Mid(y0, y1);
  float cm[4], l[4], r[4], b[4], t[4];
  Eval2(s, xm, ym, cm);
  Eval2(s, x0, ym, l);
  Eval2(s, x1, ym, r);
  Eval2(s, xm, y0, b);
  Eval2(s, xm, y1, t);
  if (MaySplit(depth) && (Differ(cm, c00) || Differ(cm, c01) || Differ(cm, c10) || Differ(cm, c11) ||
                            Differ(cm, l) || Differ(cm, r) || Differ(cm, b) || Differ(cm, t)) &&
      Pixels({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})) {
    return Shade_FunctionCell(s, c00, l, b, cm, x0, xm, y0, ym, depth + 1) +
           Shade_FunctionCell(s, l, c01, cm, t, x0, xm, ym, y1, depth + 1) +
           Shade_FunctionCell(s, b, cm, c10, r, xm, x1, y0, ym, depth + 1) +
           Shade_FunctionCell(s, cm, t, r, c11, xm, x1, ym, y1, depth + 1);
  }
  Path_Reset();
  PS_moveto(x0, y0, 0);
  PS_lineto(x1, y0, 0);
  PS_lineto(x1, y1, 0);
  PS_lineto(x0, y1, 0);
  PS_closepath();
  SetColor(cm);
  FillPiece(5);
  return 1;
}

// ---- Axial -------------------------------------------------------------------------------------

void ColorAt(const ShadingRec* s, float t, float* out) { Function_Eval(s, &t, out); }

struct Axis {
  float dx, dy;
  float ominX, ominY, omaxX, omaxY;
};

// The area to cover in user space: the clip box, or the page.
void AreaCorners(float* xs, float* ys) {
  float x0, y0, x1, y1;
  if (GC.ClipCount > 0) {
    x0 = GC.ClipBox[0], y0 = GC.ClipBox[1], x1 = GC.ClipBox[2], y1 = GC.ClipBox[3];
  } else {
    x0 = 0, y0 = 0, x1 = PageSize[0] * 1000.0f / 72.0f, y1 = -PageSize[1] * 1000.0f / 72.0f;
  }
  const float cx[4] = {x0, x1, x1, x0}, cy[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; i++) {
    xs[i] = cx[i], ys[i] = cy[i];
    Matrix_ITransform(GC.CTM, &xs[i], &ys[i]);
  }
}

// The band across the area between two points of the axis: its corners are the points moved by
// the two side offsets.  Corners are computed from the points alone, so that neighbouring bands
// share their edge exactly: the same straight segment between the same two corners (relative
// moves would add up rounding, and a corner on the axis would bend the edge by a rounding, and
// pieces drawn without antialiasing would show pixels of the page between them).
void Band(const Axis& a, double xa, double ya, double xb, double yb) {
  Path_Reset();
  PS_moveto(static_cast<float>(xa + a.ominX), static_cast<float>(ya + a.ominY), 0);
  PS_lineto(static_cast<float>(xb + a.ominX), static_cast<float>(yb + a.ominY), 0);
  PS_lineto(static_cast<float>(xb + a.omaxX), static_cast<float>(yb + a.omaxY), 0);
  PS_lineto(static_cast<float>(xa + a.omaxX), static_cast<float>(ya + a.omaxY), 0);
  PS_closepath();
}

long Shade_AxialStrip(const ShadingRec* s, const Axis& a, float xa, float ya, float ta, const float* ca, float xb,
                      float yb, float tb, const float* cb, int depth) {
  const float xm = Mid(xa, xb), ym = Mid(ya, yb), tm = Mid(ta, tb);
  float cm[4];
  ColorAt(s, tm, cm);
  if (MaySplit(depth) && (Differ(cm, ca) || Differ(cm, cb)))
    return Shade_AxialStrip(s, a, xa, ya, ta, ca, xm, ym, tm, cm, depth + 1) +
           Shade_AxialStrip(s, a, xm, ym, tm, cm, xb, yb, tb, cb, depth + 1);
  Band(a, xa, ya, xb, yb);
  SetColor(cm);
  FillPiece(5);
  return 1;
}

// ---- Radial ------------------------------------------------------------------------------------

struct Circle {
  float x, y, r;
};

// The region that the circles beyond c sweep as they go on growing away from the circle they
// come from: the arc of c that faces it, and the two tangents running away from there.  u is the
// direction the circles move in, sine the growth of the radius per unit of that movement (below 1:
// the circles are not nested).
void ExtendCone(const Circle& c, float ux, float uy, double sine, const float* xs, const float* ys) {
  const double len = std::hypot(static_cast<double>(ux), uy);
  if (!(len > 0) || !(c.r > 0)) return;
  const double vx = ux / len, vy = uy / len;
  double far = 0;
  for (int i = 0; i < 4; i++) far = std::fmax(far, std::hypot(xs[i] - c.x, ys[i] - c.y));
  const double cosine = std::sqrt(std::fmax(1e-12, 1 - sine * sine));
  far = (far + c.r) * 2 / cosine;
  const double alpha = std::asin(sine) * kDegrees, phi = std::atan2(vy, vx) * kDegrees;
  auto dir = [&](double angle, double* x, double* y) {
    *x = std::cos(angle / kDegrees), *y = std::sin(angle / kDegrees);
  };
  double nx, ny, tx, ty;
  // The upper tangent point and its line.
  dir(phi + 90 + alpha, &nx, &ny);
  dir(phi + alpha, &tx, &ty);
  const double f1x = c.x + c.r * nx + far * tx, f1y = c.y + c.r * ny + far * ty;
  dir(phi - 90 - alpha, &nx, &ny);
  dir(phi - alpha, &tx, &ty);
  const double f2x = c.x + c.r * nx + far * tx, f2y = c.y + c.r * ny + far * ty;
  if (!std::isfinite(f1x + f1y + f2x + f2y)) return;
  Path_Reset();
  PS_moveto(static_cast<float>(f1x), static_cast<float>(f1y), 0);
  PS_arc(c.x, c.y, c.r, static_cast<float>(phi + 90 + alpha), static_cast<float>(phi + 270 - alpha), 0);
  PS_lineto(static_cast<float>(f2x), static_cast<float>(f2y), 0);
  PS_closepath();
  FillPiece(5);
}

// The cone from the apex, where the circles shrink to nothing, to its tangent points on c.
void ApexCone(const Circle& c, const Circle& other) {
  // A circle of no radius has no cone (and the angles below would divide by its size).
  if (!(c.r > 0)) return;
  const double k = c.r / (static_cast<double>(other.r) - c.r);
  const double ax = c.x + k * (static_cast<double>(c.x) - other.x), ay = c.y + k * (static_cast<double>(c.y) - other.y);
  const double dist = std::hypot(ax - c.x, ay - c.y);
  if (!(dist > 0)) return;
  const double s = c.r / dist;
  if (!(s < 1)) return;
  const double psi = std::atan2(s, std::sqrt(1 - s * s)) * kDegrees;
  const double phi = std::atan2(ay - c.y, ax - c.x) * kDegrees;
  if (!std::isfinite(ax + ay + psi + phi)) return;
  Path_Reset();
  PS_moveto(static_cast<float>(ax), static_cast<float>(ay), 0);
  PS_arc(c.x, c.y, c.r, static_cast<float>(phi + 90 - psi), static_cast<float>(phi + 270 + psi), 0);
  PS_closepath();
  FillPiece(5);
}

// Everything on the page outside circle c.
void OutsideCircle(const Circle& c) {
  Path_Reset();
  Path_AppendPageRect();
  PS_closepath();
  PS_arc(c.x, c.y, c.r, 0, 360, 0);
  PS_closepath();
  FillPiece(6);
}

// The extension beyond circle c (reached from `from`).
void RadialExtend(const Circle& c, const Circle& from, const float* xs, const float* ys) {
  const double dx = static_cast<double>(c.x) - from.x, dy = static_cast<double>(c.y) - from.y;
  const double d2 = dx * dx + dy * dy, dr = static_cast<double>(c.r) - from.r;
  if (dr < 0) {
    // The circles shrink beyond c: a cone to the apex, or the whole circle when they are nested.
    if (dr * dr >= d2) {
      if (c.r > 0) {
        Path_Reset();
        PS_arc(c.x, c.y, c.r, 0, 360, 0);
        PS_closepath();
        FillPiece(5);
      }
    } else {
      ApexCone(c, from);
    }
  } else if (dr * dr >= d2) {
    // They grow at least as fast as they move: in the end they cover everything.
    OutsideCircle(c);
  } else {
    ExtendCone(c, static_cast<float>(dx), static_cast<float>(dy), dr / std::sqrt(d2), xs, ys);
  }
}

long Shade_RadialRing(const ShadingRec* s, const Circle& a, float ta, const float* ca, const Circle& b, float tb,
                      const float* cb, int depth) {
  const Circle m = {Mid(a.x, b.x), Mid(a.y, b.y), Mid(a.r, b.r)};
  const float tm = Mid(ta, tb);
  float cm[4];
  ColorAt(s, tm, cm);
  if (MaySplit(depth) && (Differ(cm, ca) || Differ(cm, cb)))
    return Shade_RadialRing(s, a, ta, ca, m, tm, cm, depth + 1) + Shade_RadialRing(s, m, tm, cm, b, tb, cb, depth + 1);
  SetColor(cm);
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  const double d2 = dx * dx + dy * dy, dr = static_cast<double>(b.r) - a.r;
  Path_Reset();
  if (dr * dr >= d2) {
    PS_arc(a.x, a.y, a.r, 0, 360, 0);
    PS_arc(b.x, b.y, b.r, 360, 0, 1);
    PS_closepath();
    FillPiece(5);
    return 1;
  }
  const double sn = dr / std::sqrt(d2);
  const float psi = static_cast<float>(std::atan2(sn, std::sqrt(1 - sn * sn)) * kDegrees);
  const float phi = static_cast<float>(std::atan2(dy, dx) * kDegrees);
  PS_arc(a.x, a.y, a.r, phi + 90 + psi, phi - 90 - psi, 0);
  PS_arc(b.x, b.y, b.r, phi - 90 - psi, phi + 90 + psi, 0);
  PS_closepath();
  const double sum = static_cast<double>(a.r) + b.r;
  if (sum * sum > d2) {
    // The two circles overlap: the hull without the part they share, as the hull without one
    // circle and then the hull without the other (the hull's path is kept between the two).
    const int hull = GC.PathCount;
    const float point[2] = {GC.CurrentPoint[0], GC.CurrentPoint[1]};
    for (const Circle* c : {&a, &b}) {
      GC.PathCount = hull;
      GC.CurrentPoint[0] = point[0], GC.CurrentPoint[1] = point[1];
      PS_arc(c->x, c->y, c->r, phi + 90 + psi, phi + 90 + psi + 360, 0);
      PS_closepath();
      PS_fill(6);
    }
    Shading_PieceCount++;
  } else {
    PS_fill(5);
    Shading_PieceCount++;
  }
  Path_Reset();
  return 1;
}

// ---- Triangles ---------------------------------------------------------------------------------

Vertex MidVertex(const Vertex& a, const Vertex& b) {
  Vertex m;
  m.x = Mid(a.x, b.x), m.y = Mid(a.y, b.y);
  for (int i = 0; i < 4; i++) m.c[i] = Mid(a.c[i], b.c[i]);
  return m;
}

long Shade_Triangle(const Vertex& v0, const Vertex& v1, const Vertex& v2, int depth) {
  if (MaySplit(depth) && (Differ(v0.c, v1.c) || Differ(v1.c, v2.c) || Differ(v2.c, v0.c)) &&
      Pixels({{v0.x, v0.y}, {v1.x, v1.y}, {v2.x, v2.y}})) {
    const Vertex m01 = MidVertex(v0, v1), m12 = MidVertex(v1, v2), m20 = MidVertex(v2, v0);
    return Shade_Triangle(v0, m01, m20, depth + 1) + Shade_Triangle(v1, m01, m12, depth + 1) +
           Shade_Triangle(v2, m12, m20, depth + 1) + Shade_Triangle(m01, m12, m20, depth + 1);
  }
  Path_Reset();
  PS_moveto(v0.x, v0.y, 0);
  PS_lineto(v1.x, v1.y, 0);
  PS_lineto(v2.x, v2.y, 0);
  PS_closepath();
  SetColor(v0.c);
  FillPiece(5);
  return 1;
}

int ReadVertex(ShadingRec* s, Vertex* v) {
  float raw[6] = {};
  int flag = Mesh_ReadVertex(s, raw);
  v->x = raw[0], v->y = raw[1];
  memcpy(v->c, raw + 2, sizeof v->c);
  return flag;
}

// ---- Patches -----------------------------------------------------------------------------------

int ReadPoints(ShadingRec* s, float (*p)[2], int from, int to) {
  for (int i = from; i <= to; i++)
    if (Mesh_ReadValue(s, 0, &p[i][0]) || Mesh_ReadValue(s, 1, &p[i][1])) return 4;
  return 0;
}

}  // namespace

int Shade_FunctionBased(ShadingRec* s) {
  const float x0 = s->Domain[0], x1 = s->Domain[1], y0 = s->Domain[2], y1 = s->Domain[3];
  float c00[4], c01[4], c10[4], c11[4];
  Eval2(s, x0, y0, c00);
  Eval2(s, x0, y1, c01);
  Eval2(s, x1, y0, c10);
  Eval2(s, x1, y1, c11);
  Matrix_Concat(GC.CTM, s->Matrix);
  Shade_FunctionCell(s, c00, c01, c10, c11, x0, x1, y0, y1, 0);
  return 0;
}

int Shade_Axial(ShadingRec* s) {
  const float x0 = s->Coords[0], y0 = s->Coords[1], x1 = s->Coords[2], y1 = s->Coords[3];
  const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0, L = dx * dx + dy * dy;
  // An axis of no length has no direction to shade along.
  if (!(L > 0) || !std::isfinite(L)) return 0;
  float xs[4], ys[4];
  AreaCorners(xs, ys);
  double tmin = INFINITY, tmax = -INFINITY, smin = INFINITY, smax = -INFINITY;
  for (int i = 0; i < 4; i++) {
    const double px = static_cast<double>(xs[i]) - x0, py = static_cast<double>(ys[i]) - y0;
    const double t = (px * dx + py * dy) / L, sd = (px * dy - py * dx) / L;
    tmin = std::fmin(tmin, t), tmax = std::fmax(tmax, t);
    smin = std::fmin(smin, sd), smax = std::fmax(smax, sd);
  }
  Axis a;
  a.dx = static_cast<float>(dx), a.dy = static_cast<float>(dy);
  a.ominX = static_cast<float>(smin * dy), a.ominY = static_cast<float>(-smin * dx);
  a.omaxX = static_cast<float>(smax * dy), a.omaxY = static_cast<float>(-smax * dx);
  const float t0 = s->Domain[0], t1 = s->Domain[1];
  float c0[4], c1[4];
  ColorAt(s, t0, c0);
  ColorAt(s, t1, c1);
  if (s->Extend[0]) {
    Band(a, x0, y0, x0 + tmin * dx, y0 + tmin * dy);
    SetColor(c0);
    FillPiece(5);
  }
  Shade_AxialStrip(s, a, x0, y0, t0, c0, x1, y1, t1, c1, 0);
  if (s->Extend[1]) {
    Band(a, x1, y1, x1 + (tmax - 1) * dx, y1 + (tmax - 1) * dy);
    SetColor(c1);
    FillPiece(5);
  }
  return 0;
}

int Shade_Radial(ShadingRec* s) {
  const Circle C0 = {s->Coords[0], s->Coords[1], s->Coords[2]}, C1 = {s->Coords[3], s->Coords[4], s->Coords[5]};
  // Equal circles sweep no area.
  if (C0.x == C1.x && C0.y == C1.y && C0.r == C1.r) return 0;
  const float t0 = s->Domain[0], t1 = s->Domain[1];
  float c0[4], c1[4];
  ColorAt(s, t0, c0);
  ColorAt(s, t1, c1);
  float xs[4], ys[4];
  AreaCorners(xs, ys);
  if (s->Extend[0]) {
    SetColor(c0);
    RadialExtend(C0, C1, xs, ys);
  }
  Shade_RadialRing(s, C0, t0, c0, C1, t1, c1, 0);
  if (s->Extend[1]) {
    SetColor(c1);
    RadialExtend(C1, C0, xs, ys);
  }
  return 0;
}

int Shade_FreeForm(ShadingRec* s) {
  Mesh_Reset();
  // v holds the triangle being collected (have < 3) or the last one painted (have == 3).
  Vertex v[3];
  int have = 0;
  for (;;) {
    Vertex n;
    const int flag = ReadVertex(s, &n);
    if (flag >= 3) break;
    if (have < 3) {
      // The first triangle, and one that flag 0 started, takes its vertices whatever their flags.
      v[have++] = n;
    } else if (flag == 0) {
      v[0] = n;
      have = 1;
    } else {
      if (flag == 1) v[0] = v[1];  // (Vb, Vc, new); flag 2: (Va, Vc, new)
      v[1] = v[2];
      v[2] = n;
    }
    if (have == 3) Shade_Triangle(v[0], v[1], v[2], 0);
  }
  return 0;
}

int Shade_Lattice(ShadingRec* s) {
  Mesh_Reset();
  const int w = s->VerticesPerRow;
  Vertex* prev = static_cast<Vertex*>(PS_alloc(static_cast<uint32_t>(w), sizeof(Vertex)));
  if (!prev) return 0;
  for (int j = 0; j < w; j++)
    if (ReadVertex(s, &prev[j]) == 4) return 0;
  for (;;) {
    Vertex before, cur;
    if (ReadVertex(s, &before) == 4) return 0;
    for (int j = 1; j < w; j++) {
      Shade_Triangle(before, prev[j - 1], prev[j], 0);
      prev[j - 1] = before;
      if (ReadVertex(s, &cur) == 4) return 0;
      Shade_Triangle(before, cur, prev[j], 0);
      before = cur;
    }
    prev[w - 1] = before;
  }
}

int Shade_PatchMesh(ShadingRec* s) {
  Mesh_Reset();
  float p[12][2] = {};
  float c[4][4] = {};
  bool first = true;
  for (;;) {
    int flag = Mesh_ReadValue(s, -1, nullptr);
    if (flag < 0 || flag >= 4) break;
    // The first patch has no edge to share: it is read whole.
    if (first) flag = 0;
    first = false;
    int from = 0, colour = 0;
    if (flag > 0) {
      float q[4][2], k[2][4];
      const int e = 3 * flag;  // P3, P6 or P9 starts the shared edge
      for (int i = 0; i < 4; i++) memcpy(q[i], p[(e + i) % 12], sizeof q[i]);
      memcpy(k[0], c[flag], sizeof k[0]);
      memcpy(k[1], c[(flag + 1) % 4], sizeof k[1]);
      memcpy(p, q, sizeof q);
      memcpy(c[0], k[0], sizeof k[0]);
      memcpy(c[1], k[1], sizeof k[1]);
      from = 4, colour = 2;
    }
    if (ReadPoints(s, p, from, 11)) return 0;
    if (s->ShadingType == 7) {
      float inner[4][2];
      if (ReadPoints(s, inner, 0, 3)) return 0;
    }
    for (int i = colour; i < 4; i++)
      if (Mesh_ReadColor(s, c[i])) return 0;
    Path_Reset();
    PS_moveto(p[0][0], p[0][1], 0);
    PS_curveto(p[1][0], p[1][1], p[2][0], p[2][1], p[3][0], p[3][1], 0);
    PS_curveto(p[4][0], p[4][1], p[5][0], p[5][1], p[6][0], p[6][1], 0);
    PS_curveto(p[7][0], p[7][1], p[8][0], p[8][1], p[9][0], p[9][1], 0);
    PS_curveto(p[10][0], p[10][1], p[11][0], p[11][1], p[0][0], p[0][1], 0);
    PS_closepath();
    float mean[4];
    for (int i = 0; i < 4; i++)
      mean[i] = static_cast<float>((static_cast<double>(c[0][i]) + c[1][i] + c[2][i] + c[3][i]) * 0.25);
    SetColor(mean);
    FillPiece(5);
  }
  return 0;
}
