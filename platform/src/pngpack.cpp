// The page images' PNG packer (see pngpack.h): two-candidate matching, one Huffman-coded block.
#include "pngpack.h"

#include <emmintrin.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

namespace {

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;  // the 4-byte loads' order
constexpr size_t kMaxMatch = 258, kMinMatch = 3, kMaxDistance = 32768;
constexpr int kLiteralSymbols = 286, kDistanceSymbols = 30, kLengthSymbols = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeLength = 15, kMaxLengthCodeLength = 7;

// RFC 1951, 3.2.5: the length and distance symbols' bases and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are written (3.2.7).
constexpr uint8_t kLengthOrder[kLengthSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits to write: `bits` (least significant first, as deflate reads them) of `length`.
struct Code {
  uint32_t bits = 0;
  uint32_t length = 0;
};

uint32_t Reverse(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; i++) r |= ((code >> i) & 1u) << (length - 1 - i);
  return r;
}

// A match's length symbol (0..28, less 257) for 3..258.
struct LengthTable {
  std::array<uint8_t, kMaxMatch + 1> symbol{};
  LengthTable() {
    for (size_t n = kMinMatch; n <= kMaxMatch; n++) {
      uint8_t s = 28;
      while (kLengthBase[s] > n) s--;
      symbol[n] = s;
    }
  }
};

const LengthTable& Lengths() {
  static const LengthTable table;
  return table;
}

int DistanceSymbol(size_t distance) {
  int s = kDistanceSymbols - 1;
  while (kDistanceBase[s] > distance) s--;
  return s;
}

// One step of the matcher: `value` literal bytes (kind 0) or a match of `value` bytes at the left
// (kind 1) or the upper (kind 2) distance.
struct Token {
  uint16_t value;
  uint8_t kind;
};

// Huffman code lengths for the symbols' counts, none above `limit`: a tree built by the two-queue
// method on the counts sorted; where it comes out too deep, the counts are halved (kept above 0)
// and it is built again.  At least two symbols get a length, so that every code is complete.
void CodeLengths(std::vector<uint32_t> counts, int limit, uint8_t* lengths) {
  const int n = static_cast<int>(counts.size());
  int used = 0;
  for (uint32_t c : counts) used += c > 0;
  for (int s = 0; used < 2 && s < n; s++)
    if (!counts[s]) counts[s] = 1, used++;
  std::vector<int> order;
  std::vector<uint64_t> weight(2 * static_cast<size_t>(n));
  std::vector<int> parent(2 * static_cast<size_t>(n));
  for (;;) {
    order.clear();
    for (int s = 0; s < n; s++)
      if (counts[s]) order.push_back(s);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] < counts[b]; });
    const int leaves = static_cast<int>(order.size());
    for (int k = 0; k < leaves; k++) weight[k] = counts[order[k]];
    // Leaves 0..leaves-1 in order of weight, inner nodes from `leaves` on as they are made.
    int leaf = 0, inner = leaves, made = leaves;
    auto take = [&]() {
      if (leaf < leaves && (inner >= made || weight[leaf] <= weight[inner])) return leaf++;
      return inner++;
    };
    while (made < 2 * leaves - 1) {
      const int a = take(), b = take();
      weight[made] = weight[a] + weight[b];
      parent[a] = parent[b] = made;
      made++;
    }
    // Depths from the root down: a node's parent is always made after it.
    std::vector<int> depth(static_cast<size_t>(made), 0);
    int deepest = 0;
    for (int k = made - 2; k >= 0; k--) {
      depth[k] = depth[parent[k]] + 1;
      if (k < leaves) deepest = std::max(deepest, depth[k]);
    }
    if (deepest <= limit) {
      std::fill(lengths, lengths + n, 0);
      for (int k = 0; k < leaves; k++) lengths[order[k]] = static_cast<uint8_t>(depth[k]);
      return;
    }
    for (uint32_t& c : counts)
      if (c) c = std::max<uint32_t>(1, c / 2);
  }
}

