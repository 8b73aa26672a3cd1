// The Win32 driver's fills, clips and strokes on cairo.
//
// Paths arrive in the page's logical space and go to cairo as they are (the context's matrix is
// the page mapping).  A clip path is a run of parts, each closed by a marker holding its rule; the
// clip is their intersection.  The driver keeps a copy of the clip it applied, so that an
// unchanged clip costs one comparison and a clip that only gained parts applies only those.
#include <cmath>
#include <cstring>
#include <vector>

#include "win32.h"

namespace {

bool IsMarker(int kind) { return kind == PATH_CLIP_NONZERO || kind == PATH_CLIP_EVENODD; }

cairo_fill_rule_t FillRule(int rule) { return rule == PATH_CLIP_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING; }

double Clamp01(float v) {
  if (!(v > 0)) return 0;
  return v > 1 ? 1 : v;
}

// ---- Paths --------------------------------------------------------------------------------------

// cairo keeps device coordinates in 24.8 fixed point: points are kept within a few million pixels.
struct Limits {
  double x, y;
};

Limits PathLimits() {
  const Win32PageMap& m = Win32_Map();
  const double reach = 4.0e6;
  return {reach / std::fmax(std::fabs(m.sx), 1e-9), reach / std::fmax(std::fabs(m.sy), 1e-9)};
}

double Within(double v, double limit) { return v < -limit ? -limit : (v > limit ? limit : v); }

bool Finite(const PathElem& e) { return std::isfinite(e.x) && std::isfinite(e.y); }

// ---- Hatches ------------------------------------------------------------------------------------

// The six hatch styles as 8 x 8 device patterns: horizontal, vertical, falling diagonal,
// rising diagonal, cross, diagonal cross.
bool HatchPixel(int style, int x, int y) {
  switch (style) {
    case 0: return y == 7;
    case 1: return x == 0;
    case 2: return x == y;
    case 3: return x + y == 7;
    case 4: return y == 7 || x == 0;
    case 5: return x == y || x + y == 7;
    default: return true;
  }
}

cairo_pattern_t* HatchPattern(cairo_t* cr, int style, DevColor color) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* bits = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const uint32_t pixel = 0xFF000000u | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
  for (int y = 0; y < 8; y++) {
    auto* row = reinterpret_cast<uint32_t*>(bits + y * stride);
    for (int x = 0; x < 8; x++) row[x] = HatchPixel(style, x, y) ? pixel : 0;
  }
  cairo_surface_mark_dirty(s);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
  cairo_surface_destroy(s);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
  // Pattern space is the context's pixels: the pattern's matrix is the page mapping itself.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (Win32_MatrixUsable(&m)) cairo_pattern_set_matrix(p, &m);
  return p;
}

// The fill's source: the hatch of HatchType, else the driver's colour (alpha applied by the caller).
cairo_pattern_t* SetFillSource(cairo_t* cr, double alpha) {
  if (GC.HatchType >= 0 && GC.HatchType <= 5) {
    cairo_pattern_t* p = HatchPattern(cr, GC.HatchType, Win32_Color());
    if (p) {
      cairo_set_source(cr, p);
      return p;
    }
  }
  Win32_SetSource(cr, Win32_Color(), alpha);
  return nullptr;
}

// Under antialiasing an opaque fill reaches this far past its outline on every side, so that
// fills that share an edge (the colour boxes of plots, surfaces of many patches) leave no light
// seam between them and strips thinner than a pixel still ink it, as the peers' fills do.
constexpr double kFillAdjust = 0.2;  // pixels

// Whether the page is a PDF (the printer's, or a PDF target): paper, no pixels to adjust for.
bool OnVector() {
  return Win32_OnPrinter() || (Win32_Target() && platform::Draw_Kind(Win32_Target()) == platform::DrawKind::Pdf);
}

// Strokes the current path (kept) width pixels wide.
void OutlinePixels(cairo_t* cr, double width) {
  cairo_matrix_t page;
  cairo_get_matrix(cr, &page);
  cairo_identity_matrix(cr);
  cairo_set_line_width(cr, width);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
  cairo_set_matrix(cr, &page);
}

