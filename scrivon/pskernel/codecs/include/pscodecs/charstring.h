// Reading a Type 1 charstring token by token: deciphered as it is read (the eexec cipher with
// the charstring key), its lenIV leading bytes skipped, each token a number or an operator.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // extern "C"