// The canonical codes of code lengths (3.2.2), bit-reversed for writing.
void CanonicalCodes(const uint8_t* lengths, int n, Code* codes) {
  uint32_t count[kMaxCodeLength + 1] = {}, next[kMaxCodeLength + 2] = {};
  for (int s = 0; s < n; s++) count[lengths[s]]++;
  count[0] = 0;
  for (int len = 1; len <= kMaxCodeLength; len++) next[len + 1] = (next[len] + count[len]) << 1;
  for (int s = 0; s < n; s++) {
    const uint32_t len = lengths[s];
    codes[s] = len ? Code{Reverse(next[len]++, len), len} : Code{};
  }
}

// Bits into a buffer sized beforehand, with 8 bytes to spare past the stream's end: each flush
// stores the whole 64-bit accumulator and moves on by the bytes it completed, so that no branch
// depends on how many bits are waiting.  Put takes at most 31 bits; Add up to 57 bits in all
// between flushes.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* at) : at_(at) {}
  void Add(Code c) {
    acc_ |= static_cast<uint64_t>(c.bits) << count_;
    count_ += c.length;
  }
  void Flush() {
    if constexpr (kLittleEndian) {
      memcpy(at_, &acc_, 8);
    } else {
      for (int k = 0; k < 8; k++) at_[k] = static_cast<uint8_t>(acc_ >> (8 * k));
    }
    const uint32_t bytes = count_ >> 3;  // at most 7: count_ stays below 64
    at_ += bytes;
    acc_ >>= 8 * bytes;
    count_ &= 7;
  }
  void Put(Code c) {
    Add(c);
    Flush();
  }
  void Put(uint32_t bits, uint32_t length) { Put(Code{bits, length}); }
  // The last bits, up to the byte boundary; where the stream ends.
  uint8_t* Finish() {
    while (count_ > 0) {
      *at_++ = static_cast<uint8_t>(acc_);
      acc_ >>= 8;
      count_ = count_ > 8 ? count_ - 8 : 0;
    }
    return at_;
  }

 private:
  uint8_t* at_;
  uint64_t acc_ = 0;
  uint32_t count_ = 0;
};

// How many bytes from a on equal those from b, at most max (b may overlap a): 32 bytes a step.
size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t max) {
  size_t n = 0;
  while (n + 32 <= max) {
    const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const uint32_t equal =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(a + n), load(b + n)))) |
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(a + n + 16), load(b + n + 16)))) << 16;
    if (equal != 0xFFFFFFFFu) return n + static_cast<size_t>(__builtin_ctz(~equal));
    n += 32;
  }
  while (n + 8 <= max) {
    uint64_t x, y;
    memcpy(&x, a + n, 8);
    memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;
    n += 8;
  }
  while (n < max && a[n] == b[n]) n++;
  return n;
}

// A match of any length from 3 on, as pieces of at most 258 that leave no remainder of 1 or 2.
void AddMatch(std::vector<Token>* tokens, size_t length, uint8_t kind) {
  while (length >= kMinMatch) {
    size_t take = length;
    if (take > kMaxMatch) take = length - kMaxMatch < kMinMatch ? length - kMinMatch : kMaxMatch;
    tokens->push_back({static_cast<uint16_t>(take), kind});
    length -= take;
  }
}

// Literal bytes from `at` on, `count` of them, as steps of at most 65535, counted by value.
void AddLiterals(std::vector<Token>* tokens, const uint8_t* at, size_t count, uint32_t* literalCounts) {
  for (size_t k = 0; k < count; k++) literalCounts[at[k]]++;
  while (count > 0) {
    const size_t take = std::min<size_t>(count, 0xFFFF);
    tokens->push_back({static_cast<uint16_t>(take), 0});
    count -= take;
  }
}

// A bit for each of the 16 bytes from `at` on that starts a match of at least 3 bytes with the
// bytes `distance` back (reads the 18 bytes from `at` and from `at - distance`).
inline uint32_t Starts(const uint8_t* at, size_t distance) {
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  // Bit j: byte j equals the one `distance` back, for j from 0 to 17.
  const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(at), load(at - distance)))) |
                         static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(at + 2), load(at + 2 - distance))))
                             << 2;
  return equal & (equal >> 1) & (equal >> 2) & 0xFFFFu;
}