// The one-pixel outline of a fill in its own colour (drawn without antialiasing only, so that
// pieces that meet leave no gap between them).
void OutlineOnePixel(cairo_t* cr) { OutlinePixels(cr, 1.0); }

// ---- Clip state ---------------------------------------------------------------------------------

std::vector<PathElem> g_applied;  // the clip path now in force on the page (empty: the page's)
uint64_t g_clipSerial = 0;        // counts the pages' clips (Win32_PageClipOnly)

bool SameElements(const PathElem* a, const PathElem* b, int n) {
  return n == 0 || memcmp(a, b, static_cast<size_t>(n) * sizeof(PathElem)) == 0;
}

// Applies the parts of elements [from, count): each run up to a marker is one part; a tail
// without a marker is one more under rule.
void ApplyParts(cairo_t* cr, platform::DrawTarget* target, const PathElem* clip, int from, int count, int rule) {
  int start = from;
  for (int i = from; i < count; i++) {
    if (!IsMarker(clip[i].kind)) continue;
    cairo_new_path(cr);
    Win32_AppendPath(cr, clip + start, i - start);
    platform::Draw_ClipPart(target, clip[i].kind == PATH_CLIP_EVENODD ? platform::DrawRule::EvenOdd
                                                                       : platform::DrawRule::Winding);
    start = i + 1;
  }
  if (start < count && (rule == PATH_CLIP_NONZERO || rule == PATH_CLIP_EVENODD)) {
    cairo_new_path(cr);
    Win32_AppendPath(cr, clip + start, count - start);
    platform::Draw_ClipPart(target, rule == PATH_CLIP_EVENODD ? platform::DrawRule::EvenOdd : platform::DrawRule::Winding);
  }
  cairo_new_path(cr);
}

}  // namespace

void Win32_AppendPath(cairo_t* cr, const PathElem* path, int count) {
  const Limits lim = PathLimits();
  for (int i = 0; i < count; i++) {
    const PathElem& e = path[i];
    switch (e.kind) {
      case PATH_MOVETO:
        if (Finite(e)) cairo_move_to(cr, Within(e.x, lim.x), Within(e.y, lim.y));
        break;
      case PATH_CONTROL:
        if (i + 2 < count && path[i + 1].kind == PATH_CONTROL && path[i + 2].kind == PATH_CURVEEND) {
          const PathElem &b = path[i + 1], &c = path[i + 2];
          if (Finite(e) && Finite(b) && Finite(c))
            cairo_curve_to(cr, Within(e.x, lim.x), Within(e.y, lim.y), Within(b.x, lim.x), Within(b.y, lim.y),
                           Within(c.x, lim.x), Within(c.y, lim.y));
          i += 2;
          break;
        }
        [[fallthrough]];
      case PATH_LINETO:
      case PATH_CURVEEND:
        if (Finite(e)) cairo_line_to(cr, Within(e.x, lim.x), Within(e.y, lim.y));
        break;
      case PATH_CLOSE:
        cairo_close_path(cr);
        break;
      default:
        break;  // clip markers
    }
  }
}

void Win32_ClipStateReset(void) {
  g_applied.clear();
  g_clipSerial++;
}

bool Win32_PageClipOnly(uint64_t* serial) {
  *serial = g_clipSerial;
  return g_applied.empty();
}

// ---- Fill ---------------------------------------------------------------------------------------

