// Path construction, the bounding box of elements, flattening, reversepath, clip and stroke.
#include <cmath>
#include <cstring>

#include "internal.h"

// Builds the current path in GC.Path and measures, flattens, reverses, clips and strokes it. The
// construction routines turn user coordinates into device coordinates, append elements and move
// GC.CurrentPoint along; a curve is two control elements and an end element. PS_flattenpath
// gathers points and subpath starts in the Flat tables, then writes them back as moves and lines.
// PS_clip adds the path to GC.Clip, where marker elements carry the rule, and narrows GC.ClipBox,
// which PS_stroke consults before it calls the device.
FlatPoint* FlatPoints = nullptr;
int FlatPointCount = 0;
int32_t* FlatSubpathStarts = nullptr;
int FlatSubpathCount = 0;
// Kept squared so that Flatten can compare without square roots; 100 stands for a flatness of 10
// device units.
float FlatToleranceSq = 100.0f;

namespace {

// Does not test the capacity: the caller must have made sure of a free element.
void Append(int kind, float x, float y) { GC.Path[GC.PathCount++] = {kind, x, y}; }

bool LastIs(int kind) { return GC.PathCount > 0 && GC.Path[GC.PathCount - 1].kind == kind; }

// CurrentPoint in the user space of CTM (the plain difference when CTM is singular).
void CurrentPointInUser(float* x, float* y) {
  *x = GC.CurrentPoint[0];
  *y = GC.CurrentPoint[1];
  Matrix_ITransform(GC.CTM, x, y);
}

}  // namespace

int PS_moveto(float x, float y, int relative) {
  // A moveto directly after another one replaces it, so it needs no free element and still works
  // on a full path.
  bool replace = LastIs(PATH_MOVETO);
  if (!replace && GC.PathCount >= GC.PathCapacity) return 0;
  float X, Y;
  if (relative) {
    // The current point is already in device space, so the offset goes through the linear part of
    // the CTM without the translation. With CTM [2 0 0 2 50 50], the offset 3 4 adds 6 and 8.
    X = GC.CurrentPoint[0] + GC.CTM[0] * x + GC.CTM[2] * y;
    Y = GC.CurrentPoint[1] + GC.CTM[1] * x + GC.CTM[3] * y;
  } else {
    UserToDevice(x, y, &X, &Y);
  }
  if (replace) GC.PathCount--;
  GC.CurrentPoint[0] = X, GC.CurrentPoint[1] = Y;
  Append(PATH_MOVETO, X, Y);
  return 1;
}

int PS_lineto(float x, float y, int relative) {
  if (GC.PathCount >= GC.PathCapacity) return 0;
  float X, Y;
  if (relative) {
    X = GC.CurrentPoint[0] + GC.CTM[0] * x + GC.CTM[2] * y;
    Y = GC.CurrentPoint[1] + GC.CTM[1] * x + GC.CTM[3] * y;
  } else {
    UserToDevice(x, y, &X, &Y);
  }
  GC.CurrentPoint[0] = X, GC.CurrentPoint[1] = Y;
  Append(PATH_LINETO, X, Y);
  return 1;
}

int PS_curveto(float x1, float y1, float x2, float y2, float x3, float y3, int relative) {
  // Room for three elements or nothing is appended, so a curve is not cut off in the middle.
  if (GC.PathCount + 3 > GC.PathCapacity) return 0;
  if (relative) {
    float ux, uy;
    // The three pairs are offsets from the same starting point, not from one another.
    CurrentPointInUser(&ux, &uy);
    x1 += ux, y1 += uy, x2 += ux, y2 += uy, x3 += ux, y3 += uy;
  }
  float X, Y;
  UserToDevice(x1, y1, &X, &Y);
  Append(PATH_CONTROL, X, Y);
  UserToDevice(x2, y2, &X, &Y);
  Append(PATH_CONTROL, X, Y);
  UserToDevice(x3, y3, &X, &Y);
  Append(PATH_CURVEEND, X, Y);
  GC.CurrentPoint[0] = X, GC.CurrentPoint[1] = Y;
  return 1;
}

