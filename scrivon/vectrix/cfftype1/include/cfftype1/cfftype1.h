// cfftype1: CFF font programs as Type 1 font programs, and the Type 2 charstring interpreter
// that also measures glyphs (bounds mode) and prints their outlines (trace mode).
//
// Needs only cffscan (fonts/cff_scan.h) and the C and C++ libraries, so that tools without an
// interpreter link it.  The state is the process's: one charstring buffer, one encrypted
// charstring buffer, one eexec writer and, in the CFFFont record being converted, the
// conversion fields (CFFConvFields).  No two conversions run at the same time.
//
// Output goes to one byte sink (CFF_SetOutput): the font program in Type 1 mode, the outline
// text in trace mode (standard output when no sink is set).  Messages go to cffscan's message
// hook (CFF_SetMessageHook): vectrix points it at the message store, tools keep standard error.
//
// The charstring interpreter is bounded: at most CFF_MAX_OPERANDS operands are kept (Type 2
// allows 48), put and get outside the transient array do nothing, subroutine calls nest
// CFF_MAX_CALL_DEPTH deep, an operator short of operands clears the stack, roll takes its count
// modulo N, reading stops at the end of the charstring's bytes, and a glyph does at most
// CFF_GLYPH_WORK steps of work (a font CFF_FONT_WORK).  Each kind of problem is reported once
// per glyph, and every glyph is written: a glyph whose body would pass the 65,536-byte buffer
// becomes *0 w hsbw endchar*.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/cff_scan.h"

enum {
  T1_CS_BUF_SIZE = 65536,
  CHARSTRING_BUF_SIZE = 65536,
  CFF_MAX_CALL_DEPTH = 10,
  CFF_GLYPH_WORK = 1 << 20,   // numbers and operators interpreted for one glyph
  CFF_FONT_WORK = 1 << 26,    // the same for one font (its glyphs one by one too); later glyphs are written empty
  CFF_EEXEC_KEY = 55665,
  CFF_CHARSTRING_KEY = 4330,
};

enum {
  // Glyphs named "cid" and the CID in five digits (the charset's CID in a CID-keyed font, the
  // glyph index in another), for the descendant of a Type 0 font.
  CFF_T1_CID_NAMES = 1,
};

// Conversion modes (CFFConvFields::mode).
enum { CFF_MODE_BOUNDS = 0, CFF_MODE_TRACE = 1, CFF_MODE_TYPE1 = 3 };

// A stored Type 1 subroutine or glyph charstring: four placeholder bytes ("VRL:", where the
// lenIV bytes go; never written out) followed by the plain charstring.  length counts all.
struct CFFSubrNode {
  CFFSubrNode* next;
  int32_t number;
  int32_t length;
  uint8_t* bytes;  // owned
};
struct CFFCharStringNode {
  CFFCharStringNode* next;
  int32_t glyph;
  int32_t length;
  uint8_t* bytes;  // owned: placeholder, *0 width hsbw*, the body, endchar
};

// ---- Output ------------------------------------------------------------------------------------

// Receives every byte written, in order.  A null sink writes trace text to standard output and
// drops font programs.
typedef void (*CFFByteSink)(void* context, const uint8_t* bytes, size_t n);
void CFF_SetOutput(CFFByteSink sink, void* context);

// ---- The charstring buffer and its encoders ------------------------------------------------------

void T1_CS_Byte(int byte);
// Operator codes below 1000 are one byte; 1000 + b is the escape 12 and b (1000 dotsection,
// 1006 seac, 1016 callothersubr, 1017 pop, 1033 setcurrentpoint).
void T1_CS_Op(int code);
// The Type 1 number encoding (one, two or five bytes).
void T1_CS_Num(int32_t v);
// v clamped to +-2,000,000 ("Truncated value"), cut toward zero ("Rounded value" unless the
// label begins with "stem"), then T1_CS_Num.
void T1_CS_Value(float v, const char* what);
// The buffer: its bytes and write position; T1_CS_Rewind sets the position back.
const uint8_t* T1_CS_Data(void);
int T1_CS_Length(void);
void T1_CS_Rewind(int position);
// True once a write found the buffer full (until the next rewind to 0).
bool T1_CS_Overflowed(void);