int Win32_Fill(const PathElem* path, int count, int rule) {
  if (!(GC.FillAlpha > 0)) return 1;
  cairo_t* cr = Win32_Cairo();
  if (!cr || !path || count < 1) return 1;
  const double alpha = Clamp01(GC.FillAlpha);
  int lastMarker = -1;
  for (int i = 0; i < count; i++)
    if (IsMarker(path[i].kind)) lastMarker = i;

  if (lastMarker < 0) {
    cairo_new_path(cr);
    Win32_AppendPath(cr, path, count);
    cairo_set_fill_rule(cr, FillRule(rule));
    cairo_pattern_t* hatch = SetFillSource(cr, alpha);
    if (hatch && alpha < 1) {
      Win32_Saved saved(cr);
      cairo_clip(cr);
      cairo_paint_with_alpha(cr, alpha);
    } else if (!Win32_Antialias() && alpha >= 1 && !hatch) {
      cairo_fill_preserve(cr);
      OutlineOnePixel(cr);
    } else if (alpha >= 1 && !hatch && !OnVector()) {
      cairo_fill_preserve(cr);
      OutlinePixels(cr, 2 * kFillAdjust);
    } else {
      cairo_fill(cr);
    }
    if (hatch) cairo_pattern_destroy(hatch);
    return 1;
  }

  // A path holding markers: the union of its tail with the intersection of its parts, painted
  // once at the fill's alpha.
  Win32_Saved saved(cr);
  cairo_push_group(cr);
  cairo_pattern_t* hatch = SetFillSource(cr, 1.0);
  cairo_new_path(cr);
  Win32_AppendPath(cr, path + lastMarker + 1, count - lastMarker - 1);
  cairo_set_fill_rule(cr, FillRule(rule));
  cairo_fill(cr);
  {
    Win32_Saved parts(cr);
    int start = 0;
    for (int i = 0; i <= lastMarker; i++) {
      if (!IsMarker(path[i].kind)) continue;
      cairo_new_path(cr);
      Win32_AppendPath(cr, path + start, i - start);
      cairo_set_fill_rule(cr, FillRule(path[i].kind));
      cairo_clip(cr);
      start = i + 1;
    }
    cairo_paint(cr);
  }
  if (hatch) cairo_pattern_destroy(hatch);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, alpha);
  return 1;
}

// ---- Clip ---------------------------------------------------------------------------------------

int Win32_Clip(const PathElem* clip, int count, int rule) {
  Win32_FlushText();
  Win32_CaptureAbort();
  if (g_win32.Clip < 1) return 1;
  cairo_t* cr = Win32_PageCairo();
  platform::DrawTarget* target = g_w32.page;
  if (!cr || !target) return 1;
  if (!clip || count < 1) {
    if (!g_applied.empty()) platform::Draw_ClipToPage(target);
    g_applied.clear();
    return 1;
  }
  const int had = static_cast<int>(g_applied.size());
  if (count == had && SameElements(clip, g_applied.data(), count)) return 1;
  if (count > had && had > 0 && IsMarker(g_applied.back().kind) && SameElements(clip, g_applied.data(), had)) {
    // The clip only gained parts: intersect with them.
    ApplyParts(cr, target, clip, had, count, rule);
  } else {
    if (had > 0) platform::Draw_ClipToPage(target);
    ApplyParts(cr, target, clip, 0, count, rule);
  }
  g_applied.assign(clip, clip + count);
  return 1;
}

// ---- Stroke -------------------------------------------------------------------------------------

namespace {

constexpr double kHairline = 2.0;  // pixels
constexpr double kThinnest = 0.25;  // pixels: the thinnest antialiased line

cairo_line_cap_t Cap(int cap) {
  switch (cap) {
    case 1: return CAIRO_LINE_CAP_ROUND;
    case 2: return CAIRO_LINE_CAP_SQUARE;
    default: return CAIRO_LINE_CAP_BUTT;
  }
}

cairo_line_join_t Join(int join) {
  switch (join) {
    case 1: return CAIRO_LINE_JOIN_ROUND;
    case 2: return CAIRO_LINE_JOIN_BEVEL;
    default: return CAIRO_LINE_JOIN_MITER;
  }
}

// The larger singular value of [a c; b d]: how far the pen reaches at most per user unit.
double LargestStretch(double a, double b, double c, double d) {
  const double s = a * a + b * b + c * c + d * d, det = a * d - b * c;
  const double disc = std::sqrt(std::fmax(0.0, s * s - 4 * det * det));
  return std::sqrt(std::fmax(0.0, (s + disc) / 2));
}

// Sets the dash pattern scaled by factor (user units to the units of the matrix in force); a
// pattern cairo would refuse (negative, not finite, all zero) strokes solid.
void SetDashes(cairo_t* cr, double factor) {
  const int n = GC.DashCount < 0 ? 0 : (GC.DashCount > 11 ? 11 : GC.DashCount);
  double dashes[11];
  double sum = 0;
  for (int i = 0; i < n; i++) {
    double v = GC.Dash[i] * factor;
    if (!std::isfinite(v) || v < 0) {
      cairo_set_dash(cr, nullptr, 0, 0);
      return;
    }
    dashes[i] = v;
    sum += v;
  }
  const double offset = GC.DashOffset * factor;
  if (n == 0 || !(sum > 0) || !std::isfinite(sum) || !std::isfinite(offset)) {
    cairo_set_dash(cr, nullptr, 0, 0);
    return;
  }
  cairo_set_dash(cr, dashes, n, offset);
}

}  // namespace

