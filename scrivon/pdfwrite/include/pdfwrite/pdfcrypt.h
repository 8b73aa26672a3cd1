// The standard security handler of encrypted PDF output: AES-256 (encryption dictionary V 5,
// revision 6, crypt filter /StdCF with /AESV3 for strings and streams).
//
// One 32-byte file key encrypts every string and stream of the document: each is a fresh
// 16-byte initialisation vector followed by the AES-256-CBC blocks of the data with PKCS #7
// padding, so n bytes are stored as PDFCrypt_StoredLength(n) bytes.  The passwords (UTF-8, at
// most 127 bytes) only guard the file key: U and UE for the user password, O and OE for the
// owner password, all through the iterated SHA-256/384/512 password hash of revision 6; /Perms
// seals P with the file key.  File key, salts, vectors and the file identifier come from the
// kernel's random source; the ciphers and digests from libcrypto.  Nothing secret is stored in
// the program or written to a message.
//
// The document side (statusdict's Encrypt, the string hook, the dictionary) is declared with the
// lifecycle's calls in pdfparts.h; this header holds the handler's core, which needs no document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum { PDFCRYPT_MAXPASSWORD = 127, PDFCRYPT_KEYLENGTH = 32, PDFCRYPT_IVLENGTH = 16 };

// The entries of an encryption dictionary and the file key they guard.
struct PDFCryptKeys {
  uint8_t file_key[PDFCRYPT_KEYLENGTH];
  uint8_t O[48], U[48];  // hash (32), validation salt (8), key salt (8)
  uint8_t OE[32], UE[32];
  uint8_t Perms[16];
  int32_t P;
};

// The stored size of n bytes of string or stream data: the vector and the padded blocks.
inline size_t PDFCrypt_StoredLength(size_t n) { return PDFCRYPT_IVLENGTH + (n / 16 + 1) * 16; }

// The password hash of revision 6 over password (at most 127 bytes), the 8-byte salt and, for
// the owner password, the 48-byte U entry (user_key; null for the user password).  false when
// libcrypto failed.
bool PDFCrypt_Hash(const uint8_t* password, size_t length, const uint8_t salt[8], const uint8_t* user_key,
                   uint8_t out[32]);

// Makes O, U, OE, UE and Perms for the passwords and P around file_key.  salts: 36 random bytes
// (user validation and key salts, owner validation and key salts, 8 each, then 4 for Perms).
// false when a password is longer than 127 bytes or libcrypto failed.
bool PDFCrypt_MakeKeys(const std::string& user, const std::string& owner, int32_t P,
                       const uint8_t file_key[PDFCRYPT_KEYLENGTH], const uint8_t salts[36], PDFCryptKeys* keys);

// The file key that a password opens, trying it as the owner password and then as the user
// password.  0 when it opens neither, 1 as the user password, 2 as the owner password.
int PDFCrypt_Authenticate(const std::string& password, const uint8_t O[48], const uint8_t U[48],
                          const uint8_t OE[32], const uint8_t UE[32], uint8_t file_key[PDFCRYPT_KEYLENGTH]);

// P as /Perms seals it, or false when perms does not decrypt to a sealed word under file_key.
bool PDFCrypt_OpenPerms(const uint8_t file_key[PDFCRYPT_KEYLENGTH], const uint8_t perms[16], int32_t* P);

// The stored form of data (iv, then the padded blocks), appended to out.  false on a libcrypto
// failure (out is then left as it was).
bool PDFCrypt_AESEncrypt(const uint8_t key[PDFCRYPT_KEYLENGTH], const uint8_t iv[PDFCRYPT_IVLENGTH],
                         const void* data, size_t length, std::vector<uint8_t>& out);
// The data of a stored form; false when it is too short, badly padded or libcrypto failed.
bool PDFCrypt_AESDecrypt(const uint8_t key[PDFCRYPT_KEYLENGTH], const void* stored, size_t length,
                         std::vector<uint8_t>& out);

// True when the bytes are UTF-8 text (no overlong forms, surrogates or values above U+10FFFF).
bool PDFCrypt_IsUTF8(const std::string& text);

// PDF syntax with every literal string "(...)" and hexadecimal string "<...>" replaced by what map
// makes of its bytes (escapes, nesting and line continuations read as a PDF reader reads them);
// comments and everything else are kept.  An unterminated string ends with the text.
std::string PDF_MapStrings(const std::string& text, const std::function<std::string(const std::string&)>& map);

// The file key of the open encrypted document (tests read it back); null when none is open.
const uint8_t* PDFCrypt_FileKey(void);
