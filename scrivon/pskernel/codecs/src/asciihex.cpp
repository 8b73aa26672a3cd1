#include "pscodecs/asciihex.h"

#include "codec_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace pscodecs;

namespace {

// Classes of input bytes for the decoder; digits are their value 0..15.
enum : uint8_t {
  kBlank = 16,     // skipped everywhere: blank, tab, LF, CR, FF, NUL
  kControl = 17,   // other bytes below 33: skipped only before the first digit of a pair
  kEnd = 18,       // '>'
  kInvalid = 19
};

struct HexClasses {
  uint8_t of[256];
  HexClasses() {
    for (int c = 0; c < 256; c++) {
      if (c >= '0' && c <= '9') of[c] = static_cast<uint8_t>(c - '0');
      else if (c >= 'A' && c <= 'F') of[c] = static_cast<uint8_t>(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f') of[c] = static_cast<uint8_t>(c - 'a' + 10);
      else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0) of[c] = kBlank;
      else if (c < 33) of[c] = kControl;
      else if (c == '>') of[c] = kEnd;
      else of[c] = kInvalid;
    }
  }
};
const HexClasses kHex;

// n pairs of digits (all of them digits) into n bytes.
inline void DecodePairs(const uint8_t* in, uint8_t* out, int n) {
  for (int k = 0; k < n; k++) out[k] = static_cast<uint8_t>(kHex.of[in[2 * k]] << 4 | kHex.of[in[2 * k + 1]]);
}

#if defined(__SSE2__)
// The digits of 16 bytes as their values, with the mask of the bytes that are digits (bit k for
// byte k).
inline __m128i HexValues(__m128i c, int* mask) {
  const __m128i decimal = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  // Unsigned x <= limit as min(x, limit) == x.
  const __m128i isDecimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  *mask = _mm_movemask_epi8(_mm_or_si128(isDecimal, isLetter));
  return _mm_or_si128(_mm_and_si128(isDecimal, decimal),
                      _mm_andnot_si128(isDecimal, _mm_add_epi8(letter, _mm_set1_epi8(10))));
}

// Two digits of a 16-bit lane (the first in its low byte) as the byte they make.
inline __m128i HexPairs(__m128i values) {
  return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(values, 8));
}

// Decodes 32 bytes that are all digits into 16 bytes at out and gives 32; else writes nothing and
// gives the number of digits before the first other byte.
inline int HexBlock(const uint8_t* in, uint8_t* out) {
  int low, high;
  const __m128i a = HexValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), &low);
  const __m128i b = HexValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), &high);
  const uint32_t digits = static_cast<uint32_t>(low) | static_cast<uint32_t>(high) << 16;
  if (digits != 0xFFFFFFFFu) return __builtin_ctz(~digits);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(HexPairs(a), HexPairs(b)));
  return 32;
}
#else
inline int HexBlock(const uint8_t* in, uint8_t* out) {
  int digits = 0;
  while (digits < 32 && kHex.of[in[digits]] < 16) digits++;
  if (digits < 32) return digits;
  DecodePairs(in, out, 16);
  return 32;
}
#endif

