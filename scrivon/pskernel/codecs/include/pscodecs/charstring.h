// Reading a Type 1 charstring token by token: deciphered as it is read (the eexec cipher with
// the charstring key), its lenIV leading bytes skipped, each token a number or an operator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pscodecs/eexec.h"

extern "C" {

typedef struct PSC_CharstringReader {
  const uint8_t* bytes;
  size_t length, at;
  unsigned key;
  int encrypted;
} PSC_CharstringReader;

enum { PSC_CS_TRUNCATED = -1, PSC_CS_END = 0, PSC_CS_NUMBER = 1, PSC_CS_OPERATOR = 2 };

typedef struct PSC_CharstringToken {
  int32_t number;  // PSC_CS_NUMBER: its value
  int op;          // PSC_CS_OPERATOR: the operator byte (0 to 31)
  int escape;      // op 12: the byte after it (the escaped operator)
} PSC_CharstringToken;

// Starts at the charstring's first byte: lenIV >= 0, encrypted with the charstring key, the
// first lenIV plain bytes skipped (a charstring shorter than that has no tokens); lenIV < 0,
// plain bytes.
void PSC_CharstringBegin(PSC_CharstringReader* reader, const uint8_t* bytes, size_t length, int lenIV);

// The next token: PSC_CS_NUMBER or PSC_CS_OPERATOR with *token filled, PSC_CS_END at the end of
// the bytes, PSC_CS_TRUNCATED when they end inside a number or after an escape byte.
int PSC_CharstringNext(PSC_CharstringReader* reader, PSC_CharstringToken* token);

// The next plain byte, or -1 at the end.
inline int PSC_CharstringByte(PSC_CharstringReader* r) {
  if (r->at >= r->length) return -1;
  uint8_t b = r->bytes[r->at++];
  return r->encrypted ? PSC_DecryptByte(&r->key, b) : b;
}

// PSC_CharstringNext written out where it is called, for the charstring interpreters' inner
// loops (the function is this, once).
inline int PSC_CharstringNextInline(PSC_CharstringReader* reader, PSC_CharstringToken* token) {
  int b = PSC_CharstringByte(reader);
  if (b < 0) return PSC_CS_END;
  if (b >= 32) {
    if (b <= 246) {
      token->number = b - 139;
    } else if (b <= 254) {
      int w = PSC_CharstringByte(reader);
      if (w < 0) return PSC_CS_TRUNCATED;
      token->number = b <= 250 ? (b - 247) * 256 + w + 108 : -(b - 251) * 256 - w - 108;
    } else {
      uint32_t u = 0;
      for (int i = 0; i < 4; i++) {
        int w = PSC_CharstringByte(reader);
        if (w < 0) return PSC_CS_TRUNCATED;
        u = u << 8 | static_cast<uint32_t>(w);
      }
      token->number = static_cast<int32_t>(u);
    }
    return PSC_CS_NUMBER;
  }
  token->op = b;
  token->escape = 0;
  if (b == 12) {
    int e = PSC_CharstringByte(reader);
    if (e < 0) return PSC_CS_TRUNCATED;
    token->escape = e;
  }
  return PSC_CS_OPERATOR;
}

}  // extern "C"