int Win32_Stroke(const PathElem* path, int count) {
  if (!(GC.StrokeAlpha > 0)) return 1;
  cairo_t* cr = Win32_Cairo();
  if (!cr || !path || count < 1) return 1;
  cairo_new_path(cr);
  Win32_AppendPath(cr, path, count);
  Win32_SetSource(cr, Win32_Color(), Clamp01(GC.StrokeAlpha));
  cairo_set_line_cap(cr, Cap(GC.LineCap));
  cairo_set_line_join(cr, Join(GC.LineJoin));
  double miter = GC.MiterLimit;
  cairo_set_miter_limit(cr, std::isfinite(miter) && miter >= 1 ? miter : 1.0);

  // The pen follows the CTM's linear part onto pixels: an ellipse where the CTM is not uniform.
  const Win32PageMap& m = Win32_Map();
  cairo_matrix_t pen;
  cairo_matrix_init(&pen, m.sx * GC.CTM[0], m.sy * GC.CTM[1], m.sx * GC.CTM[2], m.sy * GC.CTM[3], 0, 0);
  const double width = std::fabs(static_cast<double>(GC.LineWidth));
  const double stretch = LargestStretch(pen.xx, pen.yx, pen.xy, pen.yy);
  cairo_matrix_t page;
  cairo_get_matrix(cr, &page);
  // The page's antialiasing samples a 4 x 4 grid per pixel, as the peers do; lines wider than a
  // hairline take cairo's finer grid, whose outlines of wide strokes match the peers' more closely.
  const cairo_antialias_t mode = cairo_get_antialias(cr);
  const bool wide = mode != CAIRO_ANTIALIAS_NONE && width * stretch > kHairline;
  // A PDF (the printer) keeps a thin pen's width: paper is no screen (0 is the thinnest line).
  const bool vector = OnVector();
  const bool usable = Win32_MatrixUsable(&pen) && std::isfinite(width) && std::isfinite(stretch);
  const bool thin = !usable || (!vector && !(width * stretch >= 1.0));
  const bool fine = thin && usable && mode != CAIRO_ANTIALIAS_NONE;
  if (wide || fine) cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  if (fine) {
    // A pen thinner than a pixel under antialiasing inks in proportion to its width, as the peers'
    // sampling gives it: a quarter pixel more than the pen, so that a zero width stays the
    // thinnest line, a quarter pixel.
    cairo_identity_matrix(cr);
    cairo_set_line_width(cr, width * stretch + kThinnest);
    SetDashes(cr, std::isfinite(stretch) ? stretch : 1.0);
  } else if (thin) {
    // A singular CTM, or without antialiasing a pen thinner than a pixel: one pixel wide.
    cairo_identity_matrix(cr);
    cairo_set_line_width(cr, 1.0);
    SetDashes(cr, std::isfinite(stretch) ? stretch : 1.0);
  } else if (vector && !(width * stretch > 0)) {
    // The thinnest line on paper: one dot of a 300 dpi printer (a PDF's pixels are points).
    cairo_identity_matrix(cr);
    cairo_set_line_width(cr, 72.0 / 300);
    SetDashes(cr, std::isfinite(stretch) ? stretch : 1.0);
  } else if (pen.xy == 0 && pen.yx == 0 && std::fabs(pen.xx) == std::fabs(pen.yy)) {
    // A round pen on the pixel grid (the usual case): cairo strokes fastest in its own units.
    const double k = std::fabs(pen.xx);
    cairo_identity_matrix(cr);
    cairo_set_line_width(cr, width * k);
    SetDashes(cr, k);
  } else {
    cairo_set_matrix(cr, &pen);
    cairo_set_line_width(cr, width);
    SetDashes(cr, 1.0);
  }
  cairo_stroke(cr);
  cairo_set_matrix(cr, &page);
  if (wide || fine) cairo_set_antialias(cr, mode);
  return 1;
}
