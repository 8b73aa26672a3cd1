// The glyph masks' filler (win32.h): a pixel's coverage is the share of 15 sample rows across it
// that the shape covers under the nonzero rule, each row's spans taken exactly across the pixel
// (curves flattened to within a tenth of a pixel): the sampling of cairo's default scan converter,
// without its general machinery (a glyph's mask in a fraction of the time of cairo_fill).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "win32.h"

namespace {

constexpr int kRows = 15;  // sample rows a pixel, as cairo's default scan converter takes them

struct EdgeLine {
  double x, dxdy;  // x at the first sample row it crosses, and its step a sample row
  int first, last;  // the sample rows it crosses, [first, last)
  int dir;          // +1 downwards, -1 upwards
  double at;        // x at the sample row in hand
};

struct Scratch {
  std::vector<EdgeLine> edges;
  std::vector<EdgeLine*> active;
  std::vector<float> coverage;  // a pixel row's coverage, w + 2 cells
  std::vector<float> runs;      // and its whole-pixel runs as differences
};

// An edge from (x0, y0) to (x1, y1), in sample rows: row r is sampled at y = (r + 0.5) / kRows.
void AddEdge(Scratch* s, double x0, double y0, double x1, double y1, int h) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || y0 == y1) return;
  int dir = 1;
  if (y0 > y1) {
    std::swap(x0, x1), std::swap(y0, y1);
    dir = -1;
  }
  const int first = std::max(0, static_cast<int>(std::ceil(y0 * kRows - 0.5)));
  const int last = std::min(h * kRows, static_cast<int>(std::ceil(y1 * kRows - 0.5)));
  if (first >= last) return;
  const double dxdy = (x1 - x0) / (y1 - y0);
  const double y = (first + 0.5) / kRows;
  s->edges.push_back({x0 + (y - y0) * dxdy, dxdy / kRows, first, last, dir, 0});
}

// The segments of a cubic Bezier curve, enough for the polyline to stay within a tenth of a pixel
// (cairo's default tolerance).
int CurveSteps(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
  constexpr double kTolerance = 0.1;
  const double ax = x0 - 2 * x1 + x2, ay = y0 - 2 * y1 + y2, bx = x1 - 2 * x2 + x3, by = y1 - 2 * y2 + y3;
  const double dd = std::sqrt(std::max(ax * ax + ay * ay, bx * bx + by * by));
  const double n = std::ceil(std::sqrt(0.75 * dd / kTolerance));
  return !(n >= 1) ? 1 : n > 256 ? 256 : static_cast<int>(n);
}

// Adds the span [a, b) of one sample row to the pixel row's coverage.
inline void Span(Scratch* s, double a, double b, int w) {
  a = std::clamp(a, 0.0, static_cast<double>(w)), b = std::clamp(b, 0.0, static_cast<double>(w));
  if (b <= a) return;
  constexpr float kWeight = 1.0f / kRows;
  const int ia = static_cast<int>(a), ib = static_cast<int>(b);
  if (ia == ib) {
    s->coverage[ia] += static_cast<float>(b - a) * kWeight;
    return;
  }
  s->coverage[ia] += static_cast<float>(ia + 1 - a) * kWeight;
  s->runs[ia + 1] += kWeight;
  s->runs[ib] -= kWeight;
  s->coverage[ib] += static_cast<float>(b - ib) * kWeight;
}

}  // namespace

