// Image output: inline images and image XObjects for PDF, inline images for PostScript, PNG side
// files referenced by image elements for SVG pages.  Already encoded DCT and CCITT data passes
// into PDF unchanged.
#include <openssl/evp.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdfwrite/pdfimages.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/pserrors.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"
#include "pskernel/psvm.h"
#include "psgraph/psgraph.h"

namespace {

// PDFWrite_SetColor's operation bit for filling.
constexpr int kFillColor = 2;
// Above this many bytes an SVG bitmap is not made (the graphics module bounds images alike).
constexpr uint64_t kMaxBitmap = IMAGE_MAXBYTES;
// Inline PDF images hold at most this many bytes of data.
constexpr uint64_t kMaxInline = 4096;

// An affine map x' = a x + c y + e, y' = b x + d y + f, in double.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// p then q.
Affine Then(const Affine& p, const Affine& q) {
  Affine r;
  r.a = p.a * q.a + p.b * q.c;
  r.b = p.a * q.b + p.b * q.d;
  r.c = p.c * q.a + p.d * q.c;
  r.d = p.c * q.b + p.d * q.d;
  r.e = p.e * q.a + p.f * q.c + q.e;
  r.f = p.e * q.b + p.f * q.d + q.f;
  return r;
}

Affine FromFloats(const float* m) {
  Affine r;
  r.a = m[0], r.b = m[1], r.c = m[2], r.d = m[3], r.e = m[4], r.f = m[5];
  return r;
}

Affine Inverse(const Affine& m) {
  double det = m.a * m.d - m.b * m.c;
  if (det == 0) return m;
  Affine r;
  r.a = m.d / det;
  r.b = -m.b / det;
  r.c = -m.c / det;
  r.d = m.a / det;
  r.e = -(m.e * r.a + m.f * r.c);
  r.f = -(m.e * r.b + m.f * r.d);
  return r;
}

// The writer's mapping of device points to the page (PDF or SVG), read off its point mapping.
Affine PageMapping(bool svg) {
  float x0, y0, x1, y1, x2, y2;
  auto map = svg ? PDFWrite_ToSVG : PDFWrite_ToPDF;
  map(0, 0, &x0, &y0);
  map(1000, 0, &x1, &y1);
  map(0, 1000, &x2, &y2);
  Affine r;
  r.a = (x1 - x0) / 1000.0, r.b = (y1 - y0) / 1000.0;
  r.c = (x2 - x0) / 1000.0, r.d = (y2 - y0) / 1000.0;
  r.e = x0, r.f = y0;
  return r;
}

// Image space to the page: through the inverse image matrix, the CTM and the page mapping.
Affine ImageToPage(const ImageRec* image, bool svg) {
  return Then(Then(Inverse(FromFloats(image->ImageMatrix)), FromFloats(GC.CTM)), PageMapping(svg));
}

void WriteNumbers(PSFile* s, const Affine& m, const char* separator) {
  const double v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  for (int i = 0; i < 6; i++) {
    if (i && separator) PDFWrite_String(s, separator);
    PDFWrite_Real(s, v[i]);
    if (!separator) PDFWrite_String(s, " ");
  }
}

void Line(PSFile* s, const char* text) {
  PDFWrite_String(s, text);
  PDFWrite_EOL(s);
}

// ---- A write stream into memory (the encoded data of pass-through images) --------------------

std::vector<uint8_t>* g_sinkBytes = nullptr;

int SinkFlush(PSFile* f) {
  size_t n = static_cast<size_t>(f->cur - f->buffer);
  if (g_sinkBytes) g_sinkBytes->insert(g_sinkBytes->end(), f->buffer, f->buffer + n);
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(n));
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return 0;
}

int OpenSink(std::vector<uint8_t>* bytes) {
  int slot = PS_newfile("ImagePassThrough");
  if (slot < 0) return -1;
  PSFile* f = PS_fileslot(slot);
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  f->flags = PS_FILE_NOREAD;
  f->flush = SinkFlush;
  f->count = PS_FILEBUFFER;
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  g_sinkBytes = bytes;
  return slot;
}

// ---- The image in progress ------------------------------------------------------------------

struct Image {
  bool active = false;  // begun in an open document; Data and End act only then
  bool svg = false;
  bool inline_image = false;
  bool deflate = false;
  int pass = 0;         // 1 DCT, 2 CCITT data passed through
  // The XObject's dictionary entries, held until its data is complete: those before /Length
  // (split bytes), then the filter and colour entries.
  std::string held;
  size_t held_split = 0;
  uint32_t rows = 0, height = 0;
  int sink = -1;
  std::vector<uint8_t> data;  // the XObject's stream data
  z_stream z{};
  // SVG: the bitmap, rows in delivery order.
  std::vector<uint8_t> bitmap;
  uint64_t stride = 0, row_size = 0;
  int stored_bits = 0;
  // A small stencil mask of a PDF page, kept until its end: shown once, inline; met again (a
  // bitmap font's glyph), one image XObject that every later showing paints.
  bool shared_mask = false;
  uint32_t width = 0;
  // A bitmap font's glyph (the mark before it named it): kept until its end, then a glyph of
  // the font's Type 3 font, shown as text.
  bool glyph = false;
  std::string glyph_font;
  int glyph_code = 0;
  double glyph_width = 0;
  Affine glyph_to_page;       // glyph space (the mask's user space) to the page
  Affine unit_to_glyph;       // the mask's unit square to glyph space
};

Image g_image;

// The bitmap glyphs' own text state inside the writer's text object: their font, the line
// matrix their last Tm or Td left (as written), while the writer's count shows no text of its own.
struct GlyphText {
  bool valid = false;
  int font = 0, generation = 0;
  Affine m;
  std::string linear;
};
GlyphText g_glyphText;

// The mark of the glyph whose mask comes next.
struct GlyphMark {
  bool pending = false;
  std::string font;
  int code = 0;
  double width = 0;
  int64_t columns = -1, rows = -1;  // the mask's size, when the mark gives it
};
GlyphMark g_glyphMark;

// The document's Type 3 fonts of bitmap glyphs, by the font's name: the font dictionary's object,
// its resource number, each code's glyph procedure and width, the union of the glyphs' boxes.
struct BitmapFont {
  int object = 0, number = 0;
  std::map<int, int> procs;
  std::map<int, double> widths;
  double box[4] = {0, 0, 0, 0};
  bool boxed = false, on_page = false;
};
std::map<std::string, BitmapFont> g_bitmapFonts;

// The small stencil masks of the document by their size and bits: the XObject once one was shown
// twice (0 before).
struct SharedMask {
  int object = 0, number = 0;
};
std::unordered_map<std::string, SharedMask> g_sharedMasks;
constexpr size_t kMaxSharedMasks = 65536;