int PS_closepath(void) {
  if (GC.PathCount == 0 || LastIs(PATH_CLOSE)) return 1;
  // Looks back for the moveto that opened the subpath. The close element repeats its coordinates,
  // so the current point returns there and PS_flattenpath can treat the close as a line.
  int i = GC.PathCount - 1;
  while (i >= 0 && GC.Path[i].kind != PATH_MOVETO) i--;
  if (i < 0) return 1;
  if (GC.PathCount >= GC.PathCapacity) return 0;
  float x = GC.Path[i].x, y = GC.Path[i].y;
  GC.CurrentPoint[0] = x, GC.CurrentPoint[1] = y;
  Append(PATH_CLOSE, x, y);
  return 1;
}

namespace {

// Appends the user point as a moveto on an empty path, else as a lineto.
void StartAt(float x, float y) {
  if (GC.PathCount == 0) PS_moveto(x, y, 0);
  else PS_lineto(x, y, 0);
}

}  // namespace

int PS_arc(float xc, float yc, float r, float angle1, float angle2, int negative) {
  // A radius this small counts as the centre point alone.
  if (std::fabs(r) <= 0.0001f) {
    StartAt(xc, yc);
    return 1;
  }
  double a1 = angle1, sweep = static_cast<double>(angle2) - a1;
  if (!std::isfinite(sweep) || !std::isfinite(r) || !std::isfinite(xc) || !std::isfinite(yc)) return 1;
  // angle2 moves by whole turns until it lies on the arc's side of angle1, however far away it
  // was given; a sweep in the arc's own direction keeps all its turns.
  if (!negative && sweep < 0) {
    // An arc from 350 to 10 has a sweep of -340, which becomes 20 here.
    sweep = std::fmod(sweep, 360.0);
    if (sweep < 0) sweep += 360.0;
  } else if (negative && sweep > 0) {
    // The mirrored case: from 10 to 350 in the negative direction, the sweep of 340 becomes -20.
    sweep = std::fmod(sweep, 360.0);
    if (sweep > 0) sweep -= 360.0;
  }
  if (std::fabs(sweep) <= 0.0001) return 1;
  const double step = negative ? -90.0 : 90.0;
  // Pieces beyond what the path can hold would be dropped anyway.
  const long maxPieces = PATH_BUFFER_SIZE / 3 + 1;
  double s = a1, left = sweep;
  for (long piece = 0; piece < maxPieces; piece++) {
    // Full pieces are quarter turns and the last one takes the rest: 200 degrees are drawn as 90,
    // 90 and 20.
    double part = std::fabs(left) < 90.0 ? left : step;
    double e = s + part;
    double rs = s * M_PI / 180.0, re = e * M_PI / 180.0;
    double Sx = r * std::cos(rs), Sy = r * std::sin(rs), Ex = r * std::cos(re), Ey = r * std::sin(re);
    if (piece == 0) StartAt(static_cast<float>(Sx + xc), static_cast<float>(Sy + yc));
    double Mx = (Sx + Ex) / 2, My = (Sy + Ey) / 2, Dx = (Sx - Ex) / 2, Dy = (Sy - Ey) / 2;
    // C, at k times the chord's midpoint M, lies midway between the two control points; t then
    // shifts along the chord until the first one is on the tangent at S. For radius 1 from 0 to 90
    // degrees, M is 0.5 0.5, k about 1.552, C about 0.776 0.776 and t about 0.448, which gives the
    // control points 1 0.552 and 0.552 1.
    double k = (4.0 / std::cos(std::fabs(e - s) * M_PI / 360.0) - 1.0) / 3.0;
    double Cx = k * Mx, Cy = k * My;
    double ds = Dx * Sx + Dy * Sy;
    double t = ds != 0 ? (Sx * Sx + Sy * Sy - (Cx * Sx + Cy * Sy)) / ds : 0;
    double c1x = ds != 0 ? Cx + t * Dx : Sx, c1y = ds != 0 ? Cy + t * Dy : Sy;
    double c2x = ds != 0 ? Cx - t * Dx : Ex, c2y = ds != 0 ? Cy - t * Dy : Ey;
    PS_curveto(static_cast<float>(c1x + xc), static_cast<float>(c1y + yc), static_cast<float>(c2x + xc),
               static_cast<float>(c2y + yc), static_cast<float>(Ex + xc), static_cast<float>(Ey + yc), 0);
    s = e;
    left -= part;
    // Compared with a tolerance, since rounding may leave a tiny rest that would add one more
    // piece.
    if (std::fabs(left) <= 0.0001) break;
  }
  return 1;
}

