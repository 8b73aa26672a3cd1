#include "pscodecs/flate.h"

#include <zlib.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define PSC_ADLER_AVX2 1
#endif

#include "codec_internal.h"

using namespace pscodecs;

namespace {

std::atomic<int> gFlateLevel{1};

const char kDecodePrefix[] = "ERROR: FlateDecode_Read ";

z_stream* Stream(void* p) { return static_cast<z_stream*>(p); }

// ---- The zlib format's wrapper, read here around a raw inflate --------------------------------
//
// zlib's own Adler-32 takes a fifth of the decoder's time; the one here takes sixteen bytes a
// step.  The wrapper is read exactly as zlib reads it, with the same results and the same input
// taken: the two header bytes (their check, method and window), a preset dictionary's id (then
// Z_NEED_DICT), the raw data, and the four bytes of the check value after it.

constexpr uint32_t kAdlerBase = 65521;
constexpr size_t kAdlerRun = 5552;  // bytes before the sums must be reduced (zlib's NMAX)

uint32_t Adler32Sse2(uint32_t adler, const uint8_t* p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsHigh = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weightsLow = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 16) {
    size_t blocks = (n < kAdlerRun ? n : kAdlerRun) / 16;
    n -= blocks * 16;
    // sums: the bytes so far; prefix: the sums before each block; weighted: each block's bytes
    // times 16 down to 1.  Below 2^32 in every lane for kAdlerRun bytes.
    __m128i sums = zero, prefix = zero, weighted = zero;
    for (size_t k = 0; k < blocks; k++, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      prefix = _mm_add_epi32(prefix, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsHigh));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsLow));
    }
    alignas(16) uint32_t s[4], q[4], w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
    _mm_store_si128(reinterpret_cast<__m128i*>(q), prefix);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
    const uint64_t byteSum = uint64_t{s[0]} + s[2];
    const uint64_t prefixSum = uint64_t{q[0]} + q[2];
    const uint64_t weightSum = uint64_t{w[0]} + w[1] + w[2] + w[3];
    b = static_cast<uint32_t>((b + 16 * blocks * a + 16 * prefixSum + weightSum) % kAdlerBase);
    a = static_cast<uint32_t>((a + byteSum) % kAdlerBase);
  }
#endif
  while (n > 0) {
    size_t run = n < kAdlerRun ? n : kAdlerRun;
    n -= run;
    for (; run > 0; run--) {
      a += *p++;
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  return (b << 16) | a;
}

#if defined(PSC_ADLER_AVX2)
// The same thirty-two bytes a step, where the processor has AVX2; the rest as above.
__attribute__((target("avx2"))) uint32_t Adler32Avx2(uint32_t adler, const uint8_t* p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  while (n >= 32) {
    size_t blocks = (n < kAdlerRun ? n : kAdlerRun) / 32;
    n -= blocks * 32;
    __m256i sums = zero, prefix = zero, weighted = zero;
    for (size_t k = 0; k < blocks; k++, p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      prefix = _mm256_add_epi32(prefix, sums);
      sums = _mm256_add_epi32(sums, _mm256_sad_epu8(v, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    alignas(32) uint32_t s[8], q[8], w[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), prefix);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), weighted);
    const uint64_t byteSum = uint64_t{s[0]} + s[2] + s[4] + s[6];
    const uint64_t prefixSum = uint64_t{q[0]} + q[2] + q[4] + q[6];
    uint64_t weightSum = 0;
    for (uint32_t x : w) weightSum += x;
    b = static_cast<uint32_t>((b + 32 * blocks * a + 32 * prefixSum + weightSum) % kAdlerBase);
    a = static_cast<uint32_t>((a + byteSum) % kAdlerBase);
  }
  return Adler32Sse2((b << 16) | a, p, n);
}
#endif

uint32_t Adler32(uint32_t adler, const uint8_t* p, size_t n) {
#if defined(PSC_ADLER_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return Adler32Avx2(adler, p, n);
#endif
  return Adler32Sse2(adler, p, n);
}

// A zlib-format decoder: the raw inflate's stream first, so that Stream() serves both.
struct Wrapped {
  enum Phase { kHeader, kDictionary, kData, kCheck, kDone, kBad };
  z_stream z;
  Phase phase = kHeader;
  int have = 0;  // bytes of the header, the dictionary's id or the check value so far
  uint8_t header[2] = {0, 0};
  uint32_t check = 0;  // the check value read so far, big-endian
  uint32_t adler = 1;  // of the data decoded
};

// Takes bytes of a field of `size` bytes; true when it is whole.
bool Collect(Wrapped* w, int size, uint8_t* into, uint32_t* value) {
  z_stream* z = &w->z;
  while (w->have < size && z->avail_in > 0) {
    const uint8_t byte = *z->next_in++;
    z->avail_in--;
    if (into) into[w->have] = byte;
    if (value) *value = (*value << 8) | byte;
    w->have++;
  }
  if (w->have < size) return false;
  w->have = 0;
  return true;
}

// inflate(z, Z_NO_FLUSH) of a stream opened for the zlib format, with its results.
int InflateWrapped(Wrapped* w) {
  z_stream* z = &w->z;
  const uInt inBefore = z->avail_in, outBefore = z->avail_out;
  for (;;) {
    switch (w->phase) {
      case Wrapped::kHeader: {
        if (!Collect(w, 2, w->header, nullptr)) goto leave;
        const unsigned cmf = w->header[0], flg = w->header[1];
        if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != Z_DEFLATED || (cmf >> 4) + 8 > MAX_WBITS) {
          w->phase = Wrapped::kBad;
          break;
        }
        w->phase = (flg & 0x20) ? Wrapped::kDictionary : Wrapped::kData;
        break;
      }
      case Wrapped::kDictionary:
        if (!Collect(w, 4, nullptr, &w->check)) goto leave;
        return Z_NEED_DICT;
      case Wrapped::kData: {
        Bytef* from = z->next_out;
        int rc = inflate(z, Z_NO_FLUSH);
        w->adler = Adler32(w->adler, from, static_cast<size_t>(z->next_out - from));
        if (rc != Z_STREAM_END) {
          if (rc != Z_OK && rc != Z_BUF_ERROR) return rc;
          goto leave;
        }
        w->phase = Wrapped::kCheck;
        w->check = 0;
        break;
      }
      case Wrapped::kCheck:
        if (!Collect(w, 4, nullptr, &w->check)) goto leave;
        w->phase = w->check == w->adler ? Wrapped::kDone : Wrapped::kBad;
        break;
      case Wrapped::kDone:
        return Z_STREAM_END;
      case Wrapped::kBad:
        return Z_DATA_ERROR;
    }
  }
leave:
  return z->avail_in == inBefore && z->avail_out == outBefore ? Z_BUF_ERROR : Z_OK;
}

