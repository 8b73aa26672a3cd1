// The AES-256 security handler's core: the password hash against a file that qpdf encrypted,
// keys made here opened again, the stored form of strings and streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdfwrite/pdfcrypt.h"

namespace {

std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
  return out;
}

// The encryption dictionary of `qpdf --empty --encrypt usér owner 256 --print=none`.
struct QpdfFile {
  std::vector<uint8_t> O = Hex(
      "4597c8071c472236df0bbcc810d832bd34c59b30d23cf62f5db9d807c41446578576640b19da29ffa3fde4bdffb8a871");
  std::vector<uint8_t> U = Hex(
      "ffe5cb430200097dfc8d9857f50e0664ed519621e4eabf66013ac5e5948e6f50d178b0c29d29336e6626d9209d847e55");
  std::vector<uint8_t> OE = Hex("5df6b513119050d58b43161ecd794ce68f01510658b2239064f69c10ac87d9a4");
  std::vector<uint8_t> UE = Hex("8c61534c9a5b2602471bcf8aae36784c0d7c9e6c045b732b9e93208a404157c7");
  std::vector<uint8_t> Perms = Hex("71805c756326f59d9350fa50ff9aba16");
};

TEST(PDFCrypt, PasswordHashAgreesWithQpdf) {
  QpdfFile q;
  uint8_t user_key[32], owner_key[32], other[32];
  EXPECT_EQ(PDFCrypt_Authenticate("us\xC3\xA9r", q.O.data(), q.U.data(), q.OE.data(), q.UE.data(), user_key), 1);
  EXPECT_EQ(PDFCrypt_Authenticate("owner", q.O.data(), q.U.data(), q.OE.data(), q.UE.data(), owner_key), 2);
  EXPECT_EQ(memcmp(user_key, owner_key, 32), 0);
  // The Latin-1 spelling of the same password is another password.
  EXPECT_EQ(PDFCrypt_Authenticate("us\xE9r", q.O.data(), q.U.data(), q.OE.data(), q.UE.data(), other), 0);
  EXPECT_EQ(PDFCrypt_Authenticate("", q.O.data(), q.U.data(), q.OE.data(), q.UE.data(), other), 0);
  int32_t P = 0;
  ASSERT_TRUE(PDFCrypt_OpenPerms(user_key, q.Perms.data(), &P));
  EXPECT_EQ(P, -2056);
  // The user entry's hash is the hash of the password over its validation salt.
  uint8_t hash[32];
  ASSERT_TRUE(PDFCrypt_Hash(reinterpret_cast<const uint8_t*>("us\xC3\xA9r"), 5, q.U.data() + 32, nullptr, hash));
  EXPECT_EQ(memcmp(hash, q.U.data(), 32), 0);
}

TEST(PDFCrypt, KeysMadeHereOpenWithEitherPassword) {
  uint8_t file_key[32], salts[36];
  for (int i = 0; i < 32; i++) file_key[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int i = 0; i < 36; i++) salts[i] = static_cast<uint8_t>(200 - i);
  struct Case {
    std::string user, owner;
    int32_t P;
  } cases[] = {
      {"user", "owner", -4},
      {"", "owner", -3904},
      {std::string(127, 'u'), std::string(127, 'o'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.size());
    PDFCryptKeys keys;
    ASSERT_TRUE(PDFCrypt_MakeKeys(c.user, c.owner, c.P, file_key, salts, &keys));
    uint8_t got[32];
    EXPECT_EQ(PDFCrypt_Authenticate(c.user, keys.O, keys.U, keys.OE, keys.UE, got), 1);
    EXPECT_EQ(memcmp(got, file_key, 32), 0);
    EXPECT_EQ(PDFCrypt_Authenticate(c.owner, keys.O, keys.U, keys.OE, keys.UE, got), 2);
    EXPECT_EQ(memcmp(got, file_key, 32), 0);
    EXPECT_EQ(PDFCrypt_Authenticate("wrong", keys.O, keys.U, keys.OE, keys.UE, got), 0);
    int32_t P = 1;
    ASSERT_TRUE(PDFCrypt_OpenPerms(file_key, keys.Perms, &P));
    EXPECT_EQ(P, c.P);
    EXPECT_EQ(memcmp(keys.U + 32, salts, 16), 0);
    EXPECT_EQ(memcmp(keys.O + 32, salts + 16, 16), 0);
  }
  PDFCryptKeys keys;
  EXPECT_FALSE(PDFCrypt_MakeKeys(std::string(128, 'u'), "owner", -4, file_key, salts, &keys));
}

TEST(PDFCrypt, StoredFormIsVectorAndPaddedBlocks) {
  uint8_t key[32] = {1, 2, 3}, iv[16] = {9, 8, 7};
  for (size_t n : {0, 1, 15, 16, 17, 600, 70000}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data(n), stored = {0xAA}, back;
    for (size_t i = 0; i < n; i++) data[i] = static_cast<uint8_t>(i * 13);
    ASSERT_TRUE(PDFCrypt_AESEncrypt(key, iv, data.data(), n, stored));
    // Appended behind what out held; the vector in front of the blocks.
    ASSERT_EQ(stored.size(), 1 + PDFCrypt_StoredLength(n));
    EXPECT_EQ(PDFCrypt_StoredLength(n) % 16, 0u);
    EXPECT_EQ(memcmp(stored.data() + 1, iv, 16), 0);
    ASSERT_TRUE(PDFCrypt_AESDecrypt(key, stored.data() + 1, stored.size() - 1, back));
    EXPECT_EQ(back, data);
  }
  std::vector<uint8_t> back;
  EXPECT_FALSE(PDFCrypt_AESDecrypt(key, iv, 16, back));
}

TEST(PDFCrypt, PasswordsMustBeUTF8) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {{"", true},          {"plain", true},        {"\xC3\xA9t\xC3\xA9", true}, {"\xF0\x9F\x94\x91", true},
               {"\xE9t\xE9", false}, {"\xC0\xAF", false},     {"\xED\xA0\x80", false},     {"\xF4\x90\x80\x80", false},
               {"\xC3", false},      {"\xE2\x82", false}};
  for (const auto& c : cases) EXPECT_EQ(PDFCrypt_IsUTF8(c.text), c.ok) << c.text;
}

}  // namespace
