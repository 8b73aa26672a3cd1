// The TeX-aware word scanner: one line read as TeX, with an attribute byte for every character
// (its category by default; 6 a skipped argument; 9 not reached; 11 a word's letters, correct or
// not checked; 13 a known command, an accent or a highlighted command; 14 a comment; 15 a
// misspelled word's letters).  The scanner's dictionaries and lists are the script's, set by the
// operators setsyntaxdict, setaccentsdict, setshortcuts and sethilightdict.
#pragma once

#include <cstdint>
#include <string>

#include "pskernel/psobject.h"

// Scans a line (bytes; UTF-8 in the display mapping's mode 2).  mode above 0: find mode, which
// stops at the first misspelled word or reported command ending after character `start` (*result
// 0; WordScan_LastWord tells where); 0 checks the words; below 0 checks none (a mode below 1 is
// taken from SpellHighlighting).  The attributes (one per character, valid until the next scan),
// or null when the line buffer could not be had.  A line of up to 32,767 bytes is scanned whole.
const uint8_t* Scan_TeXLine(const uint8_t* text, int length, int start, int mode, int* result);
// The scan of a line as a source window paints it: words checked only when spellMarks is set
// (SpellHighlighting is taken as 0 otherwise and left as it was).
const uint8_t* Scan_TeXLineShown(const uint8_t* text, int length, bool spellMarks);
// The characters of the line last scanned or prepared (the attributes' count).
int WordScan_LineLength();
// The conversion alone: the attributes all 9.
const uint8_t* Prepare_LineBuffer(const uint8_t* text, int length);
// The text of the line last scanned or prepared as painting shows it, by the display mapping's
// mode: 2 the decoded characters; 1 the low byte of each character's display entry; 3 each
// character's display entry; 0 the line's own bytes (as characters).
std::u16string WordScan_DisplayText();
// The last word or command found: its start and end as characters and as bytes; the word
// register's length.
int WordScan_LastWord(int* start, int* end, int* startByte, int* endByte);
// Sets the syntax and accents dictionaries as setsyntaxdict and setaccentsdict do (a null object:
// none), for hosts and tests.
void WordScan_SetDictionaries(const PSObject* syntax, const PSObject* accents);
