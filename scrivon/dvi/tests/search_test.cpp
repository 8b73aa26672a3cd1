// The searches over small DVI files built here: the text matchers' cases as one table, the label
// search (exact, fuzzy, line labels, page labels), the source search's distances and precedence,
// and the link targets handed to the driver.
#include <cstring>
#include <string>
#include <vector>

#include "dvi/dvidraw.h"
#include "dvi/dvisearch.h"
#include "dvitest.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"

using namespace dvitest;

namespace {

// Character codes as DVI commands: a byte below 128 is its own set_char command, while a larger
// one would be read as another opcode and so needs set1 before it. "\xe0" becomes the two bytes
// 128 and 224. The loop takes unsigned char, since a signed one would never reach 128.
Bytes Text(const std::string& s) {
  Bytes b;
  for (unsigned char c : s) {
    if (c >= 128) b.push_back(128);  // set1
    b.push_back(c);
  }
  return b;
}

class DviSearch : public PoolTest {
 protected:
  // A document of pages (each: font 0 selected, then the commands) under a fresh name.
  DVI_Document* Doc(const std::vector<Bytes>& pages) {
    // Each page selects font 0 itself, because a DVI page begins with no current font. The size
    // 655360 is 10 points in units of 1/65536 point.
    DVI d;
    d.fonts = {{0, "tst10", 655360}};
    for (const Bytes& p : pages) d.pages.push_back(Cat({FontNum(0), p}));
    std::string path = Put("s" + std::to_string(++count) + ".dvi", d.Build());
    return Open_DVI(path.c_str(), nullptr, 0);
  }
  int count = 0;
};

// start and skip go in through the record's page and last; page, first and last are what must come
// back in it. first and last count characters of the page from 0, last being one past the match:
// "abc" in "xABCx" gives 1 and 4. Without a hit last must be -1, and page and first are not
// checked.
struct TextCase {
  const char* what;
  std::vector<std::string> pages;  // runs of a page are separated by '|' (a move down between)
  std::string pattern;
  bool unicode;
  int start, skip;
  int found, page, first, last;
};

// Turns "an exam-|ple" into the first run, a move down by 655360 and the second run. The move
// takes no character position but the hyphen does, which is why "example" is expected from 3 to 11
// there: the hyphen is 7 and the second run starts at 8.
Bytes PageOf(const std::string& s) {
  Bytes b;
  size_t at = 0;
  while (true) {
    size_t bar = s.find('|', at);
    b = Cat({b, Text(s.substr(at, bar == std::string::npos ? std::string::npos : bar - at))});
    if (bar == std::string::npos) break;
    b = Cat({b, Down(655360)});
    at = bar + 1;
  }
  return b;
}

TEST_F(DviSearch, TextMatchersOverTheirCases) {
  const std::string fi = "\x0c";  // the table's U+FB01
  // Positions count codes of the page, not letters: "find" over the ligature and two letters ends
  // at 3. In the last row the match begins inside the ligature at 119, whose final letter is the
  // i, and ends after the x at 120, hence 121.
  const std::vector<TextCase> cases = {
      {"no retry of the mismatching character", {"aaab"}, "aab", false, 0, 0, 0, 0, -1, -1},
      {"the Unicode matcher takes the shorter match", {"aaab"}, "aab", true, 0, 0, 1, 0, 1, 4},
      {"case folded", {"xABCx"}, "abc", false, 0, 0, 1, 0, 1, 4},
      {"Cyrillic capitals fold to small letters", {"\xe0\xff"}, "\xc0\xdf", false, 0, 0, 1, 0, 0, 2},
      {"and small letters to capitals", {"\xc0\xdf"}, "\xe0\xff", false, 0, 0, 1, 0, 0, 2},
      {"pattern 184 matches code 168", {"\xa8"}, "\xb8", false, 0, 0, 1, 0, 0, 1},
      {"the hyphen of a broken word is passed over", {"an exam-|ple"}, "example", false, 0, 0, 1, 0, 3, 11},
      {"the fi ligature gives its letters", {fi + "nd"}, "find", true, 0, 0, 1, 0, 0, 3},
      {"the first of two hits in a run", {"cat cat"}, "cat", false, 0, 0, 1, 0, 0, 3},
      {"characters before the caret are skipped", {"cat cat"}, "cat", false, 0, 1, 1, 0, 4, 7},
      {"a search from the last page wraps around", {"dog", "x", "y"}, "dog", false, 2, 0, 1, 0, 0, 3},
      {"the Unicode search wraps too", {"dog", "x", "y"}, "dog", true, 2, 0, 1, 0, 0, 3},
      {"a negative start page is page 0", {"x", "dog"}, "dog", false, -5, 0, 1, 1, 0, 3},
      {"a start page past the end is page 0", {"dog", "x"}, "dog", false, 99, 0, 1, 0, 0, 3},
      {"an empty pattern finds nothing", {"dog"}, "", false, 0, 0, 0, 0, -1, -1},
      {"an empty pattern, Unicode", {"dog"}, "", true, 0, 0, 0, 0, -1, -1},
      {"nothing in the pages", {"abc", "def"}, "xyz", true, 0, 0, 0, 0, -1, -1},
      // 120 ligature codes expand to 360 letters, all of them held.
      {"every letter of a long run of ligatures", {std::string(120, '\x0e') + "x"}, "ix", true, 0, 0, 1, 0, 119, 121},
  };
  uint16_t table[256];
  DVI_TextFontUnicode(table);
  table[0xe0] = 0xe0;
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> pages;
    for (const std::string& p : c.pages) pages.push_back(PageOf(p));
    DVI_Document* doc = Doc(pages);
    ASSERT_NE(doc, nullptr);
    // The Unicode matcher reads 16-bit units and the other one bytes, and the table argument
    // chooses between them, so text, length and table must agree. The Unicode rows have ASCII
    // patterns, for which widening each byte gives the unit.
    std::vector<uint16_t> units(c.pattern.begin(), c.pattern.end());
    SearchRecord r{};
    r.text = c.unicode ? static_cast<const void*>(units.data()) : static_cast<const void*>(c.pattern.data());
    r.length = static_cast<int32_t>(c.pattern.size());
    r.page = c.start;
    r.last = c.skip;
    EXPECT_EQ(Search_Text_Page(doc, &r, c.unicode ? table : nullptr), c.found);
    if (c.found) {
      EXPECT_EQ(r.page, c.page);
      EXPECT_EQ(r.first, c.first);
    }
    EXPECT_EQ(r.last, c.last);
  }
}

