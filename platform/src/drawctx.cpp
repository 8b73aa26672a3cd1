// Drawing contexts on cairo: image, PDF and caller's targets, the page's saved states, clips as
// parts, pixel copies and PNG files.
#include "platform/drawctx.h"

#include <cairo-pdf.h>
#include <png.h>
#include <zlib.h>
#include <emmintrin.h>
#include <xmmintrin.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/system.h"
#include "pngpack.h"

namespace platform {

struct DrawTarget {
  DrawKind kind = DrawKind::Image;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  bool pageOpen = false;
  bool antialias = true;
  DrawMapping mapping;
};

namespace {

constexpr int kMaxSide = 32767;
// Antialiasing on: coverage sampled on a 4 x 4 grid per pixel (the peers' 16 levels), several
// times cheaper than cairo's default grid.
constexpr cairo_antialias_t kAntialiasOn = CAIRO_ANTIALIAS_FAST;

void SetColor(cairo_t* cr, uint32_t color) {
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
}

DrawTarget* Adopt(DrawKind kind, cairo_surface_t* surface) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  DrawTarget* t = new (std::nothrow) DrawTarget;
  if (!t) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  t->kind = kind;
  t->surface = surface;
  t->cr = cr;
  return t;
}

bool Finite(double v) { return std::isfinite(v); }

// The last image surface freed that nothing else holds, kept for the next image of its size: a
// program drawing page after page (pagerender --all) then fills one surface again instead of
// having the system map and fault in a new one of several megabytes for every page.
struct SpareImage {
  std::mutex lock;
  cairo_surface_t* surface = nullptr;
  // Every pixel of the spare is already `background` (Draw_WritePNGAndFree left it so).
  bool cleared = false;
  uint32_t background = 0;
  ~SpareImage() {
    if (surface) cairo_surface_destroy(surface);
  }
};

SpareImage& Spare() {
  static SpareImage spare;
  return spare;
}

// The spare when it has that size; *painted says whether it is already all `background`.
cairo_surface_t* TakeSpare(int width, int height, uint32_t background, bool* painted) {
  SpareImage& spare = Spare();
  std::lock_guard<std::mutex> hold(spare.lock);
  cairo_surface_t* s = spare.surface;
  *painted = false;
  if (!s || cairo_image_surface_get_width(s) != width || cairo_image_surface_get_height(s) != height) return nullptr;
  *painted = spare.cleared && spare.background == background;
  spare.surface = nullptr;
  return s;
}

// Keeps an image surface as the spare when its owner held the last reference; else lets it go.
// `cleared`: every pixel is `background`.
void KeepOrDestroy(cairo_surface_t* s, bool cleared, uint32_t background) {
  if (cairo_surface_get_reference_count(s) != 1 || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  cairo_surface_set_device_scale(s, 1, 1);
  cairo_surface_set_device_offset(s, 0, 0);
  SpareImage& spare = Spare();
  cairo_surface_t* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(spare.lock);
    old = spare.surface;
    spare.surface = s;
    spare.cleared = cleared;
    spare.background = background;
  }
  if (old) cairo_surface_destroy(old);
}

}  // namespace

DrawTarget* Draw_NewImage(int width, int height, uint32_t background) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  bool painted = false;
  cairo_surface_t* surface = TakeSpare(width, height, background, &painted);
  if (!surface) surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  DrawTarget* t = Adopt(DrawKind::Image, surface);
  if (t && !painted) Draw_Clear(t, background);
  return t;
}

DrawTarget* Draw_NewPdf(const char* path, double widthPt, double heightPt) {
  if (!path || !(widthPt > 0 && heightPt > 0 && widthPt < 1e6 && heightPt < 1e6)) return nullptr;
  return Adopt(DrawKind::Pdf, cairo_pdf_surface_create(path, widthPt, heightPt));
}

DrawTarget* Draw_NewPdfTemporary(double widthPt, double heightPt, std::string* path) {
  std::string name = TemporaryFolder() + "/varnel-print-XXXXXX.pdf";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back(0);
  int fd = mkostemps(buffer.data(), 4, O_CLOEXEC);
  if (fd < 0) return nullptr;
  close(fd);
  *path = buffer.data();
  DrawTarget* t = Draw_NewPdf(path->c_str(), widthPt, heightPt);
  if (!t) unlink(path->c_str());
  return t;
}