// The matcher's pass: at each byte the run from the pixel on the left and the one from the pixel
// above, the longer taken (the left one when equal: its distance codes shorter); a byte that starts
// a run of 3 with neither is a literal.  False, the pass given up, once more than `limit` steps
// (literal bytes and matches) were taken: data that packs that badly is no flat page.
bool Match(const uint8_t* data, size_t size, size_t pixelBytes, size_t rowBytes, size_t limit,
           std::vector<Token>* tokens, uint32_t* literalCounts) {
  const bool above = rowBytes > 0 && rowBytes <= kMaxDistance;
  size_t i = 0, steps = 0, literalsFrom = 0;
  auto flushLiterals = [&]() {
    if (i > literalsFrom) AddLiterals(tokens, data + literalsFrom, i - literalsFrom, literalCounts);
  };
  while (i < size) {
    if (steps > limit) return false;
    // Most steps of a page's ink are literals: sixteen bytes at a time, those that start a run of
    // 3 with neither candidate.
    if (above && i >= rowBytes && i >= pixelBytes && i + 18 <= size) {
      const uint32_t literal = ~(Starts(data + i, pixelBytes) | Starts(data + i, rowBytes)) & 0xFFFFu;
      const size_t run = literal == 0xFFFFu ? 16 : static_cast<size_t>(__builtin_ctz(~literal));
      if (run > 0) {
        i += run;
        steps += run;
        continue;
      }
    }
    const size_t rest = size - i;
    const size_t h = i >= pixelBytes ? MatchLength(data + i, data + i - pixelBytes, rest) : 0;
    // The upper run can be the longer only when it also covers the byte that ended the left one.
    const bool upperLonger = above && i >= rowBytes && (h < kMinMatch || (h < rest && data[i + h] == data[i + h - rowBytes]));
    const size_t v = upperLonger ? MatchLength(data + i, data + i - rowBytes, rest) : 0;
    if (h >= kMinMatch && h >= v) {
      flushLiterals();
      const size_t before = tokens->size();
      AddMatch(tokens, h, 1);
      steps += tokens->size() - before;
      i += h;
      literalsFrom = i;
    } else if (v >= kMinMatch) {
      flushLiterals();
      const size_t before = tokens->size();
      AddMatch(tokens, v, 2);
      steps += tokens->size() - before;
      i += v;
      literalsFrom = i;
    } else {
      i++;
      steps++;
    }
  }
  flushLiterals();
  return true;
}

// The code lengths of both alphabets as code-length symbols (3.2.7): each a symbol 0..18 and
// its extra bits' value.
struct LengthStep {
  uint8_t symbol, extra;
};

std::vector<LengthStep> RunLengths(const std::vector<uint8_t>& all) {
  std::vector<LengthStep> steps;
  for (size_t i = 0; i < all.size();) {
    const uint8_t len = all[i];
    size_t run = 1;
    while (i + run < all.size() && all[i + run] == len) run++;
    if (len == 0 && run >= 3) {
      const size_t take = std::min<size_t>(run, 138);
      steps.push_back(take >= 11 ? LengthStep{18, static_cast<uint8_t>(take - 11)}
                                 : LengthStep{17, static_cast<uint8_t>(take - 3)});
      i += take;
    } else if (len != 0 && run >= 4) {
      // The length once, then repeats of 3 to 6.
      steps.push_back({len, 0});
      const size_t take = std::min<size_t>(run - 1, 6);
      steps.push_back({16, static_cast<uint8_t>(take - 3)});
      i += 1 + take;
    } else {
      steps.push_back({len, 0});
      i++;
    }
  }
  return steps;
}

uint32_t LengthStepExtraBits(uint8_t symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

}  // namespace

uint32_t PNG_Adler32(uint32_t adler, const uint8_t* data, size_t size) {
  constexpr uint32_t kBase = 65521;
  // 5536 bytes (346 steps of 16) keep every sum below 2^32 before it is reduced, from sums below
  // kBase: as zlib's 5552 does for its bytes one at a time.
  constexpr size_t kBlock = 5536;
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9), low = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (size >= 16) {
    const size_t steps = std::min(size, kBlock) / 16;
    // Per step: the bytes' sum (two 64-bit lanes of psadbw), the sum of the earlier steps' sums,
    // and the bytes weighted 16 down to 1.
    __m128i sums = zero, earlier = zero, weighted = zero;
    for (size_t k = 0; k < steps; k++) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
      earlier = _mm_add_epi32(earlier, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), high));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), low));
    }
    uint32_t s[4], e[4], w[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), sums);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e), earlier);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), weighted);
    const uint64_t stepSums = uint64_t{s[0]} + s[2], earlierSums = uint64_t{e[0]} + e[2];
    const uint64_t weights = uint64_t{w[0]} + w[1] + w[2] + w[3];
    b = static_cast<uint32_t>((b + uint64_t{a} * 16 * steps + 16 * earlierSums + weights) % kBase);
    a = static_cast<uint32_t>((a + stepSums) % kBase);
    data += 16 * steps, size -= 16 * steps;
  }
  for (size_t i = 0; i < size; i++) {
    a += data[i];
    b += a;
  }
  return (b % kBase) << 16 | (a % kBase);
}

