// The page view's records without a window: the page cache on a counting bitmap factory, stop
// points and the page table on arrays the tests fill, the spelling marks with a stand-in speller,
// and the geometry's arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "texview/editstatus.h"
#include "texview/hyperspecial.h"
#include "texview/pagecache.h"
#include "texview/pagespell.h"
#include "texview/pagestops.h"
#include "texview/viewlayout.h"

namespace {

// ---- The page cache --------------------------------------------------------------------------

int g_bitmaps = 0, g_made = 0;
// While set, MakeBitmap returns null before touching either counter, so a failed attempt appears
// in neither g_bitmaps nor g_made.
bool g_failMaking = false;
void* MakeBitmap(int, int) {
  if (g_failMaking) return nullptr;
  // g_bitmaps counts live bitmaps, because FreeBitmap lowers it again. g_made just rises until
  // SetUp zeroes it, so an unchanged g_made across a paint proves that bitmaps were reused.
  g_bitmaps++, g_made++;
  return new int(0);
}
void FreeBitmap(void* b) {
  g_bitmaps--;
  delete static_cast<int*>(b);
}

class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing comes before the counters are zeroed: a bitmap left from an earlier test and freed
    // after that would push g_bitmaps below zero.
    Clear_PageCache();
    PageCache.factory = {MakeBitmap, nullptr, FreeBitmap};
    PageCache.budget = PAGECACHE_BUDGET_START;
    g_bitmaps = g_made = 0;
    g_failMaking = false;
  }
  void TearDown() override { Clear_PageCache(); }
  // One paint showing these pages: hits stay, misses get an entry.
  void Paint(const std::vector<int>& pages, int w, int h) {
    // Ageing happens once per paint and before the lookups, so all pages of one call count as used
    // by the same paint.
    Age_PageCache();
    for (int p : pages) {
      if (Find_PageCache_Entry(p, w, h) < 0) {
        // A failed ASSERT here returns from Paint alone; the calling test goes on with the pages
        // allocated so far.
        ASSERT_GE(Alloc_PageCache_Bitmap(p, w, h), 0) << "page " << p;
      }
    }
  }
  // Invalidated entries can stay within count with valid off, so the set is built from the valid
  // ones; count alone doesn't tell which pages are cached.
  std::set<int> Valid() {
    std::set<int> v;
    for (int i = 0; i < PageCache.count; i++)
      if (PageCache.entries[i].valid) v.insert(PageCache.entries[i].page);
    return v;
  }
};

TEST_F(PageCacheTest, FortyPagesInTurnKeepAtMost32AndTheOldestGoFirst) {
  for (int p = 0; p < 40; p++) {
    Paint({p}, 100, 100);
    EXPECT_LE(PageCache.count, PAGECACHE_ENTRIES);
  }
  std::set<int> v = Valid();
  EXPECT_TRUE(v.count(39) && v.count(38)) << "the newest pages stay";
  EXPECT_FALSE(v.count(0)) << "the oldest page went";
  EXPECT_EQ(g_bitmaps, PageCache.count) << "every dropped entry freed its bitmap";
}

TEST_F(PageCacheTest, PagesInUseSurviveBudgetPressure) {
  PageCache.budget = 10000;  // area limit 40000: four pages of 100 x 100
  Paint({0, 1, 2, 3, 4, 5}, 100, 100);
  EXPECT_EQ(Valid(), (std::set<int>{0, 1, 2, 3, 4, 5})) << "one paint's pages are all kept, past the limit";
  Paint({0, 1}, 100, 100);   // 0 and 1 in use, 2..5 were in use before
  Paint({6}, 100, 100);      // now 0 and 1 were used before; 2..5 by nobody
  std::set<int> v = Valid();
  EXPECT_TRUE(v.count(0) && v.count(1) && v.count(6));
  // Seven pages were painted in all, 70000 pixels if none went. The bound of 60000 therefore holds
  // only when at least one page was dropped, and leaves two pages of slack over the limit.
  EXPECT_LE(PageCache_Area(), 40000 + 2 * 10000) << "the unused pages went";
}

TEST_F(PageCacheTest, InvalidationFromPage5KeepsTheEarlierPages) {
  Paint({0, 1, 2, 3, 4, 5, 6, 7}, 50, 70);
  // Eight bitmaps exist at this point. Pages 5 to 7 are painted again below and must take the
  // three that the invalidation released, leaving the total at eight.
  const int made = g_made;
  Invalidate_PageCache("InvalidateBuffer/Pages", 5);
  EXPECT_EQ(Valid(), (std::set<int>{0, 1, 2, 3, 4}));
  Paint({5, 6, 7}, 50, 70);
  EXPECT_EQ(g_made, made) << "the freed entries' bitmaps are reused for pages of the same size";
  EXPECT_EQ(Valid().size(), 8u);
  Invalidate_PageCache("RestartTeX", 0);
  EXPECT_TRUE(Valid().empty());
}

