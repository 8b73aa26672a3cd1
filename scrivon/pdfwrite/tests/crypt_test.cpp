// The AES-256 security handler's core: the password hash against a file that qpdf encrypted,
// keys made here opened again, the stored form of strings and streams.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "pdftest.h"
#include "pdfwrite/pdfcrypt.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/psdict.h"
#include "pskernel/psobject.h"

namespace {

// Reads two digits per byte, so a last odd digit is dropped. text[i + 1] is looked at only once
// text[i] is known not to be the terminator. A character pair that is not hexadecimal makes
// std::stoi throw.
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

// PDFCrypt_Authenticate answers 1 for the user password, 2 for the owner password and 0 for
// neither. Both passwords must recover the same 32-byte file key.
TEST(PDFCrypt, PasswordHashAgreesWithQpdf) {
  QpdfFile q;
  uint8_t user_key[32], owner_key[32], other[32];
  EXPECT_EQ(PDFCrypt_Authenticate("us\xC3\xA9r", q.O.data(), q.U.data(), q.OE.data(), q.UE.data(), user_key), 1);
  EXPECT_EQ(PDFCrypt_Authenticate("owner", q.O.data(), q.U.data(), q.OE.data(), q.UE.data(), owner_key), 2);
  EXPECT_EQ(memcmp(user_key, owner_key, 32), 0);
  // The Latin-1 spelling of the same password is another password.
  EXPECT_EQ(PDFCrypt_Authenticate("us\xE9r", q.O.data(), q.U.data(), q.OE.data(), q.UE.data(), other), 0);
  // The file has a user password, so the empty password must not open it.
  EXPECT_EQ(PDFCrypt_Authenticate("", q.O.data(), q.U.data(), q.OE.data(), q.UE.data(), other), 0);
  int32_t P = 0;
  // The permissions are opened with the key just recovered, so this fails too if the key is wrong.
  ASSERT_TRUE(PDFCrypt_OpenPerms(user_key, q.Perms.data(), &P));
  EXPECT_EQ(P, -2056);
  // The user entry's hash is the hash of the password over its validation salt.
  uint8_t hash[32];
  // The length counts bytes, not letters: u, s, the two UTF-8 bytes of the accented e, and r make
  // 5. The salt starts at offset 32 of U, right behind the 32-byte hash that the next line
  // compares.
  ASSERT_TRUE(PDFCrypt_Hash(reinterpret_cast<const uint8_t*>("us\xC3\xA9r"), 5, q.U.data() + 32, nullptr, hash));
  EXPECT_EQ(memcmp(hash, q.U.data(), 32), 0);
}

TEST(PDFCrypt, KeysMadeHereOpenWithEitherPassword) {
  uint8_t file_key[32], salts[36];
  // The values run from 1 to 218 without repeating, so a key with bytes moved or left out would
  // not compare equal.
  for (int i = 0; i < 32; i++) file_key[i] = static_cast<uint8_t>(i * 7 + 1);
  // The salts run from 200 down to 165, all different, so the checks below can tell the 16 bytes
  // that belong in U from the 16 that belong in O.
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
    // The random material is passed in by the caller, which lets the test compare the recovered
    // key and the stored salts with known bytes.
    ASSERT_TRUE(PDFCrypt_MakeKeys(c.user, c.owner, c.P, file_key, salts, &keys));
    uint8_t got[32];
    EXPECT_EQ(PDFCrypt_Authenticate(c.user, keys.O, keys.U, keys.OE, keys.UE, got), 1);
    EXPECT_EQ(memcmp(got, file_key, 32), 0);
    EXPECT_EQ(PDFCrypt_Authenticate(c.owner, keys.O, keys.U, keys.OE, keys.UE, got), 2);
    EXPECT_EQ(memcmp(got, file_key, 32), 0);
    EXPECT_EQ(PDFCrypt_Authenticate("wrong", keys.O, keys.U, keys.OE, keys.UE, got), 0);
    // No case uses 1 as its permissions, so a P that PDFCrypt_OpenPerms left unset would be
    // noticed.
    int32_t P = 1;
    ASSERT_TRUE(PDFCrypt_OpenPerms(file_key, keys.Perms, &P));
    EXPECT_EQ(P, c.P);
    // The salts stand unencrypted behind the hash: the first 16 in U, the next 16 in O.
    EXPECT_EQ(memcmp(keys.U + 32, salts, 16), 0);
    EXPECT_EQ(memcmp(keys.O + 32, salts + 16, 16), 0);
  }
  PDFCryptKeys keys;
  // 127 bytes is the longest password accepted, as the last case above shows. One byte more is
  // refused rather than cut off.
  EXPECT_FALSE(PDFCrypt_MakeKeys(std::string(128, 'u'), "owner", -4, file_key, salts, &keys));
}