int PS_arcto(float* x1, float* y1, float* x2, float* y2, float r) {
  if (GC.PathCount == 0) return 0;
  if (std::fabs(r) <= 0.0001f) {
    // With no radius to round by, the line runs to the corner, and both tangent points are
    // reported as the corner.
    PS_lineto(*x1, *y1, 0);
    *x2 = *x1, *y2 = *y1;
    return 1;
  }
  float p0x, p0y;
  CurrentPointInUser(&p0x, &p0y);
  double ax = static_cast<double>(p0x) - *x1, ay = static_cast<double>(p0y) - *y1;
  double bx = static_cast<double>(*x2) - *x1, by = static_cast<double>(*y2) - *y1;
  double la = ax * ax + ay * ay, lb = bx * bx + by * by;
  // Equals the product of both leg lengths times one minus the cosine of the angle between them.
  // It is zero when both legs leave the corner in the same direction, where no tangent circle
  // exists.
  double denom = std::sqrt(la * lb) - (ax * bx + ay * by);
  if (denom == 0 || la == 0 || lb == 0 || !std::isfinite(denom)) {
    PS_lineto(*x1, *y1, 0);
    *x2 = *x1, *y2 = *y1;
    return 1;
  }
  // The magnitude of d is the distance from the corner to either tangent point. From 0 0 with
  // corner 10 0, second point 10 10 and radius 2, a is -10 0, b is 0 10, denom 100 and d 2; t1 and
  // t2 are 0.2, and the tangent points are 8 0 and 10 2.
  double d = (bx * ay - by * ax) * r / denom;
  double t1 = std::fabs(d) / std::sqrt(la), t2 = std::fabs(d) / std::sqrt(lb);
  if (r < 0) t1 = -t1, t2 = -t2;
  double T1x = *x1 + t1 * ax, T1y = *y1 + t1 * ay, T2x = *x1 + t2 * bx, T2y = *y1 + t2 * by;
  if (LastIs(PATH_CLOSE)) PS_moveto(static_cast<float>(T1x), static_cast<float>(T1y), 0);
  else PS_lineto(static_cast<float>(T1x), static_cast<float>(T1y), 0);
  // The control points lie halfway between a tangent point and the corner, 9 0 and 10 1 in the
  // same example.
  PS_curveto(static_cast<float>((T1x + *x1) / 2), static_cast<float>((T1y + *y1) / 2),
             static_cast<float>((T2x + *x1) / 2), static_cast<float>((T2y + *y1) / 2), static_cast<float>(T2x),
             static_cast<float>(T2y), 0);
  *x1 = static_cast<float>(T1x), *y1 = static_cast<float>(T1y);
  *x2 = static_cast<float>(T2x), *y2 = static_cast<float>(T2y);
  return 1;
}

void PS_newpath(void) { Path_Reset(); }

void PS_initclip(void) {
  // Buffer and capacity go back to the base pair together, so the limit tests keep matching the
  // buffer. A count of zero means that there is no clip.
  GC.Clip = GC.ClipBase;
  GC.ClipCount = 0;
  GC.ClipCapacity = GC.ClipBaseCapacity;
  if (GC.Dev && GC.Dev->Clip) GC.Dev->Clip(nullptr, 0, 0);
}

void Path_BBox(const PathElem* elements, int count, const float* matrix, float* box) {
  bool first = true;
  for (int i = 0; i < count; i++) {
    const PathElem& e = elements[i];
    // Closes and markers are left out, while control points count, so the box can be larger than
    // the curve itself. If no element counts, box is not written; callers preset it or test the
    // path first.
    if (e.kind < PATH_MOVETO || e.kind > PATH_CURVEEND) continue;
    float x = e.x, y = e.y;
    if (matrix) Matrix_ITransform(matrix, &x, &y);
    if (first) {
      box[0] = box[2] = x;
      box[1] = box[3] = y;
      first = false;
    } else {
      if (x < box[0]) box[0] = x;
      if (x > box[2]) box[2] = x;
      if (y < box[1]) box[1] = y;
      if (y > box[3]) box[3] = y;
    }
  }
}

namespace {

bool IsMarker(int kind) { return kind == PATH_CLIP_NONZERO || kind == PATH_CLIP_EVENODD; }

void IntersectClipBox(const float* box) {
  // Has to run before ClipCount grows, because a count of zero marks the first clip, which sets
  // the box instead of narrowing it. Later on, 0 0 100 100 met by 50 -20 150 80 becomes 50 0 100
  // 80.
  if (GC.ClipCount == 0) {
    memcpy(GC.ClipBox, box, 4 * sizeof(float));
    return;
  }
  if (box[0] > GC.ClipBox[0]) GC.ClipBox[0] = box[0];
  if (box[1] > GC.ClipBox[1]) GC.ClipBox[1] = box[1];
  if (box[2] < GC.ClipBox[2]) GC.ClipBox[2] = box[2];
  if (box[3] < GC.ClipBox[3]) GC.ClipBox[3] = box[3];
}

}  // namespace