bool PNG_PackRows(const uint8_t* data, size_t size, size_t pixelBytes, size_t rowBytes, size_t maxSteps,
                  std::vector<uint8_t>* out, const uint32_t* check) {
  static thread_local std::vector<Token> tokens;
  tokens.clear();
  const LengthTable& lengthTable = Lengths();
  std::vector<uint32_t> literalCounts(kLiteralSymbols), distanceCounts(kDistanceSymbols);
  const bool matched = Match(data, size, pixelBytes, rowBytes, maxSteps, &tokens, literalCounts.data());
  // A photograph's steps are kept no longer than its page.
  if (tokens.capacity() > (size_t{16} << 20)) std::vector<Token>().swap(tokens);
  if (!matched) return false;

  const int distanceOf[3] = {0, DistanceSymbol(pixelBytes), DistanceSymbol(std::min(rowBytes, kMaxDistance))};
  for (const Token& t : tokens) {
    if (t.kind != 0) {
      literalCounts[257 + lengthTable.symbol[t.value]]++;
      distanceCounts[distanceOf[t.kind]]++;
    }
  }
  literalCounts[kEndOfBlock] = 1;
  uint8_t literalLengths[kLiteralSymbols], distanceLengths[kDistanceSymbols];
  CodeLengths(literalCounts, kMaxCodeLength, literalLengths);
  CodeLengths(distanceCounts, kMaxCodeLength, distanceLengths);
  int literals = kLiteralSymbols, distances = kDistanceSymbols;
  while (literals > 257 && !literalLengths[literals - 1]) literals--;
  while (distances > 1 && !distanceLengths[distances - 1]) distances--;

  std::vector<uint8_t> all(literalLengths, literalLengths + literals);
  all.insert(all.end(), distanceLengths, distanceLengths + distances);
  const std::vector<LengthStep> steps = RunLengths(all);
  std::vector<uint32_t> stepCounts(kLengthSymbols);
  for (const LengthStep& s : steps) stepCounts[s.symbol]++;
  uint8_t stepLengths[kLengthSymbols];
  CodeLengths(stepCounts, kMaxLengthCodeLength, stepLengths);
  int written = kLengthSymbols;
  while (written > 4 && !stepLengths[kLengthOrder[written - 1]]) written--;

  Code literalCodes[kLiteralSymbols], distanceCodes[kDistanceSymbols], stepCodes[kLengthSymbols];
  CanonicalCodes(literalLengths, kLiteralSymbols, literalCodes);
  CanonicalCodes(distanceLengths, kDistanceSymbols, distanceCodes);
  CanonicalCodes(stepLengths, kLengthSymbols, stepCodes);

  // The stream's exact size in bits, so that the buffer is made once.
  uint64_t bits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(written);
  for (const LengthStep& s : steps) bits += stepCodes[s.symbol].length + LengthStepExtraBits(s.symbol);
  for (int s = 0; s < kLiteralSymbols; s++) {
    uint64_t per = literalCodes[s].length;
    if (s > kEndOfBlock) per += kLengthExtra[s - 257];
    bits += per * literalCounts[s];
  }
  for (int s = 0; s < kDistanceSymbols; s++)
    bits += static_cast<uint64_t>(distanceCodes[s].length + kDistanceExtra[s]) * distanceCounts[s];

  const size_t start = out->size();
  out->resize(start + 2 + static_cast<size_t>(bits / 8) + 8 + 4);
  uint8_t* at = out->data() + start;
  *at++ = 0x78;  // deflate, 32 KB window
  *at++ = 0x01;  // (0x7801 is a multiple of 31)
  BitWriter w(at);
  w.Put(1 | (2 << 1), 3);  // the last block, dynamic codes
  w.Put(static_cast<uint32_t>(literals - 257), 5);
  w.Put(static_cast<uint32_t>(distances - 1), 5);
  w.Put(static_cast<uint32_t>(written - 4), 4);
  for (int k = 0; k < written; k++) w.Put(stepLengths[kLengthOrder[k]], 3);
  for (const LengthStep& s : steps) {
    w.Put(stepCodes[s.symbol]);
    if (const uint32_t extra = LengthStepExtraBits(s.symbol)) w.Put(s.extra, extra);
  }
  // Each match length's code with its extra bits, and each distance's: a match is two additions
  // and one flush (at most 15 + 5 + 15 + 13 bits).
  Code lengthCodes[kMaxMatch + 1];
  for (size_t n = kMinMatch; n <= kMaxMatch; n++) {
    const int ls = lengthTable.symbol[n];
    const Code c = literalCodes[257 + ls];
    lengthCodes[n] = {c.bits | static_cast<uint32_t>(n - kLengthBase[ls]) << c.length, c.length + kLengthExtra[ls]};
  }
  const size_t distanceValue[3] = {0, pixelBytes, rowBytes};
  Code distanceCodeOf[3];
  for (int kind = 1; kind <= 2; kind++) {
    if (distanceValue[kind] == 0 || distanceValue[kind] > kMaxDistance) continue;  // no such matches
    const int ds = distanceOf[kind];
    const Code c = distanceCodes[ds];
    distanceCodeOf[kind] = {c.bits | static_cast<uint32_t>(distanceValue[kind] - kDistanceBase[ds]) << c.length,
                            c.length + kDistanceExtra[ds]};
  }
  const uint8_t* next = data;  // the first byte the steps written so far do not cover
  for (const Token& t : tokens) {
    if (t.kind == 0) {
      // Three codes of at most 15 bits a flush.
      size_t k = 0;
      for (; k + 3 <= t.value; k += 3) {
        w.Add(literalCodes[next[k]]), w.Add(literalCodes[next[k + 1]]), w.Add(literalCodes[next[k + 2]]);
        w.Flush();
      }
      for (; k < t.value; k++) w.Put(literalCodes[next[k]]);
      next += t.value;
      continue;
    }
    next += t.value;
    w.Add(lengthCodes[t.value]);
    w.Add(distanceCodeOf[t.kind]);
    w.Flush();
  }
  w.Put(literalCodes[kEndOfBlock]);
  at = w.Finish();
  const uint32_t adler = check ? *check : PNG_Adler32(1, data, size);
  out->resize(static_cast<size_t>(at - out->data()));
  for (int k = 3; k >= 0; k--) out->push_back(static_cast<uint8_t>(adler >> (8 * k)));
  return true;
}

