// The FontPrograms operator set: the font program writers reached from PostScript.
//
//   font glyphs file .cffwrite bool
//       glyphs: null for every glyph, or an array of glyph names (.notdef is always added).
//       Each glyph is converted to Type 2 (its seac parts with it) and the font is written to
//       file as a CFF program ending in "END".  false when the font has no FontName.
//   font glyphs file pdf recompute .type1write int
//       The font written as a Type 1 program with the glyphs (and their seac parts) only; pdf:
//       the private part enciphered (eexec), else clear text; recompute: charstrings rewritten
//       on the fixed flex and hint subroutines, else kept with the subroutines they call.
//       Answers the length of the clear-text part (Length1).
//
// Both work on copies of the font's dictionaries and arrays: the font is unchanged afterwards,
// and what they build is released when they return.  Errors: stackunderflow, typecheck (a
// glyph that is not a name included), invalidfont (no CharStrings or Private), invalidaccess (a
// file that cannot be written), ioerror (the file refused bytes).
//
// Its start-up file FontPrograms.ps defines what loading Type 1 fonts needs where nothing
// defines it yet: StandardEncoding, FontDirectory, eexec, definefont and findfont.
#pragma once

#include "pskernel/psopsets.h"

enum FontProgramsOp {
#define PS_OP(code, id, name, function, policy, shape) id = code,
#include "fonts/fontprograms_ops.def"
#undef PS_OP
  FPOP_Count
};

// The operators' functions (the table's dispatcher checks their operands first).
#define PS_OP(code, id, name, function, policy, shape) int function(PSExecFrame* frame, const PSObject* op);
#include "fonts/fontprograms_ops.def"
#undef PS_OP

// Makes FontDirectory when systemdict has none.  0, or 1 when it cannot be made.
int FontPrograms_Init(void);

// The set record: the table's names and dispatcher, init, start-up file "FontPrograms".
extern const PSOperatorSet FontPrograms_Set;

