// Spelling marks on pages: words from stop points, the word cache, underlines.
#include "texview/pagespell.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "editor/psedit.h"
#include "editor/spell.h"
#include "pskernel/psmessage.h"

// Finds the words on the shown pages, has them checked and underlines the misspelled ones.
// Spell_StopPoints cuts the points into stretches at math, boxes and real gaps, collects words
// inside them, and hands each usable word to Spell_Word. That asks the word cache first and the
// speller second, then flags the points and draws through the underline hook. The cache is one
// flat array shared by lookups, storing and ageing; Age_Spell_WordCache drops the words not met
// since its previous run.
PageSpellOptions PageSpell_Options;
PageSpellHooks PageSpell_Hooks;
SpellCounters Spell_Counters;

namespace {

// An entry: a header cell (bits 0..7 the length, 8..11 the speller's answer, 12..15 used since
// the last ageing), then the word's units.
uint16_t g_cells[SPELL_CACHE_CELLS];
int g_used = 0;

constexpr uint16_t kCorrect = 0x0100, kUsedMark = 0xF000;

bool IsLetter(char16_t c) {
  return (c < 256 ? PSEdit_LowCatCodes[c] : PSEdit_CatCodes[c]) == 11;
}

// The answer for a word from the cache: -1 when it is not there.
int Lookup(const char16_t* word, int n) {
  for (int at = 0; at < g_used; at += 1 + (g_cells[at] & 0xFF)) {
    if ((g_cells[at] & 0xFF) != n) continue;
    if (memcmp(&g_cells[at + 1], word, static_cast<size_t>(n) * sizeof(char16_t)) != 0) continue;
    g_cells[at] |= kUsedMark;
    return (g_cells[at] & kCorrect) ? 1 : 0;
  }
  return -1;
}

void Store(const char16_t* word, int n, bool correct) {
  // A word that finds no room is simply not cached, so the speller is asked again at its next
  // occurrence.
  if (g_used + n + 1 >= SPELL_CACHE_CELLS) {
    PS_message("WARNING: Speller word cache full, responcivity may degradate ...", "");
    return;
  }
  g_cells[g_used] = static_cast<uint16_t>(n | (correct ? kCorrect : 0) | kUsedMark);
  memcpy(&g_cells[g_used + 1], word, static_cast<size_t>(n) * sizeof(char16_t));
  g_used += n + 1;
  Spell_Counters.added++;
}

void Underline(int x0, int x1, int y) {
  if (PageSpell_Hooks.underline) PageSpell_Hooks.underline(PageSpell_Hooks.ctx, x0, x1, y + 2);
}

// A word being collected from a stretch of points.
struct Word {
  char16_t units[SPELL_WORD_MAX + 1];
  int n = 0;
  bool overlong = false;
  int first = -1, split = 0;
  void Add(char16_t c, int at) {
    if (first < 0) first = at;
    // An overlong word is dropped whole rather than cut, because a shortened form would be checked
    // as a different word.
    if (n >= SPELL_WORD_MAX) {
      overlong = true;
      return;
    }
    units[n++] = c;
  }
};

}  // namespace

// The word covers points [first, end). A split strictly inside that range is the first point of
// the part after a line break; any other value, such as the default 0, means one piece.
void Spell_Word(PageStops& s, int first, int split, int end, const char16_t* word, int n) {
  if (n < 1 || n > SPELL_WORD_MAX || first < 0 || end <= first || end > s.count) return;
  int answer = Lookup(word, n);
  if (answer >= 0) {
    Spell_Counters.reused++;
  } else {
    const bool ok = PageSpell_Hooks.check ? PageSpell_Hooks.check(word, n) : Check_Word(word, n);
    Spell_Counters.checks++;
    Store(word, n, ok);
    answer = ok;
  }
  if (answer) return;
  // The flag also goes on the hyphen of a divided word, which keeps the run unbroken for a later
  // search of the neighbouring points.
  for (int i = first; i < end; i++) s.stops[i].flags |= SP_MISSPELLED;
  const StopPoint& a = s.stops[first];
  // The point after the word, when there is one, ends the line; else the word's last point.
  const StopPoint& e = end < s.count ? s.stops[end] : s.stops[end - 1];
  if (split <= first || split >= end) {
    const int x1 = e.y == a.y ? e.x : s.stops[end - 1].x;
    Underline(a.x, x1, a.y);
    return;
  }
  // For a divided word, split - 1 is the hyphen's point, so the first underline runs up to the
  // hyphen and the second starts on the next line.
  Underline(a.x, s.stops[split - 1].x, a.y);
  const StopPoint& b = s.stops[split];
  Underline(b.x, e.y == b.y ? e.x : s.stops[end - 1].x, b.y);
}