TEST_F(DviSearch, TextSearchOfAMissingFileFails) {
  DVI_Document* doc = Doc({Text("dog")});
  ASSERT_NE(doc, nullptr);
  // The document is already open, but the searches read the file again by its path, so removing it
  // makes them fail. Each reports this in its own way: -1 from the text search and
  // Collect_Targets, 0 from the label search, null from the source search.
  std::remove(doc->path);
  SearchRecord r{};
  r.text = "dog";
  r.length = 3;
  EXPECT_EQ(Search_Text_Page(doc, &r, nullptr), -1);
  r.text = "page=0";
  EXPECT_EQ(Search_Label(doc, &r, 0), 0);
  EXPECT_EQ(Search_SourceInfo_Page(doc, "a.tex", 1, 0, 0), nullptr);
  EXPECT_EQ(Collect_Targets(doc), -1);
}

Bytes Anchor(const std::string& name) { return Special("html:<a name=\"" + name + "\">"); }

struct LabelCase {
  const char* what;
  std::vector<std::vector<std::string>> pages;  // anchor names of each page
  std::string label;
  int fuzzy;
  int found, page;
};

TEST_F(DviSearch, LabelsOverTheirCases) {
  const std::vector<LabelCase> cases = {
      {"the first exact hit", {{}, {"x"}, {"sec:a"}, {}, {"sec:a"}}, "sec:a", 0, 1, 2},
      {"names compare without case", {{"Sec:A"}}, "sec:a", 0, 1, 0},
      {"not found", {{"sec:b"}}, "sec:a", 0, 0, -1},
      {"fuzzy: the better score", {{"sec:outro"}, {"sec:intra"}}, "sec:intro", 1, 1, 1},
      {"fuzzy: the better score first", {{"sec:intra"}, {"sec:outro"}}, "sec:intro", 1, 1, 0},
      {"fuzzy: an equal score later does not win", {{"sec:intra"}, {"sec:intra"}}, "sec:intro", 1, 1, 0},
      {"fuzzy: the exact name ends it", {{"sec:intra"}, {"sec:intro"}, {"sec:intro"}}, "sec:intro", 1, 1, 1},
      {"line label: the nearest line", {{"f@line.100"}, {"f@line.118"}, {"f@line.130"}}, "f@line.120", 0, 1, 1},
      {"line label: the exact line later", {{"f@line.118"}, {"f@line.120"}, {"f@line.121"}}, "f@line.120", 0, 1, 1},
      {"line label: blanks of the name go", {{"f@line.100"}, {"f@ line. 120"}}, "f@line.120", 0, 1, 1},
      {"name label: blanks stay", {{"a b"}, {"ab"}}, "ab", 0, 1, 1},
      {"page=0 without anchors", {{}, {}}, "page=0", 0, 1, 0},
      {"page=7 of two pages", {{}, {}}, "page=7", 0, 0, -1},
      {"page. finds the page by its count0", {{}, {}, {}}, "page.3", 0, 1, 2},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> pages;
    for (const auto& names : c.pages) {
      Bytes b = Down(3200000);
      for (const std::string& n : names) b = Cat({b, Anchor(n)});
      pages.push_back(b);
    }
    DVI_Document* doc = Doc(pages);
    ASSERT_NE(doc, nullptr);
    // \count0 of page i is i + 1.
    for (int i = 0; i < doc->pages; i++) doc->count0[i] = i + 1;
    // length stays 0: the label search takes its text up to the terminating null.
    SearchRecord r{};
    r.text = c.label.c_str();
    EXPECT_EQ(Search_Label(doc, &r, c.fuzzy), c.found);
    EXPECT_EQ(r.page, c.page);
    if (c.found && c.label.rfind("page", 0) != 0) {
      EXPECT_EQ(r.top, 48);  // 3200000 / 65536
    }
  }
}

