#include "pscipher/idea.h"

#include <cstring>

namespace {

constexpr size_t kBlockWords = IDEA_BLOCK_WORDS;

// Multiplication modulo 65537 with the word 0 standing for 65536.
uint16_t Mul(uint16_t a, uint16_t b) {
  if (a == 0) return static_cast<uint16_t>(1 - b);  // 65536 * b = -b = 1 - b (mod 65537)
  if (b == 0) return static_cast<uint16_t>(1 - a);
  uint32_t p = static_cast<uint32_t>(a) * b;
  uint16_t lo = static_cast<uint16_t>(p), hi = static_cast<uint16_t>(p >> 16);
  // p = hi * 65536 + lo = lo - hi (mod 65537); p is never 0, so lo == hi only for p = 65537k.
  return static_cast<uint16_t>(lo - hi + (lo < hi ? 1 : 0));
}

uint16_t Neg(uint16_t x) { return static_cast<uint16_t>(0 - x); }

uint16_t LoadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void StoreWord(uint8_t* p, uint16_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
}

// Runs `words` words from in through the schedule, block by block; each block is read whole
// before it is written, so in and out may be the same memory.
void RunWords(const uint8_t* in, uint8_t* out, size_t words, const uint16_t* schedule) {
  for (size_t done = 0; done < words; done += kBlockWords) {
    uint16_t block[kBlockWords] = {0, 0, 0, 0};
    size_t take = words - done < kBlockWords ? words - done : kBlockWords;
    for (size_t i = 0; i < take; i++) block[i] = LoadWord(in + 2 * (done + i));
    IDEA_Block(block, block, schedule);
    for (size_t i = 0; i < kBlockWords; i++) StoreWord(out + 2 * (done + i), block[i]);
  }
}

size_t RunBytes(const uint8_t* src, size_t n, uint8_t* dst, size_t dstSize, const uint16_t* schedule) {
  size_t padded = IDEA_PaddedSize(n);
  if ((n > 0 && padded == 0) || padded > dstSize) return 0;
  size_t whole = n / IDEA_BLOCK_BYTES * IDEA_BLOCK_BYTES;
  RunWords(src, dst, whole / 2, schedule);
  if (whole < n) {
    uint8_t last[IDEA_BLOCK_BYTES] = {0};
    memcpy(last, src + whole, n - whole);
    RunWords(last, dst + whole, IDEA_BLOCK_WORDS, schedule);
  }
  return padded;
}

}  // namespace

