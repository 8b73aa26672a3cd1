/*
 * Applies and undoes the row predictors that precede compression: TIFF predictor 2 and the PNG
 * filters. Both codecs gather input into row until it is full, convert it, hand the result out as
 * room allows, and then swap row with previous so that the raw bytes serve as the row above.
 * Predictor 1 skips all this and copies input to output. PSC_PredictorCheck sets the limits on
 * which the buffer sizes and the bit arithmetic rest, so both Init functions go through it before
 * they allocate.
 */
#include "pscodecs/predictor.h"

#include <cstdlib>
#include <utility>

#include "codec_internal.h"

using namespace pscodecs;

namespace {

bool IsPNG(const PSC_PredictorParams& p) { return p.predictor >= 10; }

// The byte that PNG's Paeth filter predicts from the left, upper and upper-left bytes.
inline uint8_t Paeth(int a, int b, int c) {
  // With a=10, b=20, c=12, p is 18 and the distances are 8, 2 and 6, so b is chosen. The order of
  // the tests settles ties: left first, then upper, then upper-left. Encoder and decoder must
  // agree on it.
  int p = a + b - c;
  int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}

// The prediction of raw byte i of a row from the bytes before it and the previous raw row.
inline uint8_t Predict(int type, const uint8_t* raw, const uint8_t* prev, size_t i, size_t bpp) {
  // Bytes left of the row's start count as 0. The distance is bpp bytes, so a byte is compared
  // with the same byte of the pixel before it.
  int a = i >= bpp ? raw[i - bpp] : 0;
  int b = prev[i];
  int c = i >= bpp ? prev[i - bpp] : 0;
  switch (type) {
    case 1: return static_cast<uint8_t>(a);
    case 2: return static_cast<uint8_t>(b);
    // The sum is an int and keeps its ninth bit: 255 and 255 average to 255.
    case 3: return static_cast<uint8_t>((a + b) >> 1);
    case 4: return Paeth(a, b, c);
    default: return 0;
  }
}

// Undoes a PNG filter in place over the first n bytes of row.
void UnfilterPNG(int type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
  switch (type) {
    case 1:
      // The first pixel has only zeros to its left and is already right, so the loop starts at
      // bpp.
      for (size_t i = bpp; i < n; i++) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; i++) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      break;
    case 3:
    case 4:
      // Going left to right matters: Predict reads row[i - bpp], which by then holds the decoded
      // byte.
      for (size_t i = 0; i < n; i++) row[i] = static_cast<uint8_t>(row[i] + Predict(type, row, prev, i, bpp));
      break;
    default:
      break;  // None, and types PNG does not define, pass unchanged
  }
}

// Components of sub-byte width, most significant bits first.
inline unsigned GetBits(const uint8_t* row, size_t k, int bpc) {
  // For bpc 2 and k 5, bit is 10, so the value sits in byte 1 with a shift of 8 - 2 - 2 = 4.
  size_t bit = k * static_cast<size_t>(bpc);
  int shift = 8 - bpc - static_cast<int>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << bpc) - 1);
}

// Changes only the bits of component k; the others in the byte stay as they are, so a row can be
// rewritten in place.
inline void SetBits(uint8_t* row, size_t k, int bpc, unsigned value) {
  size_t bit = k * static_cast<size_t>(bpc);
  int shift = 8 - bpc - static_cast<int>(bit & 7);
  unsigned mask = ((1u << bpc) - 1) << shift;
  row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~mask) | ((value << shift) & mask));
}