TEST_F(PageCacheTest, ANewSizeNeverHitsAndReusesOnlyItsOwnSize) {
  Paint({0, 1}, 100, 140);
  // Page 0 is cached at 100 x 140. The lookup compares the size as well as the page, and -1 is its
  // answer for a miss.
  EXPECT_EQ(Find_PageCache_Entry(0, 200, 280), -1);
  Invalidate_PageCache("RestartTeX", 0);
  const int made = g_made;
  Paint({0}, 200, 280);
  EXPECT_EQ(g_made, made + 1) << "a free bitmap of another size is not drawn over";
  Paint({1}, 100, 140);
  EXPECT_EQ(g_made, made + 1) << "the old size's free bitmap serves the old size";
}

TEST_F(PageCacheTest, APageBeyondFourTimesTheBudgetGetsNoEntry) {
  // The limit becomes 4 * 1000 = 4000 pixels. Page 0 needs 30 * 30 = 900 and fits; page 1 would
  // need 10000 even with the cache to itself, so dropping page 0 could not help.
  PageCache.budget = 1000;
  Paint({0}, 30, 30);
  EXPECT_EQ(Alloc_PageCache_Bitmap(1, 100, 100), -1) << "10000 pixels never fit within 4000";
  EXPECT_EQ(Valid(), (std::set<int>{0})) << "and the cache was not emptied for it";
  // The cache is cleared next so that no free bitmap can be reused. 10 x 10 is well within the
  // 4000 pixels, which leaves the failing factory as the reason for -1.
  g_failMaking = true;
  Clear_PageCache();
  EXPECT_EQ(Alloc_PageCache_Bitmap(0, 10, 10), -1) << "no bitmap with an empty cache";
}

// ---- Stop points --------------------------------------------------------------------------------

StopPoint g_stops[STOPPOINT_COUNT + 1];
PageRegion g_regions[PAGEREGION_COUNT];

// Each call hands out the same two global arrays, so a new PageStops takes over the storage of the
// one before it; the older one must not be read afterwards.
PageStops Fresh() {
  // Wipes the points of the previous test, including the one element past STOPPOINT_COUNT, so no
  // old flags or columns show through. g_regions is not wiped; the new record starts with zero
  // counts instead.
  memset(g_stops, 0, sizeof g_stops);
  PageStops s{};
  s.stops = g_stops;
  s.regions = g_regions;
  return s;
}

// The height argument is stored in the record's width field. The default file number puts all
// points made without one into the same source file.
StopPoint P(int x, int y, uint16_t code, int line, int column, uint32_t flags = 0, int file = 100, int height = 10) {
  StopPoint p{};
  p.x = x, p.y = y, p.code = code, p.width = static_cast<uint16_t>(height), p.flags = flags;
  p.file = file, p.line = line, p.column = column;
  return p;
}

// Writes at index count and then raises it, with no check of the bound: a test must not push more
// points than g_stops holds.
void Push(PageStops& s, const StopPoint& p) { s.stops[s.count++] = p; }

// A source of lines ("text" per line, '\' at the end: continued on the next physical line).
std::map<int, std::string> g_lines;
// Columns count from 1 and the file number is ignored. For "a b", columns 1 to 4 give CHAR, BLANK,
// CHAR and END, and column 5 gives NONE. An unknown line or a column below 1 gives NONE too.
SourceProbe LinesProbe(int32_t, int32_t line, int32_t column) {
  auto it = g_lines.find(line);
  if (it == g_lines.end() || column < 1) return PROBE_NONE;
  std::string text = it->second;
  const bool continued = !text.empty() && text.back() == '\\';
  // The backslash is removed before lengths are compared, so the end lies on its own column: "ab\"
  // answers PROBE_END_CONTINUED at column 3.
  if (continued) text.pop_back();
  const size_t c = static_cast<size_t>(column - 1);
  if (c < text.size()) return text[c] == ' ' ? PROBE_BLANK : PROBE_CHAR;
  return c == text.size() ? (continued ? PROBE_END_CONTINUED : PROBE_END) : PROBE_NONE;
}