int PS_clip(int rule) {
  const int n = GC.PathCount;
  // The extra element is for the marker that may be appended after the path.
  if (static_cast<long>(n) + GC.ClipCount + 1 > GC.ClipCapacity) return ErrorId(PS_Errors.limitcheck);
  if (n < 2) {
    // A clip to nothing: nothing can be painted until the clip is reset.
    memset(GC.ClipBox, 0, sizeof GC.ClipBox);
    if (GC.ClipCount == 0) {
      // The lone marker makes ClipCount nonzero, so ClipBoxEmpty consults the zeroed box and
      // reports it as empty.
      GC.Clip[0] = {rule, 0, 0};
      GC.ClipCount = 1;
    }
    return 0;
  }
  float box[4] = {0, 0, 0, 0};
  Path_BBox(GC.Path, n, nullptr, box);
  int last = -1, markers = 0;
  bool inner = false;
  for (int i = 0; i < n; i++) {
    if (!IsMarker(GC.Path[i].kind)) continue;
    markers++;
    last = i;
    if (i != n - 1) inner = true;
  }
  if (inner) {
    // The path is a clip path (clippath) followed by more elements P: P joins every part.
    PS_message("PS_clip: ", "concatenating clippath with a <path>");
    long tail = n - 1 - last;
    // An upper bound: the tail and a marker for each marked part, plus the elements before the
    // last marker.
    if (GC.ClipCount + static_cast<long>(markers) * (n - last) + last > GC.ClipCapacity)
      return ErrorId(PS_Errors.limitcheck);
    IntersectClipBox(box);
    const PathElem* p = GC.Path;
    // With m for a marker, a path A m B m P enters the clip as A P m B P m.
    for (int i = 0; i <= last; i++) {
      if (!IsMarker(p[i].kind)) {
        GC.Clip[GC.ClipCount++] = p[i];
        continue;
      }
      for (long j = 0; j < tail; j++) GC.Clip[GC.ClipCount++] = p[last + 1 + j];
      if (p[i].kind != rule) PS_message("PS_clip WARNING: ", "inconsistent concatenating clippath with a <path>");
      GC.Clip[GC.ClipCount++] = p[i];
    }
  } else {
    IntersectClipBox(box);
    memmove(GC.Clip + GC.ClipCount, GC.Path, static_cast<size_t>(n) * sizeof(PathElem));
    GC.ClipCount += n;
    // A path taken unchanged from clippath already ends in its own marker and gets no second one.
    if (!IsMarker(GC.Path[n - 1].kind)) GC.Clip[GC.ClipCount++] = {rule, 0, 0};
  }
  if (GC.Dev && GC.Dev->Clip) GC.Dev->Clip(GC.Clip, GC.ClipCount, rule);
  return 0;
}

// Without a clip the box is not consulted. Zero width or height counts as empty.
bool ClipBoxEmpty() { return GC.ClipCount > 0 && (GC.ClipBox[0] >= GC.ClipBox[2] || GC.ClipBox[1] >= GC.ClipBox[3]); }

int PS_stroke(void) {
  if (ClipBoxEmpty()) return 0;
  if (BBoxAcc.enable && GC.PathCount > 0) {
    float box[4];
    bool any = false;
    // Path_BBox leaves box unset if the path holds nothing but closes and markers, so one element
    // with a counted point must be found first.
    for (int i = 0; i < GC.PathCount && !any; i++) any = GC.Path[i].kind <= PATH_CURVEEND;
    if (any) {
      Path_BBox(GC.Path, GC.PathCount, nullptr, box);
      BBox_AddPoint(box[0], box[1]);
      BBox_AddPoint(box[2], box[3]);
    }
  }
  if (GC.Dev && GC.Dev->Stroke) GC.Dev->Stroke(GC.Path, GC.PathCount);
  return 0;
}

// ---- Flattening --------------------------------------------------------------------------------