// The image XObjects and stencil masks written so far, by the SHA-256 digest of their dictionary
// and stored data: a picture met again (on a later page, twice on one) is painted through the
// object written the first time.
using Digest = std::array<uint8_t, 32>;
struct DigestHash {
  size_t operator()(const Digest& d) const {
    size_t h;
    memcpy(&h, d.data(), sizeof h);
    return h;
  }
};
struct WrittenImage {
  int object = 0, number = 0;
};
std::unordered_map<Digest, WrittenImage, DigestHash> g_writtenImages;

// The digest of a dictionary's text and its stream data; false when libcrypto fails.
bool DigestOf(const std::string& dict, const std::vector<uint8_t>& data, Digest& out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  const uint64_t size = dict.size();
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 && EVP_DigestUpdate(ctx, &size, sizeof size) == 1 &&
            EVP_DigestUpdate(ctx, dict.data(), dict.size()) == 1 &&
            EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 && EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Lists XObject `object` in the current page's resources unless it is there already.
void ListOnPage(int number, int object) {
  for (const PDFPageXObject& x : PDFW.page_xobjects)
    if (x.object == object) return;
  PDFWrite_AddPageImage(number, object);
}
bool g_failed = false;

struct WrittenPNG {
  std::string path;
  uint64_t size;
  uint32_t crc;
};
std::vector<WrittenPNG> g_pngs;

void Fail(const char* prefix, const std::string& text) {
  PS_message(prefix, text.c_str());
  g_failed = true;
}

void EndDeflate() {
  if (g_image.deflate) deflateEnd(&g_image.z);
  g_image.deflate = false;
}

void DeflateInto(const uint8_t* bytes, size_t n, int flush) {
  Image& im = g_image;
  im.z.next_in = const_cast<Bytef*>(bytes);
  im.z.avail_in = static_cast<uInt>(n);
  uint8_t out[16384];
  do {
    im.z.next_out = out;
    im.z.avail_out = sizeof out;
    int r = deflate(&im.z, flush);
    if (r == Z_STREAM_ERROR) break;
    im.data.insert(im.data.end(), out, out + (sizeof out - im.z.avail_out));
  } while (im.z.avail_out == 0);
}

void HexRow(PSFile* s, const uint8_t* row, size_t n) {
  // Lines of at most 128 digits.
  for (size_t i = 0; i < n; i += 64) {
    PS_writehex(s, row + i, static_cast<int>(n - i < 64 ? n - i : 64));
    PDFWrite_EOL(s);
  }
  if (n == 0) PDFWrite_EOL(s);
}

// ---- SVG --------------------------------------------------------------------------------------

int BeginSVG(ImageRec* image) {
  Image& im = g_image;
  im.svg = true;
  image->RowConversion = IMAGE_DECODETABLES | IMAGE_CMYKTORGB;
  uint64_t w = image->Width, h = image->Height;
  int bits = static_cast<int>(image->BitsPerComponent);
  if (image->Components == 1) {
    im.stored_bits = bits == 2 ? 4 : bits;
    im.row_size = (w * static_cast<uint64_t>(im.stored_bits) + 7) / 8;
  } else {
    im.stored_bits = 24;
    im.row_size = w * 3;
  }
  im.stride = (im.row_size + 3) / 4 * 4;
  uint64_t bytes = im.stride * h;
  if (w == 0 || h == 0) return 0;  // nothing to show
  bool made = false;
  if (im.stride <= kMaxBitmap && bytes <= kMaxBitmap) {
    try {
      im.bitmap.assign(static_cast<size_t>(bytes), 0);
      made = true;
    } catch (const std::bad_alloc&) {
      made = false;
    }
  }
  if (!made) {
    std::vector<uint8_t>().swap(im.bitmap);
    Fail("ERROR: Not enought memory for processing Image ...", "");
    return 0;
  }
  im.active = true;
  return 0;
}

void DataSVG(ImageRec* image, const uint8_t* row, int length) {
  Image& im = g_image;
  uint8_t* out = im.bitmap.data() + im.rows * im.stride;
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  if (image->Components == 1 && image->BitsPerComponent == 2) {
    // Each 2-bit sample becomes a 4-bit one of the same value.
    uint64_t samples = image->Width;
    for (uint64_t i = 0; i < samples && i / 4 < n; i++) {
      int v = (row[i / 4] >> (6 - 2 * (i % 4))) & 3;
      out[i / 2] = static_cast<uint8_t>(out[i / 2] | (v << (i % 2 ? 0 : 4)));
    }
  } else if (image->Components == 1) {
    memcpy(out, row, n < im.row_size ? n : static_cast<size_t>(im.row_size));
  } else {
    // RGB triples stored blue first.
    size_t triples = (n < im.row_size ? n : static_cast<size_t>(im.row_size)) / 3;
    for (size_t x = 0; x < triples; x++) {
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
}

std::string Folderless(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// The colour key of a colour image in the 0xBBGGRR form of the rows (samples scaled to bytes).
uint32_t PackedKey(const ImageRec* image, bool high) {
  int n = static_cast<int>(image->Components);
  int count = static_cast<int>(image->MaskColorCount);
  int bits = static_cast<int>(image->BitsPerComponent);
  int top = (1 << bits) - 1;
  uint32_t key = 0;
  for (int c = 0; c < 3 && c < n; c++) {
    int v = count >= 2 * n ? image->MaskColorValues[2 * c + (high ? 1 : 0)] : image->MaskColorValues[c];
    v = v < 0 ? 0 : v > top ? top : v;
    uint32_t byte = static_cast<uint32_t>(v * 255 / top);
    key |= byte << (8 * c);
  }
  return key;
}

void EndSVG(ImageRec* image, void* header) {
  Image& im = g_image;
  int n = static_cast<int>(image->Components);
  int bits = static_cast<int>(image->BitsPerComponent);
  uint8_t* block = static_cast<uint8_t*>(header);
  BitmapHeader h{};
  h.size = 40;
  h.width = static_cast<int32_t>(image->Width);
  h.height = static_cast<int32_t>(image->Height);
  h.planes = 1;
  h.bit_count = static_cast<uint16_t>(n == 1 ? im.stored_bits : 24);
  h.compression = 0;
  h.image_size = static_cast<uint32_t>(im.bitmap.size());
  h.x_pixels_per_metre = h.y_pixels_per_metre = 300;
  h.colours_used = n == 1 ? (1u << bits) : 0;
  if (block) memcpy(block, &h, sizeof h);
  uint8_t palette[256 * 4] = {};
  if (block) memcpy(palette, block + 40, sizeof palette);

  int k = ++PDFW.image_count;
  std::string path = WithoutExtension(PDFW.file_name) + "_x" + std::to_string(k) + ".png";
  int error;
  if (image->ImageType == 4 && image->MaskColorCount > 0) {
    uint32_t lo, hi;
    if (n == 1) {
      lo = static_cast<uint32_t>(image->MaskColorValues[0]);
      hi = image->MaskColorCount >= 2 ? static_cast<uint32_t>(image->MaskColorValues[1]) : lo;
    } else {
      lo = PackedKey(image, false);
      hi = PackedKey(image, true);
    }
    error = PNG_WriteImage(&h, palette, im.bitmap.data(), lo, hi, path.c_str());
  } else if (image->ImageMask) {
    error = PNG_WriteImage(&h, palette, im.bitmap.data(), 1, 1, path.c_str());
  } else {
    error = PNG_WritePalette(&h, palette, im.bitmap.data(), path.c_str());
  }
  if (error) {
    Fail("PNGIO ERROR: ", std::to_string(error) + " " + path);
    PDFW.image_count = k - 1;
    unlink(path.c_str());
    return;
  }

  // A file equal to one written before in this document is used instead of the new one.
  std::vector<uint8_t> bytes;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    PS_message("SVGWrite-image Warning: Can't get size of file: ", path.c_str());
  } else if (ReadWhole(path, bytes)) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint32_t crc = Update_CRC32(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::string used;
    for (size_t j = g_pngs.size(); j-- > 0;) {
      const WrittenPNG& old = g_pngs[j];
      if (old.size != size || old.crc != crc) continue;
      std::vector<uint8_t> other;
      if (ReadWhole(old.path, other) && other == bytes) {
        used = old.path;
        break;
      }
    }
    if (!used.empty()) {
      // The deletion asks through the host's message box whether to retry (a console run is
      // answered at once); a file left behind is logged.
      if (!Delete_File(path.c_str())) PS_message("SVGWrite-image Warning: Can't delete file: ", path.c_str());
      PDFW.image_count = k - 1;
      path = used;
    } else {
      g_pngs.push_back({path, size, crc});
    }
  }

  PDFWrite_EndText();
  PDFWrite_SyncClip();
  SVGWrite_OpenPendingLink();
  PSFile* s = PDFW.cur_stream;
  // PNG pixel (x, y) is the image-space point (x, height - y).
  Affine flip;
  flip.d = -1;
  flip.f = image->Height;
  Affine m = Then(flip, ImageToPage(image, true));
  PDFWrite_String(s, "<image xlink:href=\"");
  SVGWrite_Attribute(s, Folderless(path).c_str());
  PDFWrite_String(s, "\" transform=\"matrix(");
  WriteNumbers(s, m, " ");
  PDFWrite_String(s, ")\" width=\"");
  PDFWrite_Int(s, image->Width);
  PDFWrite_String(s, "\" height=\"");
  PDFWrite_Int(s, image->Height);
  PDFWrite_String(s, "\"/>");
  PDFWrite_EOL(s);
}

}  // namespace

// ---- Headers and palettes ----------------------------------------------------------------------

int PDFWrite_AddPageImage(int image_number, int object) {
  PDFW.page_xobjects.push_back({object, image_number});
  return object;
}

int PDFWrite_RegisterPalette(int n, const uint8_t* palette, bool cmyk) {
  if (n < 1 || n > 256 || !palette) return 0;
  bool negative = PDFWrite_Params.PDF_NegativeImage != 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(n) * 4);
  for (int i = 0; i < n; i++) {
    int r = palette[4 * i + 2], g = palette[4 * i + 1], b = palette[4 * i];
    if (negative) r = 255 - r, g = 255 - g, b = 255 - b;
    if (cmyk) {
      int c = 255 - r, m = 255 - g, y = 255 - b;
      int k = c < m ? (c < y ? c : y) : (m < y ? m : y);
      bytes.push_back(static_cast<uint8_t>(c - k));
      bytes.push_back(static_cast<uint8_t>(m - k));
      bytes.push_back(static_cast<uint8_t>(y - k));
      bytes.push_back(static_cast<uint8_t>(k));
    } else {
      bytes.push_back(static_cast<uint8_t>(r));
      bytes.push_back(static_cast<uint8_t>(g));
      bytes.push_back(static_cast<uint8_t>(b));
    }
  }
  for (const PDFExtraStream& e : PDFW.extra_streams)
    if (e.bytes == bytes) return e.object;
  int object = PDFWrite_NewObject();
  PDFW.extra_streams.push_back({object, false, std::move(bytes)});
  return object;
}

namespace {
// The Separation or DeviceN space of the image whose header is being written (0: none): its
// samples are tints, written as they are under the space instead of through a palette of the
// alternate (or as the alternate's own components).
int g_headerSpace = 0;
}  // namespace

int PDFWrite_ImageHeader(int width, int height, int bits, int palette_size, const uint8_t* palette,
                         bool inline_image, int components, const int32_t* mask, int mask_count,
                         const float* decode, int stencil) {
  // An XObject's entries go into memory: PDFWrite_Image_End writes the object once its data is
  // known, or names the earlier object of the same picture.
  std::vector<uint8_t> held;
  int sink = -1;
  PSFile* s = PDFW.cur_stream;
  if (!inline_image) {
    sink = OpenSink(&held);
    if (sink < 0) return 0;
    s = PS_fileslot(sink);
  }
  bool negative = PDFWrite_Params.PDF_NegativeImage != 0;
  if (palette_size > 256) palette_size = 256;
  if (inline_image) {
    Line(s, "BI");
    PDFWrite_String(s, "/W ");
    PDFWrite_Int(s, width);
    PDFWrite_EOL(s);
    PDFWrite_String(s, "/H ");
    PDFWrite_Int(s, height);
    PDFWrite_EOL(s);
    PDFWrite_String(s, "/BPC ");
    PDFWrite_Int(s, bits);
    PDFWrite_EOL(s);
    Line(s, "/F [/AHx]");
    if (palette_size == 0) {
      Line(s, "/IM true");
    } else if (palette) {
      PDFWrite_String(s, "/CS [/I /RGB ");
      PDFWrite_Int(s, palette_size - 1);
      PDFWrite_String(s, " <");
      for (int i = 0; i < palette_size; i++) {
        const uint8_t* e = palette + 4 * i;
        const uint8_t rgb[3] = {e[2], e[1], e[0]};
        for (uint8_t v : rgb) PDFWrite_HexByte(s, negative ? static_cast<uint8_t>(255 - v) : v);
      }
      Line(s, ">]");
    } else if (components == 1) {
      Line(s, negative ? "/CS /G /D [1 0]" : "/CS /G");
    } else if (components == 3) {
      Line(s, negative ? "/CS /RGB /D [1 0 1 0 1 0]" : "/CS /RGB");
    } else if (components == 4) {
      Line(s, negative ? "/CS /CMYK /D [1 0 1 0 1 0 1 0]" : "/CS /CMYK");
    }
    Line(s, "ID");
    return palette_size;
  }

  PDFWrite_String(s, "/Width ");
  PDFWrite_Int(s, width);
  PDFWrite_EOL(s);
  PDFWrite_String(s, "/Height ");
  PDFWrite_Int(s, height);
  PDFWrite_EOL(s);
  PDFWrite_String(s, "/BitsPerComponent ");
  PDFWrite_Int(s, bits);
  PDFWrite_EOL(s);
  if (stencil > 0) {
    PDFWrite_String(s, "/Mask ");
    PDFWrite_Int(s, stencil);
    Line(s, " 0 R");
  } else if (mask && mask_count > 0) {
    bool twice = mask_count == 1 || mask_count == 3 || mask_count == 4;
    PDFWrite_String(s, "/Mask [");
    for (int i = 0; i < mask_count; i++)
      for (int t = 0; t < (twice ? 2 : 1); t++) {
        if (i || t) PDFWrite_String(s, " ");
        PDFWrite_Int(s, mask[i]);
      }
    Line(s, "]");
  }
  SinkFlush(s);
  const size_t split = held.size();
  int compression = PDFWrite_Params.PDF_Compression;
  if (compression >= 200) {
    PDFWrite_String(s, "/Filter /CCITTFaxDecode");
    if (Image_PassThrough.Params[0]) {
      PDFWrite_String(s, " /DecodeParms <<");
      PDFWrite_String(s, Image_PassThrough.Params);
      PDFWrite_String(s, ">>");
    }
    PDFWrite_EOL(s);
  } else if (compression >= 100) {
    Line(s, "/Filter /DCTDecode");
  } else if (compression != 0) {
    Line(s, "/Filter /FlateDecode");
  }
  auto pair = [&](int c) {
    float d0 = decode ? decode[2 * c] : 0, d1 = decode ? decode[2 * c + 1] : 1;
    if (negative) std::swap(d0, d1);
    PDFWrite_Real(s, d0);
    PDFWrite_String(s, " ");
    PDFWrite_Real(s, d1);
  };
  if (palette_size == 0) {
    Line(s, "/ImageMask true");
  } else if (g_headerSpace && !inline_image) {
    PDFWrite_String(s, "/ColorSpace ");
    PDFWrite_Int(s, g_headerSpace);
    Line(s, " 0 R");
    PDFWrite_String(s, "/Decode [");
    for (int c = 0; c < components; c++) {
      if (c) PDFWrite_String(s, " ");
      pair(c);
    }
    Line(s, "]");
  } else if (palette) {
    bool cmyk = PDFWrite_Params.PDF_CMYKOutput != 0;
    int stream = PDFWrite_RegisterPalette(palette_size, palette, cmyk);
    PDFWrite_String(s, cmyk ? "/ColorSpace [/Indexed /DeviceCMYK " : "/ColorSpace [/Indexed /DeviceRGB ");
    PDFWrite_Int(s, palette_size - 1);
    PDFWrite_String(s, " ");
    PDFWrite_Int(s, stream);
    Line(s, " 0 R]");
  } else if (components == 3 || components == 4) {
    Line(s, components == 3 ? "/ColorSpace /DeviceRGB" : "/ColorSpace /DeviceCMYK");
    PDFWrite_String(s, "/Decode [");
    for (int c = 0; c < components; c++) {
      if (c) PDFWrite_String(s, " ");
      pair(c);
    }
    Line(s, "]");
  } else {
    Line(s, "/ColorSpace /DeviceGray");
    if (negative) Line(s, "/Decode [1 0]");
  }
  PS_closefile(sink);
  g_sinkBytes = nullptr;
  g_image.held.assign(held.begin(), held.end());
  g_image.held_split = split;
  return 1;
}

// ---- The driver's image slots -------------------------------------------------------------------

namespace {

// The mask of an ImageType 3 image as a stencil mask XObject over the same unit square as the
// image, rows in the image's own order (a mask whose matrix runs the other way up is turned over).
// Its object, or 0 when it could not be written.
int WriteStencilMask(const ImageRec* image) {
  const size_t rowBytes = (static_cast<size_t>(image->MaskWidth) + 7) / 8;
  const size_t rows = image->MaskHeight;
  std::vector<uint8_t> bits(image->MaskBits, image->MaskBits + rowBytes * rows);
  if ((image->MaskMatrix[3] < 0) != (image->ImageMatrix[3] < 0))
    for (size_t top = 0, bottom = rows - 1; top < bottom; top++, bottom--)
      std::swap_ranges(bits.begin() + top * rowBytes, bits.begin() + (top + 1) * rowBytes, bits.begin() + bottom * rowBytes);
  std::string dict = "/Type /XObject\n/Subtype /Image\n/Width " + std::to_string(image->MaskWidth) + "\n/Height " +
                     std::to_string(image->MaskHeight) + "\n/ImageMask true\n/BitsPerComponent 1\n/Decode [1 0]";
  std::vector<uint8_t> packed;
  if (PDFWrite_Params.PDF_Compression != 0) {
    uLongf size = compressBound(static_cast<uLong>(bits.size()));
    packed.resize(size);
    if (compress2(packed.data(), &size, bits.data(), static_cast<uLong>(bits.size()), 9) == Z_OK) {
      packed.resize(size);
      bits.swap(packed);
      dict += "\n/Filter /FlateDecode";
    }
  }
  Digest digest{};
  const bool digested = DigestOf(dict, bits, digest);
  if (digested) {
    auto found = g_writtenImages.find(digest);
    if (found != g_writtenImages.end()) return found->second.object;
  }
  int object = PDFWrite_NewObject();
  if (!PDFWrite_StreamObject(object, dict, bits.data(), bits.size())) return 0;
  if (digested) g_writtenImages.emplace(digest, WrittenImage{object, 0});
  return object;
}

}  // namespace

namespace {

// A number of glyph text: places and moves to 1/1000 (of a point, of a pixel), matrices and
// boxes to six significant digits.
std::string Number(double v, bool place = false) {
  char text[40];
  if (place) {
    snprintf(text, sizeof text, "%.3f", v);
  } else {
    snprintf(text, sizeof text, "%.6g", v);
    if (strchr(text, 'e')) snprintf(text, sizeof text, "%.6f", std::fabs(v) < 1e-6 ? 0.0 : v);
  }
  std::string t = text;
  if (t.find('.') == std::string::npos) return t == "-0" ? "0" : t;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t == "-0" ? "0" : t;
}

// The glyph's mask: its procedure in the font the first time its code is met, then the code
// shown in that font with the glyph space as the text matrix.
void EndGlyph(const ImageRec* image) {
  Image& im = g_image;
  const size_t rowBytes = (static_cast<size_t>(im.width) + 7) / 8;
  im.data.resize(rowBytes * image->Height, 0);
  BitmapFont& font = g_bitmapFonts[im.glyph_font];
  if (font.object == 0) {
    font.object = PDFWrite_NewObject();
    font.number = static_cast<int>(g_bitmapFonts.size());
  }
  const int code = im.glyph_code;
  if (!font.procs.count(code)) {
    // The mask's box in glyph space.
    const Affine& u = im.unit_to_glyph;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int c = 0; c < 4; c++) {
      const double x = c & 1, y = c >> 1;
      const double gx = u.a * x + u.c * y + u.e, gy = u.b * x + u.d * y + u.f;
      x0 = std::min(x0, gx), y0 = std::min(y0, gy), x1 = std::max(x1, gx), y1 = std::max(y1, gy);
    }
    if (!font.boxed) font.box[0] = x0, font.box[1] = y0, font.box[2] = x1, font.box[3] = y1, font.boxed = true;
    font.box[0] = std::min(font.box[0], x0), font.box[1] = std::min(font.box[1], y0);
    font.box[2] = std::max(font.box[2], x1), font.box[3] = std::max(font.box[3], y1);
    std::string proc = Number(im.glyph_width) + " 0 " + Number(x0) + " " + Number(y0) + " " + Number(x1) + " " +
                       Number(y1) + " d1\nq " + Number(u.a) + " " + Number(u.b) + " " + Number(u.c) + " " +
                       Number(u.d) + " " + Number(u.e) + " " + Number(u.f) + " cm\nBI /W " +
                       std::to_string(image->Width) + " /H " + std::to_string(image->Height) +
                       " /BPC 1 /IM true /F /AHx ID\n";
    static const char* digits = "0123456789ABCDEF";
    for (size_t i = 0; i < im.data.size(); i++) {
      proc += digits[im.data[i] >> 4], proc += digits[im.data[i] & 15];
      if (i % 64 == 63) proc += '\n';
    }
    proc += ">\nEI Q\n";
    std::vector<uint8_t> bytes(proc.begin(), proc.end());
    std::string dict;
    if (PDFWrite_Params.PDF_Compression != 0) {
      uLongf size = compressBound(static_cast<uLong>(bytes.size()));
      std::vector<uint8_t> packed(size);
      if (compress2(packed.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9) == Z_OK && size < bytes.size()) {
        packed.resize(size);
        bytes.swap(packed);
        dict = "/Filter /FlateDecode";
      }
    }
    const int object = PDFWrite_NewObject();
    if (!PDFWrite_StreamObject(object, dict, bytes.data(), bytes.size())) Fail("ERROR: PDFWrite - ", "a glyph could not be written");
    font.procs[code] = object;
    font.widths[code] = im.glyph_width;
  }
  font.on_page = true;
  PSFile* page = PDFW.cur_stream;
  const Affine& m = im.glyph_to_page;
  // Inside the writer's text object: Tf when the font changes, Td from the last glyph's line
  // start when only the place does, else Tm.
  GlyphText& run = g_glyphText;
  const int before = PDFWrite_TextGeneration();
  PDFWrite_ForeignText();
  const bool holds = run.valid && before == run.generation && PDFWrite_TextGeneration() == before;
  std::string text;
  if (!holds || run.font != font.number) text += "/B" + std::to_string(font.number) + " 1 Tf ";
  const std::string linear = Number(m.a) + " " + Number(m.b) + " " + Number(m.c) + " " + Number(m.d);
  const double det = run.m.a * run.m.d - run.m.b * run.m.c;
  if (holds && linear == run.linear && std::fabs(det) > 1e-12) {
    // The move in text space: the inverse of the matrix's linear part over the page's move.
    const double dx = m.e - run.m.e, dy = m.f - run.m.f;
    const std::string x = Number((run.m.d * dx - run.m.c * dy) / det, true),
                      y = Number((run.m.a * dy - run.m.b * dx) / det, true);
    text += x + " " + y + " Td ";
    const double tx = std::stod(x), ty = std::stod(y);  // as the reader takes them
    run.m.e += tx * run.m.a + ty * run.m.c;
    run.m.f += tx * run.m.b + ty * run.m.d;
  } else {
    const std::string e = Number(m.e, true), f = Number(m.f, true);
    text += linear + " " + e + " " + f + " Tm ";
    run.m.a = std::stod(Number(m.a)), run.m.b = std::stod(Number(m.b));
    run.m.c = std::stod(Number(m.c)), run.m.d = std::stod(Number(m.d));
    run.m.e = std::stod(e), run.m.f = std::stod(f);
    run.linear = linear;
  }
  char hex[8];
  snprintf(hex, sizeof hex, "<%02X> Tj", code & 0xFF);
  text += hex;
  Line(page, text.c_str());
  run.valid = true;
  run.font = font.number;
  run.generation = PDFWrite_TextGeneration();
}

// The kept stencil mask: inline the first time its bits are met, through its XObject after.
void EndSharedMask(const ImageRec* image) {
  Image& im = g_image;
  PSFile* page = PDFW.cur_stream;
  const size_t rowBytes = (static_cast<size_t>(im.width) + 7) / 8;
  im.data.resize(rowBytes * image->Height, 0);  // rows that never came are 0: painted, as inline
  std::string key = std::to_string(image->Width) + "x" + std::to_string(image->Height) + ":";
  key.append(reinterpret_cast<const char*>(im.data.data()), im.data.size());
  auto found = g_sharedMasks.find(key);
  if (found == g_sharedMasks.end()) {
    if (g_sharedMasks.size() < kMaxSharedMasks) g_sharedMasks.emplace(std::move(key), SharedMask{});
    PDFWrite_ImageHeader(static_cast<int>(image->Width), static_cast<int>(image->Height), 1, 0, nullptr, true, 1,
                         nullptr, 0, nullptr, 0);
    HexRow(page, im.data.data(), im.data.size());
    PDFWrite_EOL(page);
    Line(page, "> EI Q");
    return;
  }
  SharedMask& m = found->second;
  if (m.object == 0) {
    std::string dict = "/Type /XObject\n/Subtype /Image\n/Width " + std::to_string(image->Width) + "\n/Height " +
                       std::to_string(image->Height) + "\n/ImageMask true\n/BitsPerComponent 1";
    std::vector<uint8_t> bits = im.data;
    if (PDFWrite_Params.PDF_Compression != 0) {
      uLongf size = compressBound(static_cast<uLong>(bits.size()));
      std::vector<uint8_t> packed(size);
      if (compress2(packed.data(), &size, bits.data(), static_cast<uLong>(bits.size()), 9) == Z_OK && size < bits.size()) {
        packed.resize(size);
        bits.swap(packed);
        dict += "\n/Filter /FlateDecode";
      }
    }
    const int object = PDFWrite_NewObject();
    if (!PDFWrite_StreamObject(object, dict, bits.data(), bits.size())) {
      Fail("ERROR: PDFWrite - ", "a mask's object could not be written");
      Line(page, "Q");
      return;
    }
    m.object = object;
    m.number = ++PDFW.image_count;
  }
  bool listed = false;
  for (const PDFPageXObject& x : PDFW.page_xobjects) listed = listed || x.object == m.object;
  if (!listed) PDFWrite_AddPageImage(m.number, m.object);
  PDFWrite_String(page, "/Im");
  PDFWrite_Int(page, m.number);
  Line(page, " Do Q");
}

}  // namespace