TEST(StopPointsTest, ABlankGetsAVirtualPointHalfwayBetweenItsCharacters) {
  PageStops s = Fresh();
  g_lines = {{3, "a b"}};
  Push(s, P(100, 50, 'a', 3, 1));
  Push(s, P(110, 50, SP_NOCHAR, 3, 2));  // the run's end, one column past "a"
  Push(s, P(130, 50, 'b', 3, 3));
  Push(s, P(140, 50, SP_NOCHAR, 3, 4));
  // The result is the number of points added: one for the blank at column 2 and one for the line's
  // end at column 4. With the four real points that makes six.
  EXPECT_EQ(StopPoints(s, 0, LinesProbe), 2);
  ASSERT_EQ(s.count, 6);
  const StopPoint& v = s.stops[2];
  EXPECT_EQ(v.code, SP_NOCHAR);
  EXPECT_EQ(v.line, 3);
  EXPECT_EQ(v.column, 3);
  // (110 + 130) / 2 = 120. The insertion moves "b" from index 2 to index 3.
  EXPECT_EQ(v.x, 120) << "halfway between the end of \"a\" and \"b\"";
  EXPECT_EQ(s.stops[3].code, 'b') << "real points keep their order";
  // The line's end: no next point on the baseline, the previous one gives the distance.
  EXPECT_EQ(s.stops[5].line, 4);
  EXPECT_EQ(s.stops[5].column, 1);
  // The last two real points on the baseline are 10 apart, so the point goes to 140 + 10 = 150.
  EXPECT_EQ(s.stops[5].x, 140 + (140 - 130));
}

TEST(StopPointsTest, ALineEndGetsColumnOneOfTheNextLineUnlessTheNextCharacterIsThere) {
  struct Case {
    int nextColumn;
    int added;
  } cases[] = {{1, 0}, {3, 1}};
  for (const Case& c : cases) {
    PageStops s = Fresh();
    g_lines = {{5, "word"}, {6, "  next"}};
    Push(s, P(100, 50, 'd', 5, 4));
    Push(s, P(110, 50, SP_NOCHAR, 5, 5));
    Push(s, P(20, 80, 'n', 6, c.nextColumn));
    EXPECT_EQ(StopPoints(s, 0, LinesProbe), c.added) << "next at column " << c.nextColumn;
    if (c.added) {
      EXPECT_EQ(s.stops[2].line, 6);
      EXPECT_EQ(s.stops[2].column, 1);
      EXPECT_EQ(s.stops[2].x, 110 + 10) << "no neighbour on the baseline: half the height";
    }
  }
  // A line continued on the next physical line ends with its joining blank (kind 1).
  PageStops s = Fresh();
  g_lines = {{7, "ab\\"}};
  Push(s, P(100, 50, 'b', 7, 2));
  Push(s, P(110, 50, SP_NOCHAR, 7, 3));
  EXPECT_EQ(StopPoints(s, 0, LinesProbe), 1);
  EXPECT_EQ(s.stops[2].line, 7);
  EXPECT_EQ(s.stops[2].column, 4);
}

TEST(StopPointsTest, MathAndFullArraysGetNoVirtualPoints) {
  PageStops s = Fresh();
  g_lines = {{1, "x y"}};
  Push(s, P(10, 50, 'x', 1, 1, SP_MATH));
  Push(s, P(20, 50, SP_NOCHAR, 1, 2, SP_MATH));
  // Column 2 of "x y" is a blank, which gave a virtual point in the first test; here SP_MATH on
  // the run suppresses it.
  EXPECT_EQ(StopPoints(s, 0, LinesProbe), 0);
  // A full array: the virtual point would take a slot not yet read.
  s = Fresh();
  // Two points go in per step, so the final count equals STOPPOINT_COUNT only if that is even.
  // Every pair ends at the blank in column 2 and would ask for a virtual point if there were room.
  for (int i = 0; i < STOPPOINT_COUNT; i += 2) {
    Push(s, P(i, 50, 'a', 1, 1));
    Push(s, P(i + 1, 50, SP_NOCHAR, 1, 2));
  }
  EXPECT_EQ(StopPoints(s, 0, LinesProbe), 0);
  EXPECT_EQ(s.count, STOPPOINT_COUNT) << "real points are never dropped";
}

// Gives pages 3, 4 and 5 four points each, at indexes 0-3, 4-7 and 8-11, with lines page * 10 + k.
// Each page's rectangle is added before its points, and the table is closed after the last page.
PageStops ThreePages() {
  PageStops s = Fresh();
  for (int page = 3; page <= 5; page++) {
    Add_PageRect(s, page, 0, 0, 100, 100, 612, 792);
    for (int k = 0; k < 4; k++) Push(s, P(10 * k, 50, 'a', page * 10 + k, 1));
  }
  Close_PageTable(s);
  return s;
}