void Emit(PSC_ASCIIHexDecode* s, PSCodecIO* io, uint8_t byte) {
  if (io->outUsed < io->outLen) {
    io->out[io->outUsed++] = byte;
  } else {
    s->queue = byte;
    s->queued = 1;
  }
}

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_ASCIIHexDecode*>(codec);
  for (;;) {
    if (s->queued) {
      if (io->outUsed == io->outLen) return PSC_OK;
      io->out[io->outUsed++] = s->queue;
      s->queued = 0;
    }
    if (s->ended) return Stop(codec, PSC_END);
    if (io->inUsed == io->inLen) {
      if (!io->last) return PSC_OK;
      s->ended = 1;
      if (s->high >= 0) Emit(s, io, static_cast<uint8_t>(s->high << 4));
      continue;
    }
    if (s->high < 0) {
      // The bulk: pairs of digits straight into the room.
      const uint8_t* in = io->in;
      size_t i = io->inUsed, end = io->inLen;
      uint8_t* out = io->out + io->outUsed;
      uint8_t* outEnd = io->out + io->outLen;
      while (end - i >= 2 && out < outEnd) {
        if (end - i >= 32 && outEnd - out >= 16) {
          // 32 digits at a time while they last; the first other byte goes the scalar way.
          int digits = HexBlock(in + i, out);
          if (digits == 32) {
            i += 32;
            out += 16;
            continue;
          }
          // The pairs before the byte that stopped the block, then that byte below.
          int pairs = digits / 2;
          DecodePairs(in + i, out, pairs);
          i += 2 * static_cast<size_t>(pairs);
          out += pairs;
          if (out == outEnd || end - i < 2) break;
        }
        uint8_t a = kHex.of[in[i]], b = kHex.of[in[i + 1]];
        if ((a | b) >= 16) {
          if (a == kBlank || a == kControl) {
            i++;
            continue;
          }
          break;
        }
        *out++ = static_cast<uint8_t>(a << 4 | b);
        i += 2;
      }
      io->inUsed = i;
      io->outUsed = static_cast<size_t>(out - io->out);
      if (io->inUsed == io->inLen) continue;
    }
    uint8_t kind = kHex.of[io->in[io->inUsed]];
    if (kind < 16) {
      // A pair completes only with room, or into the one-byte queue when it is free.
      io->inUsed++;
      if (s->high < 0) {
        s->high = kind;
      } else {
        Emit(s, io, static_cast<uint8_t>(s->high << 4 | kind));
        s->high = -1;
      }
    } else if (kind == kBlank || (kind == kControl && s->high < 0)) {
      io->inUsed++;
    } else if (kind == kEnd) {
      io->inUsed++;
      s->ended = 1;
      if (s->high >= 0) Emit(s, io, static_cast<uint8_t>(s->high << 4));
    } else {
      Say(codec, "ASCIIHeXDecode Warning: ", "%s", "ioerror");
      return Stop(codec, PSC_ERROR_DATA);
    }
  }
}

const char kDigits[] = "0123456789ABCDEF";

int Encode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_ASCIIHexEncode*>(codec);
  for (;;) {
    if (!Drain(s->pending, s->pendingPos, s->pendingLen, io)) return PSC_OK;
    if (io->inUsed < io->inLen) {
      // Whole lines go straight out while there is room for them.
      while (io->inUsed < io->inLen && OutRoom(io) >= 3) {
        uint8_t byte = io->in[io->inUsed++];
        io->out[io->outUsed++] = static_cast<uint8_t>(kDigits[byte >> 4]);
        io->out[io->outUsed++] = static_cast<uint8_t>(kDigits[byte & 15]);
        s->column += 2;
        if (s->lineLength && s->column >= s->lineLength) {
          io->out[io->outUsed++] = '\n';
          s->column = 0;
        }
      }
      if (io->inUsed < io->inLen) {
        uint8_t byte = io->in[io->inUsed++];
        s->pending[s->pendingLen++] = static_cast<uint8_t>(kDigits[byte >> 4]);
        s->pending[s->pendingLen++] = static_cast<uint8_t>(kDigits[byte & 15]);
        s->column += 2;
        if (s->lineLength && s->column >= s->lineLength) {
          s->pending[s->pendingLen++] = '\n';
          s->column = 0;
        }
      }
      continue;
    }
    if (!io->last) return PSC_OK;
    if (s->closed) return Stop(codec, PSC_END);
    s->pending[s->pendingLen++] = '>';
    s->closed = 1;
  }
}

}  // namespace

int PSC_ASCIIHexDecode_Init(PSC_ASCIIHexDecode* codec) {
  InitHead(&codec->head, "ASCIIHexDecode", Decode, nullptr);
  codec->high = -1;
  codec->ended = 0;
  codec->queued = 0;
  codec->queue = 0;
  return PSC_OK;
}

int PSC_ASCIIHexEncode_Init(PSC_ASCIIHexEncode* codec, int lineLength) {
  InitHead(&codec->head, "ASCIIHexEncode", Encode, nullptr);
  if (lineLength < 0) lineLength = PSC_ASCIIHEX_LINE;
  if (lineLength > 1 << 20) lineLength = 1 << 20;
  codec->lineLength = lineLength + (lineLength & 1);
  codec->column = 0;
  codec->closed = 0;
  codec->pendingPos = codec->pendingLen = 0;
  return PSC_OK;
}