int Inflate(PSC_FlateDecode* s) {
  if (s->format == PSC_FLATE_ZLIB) return InflateWrapped(static_cast<Wrapped*>(s->stream));
  return inflate(Stream(s->stream), Z_NO_FLUSH);
}

uInt Clip(size_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n); }

// Points zlib at the caller's windows; Take moves the counts on by what zlib used.
void Give(z_stream* z, PSCodecIO* io) {
  z->next_in = const_cast<Bytef*>(io->in + io->inUsed);
  z->avail_in = Clip(InLeft(io));
  z->next_out = io->out + io->outUsed;
  z->avail_out = Clip(OutRoom(io));
}

void Take(z_stream* z, PSCodecIO* io) {
  io->inUsed = static_cast<size_t>(z->next_in - io->in);
  io->outUsed = static_cast<size_t>(z->next_out - io->out);
}

int DecodeFailure(PSCodec* codec, int rc) {
  const char* text;
  switch (rc) {
    case Z_BUF_ERROR: text = "not enought buffer room"; break;
    case Z_MEM_ERROR: text = "out of memory"; break;
    case Z_DATA_ERROR: text = "input data corrupted"; break;
    case Z_STREAM_ERROR: text = "inconsistent stream structure"; break;
    case Z_NEED_DICT: text = "dict request is unsupported"; break;
    default: text = "unknown ZLIB error code"; break;
  }
  Say(codec, kDecodePrefix, "%s", text);
  return Stop(codec, PSC_ERROR_DATA);
}

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_FlateDecode*>(codec);
  z_stream* z = Stream(s->stream);
  for (;;) {
    Give(z, io);
    int rc = Inflate(s);
    Take(z, io);
    if (rc == Z_STREAM_END) return Stop(codec, PSC_END);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return DecodeFailure(codec, rc);
    // zlib reports no progress only for want of input or room; anything else would loop.
    if (rc == Z_BUF_ERROR && InLeft(io) > 0 && OutRoom(io) > 0) return DecodeFailure(codec, rc);
    if (OutRoom(io) == 0) {
      // The output is full; the stream's end may follow at once (its check value needs no
      // room), and is better seen now than at the next refill.
      if (InLeft(io) > 0) {
        uint8_t none;
        z->next_in = const_cast<Bytef*>(io->in + io->inUsed);
        z->avail_in = Clip(InLeft(io));
        z->next_out = &none;
        z->avail_out = 0;
        rc = Inflate(s);
        io->inUsed = static_cast<size_t>(z->next_in - io->in);
        if (rc == Z_STREAM_END) return Stop(codec, PSC_END);
        if (rc != Z_OK && rc != Z_BUF_ERROR) return DecodeFailure(codec, rc);
      }
      return PSC_OK;
    }
    if (InLeft(io) == 0) {
      // zlib stops short of a full output only for want of input: a stream cut short ends here.
      return io->last ? Stop(codec, PSC_END) : PSC_OK;
    }
    // Windows larger than zlib's counters take more than one round.
  }
}

