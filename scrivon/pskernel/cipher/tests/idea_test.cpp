#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pscipher/idea.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Published vectors write words high byte first: these helpers turn them into the low-byte-first
// memory order of this system.
std::vector<uint16_t> WordsOfHex(const char* hex) {
  std::vector<uint16_t> words;
  for (size_t i = 0; hex[i]; i += 4) words.push_back(static_cast<uint16_t>(std::stoul(std::string(hex + i, 4), nullptr, 16)));
  return words;
}

Bytes MemoryOfHex(const char* hex) {
  Bytes bytes;
  for (uint16_t w : WordsOfHex(hex)) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

struct Vector {
  const char* source;
  const char* key;
  const char* plain;
  const char* cipher;
};

// The example of the cipher's designers and vectors of the NESSIE evaluation (sets 1, 2, 3 and
// 4); each was also checked against an independent implementation.
const Vector kVectors[] = {
    {"designers' example", "00010002000300040005000600070008", "0000000100020003", "11FBED2B01986DE5"},
    {"NESSIE set 1 #0", "80000000000000000000000000000000", "0000000000000000", "B1F5F7F87901370F"},
    {"NESSIE set 2 #0", "00000000000000000000000000000000", "8000000000000000", "8001000180008000"},
    {"NESSIE set 4 #0", "000102030405060708090A0B0C0D0E0F", "0011223344556677", "F526AB9A62C0D258"},
    {"NESSIE set 4 #1", "2BD6459F82C5B300952C49104881FF48", "EA024714AD5C4D84", "C8FB51D3516627A8"},
};

TEST(Idea, PublishedVectorsInBothDirections) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.source);
    std::vector<uint16_t> key = WordsOfHex(v.key);
    Bytes plain = MemoryOfHex(v.plain), cipher = MemoryOfHex(v.cipher);

    Bytes out(8);
    IDEA_Encrypt(reinterpret_cast<const uint16_t*>(plain.data()), reinterpret_cast<uint64_t*>(out.data()), key.data(), 4);
    EXPECT_EQ(out, cipher);
    IDEA_Decrypt(reinterpret_cast<const uint16_t*>(cipher.data()), reinterpret_cast<uint64_t*>(out.data()), key.data(), 4);
    EXPECT_EQ(out, plain);

    // The block function on word values and the byte-string forms agree.
    uint16_t schedule[IDEA_SUBKEYS], inverse[IDEA_SUBKEYS], block[4];
    IDEA_ExpandKey(key.data(), schedule);
    IDEA_InvertKey(schedule, inverse);
    std::vector<uint16_t> pw = WordsOfHex(v.plain), cw = WordsOfHex(v.cipher);
    IDEA_Block(pw.data(), block, schedule);
    EXPECT_EQ(std::vector<uint16_t>(block, block + 4), cw);
    IDEA_Block(block, block, inverse);
    EXPECT_EQ(std::vector<uint16_t>(block, block + 4), pw);
    EXPECT_EQ(IDEA_EncryptBytes(plain.data(), 8, out.data(), out.size(), key.data()), 8u);
    EXPECT_EQ(out, cipher);
  }
}

TEST(Idea, KeyScheduleIsTheKeyRotatedBy25Bits) {
  // Subkeys of the designers' example key, as the cipher's description lists them.
  std::vector<uint16_t> key = WordsOfHex("00010002000300040005000600070008");
  uint16_t z[IDEA_SUBKEYS];
  IDEA_ExpandKey(key.data(), z);
  const uint16_t second[8] = {0x0400, 0x0600, 0x0800, 0x0a00, 0x0c00, 0x0e00, 0x1000, 0x0200};
  for (int i = 0; i < 8; i++) EXPECT_EQ(z[i], key[i]);
  for (int i = 0; i < 8; i++) EXPECT_EQ(z[8 + i], second[i]) << i;
  const uint16_t last[4] = {0x0080, 0x00c0, 0x0100, 0x0140};
  for (int i = 0; i < 4; i++) EXPECT_EQ(z[48 + i], last[i]) << i;
}

TEST(Idea, MultiplicativeInverse) {
  EXPECT_EQ(IDEA_MulInv(0), 0);
  EXPECT_EQ(IDEA_MulInv(1), 1);
  EXPECT_EQ(IDEA_MulInv(0xFFFF), 0x8000);  // -2 * -32769 = 65538 = 1 (mod 65537)
  // Every word times its inverse is 1 modulo 65537 (0 standing for 65536).
  for (uint32_t x = 1; x < 65536; x++) {
    uint32_t inv = IDEA_MulInv(static_cast<uint16_t>(x));
    ASSERT_EQ(x * static_cast<uint64_t>(inv ? inv : 65536) % 65537, 1u) << x;
  }
}

