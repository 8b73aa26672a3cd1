// The TeXPKDecode filter: the PK decoder as an operator set of one filter.
//
//   file /TeXPKDecode filter -> bitmap
//
// The file stands at the flag byte of one character packet of a PK file; the new read stream
// delivers that character's bitmap (pkdecode.h), decoded at once when the filter is made.  The
// stream's bytes live in the slot's own buffer when they fit, else in a block the stream frees
// when it is closed.  A damaged packet gives a damaged or empty bitmap and its messages, never an
// error; no free file slot is limitcheck, a closed file ioerror.
#pragma once

#include "pskernel/psopsets.h"

// The set's record for a host's array of sets (no start-up file, no save or restore hooks).
extern const PSOperatorSet TeXPKDecode_Set;

// Makes the filter slot over the open read slot `source` and decodes the packet: 0 with the new
// slot's index, or limitcheck when no slot is free.
int PK_Decode(int source, int* index);