struct SourceCase {
  const char* what;
  std::vector<std::vector<std::string>> pages;  // specials of each page
  int32_t line, column;
  int page, before, after;
};

TEST_F(DviSearch, SourcePositionsOverTheirCases) {
  const std::vector<SourceCase> cases = {
      {"engine specials: column 12 then the exact 13", {{":11:40:a.tex"}, {":12:40:a.tex"}, {":0:41:a.tex"}}, 40, 13, 1, 0, 0},
      {"engine specials after a file-naming one", {{":0:30:a.tex", ":5:39"}}, 40, 0, 0, -65536 + 6, SRCINFO_AFTER_START},
      {"another file's specials do not count", {{":0:40:b.tex"}}, 40, 1, -1, SRCINFO_BEFORE_START, SRCINFO_AFTER_START},
      {"src: after engine specials is not used", {{":0:30:a.tex", "src:40 a.tex"}}, 40, 0, 0, -10 * 65536 + 1,
       SRCINFO_AFTER_START},
      {"src: after om: is not used", {{"om:lines=\"a.tex\",38;", "om:col=1", "src:40 a.tex"}}, 40, 0, 0, -2 * 65536 + 1,
       SRCINFO_AFTER_START},
      {"src: with the file first", {{"src:a.tex 39"}, {"src:a.tex 42"}}, 40, 0, 1, -65536, 2 * 65536},
      {"src: with the line first", {{"src:40 a.tex"}}, 40, 0, 0, 0, 0},
      {"src: with the line first, no blank", {{"src:40a.tex"}}, 40, 0, 0, 0, 0},
      {"lines far apart do not wrap round", {{"src:34000 a.tex"}}, 1, 0, -1, SRCINFO_BEFORE_START, SRCINFO_AFTER_START},
      {"no source specials", {{"color push Red"}}, 1, 0, -2, SRCINFO_BEFORE_START, SRCINFO_AFTER_START},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> pages;
    for (const auto& specials : c.pages) {
      Bytes b;
      for (const std::string& s : specials) b = Cat({b, Special(s), Text("x")});
      pages.push_back(b);
    }
    DVI_Document* doc = Doc(pages);
    ASSERT_NE(doc, nullptr);
    SrcInfo_Result* s = Search_SourceInfo_Page(doc, "a.tex", c.line, c.column, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->page, c.page);
    EXPECT_EQ(s->before, c.before);
    EXPECT_EQ(s->after, c.after);
  }
  ClearMessages();
  DVI_Document* doc = Doc({Cat({Special("src:"), Special("src:a.tex"), Special("om:lines=x;")})});
  ASSERT_NE(Search_SourceInfo_Page(doc, "a.tex", 1, 0, 0), nullptr);
  EXPECT_TRUE(Logged("WARNING: Strange source info special: src:"));
  EXPECT_TRUE(Logged("WARNING: Strange source info special: src:a.tex"));
  EXPECT_TRUE(LoggedPrefix("Warning: wrong special format: "));
}

// FindDest is a plain function pointer and can carry no state, so what it gets is kept here; the
// test clears it before collecting.
std::vector<std::string> g_dests;
int Dest(const char* name, int page, float y) {
  g_dests.push_back(std::string(name) + " " + std::to_string(page) + " " + std::to_string(static_cast<int>(y)));
  return 1;
}

TEST_F(DviSearch, TargetsGoToTheDriversFindDest) {
  DVI_Document* doc = Doc({Cat({Down(3200000), Anchor("one"), Special("html:<a href=\"#one\">")}),
                           Cat({Special("html:<a name=\"two\" href=\"#x\">"), Special("html:<a name>")})});
  ASSERT_NE(doc, nullptr);
  OutputDriver driver{};
  driver.FindDest = Dest;
  // driver lives on this test's stack, so the saved device has to be back in GC before the test
  // returns.
  OutputDriver* saved = GC.Dev;
  GC.Dev = &driver;
  g_dests.clear();
  EXPECT_EQ(Collect_Targets(doc), 1);
  GC.Dev = saved;
  EXPECT_EQ(g_dests, (std::vector<std::string>{"one 0 100", "two 1 0"}));
}

