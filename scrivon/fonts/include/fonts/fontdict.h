// Typed reading of font dictionaries (FontDict): the keys of a PostScript font as every reader
// and writer of the font code takes them.  A key that is absent or of another type is "absent",
// never an error by itself.  Numbers may be integers or reals; where a number is read, a
// one-element array counts as its element.
#pragma once

#include <cstdint>

#include "pskernel/psdict.h"
#include "pskernel/psobject.h"

// The value of key when it has the type (PS_ARRAY also takes a packed array); false when absent
// or of another type.  dict may be null.
bool Font_Get(const PSDict* dict, uint32_t key, int type, PSObject* out);
// The value of key whatever its type.
bool Font_Lookup(const PSDict* dict, uint32_t key, PSObject* out);
// A number: an integer, a real, or the number in a one-element array.
bool Font_GetNumber(const PSDict* dict, uint32_t key, double* out);
// An integer: an integer, an integral real, or such a number in a one-element array.
bool Font_GetInt(const PSDict* dict, uint32_t key, int* out);
// The number an object holds (integer, real, boolean 1/0, or a one-element array of one).
bool Font_ObjectNumber(const PSObject* o, double* out, bool booleans = false);
// An array of exactly n numbers into out.
bool Font_GetNumbers(const PSDict* dict, uint32_t key, int n, double* out);