int PDFWrite_Image_Begin(ImageRec* image, int encoding, ImagePassThrough* pass, const uint8_t* palette) {
  Image& im = g_image;
  EndDeflate();
  if (im.sink >= 0) PS_closefile(im.sink);
  im = Image();
  if (!PDFWrite_Open() || !image) return 0;
  im.height = image->Height;
  const GlyphMark mark = g_glyphMark;
  g_glyphMark.pending = false;
  if (PDFW.kind == PDF_KIND_SVG) return BeginSVG(image);
  // A mark left by a glyph that was measured, not drawn, names no other mask.
  const bool sized = (mark.columns < 0 || mark.columns == image->Width) && (mark.rows < 0 || mark.rows == image->Height);
  if (mark.pending && sized && PDFW.kind == PDF_KIND_PDF && image->ImageMask && encoding == 0 && !image->MaskBits &&
      image->Width > 0 && image->Height > 0 && (static_cast<uint64_t>(image->Width) + 7) / 8 * image->Height <= kMaxInline) {
    PDFWrite_SyncClip();
    PDFWrite_SetColor(kFillColor);
    Affine unit;
    unit.a = image->Width;
    unit.d = -static_cast<double>(image->Height);
    unit.f = image->Height;
    im.unit_to_glyph = Then(unit, Inverse(FromFloats(image->ImageMatrix)));
    im.glyph_to_page = Then(FromFloats(GC.CTM), PageMapping(false));
    im.glyph = true;
    im.glyph_font = mark.font;
    im.glyph_code = mark.code;
    im.glyph_width = mark.width;
    im.width = image->Width;
    im.active = true;
    return 0;
  }

  PDFWrite_EndText();
  PDFWrite_SyncClip();
  if (image->ImageMask) PDFWrite_SetColor(kFillColor);
  PSFile* s = PDFW.cur_stream;
  Line(s, "q");
  Affine unit;  // the unit square onto the image's samples
  unit.a = image->Width;
  unit.d = -static_cast<double>(image->Height);
  unit.f = image->Height;
  WriteNumbers(s, Then(unit, ImageToPage(image, false)), nullptr);
  Line(s, "cm");

  int n = static_cast<int>(image->Components);
  int bits = static_cast<int>(image->BitsPerComponent);
  bool ps = PDFW.kind == PDF_KIND_PS;
  int kind = ps ? 0 : encoding;  // PostScript pages carry decoded rows only
  uint64_t inlineBytes = (static_cast<uint64_t>(image->Width) + 7) / 8 * image->Height;
  im.inline_image = ps || (kind == 0 && n == 1 && bits == 1 && inlineBytes <= kMaxInline);
  im.shared_mask = !ps && im.inline_image && image->ImageMask && !image->MaskBits;
  im.width = image->Width;

  int size;
  const uint8_t* pal = nullptr;
  const float* decode = nullptr;
  if (n == 1) {
    pal = palette;
    if (image->ImageMask) size = 0;
    else if (image->ColorSpace.Family[0] == CS_INDEXED) size = image->ColorSpace.HiVal + 1;
    else size = 1 << bits;
    if (size > (1 << bits)) size = 1 << bits;
  } else {
    decode = image->Decode;
    size = image->ImageMask ? 0 : 1 << bits;
  }
  const int32_t* mask = nullptr;
  int maskCount = 0;
  if (image->ImageType == 4 && image->MaskColorCount > 0) {
    mask = image->MaskColorValues;
    maskCount = static_cast<int>(image->MaskColorCount);
    if (maskCount > 2 * IMAGE_MAXCOMPONENTS) maskCount = 2 * IMAGE_MAXCOMPONENTS;
  }
  // An ImageType 3 image: an XObject painted through its mask, written first as a stencil mask of
  // its own resolution.
  int stencil = 0;
  if (!ps && image->MaskBits && image->MaskWidth && image->MaskHeight) {
    im.inline_image = false;
    stencil = WriteStencilMask(image);
  }
  // A Separation or DeviceN image keeps its space in PDF (an XObject: inline images name no
  // resources): its samples are tints, which a device space of as many components would take
  // for its own colours.
  int space = 0;
  const uint32_t family = image->ColorSpace.Family[0];
  if (!ps && size > 0 && (family == CS_SEPARATION || family == CS_DEVICEN) && image->ColorSpace.NComp[0] == n)
    space = PDFWrite_NamedSpace(&image->ColorSpace);
  if (space) {
    im.inline_image = false;
    decode = image->Decode;
  } else if (!image->ImageMask && n > 1 && family == CS_DEVICEN && kind == 0) {
    // Tints the page cannot name (PostScript pages): RGB rows through the space's transform.
    image->RowConversion = IMAGE_DECODETABLES | IMAGE_CMYKTORGB;
    n = 3, bits = 8, size = 256, decode = nullptr;
  }
  if (im.shared_mask) {
    im.active = true;
    return 0;  // the rows are kept; End writes the mask inline or as the XObject
  }
  int raise = kind == 1 ? 100 : kind == 2 ? 200 : 0;
  PDFWrite_Params.PDF_Compression += raise;
  g_headerSpace = space;
  int result = PDFWrite_ImageHeader(static_cast<int>(image->Width), static_cast<int>(image->Height), bits, size,
                                    pal, im.inline_image, n, mask, maskCount, decode, stencil);
  g_headerSpace = 0;
  PDFWrite_Params.PDF_Compression -= raise;
  im.active = true;
  if (im.inline_image) return 0;
  if (result == 0) {
    Fail("ERROR: PDFWrite - ", "no file slot for an image's dictionary");
    im.active = false;
    Line(s, "Q");
    return 0;
  }

  im.pass = kind;
  if (kind != 0) {
    im.sink = OpenSink(&im.data);
    if (im.sink < 0) {
      // No stream for the encoded data: the rows come decoded (the dictionary names the filter
      // of the data, so the image is lost; logged).
      PDFWrite_Error("no file slot for the image's data");
      g_failed = true;
      im.pass = -1;
      return 0;
    }
    pass->Target = PS_fileslot(im.sink);
    return kind;
  }
  if (PDFWrite_Params.PDF_Compression != 0) {
    int level = PDFWrite_Params.PDF_Compression;
    level = level < 1 ? 1 : level > 9 ? 9 : level;
    if (deflateInit(&im.z, level) != Z_OK) {
      PDFWrite_Error("FlateEncode: cannot start");
      g_failed = true;
    } else {
      im.deflate = true;
    }
  }
  return 0;
}