TEST(PDFCrypt, StoredFormIsVectorAndPaddedBlocks) {
  uint8_t key[32] = {1, 2, 3}, iv[16] = {9, 8, 7};
  // The sizes lie on both sides of the 16-byte block edge. With the padding PDF uses for AES, 15
  // bytes still fit one block while 16 need a second, so with the vector they take 32 and 48
  // bytes.
  for (size_t n : {0, 1, 15, 16, 17, 600, 70000}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data(n), stored = {0xAA}, back;
    for (size_t i = 0; i < n; i++) data[i] = static_cast<uint8_t>(i * 13);
    ASSERT_TRUE(PDFCrypt_AESEncrypt(key, iv, data.data(), n, stored));
    // Appended behind what out held; the vector in front of the blocks.
    ASSERT_EQ(stored.size(), 1 + PDFCrypt_StoredLength(n));
    EXPECT_EQ(PDFCrypt_StoredLength(n) % 16, 0u);
    EXPECT_EQ(memcmp(stored.data() + 1, iv, 16), 0);
    // Decryption starts at the vector, one byte in, past the 0xAA that was there before.
    ASSERT_TRUE(PDFCrypt_AESDecrypt(key, stored.data() + 1, stored.size() - 1, back));
    EXPECT_EQ(back, data);
  }
  std::vector<uint8_t> back;
  // Sixteen bytes are a vector with no block behind it. Even empty data is stored with one block
  // of padding, so this cannot be a stored form.
  EXPECT_FALSE(PDFCrypt_AESDecrypt(key, iv, 16, back));
}

// The refused texts are Latin-1 bytes, an overlong form of the slash, a surrogate (U+D800), a
// value past the last code point (U+110000), and two sequences cut off before their last byte.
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

// ---- The document side -------------------------------------------------------------------------