TEST(StopPointsTest, CursorsOnPagesBeforeInsideAndAfterTheDrawnOnes) {
  PageStops s = ThreePages();
  PCursor c{};
  c.page = 7;
  ASSERT_EQ(PCursor2SPoint(s, c), 1);
  EXPECT_EQ(c.side, 1);
  EXPECT_EQ(c.index, 11) << "the last stop point";
  c.page = 1;
  PCursor2SPoint(s, c);
  EXPECT_EQ(c.side, -1);
  EXPECT_EQ(c.index, 0);
  // Page 4 starts at index 4, so offset 9 would mean index 13, beyond even the last page; the
  // result is held at 7, the end of page 4.
  c.page = 4, c.offset = 9;
  PCursor2SPoint(s, c);
  EXPECT_EQ(c.index, 7) << "an offset past the page stays on its last point";
  c.side = 0, c.index = 5;
  ASSERT_EQ(SPoint2PCursor(s, c), 1);
  EXPECT_EQ(c.page, 4);
  EXPECT_EQ(c.offset, 1);
  EXPECT_EQ(c.line, 41);
  PageStops gap = Fresh();
  Add_PageRect(gap, 2, 0, 0, 1, 1, 1, 1);
  Push(gap, P(0, 0, 'a', 1, 1));
  Add_PageRect(gap, 4, 0, 0, 1, 1, 1, 1);
  c.page = 3;
  EXPECT_EQ(PCursor2SPoint(gap, c), 0) << "a page inside the range that was not drawn";
}

TEST(StopPointsTest, SearchStopPointFindsTheLineWithin19Columns) {
  PageStops s = Fresh();
  for (int k = 0; k < 5; k++) Push(s, P(10 * k, 50, 'a', 12, 10 + k));
  Push(s, P(60, 50, 'a', 13, 40));
  PCursor c{};
  c.line = 12, c.column = 39;  // 25 columns past the line's last point
  EXPECT_EQ(Search_StopPoint(s, c, nullptr), 0);
  c.column = 30;
  ASSERT_EQ(Search_StopPoint(s, c, nullptr), 1);
  EXPECT_EQ(c.index, 4);
  // The search starts from index 5, a point of another line, and still has to find the exact
  // match: column 12 is 10 + 2, index 2.
  c.line = 12, c.column = 12, c.index = 5;
  ASSERT_EQ(Search_StopPoint(s, c, nullptr), 1);
  EXPECT_EQ(c.index, 2);
}

TEST(StopPointsTest, StepsOverRunsAndWords) {
  PageStops s = Fresh();
  // "ab cd": a b (run end) c d (run end)
  Push(s, P(0, 50, 'a', 1, 1));
  Push(s, P(10, 50, 'b', 1, 2));
  Push(s, P(20, 50, SP_NOCHAR, 1, 3));
  Push(s, P(30, 50, 'c', 1, 4));
  Push(s, P(40, 50, 'd', 1, 5));
  Push(s, P(50, 50, SP_NOCHAR, 1, 6));
  EXPECT_EQ(Next_Source_SP(s, 0), 1);
  // Word steps in both directions stop at run ends, here 2 and 5, and not at the first letter of
  // the next word, which is index 3.
  EXPECT_EQ(Next_Word_SP(s, 0), 2);
  EXPECT_EQ(Next_Word_SP(s, 3), 5);
  EXPECT_EQ(Prev_Word_SP(s, 5), 2);
  EXPECT_EQ(Source_Run_Start(s, 4), 3);
  EXPECT_EQ(Next_Source_SP(s, 5), 5) << "no step past the last point";
}

TEST(StopPointsTest, TheWordUnderTheMouseSkipsHyphensAndExpandsLigatures) {
  PageStops s = Fresh();
  // "ofﬁ-" marked misspelled: o, f, the fi ligature in slot 12, a hyphen.
  const uint16_t codes[] = {'o', 'f', 12, 0x2D};
  for (int k = 0; k < 4; k++) Push(s, P(10 * k, 50, codes[k], 2, k + 1, SP_MISSPELLED));
  Push(s, P(40, 50, SP_NOCHAR, 2, 5));
  // The mouse at (12, 48) is nearest the "f" at (10, 50), in the middle of the word, so the word
  // has to be collected in both directions from there.
  ASSERT_GE(Find_Nearest_SP(s, 12, 48, false), 0);
  ASSERT_TRUE(s.hitWord.valid);
  EXPECT_EQ(std::u16string(s.hitWord.text, s.hitWord.length), u"offi");
  EXPECT_EQ(s.hitWord.first.column, 1);
  // The hyphen adds nothing to the text, yet its point, column 4, is the word's last one. Three
  // characters give four units because slot 12 expands to "fi".
  EXPECT_EQ(s.hitWord.last.column, 4);
  EXPECT_EQ(Find_Nearest_SP(s, 500, 500, false), -1) << "nothing within reach";
  // The table maps a ligature slot to one Unicode character, U+FB00 for ff and U+FB04 for ffl; the
  // split into letters takes place when the word's text is built.
  EXPECT_EQ(CharMap[27], 0xFB00);
  EXPECT_EQ(CharMap[15], 0xFB04);
  EXPECT_EQ(CharMap['A'], 'A');
}