int PDFWrite_Image_Data(ImageRec* image, const uint8_t* row, int length) {
  Image& im = g_image;
  if (!PDFWrite_Open()) return 0;
  if (!im.active || !image || !row) return im.svg ? 0 : 1;
  if (im.rows >= im.height) return 1;  // rows beyond the image's height are dropped
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  if (im.svg) {
    DataSVG(image, row, length);
  } else if (im.shared_mask || im.glyph) {
    const size_t rowBytes = (static_cast<size_t>(im.width) + 7) / 8;
    im.data.insert(im.data.end(), row, row + (n < rowBytes ? n : rowBytes));
    im.data.resize(static_cast<size_t>(im.rows + 1) * rowBytes, 0);
  } else if (im.inline_image) {
    HexRow(PDFW.cur_stream, row, n);
  } else if (im.deflate) {
    DeflateInto(row, n, Z_NO_FLUSH);
  } else if (im.pass == 0) {
    im.data.insert(im.data.end(), row, row + n);
  }
  im.rows++;
  return 1;
}

int PDFWrite_Image_End(ImageRec* image, void* header, int, int, int) {
  Image& im = g_image;
  if (!im.active || !PDFWrite_Open() || !image) {
    im = Image();
    return 1;
  }
  im.active = false;
  if (im.svg) {
    EndSVG(image, header);
    std::vector<uint8_t>().swap(im.bitmap);
    return 1;
  }
  PSFile* page = PDFW.cur_stream;
  if (im.glyph) {
    EndGlyph(image);
    std::vector<uint8_t>().swap(im.data);
    return 1;
  }
  if (im.shared_mask) {
    EndSharedMask(image);
    std::vector<uint8_t>().swap(im.data);
    return 1;
  }
  if (im.inline_image) {
    PDFWrite_EOL(page);
    Line(page, "> EI Q");
    return 1;
  }
  if (im.sink >= 0) {
    PS_closefile(im.sink);
    im.sink = -1;
    g_sinkBytes = nullptr;
  }
  if (im.deflate) {
    DeflateInto(nullptr, 0, Z_FINISH);
    EndDeflate();
  }
  // The same dictionary over the same data: the object written the first time.
  Digest digest{};
  const bool digested = DigestOf(im.held, im.data, digest);
  auto found = digested ? g_writtenImages.find(digest) : g_writtenImages.end();
  WrittenImage written;
  if (found != g_writtenImages.end()) {
    written = found->second;
  } else {
    written.number = ++PDFW.image_count;
    written.object = PDFWrite_NewObject();
    const int length_object = PDFWrite_NewObject();
    PSFile* s = PDFW.main_stream;
    PDFWrite_BeginObject(written.object);
    Line(s, "<<");
    Line(s, "/Type /XObject");
    Line(s, "/Subtype /Image");
    PDFWrite_String(s, "/Name /Im");
    PDFWrite_Int(s, written.number);
    PDFWrite_EOL(s);
    PDFWrite_Bytes(s, im.held.data(), im.held_split);
    PDFWrite_String(s, "/Length ");
    PDFWrite_Int(s, length_object);
    Line(s, " 0 R");
    PDFWrite_Bytes(s, im.held.data() + im.held_split, im.held.size() - im.held_split);
    Line(s, ">>");
    Line(s, "stream");
    int64_t start = PDFWrite_Position(s);
    if (PDFCrypt_Active()) {
      std::vector<uint8_t> sealed;
      if (PDFCrypt_Encrypt(written.object, im.data.data(), im.data.size(), sealed)) {
        PDFWrite_Bytes(s, sealed.data(), sealed.size());
      } else {
        PS_message("ERROR-PS_image Crypt: ", "Can't access Encryption filter");
        PDFWrite_Bytes(s, im.data.data(), im.data.size());
      }
    } else {
      PDFWrite_Bytes(s, im.data.data(), im.data.size());
    }
    int64_t length = PDFWrite_Position(s) - start;
    PDFWrite_LF(s);
    Line(s, "endstream");
    Line(s, "endobj");
    PDFWrite_BeginObject(length_object);
    PDFWrite_Int(s, length);
    PDFWrite_EOL(s);
    Line(s, "endobj");
    if (digested) g_writtenImages.emplace(digest, written);
  }
  std::vector<uint8_t>().swap(im.data);
  std::string().swap(im.held);
  ListOnPage(written.number, written.object);
  PDFWrite_String(page, "/Im");
  PDFWrite_Int(page, written.number);
  Line(page, " Do");
  Line(page, "Q");
  return 1;
}