extern "C" {

uint16_t IDEA_MulInv(uint16_t x) {
  if (x <= 1) return x;  // 0 stands for 65536 = -1, its own inverse; 1 is its own
  // Extended Euclid on 65537 and x; t tracks the coefficient of x.
  int32_t r0 = 65537, r1 = x, t0 = 0, t1 = 1;
  while (r1 != 0) {
    int32_t q = r0 / r1;
    int32_t r = r0 - q * r1;
    r0 = r1;
    r1 = r;
    int32_t t = t0 - q * t1;
    t0 = t1;
    t1 = t;
  }
  if (t0 < 0) t0 += 65537;
  return static_cast<uint16_t>(t0);
}

void IDEA_ExpandKey(const uint16_t key[IDEA_KEY_WORDS], uint16_t schedule[IDEA_SUBKEYS]) {
  for (int i = 0; i < IDEA_KEY_WORDS; i++) schedule[i] = key[i];
  // Each further subkey is 16 bits of the key rotated left by 25 per group of eight: word j of a
  // group is made from words j+1 and j+2 of the group before (shifted by 9 and 7 bits), the
  // indexes taken modulo 8 within that group.
  for (int i = IDEA_KEY_WORDS; i < IDEA_SUBKEYS; i++) {
    int group = i & ~7;
    int prev = group - IDEA_KEY_WORDS;
    int a = prev + ((i + 1) & 7), b = prev + ((i + 2) & 7);
    schedule[i] = static_cast<uint16_t>((schedule[a] << 9) | (schedule[b] >> 7));
  }
}

void IDEA_InvertKey(const uint16_t z[IDEA_SUBKEYS], uint16_t dk[IDEA_SUBKEYS]) {
  // Decryption round r undoes encryption round 7 - r: it takes that round's subkeys inverted,
  // the output transformation's in front; the addition keys of the inner rounds trade places
  // because the rounds swap the middle words.
  for (int r = 0; r <= 8; r++) {
    int src = 48 - 6 * r;  // the multiplication/addition keys being undone
    bool outer = r == 0 || r == 8;
    dk[6 * r + 0] = IDEA_MulInv(z[src + 0]);
    dk[6 * r + 1] = Neg(z[src + (outer ? 1 : 2)]);
    dk[6 * r + 2] = Neg(z[src + (outer ? 2 : 1)]);
    dk[6 * r + 3] = IDEA_MulInv(z[src + 3]);
    if (r < 8) {
      dk[6 * r + 4] = z[src - 2];
      dk[6 * r + 5] = z[src - 1];
    }
  }
}

void IDEA_Block(const uint16_t in[IDEA_BLOCK_WORDS], uint16_t out[IDEA_BLOCK_WORDS],
                const uint16_t schedule[IDEA_SUBKEYS]) {
  uint16_t x1 = in[0], x2 = in[1], x3 = in[2], x4 = in[3];
  const uint16_t* k = schedule;
  for (int round = 0; round < 8; round++, k += 6) {
    x1 = Mul(x1, k[0]);
    x2 = static_cast<uint16_t>(x2 + k[1]);
    x3 = static_cast<uint16_t>(x3 + k[2]);
    x4 = Mul(x4, k[3]);
    uint16_t t0 = Mul(static_cast<uint16_t>(x1 ^ x3), k[4]);
    uint16_t t1 = Mul(static_cast<uint16_t>((x2 ^ x4) + t0), k[5]);
    t0 = static_cast<uint16_t>(t0 + t1);
    x1 ^= t1;
    x4 ^= t0;
    uint16_t swap = static_cast<uint16_t>(x2 ^ t0);
    x2 = static_cast<uint16_t>(x3 ^ t1);
    x3 = swap;
  }
  // The output transformation undoes the last round's swap of the middle words.
  out[0] = Mul(x1, k[0]);
  out[1] = static_cast<uint16_t>(x3 + k[1]);
  out[2] = static_cast<uint16_t>(x2 + k[2]);
  out[3] = Mul(x4, k[3]);
}

void IDEA_Encrypt(const uint16_t* in, uint64_t* out, const uint16_t* key, int words) {
  if (words <= 0) return;
  uint16_t schedule[IDEA_SUBKEYS];
  IDEA_ExpandKey(key, schedule);
  RunWords(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out), static_cast<size_t>(words), schedule);
}

void IDEA_Decrypt(const uint16_t* in, uint64_t* out, const uint16_t* key, int words) {
  if (words <= 0) return;
  uint16_t schedule[IDEA_SUBKEYS], inverse[IDEA_SUBKEYS];
  IDEA_ExpandKey(key, schedule);
  IDEA_InvertKey(schedule, inverse);
  RunWords(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out), static_cast<size_t>(words), inverse);
}

size_t IDEA_PaddedSize(size_t n) {
  size_t rest = n % IDEA_BLOCK_BYTES;
  if (rest == 0) return n;
  size_t add = IDEA_BLOCK_BYTES - rest;
  return n > SIZE_MAX - add ? 0 : n + add;
}

size_t IDEA_EncryptBytes(const uint8_t* src, size_t n, uint8_t* dst, size_t dstSize, const uint16_t key[IDEA_KEY_WORDS]) {
  uint16_t schedule[IDEA_SUBKEYS];
  IDEA_ExpandKey(key, schedule);
  return RunBytes(src, n, dst, dstSize, schedule);
}

size_t IDEA_DecryptBytes(const uint8_t* src, size_t n, uint8_t* dst, size_t dstSize, const uint16_t key[IDEA_KEY_WORDS]) {
  uint16_t schedule[IDEA_SUBKEYS], inverse[IDEA_SUBKEYS];
  IDEA_ExpandKey(key, schedule);
  IDEA_InvertKey(schedule, inverse);
  return RunBytes(src, n, dst, dstSize, inverse);
}

}  // extern "C"