namespace {

void AddFlatPoint(double x, double y) {
  // Once the table is full the last slot is overwritten: the newest point survives and nothing is
  // written past the end.
  int i = FlatPointCount < FLAT_MAXPOINTS ? FlatPointCount++ : FLAT_MAXPOINTS - 1;
  FlatPoints[i] = {Float_ToInt(x), Float_ToInt(y)};
}

// The tolerance as used: setflat takes any number, so zero, negative and NaN values (which would
// halve forever) and huge ones are brought into the range PostScript gives flatness.
double ClampedTolerance() {
  // The limits are squares, 0.04 for a flatness of 0.2 and 10000 for 100. A flatness of 0.1
  // arrives as 0.01 and is raised to 0.04; NaN gives 25, a flatness of 5.
  double t = FlatToleranceSq;
  if (!(t >= 0.04)) return std::isnan(t) ? 25.0 : 0.04;
  return t > 10000.0 ? 10000.0 : t;
}

// Adds the end point of each flat piece but not the start p0, which the caller must have added
// already. The depth and table limits end the recursion with a straight line to p3.
void Flatten(const double* p0, const double* p1, const double* p2, const double* p3, double tol, int depth) {
  if (FlatPointCount >= FLAT_MAXPOINTS || depth >= FLAT_MAXDEPTH) {
    AddFlatPoint(p3[0], p3[1]);
    return;
  }
  double cx = p3[0] - p0[0], cy = p3[1] - p0[1];
  double L = cx * cx + cy * cy;
  bool flat;
  if (L > 0) {
    // Cross products with the chord; squared and divided by L they are the squared distances of
    // the control points from it. For a chord from 0 0 to 100 0 and a control point 30 8, c1 is
    // -800, and 640000 / 10000 gives 64.
    double c1 = (p1[0] - p0[0]) * cy - (p1[1] - p0[1]) * cx;
    double c2 = (p2[0] - p0[0]) * cy - (p2[1] - p0[1]) * cx;
    flat = c1 * c1 / L <= tol && c2 * c2 / L <= tol;
  } else {
    // A curve that ends where it starts (a loop): flat once its control points are near the ends.
    double d1 = (p1[0] - p0[0]) * (p1[0] - p0[0]) + (p1[1] - p0[1]) * (p1[1] - p0[1]);
    double d2 = (p2[0] - p0[0]) * (p2[0] - p0[0]) + (p2[1] - p0[1]) * (p2[1] - p0[1]);
    flat = d1 <= tol && d2 <= tol;
  }
  if (flat) {
    AddFlatPoint(p3[0], p3[1]);
    return;
  }
  double a[2], b[2], c[2], ab[2], bc[2], m[2];
  for (int k = 0; k < 2; k++) {
    // Halves the curve by repeated midpoints; m lies on the curve, ending the first half and
    // starting the second.
    a[k] = (p0[k] + p1[k]) / 2, b[k] = (p1[k] + p2[k]) / 2, c[k] = (p2[k] + p3[k]) / 2;
    ab[k] = (a[k] + b[k]) / 2, bc[k] = (b[k] + c[k]) / 2, m[k] = (ab[k] + bc[k]) / 2;
  }
  // The first half goes first, so that the points reach the table in path order.
  Flatten(p0, a, ab, m, tol, depth + 1);
  Flatten(m, bc, c, p3, tol, depth + 1);
}

}  // namespace

void Bezier_Flatten(const float* p0, const float* p1, const float* p2, const float* p3) {
  double q0[2] = {p0[0], p0[1]}, q1[2] = {p1[0], p1[1]}, q2[2] = {p2[0], p2[1]}, q3[2] = {p3[0], p3[1]};
  Flatten(q0, q1, q2, q3, ClampedTolerance(), 0);
}

namespace {

void StartFlatSubpath() {
  int i = FlatSubpathCount < FLAT_MAXSUBPATHS ? FlatSubpathCount++ : FLAT_MAXSUBPATHS - 1;
  FlatSubpathStarts[i] = FlatPointCount;
}

}  // namespace

