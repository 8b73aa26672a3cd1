// The editor's text services above the model: the clipboard, search, TeX and LaTeX scanning, and
// the guards that keep control words whole when text is edited from outside the source window.
// Positions are (line, byte column) as in editor.h; the character categories come from
// PSEdit_CatCodes (psedit.h).
#pragma once

#include <cstdint>
#include <string>

#include "editor/editor.h"

// ---- The clipboard -------------------------------------------------------------------------------

// The clipboard the editor copies to and pastes from: text as 16-bit units and whether a bitmap is
// on it.  Texts from other programs are untrusted: every read is bounded by the text's length.
// The default is a process-local memory clipboard; the word processor installs the system's.
struct EditClipboard {
  // False when another program holds the clipboard (nothing else is called then).
  bool (*Open)();
  void (*Close)();
  bool (*HasText)();
  bool (*HasBitmap)();
  // The text on the clipboard (empty when none).
  std::u16string (*GetText)();
  // Replaces the clipboard's contents by the text.
  void (*SetText)(const std::u16string& text);
};
extern EditClipboard Edit_Clipboard;
// The memory clipboard (the default), and its state for hosts and tests.
void Edit_UseMemoryClipboard();
extern bool Edit_MemoryClipboardLocked;
extern bool Edit_MemoryClipboardBitmap;
extern std::u16string Edit_MemoryClipboardText;

// The text between two positions (in either order) by the copy mapping: true when it went to the
// clipboard; false for an empty text, a copy mode that copies nothing, or a locked clipboard (its
// box shown).
bool Copy_ToClipboard(PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2);
// 0 nothing usable (or locked: the box), 1 text, 2 bitmap.
int Clipboard_Status(bool bitmapFirst);
// Pastes the clipboard's text at the position: 0, or the insertion's error; *outLine/*outCol get
// the end of the pasted text (left alone when nothing was pasted).
int Insert_Clipboard(PSEditBuffer* b, int64_t line, int64_t col, int32_t* outLine, int32_t* outCol);
// Inserts 16-bit text by the paste mapping (modes 2 and 3; 0 and 1 are taken as 3): the result of
// Buffer_Insert.
int Insert_ClipboardText(PSEditBuffer* b, int64_t line, int64_t col, const char16_t* units, size_t n,
                         int32_t* outLine, int32_t* outCol);

// Inserts a blank at (line, col) when a control word ends there and letters follow: 0 or the
// insertion's error; the out position is after the blank, or (line, col).
int Split_MergedTokens(PSEditBuffer* b, int64_t line, int64_t col, int32_t* outLine, int32_t* outCol);
// Deletes a balanced region so that no control word merges with the letters after the region:
// the deletion's result, or 0 when nothing was deleted.
int Delete_TeXSafe(PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2);

// ---- Search --------------------------------------------------------------------------------------

enum { EDIT_SEARCH_MAXPATTERN = 256 };
// The text between two positions as characters (UTF-8 decoded when utf8), each mapped through
// table (tableLength codes; a code past the table maps to itself).  Forward when (l1, c1) is
// before (l2, c2), backward when after.  n as the search operators answer it: 0 not found,
// -length found forward (out: after the match), +length found backward (out: its start).
// Flags 2: whole words.  A pattern of more than 256 units is refused: *refused is set and 0 given.
int Search_Text(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, const uint8_t* pattern,
                int patternLength, int flags, int32_t* outLine, int32_t* outCol, const uint16_t* table,
                int tableLength, bool utf8, bool* refused);
// One pattern line by line, bytes compared through table (256 bytes; null: byte for byte).  Flags
// 1 backward, 2 whole words.
int Buffer_Search(const PSEditBuffer* b, int64_t line, int64_t col, const uint8_t* pattern, int m, int flags,
                  int32_t* outLine, int32_t* outCol, const uint8_t* table);
// Several patterns (the first to match at the leftmost start wins), no matching across breaks.
struct SearchPattern {
  const uint8_t* bytes;
  int length;
};
int Buffer_SearchAny(const PSEditBuffer* b, int64_t line, int64_t col, const SearchPattern* patterns, int count,
                     int flags, int32_t* outLine, int32_t* outCol, const uint8_t* table);

// ---- TeX and LaTeX scanning ------------------------------------------------------------------------

int Check_TeXGroups(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2);
int Search_TeXGroup(const PSEditBuffer* b, int64_t* l1, int64_t* c1, int64_t* l2, int64_t* c2);
int Adjust_Selection(const PSEditBuffer* b, int64_t* l1, int64_t* c1, int64_t* l2, int64_t* c2);
int Scan_Tabular_ColSpec(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, int64_t n,
                         int32_t* outLine, int32_t* outCol);
int Skip_TeXArgument(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, int32_t* outLine,
                     int32_t* outCol);
int Skip_TeXOptArg(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, const uint8_t* delims,
                   int delimLength, int32_t* outLine, int32_t* outCol);
// The command's name goes to *name (a copy, backslash included).
int Scan_TeXCommand(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, int32_t* outLine,
                    int32_t* outCol, std::string* name);
int Check_TeXCommand(const PSEditBuffer* b, int64_t line, int64_t col, std::string* name);
// The text after blanks and one token.
const uint8_t* Skip_TeXToken(const uint8_t* text, const uint8_t* end);
