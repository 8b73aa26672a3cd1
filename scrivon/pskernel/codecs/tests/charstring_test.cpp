// The charstring token reader: numbers of every encoding, operators and escapes, lenIV, the
// cipher, and charstrings that end inside a token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pscodecs/charstring.h"
#include "pscodecs/eexec.h"

namespace {

// The tokens of bytes as text: numbers as they are, operators as "op" or "12.e", then "end" or
// "truncated".
std::string Tokens(std::vector<uint8_t> bytes, int lenIV) {
  PSC_CharstringReader r;
  PSC_CharstringBegin(&r, bytes.data(), bytes.size(), lenIV);
  std::string out;
  PSC_CharstringToken t;
  for (;;) {
    int kind = PSC_CharstringNext(&r, &t);
    if (kind == PSC_CS_END) return out + "end";
    if (kind == PSC_CS_TRUNCATED) return out + "truncated";
    if (kind == PSC_CS_NUMBER) out += std::to_string(t.number) + " ";
    else out += t.op == 12 ? "12." + std::to_string(t.escape) + " " : "op" + std::to_string(t.op) + " ";
  }
}

std::vector<uint8_t> Encrypted(std::vector<uint8_t> plain) {
  PSC_CharstringEncrypt(plain.data(), plain.size(), plain.data());
  return plain;
}

TEST(CharstringReader, PlainTokens) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* tokens;
  };
  const Case kCases[] = {
      {{139, 32, 246, 13}, "0 -107 107 op13 end"},
      {{247, 0, 250, 255, 251, 0, 254, 255}, "108 1131 -108 -1131 end"},
      {{255, 0x80, 0, 0, 0, 255, 0, 0, 1, 0}, "-2147483648 256 end"},
      {{12, 16, 14}, "12.16 op14 end"},
      {{247}, "truncated"},
      {{255, 0, 0, 1}, "truncated"},
      {{139, 12}, "0 truncated"},
      {{}, "end"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Tokens(c.bytes, -1), c.tokens);
}

TEST(CharstringReader, DeciphersAndSkipsLenIV) {
  const std::vector<uint8_t> plain = {1, 2, 3, 4, 139, 140, 12, 6, 14};
  EXPECT_EQ(Tokens(Encrypted(plain), 4), "0 1 12.6 op14 end");
  EXPECT_EQ(Tokens(Encrypted(plain), 0), "op1 op2 op3 op4 0 1 12.6 op14 end");
  EXPECT_EQ(Tokens(Encrypted({1, 2}), 4), "end") << "shorter than lenIV";
  // The same cipher as the codec's, byte by byte.
  std::vector<uint8_t> bytes = plain;
  unsigned key = PSC_CHARSTRING_KEY;
  for (uint8_t& b : bytes) b = PSC_EncryptByte(&key, b);
  EXPECT_EQ(bytes, Encrypted(plain));
  key = PSC_CHARSTRING_KEY;
  for (uint8_t& b : bytes) b = PSC_DecryptByte(&key, b);
  EXPECT_EQ(bytes, plain);
}

}  // namespace
