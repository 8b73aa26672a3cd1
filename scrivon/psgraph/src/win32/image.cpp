// The driver's image output: the rows of an image collected into one cairo image surface (32-bit
// colour, or an 8-bit alpha mask for image masks), painted at Image_End through a pattern whose
// matrix takes the page's logical space to sample space (ImageMatrix^-1 x CTM, inverted), so that
// any placement (upright, flipped, rotated, skewed) is one paint.  Samples are taken nearest when
// the picture is enlarged, as printers draw images without /Interpolate, and filtered when it is
// reduced.  Image masks paint the current colour through the mask; colour keys (ImageType 4) are
// transparent pixels.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "psgraph/psimage.h"
#include "win32.h"

namespace {

struct ImageState {
  cairo_surface_t* surface = nullptr;
  std::vector<uint8_t> storage;  // the surface's pixels, kept from image to image
  uint8_t* data = nullptr;
  int stride = 0;
  int width = 0, height = 0;
  int row = 0;
  int bits = 8;
  int components = 1;
  bool mask = false;
  uint32_t colors[256];     // the palette as premultiplied ARGB
  bool keyed = false;       // colour keys: transparent pixels
  bool fineMask = false;    // an ImageType 3 mask finer than the image: drawn at its own resolution
  int keyLo[3] = {0, 0, 0}, keyHi[3] = {-1, -1, -1};
};
ImageState g_image;

// Pixels kept between images up to this size (fresh memory for every picture costs more than
// the pictures' own work on a page of many).
constexpr size_t kKeptStorage = 64u << 20;

void Drop() {
  if (g_image.surface) cairo_surface_destroy(g_image.surface);
  g_image.surface = nullptr;
  g_image.data = nullptr;
  if (g_image.storage.size() > kKeptStorage) std::vector<uint8_t>().swap(g_image.storage);
}

uint32_t Argb(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b; }

// The colour keys of an ImageType 4 image in the units of the rows the driver receives: sample
// values for one component, bytes of the decoded colour for three.
void TakeKeys(const ImageRec* image) {
  g_image.keyed = false;
  if (image->ImageType != 4 || image->MaskColorCount == 0 || g_image.mask) return;
  int n = g_image.components;
  if (n != 1 && n != 3) return;  // CMYK rows arrive as RGB: their keys cannot be matched
  bool ranges = static_cast<int>(image->MaskColorCount) >= 2 * n;
  int top = (1 << g_image.bits) - 1;
  for (int c = 0; c < n; c++) {
    int lo = ranges ? image->MaskColorValues[2 * c] : image->MaskColorValues[c];
    int hi = ranges ? image->MaskColorValues[2 * c + 1] : lo;
    if (n == 3 && g_image.bits < 8) lo = lo * 255 / top, hi = hi * 255 / top;
    g_image.keyLo[c] = lo, g_image.keyHi[c] = hi;
  }
  g_image.keyed = true;
}

bool Keyed3(uint8_t r, uint8_t g, uint8_t b) {
  const int v[3] = {r, g, b};
  for (int c = 0; c < 3; c++)
    if (v[c] < g_image.keyLo[c] || v[c] > g_image.keyHi[c]) return false;
  return true;
}

// The image space to the page's logical space: false when either matrix is singular.
bool ImageToLogical(const ImageRec* image, cairo_matrix_t* out) {
  const float* a = image->ImageMatrix;
  cairo_matrix_t im, ctm;
  cairo_matrix_init(&im, a[0], a[1], a[2], a[3], a[4], a[5]);
  if (!Win32_MatrixUsable(&im)) return false;
  cairo_matrix_init(&ctm, GC.CTM[0], GC.CTM[1], GC.CTM[2], GC.CTM[3], GC.CTM[4], GC.CTM[5]);
  if (!Win32_MatrixUsable(&ctm)) return false;
  if (cairo_matrix_invert(&im) != CAIRO_STATUS_SUCCESS) return false;
  cairo_matrix_multiply(out, &im, &ctm);  // first im^-1, then ctm
  return Win32_MatrixUsable(out);
}

// Paints the image (pattern, already placed) inside the current path through its ImageType 3 mask
// at the mask's own resolution, each mask sample a hard-edged cell as Ghostscript draws it.  False
// when the mask cannot be placed (the caller then fills as without it).
bool PaintThroughMask(cairo_t* cr, const ImageRec* image, const cairo_matrix_t& imageToLogical,
                      cairo_pattern_t* pattern) {
  const int w = static_cast<int>(image->MaskWidth), h = static_cast<int>(image->MaskHeight);
  const float* m = image->MaskMatrix;
  const float* im = image->ImageMatrix;
  // mask samples -> user space -> image samples -> logical
  cairo_matrix_t maskToUser, userToImage, maskToLogical;
  cairo_matrix_init(&maskToUser, m[0], m[1], m[2], m[3], m[4], m[5]);
  if (cairo_matrix_invert(&maskToUser) != CAIRO_STATUS_SUCCESS) return false;
  cairo_matrix_init(&userToImage, im[0], im[1], im[2], im[3], im[4], im[5]);
  cairo_matrix_multiply(&maskToLogical, &maskToUser, &userToImage);
  cairo_matrix_multiply(&maskToLogical, &maskToLogical, &imageToLogical);
  cairo_matrix_t logicalToMask = maskToLogical;
  if (cairo_matrix_invert(&logicalToMask) != CAIRO_STATUS_SUCCESS || !Win32_MatrixUsable(&logicalToMask)) return false;
  cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  if (cairo_surface_status(alpha) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(alpha);
    return false;
  }
  cairo_surface_flush(alpha);
  uint8_t* pixels = cairo_image_surface_get_data(alpha);
  const int stride = cairo_image_surface_get_stride(alpha);
  const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
  for (int y = 0; y < h; y++) {
    const uint8_t* bits = image->MaskBits + static_cast<size_t>(y) * rowBytes;
    uint8_t* out = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < w; x++) out[x] = (bits[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFF : 0;
  }
  cairo_surface_mark_dirty(alpha);
  cairo_pattern_t* maskPattern = cairo_pattern_create_for_surface(alpha);
  cairo_pattern_set_matrix(maskPattern, &logicalToMask);
  cairo_pattern_set_extend(maskPattern, CAIRO_EXTEND_NONE);
  cairo_pattern_set_filter(maskPattern, CAIRO_FILTER_NEAREST);
  cairo_clip(cr);
  cairo_set_source(cr, pattern);
  cairo_mask(cr, maskPattern);
  cairo_pattern_destroy(maskPattern);
  cairo_surface_destroy(alpha);
  return true;
}

}  // namespace

int Win32_Image_Begin(ImageRec* image, int, ImagePassThrough*, const uint8_t* palette) {
  Drop();
  image->RowConversion = IMAGE_DECODETABLES | IMAGE_CMYKTORGB;
  g_image.width = static_cast<int>(image->Width);
  g_image.height = static_cast<int>(image->Height);
  g_image.row = 0;
  g_image.mask = image->ImageMask != 0;
  g_image.components = image->ImageMask ? 1 : static_cast<int>(image->Components);
  g_image.bits = image->ImageMask ? 1 : static_cast<int>(image->BitsPerComponent);
  g_image.fineMask = !g_image.mask && image->SampleMask && image->MaskBits &&
                     (image->MaskWidth > image->Width || image->MaskHeight > image->Height);
  TakeKeys(image);
  if (g_image.components == 1 && palette) {
    int entries = 1 << (g_image.bits < 8 ? g_image.bits : 8);
    for (int i = 0; i < 256; i++) {
      const uint8_t* p = palette + 4 * (i < entries ? i : 0);
      g_image.colors[i] = Argb(p[2], p[1], p[0]);
    }
    if (g_image.keyed)
      for (int i = g_image.keyLo[0]; i <= g_image.keyHi[0] && i < 256; i++)
        if (i >= 0) g_image.colors[i] = 0;
  }
  if (g_image.width <= 0 || g_image.height <= 0 || g_image.width > 32767 || g_image.height > 32767) return 0;
  cairo_format_t format = g_image.mask ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32;
  if (Win32_OnPrinter()) {
    // A document surface keeps its sources until the page is written: each picture has pixels
    // of its own.
    g_image.surface = cairo_image_surface_create(format, g_image.width, g_image.height);
    if (cairo_surface_status(g_image.surface) != CAIRO_STATUS_SUCCESS) {
      PS_message("ERROR: Not enought memory for processing Image ...", "");
      Drop();
      return 0;
    }
    cairo_surface_flush(g_image.surface);
    g_image.data = cairo_image_surface_get_data(g_image.surface);
    g_image.stride = cairo_image_surface_get_stride(g_image.surface);
    return 0;
  }
  int stride = cairo_format_stride_for_width(format, g_image.width);
  size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(g_image.height);
  try {
    if (g_image.storage.size() < bytes) g_image.storage.resize(bytes);
  } catch (...) {
    PS_message("ERROR: Not enought memory for processing Image ...", "");
    return 0;
  }
  memset(g_image.storage.data(), 0, bytes);
  g_image.surface = cairo_image_surface_create_for_data(g_image.storage.data(), format, g_image.width, g_image.height, stride);
  if (cairo_surface_status(g_image.surface) != CAIRO_STATUS_SUCCESS) {
    PS_message("ERROR: Not enought memory for processing Image ...", "");
    Drop();
    return 0;
  }
  g_image.data = g_image.storage.data();
  g_image.stride = stride;
  return 0;
}

int Win32_Image_Data(ImageRec* image, const uint8_t* row, int length) {
  if (!g_image.data || g_image.row >= g_image.height) return 0;
  uint8_t* line = g_image.data + static_cast<size_t>(g_image.row) * static_cast<size_t>(g_image.stride);
  int w = g_image.width;
  if (g_image.mask) {
    // The image code inverted the rows of a mask painting ones: a 0 bit paints.
    for (int x = 0; x < w && x / 8 < length; x++) line[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
  } else if (g_image.components == 1) {
    auto* out = reinterpret_cast<uint32_t*>(line);
    int bits = g_image.bits, per = 8 / bits, top = (1 << bits) - 1;
    for (int x = 0; x < w; x++) {
      int at = x / per;
      if (at >= length) break;
      int v = bits == 8 ? row[x] : (row[at] >> (8 - bits * (1 + x % per))) & top;
      out[x] = g_image.colors[v];
    }
  } else {
    // Colour rows come as 24-bit RGB.
    auto* out = reinterpret_cast<uint32_t*>(line);
    int n = length / 3 < w ? length / 3 : w;
    if (g_image.keyed) {
      for (int x = 0; x < n; x++) {
        uint8_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
        out[x] = Keyed3(r, g, b) ? 0 : Argb(r, g, b);
      }
    } else {
      for (int x = 0; x < n; x++) out[x] = Argb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
  }
  if (!g_image.mask && !g_image.fineMask && image && image->SampleMask) {
    // An ImageType 3 image: the samples its mask takes out are not painted.
    const uint8_t* painted = image->SampleMask + static_cast<size_t>(g_image.row) * image->Width;
    auto* out = reinterpret_cast<uint32_t*>(line);
    for (int x = 0; x < w && x < static_cast<int>(image->Width); x++)
      if (!painted[x]) out[x] = 0;
  }
  g_image.row++;
  return 1;
}

int Win32_Image_End(ImageRec* image, void*, int, int, int) {
  Win32_FlushText();
  cairo_t* cr = Win32_Cairo();
  cairo_matrix_t toLogical;
  if (!cr || !g_image.surface || !ImageToLogical(image, &toLogical)) {
    Drop();
    return 1;
  }
  cairo_surface_mark_dirty(g_image.surface);
  cairo_matrix_t toImage = toLogical;
  if (cairo_matrix_invert(&toImage) != CAIRO_STATUS_SUCCESS || !Win32_MatrixUsable(&toImage)) {
    Drop();
    return 1;
  }
  // Pixels of the surface per sample, from the page mapping: enlarging takes the nearest sample.
  const Win32PageMap& map = Win32_Map();
  double scale = map.deviceScale > 0 ? map.deviceScale : 1.0;
  double colX = std::hypot(toLogical.xx * map.sx, toLogical.yx * map.sy) * scale;
  double colY = std::hypot(toLogical.xy * map.sx, toLogical.yy * map.sy) * scale;
  bool enlarging = colX >= 1.0 && colY >= 1.0;
  // A mild reduction (down to half) interpolates between neighbours; stronger ones average.
  bool mild = colX >= 0.5 && colY >= 0.5;

  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(g_image.surface);
  cairo_pattern_set_matrix(pattern, &toImage);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
  cairo_pattern_set_filter(pattern, enlarging ? CAIRO_FILTER_NEAREST : mild ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_GOOD);
  {
    Win32_Saved saved(cr);
    Win32_NoAntialias crisp;
    // The image's parallelogram, in the page's logical space.
    const double corners[4][2] = {{0, 0}, {static_cast<double>(g_image.width), 0},
                                  {static_cast<double>(g_image.width), static_cast<double>(g_image.height)},
                                  {0, static_cast<double>(g_image.height)}};
    cairo_new_path(cr);
    for (int i = 0; i < 4; i++) {
      double x = corners[i][0], y = corners[i][1];
      cairo_matrix_transform_point(&toLogical, &x, &y);
      if (i == 0) cairo_move_to(cr, x, y);
      else cairo_line_to(cr, x, y);
    }
    cairo_close_path(cr);
    if (g_image.mask) {
      cairo_clip(cr);
      // Palette entry 0: the colour the image code chose (black for a Pattern space).
      uint32_t c = g_image.colors[0];
      Win32_SetSource(cr, static_cast<DevColor>(((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16)));
      cairo_mask(cr, pattern);
    } else if (!(g_image.fineMask && PaintThroughMask(cr, image, toLogical, pattern))) {
      cairo_set_source(cr, pattern);
      cairo_fill(cr);
    }
  }
  cairo_pattern_destroy(pattern);
  Drop();
  return 1;
}