TEST(Idea, RoundTripOfWholeBlocksInPlace) {
  std::mt19937 random(8);
  for (int blocks : {1, 2, 7, 64}) {
    uint16_t key[8];
    for (auto& k : key) k = static_cast<uint16_t>(random());
    Bytes text(blocks * 8);
    for (auto& b : text) b = static_cast<uint8_t>(random());
    Bytes work = text;
    IDEA_Encrypt(reinterpret_cast<uint16_t*>(work.data()), reinterpret_cast<uint64_t*>(work.data()), key, blocks * 4);
    EXPECT_NE(work, text);
    IDEA_Decrypt(reinterpret_cast<uint16_t*>(work.data()), reinterpret_cast<uint64_t*>(work.data()), key, blocks * 4);
    EXPECT_EQ(work, text) << blocks;
  }
}

TEST(Idea, ECBEnciphersEqualBlocksAlike) {
  uint16_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes text(16, 0x41), out(16);
  IDEA_EncryptBytes(text.data(), 16, out.data(), 16, key);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, out.begin() + 8));
}

TEST(Idea, ShortLastGroupIsCompletedWithZerosAndReadsNoFurther) {
  uint16_t key[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  // Five words in a buffer of exactly five words (ASan sees any read past it); the output has
  // room for two whole blocks.
  std::vector<uint16_t> in = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555};
  std::vector<uint64_t> out(2, 0);
  IDEA_Encrypt(in.data(), out.data(), key, 5);
  std::vector<uint16_t> padded = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0, 0, 0};
  std::vector<uint64_t> expected(2);
  IDEA_Encrypt(padded.data(), expected.data(), key, 8);
  EXPECT_EQ(out, expected);
}

TEST(Idea, ByteStringsPadToWholeBlocks) {
  uint16_t key[8] = {0xAAAA, 0x5555, 1, 2, 3, 4, 5, 6};
  struct Case {
    size_t n, dstSize, written;
  };
  const Case cases[] = {
      {0, 0, 0},    // nothing to do
      {8, 8, 8},    // one block exactly
      {5, 8, 8},    // padded
      {9, 16, 16},  // a block and a padded one
      {5, 7, 0},    // no room for the padded block: nothing written
      {16, 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Bytes src(c.n);
    for (size_t i = 0; i < c.n; i++) src[i] = static_cast<uint8_t>(i * 37 + 1);
    Bytes dst(c.dstSize, 0xEE);
    EXPECT_EQ(IDEA_EncryptBytes(src.data(), c.n, dst.data(), c.dstSize, key), c.written);
    if (c.written == 0) {
      EXPECT_EQ(dst, Bytes(c.dstSize, 0xEE));
      continue;
    }
    // The padded cipher text deciphers to the text followed by zero bytes.
    Bytes back(c.written);
    EXPECT_EQ(IDEA_DecryptBytes(dst.data(), c.written, back.data(), back.size(), key), c.written);
    Bytes expected = src;
    expected.resize(c.written, 0);
    EXPECT_EQ(back, expected);
  }
  // An odd last byte is the low byte of a word: the same as the word-wise form.
  Bytes three = {0x01, 0x02, 0x03}, a(8), b(8);
  IDEA_EncryptBytes(three.data(), 3, a.data(), 8, key);
  uint16_t words[2] = {0x0201, 0x0003};
  IDEA_Encrypt(words, reinterpret_cast<uint64_t*>(b.data()), key, 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(IDEA_PaddedSize(SIZE_MAX), 0u);
  EXPECT_EQ(IDEA_PaddedSize(17), 24u);
}

TEST(Idea, WrongKeyGivesOtherText) {
  uint16_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, other[8] = {1, 2, 3, 4, 5, 6, 7, 9};
  Bytes text(32, 'x'), cipher(32), back(32);
  IDEA_EncryptBytes(text.data(), 32, cipher.data(), 32, key);
  IDEA_DecryptBytes(cipher.data(), 32, back.data(), 32, other);
  EXPECT_NE(back, text);
}

TEST(Idea, NothingForNoWords) {
  uint16_t key[8] = {};
  uint64_t out = 0x0123456789abcdefULL;
  IDEA_Encrypt(nullptr, &out, key, 0);
  IDEA_Decrypt(nullptr, &out, key, -4);
  EXPECT_EQ(out, 0x0123456789abcdefULL);
}

}  // namespace
