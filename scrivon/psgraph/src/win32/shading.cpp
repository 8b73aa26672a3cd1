// The screen and printer driver's Shading slot.  The driver paints no shading itself: it declines
// every one, so that the graphics module cuts it into flat pieces that arrive through Fill.  From
// the offer until the call with null the driver's Fill draws those pieces without antialiasing
// and without the one-pixel outline of ordinary unantialiased fills: pieces that share an edge
// then meet exactly (soft edges would blend with the page between them and leave faint seams, an
// outline would push each piece half a pixel over its neighbour).  Only the pieces change: the
// clip, set before the offer, keeps the antialiasing it was made with.
//
// On a raster page the pieces go into an image of their own the size of the clip's box, without
// a clip and without a saved state per piece, and that image is put onto the page through the clip
// once, when the shading ends (or before anything else is drawn).  A shading of thousands of
// pieces then costs the clip once instead of once per piece.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "win32.h"

namespace {

// The driver's own Fill while the pieces of a declined shading are drawn (else null), and the
// record whose slot was replaced.
int (*g_ownFill)(const PathElem* path, int count, int rule) = nullptr;
OutputDriver* g_driver = nullptr;

// The image of the current shading's pieces.  x, y: its place on the page in pixels; page: the
// page context's matrix it was made for.  tried: made, or found not to be possible, for this
// shading; empty: the clip leaves nothing to draw.
struct PieceImage {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  int x = 0, y = 0;
  cairo_matrix_t page{};
  bool tried = false, empty = false;
};
PieceImage g_image;

// Larger images are not made (the pieces go onto the page one by one): 64 MB.
constexpr double kMaxImagePixels = 16.0 * 1024 * 1024;

void SetImageMatrix(const cairo_matrix_t& page) {
  cairo_matrix_t shift, m;
  cairo_matrix_init_translate(&shift, -g_image.x, -g_image.y);
  cairo_matrix_multiply(&m, &page, &shift);
  cairo_set_matrix(g_image.cr, &m);
  g_image.page = page;
}

bool OnRasterPage(cairo_t* page) {
  if (Win32_OnPrinter()) return false;
  platform::DrawTarget* t = Win32_Target();
  if (!t || platform::Draw_Kind(t) != platform::DrawKind::Image) return false;
  cairo_surface_t* target = cairo_get_target(page);
  if (cairo_get_group_target(page) != target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
    return false;
  double sx, sy, ox, oy;
  cairo_surface_get_device_scale(target, &sx, &sy);
  cairo_surface_get_device_offset(target, &ox, &oy);
  return sx == 1 && sy == 1 && ox == 0 && oy == 0;
}

// The context the pieces go to: the image (made at the first piece), or null for the page itself.
cairo_t* ImageFor(cairo_t* page) {
  if (g_image.cr) {
    cairo_matrix_t m;
    cairo_get_matrix(page, &m);
    if (std::memcmp(&m, &g_image.page, sizeof m) != 0) SetImageMatrix(m);
    return g_image.cr;
  }
  if (g_image.tried || !OnRasterPage(page)) {
    g_image.tried = true;
    return nullptr;
  }
  g_image.tried = true;
  cairo_surface_t* target = cairo_get_target(page);
  const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
  double x1, y1, x2, y2;
  cairo_clip_extents(page, &x1, &y1, &x2, &y2);
  const double xs[4] = {x1, x2, x2, x1}, ys[4] = {y1, y1, y2, y2};
  double left = width, top = height, right = 0, bottom = 0;
  for (int i = 0; i < 4; i++) {
    double x = xs[i], y = ys[i];
    cairo_user_to_device(page, &x, &y);
    if (!std::isfinite(x) || !std::isfinite(y)) return nullptr;
    left = std::fmin(left, x), right = std::fmax(right, x);
    top = std::fmin(top, y), bottom = std::fmax(bottom, y);
  }
  const int x0 = static_cast<int>(std::fmax(0, std::floor(left))), y0 = static_cast<int>(std::fmax(0, std::floor(top)));
  const int xe = static_cast<int>(std::fmin(width, std::ceil(right))), ye = static_cast<int>(std::fmin(height, std::ceil(bottom)));
  if (xe <= x0 || ye <= y0) {
    g_image.empty = true;
    return nullptr;
  }
  if (static_cast<double>(xe - x0) * (ye - y0) > kMaxImagePixels) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, xe - x0, ye - y0);
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  g_image.surface = surface;
  g_image.cr = cr;
  g_image.x = x0;
  g_image.y = y0;
  cairo_matrix_t m;
  cairo_get_matrix(page, &m);
  SetImageMatrix(m);
  return cr;
}

// Puts the pieces drawn so far onto the page through its clip and drops the image.
void FlushImage() {
  if (!g_image.cr) return;
  cairo_t* page = Win32_Cairo();
  if (page) {
    cairo_surface_flush(g_image.surface);
    Win32_Saved saved(page);
    cairo_identity_matrix(page);
    cairo_set_operator(page, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(page, g_image.surface, g_image.x, g_image.y);
    cairo_pattern_set_filter(cairo_get_source(page), CAIRO_FILTER_NEAREST);
    cairo_paint(page);
  }
  cairo_destroy(g_image.cr);
  cairo_surface_destroy(g_image.surface);
  g_image = PieceImage{};
}

// A piece of one straight sub-path (a triangle, a cell, a band) filled into the image by sampling
// pixel centres, as cairo fills without antialiasing: a pixel is inked when its centre lies inside
// (left and top edges in, right and bottom edges out), so pieces that share an edge share no pixel
// and leave none out.  Each edge is taken from its upper end, so that the two pieces on either
// side of it cross every row at the same place.  False when the path is anything else (curves,
// several sub-paths, many points): cairo fills it then.
bool FillPolygon(const PathElem* path, int count, int rule, DevColor color) {
  constexpr int kMaxPoints = 16;
  if (count < 3 || path[0].kind != PATH_MOVETO) return false;
  double xs[kMaxPoints], ys[kMaxPoints];
  int n = 0;
  cairo_matrix_t m;
  cairo_get_matrix(g_image.cr, &m);
  for (int i = 0; i < count; i++) {
    const PathElem& e = path[i];
    if (e.kind == PATH_CLOSE && i == count - 1) break;
    if ((i > 0 && e.kind != PATH_LINETO) || n == kMaxPoints) return false;
    double x = e.x, y = e.y;
    cairo_matrix_transform_point(&m, &x, &y);
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return false;
    xs[n] = x, ys[n] = y;
    n++;
  }
  if (n < 3) return true;  // no area
  const int width = cairo_image_surface_get_width(g_image.surface);
  const int height = cairo_image_surface_get_height(g_image.surface);
  double top = ys[0], bottom = ys[0];
  for (int i = 1; i < n; i++) top = std::fmin(top, ys[i]), bottom = std::fmax(bottom, ys[i]);
  const int firstRow = std::max(0, static_cast<int>(std::ceil(top - 0.5)));
  const int endRow = std::min(height, static_cast<int>(std::ceil(bottom - 0.5)));
  if (firstRow >= endRow) return true;
  const uint32_t pixel = 0xFF000000u | (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
  unsigned char* data = cairo_image_surface_get_data(g_image.surface);
  const int stride = cairo_image_surface_get_stride(g_image.surface);
  cairo_surface_flush(g_image.surface);
  struct Crossing {
    double x;
    int winding;
  };
  for (int row = firstRow; row < endRow; row++) {
    const double yc = row + 0.5;
    Crossing crossings[kMaxPoints];
    int k = 0;
    for (int i = 0; i < n; i++) {
      const int j = i + 1 == n ? 0 : i + 1;
      const bool down = ys[i] < ys[j];
      const double x0 = down ? xs[i] : xs[j], y0 = down ? ys[i] : ys[j];
      const double x1 = down ? xs[j] : xs[i], y1 = down ? ys[j] : ys[i];
      if (!(y0 <= yc && yc < y1)) continue;
      crossings[k++] = {x0 + (yc - y0) * (x1 - x0) / (y1 - y0), down ? 1 : -1};
    }
    std::sort(crossings, crossings + k, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
    auto* line = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(row) * stride);
    int winding = 0;
    for (int c = 0; c + 1 < k; c++) {
      winding += crossings[c].winding;
      const bool inside = rule == PATH_CLIP_EVENODD ? (c + 1) % 2 == 1 : winding != 0;
      if (!inside) continue;
      const int from = std::max(0, static_cast<int>(std::ceil(crossings[c].x - 0.5)));
      const int to = std::min(width, static_cast<int>(std::ceil(crossings[c + 1].x - 0.5)));
      for (int x = from; x < to; x++) line[x] = pixel;
    }
  }
  cairo_surface_mark_dirty(g_image.surface);
  return true;
}

int OwnFill(const PathElem* path, int count, int rule) {
  FlushImage();
  g_image.tried = true;  // what follows goes onto the page, in order
  return g_ownFill ? g_ownFill(path, count, rule) : 1;
}

int PieceFill(const PathElem* path, int count, int rule) {
  for (int i = 0; i < count; i++)
    if (path[i].kind == PATH_CLIP_NONZERO || path[i].kind == PATH_CLIP_EVENODD) return OwnFill(path, count, rule);
  // Hatched or translucent pieces are the driver's own business.
  if ((GC.HatchType >= 0 && GC.HatchType <= 5) || !(GC.FillAlpha >= 1)) return OwnFill(path, count, rule);
  cairo_t* page = Win32_Cairo();
  if (!page || !path || count < 1) return 1;
  const cairo_fill_rule_t fillRule = rule == PATH_CLIP_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
  if (cairo_t* cr = ImageFor(page)) {
    if (FillPolygon(path, count, rule, Win32_Color())) return 1;
    cairo_new_path(cr);
    Win32_AppendPath(cr, path, count);
    cairo_set_fill_rule(cr, fillRule);
    Win32_SetSource(cr, Win32_Color());
    cairo_fill(cr);
    return 1;
  }
  if (g_image.empty) return 1;  // wholly clipped away
  Win32_Saved saved(page);
  cairo_set_antialias(page, CAIRO_ANTIALIAS_NONE);
  cairo_new_path(page);
  Win32_AppendPath(page, path, count);
  cairo_set_fill_rule(page, fillRule);
  Win32_SetSource(page, Win32_Color());
  cairo_fill(page);
  return 1;
}

}  // namespace

int Win32_Shading(ShadingRec* shading) {
  if (shading) {
    Win32_FlushText();
    OutputDriver* d = GC.Dev;
    if (!g_ownFill && d && d->Fill && d->Fill != PieceFill) {
      g_driver = d;
      g_ownFill = d->Fill;
      d->Fill = PieceFill;
    }
    FlushImage();
    g_image = PieceImage{};
    // On a raster page the painter need not split pieces below a pixel.
    cairo_t* page = Win32_Cairo();
    if (page && OnRasterPage(page)) {
      const Win32PageMap& m = Win32_Map();
      const double perUnit = std::fmax(std::fabs(m.sx), std::fabs(m.sy));
      if (perUnit > 0 && std::isfinite(perUnit)) Shading_PixelSize = static_cast<float>(1 / perUnit);
    }
  } else if (g_ownFill) {
    FlushImage();
    g_image = PieceImage{};
    g_driver->Fill = g_ownFill;
    g_ownFill = nullptr;
    g_driver = nullptr;
  }
  return 0;
}
