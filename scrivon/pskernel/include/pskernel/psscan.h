// The scanner: PostScript text (and the binary token codes of start-up images) into objects.
//
// PS_token reads one token from a file slot.  Procedures are gathered on the operand stack while
// their braces are open and come back whole when the outermost closing brace arrives; the number
// of open braces (xlevel, psobject.h) persists between calls, so that a procedure may span several
// calls and, when the caller asks for it, several inputs.
//
// The scanner is re-entrant: everything it collects lives in its own call, and while the input is
// refilled (a procedure-driven source may run PostScript then) the open braces are put aside, so
// that a nested scan neither sees nor disturbs them.
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

struct PSFile;

// Limits of one token: a name or number holds at most 127 characters (leading slashes included;
// a longer one is split), braces open at most 64 deep (deeper ones give limitcheck), and strings
// and procedures hold at most 65535 bytes or elements (limitcheck).
enum {
  PS_TOKENTEXT_SIZE = 128,
  PS_TOKEN_MAXNAME = 127,
  PS_TOKEN_MAXSTRING = 65535,
};

// Reads the next token into *out: 0; endoffile when the input ends between tokens; otherwise an
// error id: syntaxerror (input ended inside a string or, with toplevel 1, inside a procedure; a
// bad pool string index), limitcheck (a string longer than the operand stack's free part or 65535
// bytes, braces nested deeper than 64, a procedure longer than 65535 elements or one that would
// overfill the operand stack), undefined (a //name or a binary value reference with no value).
// toplevel 1: the call starts at the outer level of the input: open braces left by an earlier
// call are dropped with "WARNING: PS_token resets non-zero xlevel", and the end of the input inside
// a procedure is a syntaxerror.  toplevel 0 keeps open braces across calls.
// After an error no brace is left open.  Tokens made by the scanner carry the current save level
// (0 in global allocation mode); values it looks up (//name, binary references) keep their own.
int PS_token(PSFile* file, PSObject* out, int toplevel);

// The scanner's open-procedure depth under the name other components use for it.
extern int& PS_ProcDepth;

// Masks of the binary token mode's string pool (the start-up image writer uses the same): the
// pool's string count low byte, each offset's low byte and every string byte are stored combined
// (exclusive or) with these.
enum : uint8_t {
  PS_VMMASK_POOLCOUNT = 0x5A,
  PS_VMMASK_POOLOFFSET = 0xA7,
  PS_VMMASK_POOLBYTE = 0x3C,
};