int Spell_StopPoints(PageStops& s, int first, int end) {
  const auto start = std::chrono::steady_clock::now();
  if (first < 0) first = 0;
  if (end > s.count) end = s.count;
  Spell_Counters.pages++;
  // Old marks go before the options are tested, so a call with highlighting off still clears the
  // range.
  for (int i = first; i < end; i++) s.stops[i].flags &= ~static_cast<uint32_t>(SP_MISSPELLED);
  const PageSpellOptions& o = PageSpell_Options;
  if (!o.highlighting || !(o.target & 2)) return 0;
  PS_message("Spell Stop Points ", "[Begin]");
  int tested = 0;
  auto test = [&](Word& w, int endAt) {
    if (w.n > 0 && !w.overlong && w.first >= 0) {
      Spell_Word(s, w.first, w.split, endAt, w.units, w.n);
      tested++;
    }
    w = Word();
  };
  // The words of the stretch [a, b).
  auto words = [&](int a, int b) {
    Word w;
    for (int i = a; i < b; i++) {
      const StopPoint& p = s.stops[i];
      // A change of the parity flag separates neighbouring words even where no blank or
      // punctuation point lies between them.
      if (i > a && ((p.flags ^ s.stops[i - 1].flags) & SP_PARITY)) test(w, i);
      if (p.code == SP_NOCHAR) continue;
      const char16_t c = static_cast<char16_t>(Map_StopCode(p.code));
      if (p.code == 0x2D) {
        const StopPoint* q = i + 1 < b ? &s.stops[i + 1] : nullptr;
        // A hyphen whose next point sits on another baseline but has the same source column is a
        // line-end division. It is left out of the word, so "exam-" and "ple" are checked as
        // "example"; another hyphen ends the word.
        if (q && q->y != p.y && q->code < SP_BOX && q->column == p.column && w.n > 0) {
          w.split = i + 1;
          continue;
        }
        test(w, i);
        continue;
      }
      char16_t letters[3];
      if (int k = Expand_Ligature(c, letters)) {
        // The letters of a ligature share one point index, so a word can have more units than
        // points.
        for (int j = 0; j < k; j++) w.Add(letters[j], i);
        continue;
      }
      // An apostrophe stays only between letters: "don't" is one word, while in "dogs'" it ends
      // the word.
      if (c == 0x27 && o.handleAbbrevs && w.n > 0 && i + 1 < b && s.stops[i + 1].code < 256 &&
          IsLetter(static_cast<char16_t>(Map_StopCode(s.stops[i + 1].code)))) {
        w.Add(c, i);
        continue;
      }
      if (IsLetter(c)) {
        w.Add(c, i);
        continue;
      }
      test(w, i);
    }
    test(w, b);
  };
  int open = -1;
  for (int i = first; i < end; i++) {
    const StopPoint& p = s.stops[i];
    const bool breaks = p.code == SP_NOCHAR || (p.flags & SP_MATH);
    if (breaks) {
      const StopPoint* q = i + 1 < end ? &s.stops[i + 1] : nullptr;
      // A characterless point followed on the same line within 0 to 1 units does not end an open
      // stretch, so a word may continue across it; words() skips the point itself.
      const bool zeroWidth = p.code == SP_NOCHAR && !(p.flags & SP_MATH) && q && q->y == p.y && q->x - p.x <= 1 &&
                             q->x >= p.x && !(q->flags & SP_MATH);
      if (zeroWidth && open >= 0) continue;
      if (open >= 0) words(open, i);
      open = -1;
      continue;
    }
    if (p.code == SP_BOX) {
      if (open >= 0) words(open, i);
      open = -1;
      continue;
    }
    if (open < 0) open = i;
  }
  if (open >= 0) words(open, end);
  const long ms =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  char text[64];
  snprintf(text, sizeof text, " %d words in %ld ms", tested, ms);
  PS_message("Spell: scanned ", text);
  return tested;
}

void Age_Spell_WordCache() {
  // Without a scan since the last ageing no word had a chance to be marked again, and a second run
  // would empty the cache.
  if (Spell_Counters.pages < 1) return;
  int write = 0, removed = 0;
  for (int at = 0; at < g_used;) {
    const int size = 1 + (g_cells[at] & 0xFF);
    if (g_cells[at] & kUsedMark) {
      // Survivors slide down over dropped entries. The ranges may overlap, hence memmove, and size
      // was read before the header could be overwritten.
      if (write != at) memmove(&g_cells[write], &g_cells[at], static_cast<size_t>(size) * sizeof(uint16_t));
      g_cells[write] &= static_cast<uint16_t>(~kUsedMark);
      write += size;
    } else {
      removed++;
    }
    at += size;
  }
  g_used = write;
  char text[128];
  snprintf(text, sizeof text, "Checks=%d, Reused=%d, Added=%d, Obs=%d, CacheSize=%d/%d", Spell_Counters.pages,
           Spell_Counters.reused, Spell_Counters.added, removed, g_used, SPELL_CACHE_CELLS);
  PS_message("INFO: Word Cache: ", text);
  Spell_Counters.pages = Spell_Counters.reused = Spell_Counters.added = 0;
}

void Reset_Spell_WordCache() { g_used = 0; }

int Spell_WordCacheSize() { return g_used; }
