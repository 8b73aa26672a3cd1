// Start-up images: compiled, enciphered PostScript programs (".VM" files).
//
// An image file is IDEA-enciphered (ECB, whole 8-byte blocks, the words low byte first) under a
// key that the programs build from the operator set's start-up name.  The cipher only keeps the
// images from casual reading and editing: anyone with the programs can rebuild the key, so it is
// obfuscation, not secrecy, and it authenticates nothing.  What keeps a wrong key or a damaged
// image from running is the check the image carries inside the cipher:
//
//   deciphered file = check header (16 bytes) | LZW stream (LZWDecode's codes) | zero padding
//   check header    = magic "VMIg", version (2 bytes), kind (2 bytes: 0 PostScript text,
//                     1 token image), length (4 bytes) and CRC-32 (4 bytes) of the decompressed
//                     plain bytes; every number low byte first.
//
// VMLoad deciphers and decompresses the whole image first and checks magic, version, kind, length
// and CRC-32; only a sound image runs, from the checked bytes.  The images are small (a prolog),
// so holding one whole in memory costs little and keeps the file from changing between the check
// and the run.
//
// A token image (kind 1), every field masked (exclusive or) with the masks below:
//
//   pool length L   3 bytes: bits 0-7 (masked), then bits 16-23, then bits 8-15
//   string pool     L bytes: string count S (2 bytes, low byte masked), S + 1 offsets of 3 bytes
//                   (low byte masked, then bits 16-23, then bits 8-15) counted from the pool's
//                   start, then the string bytes (each masked); string k runs from offset k to
//                   offset k + 1 (psscan.h has the pool's masks)
//   token count N   2 bytes: low byte (masked), then high byte; 1 to 65535
//   token texts     N records: a length byte n (masked), then n text bytes (each masked); each
//                   text is the source of one name or number
//   code stream     to the end: the scanner's binary token codes (psscan.h)
//
// The header, the pool and every code are checked before anything of the image runs.
//
// This header is also read by the build-time image writer, which links no part of the kernel:
// what both sides must agree on (format numbers, masks, the key's derivation) is defined here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pskernel/psfile.h"

// The check header.
enum : uint32_t {
  VM_IMAGE_MAGIC = 0x67494D56u,  // the bytes "VMIg"
  VM_IMAGE_VERSION = 1,
  VM_IMAGE_HEADER = 16,
  VM_KIND_TEXT = 0,
  VM_KIND_TOKENS = 1,
  // The largest plain content an image may declare (a prolog is a few hundred kilobytes at most).
  VM_IMAGE_MAXPLAIN = 64u << 20,
};

// Masks of the token image's own fields (the string pool's are PS_VMMASK_POOL* in psscan.h).
enum : uint8_t {
  VM_MASK_POOLLENGTH = 0xC5,
  VM_MASK_TOKENCOUNT = 0x93,
  VM_MASK_TEXTLENGTH = 0x6E,
  VM_MASK_TEXTBYTE = 0xB1,
};

// Token codes of the binary token mode: b < 224 is the code b, 224 <= b < 252 starts a two-byte
// code (b - 224) * 256 + next byte, and 252..255 stand for [ ] { }.
enum {
  VM_CODE_ONEBYTE = 224,
  VM_CODE_BRACKETS = 252,
  VM_CODE_LIMIT = (VM_CODE_BRACKETS - VM_CODE_ONEBYTE) * 256,  // codes 0 .. VM_CODE_LIMIT - 1
};

// The key of a set's image from its start-up name (without the '/').  The derivation is fixed
// mixing of the name's bytes with constants of the suite's own: it only has to be the same in the
// programs and the image writer, and it hides nothing from anyone who has either of them.
inline void VM_DeriveKey(const char* name, uint16_t key[8]) {
  uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full;
  for (const char* p = name ? name : ""; *p; p++) {
    uint8_t c = static_cast<uint8_t>(*p);
    a = (a ^ c) * 0x100000001B3ull;
    b = (b + c + (a >> 29)) * 0xFF51AFD7ED558CCDull;
  }
  for (int round = 0; round < 3; round++) {
    a ^= b >> 31;
    a *= 0xD6E8FEB86659FD93ull;
    b ^= a >> 27;
    b *= 0x94D049BB133111EBull;
  }
  for (int i = 0; i < 4; i++) {
    key[i] = static_cast<uint16_t>(a >> (16 * i));
    key[4 + i] = static_cast<uint16_t>(b >> (16 * i));
  }
}

extern "C" {

// Loads and runs one image with the key (eight 16-bit words, kept valid by the caller while the
// image runs); tokenmode 1 for a token image, 0 when the plain bytes are PostScript text (the
// image's kind must match).  Returns 0, the error of opening the file (undefinedfilename, ...)
// unchanged, syntaxerror for an image that fails its check (wrong key, damage, a bad token
// table, pool or code), limitcheck (no free file slot, a declared size beyond the limit),
// stackoverflow (no room on the operand stack to make the filter), VMerror, or the error that ended the run after handleerror ran for it.  An image that fails its
// check runs nothing.  Images nest: the outer image's token pool is put back after an inner one.
int VMLoad(const char* path, const uint16_t* key, int tokenmode);

// Reads the header of a token image (pool and token table) from source and makes it the token
// pool state the scanner reads (psvm.h: PS_VMTokenPool ... PS_VMTokenCount; the pool tagged
// "VMString", the table "VMToken"); what the state held before is released, so a caller that
// needs it back takes it aside first (VMLoad does, for nested images).  Refused, with the
// state cleared (Free_VMTokens): a pool length of 0, a pool whose count, offsets or lengths
// leave it, a token count of 0, a cut-short header, a text that is no name or number
// (syntaxerror); no free slot for a text (limitcheck); no memory (VMerror).  0 on success.
int Load_VMTokens(PSFile* source);

// Checks a code stream against the loaded token pool state: every two-byte code complete and
// every pool string index below the pool's string count.  0 or syntaxerror.
int VM_CheckCodes(const uint8_t* codes, size_t n);

// The deciphering stream: a read slot named "XXXDecode" whose file name is "VMLoad", over the
// open slot `source`, deciphering with key (kept valid by the caller).  0 with the slot in
// *index, or limitcheck when no slot is free.  Closing it leaves the source open.
int VM_OpenDecode(int source, const uint16_t* key, int* index);

// The deciphering stream's refill: up to 256 bytes from the source, deciphered in place (a short
// last group completed with zero words); exactly the bytes read are passed on.  0, or -1 at the
// source's end or when the slot has no source.
int XXXDecode_Read(PSFile* slot);

// The key of an operator set's image, built from the text of its start-up name (VM_DeriveKey).
void VM_KeyFromName(const char* name, uint16_t key[8]);

}  // extern "C"
