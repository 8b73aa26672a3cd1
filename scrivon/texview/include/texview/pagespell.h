// Spelling marks on the typeset pages: the stop points of a drawn page read back as words, each
// tested with the editor's speller, and misspelled ones underlined in red and marked in their
// points (flag SP_MISSPELLED), which the mouse's word lookup reads.  A word cache keeps the answers
// for the words on screen, so that a repaint asks the speller nothing.  GUI thread only.
#pragma once

#include <cstdint>

#include "texview/pagestops.h"

enum {
  SPELL_CACHE_CELLS = 8192,  // 16-bit cells of the word cache
  SPELL_WORD_MAX = 62,       // units of a word that is tested; a longer word is not
};

// The editor set's options the marks follow (the page view copies them in before a paint).
struct PageSpellOptions {
  int highlighting = 1;   // SpellHighlighting
  int target = 1;         // SpellTarget: bit 1 (value 2) marks the pages
  int handleAbbrevs = 1;  // SpellHandleAbbrevs: an apostrophe between letters belongs to the word
};
extern PageSpellOptions PageSpell_Options;

// The speller and the pen.  check null: the editor's Check_Word.  underline null: nothing drawn;
// else a 1-pixel red line from (x0, y) to (x1, y) on the page being drawn (ctx is the caller's).
struct PageSpellHooks {
  bool (*check)(const char16_t* word, int length);
  void (*underline)(void* ctx, int x0, int x1, int y);
  void* ctx;
};
extern PageSpellHooks PageSpell_Hooks;

// Counters since the last ageing, and the speller calls since the start (tests).
struct SpellCounters {
  int pages, reused, added, checks;
};
extern SpellCounters Spell_Counters;

// Tests and marks the words among stop points [first, end).  Answers the words tested.
int Spell_StopPoints(PageStops& s, int first, int end);
// One word whose points are [first, end), the part from split on on the next printed line (split
// 0: one line).  A word of more than SPELL_WORD_MAX units is not tested.
void Spell_Word(PageStops& s, int first, int split, int end, const char16_t* word, int n);
// The end of a paint: entries unused since the last ageing go, the others lose their mark.
void Age_Spell_WordCache();
// Empties the cache (the dictionaries changed).
void Reset_Spell_WordCache();
// Cells in use (tests).
int Spell_WordCacheSize();
