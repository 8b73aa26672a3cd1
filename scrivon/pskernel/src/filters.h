// The built-in filters and the stream kinds beside them; the public part is declared with the file
// slots (pskernel/psfile.h), this header joins the kernel's own files that make slots.
#pragma once

#include "pskernel/psdict.h"
#include "pskernel/psfile.h"

// The refill and flush of every slot over a stdio stream (disk files and pipes): 256 bytes at a
// time; a short write logs "ERROR in writing of PS file" and fails.
int PS_StdioRefill(PSFile* file);
int PS_StdioFlush(PSFile* file);
// True for a slot whose stream is a stdio stream.
int PS_IsStdioStream(const PSFile* file);

// Above 0 while PS_closefile runs (restore closes slots that way too): kinds whose flush or
// refill would run PostScript keep still then, since the memory under the program may be on its
// way back to an older state.
extern int PS_ClosingFiles;

// The constructors of the filters that live beside the codec filters; each takes its operands
// from the operand stack into the fresh slot (its save level is set) and returns 0 or an error id,
// leaving the operands in place on failure.
int PS_BufferWriteOpen(PSFile* slot);
int PS_BufferReadOpen(PSFile* slot);
int PS_ReusableOpen(PSFile* slot);
// A read stream that runs a procedure for its data (the procedure object is kept in the slot).
void PS_ProcSourceInit(PSFile* slot, const PSObject* procedure);

// A filter's target: a file (a write stream) or a string (".StringEncode.", writes beyond
// its end are dropped); as Prepare_FilterSource (pskernel/psfile.h) for a source.
int Prepare_FilterTarget(const PSObject* target, int* index, uint32_t* closelink, const char* tag);

// Reads a decode filter whose window is empty straight into out: whole windows' worth of its
// data (a multiple of PS_FILEBUFFER, at most n bytes), made exactly as window after window would
// make them (the same source bytes taken, the same end and error).  The bytes made; 0 when the
// slot is no such filter or n is under a window, and the caller reads through the window.
int PS_decodeinto(PSFile* file, uint8_t* out, int n);
