// JPEG 2000 images through OpenJPEG 2: a memory stream over the PDF's bytes, the JP2 or J2K codec
// by the data's signature, and the components converted to 8-bit gray, RGB or CMYK samples.
#include "vectrix/jpx.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "pskernel/pskernel.h"

namespace {

struct MemoryStream {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
  size_t k = std::min<size_t>(n, m->size - m->pos);
  memcpy(buffer, m->data + m->pos, k);
  m->pos += k;
  return k;
}

OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (n < 0) {
    size_t back = std::min<size_t>(static_cast<size_t>(-n), m->pos);
    m->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  size_t k = std::min<size_t>(static_cast<size_t>(n), m->size - std::min(m->pos, m->size));
  m->pos += k;
  return static_cast<OPJ_OFF_T>(k);
}

OPJ_BOOL Seek(OPJ_OFF_T to, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (to < 0 || static_cast<uint64_t>(to) > m->size) return OPJ_FALSE;
  m->pos = static_cast<size_t>(to);
  return OPJ_TRUE;
}

void Report(const char* prefix, const char* text) {
  std::string line = text ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  PS_message(prefix, line.c_str());
}
void OnError(const char* text, void*) { Report("ERROR: JPXDecode ", text); }
void OnWarning(const char* text, void*) { Report("WARNING: JPXDecode ", text); }
void OnInfo(const char* text, void*) { Report("INFO: JPXDecode ", text); }

const char* SpaceName(int space, char* buffer, size_t n) {
  switch (space) {
    case OPJ_CLRSPC_UNKNOWN: return "Unknown";
    case OPJ_CLRSPC_SRGB: return "sRGB";
    case OPJ_CLRSPC_GRAY: return "GRAY";
    case OPJ_CLRSPC_SYCC: return "SYCC (YUV)";
    default: snprintf(buffer, n, "<%d>", space); return buffer;
  }
}

// One component on the image's grid: for each output column the index of its sample in a row
// (subsampled components repeat theirs), and its samples scaled to 0..255 (signed ones shifted
// by half their range first).
struct Plane {
  const opj_image_comp_t* c;
  std::vector<uint32_t> column;  // per output x
  uint32_t x_start, y_start;      // the component's first sample on the grid, in samples
  int64_t offset, maximum;        // half the range of signed samples; 2^prec - 1
  std::vector<uint8_t> scale;     // value + offset -> 0..255, for precisions up to 16 bits

  void Setup(uint32_t gx0, uint32_t width) {
    column.resize(width);
    for (uint32_t x = 0; x < width; x++) {
      uint32_t cx = (gx0 + x) / c->dx;
      cx = cx > x_start ? cx - x_start : 0;
      column[x] = std::min(cx, c->w - 1);
    }
    if (c->prec <= 16) {
      scale.resize(static_cast<size_t>(maximum) + 1);
      for (int64_t v = 0; v <= maximum; v++) scale[static_cast<size_t>(v)] = Scaled(v);
    }
  }
  uint8_t Scaled(int64_t v) const {
    return static_cast<uint8_t>(maximum == 255 ? v : (v * 255 + maximum / 2) / maximum);
  }
  const int32_t* Row(uint32_t gy) const {
    uint32_t cy = gy / c->dy;
    cy = cy > y_start ? cy - y_start : 0;
    return c->data + static_cast<size_t>(std::min(cy, c->h - 1)) * c->w;
  }
  int At(const int32_t* row, uint32_t x) const {
    int64_t v = std::clamp<int64_t>(static_cast<int64_t>(row[column[x]]) + offset, 0, maximum);
    return scale.empty() ? Scaled(v) : scale[static_cast<size_t>(v)];
  }
};

uint8_t Clamp255(double v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v + 0.5)); }

}  // namespace