// TIFF predictor 2 over the first n bytes of a row: sign +1 undoes it in place (from the left,
// so that each component adds its decoded neighbour), -1 applies it from raw into out.
void TIFF(const PSC_PredictorParams& p, const uint8_t* raw, uint8_t* out, size_t n, int sign) {
  size_t colors = static_cast<size_t>(p.colors);
  int bpc = p.bitsPerComponent;
  if (bpc == 8) {
    // The first pixel has no left neighbour and passes unchanged.
    for (size_t i = 0; i < n && i < colors; i++) out[i] = raw[i];
    for (size_t i = colors; i < n; i++)
      out[i] = static_cast<uint8_t>(raw[i] + sign * (sign > 0 ? out[i - colors] : raw[i - colors]));
    return;
  }
  if (bpc == 16) {
    size_t count = n / 2;
    // Brings over the first pixel, and the odd last byte when a short row ends inside a component.
    if (out != raw) memcpy(out, raw, n);
    for (size_t k = colors; k < count; k++) {
      const uint8_t* left = sign > 0 ? out + 2 * (k - colors) : raw + 2 * (k - colors);
      unsigned v = static_cast<unsigned>(raw[2 * k] << 8 | raw[2 * k + 1]);
      unsigned l = static_cast<unsigned>(left[0] << 8 | left[1]);
      // Adding 0x10000 - l subtracts without going below zero: 5 after 7 gives 0xFFFE, and
      // decoding adds 7 to get 5 back.
      unsigned r = (v + (sign > 0 ? l : 0x10000u - l)) & 0xFFFFu;
      out[2 * k] = static_cast<uint8_t>(r >> 8);
      out[2 * k + 1] = static_cast<uint8_t>(r);
    }
    return;
  }
  size_t total = colors * static_cast<size_t>(p.columns);
  size_t whole = n * 8 / static_cast<size_t>(bpc);
  // Padding bits at the end of a row are not components. Three columns of one 1-bit color make
  // total 3, though the byte holds 8; the other five bits stay as copied.
  if (whole > total) whole = total;
  if (out != raw) memcpy(out, raw, n);
  unsigned modulus = 1u << bpc;
  for (size_t k = colors; k < whole; k++) {
    unsigned v = GetBits(raw, k, bpc);
    unsigned l = GetBits(sign > 0 ? out : raw, k - colors, bpc);
    // The same arithmetic in bpc bits: for 4 bits, 3 after 5 is stored as 3 + 16 - 5 = 14.
    SetBits(out, k, bpc, (v + (sign > 0 ? l : modulus - l)) & (modulus - 1));
  }
}

// On bad parameters it stops the codec with PSC_ERROR_RANGE and leaves keep unset. pixelBytes is
// rounded up, so it is at least 1: three 4-bit colors are 12 bits and count as 2 bytes.
bool Setup(PSCodec* codec, PSC_PredictorParams* keep, size_t* rowBytes, size_t* pixelBytes,
           const PSC_PredictorParams* params) {
  if (PSC_PredictorCheck(params, rowBytes) != PSC_OK) {
    Stop(codec, PSC_ERROR_RANGE);
    return false;
  }
  *keep = *params;
  *pixelBytes = (static_cast<size_t>(params->colors) * static_cast<size_t>(params->bitsPerComponent) + 7) / 8;
  return true;
}

// Copies what the predictor 1 lets through.
int PassThrough(PSCodec* codec, PSCodecIO* io) {
  size_t n = InLeft(io) < OutRoom(io) ? InLeft(io) : OutRoom(io);
  if (n) memcpy(io->out + io->outUsed, io->in + io->inUsed, n);
  io->inUsed += n;
  io->outUsed += n;
  if (io->last && InLeft(io) == 0) return Stop(codec, PSC_END);
  return PSC_OK;
}

// Decodes the first n bytes of row in place and marks them for output. n is less than rowBytes
// only for a last row cut short.
void DecodeRow(PSC_PredictorDecode* s, size_t n) {
  if (IsPNG(s->params))
    UnfilterPNG(s->type, s->row, s->previous, n, s->pixelBytes);
  else
    TIFF(s->params, s->row, s->row, n, +1);
  s->emitPos = 0;
  s->emitLen = n;
}

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_PredictorDecode*>(codec);
  if (s->params.predictor == 1) return PassThrough(codec, io);
  for (;;) {
    if (s->emitPos < s->emitLen) {
      size_t n = s->emitLen - s->emitPos;
      if (n > OutRoom(io)) n = OutRoom(io);
      memcpy(io->out + io->outUsed, s->row + s->emitPos, n);
      io->outUsed += n;
      s->emitPos += n;
      // The output is full; emitPos remembers where to go on.
      if (s->emitPos < s->emitLen) return PSC_OK;
    }
    if (s->ended) return Stop(codec, PSC_END);
    // emitLen above 0 here means that a row has just gone out completely. It is 0 before the first
    // row, so nothing is swapped then.
    if (s->emitLen > 0) {
      // The decoded row is out: it becomes the row above the next.
      std::swap(s->row, s->previous);
      s->fill = 0;
      s->emitPos = s->emitLen = 0;
      s->wantType = IsPNG(s->params);
    }
    if (io->inUsed == io->inLen) {
      if (!io->last) return PSC_OK;
      s->ended = 1;
      // A short last row is decoded as far as it goes. The loop then emits it, and ended stops the
      // codec on the next round.
      if (s->fill > 0) DecodeRow(s, s->fill);
      continue;
    }
    // PNG rows start with a type byte, which is not part of rowBytes and is kept out of row.
    if (s->wantType) {
      s->type = io->in[io->inUsed++];
      s->wantType = 0;
      continue;
    }
    size_t n = s->rowBytes - s->fill;
    if (n > InLeft(io)) n = InLeft(io);
    memcpy(s->row + s->fill, io->in + io->inUsed, n);
    io->inUsed += n;
    s->fill += n;
    if (s->fill == s->rowBytes) DecodeRow(s, s->rowBytes);
  }
}