namespace {

using pdftest::OutFile;

// Puts text as statusdict's Encrypt (an empty text removes it) and starts a document's encryption.
int StartWith(const std::string& dict) {
  std::string text = dict.empty() ? "statusdict /Encrypt known { statusdict /Encrypt undef } if"
                                  : "statusdict /Encrypt " + dict + " put";
  EXPECT_EQ(pdftest::Run(text.c_str()), 0) << text;
  // Messages from running the PostScript text are dropped, so a test finds just those of
  // PDFCrypt_StartDoc.
  pdftest::ClearMessages();
  return PDFCrypt_StartDoc();
}

std::vector<uint8_t> HexEntry(const std::string& text, const std::string& key) {
  // The blank and bracket belong to the search, so looking for O does not stop at OE. The 3 added
  // below skips the slash, the blank and the bracket.
  size_t at = text.find("/" + key + " <");
  if (at == std::string::npos) return {};
  size_t from = at + key.size() + 3, to = text.find('>', from);
  return Hex(text.substr(from, to - from).c_str());
}

class CryptDoc : public ::testing::Test {
 protected:
  // StartWith removes the Encrypt entry but also starts encryption again, hence the second
  // PDFCrypt_EndDoc. The main stream is reset because the OutFile it pointed to is a local of the
  // test body and is gone by now.
  void TearDown() override {
    PDFCrypt_EndDoc();
    StartWith("");
    PDFCrypt_EndDoc();
    PDFW.main_stream = nullptr;
    PDFW.kind = PDF_KIND_NONE;
    PDFW.encrypt_obj = 0;
  }
};

// Result 1 lets the export go on, encrypted or not, and 0 stops it. A missing or non-dictionary
// Encrypt means an unencrypted export, while a dictionary with unusable entries must not silently
// become one.
TEST_F(CryptDoc, UnusableDictionariesStopTheExport) {
  struct {
    const char* dict;
    int result;
    const char* message;
  } cases[] = {
      {"", 1, "PDFWrite INFO: No Encryption Dictionary."},
      {"42", 1, "PDFWrite INFO: No Encryption Dictionary."},
      {"<< /O (o) /P -4 >>", 0, "PDFWrite ERROR: invalid type of encryption params."},
      {"<< /O (o) /U (u) >>", 0, "PDFWrite ERROR: invalid type of encryption params."},
      {"<< /O (o) /U (u) /P 4.0 >>", 0, "PDFWrite ERROR: invalid type of encryption params."},
      {"<< /O 1 /U (u) /P -4 >>", 0, "PDFWrite ERROR: invalid type of encryption params."},
      {"<< /U /u /P -4 >>", 0, "PDFWrite ERROR: invalid type of encryption params."},
      {"<< /U (\\351t\\351) /P -4 >>", 0, "PDFWrite ERROR: a password that is not UTF-8 text."},
      {"<< /U 128 string /P -4 >>", 0, "PDFWrite ERROR: a password of more than 127 bytes."},
      {"<< /U (u) /P -4 >>", 1, "PDFWrite INFO: No owner password: a random one was made."},
      {"<< /U (u) /O () /P -4 >>", 1, "PDFWrite INFO: No owner password: a random one was made."},
      {"<< /U (u) /O (o) /P -4 >>", 1, "PDFWrite INFO: Encryption is enabled."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartWith(c.dict), c.result) << c.dict;
    EXPECT_TRUE(pdftest::Logged(c.message)) << c.dict;
    // The text 42 gives result 1 but no encryption, so the first character decides whether
    // encryption should be active.
    EXPECT_EQ(PDFCrypt_Active(), c.result == 1 && c.dict[0] == '<') << c.dict;
    PDFCrypt_EndDoc();
  }
}

TEST_F(CryptDoc, EverythingOpensWithTheKeyTheDictionaryGuards) {
  OutFile out("crypt.txt");
  PDFW.kind = PDF_KIND_PDF;
  // Line ends of LF alone, which the texts expected below rely on.
  PDFW.crlf = false;
  PDFW.main_stream = out.stream();
  ASSERT_EQ(StartWith("<< /U (us\\303\\251r) /O (owner) /P -3904 >>"), 1);
  EXPECT_STREQ(PDFCrypt_BeginFile(), "1.7");
  uint8_t key[32];
  // Copied because the key is still needed after PDFCrypt_EndDoc.
  memcpy(key, PDFCrypt_FileKey(), 32);
  // Strings the interpreter writes go whole through the cipher; any length.
  ASSERT_EQ(pdftest::Run("/CryptTitle 600 string def 0 1 599 { CryptTitle exch 65 put } for"), 0);
  // The title is written under object 5 and the stream under object 7, yet both must open with the
  // one file key.
  PS_StringHook.object = 5;
  PSObject title = PS_makename(PS_name("CryptTitle", 0), 0);
  ASSERT_NE(PS_load(&title), 0u);
  PDFWrite_String(out.stream(), "T");
  PS_writeobject(&title, out.stream(), 10);
  PDFWrite_String(out.stream(), "\n");
  std::vector<uint8_t> stream;
  ASSERT_TRUE(PDFCrypt_Encrypt(7, "stream data", 11, stream));
  EXPECT_EQ(stream.size(), PDFCrypt_StoredLength(11));
  PDFCrypt_WriteDict(9);
  PDFCrypt_WriteID(out.stream());
  EXPECT_EQ(PDFCrypt_Status(), 1);
  PDFCrypt_EndDoc();
  // PDFCrypt_EndDoc must take the string hook away again, or strings written later would still go
  // through the cipher.
  EXPECT_EQ(PS_StringHook.whole, nullptr);
  std::string t = out.Text();
  EXPECT_NE(t.find("/V 5\n/R 6\n/Length 256\n/CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >>\n"
                   "/StmF /StdCF\n/StrF /StdCF\n/O <"),
            std::string::npos) << t;
  EXPECT_NE(t.find("/P -3904\n"), std::string::npos);
  std::vector<uint8_t> O = HexEntry(t, "O"), U = HexEntry(t, "U"), OE = HexEntry(t, "OE"), UE = HexEntry(t, "UE"),
                       perms = HexEntry(t, "Perms");
  ASSERT_EQ(O.size(), 48u);
  ASSERT_EQ(UE.size(), 32u);
  uint8_t opened[32];
  ASSERT_EQ(PDFCrypt_Authenticate("us\xC3\xA9r", O.data(), U.data(), OE.data(), UE.data(), opened), 1);
  EXPECT_EQ(memcmp(opened, key, 32), 0);
  ASSERT_EQ(PDFCrypt_Authenticate("owner", O.data(), U.data(), OE.data(), UE.data(), opened), 2);
  int32_t P = 0;
  ASSERT_TRUE(PDFCrypt_OpenPerms(key, perms.data(), &P));
  EXPECT_EQ(P, -3904);
  std::vector<uint8_t> back;
  ASSERT_TRUE(PDFCrypt_AESDecrypt(key, stream.data(), stream.size(), back));
  EXPECT_EQ(std::string(back.begin(), back.end()), "stream data");
  // The title: "T(" escaped ciphertext ")"; unescape and decrypt it.
  size_t open = t.find("T(") + 2, close = t.find(")\n<<") == std::string::npos ? t.find(")\n") : t.find(")\n");
  std::vector<uint8_t> sealed;
  for (size_t i = open; i < close; i++) {
    if (t[i] != '\\') {
      sealed.push_back(static_cast<uint8_t>(t[i]));
      continue;
    }
    char c = t[++i];
    if (c >= '0' && c <= '7') {
      int v = 0;
      // Reads up to three octal digits, so \012 gives 10. The loop ends on the character behind
      // the digits and i steps back one, since the outer loop advances it again.
      for (int k = 0; k < 3 && i < close && t[i] >= '0' && t[i] <= '7'; k++, i++) v = v * 8 + (t[i] - '0');
      i--;
      sealed.push_back(static_cast<uint8_t>(v));
    } else {
      static const std::string from = "nrtbf", to = "\n\r\t\b\f";
      // The two strings run in parallel: n is at 0 in from, and to[0] is the line feed. Any other
      // escaped character, such as a bracket, stands for itself.
      size_t k = from.find(c);
      sealed.push_back(static_cast<uint8_t>(k == std::string::npos ? c : to[k]));
    }
  }
  back.clear();
  ASSERT_TRUE(PDFCrypt_AESDecrypt(key, sealed.data(), sealed.size(), back));
  EXPECT_EQ(std::string(back.begin(), back.end()), std::string(600, 'A'));
  // /ID: two equal 16-byte halves.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(t, m, std::regex("/ID \\[<([0-9a-f]{32})><([0-9a-f]{32})>\\]")));
  EXPECT_EQ(m[1].str(), m[2].str());
}

TEST_F(CryptDoc, NothingIsEncryptedWithoutADocument) {
  StartWith("");
  EXPECT_STREQ(PDFCrypt_BeginFile(), "1.4");
  std::vector<uint8_t> out;
  // Without a key the call must fail instead of handing back plain bytes, and the failure stays
  // recorded for PDFCrypt_Status.
  EXPECT_FALSE(PDFCrypt_Encrypt(1, "x", 1, out));
  EXPECT_EQ(PDFCrypt_Status(), 0);  // asked to encrypt without a key: the export fails
}

}  // namespace

namespace {

TEST_F(CryptDoc, NoFileWhenTheProtectionCannotBeHad) {
  std::string path = pdftest::ScratchDir() + "/unprotected.pdf";
  ASSERT_EQ(pdftest::Run("statusdict /Encrypt << /O (owner) /P -4 >> put"), 0);
  pdftest::ClearMessages();
  // The dictionary has no U entry. The start must fail before the output is created, so that no
  // unprotected file is left at the path.
  EXPECT_EQ(PDFWrite_StartDoc(path.c_str(), 1), 0);
  EXPECT_TRUE(pdftest::Logged("PDFWrite ERROR: invalid type of encryption params."));
  EXPECT_FALSE(PDFWrite_Open());
  FILE* f = fopen(path.c_str(), "rb");
  EXPECT_EQ(f, nullptr);
  if (f) fclose(f);
}

}  // namespace
