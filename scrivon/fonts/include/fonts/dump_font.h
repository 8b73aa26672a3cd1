// The Type 1 font program text writer: a Type 1 font dictionary in the interpreter's memory
// written back as a font program, its private part enciphered through eexecEncode (PDF) or as
// clear text (PostScript).  Only the CharStrings entries with the used mark are written; the
// Encoding is written as an explicit array of its marked codes, or StandardEncoding when none
// is marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pskernel/psfile.h"
#include "pskernel/psobject.h"

struct DumpFontContext {
  // The names of the three charstring procedures: "-|" "|-" "|" or "RD" "ND" "NP".
  const char* rd = "RD";
  const char* nd = "ND";
  const char* np = "NP";
  // The font's Private defines neither set (some fonts define them in userdict): the written
  // Private then defines RD, ND and NP itself, so that the program reads back anywhere.
  bool define_procedures = false;
  int subr_count = 0;  // elements of Subrs written
  int len_iv = 4;      // for the stand-in of a Subrs slot that holds no string
  // The containers being written, so that one holding itself is not followed.
  std::vector<const void*> open;
  bool failed = false;  // a write to the file failed
};

// Chooses the procedure names from the font's Private dictionary (-| when it defines "-|", RD
// otherwise; define_procedures when it defines neither, with "It is not ATM compatible font: ").
void Dump_ChooseProcedures(DumpFontContext& cx, const PSObject* font);

// Writes one object as PostScript text (key: the name id it is stored under, 0 for the font
// itself and for array elements).
void Dump_Object(DumpFontContext& cx, uint32_t key, const PSObject* obj, PSFile* file);

// Writes the font; pdf: the private part through eexecEncode with the key 55665.  Returns the
// byte count of the clear-text part (Length1), or -1 when the file refused bytes.
long Dump_Font(DumpFontContext& cx, const PSObject* font, PSFile* file, bool pdf);