void ReleaseDecode(PSCodec* codec) {
  auto* s = reinterpret_cast<PSC_PredictorDecode*>(codec);
  free(s->row);
  free(s->previous);
  // Cleared pointers make a second release harmless, as free accepts null.
  s->row = s->previous = nullptr;
}

// The PNG type of the smallest sum of filtered bytes taken as signed, the usual choice.
int ChooseType(PSC_PredictorEncode* s, size_t n) {
  int best = 0;
  uint64_t bestSum = UINT64_MAX;
  for (int type = 0; type <= 4; type++) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i++) {
      // Read as signed, a difference of 250 is -6 and adds 6 to the sum, so small steps down count
      // as little as small steps up.
      int8_t v = static_cast<int8_t>(s->row[i] - Predict(type, s->row, s->previous, i, s->pixelBytes));
      sum += static_cast<uint64_t>(v < 0 ? -v : v);
    }
    // On equal sums the lower type stays.
    if (sum < bestSum) {
      bestSum = sum;
      best = type;
    }
  }
  return best;
}

void EncodeRow(PSC_PredictorEncode* s, size_t n) {
  if (IsPNG(s->params)) {
    // Predictors 10 to 14 fix types 0 to 4 for the whole data; 15 chooses anew for each row.
    int type = s->params.predictor == 15 ? ChooseType(s, n) : s->params.predictor - 10;
    s->coded[0] = static_cast<uint8_t>(type);
    for (size_t i = 0; i < n; i++)
      s->coded[1 + i] = static_cast<uint8_t>(s->row[i] - Predict(type, s->row, s->previous, i, s->pixelBytes));
    s->emitLen = n + 1;
  } else {
    // The result goes to coded, not back into row, because the raw row is still needed as previous
    // for the row after it.
    TIFF(s->params, s->row, s->coded, n, -1);
    s->emitLen = n;
  }
  s->emitPos = 0;
}

// Runs the same loop as Decode, but emits from coded and has no type byte to read.
int Encode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_PredictorEncode*>(codec);
  if (s->params.predictor == 1) return PassThrough(codec, io);
  for (;;) {
    if (s->emitPos < s->emitLen) {
      size_t n = s->emitLen - s->emitPos;
      if (n > OutRoom(io)) n = OutRoom(io);
      memcpy(io->out + io->outUsed, s->coded + s->emitPos, n);
      io->outUsed += n;
      s->emitPos += n;
      if (s->emitPos < s->emitLen) return PSC_OK;
    }
    if (s->ended) return Stop(codec, PSC_END);
    if (s->emitLen > 0) {
      std::swap(s->row, s->previous);
      s->fill = 0;
      s->emitPos = s->emitLen = 0;
    }
    if (io->inUsed == io->inLen) {
      if (!io->last) return PSC_OK;
      s->ended = 1;
      if (s->fill > 0) EncodeRow(s, s->fill);
      continue;
    }
    size_t n = s->rowBytes - s->fill;
    if (n > InLeft(io)) n = InLeft(io);
    memcpy(s->row + s->fill, io->in + io->inUsed, n);
    io->inUsed += n;
    s->fill += n;
    if (s->fill == s->rowBytes) EncodeRow(s, s->rowBytes);
  }
}

void ReleaseEncode(PSCodec* codec) {
  auto* s = reinterpret_cast<PSC_PredictorEncode*>(codec);
  free(s->row);
  free(s->previous);
  free(s->coded);
  s->row = s->previous = s->coded = nullptr;
}

}  // namespace