int PDFImages_GlyphMark(const PSObject* ops, int count) {
  GlyphMark m;
  if (count % 2) return static_cast<int>(PS_Errors.rangecheck);
  bool code = false;
  for (int i = 0; i + 1 < count; i += 2) {
    if (PS_type(&ops[i]) != PS_NAME) return static_cast<int>(PS_Errors.typecheck);
    const char* key = PS_namestring(ops[i].value.u);
    const PSObject& v = ops[i + 1];
    if (!key) continue;
    if (!strcmp(key, "Font") && (PS_type(&v) == PS_NAME || PS_type(&v) == PS_STRING)) {
      m.font = PS_type(&v) == PS_NAME ? std::string(PS_namestring(v.value.u) ? PS_namestring(v.value.u) : "")
                                      : std::string(reinterpret_cast<const char*>(v.value.bytes), v.length);
    } else if (!strcmp(key, "Code") && PS_type(&v) == PS_INTEGER && v.value.i >= 0 && v.value.i <= 255) {
      m.code = v.value.i;
      code = true;
    } else if (!strcmp(key, "Width") && (PS_type(&v) == PS_INTEGER || PS_type(&v) == PS_REAL)) {
      m.width = PS_type(&v) == PS_INTEGER ? v.value.i : v.value.r;
    } else if (!strcmp(key, "Columns") && PS_type(&v) == PS_INTEGER) {
      m.columns = v.value.i;
    } else if (!strcmp(key, "Rows") && PS_type(&v) == PS_INTEGER) {
      m.rows = v.value.i;
    }
  }
  m.pending = code && !m.font.empty() && std::isfinite(m.width);
  g_glyphMark = m;
  return 0;
}