bool Draw_RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

DrawTarget* Draw_Wrap(cairo_t* cr) {
  if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return nullptr;
  DrawTarget* t = new (std::nothrow) DrawTarget;
  if (!t) return nullptr;
  t->kind = DrawKind::Caller;
  t->cr = cairo_reference(cr);
  t->surface = cairo_surface_reference(cairo_get_target(cr));
  return t;
}

void Draw_Free(DrawTarget* target) {
  if (!target) return;
  if (target->pageOpen) Draw_EndPage(target);
  cairo_destroy(target->cr);
  if (target->kind == DrawKind::Pdf) cairo_surface_finish(target->surface);
  if (target->kind == DrawKind::Image)
    KeepOrDestroy(target->surface, false, 0);
  else
    cairo_surface_destroy(target->surface);
  delete target;
}

DrawKind Draw_Kind(const DrawTarget* target) { return target->kind; }
cairo_t* Draw_Cairo(const DrawTarget* target) { return target ? target->cr : nullptr; }
cairo_surface_t* Draw_Surface(const DrawTarget* target) { return target ? target->surface : nullptr; }

int Draw_Width(const DrawTarget* target) {
  return target && target->kind == DrawKind::Image ? cairo_image_surface_get_width(target->surface) : 0;
}
int Draw_Height(const DrawTarget* target) {
  return target && target->kind == DrawKind::Image ? cairo_image_surface_get_height(target->surface) : 0;
}

bool Draw_Ok(const DrawTarget* target) {
  return target && cairo_status(target->cr) == CAIRO_STATUS_SUCCESS &&
         cairo_surface_status(target->surface) == CAIRO_STATUS_SUCCESS;
}

double Draw_DeviceScale(const DrawTarget* target) {
  double sx = 1, sy = 1;
  if (target) cairo_surface_get_device_scale(target->surface, &sx, &sy);
  return sx;
}

void Draw_SetDeviceScale(DrawTarget* target, double scale) {
  if (!target || !(scale > 0) || !Finite(scale) || scale > 64) return;
  cairo_surface_set_device_scale(target->surface, scale, scale);
}