int JPX_To_Samples(const opj_image* image, JPXImage* out) {
  *out = JPXImage{};
  char space_text[16];
  char text[160];
  snprintf(text, sizeof text, "x=%u..%u, y=%u..%u, comps=%u, CS=%s", image->x0, image->x1, image->y0, image->y1,
           image->numcomps, SpaceName(image->color_space, space_text, sizeof space_text));
  PS_message("JPX: ", text);
  std::vector<const opj_image_comp_t*> colour;
  for (uint32_t i = 0; i < image->numcomps; i++) {
    const opj_image_comp_t& c = image->comps[i];
    snprintf(text, sizeof text, " %u: dx=%u, dy=%u, w=%u, h=%u, sgnd=%u, p=%u, f=%u, a=%u", i, c.dx, c.dy, c.w, c.h,
             c.sgnd, c.prec, c.factor, c.alpha);
    PS_message("JPX: ", text);
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31) return 0;
    if (!c.alpha) colour.push_back(&c);
  }
  // The colour components: gray, RGB (sRGB or sYCC), or CMYK.
  const int space = image->color_space;
  size_t count = colour.size();
  if (count == 0) return 0;
  if (space == OPJ_CLRSPC_GRAY || count == 2) count = 1;
  else if (space == OPJ_CLRSPC_SRGB || space == OPJ_CLRSPC_SYCC || space == OPJ_CLRSPC_EYCC) count = std::min<size_t>(count, 3);
  else if (count > 4) count = 4;
  if (count == 2) count = 1;
  // The image on the reference grid at the resolution decoded.
  const opj_image_comp_t* first = colour[0];
  const uint32_t factor = first->factor;
  const uint64_t width = (static_cast<uint64_t>(image->x1 - image->x0) + (uint64_t{1} << factor) - 1) >> factor;
  const uint64_t height = (static_cast<uint64_t>(image->y1 - image->y0) + (uint64_t{1} << factor) - 1) >> factor;
  const uint64_t bytes = width * height * count;
  if (image->x1 <= image->x0 || image->y1 <= image->y0 || bytes == 0 || bytes > kJPXMaxBytes) return 0;
  std::vector<Plane> planes;
  for (size_t i = 0; i < count; i++) {
    const opj_image_comp_t* c = colour[i];
    Plane p{c, {}, 0, 0, c->sgnd ? int64_t{1} << (c->prec - 1) : 0, (int64_t{1} << c->prec) - 1, {}};
    // At a reduced resolution the grid shrinks with the factor; the components' own sizes follow.
    const uint64_t x0 = static_cast<uint64_t>(image->x0) >> factor, y0 = static_cast<uint64_t>(image->y0) >> factor;
    p.x_start = static_cast<uint32_t>((x0 + c->dx - 1) / c->dx);
    p.y_start = static_cast<uint32_t>((y0 + c->dy - 1) / c->dy);
    p.Setup(image->x0 >> factor, static_cast<uint32_t>(width));
    planes.push_back(std::move(p));
  }
  out->width = static_cast<uint32_t>(width);
  out->height = static_cast<uint32_t>(height);
  out->components = static_cast<int>(count == 3 ? 3 : count == 4 ? 4 : 1);
  out->samples.resize(static_cast<size_t>(bytes));
  const bool sycc = count == 3 && (space == OPJ_CLRSPC_SYCC || space == OPJ_CLRSPC_EYCC);
  const uint32_t gy0 = image->y0 >> factor;
  uint8_t* o = out->samples.data();
  const int32_t* rows[4] = {};
  for (uint32_t y = 0; y < height; y++) {
    for (size_t i = 0; i < count; i++) rows[i] = planes[i].Row(gy0 + y);
    if (sycc) {
      // Full-range sYCC: Cb and Cr centred on 128.
      for (uint32_t x = 0; x < width; x++) {
        const double Y = planes[0].At(rows[0], x), cb = planes[1].At(rows[1], x) - 128.0,
                     cr = planes[2].At(rows[2], x) - 128.0;
        *o++ = Clamp255(Y + 1.402 * cr);
        *o++ = Clamp255(Y - 0.344136 * cb - 0.714136 * cr);
        *o++ = Clamp255(Y + 1.772 * cb);
      }
    } else {
      for (uint32_t x = 0; x < width; x++)
        for (size_t i = 0; i < count; i++) *o++ = static_cast<uint8_t>(planes[i].At(rows[i], x));
    }
  }
  return 1;
}

int JPX_Decode(const uint8_t* data, size_t length, JPXImage* out) {
  *out = JPXImage{};
  static const uint8_t kJP2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
  static const uint8_t kJ2K[] = {0xFF, 0x4F, 0xFF, 0x51};
  OPJ_CODEC_FORMAT format;
  if (length >= sizeof kJP2 && !memcmp(data, kJP2, sizeof kJP2)) format = OPJ_CODEC_JP2;
  else if (length >= sizeof kJ2K && !memcmp(data, kJ2K, sizeof kJ2K)) format = OPJ_CODEC_J2K;
  else {
    PS_message("WARNING: JPXDecode ", "the data is no JPEG 2000 file or codestream");
    return 0;
  }
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_codec_t* codec = opj_create_decompress(format);
  if (!codec) return 0;
  opj_set_error_handler(codec, OnError, stderr);
  opj_set_warning_handler(codec, OnWarning, stderr);
  opj_set_info_handler(codec, OnInfo, stderr);
  MemoryStream memory{data, length, 0};
  opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_TRUE);
  opj_image_t* image = nullptr;
  int result = 0;
  // Strict mode: a truncated codestream is an error, not an image with its missing part gray.
  if (stream && opj_setup_decoder(codec, &parameters) && opj_decoder_set_strict_mode(codec, OPJ_TRUE)) {
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_user_data_length(stream, length);
    opj_stream_set_read_function(stream, Read);
    opj_stream_set_skip_function(stream, Skip);
    opj_stream_set_seek_function(stream, Seek);
    bool ok = opj_read_header(stream, codec, &image) && image;
    if (ok) {
      // Refused before the library allocates its planes (4 bytes a sample).
      uint64_t grid = static_cast<uint64_t>(image->x1 > image->x0 ? image->x1 - image->x0 : 0) *
                      (image->y1 > image->y0 ? image->y1 - image->y0 : 0);
      uint64_t components = std::min<uint64_t>(image->numcomps, 4);
      if (grid == 0 || grid * components > kJPXMaxBytes) {
        char text[96];
        snprintf(text, sizeof text, "%u x %u pixels of %u components are too many", image->x1 - image->x0,
                 image->y1 - image->y0, image->numcomps);
        PS_message("WARNING: JPXDecode ", text);
        ok = false;
      }
    }
    if (ok) ok = opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    if (ok) {
      result = JPX_To_Samples(image, out);
      if (!result) PS_message("WARNING: JPXDecode ", "the image has no samples to show");
    } else {
      fputs("ERROR -> j2k_to_image: failed to decode image!\n", stderr);
    }
  }
  if (stream) opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  if (image) opj_image_destroy(image);
  if (!result) *out = JPXImage{};
  return result;
}