void ReleaseDecode(PSCodec* codec) {
  auto* s = reinterpret_cast<PSC_FlateDecode*>(codec);
  if (s->stream) {
    inflateEnd(Stream(s->stream));
    if (s->format == PSC_FLATE_ZLIB)
      delete static_cast<Wrapped*>(s->stream);
    else
      free(s->stream);
    s->stream = nullptr;
  }
}

int Encode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_FlateEncode*>(codec);
  z_stream* z = Stream(s->stream);
  for (;;) {
    if (io->last && InLeft(io) == 0 && s->totalIn == 0 && s->format == PSC_FLATE_ZLIB) {
      Say(codec, "WARNING: Closing null filled FlateEncode filter", "%s", "");
      return Stop(codec, PSC_END);
    }
    if (OutRoom(io) == 0) return PSC_OK;
    size_t before = io->inUsed;
    Give(z, io);
    bool finishing = io->last && z->avail_in == InLeft(io);
    int rc = deflate(z, finishing ? Z_FINISH : Z_NO_FLUSH);
    Take(z, io);
    s->totalIn += io->inUsed - before;
    if (rc == Z_STREAM_END) return Stop(codec, PSC_END);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      Say(codec, "ERROR:", "%s", "Error in deflate algorithm");
      return Stop(codec, PSC_ERROR_LIBRARY);
    }
    if (!io->last && InLeft(io) == 0) return PSC_OK;
  }
}

void ReleaseEncode(PSCodec* codec) {
  auto* s = reinterpret_cast<PSC_FlateEncode*>(codec);
  if (s->stream) {
    deflateEnd(Stream(s->stream));
    free(s->stream);
    s->stream = nullptr;
  }
}

int StartFailure(PSCodec* codec, void** stream, int rc) {
  free(*stream);
  *stream = nullptr;
  codec->release = nullptr;
  return Stop(codec, rc == Z_MEM_ERROR ? PSC_ERROR_MEMORY : PSC_ERROR_LIBRARY);
}

}  // namespace

int PSC_SetFlateLevel(int level) {
  if (level >= 1) gFlateLevel.store(level > 9 ? 9 : level);
  return gFlateLevel.load();
}

int PSC_FlateLevel(void) { return gFlateLevel.load(); }

int PSC_FlateDecode_Init(PSC_FlateDecode* codec, int format) {
  InitHead(&codec->head, "FlateDecode", Decode, ReleaseDecode);
  codec->stream = nullptr;
  codec->format = format;
  int bits;
  switch (format) {
    case PSC_FLATE_ZLIB: bits = -MAX_WBITS; break;  // the wrapper is read here
    case PSC_FLATE_GZIP: bits = MAX_WBITS + 16; break;
    case PSC_FLATE_RAW: bits = -MAX_WBITS; break;
    case PSC_FLATE_AUTO: bits = MAX_WBITS + 32; break;
    default: codec->head.release = nullptr; return Stop(&codec->head, PSC_ERROR_RANGE);
  }
  if (format == PSC_FLATE_ZLIB) {
    auto* w = new (std::nothrow) Wrapped();
    if (!w) {
      codec->head.release = nullptr;
      return Stop(&codec->head, PSC_ERROR_MEMORY);
    }
    int rc = inflateInit2(&w->z, bits);
    if (rc != Z_OK) {
      delete w;
      codec->head.release = nullptr;
      return Stop(&codec->head, rc == Z_MEM_ERROR ? PSC_ERROR_MEMORY : PSC_ERROR_LIBRARY);
    }
    codec->stream = w;
    return PSC_OK;
  }
  codec->stream = calloc(1, sizeof(z_stream));
  if (!codec->stream) {
    codec->head.release = nullptr;
    return Stop(&codec->head, PSC_ERROR_MEMORY);
  }
  int rc = inflateInit2(Stream(codec->stream), bits);
  if (rc != Z_OK) return StartFailure(&codec->head, &codec->stream, rc);
  return PSC_OK;
}

int PSC_FlateEncode_Init(PSC_FlateEncode* codec, int format, int level) {
  InitHead(&codec->head, "FlateEncode", Encode, ReleaseEncode);
  codec->stream = nullptr;
  codec->format = format;
  codec->totalIn = 0;
  if (level < 0) level = PSC_FlateLevel();
  if (level > 9) level = 9;
  codec->level = level;
  int bits;
  switch (format) {
    case PSC_FLATE_ZLIB: bits = MAX_WBITS; break;
    case PSC_FLATE_GZIP: bits = MAX_WBITS + 16; break;
    case PSC_FLATE_RAW: bits = -MAX_WBITS; break;
    default: codec->head.release = nullptr; return Stop(&codec->head, PSC_ERROR_RANGE);
  }
  codec->stream = calloc(1, sizeof(z_stream));
  if (!codec->stream) {
    codec->head.release = nullptr;
    return Stop(&codec->head, PSC_ERROR_MEMORY);
  }
  int rc = deflateInit2(Stream(codec->stream), level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return StartFailure(&codec->head, &codec->stream, rc);
  return PSC_OK;
}