void Draw_Clear(DrawTarget* target, uint32_t color) {
  if (!target) return;
  DrawSaved saved(target->cr);
  cairo_identity_matrix(target->cr);
  SetColor(target->cr, color);
  cairo_set_operator(target->cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(target->cr);
}

// ---- pages ------------------------------------------------------------------------------------

bool Draw_BeginPage(DrawTarget* target, const DrawMapping& m) {
  if (!target || target->pageOpen) return false;
  if (!Finite(m.sx) || !Finite(m.sy) || !Finite(m.ox) || !Finite(m.oy)) return false;
  if (std::fabs(m.sx) < 1e-9 || std::fabs(m.sy) < 1e-9) return false;
  cairo_t* cr = target->cr;
  cairo_save(cr);  // what Draw_EndPage brings back
  cairo_matrix_t matrix;
  cairo_matrix_init(&matrix, m.sx, 0, 0, m.sy, m.ox, m.oy);
  cairo_transform(cr, &matrix);
  cairo_new_path(cr);
  target->antialias = true;
  cairo_set_antialias(cr, kAntialiasOn);
  cairo_save(cr);  // the page's clip
  target->mapping = m;
  target->pageOpen = true;
  return true;
}

void Draw_EndPage(DrawTarget* target) {
  if (!target || !target->pageOpen) return;
  cairo_restore(target->cr);
  cairo_restore(target->cr);
  target->pageOpen = false;
}

bool Draw_PageOpen(const DrawTarget* target) { return target && target->pageOpen; }
const DrawMapping& Draw_Mapping(const DrawTarget* target) { return target->mapping; }

bool Draw_PdfPageSize(DrawTarget* target, double widthPt, double heightPt) {
  if (!target || target->kind != DrawKind::Pdf || target->pageOpen) return false;
  if (!(widthPt > 0 && heightPt > 0 && widthPt < 1e6 && heightPt < 1e6)) return false;
  cairo_pdf_surface_set_size(target->surface, widthPt, heightPt);
  return Draw_Ok(target);
}

bool Draw_PdfShowPage(DrawTarget* target) {
  if (!target || target->kind != DrawKind::Pdf || target->pageOpen) return false;
  cairo_show_page(target->cr);
  return Draw_Ok(target);
}

// ---- clips --------------------------------------------------------------------------------------

void Draw_ClipToPage(DrawTarget* target) {
  if (!target || !target->pageOpen) return;
  cairo_restore(target->cr);
  cairo_save(target->cr);
  if (!target->antialias) cairo_set_antialias(target->cr, CAIRO_ANTIALIAS_NONE);
}

void Draw_ClipPart(DrawTarget* target, DrawRule rule) {
  if (!target) return;
  cairo_set_fill_rule(target->cr, rule == DrawRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_clip(target->cr);
}

// ---- antialiasing -------------------------------------------------------------------------------

bool Draw_Antialias(const DrawTarget* target) { return target ? target->antialias : true; }

void Draw_SetAntialias(DrawTarget* target, bool on) {
  if (!target) return;
  target->antialias = on;
  cairo_set_antialias(target->cr, on ? kAntialiasOn : CAIRO_ANTIALIAS_NONE);
}

// ---- pixels -------------------------------------------------------------------------------------

namespace {

// The rectangle in surface pixels, scaled by the device scale.
void ToSurfacePixels(const DrawTarget* t, int* x, int* y, int* w, int* h) {
  double s = Draw_DeviceScale(t);
  if (s == 1) return;
  *x = static_cast<int>(std::lround(*x * s)), *y = static_cast<int>(std::lround(*y * s));
  *w = static_cast<int>(std::lround(*w * s)), *h = static_cast<int>(std::lround(*h * s));
}

}  // namespace

DrawPixels* Draw_CopyOut(DrawTarget* target, int x, int y, int w, int h) {
  if (!target || target->kind != DrawKind::Image) return nullptr;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
  ToSurfacePixels(target, &x, &y, &w, &h);
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > (1LL << 28)) return nullptr;
  DrawPixels* p = new (std::nothrow) DrawPixels;
  if (!p) return nullptr;
  try {
    p->data.assign(static_cast<size_t>(w) * h, 0xFFFFFFu);
  } catch (...) {
    delete p;
    return nullptr;
  }
  p->width = w, p->height = h;
  cairo_surface_flush(target->surface);
  const int sw = cairo_image_surface_get_width(target->surface), sh = cairo_image_surface_get_height(target->surface);
  const int stride = cairo_image_surface_get_stride(target->surface);
  const unsigned char* bits = cairo_image_surface_get_data(target->surface);
  for (int row = 0; row < h; row++) {
    int sy = y + row;
    if (sy < 0 || sy >= sh) continue;
    int x0 = x < 0 ? 0 : x, x1 = x + w > sw ? sw : x + w;
    if (x0 >= x1) continue;
    memcpy(&p->data[static_cast<size_t>(row) * w + (x0 - x)], bits + static_cast<size_t>(sy) * stride + x0 * 4,
           static_cast<size_t>(x1 - x0) * 4);
  }
  return p;
}

bool Draw_CopyIn(DrawTarget* target, const DrawPixels* pixels, int x, int y) {
  if (!target || !pixels || target->kind != DrawKind::Image) return false;
  int w = 1, h = 1;
  ToSurfacePixels(target, &x, &y, &w, &h);
  w = pixels->width, h = pixels->height;
  cairo_surface_flush(target->surface);
  const int sw = cairo_image_surface_get_width(target->surface), sh = cairo_image_surface_get_height(target->surface);
  const int stride = cairo_image_surface_get_stride(target->surface);
  unsigned char* bits = cairo_image_surface_get_data(target->surface);
  for (int row = 0; row < h; row++) {
    int sy = y + row;
    if (sy < 0 || sy >= sh) continue;
    int x0 = x < 0 ? 0 : x, x1 = x + w > sw ? sw : x + w;
    if (x0 >= x1) continue;
    memcpy(bits + static_cast<size_t>(sy) * stride + x0 * 4, &pixels->data[static_cast<size_t>(row) * w + (x0 - x)],
           static_cast<size_t>(x1 - x0) * 4);
  }
  cairo_surface_mark_dirty(target->surface);
  return true;
}

void Draw_FreePixels(DrawPixels* pixels) { delete pixels; }

namespace {

// libpng reports a failure by jumping back; the message goes where the writer's caller reads it.
struct PNGFailure {
  char message[160] = "";
};

void PNGError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PNGFailure*>(png_get_error_ptr(png));
  snprintf(failure->message, sizeof failure->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

void PNGWarning(png_structp, png_const_charp) {}

// The rows of an RGB24 surface into png: 3 bytes a pixel, or 1 when gray; or, from `filtered`,
// the samples of FilteredRows' rows.  A function of its own, so that nothing of it lives across
// the caller's setjmp.
__attribute__((noinline)) void WriteRows(png_structp png, png_bytep row, const unsigned char* pixels, int width, int height, int stride,
               bool gray, const uint8_t* filtered) {
  const size_t rowBytes = (gray ? 1 : 3) * static_cast<size_t>(width) + 1;
  for (int y = 0; y < height; y++) {
    if (filtered) {
      png_write_row(png, filtered + static_cast<size_t>(y) * rowBytes + 1);
      continue;
    }
    const auto* in = reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride));
    png_bytep o = row;
    if (gray) {
      for (int x = 0; x < width; x++) o[x] = static_cast<png_byte>(in[x]);
    } else {
      for (int x = 0; x < width; x++, o += 3) {
        const uint32_t p = in[x];
        o[0] = static_cast<png_byte>(p >> 16);
        o[1] = static_cast<png_byte>(p >> 8);
        o[2] = static_cast<png_byte>(p);
      }
    }
    png_write_row(png, row);
  }
}

// Draw_WritePNGAndFree's background: the gray pass of FilteredRows paints it back into each
// row it has read, where the row differs from it (in steps of 16 pixels, a cache line's worth: a
// text page differs in about a tenth of them), while the row is still in the cache: most of the
// page is only read, and the next page is not filled.
struct PageInk {
  uint32_t pixel = 0;     // the background as Draw_Clear leaves it in a pixel
  bool complete = false;  // every pixel is the background now
};

constexpr size_t kInkStep = 16;  // pixels a step of the painting

// Paints `pixel` over the steps of a row that `marks` notes and over its last pixels, which no
// step covers.
void PaintRow(uint32_t* row, size_t width, const uint64_t* marks, uint32_t pixel) {
  const __m128i background = _mm_set1_epi32(static_cast<int>(pixel));
  const size_t steps = width / kInkStep;
  for (size_t k = 0; k * 64 < steps; k++) {
    for (uint64_t bits = marks[k]; bits; bits &= bits - 1) {
      uint32_t* at = row + (64 * k + static_cast<size_t>(__builtin_ctzll(bits))) * kInkStep;
      for (size_t q = 0; q < kInkStep; q += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + q), background);
    }
  }
  for (size_t x = steps * kInkStep; x < width; x++) row[x] = pixel;
}

