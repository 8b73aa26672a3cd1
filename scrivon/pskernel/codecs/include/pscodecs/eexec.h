// The Type 1 font encryption: eexec sections and charstrings (constants 52845 and 22719).
#pragma once

#include "pscodecs/codec.h"

extern "C" {

enum {
  PSC_EEXEC_KEY = 55665,       // the key of the eexec section of a Type 1 font
  PSC_CHARSTRING_KEY = 4330,   // the key of every charstring and subroutine
  PSC_CRYPT_C1 = 52845,
  PSC_CRYPT_C2 = 22719
};

// One byte of the cipher with the key r, which moves on: the plain byte of a cipher byte, and
// the cipher byte of a plain byte.
inline uint8_t PSC_DecryptByte(unsigned* r, uint8_t cipher) {
  uint8_t plain = static_cast<uint8_t>(cipher ^ (*r >> 8));
  *r = ((cipher + *r) * PSC_CRYPT_C1 + PSC_CRYPT_C2) & 0xFFFFu;
  return plain;
}
inline uint8_t PSC_EncryptByte(unsigned* r, uint8_t plain) {
  uint8_t cipher = static_cast<uint8_t>(plain ^ (*r >> 8));
  *r = ((cipher + *r) * PSC_CRYPT_C1 + PSC_CRYPT_C2) & 0xFFFFu;
  return cipher;
}

// Decrypts n bytes in place (plain = cipher XOR (r >> 8); r = ((cipher + r) x 52845 + 22719)
// mod 65536) and returns the key after them, so that a long text can be decrypted in pieces.
unsigned eexec_Decrypt(uint8_t* bytes, int n, unsigned key);
// The reverse: encrypts n bytes in place and returns the key after them.
unsigned eexec_Encrypt(uint8_t* bytes, int n, unsigned key);

// A charstring or subroutine: decrypts n bytes with the key 4330 into out and drops the first
// lenIV plain bytes; returns the plain length (0 when n <= lenIV).  A negative lenIV means the
// charstring is not encrypted: the bytes are copied.  out may be in itself.
size_t PSC_CharstringDecrypt(const uint8_t* in, size_t n, uint8_t* out, int lenIV);
// Encrypts with the key 4330 (the caller puts the lenIV lead bytes in front); out may be in.
void PSC_CharstringEncrypt(const uint8_t* in, size_t n, uint8_t* out);

// Decoder of an encrypted section.  With PSC_EEXEC_AUTO the section may be hexadecimal or
// binary, as the PostScript language defines: white space before the section is skipped, and
// when its first four bytes are all hexadecimal digits it is hexadecimal, else binary.  In the
// hexadecimal form pairs of digits make the cipher bytes and every other byte is skipped; an
// input that ends inside a pair ends the data.  The first `skip` plain bytes are dropped (the
// filter eexecDecode keeps them: skip 0).  There is no end-of-data mark: the data ends with the
// input.
enum { PSC_EEXEC_AUTO = 0, PSC_EEXEC_HEX = 1, PSC_EEXEC_BINARY = 2 };

typedef struct PSC_eexecDecode {
  PSCodec head;
  unsigned key;
  int form;  // PSC_EEXEC_AUTO until decided
  int skip;
  int high;  // the first digit of a hexadecimal pair, or -1
  uint8_t look[4];  // the first bytes, kept while the form is being decided
  int lookLen, lookPos;
} PSC_eexecDecode;

// key: any integer, of which only the low 16 bits count (the cipher works modulo 65536);
// form: a PSC_EEXEC_ value and skip >= 0, else PSC_ERROR_RANGE.
int PSC_eexecDecode_Init(PSC_eexecDecode* codec, int key, int form, int skip);

// Cipher bytes of a hexadecimal section that come as bytes rather than digits (each the value of
// the pair of digits the section would hold there, as a PFB file's binary segment gives them):
// decoded as those pairs would be, while io's input lasts and its output has room.  Only between
// pairs of a section known to be hexadecimal whose first bytes are behind it: 0 and nothing taken
// otherwise, else 1.
int PSC_eexecDecode_HexBytes(PSC_eexecDecode* codec, PSCodecIO* io);

// Encoder: every byte encrypted, binary; no lead bytes are added (the writer of the font puts
// its four random bytes first).
typedef struct PSC_eexecEncode {
  PSCodec head;
  unsigned key;
} PSC_eexecEncode;

// key as for the decoder.
int PSC_eexecEncode_Init(PSC_eexecEncode* codec, int key);

}  // extern "C"