TEST_F(DviSearch, TheRetiredScanOnlyComplains) {
  DVI_Document* doc = Doc({Special("header=a.pro")});
  ASSERT_NE(doc, nullptr);
  SearchRecord r{};
  r.text = "x";
  Search_Label(doc, &r, 0);  // the scans' hooks in place
  FILE* f = fopen(doc->path, "rb");
  doc->file = f;
  ClearMessages();
  Scan_DVI(doc, 0, DVI_SCAN_RETIRED);
  // The document must not keep a pointer to the stream that is closed next.
  doc->file = nullptr;
  fclose(f);
  EXPECT_TRUE(Logged("INTERNAL-ERROR: Obsolete code for retrieving special is called"));
}

}  // namespace

namespace {

// An engine document of the stand-in releasing step pages a call, its first step typeset.
DVI_Document* EngineDoc(const std::string& path, int step) {
  // A path beginning with * opens the engine's document instead of the file. ContinueTeX has to
  // come before Sync_DVI, which takes the released pages into the document: with step 2 it then
  // has 2 pages. A test that uses the path again unloads the engine and forgets the documents
  // first.
  if (!DVIEngine_Load(path.c_str(), 64, step)) return nullptr;
  DVI_Document* doc = Open_DVI(("*" + path).c_str(), nullptr, 1);
  if (!doc) return nullptr;
  TeXPause pause{-1, 0, 0, 0, -1000000};
  ContinueTeX(&pause);
  Sync_DVI(doc, 0);
  return doc;
}

TEST_F(DviSearch, SearchesContinueTheEngine) {
  DVI d;
  d.fonts = {{0, "tst10", 655360}};
  for (int i = 0; i < 6; i++) d.pages.push_back(Cat({FontNum(0), Text("page")}));
  // The word and the anchor are on page 5 only, beyond the 2 pages known at the start, so neither
  // search can succeed without making the engine go on.
  d.pages.back() = Cat({FontNum(0), Text("last word"), Anchor("end")});
  std::string path = Put("engine.dvi", d.Build());
  {
    DVI_Document* doc = EngineDoc(path, 2);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->pages, 2);
    SearchRecord r{};
    r.text = "word";
    r.length = 4;
    EXPECT_EQ(Search_Text_Page(doc, &r, nullptr), 1);
    EXPECT_EQ(r.page, 5);
    EXPECT_EQ(r.first, 5);  // the blank is a character here
    DVIEngine_Unload();
    DVI_ForgetDocuments();
  }
  {
    DVI_Document* doc = EngineDoc(path, 2);
    ASSERT_NE(doc, nullptr);
    SearchRecord r{};
    r.text = "end";
    EXPECT_EQ(Search_Label(doc, &r, 0), 1);
    EXPECT_EQ(r.page, 5);
    DVIEngine_Unload();
    DVI_ForgetDocuments();
  }
}

TEST_F(DviSearch, SourceSearchContinuationModes) {
  // Lines 2, 10 and 7 of a.tex on pages 0, 1 and 2.
  DVI d;
  d.fonts = {{0, "tst10", 655360}};
  for (const char* s : {"src:2 a.tex", "src:10 a.tex", "src:7 a.tex", "src:1 b.tex"})
    d.pages.push_back(Cat({Special(s), FontNum(0), Text("x")}));
  std::string path = Put("continue.dvi", d.Build());
  struct Case {
    int continuation;
    int page, pages;
    int32_t before, after;
  };
  for (const Case& c : {Case{0, 0, 1, -5 * 65536, SRCINFO_AFTER_START}, Case{1, 1, 2, -5 * 65536, 3 * 65536},
                        Case{2, 2, 3, 0, 0}}) {
    SCOPED_TRACE(c.continuation);
    DVI_Document* doc = EngineDoc(path, 1);
    ASSERT_NE(doc, nullptr);
    SrcInfo_Result* s = Search_SourceInfo_Page(doc, "a.tex", 7, 0, c.continuation);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->page, c.page);
    EXPECT_EQ(doc->pages, c.pages);
    EXPECT_EQ(s->before, c.before);
    EXPECT_EQ(s->after, c.after);
    DVIEngine_Unload();
    DVI_ForgetDocuments();
  }
  // A file never met: continuation 1 does not continue.
  DVI_Document* doc = EngineDoc(path, 1);
  ASSERT_NE(doc, nullptr);
  SrcInfo_Result* s = Search_SourceInfo_Page(doc, "c.tex", 7, 0, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(doc->pages, 1);
  EXPECT_EQ(s->page, -1);
  DVIEngine_Unload();
}

}  // namespace
