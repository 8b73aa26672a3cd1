// The AES-256 security handler's core (revision 6): the password hash, the entries of the
// encryption dictionary, the stored form of strings and streams.  libcrypto's EVP interface
// does every cipher and digest.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <cstdint>

#include "pdfwrite/pdfcrypt.h"

// ---- The handler's core --------------------------------------------------------------------------

namespace {

// Derives and checks the password keys of an encrypted PDF, encrypts and decrypts its strings and
// streams, and finds the strings inside PDF text so that a callback can replace them.
// PDFCrypt_MakeKeys hashes each password with a salt and wraps the one file key under the result.
// PDFCrypt_Authenticate repeats the hash with the stored salts and unwraps that key, which the
// data and permission functions then take. The user entry must be complete before the owner entry,
// whose hashes cover it. Every cipher pass goes through one helper that appends to its output, and
// no state is kept between calls.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// One pass of a cipher over data; padding on or off.  false on any failure.
bool Cipher(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv, bool padding,
            const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
  CipherContext c;
  // EVP takes an int length, and the margin of 32 keeps length plus padding within it.
  if (!c.ctx || length > static_cast<size_t>(INT32_MAX) - 32) return false;
  if (EVP_CipherInit_ex(c.ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
  // With padding off, the length must be a multiple of 16 or EVP_CipherFinal_ex fails.
  EVP_CIPHER_CTX_set_padding(c.ctx, padding ? 1 : 0);
  size_t start = out.size();
  // Output is appended, with room for the block that padding can add. The resize may move the
  // buffer, so data must not point into out.
  out.resize(start + length + 32);
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(c.ctx, out.data() + start, &n, data, static_cast<int>(length)) != 1 ||
      EVP_CipherFinal_ex(c.ctx, out.data() + start + n, &tail) != 1) {
    out.resize(start);
    return false;
  }
  out.resize(start + static_cast<size_t>(n) + static_cast<size_t>(tail));
  return true;
}

// The caller's buffer must hold the whole digest, up to 64 bytes for SHA-512.
bool Digest(const EVP_MD* md, const uint8_t* data, size_t length, uint8_t* out) {
  unsigned size = 0;
  return EVP_Digest(data, length, out, &size, md, nullptr) == 1;
}

// The key that guards the file key: the hash over a salt, the AES-256 key of OE or UE.
bool WrapFileKey(const uint8_t key[32], const uint8_t file_key[32], uint8_t out[32]) {
  static const uint8_t zero_iv[16] = {};
  std::vector<uint8_t> wrapped;
  // 32 bytes are exactly two blocks, so without padding the wrapped key keeps the fixed size of
  // its entry.
  if (!Cipher(EVP_aes_256_cbc(), true, key, zero_iv, false, file_key, 32, wrapped) || wrapped.size() != 32) return false;
  memcpy(out, wrapped.data(), 32);
  return true;
}

// Without padding a wrong key goes unnoticed and yields a wrong file key, so the password must be
// verified before this is called.
bool UnwrapFileKey(const uint8_t key[32], const uint8_t wrapped[32], uint8_t out[32]) {
  static const uint8_t zero_iv[16] = {};
  std::vector<uint8_t> plain;
  if (!Cipher(EVP_aes_256_cbc(), false, key, zero_iv, false, wrapped, 32, plain) || plain.size() != 32) return false;
  memcpy(out, plain.data(), 32);
  return true;
}

}  // namespace

// Hashes password, salt and, for owner entries, all 48 bytes of U, then stirs the result K until
// the stop rule below holds. A null user_key selects the user form.
bool PDFCrypt_Hash(const uint8_t* password, size_t length, const uint8_t salt[8], const uint8_t* user_key,
                   uint8_t out[32]) {
  if (length > PDFCRYPT_MAXPASSWORD) length = PDFCRYPT_MAXPASSWORD;
  size_t extra = user_key ? 48 : 0;
  std::vector<uint8_t> input(password, password + length);
  input.insert(input.end(), salt, salt + 8);
  if (user_key) input.insert(input.end(), user_key, user_key + 48);
  // Room for the longest digest. The cipher uses only the first 32 bytes: 16 of key, then 16 of
  // start vector.
  uint8_t k[64];
  size_t k_length = 32;
  if (!Digest(EVP_sha256(), input.data(), input.size(), k)) return false;
  std::vector<uint8_t> k1, e;
  for (int round = 1;; round++) {
    // 64 copies of password, K and the user key, through AES-128-CBC keyed and started by K.
    k1.clear();
    // The 64 copies also make the length a multiple of 16, as the unpadded cipher needs: a 5-byte
    // password and a 32-byte K give 37 * 64 = 2368 bytes, 148 blocks.
    for (int i = 0; i < 64; i++) {
      k1.insert(k1.end(), password, password + length);
      k1.insert(k1.end(), k, k + k_length);
      if (user_key) k1.insert(k1.end(), user_key, user_key + extra);
    }
    e.clear();
    if (!Cipher(EVP_aes_128_cbc(), true, k, k + 16, false, k1.data(), k1.size(), e)) return false;
    // The first 16 bytes as a big number modulo 3 pick the next digest; 256 is 1 modulo 3, so
    // the sum of the bytes has the same remainder.
    unsigned sum = 0;
    for (int i = 0; i < 16; i++) sum += e[i];
    static const EVP_MD* (*const digests[3])() = {EVP_sha256, EVP_sha384, EVP_sha512};
    static const size_t sizes[3] = {32, 48, 64};
    // A sum of 2000 leaves 2, so SHA-512 runs and the next K is 64 bytes long.
    if (!Digest(digests[sum % 3](), e.data(), e.size(), k)) return false;
    k_length = sizes[sum % 3];
    // Round 64 stops on a last byte of at most 32, round 70 on at most 38. A byte is at most 255,
    // so round 287 is the latest end.
    if (round >= 64 && static_cast<int>(e.back()) <= round - 32) break;
  }
  memcpy(out, k, 32);
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(k1.data(), k1.size());
  return true;
}

// The 36 salt bytes are used as 8 for checking and 8 for the key of the user, the same for the
// owner, then 4 for Perms. On false, keys may be partly filled.
bool PDFCrypt_MakeKeys(const std::string& user, const std::string& owner, int32_t P,
                       const uint8_t file_key[PDFCRYPT_KEYLENGTH], const uint8_t salts[36], PDFCryptKeys* keys) {
  if (user.size() > PDFCRYPT_MAXPASSWORD || owner.size() > PDFCRYPT_MAXPASSWORD) return false;
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  memcpy(keys->file_key, file_key, 32);
  keys->P = P;
  uint8_t key[32];
  // U: the user password's hash over the validation salt, then both salts; UE the file key
  // under the hash over the key salt.
  if (!PDFCrypt_Hash(bytes(user), user.size(), salts, nullptr, keys->U)) return false;
  // Both salts must be in place before O is computed, since its hash reads all 48 bytes of U.
  memcpy(keys->U + 32, salts, 16);
  if (!PDFCrypt_Hash(bytes(user), user.size(), salts + 8, nullptr, key) || !WrapFileKey(key, file_key, keys->UE))
    return false;
  // O and OE the same with the owner password, each hash also over the whole U.
  if (!PDFCrypt_Hash(bytes(owner), owner.size(), salts + 16, keys->U, keys->O)) return false;
  memcpy(keys->O + 32, salts + 16, 16);
  if (!PDFCrypt_Hash(bytes(owner), owner.size(), salts + 24, keys->U, key) || !WrapFileKey(key, file_key, keys->OE))
    return false;
  OPENSSL_cleanse(key, sizeof key);
  // Perms: P (lowest byte first), four bytes FF, "T" (metadata encrypted), "adb", four random
  // bytes; one AES-256 block under the file key.
  uint8_t perms[16];
  // P = -4 is FFFFFFFC and is stored as FC FF FF FF.
  for (int i = 0; i < 4; i++) perms[i] = static_cast<uint8_t>(static_cast<uint32_t>(P) >> (8 * i));
  memset(perms + 4, 0xFF, 4);
  memcpy(perms + 8, "Tadb", 4);
  memcpy(perms + 12, salts + 32, 4);
  std::vector<uint8_t> sealed;
  if (!Cipher(EVP_aes_256_ecb(), true, file_key, nullptr, false, perms, 16, sealed) || sealed.size() != 16) return false;
  memcpy(keys->Perms, sealed.data(), 16);
  return true;
}

// Returns 2 for the owner password, 1 for the user password, and 0 for neither or on failure. The
// owner is tried first, so a password that serves as both gives 2.
int PDFCrypt_Authenticate(const std::string& password, const uint8_t O[48], const uint8_t U[48],
                          const uint8_t OE[32], const uint8_t UE[32], uint8_t file_key[PDFCRYPT_KEYLENGTH]) {
  auto p = reinterpret_cast<const uint8_t*>(password.data());
  uint8_t hash[32], key[32];
  // Bytes 32 to 39 of an entry are the salt for checking, 40 to 47 the salt for the key.
  if (PDFCrypt_Hash(p, password.size(), O + 32, U, hash) && CRYPTO_memcmp(hash, O, 32) == 0)
    return PDFCrypt_Hash(p, password.size(), O + 40, U, key) && UnwrapFileKey(key, OE, file_key) ? 2 : 0;
  if (PDFCrypt_Hash(p, password.size(), U + 32, nullptr, hash) && CRYPTO_memcmp(hash, U, 32) == 0)
    return PDFCrypt_Hash(p, password.size(), U + 40, nullptr, key) && UnwrapFileKey(key, UE, file_key) ? 1 : 0;
  return 0;
}

bool PDFCrypt_OpenPerms(const uint8_t file_key[PDFCRYPT_KEYLENGTH], const uint8_t perms[16], int32_t* P) {
  std::vector<uint8_t> plain;
  if (!Cipher(EVP_aes_256_ecb(), false, file_key, nullptr, false, perms, 16, plain) || plain.size() != 16) return false;
  // The marker shows that the file key fits. Byte 8 is not examined, and *P stays untouched on
  // failure.
  if (memcmp(plain.data() + 9, "adb", 3) != 0) return false;
  *P = static_cast<int32_t>(plain[0] | plain[1] << 8 | plain[2] << 16 | static_cast<uint32_t>(plain[3]) << 24);
  return true;
}

// Appends the IV and then the padded ciphertext. Padding adds 1 to 16 bytes, so empty data is
// stored as 32 bytes and 16 bytes as 48.
bool PDFCrypt_AESEncrypt(const uint8_t key[PDFCRYPT_KEYLENGTH], const uint8_t iv[PDFCRYPT_IVLENGTH],
                         const void* data, size_t length, std::vector<uint8_t>& out) {
  size_t start = out.size();
  out.insert(out.end(), iv, iv + PDFCRYPT_IVLENGTH);
  // Empty data may come with a null pointer; the cipher gets a valid address instead and reads
  // nothing from it.
  static const uint8_t none = 0;
  if (!Cipher(EVP_aes_256_cbc(), true, key, iv, true, length ? static_cast<const uint8_t*>(data) : &none, length,
              out)) {
    // Cipher has removed only its own output, so the IV is taken off here.
    out.resize(start);
    return false;
  }
  return true;
}

bool PDFCrypt_AESDecrypt(const uint8_t key[PDFCRYPT_KEYLENGTH], const void* stored, size_t length,
                         std::vector<uint8_t>& out) {
  // The least stored form is the IV and one block of padding.
  if (length < 32 || length % 16) return false;
  auto bytes = static_cast<const uint8_t*>(stored);
  return Cipher(EVP_aes_256_cbc(), false, key, bytes, true, bytes + 16, length - 16, out);
}

bool PDFCrypt_IsUTF8(const std::string& text) {
  size_t i = 0, n = text.size();
  auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  while (i < n) {
    uint8_t b = at(i);
    int more;
    // least is the smallest value that needs this many bytes; anything below it is an overlong
    // form, such as C0 80 for 0.
    uint32_t value, least;
    if (b < 0x80) {
      i++;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      more = 1, value = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2, value = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3, value = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    for (int k = 1; k <= more; k++) {
      // Fails on a sequence cut off by the end as well as on a byte that does not continue it. E2
      // 82 AC builds 2, 82, then 20AC (hex).
      if (i + k >= n || (at(i + k) & 0xC0) != 0x80) return false;
      value = value << 6 | (at(i + k) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// Decodes literal and hexadecimal strings to bytes and puts map's result in their place. The
// delimiters are dropped, so map must supply its own; other text is copied unchanged.
std::string PDF_MapStrings(const std::string& text, const std::function<std::string(const std::string&)>& map) {
  auto hexval = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  size_t i = 0, n = text.size();
  auto seal = [&](const std::string& bytes) { out += map(bytes); };
  while (i < n) {
    char c = text[i];
    if (c == '%') {  // a comment runs to the line's end
      size_t end = text.find_first_of("\r\n", i);
      end = end == std::string::npos ? n : end;
      out.append(text, i, end - i);
      i = end;
    } else if (c == '(') {
      std::string bytes;
      int depth = 1;
      for (i++; i < n && depth > 0; i++) {
        char d = text[i];
        if (d == '\\' && i + 1 < n) {
          char e = text[++i];
          static const char from[] = "nrtbf", to[] = "\n\r\t\b\f";
          // strchr also finds the terminating zero, so a zero byte after the backslash is excluded
          // by testing e.
          if (const char* k = strchr(from, e); k && e) {
            bytes += to[k - from];
          } else if (e >= '0' && e <= '7') {
            int v = 0;
            for (int k = 0; k < 3 && i < n && text[i] >= '0' && text[i] <= '7'; k++, i++) v = v * 8 + (text[i] - '0');
            // The digit loop stops past the last digit and the outer loop advances again. \053
            // gives 43, and \777 is cut to 255.
            i--;
            bytes += static_cast<char>(v & 0xFF);
          } else if (e == '\r') {  // a line continued
            if (i + 1 < n && text[i + 1] == '\n') i++;
          } else if (e != '\n') {
            // Escaped parentheses and backslashes land here and leave depth alone.
            bytes += e;
          }
          continue;
        }
        if (d == '(') depth++;
        if (d == ')' && --depth == 0) break;
        bytes += d;
      }
      if (i < n) i++;  // the closing parenthesis
      seal(bytes);
    } else if (c == '<' && (i + 1 >= n || text[i + 1] != '<')) {
      std::string bytes;
      int nibble = -1;
      for (i++; i < n && text[i] != '>'; i++) {
        if (!isxdigit(static_cast<unsigned char>(text[i]))) continue;
        int v = hexval(text[i]);
        if (nibble < 0) {
          nibble = v;
        } else {
          bytes += static_cast<char>(nibble << 4 | v);
          nibble = -1;
        }
      }
      // A missing last digit counts as 0: <901FA> gives 90 1F A0.
      if (nibble >= 0) bytes += static_cast<char>(nibble << 4);
      if (i < n) i++;
      seal(bytes);
    } else if (c == '<' || c == '>') {  // a dictionary's brackets
      out += c;
      // Both brackets are taken together, so the second < is not read as the start of a
      // hexadecimal string.
      if (i + 1 < n && text[i + 1] == c) out += c, i++;
      i++;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}