// The filtered rows (filter byte 0, then the samples) of an RGB24 surface: one byte a pixel when
// every pixel is gray, else three.  *gray says which.  With `ink`, each gray row is painted back
// in ink->pixel once read (ink->complete when every row was); a row of colour ends that, and the
// rows painted before it are taken from their gray bytes.  *check is the Adler-32 of gray rows,
// found row by row while each is in the cache (a row all of a gray background in closed form).
// Memory running out throws std::bad_alloc, before any pixel is painted.
void FilteredRows(unsigned char* pixels, int width, int height, int stride, std::vector<uint8_t>* rows, bool* gray,
                  PageInk* ink, uint32_t* check) {
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  uint64_t marks[(kMaxSide / kInkStep + 63) / 64];  // the row's steps that differ from the background
  if (w > static_cast<size_t>(kMaxSide)) ink = nullptr;
  if (ink) {
    ink->complete = false;
    // The room for colour rows is made now: once a row has been painted the surface no longer
    // holds the page.  Without it, nothing is painted here.
    try {
      rows->reserve((3 * w + 1) * h);
    } catch (const std::bad_alloc&) {
      ink = nullptr;
    }
  }
  rows->resize((w + 1) * h);
  const uint32_t backgroundPixel = ink ? ink->pixel : 0;
  const __m128i background = _mm_set1_epi32(static_cast<int>(backgroundPixel));
  const bool grayBackground = ((backgroundPixel ^ (backgroundPixel >> 8)) & 0xFFFF) == 0;
  const __m128i backgroundBytes = _mm_set1_epi8(static_cast<char>(backgroundPixel & 0xFF));
  uint8_t* o = rows->data();
  size_t painted = 0;  // rows painted back
  uint32_t adler = 1;
  *gray = true;
  for (size_t y = 0; y < h && *gray; y++) {
    auto* in = reinterpret_cast<uint32_t*>(pixels + y * static_cast<size_t>(stride));
    uint8_t* const rowStart = o;
    bool blank = ink && grayBackground;  // every pixel so far the background
    if (ink) std::fill(marks, marks + (w / kInkStep + 63) / 64, 0);
    // x R G B: red equals green and green blue when the low 16 bits of p ^ (p >> 8) are 0.
    uint32_t differ = 0;
    *o++ = 0;
    size_t x = 0;
    {
      // Sixteen pixels a step: the same test in every lane, the blue bytes packed down.
      const __m128i low16 = _mm_set1_epi32(0xFFFF), blue = _mm_set1_epi32(0xFF);
      __m128i lanes = _mm_setzero_si128();
      for (; x + 16 <= w; x += 16) {
        __m128i p[4];
        _mm_prefetch(reinterpret_cast<const char*>(in + x + 256), _MM_HINT_T0);
        for (int k = 0; k < 4; k++) p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 4 * k));
        if (ink) {
          const __m128i same = _mm_and_si128(
              _mm_and_si128(_mm_cmpeq_epi32(p[0], background), _mm_cmpeq_epi32(p[1], background)),
              _mm_and_si128(_mm_cmpeq_epi32(p[2], background), _mm_cmpeq_epi32(p[3], background)));
          if (_mm_movemask_epi8(same) == 0xFFFF) {
            // Most of a page: sixteen pixels of a gray background, its bytes known.
            if (grayBackground) {
              _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), backgroundBytes);
              continue;
            }
          } else {
            const size_t step = x / kInkStep;
            marks[step / 64] |= uint64_t{1} << (step % 64);
          }
          blank = false;
        }
        for (int k = 0; k < 4; k++) {
          lanes = _mm_or_si128(lanes, _mm_and_si128(_mm_xor_si128(p[k], _mm_srli_epi32(p[k], 8)), low16));
          p[k] = _mm_and_si128(p[k], blue);
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(p[0], p[1]), _mm_packs_epi32(p[2], p[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), bytes);
      }
      differ = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes, _mm_setzero_si128()))) != 0xFFFFu;
    }
    for (; x < w; x++) {
      differ |= (in[x] ^ (in[x] >> 8)) & 0xFFFF;
      blank = blank && in[x] == backgroundPixel;
      o[x] = static_cast<uint8_t>(in[x]);
    }
    o += w;
    *gray = differ == 0;
    if (blank) {
      // The filter byte 0, then w bytes v: their sum w v, each running sum's sum v w (w + 1) / 2.
      constexpr uint64_t kBase = 65521;
      const uint64_t v = backgroundPixel & 0xFF, a = adler & 0xFFFF, b = adler >> 16;
      const uint64_t a1 = (a + w * v) % kBase;
      const uint64_t b1 = (b + (w + 1) * a % kBase + v * (w * (w + 1) / 2 % kBase)) % kBase;
      adler = static_cast<uint32_t>(b1 << 16 | a1);
    } else if (*gray) {
      adler = PNG_Adler32(adler, rowStart, w + 1);
    }
    if (ink && *gray) {
      PaintRow(in, w, marks, backgroundPixel);
      painted++;
    }
  }
  if (*gray) {
    if (ink) ink->complete = true;
    *check = adler;
    return;
  }
  rows->resize((3 * w + 1) * h);
  uint8_t* base = rows->data();
  // The painted rows from their gray bytes, last first and each from its right end: a colour row
  // lies at or after its gray row, so that nothing is overwritten before it is read.
  for (size_t y = painted; y-- > 0;) {
    const uint8_t* from = base + y * (w + 1) + 1;
    uint8_t* to = base + y * (3 * w + 1) + 1;
    for (size_t x = w; x-- > 0;) to[3 * x] = to[3 * x + 1] = to[3 * x + 2] = from[x];
    to[-1] = 0;
  }
  o = base + painted * (3 * w + 1);
  for (size_t y = painted; y < h; y++) {
    const auto* in = reinterpret_cast<const uint32_t*>(pixels + y * static_cast<size_t>(stride));
    *o++ = 0;
    for (size_t x = 0; x < w; x++, o += 3) {
      const uint32_t p = in[x];
      o[0] = static_cast<uint8_t>(p >> 16);
      o[1] = static_cast<uint8_t>(p >> 8);
      o[2] = static_cast<uint8_t>(p);
    }
  }
}