// ---- Spelling marks --------------------------------------------------------------------------------

std::vector<std::u16string> g_asked;
std::set<std::u16string> g_known;
std::vector<std::vector<int>> g_lines_drawn;
// Records every call, repeats included, so a word missing from g_asked was either not tested or
// answered by the word cache. Words outside g_known count as misspelled.
bool Speller(const char16_t* w, int n) {
  g_asked.emplace_back(w, n);
  return g_known.count(std::u16string(w, n)) > 0;
}
void Line(void*, int x0, int x1, int y) { g_lines_drawn.push_back({x0, x1, y}); }

class PageSpellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Category 11 is TeX's code for letters. In ASCII c - 32 is the matching capital, so both
    // cases are set; the apostrophe and the hyphen are left as they are.
    for (int c = 'a'; c <= 'z'; c++) PSEdit_LowCatCodes[c] = PSEdit_LowCatCodes[c - 32] = 11;
    PageSpell_Hooks = {Speller, Line, nullptr};
    PageSpell_Options = PageSpellOptions{};
    PageSpell_Options.target = 3;
    // The word cache outlives a test. Without the reset an answer kept from an earlier one could
    // spare the Speller call that g_asked is expected to show.
    Reset_Spell_WordCache();
    g_asked.clear();
    g_lines_drawn.clear();
    g_known = {u"don't", u"word", u"don", u"t"};
    s = Fresh();
  }
  // A word of text as one run on a baseline from x, one column per character.
  void Text(const std::u16string& text, int x, int y, int line, int column, uint32_t flags = 0) {
    for (size_t i = 0; i < text.size(); i++)
      Push(s, P(x + 10 * static_cast<int>(i), y, text[i], line, column + static_cast<int>(i), flags));
    Push(s, P(x + 10 * static_cast<int>(text.size()), y, SP_NOCHAR, line,
              column + static_cast<int>(text.size()), flags));
  }
  PageStops s;
};

TEST_F(PageSpellTest, AHyphenatedWordIsTestedWholeAndUnderlinedInTwoPieces) {
  // "exam-" at the end of one printed line, "ple" on the next; TeX's hyphen has the source
  // column of the letter after it.
  const char16_t first[] = u"exam-";
  for (int i = 0; i < 5; i++) Push(s, P(100 + 10 * i, 50, first[i], 1, i < 4 ? i + 1 : 5));
  for (int i = 0; i < 3; i++) Push(s, P(10 + 10 * i, 80, u"ple"[i], 1, 5 + i));
  // Only the second piece is closed by a run end. The first stops at its hyphen with no such
  // point, as the word goes on at the next baseline.
  Push(s, P(40, 80, SP_NOCHAR, 1, 8));
  Spell_StopPoints(s, 0, s.count);
  EXPECT_EQ(g_asked, (std::vector<std::u16string>{u"example"}));
  ASSERT_EQ(g_lines_drawn.size(), 2u);
  // 140 is the x of the hyphen itself, so the line covers "exam" without it. Both underlines lie 2
  // below their baselines, 50 and 80.
  EXPECT_EQ(g_lines_drawn[0], (std::vector<int>{100, 140, 52}));
  EXPECT_EQ(g_lines_drawn[1], (std::vector<int>{10, 40, 82}));
  EXPECT_TRUE(s.stops[0].flags & SP_MISSPELLED);
}

TEST_F(PageSpellTest, AnApostropheJoinsTheWordOnlyWithAbbreviationsOn) {
  Text(u"don't", 0, 50, 1, 1);
  Spell_StopPoints(s, 0, s.count);
  EXPECT_EQ(g_asked, (std::vector<std::u16string>{u"don't"}));
  g_asked.clear();
  Reset_Spell_WordCache();
  PageSpell_Options.handleAbbrevs = 0;
  Spell_StopPoints(s, 0, s.count);
  EXPECT_EQ(g_asked, (std::vector<std::u16string>{u"don", u"t"}));
}

