// The PostScript squeezer: drops comments and white space, copies string literals unchanged and
// packs the other tokens into lines of at most 72 columns, with a blank only where two tokens
// would otherwise run together.
//
// Contract:
// - Output begins "%!\n"; a literal or token longer than a line stands on a line of its own and
//   is never broken.  Literals and names of any length are copied; memory stays bounded (a long
//   one is streamed once it is known not to fit).
// - Token kinds: names and numbers (PostScript's regular characters), "(...)" strings with nested
//   parentheses and backslash escapes, "<...>" hexadecimal and "<~...~>" ASCII85 strings, the
//   delimiters [ ] { } << >>.
// - Refusals (result 1, `error` holds the message, the output holds what was written so far):
//   a byte that begins no token ("Oops!  Missed a case: %c.\n"; the byte 127 and bytes from 128
//   on, which may be binary tokens), an input that ends inside a literal ("Overran buffer seeking
//   %c"), and data the program reads from `currentfile` other than through eexec, readhexstring
//   or an ASCII85Decode or ASCIIHexDecode filter made outside a procedure ("? squeeze: data read
//   from currentfile at line %d\n"): such data is not PostScript, so squeezing it would change
//   what the program draws.  The filters' data is copied unchanged, with the rest of the line
//   that makes the filter, up to its end marker.
// - Squeezing a squeezed program gives it back unchanged.
// - Write failures are result 1 with a message too.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace squeeze {

constexpr int kLineWidth = 72;

// Squeezes all of `in` into `out` (both open; neither is closed).  0 or 1 as above.
int Squeeze_File(FILE* in, FILE* out, std::string& error);
// The same over bytes in memory; `out` gets the squeezed text.
int Squeeze_Bytes(std::string_view in, std::string& out, std::string& error);

}  // namespace squeeze
