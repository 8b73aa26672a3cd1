// The binary tokens of documents (the scanner's bytes 128 to 159).
#pragma once

#include "pskernel/psfile.h"
#include "pskernel/psobject.h"

// Reads the binary token whose first byte, first (128 to 159), was just read from f: a number
// (132 to 140, 137 a fixed point one), a boolean (141), a string (142 to 144), a name of the
// system name table (145 literal, 146 executable), a homogeneous number array (149) or a binary
// object sequence (128 to 131: *sequence is set, and out is the executable array of its top-level
// objects).  0, or syntaxerror (input ended inside the token, a field out of its sequence, an
// unknown code, representation or type), undefined (a user name: there is no user name table; a
// system name index beyond the table; an immediately evaluated name without a value), limitcheck
// (a sequence over 16 MB, arrays nested deeper than 32 or more than a million objects, a string
// over 65535 bytes) or VMerror.
int PS_binarytoken(PSFile* f, int first, PSObject* out, bool* sequence);