TEST_F(PageSpellTest, MathIsNeverTestedAndHyphensSplitWords) {
  Text(u"xyzzy", 0, 50, 1, 1, SP_MATH);
  // This hyphen has a source column of its own, 4, followed by "r" at 5. The hyphen TeX inserted
  // in the test above shares its column with the next letter.
  Text(u"qwe-rty", 0, 80, 2, 1);
  Spell_StopPoints(s, 0, s.count);
  EXPECT_EQ(g_asked, (std::vector<std::u16string>{u"qwe", u"rty"}));
  // The math run holds indexes 0 to 5: five letters and the run end.
  for (int i = 0; i < 6; i++) EXPECT_FALSE(s.stops[i].flags & SP_MISSPELLED);
}

TEST_F(PageSpellTest, SourceOnlyTargetClearsEveryMark) {
  Text(u"qqq", 0, 50, 1, 1);
  Spell_StopPoints(s, 0, s.count);
  ASSERT_TRUE(s.stops[0].flags & SP_MISSPELLED);
  // The flags live in the stop points and survive from one call to the next, so the second call
  // has to remove the old marks, not merely skip the testing.
  PageSpell_Options.target = 1;
  g_asked.clear();
  Spell_StopPoints(s, 0, s.count);
  EXPECT_TRUE(g_asked.empty());
  for (int i = 0; i < s.count; i++) EXPECT_FALSE(s.stops[i].flags & SP_MISSPELLED);
}

TEST_F(PageSpellTest, ARepaintIsAnsweredByTheCacheAndAgeingDropsUnseenWords) {
  Text(u"word", 0, 50, 1, 1);
  Text(u"qqq", 0, 80, 2, 1);
  Spell_StopPoints(s, 0, s.count);
  Age_Spell_WordCache();
  const size_t asked = g_asked.size();
  Spell_StopPoints(s, 0, s.count);
  EXPECT_EQ(g_asked.size(), asked) << "no speller call for words on screen";
  // Each of the two calls underlined "qqq" once; "word" is known and draws nothing.
  EXPECT_EQ(g_lines_drawn.size(), 2u) << "the misspelled word is underlined again from the cache";
  Age_Spell_WordCache();
  const int size = Spell_WordCacheSize();
  // Set by hand in place of a real paint: no word is looked up before the next ageing, which
  // therefore empties the cache.
  Spell_Counters.pages = 1;  // a paint that showed none of them
  Age_Spell_WordCache();
  EXPECT_LT(Spell_WordCacheSize(), size);
  EXPECT_EQ(Spell_WordCacheSize(), 0);
}

TEST_F(PageSpellTest, AWordOfMoreThan62UnitsIsNotTested) {
  std::u16string longWord(70, u'a');
  Text(longWord, 0, 50, 1, 1);
  Text(u"qqq", 0, 80, 2, 1);
  Spell_StopPoints(s, 0, s.count);
  // The overlong word is passed over as a whole, with no shortened form offered to the speller,
  // and the scan carries on with the next word.
  EXPECT_EQ(g_asked, (std::vector<std::u16string>{u"qqq"}));
  std::u16string exact(62, u'b');
  s = Fresh();
  Text(exact, 0, 50, 1, 1);
  Spell_StopPoints(s, 0, s.count);
  EXPECT_EQ(g_asked.back(), exact) << "62 units are still one word";
}

// ---- Geometry -------------------------------------------------------------------------------------

TEST(ViewLayoutTest, ZoomLimitsAndFit) {
  ViewLayout v;
  Init_View_Layout(v, 595, 842);
  EXPECT_EQ(v.pageWidth, 1190);
  EXPECT_EQ(v.virtualWidth, 1206);
  // At zoom 1 a page is twice its given size, 1190 x 1684. The 16 added here and to the virtual
  // width gives a pitch of 1700 per row.
  EXPECT_EQ(v.pitch, 842 * 2 + 16);
  EXPECT_FLOAT_EQ(Set_Zoom(v, 0.01f), 0.025f);
  // The upper limit depends on the page: 32000 / 1190 is about 26.9, the zoom at which the page is
  // 32000 pixels wide.
  EXPECT_FLOAT_EQ(Set_Zoom(v, 1000), 32000.0f / 1190.0f);
  EXPECT_LE(v.pageWidth, 32000);
}

TEST(ViewLayoutTest, ScrollClampCentresAWideWindow) {
  ViewLayout v;
  Init_View_Layout(v, 595, 842);
  v.clientWidth = 1400, v.scrollX = 50;
  Clamp_Scroll(v);
  // A window wider than the content gives a negative scroll position, (1206 - 1400) / 2 = -97,
  // which replaces the 50 set before. In a narrower window the range ends at 1206 - 600 = 606.
  EXPECT_EQ(v.scrollX, (1206 - 1400) / 2);
  v.clientWidth = 600, v.scrollX = 5000, v.scrollY = -3;
  Clamp_Scroll(v);
  EXPECT_EQ(v.scrollX, 606);
  EXPECT_EQ(v.scrollY, 0);
}