bool Win32_FillMask(const PathElem* shape, size_t count, double dx, double dy, cairo_surface_t* mask) {
  if (!mask || cairo_surface_get_type(mask) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(mask) != CAIRO_FORMAT_A8)
    return false;
  const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
  if (w < 1 || h < 1) return false;
  static Scratch s;  // kept for the next glyph
  s.edges.clear();
  // The sub-path's start and the current point; a sub-path left open is closed, as a fill does.
  bool current = false;
  double sx = 0, sy = 0, cx = 0, cy = 0;
  auto close = [&]() {
    if (current) AddEdge(&s, cx, cy, sx, sy, h);
    cx = sx, cy = sy;
  };
  for (size_t i = 0; i < count; i++) {
    const PathElem& e = shape[i];
    const double x = e.x + dx, y = e.y + dy;
    if (e.kind == PATH_MOVETO) {
      close();
      sx = cx = x, sy = cy = y;
      current = true;
    } else if (e.kind == PATH_LINETO) {
      if (!current) {
        sx = cx = x, sy = cy = y;
        current = true;
        continue;
      }
      AddEdge(&s, cx, cy, x, y, h);
      cx = x, cy = y;
    } else if (e.kind == PATH_CONTROL && i + 2 < count) {
      const double x2 = shape[i + 1].x + dx, y2 = shape[i + 1].y + dy;
      const double x3 = shape[i + 2].x + dx, y3 = shape[i + 2].y + dy;
      i += 2;
      if (!current) {
        sx = cx = x, sy = cy = y;
        current = true;
      }
      const int n = CurveSteps(cx, cy, x, y, x2, y2, x3, y3);
      double px = cx, py = cy;
      for (int k = 1; k <= n; k++) {
        const double t = static_cast<double>(k) / n, u = 1 - t;
        const double qx = k == n ? x3 : u * u * u * cx + 3 * u * u * t * x + 3 * u * t * t * x2 + t * t * t * x3;
        const double qy = k == n ? y3 : u * u * u * cy + 3 * u * u * t * y + 3 * u * t * t * y2 + t * t * t * y3;
        AddEdge(&s, px, py, qx, qy, h);
        px = qx, py = qy;
      }
      cx = x3, cy = y3;
    } else if (e.kind == PATH_CLOSE) {
      close();
    }
  }
  close();
  cairo_surface_flush(mask);
  unsigned char* bits = cairo_image_surface_get_data(mask);
  if (!bits) return false;
  const int stride = cairo_image_surface_get_stride(mask);
  // The edges by their first sample row; those that cross a row are its active ones, kept in
  // order of their crossings' x (from one sample row to the next the order seldom changes, so an
  // insertion sort is nearly a pass).
  std::sort(s.edges.begin(), s.edges.end(), [](const EdgeLine& a, const EdgeLine& b) { return a.first < b.first; });
  s.active.clear();
  size_t next = 0;
  s.coverage.assign(static_cast<size_t>(w) + 2, 0.0f);
  s.runs.assign(static_cast<size_t>(w) + 2, 0.0f);
  for (int y = 0; y < h; y++) {
    for (int r = y * kRows; r < (y + 1) * kRows; r++) {
      while (next < s.edges.size() && s.edges[next].first <= r) s.active.push_back(&s.edges[next++]);
      if (s.active.empty()) continue;
      size_t kept = 0;
      for (EdgeLine* e : s.active) {
        if (e->last <= r) continue;
        e->at = e->x + e->dxdy * (r - e->first);
        s.active[kept++] = e;
      }
      s.active.resize(kept);
      for (size_t i = 1; i < kept; i++) {
        EdgeLine* e = s.active[i];
        size_t j = i;
        for (; j > 0 && s.active[j - 1]->at > e->at; j--) s.active[j] = s.active[j - 1];
        s.active[j] = e;
      }
      // The nonzero rule's spans between the crossings.
      int winding = 0;
      double from = 0;
      for (const EdgeLine* e : s.active) {
        const int before = winding;
        winding += e->dir;
        if (before == 0) from = e->at;
        else if (winding == 0) Span(&s, from, e->at, w);
      }
    }
    unsigned char* out = bits + static_cast<size_t>(y) * static_cast<size_t>(stride);
    float run = 0;
    for (int x = 0; x < w; x++) {
      run += s.runs[x];
      const float c = std::min(1.0f, s.coverage[x] + run);
      out[x] = static_cast<unsigned char>(c * 255 + 0.5f);
    }
    std::fill(s.coverage.begin(), s.coverage.end(), 0.0f);
    std::fill(s.runs.begin(), s.runs.end(), 0.0f);
  }
  cairo_surface_mark_dirty(mask);
  return true;
}
