// A PNG picture file read into 8-bit samples for an image special: every colour type and depth,
// not interlaced; transparency (an alpha channel, or tRNS) laid over white.
#include <zlib.h>

#include <cstring>

#include "pdfspecials.h"

namespace {

// Walks the chunks once, collecting header, palette, transparency key, resolution and the joined
// IDAT bytes, then inflates those in a single call. The row filters are undone in place in the
// inflated buffer, and a last pass turns each pixel into one grey or three RGB bytes. The chunk
// order matters: IHDR sets the type by which tRNS is read, and a palette's tRNS only reaches
// entries PLTE has already filled. Sizes are checked before the buffers that depend on them are
// made.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Of left (a), above (b) and upper left (c), picks the one nearest to a + b - c. Ties go to a,
// then b, and that order must stay, as the encoder predicted by the same rule. With a=10, b=20,
// c=12 the estimate is 18, the distances are 8, 2 and 6, and b wins.
int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The 127 rounds to the nearest value. Alpha 255 gives v back and alpha 0 gives 255; v=100 at
// alpha 128 gives 45312 / 255 = 177.
uint8_t Over(int v, int a) { return static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255); }

}  // namespace

// On false, out holds no size or samples, though a pHYs chunk met before the failure may have set
// its resolution.
bool DVI_ReadPng(const uint8_t* d, size_t n, PngImage* out) {
  *out = PngImage{};
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 8 || memcmp(d, kSignature, 8) != 0) return false;
  uint32_t w = 0, h = 0;
  int depth = 0, type = -1;
  uint8_t palette[256][4];
  int colours = 0;
  bool key = false;
  uint16_t keyed[3] = {0, 0, 0};
  std::vector<uint8_t> z;
  for (size_t at = 8; at + 12 <= n;) {
    const uint32_t length = Be32(d + at);
    // The loop condition keeps n - at - 12 from wrapping below zero. The 12 bytes are the length,
    // the type and the checksum around the data.
    if (length > n - at - 12) return false;
    const uint8_t* type_at = d + at + 4;
    const uint8_t* c = d + at + 8;
    at += 12 + length;
    if (memcmp(type_at, "IHDR", 4) == 0) {
      if (length < 13 || type >= 0) return false;
      w = Be32(c);
      h = Be32(c + 4);
      depth = c[8];
      type = c[9];
      if (c[10] != 0 || c[11] != 0 || c[12] != 0) return false;  // deflate, adaptive filters, not interlaced
      const bool ok = (type == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                      (type == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                      ((type == 2 || type == 4 || type == 6) && (depth == 8 || depth == 16));
      // The pixel limit also bounds the raw data: 2^24 pixels of four 16-bit channels are 2^27
      // bytes plus one filter byte a row, which fits zlib's 32-bit counts.
      if (!ok || w == 0 || h == 0 || w > 65535 || h > 65535 || static_cast<uint64_t>(w) * h > (1u << 24)) return false;
    } else if (type < 0) {
      return false;  // IHDR comes first
    } else if (memcmp(type_at, "PLTE", 4) == 0) {
      if (length % 3 || length > 768) return false;
      colours = static_cast<int>(length / 3);
      for (int i = 0; i < colours; i++) {
        memcpy(palette[i], c + 3 * i, 3);
        palette[i][3] = 255;
      }
    } else if (memcmp(type_at, "tRNS", 4) == 0) {
      if (type == 3) {
        // Entries beyond the end of a short tRNS keep the 255 that PLTE gave them, so they stay
        // opaque.
        for (uint32_t i = 0; i < length && i < static_cast<uint32_t>(colours); i++) palette[i][3] = c[i];
      } else if (type == 0 && length >= 2) {
        key = true;
        keyed[0] = static_cast<uint16_t>(c[0] << 8 | c[1]);
      } else if (type == 2 && length >= 6) {
        key = true;
        for (int i = 0; i < 3; i++) keyed[i] = static_cast<uint16_t>(c[2 * i] << 8 | c[2 * i + 1]);
      }
    } else if (memcmp(type_at, "pHYs", 4) == 0) {
      if (length >= 9 && c[8] == 1 && Be32(c) > 0 && Be32(c + 4) > 0) {  // pixels a metre
        // An inch is 0.0254 metres: 2835 pixels a metre come to about 72 dpi.
        out->xdpi = Be32(c) * 0.0254;
        out->ydpi = Be32(c + 4) * 0.0254;
      }
    } else if (memcmp(type_at, "IDAT", 4) == 0) {
      if (z.size() + length > (256u << 20)) return false;
      z.insert(z.end(), c, c + length);
    } else if (memcmp(type_at, "IEND", 4) == 0) {
      break;
    }
  }
  if (type < 0 || z.empty() || (type == 3 && colours == 0)) return false;
  const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
  const size_t row = (static_cast<size_t>(w) * channels * depth + 7) / 8;
  // The filters' step back to the pixel on the left, in bytes; below 8 bits a pixel it is 1.
  const size_t bpp = (channels * depth + 7) / 8;
  // Deflate makes at most about 1032 bytes of one: a header that claims more than its data can hold
  // is refused before anything that size is made.
  if ((row + 1) * h / 1032 > z.size() + 64) return false;
  std::vector<uint8_t> raw((row + 1) * h);
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return false;
  s.next_in = z.data();
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = raw.data();
  s.avail_out = static_cast<uInt>(raw.size());
  const int r = inflate(&s, Z_FINISH);
  const bool full = s.avail_out == 0;
  inflateEnd(&s);
  // Filling raw is what counts. Z_BUF_ERROR is accepted because a stream with more to give than
  // the rows need ends that way.
  if (!full || (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR)) return false;
  // The filters undone, row by row, against the row above (zeros above the first).
  std::vector<uint8_t> above(row, 0);
  for (uint32_t y = 0; y < h; y++) {
    uint8_t* line = &raw[y * (row + 1)];
    const int filter = line[0];
    uint8_t* p = line + 1;
    for (size_t i = 0; i < row; i++) {
      // Both neighbours are already unfiltered here. Bytes left of the first pixel count as zero.
      const int a = i >= bpp ? p[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
      switch (filter) {
        case 0: break;
        case 1: p[i] = static_cast<uint8_t>(p[i] + a); break;
        case 2: p[i] = static_cast<uint8_t>(p[i] + b); break;
        // The sum is taken as int, so 200 and 100 average to 150 instead of wrapping at 256 first.
        case 3: p[i] = static_cast<uint8_t>(p[i] + (a + b) / 2); break;
        case 4: p[i] = static_cast<uint8_t>(p[i] + Paeth(a, b, c)); break;
        default: return false;
      }
    }
    memcpy(above.data(), p, row);
  }
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->components = type == 0 || type == 4 ? 1 : 3;
  out->samples.resize(static_cast<size_t>(w) * h * out->components);
  uint8_t* o = out->samples.data();
  const int top = (1 << depth) - 1;
  for (uint32_t y = 0; y < h; y++) {
    const uint8_t* p = &raw[y * (row + 1) + 1];
    for (uint32_t x = 0; x < w; x++) {
      // The pixel's channels at full depth, then at 8 bits.
      uint16_t v[4] = {0, 0, 0, 0};
      for (int k = 0; k < channels; k++) {
        // Index of the sample within the row. At depth 2, sample 5 starts at bit 10: byte 1,
        // shifted right by 8 - 2 - 2 = 4.
        const size_t i = static_cast<size_t>(x) * channels + k;
        if (depth == 16)
          v[k] = static_cast<uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
        else if (depth == 8)
          v[k] = p[i];
        else
          v[k] = static_cast<uint16_t>(p[i * depth / 8] >> (8 - depth - (i * depth) % 8) & top);
      }
      // Compared at full depth: two 16-bit samples that differ only in the low byte must not both
      // become clear.
      const bool clear = key && v[0] == keyed[0] && (type == 0 || (v[1] == keyed[1] && v[2] == keyed[2]));
      // Small depths are stretched so that their top value becomes 255: a 4-bit 10 gives 10 * 255
      // / 15 = 170.
      auto eight = [depth, top](int s) { return depth == 16 ? s >> 8 : depth == 8 ? s : s * 255 / top; };
      if (type == 3) {
        // An index beyond the palette takes entry 0, since the entries past colours were never
        // filled.
        const uint8_t* e = v[0] < colours ? palette[v[0]] : palette[0];
        for (int k = 0; k < 3; k++) *o++ = Over(e[k], e[3]);
      } else if (type == 0) {
        *o++ = clear ? 255 : static_cast<uint8_t>(eight(v[0]));
      } else if (type == 2) {
        for (int k = 0; k < 3; k++) *o++ = clear ? 255 : static_cast<uint8_t>(eight(v[k]));
      } else if (type == 4) {
        *o++ = Over(eight(v[0]), eight(v[1]));
      } else {
        for (int k = 0; k < 3; k++) *o++ = Over(eight(v[k]), eight(v[3]));
      }
    }
  }
  return true;
}