// ---- Emitters (deltas from the current point) ------------------------------------------------------

void CFF_Point(CFFFont* font, float dx, float dy);
void T1_Emit_Move(CFFFont* font, float dx, float dy);
void T1_Emit_Line(CFFFont* font, float dx, float dy);
void T1_Emit_Curve(CFFFont* font, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3);
// d holds dx1, dy1 ... dx6, dy6; fd is the flex depth; op the Type 2 operator (trace only).
void T1_Emit_Flex(CFFFont* font, const float d[12], float fd, int op);
void T1_Emit_Stem(CFFFont* font, int index, int op);
// mask points at (stem count + 7) / 8 bytes; op 19 hintmask or 20 cntrmask.
void T1_Emit_HintMask(CFFFont* font, const uint8_t* mask, int op);
// Files the bytes written since mark (with a return appended) as a subroutine, or finds an equal
// one; rewinds the buffer to mark and returns the subroutine's number.
int T1_Hint_Subr(CFFFont* font, int mark);

// The written (rounded) point of the glyph in Type 1 mode: the emitters keep it, so that every
// point is rounded once and the outline does not drift.  Reset per glyph by CFF_Scan_Init.
void T1_Written_Point(int32_t* x, int32_t* y);

// ---- Charstring and eexec ciphers -------------------------------------------------------------------

void Charstring_Begin(void);
void Charstring_Put(int byte);
const uint8_t* Charstring_Data(void);
int Charstring_Length(void);
void Eexec_Put(int byte);
void Eexec_Write(const char* text);
void Eexec_WriteBytes(const uint8_t* bytes, size_t n);
void Eexec_Begin(void);
void Eexec_End(void);

// ---- The Type 2 interpreter ---------------------------------------------------------------------

// fd is the font of the CFF set; glyph selects its FD in a CID-keyed font (-1: FD 0).
int CFF_Scan_Init(CFFFont* font, int fd, int glyph = -1);
// 1 when the bytes are used up or at return, 0 after endchar (or when the glyph was abandoned).
int CFF_Scan_CharString(CFFFont* font, int fd, const uint8_t* bytes, int length);
// Converts glyph g in Type 1 mode: the body in the charstring buffer, the box in conv.bbox.
int CFF_to_T1_Glyph(CFFFont* font, int fd, int glyph);
void CFF_Free_Hints(CFFFont* font);
// Every glyph of font fd into the charstring list, the standard Subrs 0 to 4 first.  1.  With
// CFF_T1_CID_NAMES (glyphs named by CID) a seac becomes a plain endchar: it names its parts by
// StandardEncoding names, which such a font does not hold.
int CFF_to_T1_Charstrings(CFFFont* font, int fd, int flags = 0);

// The glyph's box in bounds mode (no output) into font->glyphBox; 0 0 0 0 when no point was
// visited.  fontIndex and glyph must lie inside the scanned set.
void CFF_Scan_BBox(CFFFont* font, int fontIndex, int glyph);
// The glyph's outline as text in trace mode, through the output.
void CFF_Trace_Glyph(CFFFont* font, int fontIndex, int glyph);

// ---- The Type 1 font program -------------------------------------------------------------------

// Scans data (length bytes) and writes font 0 as a Type 1 font program under name through the
// output; FontName and every text are written so that no byte of the CFF data runs as code.
// 0 (damaged data gives messages and a font program all the same).
int CFF_to_T1_Font(const uint8_t* data, uint32_t length, const char* name, int flags = 0);

// The "CFF " table of an sfnt (OpenType) font: 1 with its offset and length when the directory
// lies inside data and names a table inside it.
int CFF_Find_Sfnt_CFF(const uint8_t* data, uint32_t length, uint32_t* offset, uint32_t* tableLength);

// The glyph's Type 1 name as the font program writes it (the CFF charset's string, or the cid
// name with CFF_T1_CID_NAMES); valid until the next call.
const char* CFF_T1_Glyph_Name(const CFFFont* font, int fontIndex, int glyph, int flags);