PSC_PredictorParams PSC_PredictorDefaults(void) {
  PSC_PredictorParams p;
  p.predictor = 1;
  p.colors = 1;
  p.bitsPerComponent = 8;
  p.columns = 1;
  return p;
}

// Only predictors 1, 2 and 10 to 15 are known. rowBytes may be null and is written only on
// success.
int PSC_PredictorCheck(const PSC_PredictorParams* p, size_t* rowBytes) {
  bool known = p->predictor == 1 || p->predictor == 2 || (p->predictor >= 10 && p->predictor <= 15);
  if (!known) return PSC_ERROR_RANGE;
  // The other keys only matter to a predictor that works on rows.
  if (p->predictor >= 2) {
    int bpc = p->bitsPerComponent;
    if (p->colors < 1 || p->colors > PSC_PREDICTOR_MAX_COLORS) return PSC_ERROR_RANGE;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return PSC_ERROR_RANGE;
    if (p->columns < 1) return PSC_ERROR_RANGE;
  }
  // Predictor 1 gets here with unchecked keys, so values that are not positive are replaced by 8,
  // 1 and 1.
  uint64_t bits = static_cast<uint64_t>(p->bitsPerComponent > 0 ? p->bitsPerComponent : 8) *
                  static_cast<uint64_t>(p->colors > 0 ? p->colors : 1) *
                  static_cast<uint64_t>(p->columns > 0 ? p->columns : 1);
  uint64_t bytes = (bits + 7) / 8;
  if (p->predictor >= 2 && bytes > PSC_PREDICTOR_MAX_ROW) return PSC_ERROR_RANGE;
  // A row above the limit is possible only for predictor 1, which never uses the size, so 1 stands
  // in.
  if (rowBytes) *rowBytes = static_cast<size_t>(bytes > PSC_PREDICTOR_MAX_ROW ? 1 : bytes);
  return PSC_OK;
}

int PSC_PredictorDecode_Init(PSC_PredictorDecode* codec, const PSC_PredictorParams* params) {
  InitHead(&codec->head, "Predictor", Decode, ReleaseDecode);
  // Set before Setup can fail, so that a release after a failed Init frees null pointers and not
  // garbage.
  codec->row = codec->previous = nullptr;
  codec->fill = codec->emitPos = codec->emitLen = 0;
  codec->type = 0;
  codec->ended = 0;
  if (!Setup(&codec->head, &codec->params, &codec->rowBytes, &codec->pixelBytes, params)) return codec->head.status;
  codec->wantType = IsPNG(*params);
  Say(&codec->head, "INFO: Filter ", "Predictor=%d, Cols=%d, Colors=%d, BPC=%d", params->predictor,
      params->columns, params->colors, params->bitsPerComponent);
  if (params->predictor == 1) return PSC_OK;
  codec->row = static_cast<uint8_t*>(malloc(codec->rowBytes));
  // Zeroed because the first row is predicted from a row above it that is all zeros.
  codec->previous = static_cast<uint8_t*>(calloc(1, codec->rowBytes));
  if (!codec->row || !codec->previous) return Stop(&codec->head, PSC_ERROR_MEMORY);
  return PSC_OK;
}

int PSC_PredictorEncode_Init(PSC_PredictorEncode* codec, const PSC_PredictorParams* params) {
  InitHead(&codec->head, "Predictor", Encode, ReleaseEncode);
  codec->row = codec->previous = codec->coded = nullptr;
  codec->fill = codec->emitPos = codec->emitLen = 0;
  codec->ended = 0;
  if (!Setup(&codec->head, &codec->params, &codec->rowBytes, &codec->pixelBytes, params)) return codec->head.status;
  if (params->predictor == 1) return PSC_OK;
  codec->row = static_cast<uint8_t*>(malloc(codec->rowBytes));
  codec->previous = static_cast<uint8_t*>(calloc(1, codec->rowBytes));
  // One byte more than a row, for the PNG type in front.
  codec->coded = static_cast<uint8_t*>(malloc(codec->rowBytes + 1));
  if (!codec->row || !codec->previous || !codec->coded) return Stop(&codec->head, PSC_ERROR_MEMORY);
  return PSC_OK;
}