std::string PDFImages_PageFonts(void) {
  std::string t;
  for (auto& [name, font] : g_bitmapFonts) {
    if (!font.on_page) continue;
    t += "/B" + std::to_string(font.number) + " " + std::to_string(font.object) + " 0 R\n";
  }
  return t;
}

void PDFImages_WriteBitmapFonts(void) {
  PSFile* s = PDFW.main_stream;
  for (auto& [name, font] : g_bitmapFonts) {
    if (font.procs.empty()) continue;
    const int procs = PDFWrite_NewObject();
    PDFWrite_BeginObject(procs);
    std::string text = "<<\n";
    for (const auto& [code, object] : font.procs) text += "/c" + std::to_string(code) + " " + std::to_string(object) + " 0 R\n";
    text += ">>\nendobj\n";
    PDFWrite_String(s, text.c_str());
    const int first = font.procs.begin()->first, last = font.procs.rbegin()->first;
    text = "<<\n/Type /Font\n/Subtype /Type3\n/FontBBox [" + Number(font.box[0]) + " " + Number(font.box[1]) + " " +
           Number(font.box[2]) + " " + Number(font.box[3]) + "]\n/FontMatrix [1 0 0 1 0 0]\n/CharProcs " +
           std::to_string(procs) + " 0 R\n/Encoding << /Type /Encoding /Differences [";
    int next = -1;
    for (const auto& entry : font.procs) {
      if (entry.first != next) text += " " + std::to_string(entry.first);
      text += " /c" + std::to_string(entry.first);
      next = entry.first + 1;
    }
    text += "] >>\n/FirstChar " + std::to_string(first) + "\n/LastChar " + std::to_string(last) + "\n/Widths [";
    for (int c = first; c <= last; c++) {
      auto w = font.widths.find(c);
      text += (c > first ? " " : "") + (w == font.widths.end() ? std::string("0") : Number(w->second));
    }
    text += "]\n/Resources << >>\n>>\nendobj\n";
    PDFWrite_BeginObject(font.object);
    PDFWrite_String(s, text.c_str());
  }
}

