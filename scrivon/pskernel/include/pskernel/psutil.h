// Tagged memory and the file, path, clock and text helpers of the programs' shared core.
//
// Part of the utility library (pskernel_util): the interpreter, the graphics, font, DVI and PDF
// code, the editor, the shell and programs without an interpreter use it.  Messages go through
// PS_message (psmessage.h).  Nothing here is locked: callers use it from the program's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Tagged memory ---------------------------------------------------------------------------

// Every live block stays in a table of at most 1,048,576 entries {pointer, size}; the tag names
// the owner in the messages only.
enum { XMEM_TABLE_SIZE = 1024 * 1024 };

// A zeroed block of size bytes, recorded in the table (in the most recently released entry when
// there is one).  A failed allocation logs "ERROR: Out of memory on malloc of " "<size> for <tag>"
// and gives null; a full table logs "ERROR: Too many allocated memory for " + tag and gives the
// block unrecorded (xfree will then refuse it).
void* xmalloc(size_t size, const char* tag);

// Frees a block that xmalloc gave.  Null logs "ERROR: Try to deallocate NULL at " + tag; a block
// that is not in the table logs "ERROR: xfree can't find chunk in " + tag and is left alone.
void xfree(void* block, const char* tag);

// A recorded copy of text whose tag is the text itself; null after
// "ERROR: Out of memory in strdup: " + text.
char* xstrdup(const char* text);

// Live blocks, live bytes and table entries ever used (diagnostics and tests).
int XMem_LiveBlocks(void);
size_t XMem_LiveBytes(void);
int XMem_EntriesUsed(void);
// The table entry that holds block, or -1.
int XMem_EntryOf(const void* block);

// ---- Checksums and clocks --------------------------------------------------------------------

// The CRC-32 of zlib, gzip and PNG: crc is the previous result, 0 to start; a null buffer gives 0.
uint32_t Update_CRC32(uint32_t crc, const uint8_t* bytes, uint32_t n);

// Milliseconds of a monotonic clock (1000 ticks a second; differences survive wrap-around).
uint32_t Get_Clock(void);
float Clock_ms(uint32_t ticks);

// The C library's random generator as the interpreter's operators expect it: values 0 to 32767
// from a linear congruential step (seed * 214013 + 2531011, bits 16 to 30), seed 1 at start.  The
// system's own rand gives wider values.
int CLib_rand(void);
void CLib_srand(unsigned seed);

// ---- Files and folders -----------------------------------------------------------------------

// Services the helpers ask of the host program.  Message_Box shows a modal box (Buttons: OK alone,
// Yes and No when yesNo, Cancel added when cancel; icon 1 error, 2 question, 3 warning,
// 4 information) and answers 1 Yes or OK, 0 No, -1 Cancel.  It goes through the platform's box,
// into which a graphical host plugs its dialog; without one a question is answered No.
int Message_Box(const char* message, const char* caption, int yesNo, int cancel, int icon);

// Deletes the file; on failure asks "Can't delete file:\n%s\nbecause of %s\n\nDo you want retry ?"
// (caption "Lgsigq HbV File Writing Problem") and tries again while the answer is Yes.
// 1 deleted, 0 given up.
int Delete_File(const char* path);

// Moves old to new, replacing an existing new; 0 at once when old does not exist; on failure the
// question "Can't rename file:\n%s to %s\nbecause of %s\n\nDo you want retry ?".  1 or 0.
int Rename_File(const char* oldPath, const char* newPath);

// Makes the folder and its missing parents; the path's separators are made native in place.
// 0 done (or the folder existed), nonzero failed.
int Make_Dirs(char* path);

// Makes the path's separators native in place ('\\' becomes '/': paths from scripts, documents and
// INI files may carry Windows separators).  Null gives null.
char* To_Backslashes(char* path);

// There is one root on this platform: any letter makes "/" the current folder.
void Set_Drive(char letter);

// n bytes (at most 4 are significant) read one by one, the first the most significant; bytes past
// the end of the file count as 0.
int Read_BigEndian(FILE* file, int n);

// The full path of the running program, read once (empty when it cannot be read).
enum { PS_PATH_SIZE = 4096 };
const char* Program_Path(void);

// The program's private INI file: for each folder D from the program's own up to the root,
// D/<N>.ini then D/Varnel/<N>/<N>.ini (N: the program's name without folder and extension), the
// first that exists; else N alone.  Found once and kept.
const char* Private_INI(void);

// ---- Text conversion and paths ---------------------------------------------------------------

// The "%g" text of value in the C locale, whatever locale the program runs in; returns its length
// (the text is cut to size - 1 bytes).
int Format_G(char* buffer, int size, double value);

// Decodes n bytes of UTF-8 into at most max - 1 units and a terminating 0 unit; returns the unit
// count.  Values are kept to 16 bits; a sequence cut by the end of the input gives U+FFFD.
int UTF8_to_Unicode(const uint8_t* src, int n, uint16_t* dst, int max);

// Encodes units as 1, 2 or 3 bytes each (surrogates each on their own), stopping before a
// sequence that would leave no room for the terminating NUL within max bytes; returns the byte
// count (without the NUL).
int Unicode_to_UTF8(const uint16_t* src, int n, uint8_t* dst, int max);

// The folder of the TeX document being typeset, with a trailing separator; written by the TeX run,
// empty until the first run.
extern char TeX_DocumentDir[PS_PATH_SIZE];

// The rest of path after the document folder when path begins with it (a-z without case, '/'
// equal to '\\') and something follows; otherwise path itself.
const char* Relative_Path(const char* path);

// 1 for a drive letter followed by ':', a leading '/', or a leading pair of backslashes.
int Is_Absolute_Path(const char* path);

// b is first taken under the document folder unless it is absolute or begins with '*'; then the
// two are compared with a-z without case, '/' equal to '\\' and 160 equal to a blank: 0 equal,
// 1 at the first differing character, -1 when one ends before the other.
int Compare_Path(const char* a, const char* b);