// The packer's buffers, kept from page to page by each thread that writes pages: a page's rows
// are a few megabytes.
struct PageBuffers {
  std::vector<uint8_t> rows, packed, file;
};

PageBuffers& Buffers() {
  static thread_local PageBuffers buffers;
  return buffers;
}

// The buffers of an image far larger than a page are not kept.
void ReleaseLargeBuffers() {
  constexpr size_t kKept = size_t{64} << 20;
  PageBuffers& b = Buffers();
  for (std::vector<uint8_t>* v : {&b.rows, &b.packed, &b.file})
    if (v->capacity() > kKept) std::vector<uint8_t>().swap(*v);
}

// Writes a page image packed by the page packer (pngpack.h) into `out`.  False, with nothing
// written, when the pixels do not pack to a quarter of their size (photographs, gradients): zlib
// with a row filter packs those better.  *gray tells the caller what the page holds, *filtered
// that Buffers().rows holds its filtered rows (from then on the only copy of the page where
// `ink` painted the surface back).
bool WritePackedPage(FILE* out, cairo_surface_t* surface, bool* gray, bool* written, PageInk* ink, bool* filtered) {
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  PageBuffers& b = Buffers();
  uint32_t check = 0;
  FilteredRows(cairo_image_surface_get_data(surface), width, height, cairo_image_surface_get_stride(surface), &b.rows,
               gray, ink, &check);
  *filtered = true;
  if (ink) cairo_surface_mark_dirty(surface);
  const size_t pixelBytes = *gray ? 1 : 3, rowBytes = pixelBytes * static_cast<size_t>(width) + 1;
  b.packed.clear();
  // More steps than half the bytes: mostly literals (a photograph), which zlib with a row filter
  // packs better.
  bool taken = PNG_PackRows(b.rows.data(), b.rows.size(), pixelBytes, rowBytes, b.rows.size() / 2, &b.packed,
                            *gray ? &check : nullptr) &&
               b.packed.size() <= b.rows.size() / 4;
  if (taken) {
    PNG_File(static_cast<uint32_t>(width), static_cast<uint32_t>(height), *gray ? 0 : 2, b.packed, &b.file);
    *written = fwrite(b.file.data(), 1, b.file.size(), out) == b.file.size();
  }
  return taken;
}