TEST(ViewLayoutTest, ThumbDragsWheelAndSteps) {
  ViewLayout v;
  Init_View_Layout(v, 595, 842);
  // 1700 * 5 / 2 = 4250, which is two rows of 1700 and 850 left over. With an extra column each
  // row holds two pages, so the same position starts at page 4.
  Set_VerticalPosition(v, v.pitch * 5 / 2);
  EXPECT_EQ(v.page, 2);
  EXPECT_EQ(v.scrollY, v.pitch / 2);
  v.extraColumns = 1;
  Set_VerticalPosition(v, v.pitch * 5 / 2);
  EXPECT_EQ(v.page, 4);
  int acc = 0;
  // Half a notch gives no step but stays in acc; the second half completes 120, yields one step
  // and leaves nothing over.
  EXPECT_EQ(Wheel_Steps(&acc, 60, 120), 0);
  EXPECT_EQ(Wheel_Steps(&acc, 60, 120), 1);
  EXPECT_EQ(acc, 0);
  EXPECT_EQ(Scroll_Delta(-1, 0, 800, 100, 5000), 1 - 50);
  EXPECT_EQ(Scroll_Delta(2, 0, 800, 100, 5000), 401);
  // The result is a distance from the current position 100, not a target: 5000 - 100 = 4900 to the
  // end and -100 to the start. An unknown code such as 9 moves nothing.
  EXPECT_EQ(Scroll_Delta(3, 0, 800, 100, 5000), 4900);
  EXPECT_EQ(Scroll_Delta(0, 0, 800, 100, 5000), -100);
  EXPECT_EQ(Scroll_Delta(9, 0, 800, 100, 5000), 0);
}

TEST(ViewLayoutTest, FitsHistoryAndSaturatedScrolls) {
  ViewLayout v;
  Init_View_Layout(v, 595, 842);
  v.clientWidth = 1206, v.clientHeight = 900;
  EXPECT_FLOAT_EQ(Fit_Zoom_Value(v, 1), 1.0f) << "(1206 - 16) / 1 / 1190";
  EXPECT_FLOAT_EQ(Fit_Zoom_Value(v, 2), (900.0f - 16) / (842 * 2));
  // Mode 0 gives the smaller of the two fits here: 884 / 1684, about 0.52, against 1.0 for the
  // width.
  EXPECT_FLOAT_EQ(Fit_Zoom_Value(v, 0), (900.0f - 16) / (842 * 2));
  v.extraColumns = 1;
  EXPECT_FLOAT_EQ(Fit_Zoom_Value(v, 1), (1206.0f - 16 - 8) / 2 / 1190);
  v.extraColumns = 0;

  // A 2 x 2 rectangle zooms by at most 44; repeated, the zoom stops at the page's 32000 pixels.
  ViewLayout f = v;
  ASSERT_TRUE(Fit_Rectangle(f, 100, 100, 102, 102));
  // The zoom of v is 1, so 44 lies above the maximum of about 26.9 and the expected value is
  // Zoom_Max.
  EXPECT_FLOAT_EQ(f.zoom, 44.0f * v.zoom > Zoom_Max(v) ? Zoom_Max(v) : 44.0f * v.zoom);
  for (int i = 0; i < 10; i++) Fit_Rectangle(f, 10, 10, 12, 12);
  EXPECT_LE(f.pageWidth, 32000);
  EXPECT_GT(f.pageHeight, 0);
  EXPECT_FALSE(Fit_Rectangle(f, 5, 5, 5, 90)) << "an empty side does nothing";

  // Zoom about the window centre keeps the centre's page point in place.
  ViewLayout c = v;
  c.scrollX = 0, c.scrollY = 300;
  const double before = (c.clientHeight / 2 - c.margin + c.scrollY) / c.zoom;
  Zoom_Centered(c, 2.0f);
  EXPECT_NEAR((c.clientHeight / 2 - c.margin + c.scrollY) / c.zoom, before, 1.0);

  // Steps of scripts' amounts times 8 saturate at the ends instead of wrapping.
  EXPECT_EQ(Scroll_Target(100, Scroll_Delta64(4, INT32_MAX, 800, 100, 5000), 5000), 5000);
  EXPECT_EQ(Scroll_Target(100, Scroll_Delta64(-4, INT32_MAX, 800, 100, 5000), 5000), 0);
  EXPECT_EQ(Scroll_Target(INT32_MAX - 1, Scroll_Delta64(0, INT32_MIN, 800, INT32_MAX - 1, INT32_MAX), INT32_MAX), 0);

  // 130 pushes keep the newest 128 in order; 129 pops return through them, then nothing.
  ViewHistory h;
  for (int i = 0; i < 130; i++) {
    ViewState s{};
    s.page = i;
    h.Push(s);
  }
  EXPECT_EQ(h.count, 128);
  EXPECT_EQ(h.entries[0].page, 2);
  EXPECT_EQ(h.entries[127].page, 129);
  int pops = 0, last = 1000;
  ViewState s;
  // One attempt more than there are entries: the 129th Pop returns false and ends the loop. The
  // strictly falling page numbers, from 129 down to 2, prove the order.
  for (int i = 0; i < 129; i++) {
    if (!h.Pop(&s)) break;
    EXPECT_LT(s.page, last);
    last = s.page;
    pops++;
  }
  EXPECT_EQ(pops, 128);
  EXPECT_EQ(last, 2);
}

