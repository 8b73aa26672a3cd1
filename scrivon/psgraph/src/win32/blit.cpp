// The glyph masks' painter (win32.h): an A8 mask composited over the page's RGB24 pixels in an
// opaque colour, as pixman's OVER of a solid source through an A8 mask computes it, so that the
// pixels are those of cairo_mask_surface.
#include <cairo.h>
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "win32.h"

namespace {

// x * y / 255, rounded as pixman rounds.
inline uint32_t Mul(uint32_t x, uint32_t y) {
  const uint32_t t = x * y + 0x80;
  return (t + (t >> 8)) >> 8;
}

// One pixel of the mask over the page pixel *out.
inline void Over(uint32_t* out, uint32_t a, uint32_t r, uint32_t g, uint32_t b, uint32_t solid) {
  if (a == 0) return;
  if (a == 255) {
    *out = solid;
    return;
  }
  const uint32_t d = *out, na = 255 - a;
  const uint32_t nr = std::min<uint32_t>(255, Mul(r, a) + Mul((d >> 16) & 0xFF, na));
  const uint32_t ng = std::min<uint32_t>(255, Mul(g, a) + Mul((d >> 8) & 0xFF, na));
  const uint32_t nb = std::min<uint32_t>(255, Mul(b, a) + Mul(d & 0xFF, na));
  *out = 0xFF000000u | nr << 16 | ng << 8 | nb;
}

// Mul of 16-bit lanes (each product at most 255 * 255, so every step stays within 16 bits).
inline __m128i Mul16(__m128i x, __m128i y) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), _mm_set1_epi16(0x80));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// The pixels out[0..n) under the mask bytes m[0..n), four at a time: the same arithmetic as
// Over in every lane, the pixels under a coverage of 0 left as they were.
void OverRow(uint32_t* out, const unsigned char* m, int n, uint32_t r, uint32_t g, uint32_t b, uint32_t solid) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  const __m128i ink = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(solid & 0xFFFFFFu)), zero);  // b g r 0, twice
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u)), solids = _mm_set1_epi32(static_cast<int>(solid));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t a4;
    memcpy(&a4, m + i, 4);
    if (a4 == 0) continue;
    __m128i* at = reinterpret_cast<__m128i*>(out + i);
    if (a4 == 0xFFFFFFFFu) {
      _mm_storeu_si128(at, solids);
      continue;
    }
    const __m128i d = _mm_loadu_si128(at);
    __m128i a = _mm_cvtsi32_si128(static_cast<int>(a4));
    a = _mm_unpacklo_epi8(a, a);
    a = _mm_unpacklo_epi16(a, a);  // each pixel's coverage in its four bytes
    const __m128i aLow = _mm_unpacklo_epi8(a, zero), aHigh = _mm_unpackhi_epi8(a, zero);
    const __m128i low = _mm_min_epi16(
        full, _mm_add_epi16(Mul16(ink, aLow), Mul16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, aLow))));
    const __m128i high = _mm_min_epi16(
        full, _mm_add_epi16(Mul16(ink, aHigh), Mul16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, aHigh))));
    const __m128i made = _mm_or_si128(_mm_packus_epi16(low, high), opaque);
    const __m128i keep = _mm_cmpeq_epi32(a, zero);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, made)));
  }
  for (; i < n; i++) Over(out + i, m[i], r, g, b, solid);
}

// The page clip's box in pixels, found once a page: valid when the clip is one rectangle of whole
// pixels (the page, or a window's update area).
struct PageBox {
  uint64_t serial = ~uint64_t{0};
  cairo_t* cr = nullptr;
  bool usable = false;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
PageBox g_box;

bool FindPageBox(cairo_t* cr, PageBox* box) {
  box->usable = false;
  Win32_Saved saved(cr);
  cairo_identity_matrix(cr);
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  if (list->status == CAIRO_STATUS_SUCCESS && list->num_rectangles == 1) {
    const cairo_rectangle_t& r = list->rectangles[0];
    const double x1 = r.x + r.width, y1 = r.y + r.height;
    if (r.x == static_cast<int>(r.x) && r.y == static_cast<int>(r.y) && x1 == static_cast<int>(x1) &&
        y1 == static_cast<int>(y1)) {
      box->x0 = static_cast<int>(r.x), box->y0 = static_cast<int>(r.y);
      box->x1 = static_cast<int>(x1), box->y1 = static_cast<int>(y1);
      box->usable = true;
    }
  }
  cairo_rectangle_list_destroy(list);
  return box->usable;
}

}  // namespace

bool Win32_BlitMask(cairo_t* cr, cairo_surface_t* mask, int x, int y, DevColor color, double alpha) {
  if (!cr || !mask || !(alpha >= 1)) return false;
  cairo_surface_t* page = cairo_get_target(cr);
  if (cairo_get_group_target(cr) != page || cairo_surface_get_type(page) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(page) != CAIRO_FORMAT_RGB24 || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER ||
      cairo_surface_get_type(mask) != CAIRO_SURFACE_TYPE_IMAGE || cairo_image_surface_get_format(mask) != CAIRO_FORMAT_A8)
    return false;
  uint64_t serial;
  if (!Win32_PageClipOnly(&serial)) return false;
  double sx, sy, ox, oy;
  cairo_surface_get_device_scale(page, &sx, &sy);
  cairo_surface_get_device_offset(page, &ox, &oy);
  if (sx != 1 || sy != 1 || ox != 0 || oy != 0) return false;
  if (g_box.serial != serial || g_box.cr != cr) {
    g_box.serial = serial, g_box.cr = cr;
    FindPageBox(cr, &g_box);
  }
  if (!g_box.usable) return false;

  const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
  const int x0 = std::max({x, g_box.x0, 0}), y0 = std::max({y, g_box.y0, 0});
  const int x1 = std::min({x + w, g_box.x1, cairo_image_surface_get_width(page)});
  const int y1 = std::min({y + h, g_box.y1, cairo_image_surface_get_height(page)});
  if (x0 >= x1 || y0 >= y1) return true;  // nothing of it on the page
  cairo_surface_flush(page);
  unsigned char* pixels = cairo_image_surface_get_data(page);
  const unsigned char* bits = cairo_image_surface_get_data(mask);
  if (!pixels || !bits) return false;
  const int stride = cairo_image_surface_get_stride(page), maskStride = cairo_image_surface_get_stride(mask);
  const uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  const uint32_t solid = 0xFF000000u | r << 16 | g << 8 | b;
  // The glyph's rows of the page are far apart and seldom in the cache: asked for all at once,
  // so that their loads overlap instead of waiting one after another.
  for (int row = y0; row < y1; row++) {
    const unsigned char* first = pixels + static_cast<size_t>(row) * static_cast<size_t>(stride) + 4 * static_cast<size_t>(x0);
    const unsigned char* last = first + 4 * static_cast<size_t>(x1 - x0 - 1);
    _mm_prefetch(reinterpret_cast<const char*>(first), _MM_HINT_T0);
    if ((reinterpret_cast<uintptr_t>(last) >> 6) != (reinterpret_cast<uintptr_t>(first) >> 6))
      _mm_prefetch(reinterpret_cast<const char*>(last), _MM_HINT_T0);
  }
  for (int row = y0; row < y1; row++) {
    auto* out = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(row) * static_cast<size_t>(stride));
    const unsigned char* m = bits + static_cast<size_t>(row - y) * static_cast<size_t>(maskStride) + (x0 - x);
    OverRow(out + x0, m, x1 - x0, r, g, b, solid);
  }
  cairo_surface_mark_dirty_rectangle(page, x0, y0, x1 - x0, y1 - y0);
  return true;
}