void PDFImages_StartDoc(void) {
  EndDeflate();
  g_image = Image();
  g_failed = false;
  g_pngs.clear();
  g_sharedMasks.clear();
  g_writtenImages.clear();
  g_bitmapFonts.clear();
  g_glyphMark = GlyphMark();
  g_glyphText = GlyphText();
  PDFW.image_count = 0;
}

void PDFImages_BeginPage(void) {
  PDFW.page_xobjects.clear();
  for (auto& entry : g_bitmapFonts) entry.second.on_page = false;
}

void PDFImages_EndPage(void) {
  for (PDFExtraStream& e : PDFW.extra_streams) {
    if (e.written) continue;
    e.written = true;
    PDFWrite_StreamObject(e.object, "", e.bytes.data(), e.bytes.size());
  }
}

int PDFImages_Status(void) { return g_failed ? 0 : 1; }

int PDFImages_PNGCount(void) { return static_cast<int>(g_pngs.size()); }

// ---- PNG files ----------------------------------------------------------------------------------

namespace {

struct PNGJob {
  const BitmapHeader* header;
  const uint8_t* palette;
  const uint8_t* bits;
  uint32_t lo, hi;
  bool rgba;
};

void PNGError(png_structp png, png_const_charp message) {
  PS_message("PNGIO ERROR: ", message);
  png_longjmp(png, 1);
}
void PNGWarning(png_structp, png_const_charp) {}

int Check(const BitmapHeader* h) {
  if (!h || h->planes != 1 || h->compression != 0 || h->height == 0 || h->width <= 0) return 1;
  if (h->bit_count != 1 && h->bit_count != 4 && h->bit_count != 8 && h->bit_count != 24) return 2;
  return 0;
}

uint64_t Stride(const BitmapHeader* h) {
  return ((static_cast<uint64_t>(h->width) * h->bit_count + 31) / 32) * 4;
}

// The sample at x of a row of 1, 4 or 8 bits.
int Index(const uint8_t* row, int bits, uint32_t x) {
  if (bits == 8) return row[x];
  if (bits == 4) return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Everything libpng's error jump may cross is plain data: no destructors run past setjmp.
int WritePNG(const PNGJob* job, const char* path) {
  const BitmapHeader* h = job->header;
  int bad = Check(h);
  if (bad) return bad;
  uint32_t width = static_cast<uint32_t>(h->width);
  uint32_t height = static_cast<uint32_t>(h->height < 0 ? -static_cast<int64_t>(h->height) : h->height);
  uint64_t stride = Stride(h);
  int depth = h->bit_count;
  const uint32_t wanted = h->colours_used ? h->colours_used : (depth <= 8 ? (1u << depth) : 0);
  const uint32_t colours = wanted > 256 ? 256 : wanted;

  png_bytep* volatile rows = static_cast<png_bytep*>(calloc(height, sizeof(png_bytep)));
  png_bytep volatile rgba = nullptr;
  if (!rows) return 4;
  if (job->rgba) {
    rgba = static_cast<png_bytep>(malloc(static_cast<size_t>(width) * 4));
    if (!rgba) {
      free(rows);
      return 4;
    }
  }
  FILE* volatile file = fopen(path, "wb");
  if (!file) {
    free(rows);
    free(rgba);
    return 3;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGError, PNGWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    if (png) png_destroy_write_struct(&png, nullptr);
    fclose(file);
    free(rows);
    free(rgba);
    return 5;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    free(rows);
    free(rgba);
    return 6;
  }
  png_init_io(png, file);
  for (uint32_t y = 0; y < height; y++) {
    uint32_t source = h->height > 0 ? height - 1 - y : y;  // positive height: bottom-up
    rows[y] = const_cast<png_bytep>(job->bits + source * stride);
  }
  if (!job->rgba) {
    bool rgb = depth == 24;
    png_set_IHDR(png, info, width, height, rgb ? 8 : depth, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color plte[256];
    if (!rgb) {
      for (uint32_t i = 0; i < colours; i++) {
        plte[i].red = job->palette[4 * i + 2];
        plte[i].green = job->palette[4 * i + 1];
        plte[i].blue = job->palette[4 * i];
      }
      png_set_PLTE(png, info, plte, static_cast<int>(colours));
    }
    png_write_info(png, info);
    if (rgb) png_set_bgr(png);
    png_write_image(png, rows);
  } else {
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++) {
      const uint8_t* row = rows[y];
      for (uint32_t x = 0; x < width; x++) {
        uint8_t* out = rgba + 4 * x;
        bool clear;
        if (depth == 24) {
          uint8_t b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
          out[0] = r, out[1] = g, out[2] = b;
          clear = b >= ((job->lo >> 16) & 255) && b <= ((job->hi >> 16) & 255) && g >= ((job->lo >> 8) & 255) &&
                  g <= ((job->hi >> 8) & 255) && r >= (job->lo & 255) && r <= (job->hi & 255);
        } else {
          uint32_t i = static_cast<uint32_t>(Index(row, depth, x));
          const uint8_t* e = job->palette + 4 * (i < 256 ? i : 255);
          out[0] = e[2], out[1] = e[1], out[2] = e[0];
          clear = i >= job->lo && i <= job->hi;
        }
        out[3] = clear ? 0 : 255;
      }
      png_write_row(png, rgba);
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  int closed = fclose(file);
  free(rows);
  free(rgba);
  return closed == 0 ? 0 : 6;
}

}  // namespace

int PNG_WritePalette(const BitmapHeader* header, const uint8_t* palette, const uint8_t* bits, const char* path) {
  PNGJob job{header, palette, bits, 0, 0, false};
  return WritePNG(&job, path);
}

int PNG_WriteImage(const BitmapHeader* header, const uint8_t* palette, const uint8_t* bits, uint32_t lo,
                   uint32_t hi, const char* path) {
  PNGJob job{header, palette, bits, lo, hi, true};
  return WritePNG(&job, path);
}
