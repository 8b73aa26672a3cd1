// The IDEA block cipher (the published one: 64-bit blocks of four 16-bit words, a 128-bit key,
// 8 rounds and an output transformation, 52 subkeys), in ECB mode.
//
// Word order.  Data and key words are taken from memory low byte first: the bytes 34 12 are the
// word 0x1234.  The cipher's own descriptions and test vectors write words high byte first, so
// their bytes must be swapped in pairs to be used here; data made for this system (start-up
// images, strings of idecrypt/iencrypt) follows the low-byte-first order.  The functions read and
// write bytes, so the result is the same on any host.
//
// What it is for.  The start-up images are enciphered to keep them from casual reading and
// editing, not to keep a secret: the key is built by the programs themselves.  Nothing here
// authenticates data; a wrong key gives noise, and whoever needs to know must check the result
// (the image format carries its own check for that).
//
// Nothing here allocates, fails or throws.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  IDEA_KEY_WORDS = 8,    // a key: 128 bits
  IDEA_BLOCK_WORDS = 4,  // a block: 64 bits
  IDEA_BLOCK_BYTES = 8,
  IDEA_SUBKEYS = 52      // 8 rounds of 6 and the output transformation's 4
};

// The multiplicative inverse modulo 65537, where the word 0 stands for 65536 (which is its own
// inverse); 0 and 1 map to themselves.
uint16_t IDEA_MulInv(uint16_t x);

// The encryption schedule of a key given as eight word values (key[0] is the most significant
// word of the 128-bit key): the eight words, then each further eight taken from the key rotated
// left by 25 bits.
void IDEA_ExpandKey(const uint16_t key[IDEA_KEY_WORDS], uint16_t schedule[IDEA_SUBKEYS]);

// The decryption schedule of an encryption schedule.  The two may not be the same array.
void IDEA_InvertKey(const uint16_t encrypt[IDEA_SUBKEYS], uint16_t decrypt[IDEA_SUBKEYS]);

// One block of four word values through the schedule (an encryption schedule enciphers, a
// decryption schedule deciphers).  in and out may be the same array.
void IDEA_Block(const uint16_t in[IDEA_BLOCK_WORDS], uint16_t out[IDEA_BLOCK_WORDS],
                const uint16_t schedule[IDEA_SUBKEYS]);

// `words` 16-bit words read from `in` (low byte first), enciphered or deciphered in blocks of
// four and written to `out`.  The key is expanded (and for IDEA_Decrypt inverted) on every call.
// A last group of fewer than four words is completed with zero words, and every block is written
// whole: `out` must have room for ceil(words / 4) * 8 bytes, while only `words` * 2 bytes of `in`
// are read.  in and out may be the same memory (not overlapping otherwise).  words <= 0 does
// nothing.
void IDEA_Encrypt(const uint16_t* in, uint64_t* out, const uint16_t* key, int words);
void IDEA_Decrypt(const uint16_t* in, uint64_t* out, const uint16_t* key, int words);

// Byte strings of any length, for the string operators.  `n` bytes of `src` are read; a last
// block of fewer than 8 bytes is completed with zero bytes (an odd last byte is the low byte of a
// word whose high byte is 0).  ceil(n / 8) * 8 bytes are written to `dst`, which must have room
// for them: with a smaller dstSize nothing is written and the result is 0.  Otherwise the result
// is the count written.  Only a whole number of blocks enciphers back to what it was: a string
// whose length is not a multiple of 8 must keep its padded length to be deciphered.  src and dst
// may be the same memory (not overlapping otherwise).
size_t IDEA_EncryptBytes(const uint8_t* src, size_t n, uint8_t* dst, size_t dstSize, const uint16_t key[IDEA_KEY_WORDS]);
size_t IDEA_DecryptBytes(const uint8_t* src, size_t n, uint8_t* dst, size_t dstSize, const uint16_t key[IDEA_KEY_WORDS]);

// The count of bytes that n bytes occupy once padded to whole blocks (0 when that count would
// not fit in a size_t).
size_t IDEA_PaddedSize(size_t n);

}  // extern "C"
