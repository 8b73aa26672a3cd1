// Spelling: the spelling object the script installs (a dictionary with its LookupWord procedure,
// or an array of them), the case rules of a check, and the lookup in sorted word files.
//
// A word file holds, for each length L, fixed records of L + WordGap bytes (the word, then bytes
// not compared, such as a line feed) sorted bytewise, from offset FileIndex[L - 1] to
// FileIndex[L]; WordIndex[L], when a string, caches the records the bisection meets.  Word files
// and dictionaries are untrusted: a fault makes the dictionary answer "not found".
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

struct PSDict;

// The object of setspelldict (null before the first).
extern PSObject Spell_Object;
// Whether the spelling object knows the word (an array answers by its first element that does;
// that element moves to the front).  Nested arrays are followed 8 deep; a lookup started from
// inside a dictionary's own procedure answers false.
bool Lookup_Word(const char16_t* word, int length);
// Whether the word counts as correct under the case rules (a capitalised or all-capitals word
// found in lower case is correct; a word shorter than SpellMinWordLen always is).
bool Check_Word(const char16_t* word, int length);
// The word's L bytes in the word file of dictionary d.
bool Dict_FileLookup(PSDict* d, const uint8_t* word, int L);
