// Images: image dictionaries, the row pipeline from the data sources to the driver, palettes and
// Decode tables, and the operators image, colorimage and imagemask.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "ops_internal.h"
#include "psgraph/psimage.h"

// Shared with the driver for one image at a time: PS_Image clears the parameters before and after
// its run, and the target once the rows are through.
ImagePassThrough Image_PassThrough = {nullptr, {0}};

namespace {

struct ImageNames {
  bool done;
  uint32_t ImageType, InterleaveType, DataDict, MaskDict, Width, Height, BitsPerComponent, ImageMatrix, MultipleDataSources,
      Decode, MaskColor, ImageMask, DataSource;
};
ImageNames K;

// Has to run before K is read, because a key of 0 would be looked up instead of the name.
// Image_ParseDict and Op_imagemask both call it; later calls return at once.
void InternNames() {
  if (K.done) return;
  K.ImageType = PS_name("ImageType", 0);
  K.InterleaveType = PS_name("InterleaveType", 0);
  K.DataDict = PS_name("DataDict", 0);
  K.MaskDict = PS_name("MaskDict", 0);
  K.Width = PS_name("Width", 0);
  K.Height = PS_name("Height", 0);
  K.BitsPerComponent = PS_name("BitsPerComponent", 0);
  K.ImageMatrix = PS_name("ImageMatrix", 0);
  K.MultipleDataSources = PS_name("MultipleDataSources", 0);
  K.Decode = PS_name("Decode", 0);
  K.MaskColor = PS_name("MaskColor", 0);
  K.ImageMask = PS_name("ImageMask", 0);
  K.DataSource = PS_name("DataSource", 0);
  K.done = true;
}

int Typecheck() { return ErrorId(PS_Errors.typecheck); }
int Rangecheck() { return ErrorId(PS_Errors.rangecheck); }

bool Number(const PSObject* o, float* v) {
  if (!IsNumber(o)) return false;
  *v = NumberOf(o);
  return true;
}

// With these depths a sample lies within one byte, which the shifts in Widen and PS_Image count
// on.
bool ValidBits(int bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// Opens one data source into slot i of the record.
int BindSource(ImageRec* image, int i, const PSObject* source, const char* tag) {
  int index = -1;
  uint32_t link = 0;
  // An executable packed array is a procedure and may supply data; a literal one is refused here.
  if (PS_type(source) == PS_PACKEDARRAY && !(source->tag & PS_EXEC)) return Typecheck();
  if (int e = Prepare_FilterSource(source, &index, &link, tag)) return e;
  image->SourceSlot[i] = static_cast<uint32_t>(index);
  // A nonzero link marks a source that has to be closed with the image; others are left open by
  // Image_CloseSources.
  image->SourceOwned[i] = link != 0;
  return 0;
}

// The current colour space, for the image dictionaries.
int TakeColorSpace(ImageRec* image) {
  image->ColorSpace = GC.ColorSpace;
  // Pattern has no sample components to decode. An image mask doesn't come here, because it gets
  // its space from DeviceSpace.
  if (image->ColorSpace.Family[0] == CS_PATTERN) return ErrorId(PS_Errors.undefinedresult);
  image->Components = image->ColorSpace.NComp[0];
  return 0;
}

int DeviceSpace(ImageRec* image, int components) {
  // Counts other than 1 and 3 select CMYK, so callers have to pass 1, 3 or 4.
  const PSObject* name = components == 1 ? &CS_DeviceGrayName : components == 3 ? &CS_DeviceRGBName : &CS_DeviceCMYKName;
  ColorSpace_InternNames();
  if (int e = Parse_ColorSpace(name, &image->ColorSpace, 0)) return e;
  image->Components = static_cast<uint32_t>(components);
  for (int c = 0; c < components; c++) image->Decode[2 * c] = 0, image->Decode[2 * c + 1] = 1;
  return 0;
}

// The samples of the last ImageType 3 image's mask on the image's own sample grid, and the mask's
// own bits (1: painted).
std::vector<uint8_t> g_sampleMask;
// The image record points into these two vectors, so its mask pointers hold only until the next
// ImageType 3 image is parsed.
std::vector<uint8_t> g_maskBits;

// Reads the MaskDict of an ImageType 3 image (its 1-bit samples, at most 2^28 of them, from its own
// source) and puts on each sample of the image (parsed already) whether it is painted: the mask's
// sample under its centre, through both image matrices, is 0 (with the default Decode [0 1]; 1
// with [1 0]).  Samples off the mask are painted.
int ReadSampleMask(const PSDict* d, ImageRec* image) {
  int32_t ints[3];
  const uint32_t keys[3] = {K.Width, K.Height, K.BitsPerComponent};
  for (int i = 0; i < 3; i++) {
    const PSObject* v = Dict_Get(d, keys[i]);
    if (!v || PS_type(v) != PS_INTEGER) return Typecheck();
    ints[i] = v->value.i;
  }
  if (ints[0] <= 0 || ints[1] <= 0 || ints[2] != 1) return Rangecheck();
  const uint64_t mw = static_cast<uint64_t>(ints[0]), mh = static_cast<uint64_t>(ints[1]);
  // The products are taken in 64 bits so that large sizes can't wrap round and slip under the
  // limit.
  if (mw * mh > (1u << 28) || uint64_t{image->Width} * image->Height > (1u << 28)) return ErrorId(PS_Errors.limitcheck);
  float matrix[6];
  const PSObject* v = Dict_Get(d, K.ImageMatrix);
  if (!v || PS_GetMatrix(v, matrix) != 0) return Typecheck();
  bool inverted = false;
  if ((v = Dict_Get(d, K.Decode))) {
    float d0, d1;
    if (!IsArray(v) || v->length != 2) return Rangecheck();
    if (!Number(&v->value.elements[0], &d0) || !Number(&v->value.elements[1], &d1)) return Typecheck();
    inverted = d0 > d1;
  }
  v = Dict_Get(d, K.DataSource);
  if (!v) return Typecheck();
  // A record of its own lets the mask's source be opened and closed by the same functions as the
  // image's, without using up one of the image's slots.
  ImageRec mask{};
  if (int e = BindSource(&mask, 0, v, "Image:MaskSource")) return e;
  mask.SourceCount = 1;
  PSFile* f = PS_fileslot(static_cast<int>(mask.SourceSlot[0]));
  // Mask rows start on a byte: 10 samples take 2 bytes.
  const uint64_t rowBytes = (mw + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(rowBytes * mh), 0);
  for (uint8_t& b : bits) {
    int c = f ? PS_getc(f) : -1;
    if (c < 0) break;  // a short mask: the rest stays 0, painted
    b = static_cast<uint8_t>(c);
  }
  // Closed before the matrix is tested, so the error return below leaves no mask source open.
  Image_CloseSources(&mask);
  // Image samples to user space, then to the mask's samples.
  double a = image->ImageMatrix[0], b = image->ImageMatrix[1], c = image->ImageMatrix[2], e = image->ImageMatrix[3];
  double det = a * e - b * c;
  if (!(std::fabs(det) > 1e-12)) return Rangecheck();
  const double tx = image->ImageMatrix[4], ty = image->ImageMatrix[5];
  g_sampleMask.assign(static_cast<size_t>(image->Width) * image->Height, 1);
  for (uint32_t y = 0; y < image->Height; y++) {
    for (uint32_t x = 0; x < image->Width; x++) {
      // The sample's centre is taken back through the image matrix to user space and then through
      // the mask's. With scales of 4 for the image and 8 for the mask, column 1 has its centre at
      // 1.5, which is 0.375 in user space and falls on mask column 3.
      double sx = x + 0.5 - tx, sy = y + 0.5 - ty;
      double ux = (e * sx - c * sy) / det, uy = (a * sy - b * sx) / det;
      double mx = matrix[0] * ux + matrix[2] * uy + matrix[4], my = matrix[1] * ux + matrix[3] * uy + matrix[5];
      // Written as a negation so that a NaN position is skipped too. Skipped samples keep the 1
      // they were given above and are painted.
      if (!(mx >= 0 && my >= 0 && mx < static_cast<double>(mw) && my < static_cast<double>(mh))) continue;
      uint64_t ix = static_cast<uint64_t>(mx), iy = static_cast<uint64_t>(my);
      // The first sample of a byte is its highest bit: column 10 is in byte 1, shifted down by 5.
      bool one = (bits[static_cast<size_t>(iy * rowBytes + ix / 8)] >> (7 - ix % 8)) & 1;
      g_sampleMask[static_cast<size_t>(y) * image->Width + x] = one == inverted;
    }
  }
  image->SampleMask = g_sampleMask.data();
  // A bit of the mask is 0 where it paints with the default Decode [0 1].
  if (!inverted)
    for (uint8_t& byte : bits) byte = static_cast<uint8_t>(~byte);
  // After the flip a 1 means painted, as in the sample mask. The pointer is taken only after the
  // swap, when the vector owns the new bytes.
  g_maskBits.swap(bits);
  image->MaskBits = g_maskBits.data();
  image->MaskWidth = static_cast<uint32_t>(mw);
  image->MaskHeight = static_cast<uint32_t>(mh);
  memcpy(image->MaskMatrix, matrix, sizeof matrix);
  return 0;
}

int ParseDictInto(const PSDict* d, ImageRec* image, int depth) {
  // A dictionary without ImageType is read as type 1.
  const PSObject* v = Dict_Get(d, K.ImageType);
  int type = 1;
  if (v) {
    if (PS_type(v) != PS_INTEGER) return Typecheck();
    type = v->value.i;
    if (type != 1 && type != 3 && type != 4) return Rangecheck();
  }
  image->ImageType = static_cast<uint32_t>(type);
  if (type == 3) {
    // The DataDict is parsed by this same function one level down, so this test keeps an ImageType
    // 3 dictionary from holding another.
    if (depth > 0) return Rangecheck();
    v = Dict_Get(d, K.InterleaveType);
    if (!v || PS_type(v) != PS_INTEGER) return Typecheck();
    if (v->value.i < 1 || v->value.i > 3) return Rangecheck();
    if (v->value.i != 3) {
      PS_message("ERROR: image don't support InterleaveType != 3", "");
      return Rangecheck();
    }
    image->InterleaveType = 3;
    v = Dict_Get(d, K.DataDict);
    if (!v || PS_type(v) != PS_DICT) return Typecheck();
    const PSObject* maskDict = Dict_Get(d, K.MaskDict);
    if (!maskDict || PS_type(maskDict) != PS_DICT) return Typecheck();
    if (int e = ParseDictInto(v->value.dict, image, depth + 1)) return e;
    // The nested parse may have accepted type 4, which has no place inside type 3. It has opened
    // the sources by then, so they are closed before the error goes back.
    if (image->ImageType != 1) {
      Image_CloseSources(image);
      return Rangecheck();
    }
    if (int e = ReadSampleMask(maskDict->value.dict, image)) {
      Image_CloseSources(image);
      return e;
    }
    // The nested parse set the type to 1; it is put back to 3 for the code that runs the image.
    image->ImageType = 3;
    return 0;
  }
  const uint32_t keys[3] = {K.Width, K.Height, K.BitsPerComponent};
  int32_t ints[3];
  for (int i = 0; i < 3; i++) {
    v = Dict_Get(d, keys[i]);
    if (!v || PS_type(v) != PS_INTEGER) return Typecheck();
    ints[i] = v->value.i;
  }
  if (ints[0] < 0 || ints[1] < 0) return Rangecheck();
  image->Width = static_cast<uint32_t>(ints[0]);
  image->Height = static_cast<uint32_t>(ints[1]);
  image->BitsPerComponent = static_cast<uint32_t>(ints[2]);
  v = Dict_Get(d, K.ImageMatrix);
  if (!v || PS_GetMatrix(v, image->ImageMatrix) != 0) return Typecheck();
  bool multiple = false;
  if ((v = Dict_Get(d, K.MultipleDataSources))) {
    if (PS_type(v) != PS_BOOLEAN) return Typecheck();
    multiple = v->value.i != 0;
  }
  v = Dict_Get(d, K.ImageMask);
  if (v && PS_type(v) != PS_BOOLEAN) return Typecheck();
  image->ImageMask = v && v->value.i;
  // A mask has one gray component whatever the current colour space is; only other images take
  // that space and its component count.
  if (image->ImageMask) {
    if (int e = DeviceSpace(image, 1)) return e;
  } else if (int e = TakeColorSpace(image)) {
    return e;
  }
  int n = static_cast<int>(image->Components);
  // Two components are accepted only for DeviceN; the other spaces handled here have one, three or
  // four.
  if (n < 1 || n > IMAGE_MAXCOMPONENTS || (n == 2 && image->ColorSpace.Family[0] != CS_DEVICEN)) return Rangecheck();
  // An image with one component has one source even when MultipleDataSources is true, so its
  // DataSource is then read as the source itself and not as an array.
  image->SourceCount = multiple && n >= 2 ? static_cast<uint32_t>(n) : 1;
  if ((v = Dict_Get(d, K.Decode))) {
    if (PS_type(v) != PS_ARRAY) return Typecheck();
    if (v->length != 2 * n) return Rangecheck();
    for (int i = 0; i < 2 * n; i++)
      if (!Number(&v->value.elements[i], &image->Decode[i])) return Typecheck();
  } else {
    bool indexed = image->ColorSpace.Family[0] == CS_INDEXED;
    // Samples of an Indexed image are indices, so the default Decode ends at the highest one: 15
    // for 4 bits. The depth is tested first because it comes straight from the dictionary and is
    // used as a shift count; PS_Image refuses a wrong one later.
    float top = indexed && ValidBits(ints[2]) ? static_cast<float>((1 << ints[2]) - 1) : 1.0f;
    for (int c = 0; c < n; c++) image->Decode[2 * c] = 0, image->Decode[2 * c + 1] = top;
  }
  if (image->ImageMask) image->MaskInvert = image->Decode[0] > image->Decode[1];
  if (type == 4) {
    v = Dict_Get(d, K.MaskColor);
    if (!v || !IsArray(v)) return Typecheck();
    // Either one value per component, matched exactly, or a pair per component giving a range: 3
    // or 6 integers for an RGB image.
    if (v->length != n && v->length != 2 * n) return Rangecheck();
    for (int i = 0; i < v->length; i++) {
      const PSObject* e = &v->value.elements[i];
      if (PS_type(e) != PS_INTEGER) return Typecheck();
      image->MaskColorValues[i] = e->value.i;
    }
    image->MaskColor = *v;
    image->MaskColorCount = v->length;
  }
  // The source is opened last, so the error returns above have nothing to close.
  v = Dict_Get(d, K.DataSource);
  if (!v) return Typecheck();
  if (image->SourceCount == 1) {
    if (int e = BindSource(image, 0, v, "Image:MultiDataSource")) return e;
  } else {
    if (!IsArray(v) || v->length < static_cast<int>(image->SourceCount)) return Typecheck();
    for (uint32_t i = 0; i < image->SourceCount; i++) {
      if (int e = BindSource(image, static_cast<int>(i), &v->value.elements[i], "Image:DataSource")) {
        uint32_t opened = i;
        // Only the slots already filled may be closed: if source 2 fails, the count becomes 2 and
        // sources 0 and 1 are closed.
        image->SourceCount = opened;
        Image_CloseSources(image);
        return e;
      }
    }
  }
  image->Source = PS_fileslot(static_cast<int>(image->SourceSlot[0]));
  return 0;
}

// ---- Geometry ----------------------------------------------------------------------------------

// The matrix from image space to device space (ImageMatrix^-1 x CTM); false when either is singular.
bool ImageToDevice(const ImageRec* image, double* m) {
  const float* a = image->ImageMatrix;
  double det = static_cast<double>(a[0]) * a[3] - static_cast<double>(a[1]) * a[2];
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  double inv[6] = {a[3] / det, -a[1] / det, -a[2] / det, a[0] / det, 0, 0};
  // The translation of the inverse is the negated offset taken through the inverted linear part.
  // For ImageMatrix [100 0 0 -50 0 50] the inverse is [0.01 0 0 -0.02 0 1], and with a CTM of [200
  // 0 0 100 0 0] the result is [2 0 0 -2 0 100]: the first sample lands at (0, 100).
  inv[4] = -(a[4] * inv[0] + a[5] * inv[2]);
  inv[5] = -(a[4] * inv[1] + a[5] * inv[3]);
  const float* c = GC.CTM;
  double cd = static_cast<double>(c[0]) * c[3] - static_cast<double>(c[1]) * c[2];
  if (!std::isfinite(cd) || std::fabs(cd) < 1e-12) return false;
  m[0] = inv[0] * c[0] + inv[1] * c[2];
  m[1] = inv[0] * c[1] + inv[1] * c[3];
  m[2] = inv[2] * c[0] + inv[3] * c[2];
  m[3] = inv[2] * c[1] + inv[3] * c[3];
  m[4] = inv[4] * c[0] + inv[5] * c[2] + c[4];
  m[5] = inv[4] * c[1] + inv[5] * c[3] + c[5];
  // Determinants above the limit can still give products that overflow, so the result is checked
  // as well.
  for (int i = 0; i < 6; i++)
    if (!std::isfinite(m[i])) return false;
  return true;
}

// ---- Palettes and tables -----------------------------------------------------------------------

void PutColor(uint8_t* entry, DevColor c) {
  // The red byte is the lowest in a DevColor, while an entry is stored as blue, green, red, 0.
  entry[0] = static_cast<uint8_t>(c >> 16);
  entry[1] = static_cast<uint8_t>(c >> 8);
  entry[2] = static_cast<uint8_t>(c);
  entry[3] = 0;
}

// A one-component space that is neither gray nor Indexed (Separation, DeviceN, CIEBasedA): each
// decoded sample value through the space's own conversion, with nothing sent to the driver.
void SpacePalette(const ImageRec* image, int n, uint8_t* palette) {
  // PS_setcolor works on GC, so the whole state is copied and put back; the resulting colour is
  // picked up from GC.DevColor in between.
  GCState saved = GC;
  GC.Dev = nullptr;
  ColorSpaceRec space = image->ColorSpace;
  for (int i = 0; i < n; i++) {
    // Sample values are spread evenly over the Decode pair: with 2 bits and [0 1], sample 2 stands
    // for 2/3.
    float value = image->Decode[0] + (n > 1 ? static_cast<float>(i) * (image->Decode[1] - image->Decode[0]) / static_cast<float>(n - 1) : 0.0f);
    PS_setcolor(&space, 0, nullptr, &value);
    PutColor(palette + 4 * i, GC.DevColor);
  }
  GC = saved;
}

// The colours of a DeviceN image's samples of several tints, each through the space's tint
// transform (run once per distinct sample) into RGB: the rows of drivers that take RGB.
class TintColors {
 public:
  explicit TintColors(const ImageRec* image) : space_(image->ColorSpace), n_(static_cast<int>(image->Components)) {
    int top = (1 << image->BitsPerComponent) - 1;
    for (int c = 0; c < n_; c++) {
      lo_[c] = image->Decode[2 * c];
      step_[c] = (image->Decode[2 * c + 1] - lo_[c]) / static_cast<float>(top);
    }
  }
  // The samples of one pixel (each widened to a byte): packed R | G << 8 | B << 16.
  DevColor Of(const uint8_t* samples) {
    uint32_t key = 0;
    // One byte per component, so samples 1, 2, 3 give 0x010203. Up to four components fit in the
    // key without loss.
    for (int c = 0; c < n_; c++) key = key << 8 | samples[c];
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
    // An image with very many different colours would let the table grow with its size; it is
    // emptied and filled again instead.
    if (cache_.size() >= kMaxCached) cache_.clear();
    float values[IMAGE_MAXCOMPONENTS];
    for (int c = 0; c < n_; c++) values[c] = lo_[c] + step_[c] * static_cast<float>(samples[c]);
    GCState saved = GC;
    GC.Dev = nullptr;
    PS_setcolor(&space_, 0, nullptr, values);
    DevColor color = GC.DevColor;
    GC = saved;
    cache_.emplace(key, color);
    return color;
  }

 private:
  static constexpr size_t kMaxCached = 1 << 16;
  ColorSpaceRec space_;
  int n_;
  float lo_[IMAGE_MAXCOMPONENTS] = {}, step_[IMAGE_MAXCOMPONENTS] = {};
  std::unordered_map<uint32_t, DevColor> cache_;
};

void Reorder(const uint8_t* old, uint8_t* palette, int n, const std::vector<int>& map) {
  // The colours are read from a copy because entries may move in both directions, and one written
  // early could be needed later.
  for (int i = 0; i < n; i++) memcpy(palette + 4 * i, old + 4 * map[static_cast<size_t>(i)], 4);
}

int ClampIndex(double j, int n) {
  int v = Float_ToInt(j);
  return v < 0 ? 0 : v > n - 1 ? n - 1 : v;
}

// One component's sample values (widened to bytes) to 0..255 through its Decode pair.
void BuildTable(float d0, float d1, int bits, uint8_t* table) {
  int n = 1 << bits;
  for (int i = 0; i < 256; i++) {
    // Values beyond the depth's range repeat the last one, so the table can be indexed with any
    // byte.
    int s = i < n ? i : n - 1;
    // With 2 bits, sample 1 becomes 85 for Decode [0 1] and 170 for [1 0]. A Decode outside 0..1
    // is cut off at the ends by the next line.
    double v = (static_cast<double>(n - 1 - s) * d0 + static_cast<double>(s) * d1) * 255.0 / (n - 1);
    table[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// Widens packed samples of bits < 8 to one byte each (the sample value).
void Widen(const uint8_t* in, uint8_t* out, uint64_t samples, int bits) {
  // Samples are taken from the high end of each byte: 0x1B at 2 bits gives 0, 1, 2, 3. The output
  // is longer than the input, so the two must be separate buffers.
  int per = 8 / bits, mask = (1 << bits) - 1;
  for (uint64_t i = 0; i < samples; i++) {
    int byte = in[i / per];
    int shift = 8 - bits * (1 + static_cast<int>(i % per));
    out[i] = static_cast<uint8_t>((byte >> shift) & mask);
  }
}

struct Reader {
  ImageRec* image;
  bool reported = false;
  bool ended = false;
};

}  // namespace

void Palette_DecodeRange(float d0, float d1, int bits, uint8_t* palette) {
  int n = 1 << (bits < 8 ? bits : 8);
  uint8_t old[1024];
  memcpy(old, palette, static_cast<size_t>(4 * n));
  std::vector<int> map(static_cast<size_t>(n));
  // Here the Decode pair is a fraction of the ramp. With 4 entries, [1 0] turns the order round
  // (entry 0 takes colour 3), and [0 0.5] gives entry 3 the value 1.5 + 0.5, so colour 2.
  for (int i = 0; i < n; i++)
    map[static_cast<size_t>(i)] = ClampIndex((static_cast<double>(n - 1 - i) * d0 + static_cast<double>(i) * d1) + 0.5, n);
  Reorder(old, palette, n, map);
}

void Palette_DecodeIndex(float d0, float d1, int bits, uint8_t* palette) {
  int n = 1 << (bits < 8 ? bits : 8);
  uint8_t old[1024];
  memcpy(old, palette, static_cast<size_t>(4 * n));
  std::vector<int> map(static_cast<size_t>(n));
  // Here the Decode pair holds palette indices. With 16 entries, [0 15] leaves the palette as it
  // is, and [15 0] gives entry 3 colour 12. Results off the palette go to its nearest end.
  for (int i = 0; i < n; i++)
    map[static_cast<size_t>(i)] =
        ClampIndex(n > 1 ? static_cast<double>(i) * (d1 - d0) / (n - 1) + d0 + 0.5 : d0 + 0.5, n);
  Reorder(old, palette, n, map);
}

int Image_ParseDict(const PSDict* dict, ImageRec* image) {
  // On success the record holds open sources, and the caller has to close them with
  // Image_CloseSources, as RunImage does.
  InternNames();
  return ParseDictInto(dict, image, 0);
}

void Image_CloseSources(ImageRec* image) {
  uint32_t n = image->SourceCount < uint32_t{IMAGE_MAXSOURCES} ? image->SourceCount : uint32_t{IMAGE_MAXSOURCES};
  for (uint32_t i = 0; i < n; i++) {
    if (!image->SourceOwned[i]) continue;
    // The mark is cleared before closing, so a second call for the same record does nothing. This
    // matters because slots may be given to other files once closed.
    image->SourceOwned[i] = 0;
    PS_closefile(static_cast<int>(image->SourceSlot[i]));
  }
}

int PS_Image(ImageRec* image, PSExecFrame* caller) {
  if (image->ColorSpace.Family[0] == CS_PATTERN && !image->ImageMask) return ErrorId(PS_Errors.undefinedresult);
  if (image->ImageMask) {
    // A mask is read as 1-bit samples of one component whatever the record says, which sends it to
    // the palette branch below.
    image->BitsPerComponent = 1;
    image->Components = 1;
  }
  int bits = static_cast<int>(image->BitsPerComponent);
  if (bits > 8) return Rangecheck();
  if (!ValidBits(bits)) return Rangecheck();
  int n = static_cast<int>(image->Components);
  if (n < 1 || n > IMAGE_MAXCOMPONENTS || (n == 2 && image->ColorSpace.Family[0] != CS_DEVICEN)) return Rangecheck();
  if (image->SourceCount < 1 || image->SourceCount > IMAGE_MAXSOURCES) return Rangecheck();
  if (image->SourceCount > 1 && image->SourceCount != image->Components) return Rangecheck();
  uint64_t width = image->Width, height = image->Height;
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return Rangecheck();
  // Both sizes are below 2^31, so the product by 4 stays below 2^64. The second test covers an
  // image of no rows, whose first product is 0 but whose width still sizes the buffers.
  if (width * height * 4 > IMAGE_MAXBYTES || width * 4 > IMAGE_MAXBYTES) return ErrorId(PS_Errors.limitcheck);
  for (uint32_t i = 0; i < image->SourceCount; i++)
    if (!PS_fileslot(static_cast<int>(image->SourceSlot[i]))) return ErrorId(PS_Errors.ioerror);
  image->Source = PS_fileslot(static_cast<int>(image->SourceSlot[0]));

  // Tables for colour rows.
  uint8_t tables[IMAGE_MAXCOMPONENTS][256];
  // Images of one component have their Decode worked into the palette instead, and their samples
  // reach the driver unchanged.
  if (n > 1)
    for (int c = 0; c < n; c++) BuildTable(image->Decode[2 * c], image->Decode[2 * c + 1], bits, tables[c]);

  // Samples are packed across pixels and only the row is padded: 10 pixels of 3 components at 4
  // bits take 15 bytes.
  uint64_t rowLength = (width * static_cast<uint64_t>(bits) * static_cast<uint64_t>(n) + 7) / 8;

  // Visibility.
  double m[6];
  // A singular matrix makes the image invisible but is no error: the rows are still read below.
  bool placed = ImageToDevice(image, m);
  bool visible = placed;
  float corners[8] = {};
  if (placed) {
    const double ix[4] = {0, static_cast<double>(width), 0, static_cast<double>(width)};
    const double iy[4] = {0, 0, static_cast<double>(height), static_cast<double>(height)};
    for (int i = 0; i < 4; i++) {
      corners[2 * i] = static_cast<float>(m[0] * ix[i] + m[2] * iy[i] + m[4]);
      corners[2 * i + 1] = static_cast<float>(m[1] * ix[i] + m[3] * iy[i] + m[5]);
    }
    if (GC.ClipCount > 0) {
      if (ClipBoxEmpty()) {
        visible = false;
      } else {
        // Each flag says that some corner lies on the inner side of one edge of the clip box. The
        // image is skipped only when all its corners are beyond the same edge, so a turned image
        // near a corner of the box may pass without touching it.
        bool a = false, b = false, c = false, d = false;
        for (int i = 0; i < 4; i++) {
          a |= corners[2 * i] >= GC.ClipBox[0];
          b |= corners[2 * i] <= GC.ClipBox[2];
          c |= corners[2 * i + 1] >= GC.ClipBox[1];
          d |= corners[2 * i + 1] <= GC.ClipBox[3];
        }
        visible = a && b && c && d;
      }
    }
  }
  if (image->ImageMask && GC.ColorSpace.Family[0] == CS_PATTERN) {
    PS_message("ERROR: ", "imagemask do not support Pattern color space");
    PS_message("ERROR: ", "imagemask will be processed with solid BLACK color.");
    // Has to come before the palette is made, since a mask's painted entry is taken from this
    // colour.
    GC.DevColor = 0;
  }
  if (visible && BBoxAcc.enable)
    for (int i = 0; i < 4; i++) BBox_AddPoint(corners[2 * i], corners[2 * i + 1]);

  std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[IMAGE_HEADERSIZE]);
  if (!header) return ErrorId(PS_Errors.limitcheck);
  memset(header.get(), 0, IMAGE_HEADERSIZE);
  uint8_t* palette = header.get() + 40;
  if (n == 1) {
    int entries = 1 << bits;
    const ColorSpaceRec& cs = image->ColorSpace;
    if (image->ImageMask) {
      // Entry 0 is the paint, so a 0 sample paints. Masks with the opposite sense have their rows
      // inverted before they are delivered.
      PutColor(palette, GC.DevColor);
      memset(palette + 4, 0, 4);
    } else if (cs.Family[0] == CS_INDEXED) {
      // The palette is first filled in index order and then rearranged by Decode, so a sample can
      // look up its colour directly.
      Image_IndexedPalette(cs.NComp[1], cs.HiVal + 1, &cs.Lookup, palette);
      Palette_DecodeIndex(image->Decode[0], image->Decode[1], bits, palette);
    } else if (cs.Family[0] == CS_DEVICEGRAY) {
      Transfer_GrayRamp(entries, palette, caller);
      Palette_DecodeRange(image->Decode[0], image->Decode[1], bits, palette);
    } else {
      SpacePalette(image, entries, palette);
    }
  }

  // Encoding and the driver's choice.
  int encoding = 0;
  // Cleared first so that parameters of an earlier image are not taken for this one's. Encoded
  // data can be offered only from a single source; a CCITT source whose parameters can't be
  // written out falls back to plain rows.
  Image_PassThrough.Params[0] = 0;
  if (image->SourceCount == 1 && DCT_IsFilter(image->Source)) {
    encoding = 1;
  } else if (image->SourceCount == 1 && CCITT_IsFilter(image->Source)) {
    encoding = CCITT_ParamText(image->Source, image->MaskInvert, Image_PassThrough.Params,
                               sizeof Image_PassThrough.Params)
                   ? 2
                   : 0;
  }
  // Reset before the driver is asked, because Image_Begin may set it and it is read right
  // afterwards.
  image->RowConversion = 0;
  OutputDriver* dev = GC.Dev;
  int rowMode = encoding;
  // An answer of 0 asks for decoded rows through Image_Data; other answers turn row delivery off.
  // A driver without Image_Begin gets rows only if the data is not offered as encoded.
  if (dev && visible && dev->Image_Begin) rowMode = dev->Image_Begin(image, encoding, &Image_PassThrough, palette);
  bool deliver = dev && visible && rowMode == 0 && dev->Image_Data;
  uint32_t conversion = image->RowConversion;
  // Tints of a DeviceN space go to drivers taking RGB through the space's transform.
  std::unique_ptr<TintColors> tints;
  if (deliver && conversion != 0 && n > 1 && image->ColorSpace.Family[0] == CS_DEVICEN && !image->ImageMask)
    tints.reset(new TintColors(image));
  std::vector<uint8_t> tintRow;  // their RGB rows

  // Rows.
  uint64_t planeLength = (width * static_cast<uint64_t>(bits) + 7) / 8;
  // Rows of 8-bit samples are converted in place, so the buffer must hold the larger of the packed
  // row and four bytes per pixel.
  uint64_t room = rowLength > width * 4 ? rowLength : width * 4;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[room + 4]);
  // The front part takes the widened samples of a row and the part after width * 4 takes the
  // planes of separate sources, so the two do not overlap.
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[width * 4 + planeLength * IMAGE_MAXSOURCES + 4]);
  if (!row || !work) {
    if (dev && visible && rowMode != 0) Image_PassThrough.Target = nullptr;
    return ErrorId(PS_Errors.limitcheck);
  }
  memset(row.get(), 0, room + 4);
  bool reported = false;
  char text[96];
  // Rows are read even when the image is invisible or there is no driver, so that the data is used
  // up and a program with its data inline goes on after it.
  for (uint64_t y = 0; y < height; y++) {
    if (image->SourceCount == 1) {
      int got = PS_read(image->Source, row.get(), static_cast<int>(rowLength));
      // A source that ends early is reported once, not for each of the rows that follow.
      if (static_cast<uint64_t>(got) < rowLength && !reported) {
        reported = true;
        snprintf(text, sizeof text, "[%u] Row %d/%d", image->SourceSlot[0], static_cast<int>(y), static_cast<int>(height));
        PS_message("PS_image: Prematurely EOF at ", text);
      }
    } else if (bits == 8) {
      uint8_t* planes = work.get() + width * 4;
      bool short_ = false;
      uint64_t shortest = width;
      for (uint32_t s = 0; s < image->SourceCount; s++) {
        PSFile* f = PS_fileslot(static_cast<int>(image->SourceSlot[s]));
        int got = PS_read(f, planes + s * width, static_cast<int>(width));
        if (static_cast<uint64_t>(got) < width) {
          short_ = true;
          if (static_cast<uint64_t>(got) < shortest) shortest = static_cast<uint64_t>(got);
        }
      }
      // Interleaves the planes: with three sources, pixel 2 fills bytes 6, 7 and 8 of the row.
      for (uint64_t x = 0; x < width; x++)
        for (uint32_t s = 0; s < image->SourceCount; s++) row[x * n + s] = planes[s * width + x];
      if (short_) {
        snprintf(text, sizeof text, "Row %d/%d, Col=%d(%d)/%d", static_cast<int>(y), static_cast<int>(height),
                 static_cast<int>(shortest), n, static_cast<int>(width));
        PS_message("PS_image: Prematurely EOF at ", text);
        y = height;  // this row still goes out; the image ends with it
      }
    } else {
      // Planes of fewer bits: each source's row, then the samples interleaved.
      uint8_t* planes = work.get() + width * 4;
      for (uint32_t s = 0; s < image->SourceCount; s++) {
        PSFile* f = PS_fileslot(static_cast<int>(image->SourceSlot[s]));
        int got = PS_read(f, planes + s * planeLength, static_cast<int>(planeLength));
        if (static_cast<uint64_t>(got) < planeLength) {
          PS_message("image: ", "EOF");
          // Missing samples count as 0, and the rows go on, unlike with 8-bit planes, where a
          // short row is the last one.
          memset(planes + s * planeLength + got, 0, static_cast<size_t>(planeLength - static_cast<uint64_t>(got)));
        }
      }
      // The samples are put in with OR below, so bits of the row before must be gone.
      memset(row.get(), 0, static_cast<size_t>(rowLength));
      int per = 8 / bits, mask = (1 << bits) - 1;
      for (uint64_t x = 0; x < width; x++)
        for (uint32_t s = 0; s < image->SourceCount; s++) {
          int v = (planes[s * planeLength + x / per] >> (8 - bits * (1 + static_cast<int>(x % per)))) & mask;
          // The sample's place in the interleaved row: with 4 bits and 3 sources, the first sample
          // of pixel 1 is number 3 and goes to the low half of byte 1.
          uint64_t at = x * n + s;
          row[at / per] = static_cast<uint8_t>(row[at / per] | v << (8 - bits * (1 + static_cast<int>(at % per))));
        }
    }
    if (!deliver) continue;
    // After this a 0 sample paints in both senses, which is how the palette was laid out. Whole
    // bytes are flipped, the padding at the row's end included.
    if (image->ImageMask && image->MaskInvert)
      for (uint64_t i = 0; i < rowLength; i++) row[i] = static_cast<uint8_t>(~row[i]);
    uint64_t length = rowLength;
    uint8_t* out = row.get();
    if (conversion != 0 && n > 1) {
      const uint8_t* samples = row.get();
      if (bits < 8) {
        Widen(row.get(), work.get(), width * n, bits);
        samples = work.get();
      }
      // Converting in place works because a pixel's samples are read before its result is written,
      // and the result is no longer than the samples, so writing does not overtake reading.
      uint8_t* dst = bits < 8 ? work.get() : row.get();
      if (tints) {
        bool bgr = (conversion & IMAGE_BGR) != 0;
        std::vector<uint8_t>& out3 = tintRow;
        // These rows need a buffer of their own: with two tints, three bytes are written for every
        // two read, and in place the output would run over samples not yet used.
        out3.resize(static_cast<size_t>(width * 3) + 1);  // never empty: a row of no samples too
        for (uint64_t x = 0; x < width; x++) {
          DevColor c = tints->Of(samples + x * n);
          uint8_t r = static_cast<uint8_t>(c), g = static_cast<uint8_t>(c >> 8), b = static_cast<uint8_t>(c >> 16);
          out3[3 * x] = bgr ? b : r, out3[3 * x + 1] = g, out3[3 * x + 2] = bgr ? r : b;
        }
        dst = out3.data();
        length = width * 3;
      } else if (n == 3) {
        bool bgr = (conversion & IMAGE_BGR) != 0;
        for (uint64_t x = 0; x < width; x++) {
          uint8_t r = tables[0][samples[3 * x]], g = tables[1][samples[3 * x + 1]], b = tables[2][samples[3 * x + 2]];
          dst[3 * x] = bgr ? b : r, dst[3 * x + 1] = g, dst[3 * x + 2] = bgr ? r : b;
        }
        length = width * 3;
      } else if (conversion & IMAGE_CMYKTORGB) {
        bool bgr = (conversion & IMAGE_BGR) != 0;
        for (uint64_t x = 0; x < width; x++) {
          int c = tables[0][samples[4 * x]], mm = tables[1][samples[4 * x + 1]], yy = tables[2][samples[4 * x + 2]],
              k = tables[3][samples[4 * x + 3]];
          // Black is taken off each channel along with its own ink, and the result stops at 0:
          // cyan 100 with black 200 gives -45, so red is 0.
          int r = 255 - c - k, g = 255 - mm - k, b = 255 - yy - k;
          uint8_t R = static_cast<uint8_t>(r < 0 ? 0 : r), G = static_cast<uint8_t>(g < 0 ? 0 : g),
                  B = static_cast<uint8_t>(b < 0 ? 0 : b);
          dst[3 * x] = bgr ? B : R, dst[3 * x + 1] = G, dst[3 * x + 2] = bgr ? R : B;
        }
        length = width * 3;
      } else {
        // The driver takes CMYK as it is, so only the Decode tables are applied, each fourth byte
        // by the same one.
        for (uint64_t x = 0; x < width * 4; x++) dst[x] = tables[x % 4][samples[x]];
        length = width * 4;
      }
      out = dst;
    }
    // The next row is put into the same buffers, so a driver has to copy what it wants to keep
    // beyond this call.
    dev->Image_Data(image, out, static_cast<int>(length));
  }
  if (dev && visible && rowMode != 0) Image_PassThrough.Target = nullptr;
  Image_PassThrough.Params[0] = 0;
  // Called only for an image that was visible, and after all its rows; the palette goes along in
  // the header block, which is freed on return.
  if (dev && visible && dev->Image_End) dev->Image_End(image, header.get(), n, 0, 0);
  return 0;
}

// ---- Operators -------------------------------------------------------------------------------

namespace {

// The image's sources are closed whatever PS_Image answered.
int RunImage(ImageRec* image, PSExecFrame* frame, int operands) {
  int e = PS_Image(image, frame);
  Image_CloseSources(image);
  if (e) return e;
  // The operands are dropped only on success, so after an error they are still on the stack.
  PS_drop(operands);
  return 0;
}

int TakeSize(int at, ImageRec* image) {
  // width height at Top(at + 1), Top(at).
  if (!IsNumber(Top(at)) || !IsNumber(Top(at + 1))) return Typecheck();
  float w = NumberOf(Top(at + 1)), h = NumberOf(Top(at));
  // Written as negations so that NaN is refused as well. Fractions are cut off below: a width of
  // 10.7 becomes 10.
  if (!(w >= 0) || !(h >= 0)) return Rangecheck();
  if (w > 2147483647.0f || h > 2147483647.0f) return ErrorId(PS_Errors.limitcheck);
  image->Width = static_cast<uint32_t>(w);
  image->Height = static_cast<uint32_t>(h);
  return 0;
}

int TakeBits(const PSObject* o, ImageRec* image) {
  if (PS_type(o) != PS_INTEGER) return Typecheck();
  if (!ValidBits(o->value.i)) return Rangecheck();
  image->BitsPerComponent = static_cast<uint32_t>(o->value.i);
  return 0;
}

int TakeMatrix(const PSObject* o, ImageRec* image) {
  if (!IsArray(o)) return Typecheck();
  return PS_GetMatrix(o, image->ImageMatrix) ? Typecheck() : 0;
}

}  // namespace

// image: dict -> -  |  width height bits matrix source -> -
int Op_image(PSExecFrame* frame, const PSObject*) {
  if (Operands() < 1) return ErrorId(PS_Errors.stackunderflow);
  ImageRec image{};
  if (PS_type(Top()) == PS_DICT) {
    if (int e = Image_ParseDict(Top()->value.dict, &image)) return e;
    return RunImage(&image, frame, 1);
  }
  if (Operands() < 5) return ErrorId(PS_Errors.stackunderflow);
  // From the top the operands are source, matrix, bits, height and width. They are checked before
  // the source is opened, so their error returns have nothing to close.
  if (int e = TakeBits(Top(2), &image)) return e;
  if (int e = TakeSize(3, &image)) return e;
  if (int e = TakeMatrix(Top(1), &image)) return e;
  image.ImageType = 1;
  if (int e = DeviceSpace(&image, 1)) return e;
  image.SourceCount = 1;
  if (int e = BindSource(&image, 0, Top(0), "image")) return e;
  return RunImage(&image, frame, 5);
}

// colorimage: width height bits matrix source... multi ncomp -> -
int Op_colorimage(PSExecFrame* frame, const PSObject*) {
  // Seven is the least the operator can have, with one source; the exact number is tested again
  // once the source count is known.
  if (Operands() < 7) return ErrorId(PS_Errors.stackunderflow);
  if (!IsNumber(Top(0)) || PS_type(Top(1)) != PS_BOOLEAN) return Typecheck();
  float nc = NumberOf(Top(0));
  int ncomp = static_cast<int>(nc);
  // Converting to int and back finds fractions: 3.5 becomes 3 and no longer matches.
  if (nc != static_cast<float>(ncomp) || (ncomp != 1 && ncomp != 3 && ncomp != 4)) return Rangecheck();
  bool multi = Top(1)->value.i != 0;
  int sources = multi && ncomp > 1 ? ncomp : 1;
  if (Operands() < sources + 6) return ErrorId(PS_Errors.stackunderflow);
  // With three sources, they lie at 2 to 4 from the top, the matrix at 5, the bits at 6, the
  // height at 7 and the width at 8: nine operands, which is sources + 6.
  int at = 2 + sources;  // the matrix
  ImageRec image{};
  if (int e = TakeMatrix(Top(at), &image)) return e;
  if (int e = TakeBits(Top(at + 1), &image)) return e;
  if (int e = TakeSize(at + 2, &image)) return e;
  image.ImageType = 1;
  if (int e = DeviceSpace(&image, ncomp)) return e;
  image.SourceCount = static_cast<uint32_t>(sources);
  for (int s = 0; s < sources; s++) {
    // The first source was pushed first and lies deepest: for three sources, s = 0 takes the one
    // at 4 and s = 2 the one at 2.
    if (int e = BindSource(&image, s, Top(2 + sources - 1 - s), "colorimage")) {
      image.SourceCount = static_cast<uint32_t>(s);
      Image_CloseSources(&image);
      return e;
    }
  }
  return RunImage(&image, frame, sources + 6);
}

// imagemask: dict -> -  |  width height polarity matrix source -> -
int Op_imagemask(PSExecFrame* frame, const PSObject*) {
  if (Operands() < 1) return ErrorId(PS_Errors.stackunderflow);
  // The dictionary form below reads its keys straight from K without Image_ParseDict, so the names
  // have to be made here.
  InternNames();
  ImageRec image{};
  image.ImageType = 0;
  image.ImageMask = 1;
  image.BitsPerComponent = 1;
  if (int e = DeviceSpace(&image, 1)) return e;
  image.SourceCount = 1;
  if (PS_type(Top()) == PS_DICT) {
    const PSDict* d = Top()->value.dict;
    const PSObject* w = Dict_Get(d, K.Width);
    const PSObject* h = Dict_Get(d, K.Height);
    const PSObject* m = Dict_Get(d, K.ImageMatrix);
    const PSObject* src = Dict_Get(d, K.DataSource);
    if (!w || !h || PS_type(w) != PS_INTEGER || PS_type(h) != PS_INTEGER || !m || !src) return Typecheck();
    if (w->value.i < 0 || h->value.i < 0) return Rangecheck();
    image.Width = static_cast<uint32_t>(w->value.i);
    image.Height = static_cast<uint32_t>(h->value.i);
    if (PS_GetMatrix(m, image.ImageMatrix)) return Typecheck();
    if (const PSObject* dec = Dict_Get(d, K.Decode)) {
      if (!IsArray(dec)) return Typecheck();
      if (dec->length != 2) return Rangecheck();
      int v[2];
      for (int i = 0; i < 2; i++) {
        const PSObject* e = &dec->value.elements[i];
        if (!IsNumber(e)) return Typecheck();
        float f = NumberOf(e);
        // Values are brought to whole numbers before the pair is tested: 1 and above count as 1,
        // and a fraction such as 0.5 counts as 0. Only the pairs 1 0 and 0 1 are then accepted.
        v[i] = f >= 1 ? 1 : static_cast<int>(f);
      }
      if (v[0] == 1 && v[1] == 0) image.MaskInvert = 1;
      else if (v[0] == 0 && v[1] == 1) image.MaskInvert = 0;
      else return Rangecheck();
    }
    // The Decode pair is kept in step with the flag, so that both tell the same to whoever reads
    // the record.
    image.Decode[0] = image.MaskInvert ? 1.0f : 0.0f;
    image.Decode[1] = image.MaskInvert ? 0.0f : 1.0f;
    if (int e = BindSource(&image, 0, src, "imagemask DataSource")) return e;
    return RunImage(&image, frame, 1);
  }
  if (Operands() < 5) return ErrorId(PS_Errors.stackunderflow);
  if (PS_type(Top(2)) != PS_BOOLEAN) return Typecheck();
  if (int e = TakeMatrix(Top(1), &image)) return e;
  if (int e = TakeSize(3, &image)) return e;
  // A polarity of true means that 1 samples paint; the rows are then inverted so that 0 paints, as
  // the palette expects.
  image.MaskInvert = Top(2)->value.i != 0;
  if (int e = BindSource(&image, 0, Top(0), "imagemask")) return e;
  return RunImage(&image, frame, 5);
}