int PS_flattenpath(void) {
  FlatToleranceSq = GC.Flatness * GC.Flatness;
  FlatPointCount = 0;
  FlatSubpathCount = 0;
  const PathElem* p = GC.Path;
  const int n = GC.PathCount;
  for (int i = 0; i < n; i++) {
    switch (p[i].kind) {
      case PATH_MOVETO:
        StartFlatSubpath();
        AddFlatPoint(p[i].x, p[i].y);
        break;
      case PATH_LINETO:
      case PATH_CLOSE:
        if (FlatSubpathCount == 0) StartFlatSubpath();
        AddFlatPoint(p[i].x, p[i].y);
        break;
      case PATH_CONTROL:
        // The curve starts at the element before it, so one must exist, and both following
        // elements must be there too.
        if (i + 2 < n && i > 0) {
          if (FlatSubpathCount == 0) StartFlatSubpath();
          float s[2] = {p[i - 1].x, p[i - 1].y}, c1[2] = {p[i].x, p[i].y}, c2[2] = {p[i + 1].x, p[i + 1].y},
                e[2] = {p[i + 2].x, p[i + 2].y};
          Bezier_Flatten(s, c1, c2, e);
        }
        // With the loop's own step this passes the three elements of the curve.
        i += 2;
        break;
      default:
        break;
    }
  }
  // From here on p is not read again; the points are in the tables, so the path can be rebuilt in
  // place.
  Path_Reset();
  if (FlatPointCount >= FLAT_MAXPOINTS || FlatPointCount > GC.PathCapacity)
    PS_message("WARNING: Too long path in: ", "flattenpath");
  if (FlatSubpathCount >= FLAT_MAXSUBPATHS) PS_message("WARNING: Too many Sub Pathes in ", "flattenpath");
  for (int s = 0; s < FlatSubpathCount; s++) {
    // A subpath ends where the next one starts, and the last one ends with the table.
    int from = FlatSubpathStarts[s], to = s + 1 < FlatSubpathCount ? FlatSubpathStarts[s + 1] : FlatPointCount;
    for (int i = from; i < to && GC.PathCount < GC.PathCapacity; i++) {
      float x = static_cast<float>(FlatPoints[i].x), y = static_cast<float>(FlatPoints[i].y);
      Append(i == from ? PATH_MOVETO : PATH_LINETO, x, y);
      GC.CurrentPoint[0] = x, GC.CurrentPoint[1] = y;
    }
  }
  return 0;
}

void PS_reversepath(void) {
  const int n = GC.PathCount;
  if (n == 0) return;
  PathElem* copy = static_cast<PathElem*>(xmalloc(static_cast<size_t>(n) * sizeof(PathElem), "PSGRAPH"));
  if (!copy) return;  // the path stays as it was
  memcpy(copy, GC.Path, static_cast<size_t>(n) * sizeof(PathElem));
  Path_Reset();
  int i = 0;
  while (i < n) {
    if (copy[i].kind > PATH_CURVEEND) {
      i++;
      continue;
    }
    int start = i, j = i + 1;
    while (j < n && copy[j].kind >= PATH_LINETO && copy[j].kind <= PATH_CURVEEND) j++;
    bool closed = j < n && copy[j].kind == PATH_CLOSE;
    int previous = -1;
    for (int k = j - 1; k >= start; k--) {
      int kind;
      // An element's kind says how its point is reached, so kinds change in reverse. Move a,
      // control b, control c, curve end d, line e becomes move e, line d, control c, control b,
      // curve end a.
      if (k == j - 1) kind = PATH_MOVETO;
      else if (copy[k].kind == PATH_CONTROL) kind = PATH_CONTROL;
      else kind = previous == PATH_CONTROL ? PATH_CURVEEND : PATH_LINETO;
      previous = kind;
      if (GC.PathCount >= GC.PathCapacity) continue;
      Append(kind, copy[k].x, copy[k].y);
      GC.CurrentPoint[0] = copy[k].x, GC.CurrentPoint[1] = copy[k].y;
    }
    if (closed) {
      // Closes to the new moveto, which is the old end of the subpath.
      PS_closepath();
      j++;
    }
    i = j;
  }
  xfree(copy, "PSGRAPH");
}

int Path_AppendPageRect(void) {
  if (GC.PathCount + 5 > GC.PathCapacity) return 0;
  // Converts points to units of 1000 per inch, with y negative down the page. A page of 612 by 792
  // gives W 8500 and H 11000.
  float W = PageSize[0] * 1000.0f / 72.0f, H = PageSize[1] * 1000.0f / 72.0f;
  Append(PATH_MOVETO, 0, 0);
  Append(PATH_LINETO, W, 0);
  Append(PATH_LINETO, W, -H);
  Append(PATH_LINETO, 0, -H);
  Append(PATH_CLOSE, 0, 0);
  GC.CurrentPoint[0] = 0, GC.CurrentPoint[1] = 0;
  return 1;
}