// Writes the RGB24 pixels of an image surface as an 8-bit RGB file into `out`, or as an 8-bit
// gray one when every pixel is gray (a black and white page: a third of the bytes to pack, the
// same pixels).  Page images are mostly flat colour, which the fastest compression level packs
// nearly as well as the default at a fraction of the time; the row filter "sub" keeps gradients
// and photographs compact.
bool WriteRGBRows(FILE* out, cairo_surface_t* surface, bool gray, const uint8_t* filtered, PNGFailure* failure) {
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, PNGError, PNGWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Allocated before the jump point, so that a failure frees it.
  auto* row = static_cast<png_bytep>(malloc(static_cast<size_t>(width) * 3));
  if (!info || !row || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    free(row);
    if (!failure->message[0]) snprintf(failure->message, sizeof failure->message, "out of memory");
    return false;
  }
  png_init_io(png, out);
  png_set_compression_level(png, 1);
  if (gray) {
    // Text pages: runs of white and of black, which run-length matching packs fastest.
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  WriteRows(png, row, pixels, width, height, stride, gray, filtered);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  free(row);
  return true;
}

// Draw_WritePNG of an image target; with `ink`, the gray pass paints the background back
// (ink->complete when it did so on every row).
bool WriteImage(DrawTarget* target, const char* path, std::string* error, PageInk* ink) {
  if (!target || target->kind != DrawKind::Image) {
    if (error) *error = "not an image surface";
    return false;
  }
  cairo_surface_flush(target->surface);
  if (cairo_image_surface_get_format(target->surface) != CAIRO_FORMAT_RGB24) {
    cairo_status_t s = cairo_surface_write_to_png(target->surface, path);
    if (s != CAIRO_STATUS_SUCCESS) {
      if (error) *error = cairo_status_to_string(s);
      return false;
    }
    return true;
  }
  FILE* out = fopen(path, "wb");
  if (!out) {
    if (error) *error = strerror(errno);
    return false;
  }
  PNGFailure failure;
  cairo_surface_t* surface = target->surface;
  bool gray = false, written = false, filtered = false;
  bool packed = false;
  try {
    packed = WritePackedPage(out, surface, &gray, &written, ink, &filtered);
  } catch (const std::bad_alloc&) {
    // No room for the packer's buffers: libpng takes the page a row at a time.
    packed = false;
  }
  if (!packed) written = WriteRGBRows(out, surface, gray, filtered ? Buffers().rows.data() : nullptr, &failure);
  else if (!written) snprintf(failure.message, sizeof failure.message, "%s", strerror(errno));
  ReleaseLargeBuffers();
  // A full disk shows at the flush or the close, not in libpng's writes.
  bool closed = fclose(out) == 0;
  if (!written || !closed) {
    if (error) *error = written ? "error writing the file" : failure.message;
    remove(path);
    return false;
  }
  return true;
}

// The pixel value Draw_Clear leaves for a colour, found by painting one pixel the same way (the
// last colour asked for kept).
uint32_t ClearPixel(uint32_t color) {
  static thread_local bool known = false;
  static thread_local uint32_t lastColor = 0, lastPixel = 0;
  if (known && lastColor == color) return lastPixel;
  uint32_t pixel = 0;
  cairo_surface_t* one = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(&pixel),
                                                             CAIRO_FORMAT_RGB24, 1, 1, 4);
  cairo_t* cr = cairo_create(one);
  SetColor(cr, color);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(one);
  cairo_surface_destroy(one);
  if (ok) known = true, lastColor = color, lastPixel = pixel;
  return pixel;
}

}  // namespace

bool Draw_WritePNG(DrawTarget* target, const char* path, std::string* error) {
  return WriteImage(target, path, error, nullptr);
}

bool Draw_WritePNGAndFree(DrawTarget* target, const char* path, uint32_t background, std::string* error) {
  if (!target) {
    if (error) *error = "not an image surface";
    return false;
  }
  const bool page = target->kind == DrawKind::Image && !target->pageOpen &&
                    cairo_image_surface_get_format(target->surface) == CAIRO_FORMAT_RGB24;
  if (!page) {
    const bool ok = WriteImage(target, path, error, nullptr);
    Draw_Free(target);
    return ok;
  }
  PageInk ink;
  ink.pixel = ClearPixel(background);
  const bool ok = WriteImage(target, path, error, &ink);
  // A page of colour (or one whose rows could not be had) is left for the next Draw_NewImage to
  // fill, as Draw_Free leaves it.
  cairo_destroy(target->cr);
  KeepOrDestroy(target->surface, ink.complete, background);
  delete target;
  return ok;
}

cairo_surface_t* Draw_ReadPNG(const char* path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

}  // namespace platform