namespace {

void PutBig(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 3; k >= 0; k--) out->push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void PutChunk(std::vector<uint8_t>* file, const char type[4], const uint8_t* data, size_t size) {
  PutBig(file, static_cast<uint32_t>(size));
  const size_t start = file->size();
  file->insert(file->end(), type, type + 4);
  if (size) file->insert(file->end(), data, data + size);
  PutBig(file, static_cast<uint32_t>(crc32_z(0, file->data() + start, size + 4)));
}

}  // namespace

void PNG_File(uint32_t width, uint32_t height, int colorType, const std::vector<uint8_t>& zlib,
              std::vector<uint8_t>* file) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  file->clear();
  file->reserve(zlib.size() + 64);
  file->insert(file->end(), kSignature, kSignature + 8);
  uint8_t header[13];
  for (int k = 0; k < 4; k++) {
    header[k] = static_cast<uint8_t>(width >> (24 - 8 * k));
    header[4 + k] = static_cast<uint8_t>(height >> (24 - 8 * k));
  }
  header[8] = 8;  // bits a sample
  header[9] = static_cast<uint8_t>(colorType);
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
  PutChunk(file, "IHDR", header, sizeof header);
  // IDAT pieces of 1 MB: a reader may hold a chunk whole.
  constexpr size_t kPiece = 1u << 20;
  for (size_t at = 0; at < zlib.size(); at += kPiece)
    PutChunk(file, "IDAT", zlib.data() + at, std::min(kPiece, zlib.size() - at));
  PutChunk(file, "IEND", nullptr, 0);
}

}  // namespace platform