// ---- Links of "html:" specials -----------------------------------------------------------------

TEST(HyperAnchorTest, ActionsOfAnchors) {
  struct Case {
    const char* special;
    HyperAction action;
    const char* value;
  } cases[] = {
      {"html:<a href=\"#sec:intro\">", HYPER_GOTO_LABEL, "sec:intro"},
      {"HTML:<A HREF='http://example.org/x'>", HYPER_SHELL, "http://example.org/x"},
      {"html:<a name=\"eq.1\">", HYPER_BOOKMARK, "eq.1"},
      {"html:<a name=\"top\" href=\"#end\">", HYPER_GOTO_LABEL, "end"},
      {"html:<a do=\"(x) gotoline\">", HYPER_CALL_EDITOR, "(x) gotoline"},
      // A command line from a document's link is refused.
      {"html:<a do=\"-run /bin/sh\">", HYPER_REFUSED, "-run /bin/sh"},
      {"html:<a href>", HYPER_NO_ADDRESS, ""},
      {"html:<a class=\"x\" href=\"#y\">", HYPER_NO_ADDRESS, ""},
      {"html:</a>", HYPER_NONE, ""},
      {"src:12 file.tex", HYPER_NONE, ""},
      {"html:", HYPER_NONE, ""},
      {nullptr, HYPER_NONE, ""},
  };
  for (const Case& c : cases) {
    HyperAnchor a = Parse_HyperAnchor(c.special);
    EXPECT_EQ(a.action, c.action) << (c.special ? c.special : "null");
    // For HYPER_NO_ADDRESS just the action is compared, so the empty strings in those rows make no
    // claim about the value.
    if (c.action != HYPER_NO_ADDRESS) {
      EXPECT_EQ(a.value, c.value) << (c.special ? c.special : "null");
    }
  }
}

// ---- Status fields ---------------------------------------------------------------------------------

TEST(EditStatusTest, CommandStateBits) {
  PSEditBuffer* b = Buffer_New("status-test.tex");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Insert_Lines(b, 0, 6), 6);
  Viewport* v = Create_View(b, 16);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Editor_CommandState(nullptr), 0u);
  EXPECT_EQ(Editor_CommandState(v) & 3u, 1u) << "a view, no selection";
  v->regStart = EditPos{0, 0};
  v->regEnd = EditPos{0, 3};
  EXPECT_EQ(Editor_CommandState(v) & 2u, 2u);
  v->regEnd = EditPos{0, 0};
  b->flags |= BUF_MODIFIED;
  EXPECT_EQ(Editor_CommandState(v) & 48u, 48u) << "save and save all";
  b->flags &= ~BUF_MODIFIED;
  EXPECT_EQ(Editor_CommandState(v) & 48u, 0u);
  std::vector<std::pair<int, std::string>> fields;
  // Static because a lambda without captures is needed for the conversion to a plain function
  // pointer, and such a lambda can still use a static local.
  static std::vector<std::pair<int, std::string>>* seen;
  seen = &fields;
  EditStatus_SetField = [](int id, const char* text) { seen->emplace_back(id, text); };
  Reset_Editor_Status();
  v->cursor = EditPos{4, 2};
  Update_Editor_Status(v);
  ASSERT_GE(fields.size(), 2u);
  EXPECT_EQ(fields[0], std::make_pair(301, std::string("5:3")));
  EXPECT_EQ(fields[1], std::make_pair(303, std::string("Edit")));
  fields.clear();
  Update_Editor_Status(v);
  EXPECT_EQ(fields.size(), 1u) << "the mode only when it changes";
  Update_Editor_Status(nullptr);
  EXPECT_EQ(fields.back(), std::make_pair(303, std::string("")));
  // The hook writes into the local vector through seen, so it is removed before the test ends and
  // fields is destroyed.
  EditStatus_SetField = nullptr;
  Kill_Buffer(b);
}

}  // namespace
