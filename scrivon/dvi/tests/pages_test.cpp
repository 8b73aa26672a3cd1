// The page interpreter, the document scan, character runs, virtual-font packets and stop points,
// on DVI, TFM and VF files built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dvitest.h"

namespace {

using namespace dvitest;

constexpr uint32_t kTen = 655360;  // 10 pt
constexpr int32_t kHalf = 327680;  // 'a' of tst10 at 10 pt

class DviPages : public PoolTest {
 protected:
  std::string Make(const Bytes& page, std::vector<DVI::FontDef> fonts = {{0, "tst10", kTen}}) {
    DVI d;
    d.pages = {page};
    d.fonts = fonts;
    return Put("page.dvi", d.Build());
  }
  size_t Count(const std::vector<std::string>& t, const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : t) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

Bytes Chars(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Repeat(const Bytes& b, int n) {
  Bytes out;
  for (int i = 0; i < n; i++) out.insert(out.end(), b.begin(), b.end());
  return out;
}

struct HostilePage {
  const char* what;
  Bytes page;
  const char* message;  // logged
  bool eop;             // the page reaches its eop
};

TEST_F(DviPages, HostilePagesEndCleanly) {
  Bytes longSpecial{242, 0x7F, 0xFF, 0xFF, 0xFF, 'x'};
  Bytes deepGlyphs{253, 0, 0, 0, 0, 0xFF, 0xFF};
  const HostilePage cases[] = {
      {"a special longer than the data", Cat({FontNum(0), Chars("a"), longSpecial}), "ERROR: Special longer than the data left", false},
      {"pushes beyond 65535 levels", Repeat({141}, 70000), "ERROR: DVI stack deeper than 65535 levels", false},
      {"a pop at the base", Cat({FontNum(0), Right(1000), Bytes{142}, Chars("a")}), "ERROR: More POPs than PUSHes", true},
      {"set3", Cat({FontNum(0), Chars("a"), Bytes{130, 0, 0, 65}}), "ERROR: Unknown op-code 130, ScanType=0", false},
      {"post inside the page", Cat({Bytes{248}}), "ERROR: Illegal op-code 248(decimal) inside the page", false},
      {"a glyph array beyond the data", Cat({FontNum(0), deepGlyphs}), "ERROR: Glyph array longer than the data left", false},
      {"registers that wrap", Cat({FontNum(0), Right(0x7FFFFFFF), Right(0x7FFFFFFF), Right(0x7FFFFFFF), Chars("a"),
                                   Down(0x7FFFFFFF), Down(0x7FFFFFFF), Rule(0x7FFFFFFF, 0x7FFFFFFF)}),
       nullptr, true},
      {"an unknown font", Cat({FontNum(5), Chars("a")}), "ERROR: Unknown font identifier in DVI File: 5", true},
      {"an unbalanced push", Bytes{141, 141}, "ERROR: Stack not empty at EOP", true},
  };
  for (const auto& c : cases) {
    std::string path = Make(c.page);
    ClearMessages();
    DVI_ForgetDocuments();
    auto t = Trace(path, 0, 1, 1);
    if (c.message) {
      EXPECT_TRUE(Logged(c.message)) << c.what << "\n" << AllMessages();
    }
    EXPECT_EQ(Count(t, "eop"), c.eop ? 1u : 0u) << c.what;
    EXPECT_EQ(Count(t, "page 0"), 1u) << c.what;
  }
  // The registers stay as they were at a pop at the base, and the page goes on.
  auto t = Trace(Make(Cat({FontNum(0), Right(1000), Bytes{142}, Chars("a")})), 0, 1, 1);
  EXPECT_EQ(t[2], "show 1000.000 0.000 327680.000 tst10 97");
  // A font a page does not know: its characters take the no-font path.
  Trace(Make(Cat({FontNum(5), Chars("a")})), 0, 1, 1);
  EXPECT_TRUE(Logged("ERROR: There is no current DVI font. len=1"));
}

TEST_F(DviPages, RulesRoundUpAndMoveByTheirWidth) {
  auto t = Trace(Make(Cat({Rule(10, 1), Rule(1, 10), Rule(5, 2), Right(100), Rule(3, 3, false), Rule(3, 3)})), 0, 1, 2);
  // Heights and widths of one unit or less draw as 0; the rest are ceilings.
  EXPECT_EQ(t[1], "rule 0 0 0 5");
  EXPECT_EQ(t[2], "rule 0 0 5 0");
  EXPECT_EQ(t[3], "rule 5 0 1 3");
  EXPECT_EQ(t[4], "rule 56 0 2 2");  // hh recomputed at the rule after the right
  EXPECT_EQ(t[5], "rule 56 0 2 2");
  auto big = Trace(Make(Rule(0x7FFFFFFF, 0x7FFFFFFF)), 0, 1, 1);
  EXPECT_EQ(big[1], "rule 0 0 2147483647 2147483647");
  ClearMessages();
  lines.clear();
  DVI_Document* doc = Open_DVI(Make(Chars("a")).c_str(), nullptr, 0);
  ASSERT_TRUE(doc);
  DVIPage page{0, 1, 1};
  DVI_Interpret(doc, &page, 0, 0, 0, 5, DVI_SCAN_DRAW, 1);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(Logged("ERROR: DVI divisors below 1: the page is not drawn"));
}

TEST_F(DviPages, RunsSplitAtGapsZeroWidthsAndFullRuns) {
  // 300 characters with maxchars 128: three shows.
  auto t = Trace(Make(Cat({FontNum(0), Repeat(Chars("a"), 300)})), 0, 128, 1);
  ASSERT_EQ(Count(t, "show"), 3u);
  EXPECT_EQ(t[2].substr(0, 40), std::string("show 0.000 0.000 41943040.000 tst10 97 9"));
  // A kern of 1024 units keeps the run; 1025 splits it; a zero-width character ends its run.
  t = Trace(Make(Cat({FontNum(0), Chars("a"), Right(1024), Chars("a"), Right(1025), Chars("a"), Bytes{128, 0},
                      Chars("a")})),
            0, 128, 1);
  ASSERT_EQ(Count(t, "show"), 3u) << t.size();
  EXPECT_EQ(t[2], "show 0.000 0.000 656384.000 tst10 97 97");
  // Code 0 exists with width 0, stored as 1: 10 units at 10 pt.
  EXPECT_EQ(t[3], "show 657409.000 0.000 327690.000 tst10 97 0");
  EXPECT_EQ(t[4], "show 985099.000 0.000 327680.000 tst10 97");
  // maxchars below 1 is taken as 1.
  t = Trace(Make(Cat({FontNum(0), Chars("aaa")})), 0, -5, 1);
  EXPECT_EQ(Count(t, "show"), 3u);
  // A run flushes before it would overflow: 600 codes in one call are shown as 512 and 88.
  lines.clear();
  AppFont* font = APP_RegisterFont("tst10", 0, 0, 0);
  std::vector<uint8_t> many(600, 'a');
  DVI_ResetRuns();
  int32_t end = Play_Glyph_Stream(font, kTen, many.data(), 600, 0, 0, 0, -1, 0);
  Flush_DVI_String();
  EXPECT_EQ(end, 600 * kHalf);
  ASSERT_EQ(Count(lines, "show"), 2u);
  EXPECT_EQ(lines[1].substr(0, 36), "show 0.000 0.000 167772160.000 tst10");
  EXPECT_EQ(lines[2].substr(0, 26), "show 167772160.000 0.000 2");
}

TEST_F(DviPages, GlyphArraysAreReadInParts) {
  // 2000 glyphs: the ids follow all the positions, so the parts read both halves of the array.
  Bytes g{253};
  Be(g, 5000, 4);
  Be(g, 2000, 2);
  for (int i = 0; i < 2000; i++) {
    Be(g, static_cast<uint32_t>(i * 10), 4);
    Be(g, static_cast<uint32_t>(-i), 4);
  }
  for (int i = 0; i < 2000; i++) Be(g, static_cast<uint32_t>(i + 7), 2);
  auto t = Trace(Make(Cat({FontNum(0), g, Chars("a")})), 0, 1, 1);
  ASSERT_EQ(Count(t, "glyph"), 2000u);
  EXPECT_EQ(t[2], "glyph 0.000 0.000 tst10 7");
  EXPECT_EQ(t[2 + 1024], "glyph 10240.000 -1024.000 tst10 1031");
  EXPECT_EQ(t[2 + 1999], "glyph 19990.000 -1999.000 tst10 2006");
  // The array advances by its w, not by its offsets, and leaves v as it was.
  EXPECT_EQ(t[2 + 2001], "show 5000.000 0.000 327680.000 tst10 97");
}

TEST_F(DviPages, SpecialsAndFontsInPages) {
  Bytes redefine{243, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0x0A, 0, 0, 0, 5, 'o', 't', 'h', 'e', 'r'};
  DVI_View.traceFlags = 1;
  auto t = Trace(Make(Cat({Special("one"), Special("two"), Special("three"), FontNum(0), redefine, FontNum(0), Chars("a")})), 0,
                 1, 1);
  EXPECT_EQ(t[3].substr(0, 8), "special ");
  EXPECT_TRUE(LoggedPrefix("INFO: special(0.3,")) << AllMessages();
  EXPECT_TRUE(Logged("WARNING: Reassign font: other"));
  EXPECT_TRUE(Logged("ERROR: I can't find metric information (TFM,VF) for font: other"));
  // A source special sets the source position and is not handed to Do_Special.
  t = Trace(Make(Cat({Special(":12+1:40:chap1.tex"), FontNum(0), Chars("a")})), 0, 1, 1);
  EXPECT_EQ(Count(t, "special"), 0u);
  EXPECT_EQ(DVI_Source.kind, 4);
  EXPECT_EQ(DVI_Source.line, 40);
  EXPECT_EQ(DVI_Source.column, 13);
  EXPECT_NE(DVI_Source.file, 0);
}

class DviDocuments : public DviPages {};

TEST_F(DviDocuments, TheScanRefusesBrokenTrailersAndDirectories) {
  DVI d;
  d.pages = {Chars("a"), Chars("aa"), Chars("aaa")};
  d.fonts = {{0, "tst10", kTen}};
  d.trailing = 3;
  ClearMessages();
  EXPECT_FALSE(Open_DVI(Put("three.dvi", d.Build()).c_str(), nullptr, 0));
  EXPECT_TRUE(Logged("ERROR:DVI file corrupted"));
  d.trailing = 7;
  std::vector<int64_t> bops;
  Bytes file = d.Build(&bops);
  EXPECT_TRUE(Open_DVI(Put("seven.dvi", file).c_str(), nullptr, 0));
  // A back pointer that does not go back is refused.
  Bytes loop = file;
  int64_t at = bops[2] + 41;
  for (int i = 0; i < 4; i++) loop[at + i] = static_cast<uint8_t>(bops[2] >> (24 - 8 * i));
  ClearMessages();
  EXPECT_FALSE(Open_DVI(Put("loop.dvi", loop).c_str(), nullptr, 0));
  EXPECT_TRUE(LoggedPrefix("ERROR:Bad page counters(j=-1)")) << AllMessages();
}

TEST_F(DviDocuments, PageIndexSpecials) {
  DVI d;
  d.pages = {Chars("a"), Chars("aa")};
  d.fonts = {{0, "tst10", kTen}};
  std::vector<int64_t> bops;
  d.Build(&bops);
  auto index = [&](int64_t second) {
    std::string text = "PageIndex=";
    Bytes b(text.begin(), text.end());
    Be(b, 1, 4);
    Be(b, static_cast<uint64_t>(bops[0]), 4);
    Be(b, 2, 4);
    Be(b, static_cast<uint64_t>(second), 4);
    Be(b, 0, 4);
    Be(b, 0, 4);
    Bytes s{239, static_cast<uint8_t>(b.size())};
    s.insert(s.end(), b.begin(), b.end());
    return s;
  };
  d.postSpecials = index(bops[1]);
  ClearMessages();
  DVI_Document* doc = Open_DVI(Put("indexed.dvi", d.Build()).c_str(), nullptr, 0);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(Logged("Loading Page Index from Global Special"));
  EXPECT_FALSE(Logged("Collect Page Index by walking pages"));
  EXPECT_EQ(doc->offsets[1], bops[1]);
  // An offset beyond the postamble: the pages are walked.
  d.postSpecials = index(1 << 30);
  ClearMessages();
  doc = Open_DVI(Put("badindex.dvi", d.Build()).c_str(), nullptr, 0);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(Logged("Collect Page Index by walking pages"));
  EXPECT_EQ(doc->offsets[1], bops[1]);
  // Too short.
  d.postSpecials = {239, 12, 'p', 'a', 'g', 'e', 'i', 'n', 'd', 'e', 'x', '=', 0, 0};
  ClearMessages();
  EXPECT_TRUE(Open_DVI(Put("short.dvi", d.Build()).c_str(), nullptr, 0));
  EXPECT_TRUE(Logged("Too short pageindex"));
}

TEST_F(DviDocuments, TheCacheKnowsItsDocuments) {
  DVI d;
  d.pages = {Chars("a")};
  d.fonts = {{0, "tst10", kTen}};
  Put("paper.dvi", d.Build());
  DVI_Document* doc = Open_DVI((folder + "/paper").c_str(), nullptr, 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(std::string(doc->path), folder + "/paper.dvi");
  EXPECT_EQ(doc->state, 0);
  EXPECT_EQ(Open_DVI("paper.dvi", nullptr, 0), doc);  // the folder is now the document's
  EXPECT_EQ(doc->state, 3);
  d.pages.push_back(Chars("aa"));
  Put("paper.dvi", d.Build());
  EXPECT_EQ(Open_DVI((folder + "/paper.dvi").c_str(), nullptr, 0), doc);
  EXPECT_EQ(doc->state, 1);
  EXPECT_EQ(doc->pages, 2);
}

class DviPackets : public DviPages {
 protected:
  // A virtual font vtst10 over tst10 with the given packets of one-em characters.
  void Virtual(const std::vector<std::pair<uint8_t, Bytes>>& packets, bool self = false) {
    VF vf;
    vf.Font(0, "tst10");
    if (self) vf.Font(1, "vtst10");
    for (const auto& [code, p] : packets) vf.Long(code, 0x100000, p);
    Put("vtst10.vf", vf.Post());
  }
};

TEST_F(DviPackets, PacketsDrawTheirFontsAndAdvanceByTheirWidths) {
  Bytes rule{132};
  Be(rule, 0, 4);
  Be(rule, 0x100000, 4);
  Bytes special{239, 3, 'a', 'b', 'c'};
  Virtual({{65, {97, 143, 0x10, 97}},                                   // a, right 1 pt / 16, a
           {66, Cat({rule, Bytes{97}})},                                // a rule of height 0, a
           {67, {141, 141, 141, 141, 143, 0x40, 142, 142, 142, 142, 97}},  // four pushes
           {68, {141, 97}},                                             // an open push
           {69, Cat({special, Bytes{235, 200, 97}})},                   // a special, font 200
           {70, {146, 0, 0}}});                                         // cut short
  auto t = Trace(Make(Cat({FontNum(0), Chars("AB"), Chars("A")}), {{0, "vtst10", kTen}}), 0, 1, 1);
  ASSERT_GE(t.size(), 5u) << AllMessages();
  // A: 16 fix_word units are one 2^-16, 10 DVI units at 10 pt: the two a's form one run.
  EXPECT_EQ(t[2], "show 0.000 0.000 655370.000 tst10 97 97");
  // B: a rule of height 0 draws nothing and moves one em; then a.
  EXPECT_EQ(Count(t, "rule"), 0u);
  EXPECT_EQ(t[3], "show 1310720.000 0.000 327680.000 tst10 97");
  // The virtual character advances by its width (one em), not by what its packet did.
  EXPECT_EQ(t[4], "show 1310720.000 0.000 655370.000 tst10 97 97");
  ClearMessages();
  Trace(Make(Cat({FontNum(0), Chars("CDEF")}), {{0, "vtst10", kTen}}), 0, 1, 1);
  EXPECT_TRUE(Logged("ERROR: VF Stack overflow in Font: vtst10"));
  EXPECT_TRUE(Logged("WARNING: VF Stack not empty at end of VF-code of font: vtst10"));
  EXPECT_TRUE(LoggedPrefix("WARNING Font vtst10 special(3): abc"));
  EXPECT_TRUE(Logged("ERROR: There is no current DVI font. len=1"));
}

TEST_F(DviPackets, SelfReferenceStopsAtTheNestingLimit) {
  Virtual({{65, {172, 65}}}, true);  // font 1 is the virtual font itself
  ClearMessages();
  auto t = Trace(Make(Cat({FontNum(0), Chars("A")}), {{0, "vtst10", kTen}}), 0, 1, 1);
  EXPECT_TRUE(Logged("ERROR: Virtual fonts nested deeper than 16 levels in font: vtst10"));
  EXPECT_EQ(Count(t, "eop"), 1u);
  // A font that sets itself 200 times a packet: the work of one string is bounded.
  Bytes packet{172};
  packet.insert(packet.end(), 200, 65);
  DVI_ForgetDocuments();
  AppFontPool_Clear();
  Virtual({{65, packet}}, true);
  ClearMessages();
  t = Trace(Make(Cat({FontNum(0), Chars("A")}), {{0, "vtst10", kTen}}), 0, 1, 1);
  EXPECT_TRUE(Logged("ERROR: Virtual font packets run too long in font: vtst10"));
  EXPECT_EQ(Count(t, "eop"), 1u);
}

class DviStops : public DviPages {
 protected:
  void SetUp() override {
    DviPages::SetUp();
    DVI_View.displayMode = 1;
  }
  const StopPoint& S(int i) { return DVI_View.stops[i]; }
  int Parity(int i) { return (S(i).flags >> 2) & 1; }
};

TEST_F(DviStops, SeparatorsAndParity) {
  // "src:" positions and a gap of 2 pt: the end mark between the runs stays.
  Trace(Make(Cat({Special("src:3 x.tex"), FontNum(0), Chars("a"), Right(2 * 65536), Chars("a")})), 0, 1, 1);
  ASSERT_EQ(DVI_View.stopCount, 3);
  EXPECT_EQ(S(1).code, 0xFFFF);
  EXPECT_EQ(S(2).code, 97);
  // Engine positions that continue each other on one line: one word, one parity.
  DVI_View.stopCount = 0;
  DVI_ResetSource();
  Trace(Make(Cat({Special(":0+0:1"), FontNum(0), Chars("a"), Chars("a")})), 0, 1, 1);
  EXPECT_EQ(DVI_View.stopCount, 2);
  EXPECT_EQ(Parity(0), Parity(1));
  // On the next line the parity turns, except after a hyphen.
  DVI_View.stopCount = 0;
  Trace(Make(Cat({Special(":0+0:1"), FontNum(0), Bytes{141}, Chars("a"), Bytes{142}, Down(100), Chars("a")})), 0, 1, 1);
  EXPECT_EQ(DVI_View.stopCount, 2);
  EXPECT_NE(Parity(0), Parity(1));
  DVI_View.stopCount = 0;
  Put("tst10.tfm", MakeTFM({{0, 0}, {45, 0x40000}, {65, 0x80000}, {67, 0x100000}, {97, 0x80000}}));
  DVI_ForgetDocuments();  // their fonts are records of the pool
  AppFontPool_Clear();
  Trace(Make(Cat({Special(":0+0:1"), FontNum(0), Bytes{141}, Bytes{45}, Bytes{142}, Down(100), Chars("a")})), 0, 1, 1);
  EXPECT_EQ(Parity(0), Parity(1));
  // Printing and export record nothing.
  DVI_View.displayMode = 0;
  DVI_View.stopCount = 0;
  Trace(Make(Cat({FontNum(0), Chars("aaa")})), 0, 1, 1);
  EXPECT_EQ(DVI_View.stopCount, 0);
}

TEST_F(DviStops, AFontChangeTurnsTheParityOnce) {
  Put("tst12.tfm", MakeTFM({{97, 0x80000}}));
  Trace(Make(Cat({Special(":0+0:1"), FontNum(0), Bytes{141}, Chars("a"), Bytes{142}, Down(100), FontNum(1), Chars("a")}),
             {{0, "tst10", kTen}, {1, "tst12", kTen}}),
        0, 1, 1);
  ASSERT_EQ(DVI_View.stopCount, 2);
  EXPECT_NE(Parity(0), Parity(1));
}

class DviEngine : public PoolTest {
 protected:
  void TearDown() override {
    DVIEngine_Unload();
    PoolTest::TearDown();
  }
  std::vector<std::string> EnginePage(DVI_Document* doc, int index) {
    lines.clear();
    DVI_ReadFromEngine(doc->dvibuf, doc->offsets[index]);
    DVIPage page{index, 1, 1};
    DVI_Interpret(doc, &page, 0, 0, 1, 1, DVI_SCAN_DRAW, 1);
    return lines;
  }
};

TEST_F(DviEngine, PagesCutShortEndAtTheDataAndComeWholeLater) {
  DVI d;
  Bytes word = {97, 97, 97, 97};
  // The second page long enough that its first half reaches past its bop.
  d.pages = {Cat({Bytes{171}, word}), Cat({Bytes{171}, Repeat(word, 16)}), Cat({Bytes{171}, word})};
  d.fonts = {{0, "tst10", 655360}};
  std::string path = Put("engine.dvi", d.Build());
  auto file = Trace(path, 1, 1, 1);
  for (int chunk : {1, 7, 512}) {
    ASSERT_EQ(DVIEngine_Load(path.c_str(), chunk, 1), 1);
    DVI_Document* doc = Open_DVI(("*" + path).c_str(), nullptr, 1);
    ASSERT_TRUE(doc);
    Sync_DVI(doc, 0);
    EXPECT_EQ(doc->pages, 0);
    TeXPause pause{-1, 0, 0, 1, -1000000};
    EXPECT_EQ(ContinueTeX(&pause), 1);
    Sync_DVI(doc, 0);
    ASSERT_EQ(doc->pages, 1);
    // Page 2 is being typeset: its first half is there, and reading it stops at the data's end.
    ClearMessages();
    auto cut = EnginePage(doc, 1);
    EXPECT_TRUE(Logged("ERROR: Unknown op-code 255, ScanType=0")) << AllMessages();
    ASSERT_LT(cut.size(), file.size());
    ASSERT_GT(cut.size(), 2u);
    EXPECT_EQ(cut[0], "page 1 0");  // not yet in the engine's page count
    EXPECT_EQ(std::vector<std::string>(file.begin() + 1, file.begin() + cut.size()),
              std::vector<std::string>(cut.begin() + 1, cut.end()));
    EXPECT_EQ(ContinueTeX(&pause), 1);
    Sync_DVI(doc, 0);
    // The fonts were taken out of the pages: the engine tells them.
    EXPECT_EQ(EnginePage(doc, 1), file) << "chunk " << chunk;
    EXPECT_EQ(ContinueTeX(&pause), 0);
    DVI_ForgetDocuments();
  }
  DVIEngine_Unload();
  ClearMessages();
  TeXFontInfo info;
  EXPECT_EQ(GetTeXFontInfo(0, &info), 0);
  EXPECT_TRUE(Logged("ERROR: Yet not inialized call of GetTeXFontInfo"));
}

TEST_F(DviEngine, NativeFontDefinitionsSkipTheirOptionalFields) {
  // An XDV font definition with flags 0x1000 and 0x4000: eight more bytes after the face index.
  Bytes def{252};
  Be(def, 3, 4);
  Be(def, 655360, 4);
  Be(def, 0x1000 | 0x4000, 2);
  std::string name = "[DejaVuSans.ttf]";
  def.push_back(static_cast<uint8_t>(name.size()));
  def.insert(def.end(), name.begin(), name.end());
  Be(def, 0, 4);
  Be(def, 0xAAAAAAAA, 4);
  Be(def, 0xBBBBBBBB, 4);
  Bytes g{253};
  Be(g, 100, 4);
  Be(g, 1, 2);
  Be(g, 0, 4);
  Be(g, 0, 4);
  Be(g, 36, 2);
  DVI d;
  d.pages = {Cat({def, Bytes{174}, g})};
  auto t = Trace(Put("x.dvi", d.Build()), 0, 1, 1);
  ASSERT_GE(t.size(), 3u) << AllMessages();
  EXPECT_EQ(t[1], "font [DejaVuSans.ttf] 655360.000");
  EXPECT_EQ(t[2], "glyph 0.000 0.000 [DejaVuSans.ttf] 36");
  EXPECT_EQ(t.back(), "eop 0");
}

}  // namespace

namespace {

using namespace dvitest;

std::vector<std::string> g_cache;  // keys restored or kept
bool g_cached = false;

int Restore(const char* key, const int32_t*) {
  g_cache.push_back(std::string("restore ") + key);
  return g_cached;
}
void Keep(const char* key, const int32_t*, const int32_t*) {
  g_cache.push_back(std::string("put ") + key);
  g_cached = true;
}

class DviGraphics : public PoolTest {
 protected:
  void TearDown() override {
    DVI_ScanHooks = {};
    DVIEngine_Unload();
    PoolTest::TearDown();
  }
};

TEST_F(DviGraphics, InlineGraphicsOfEnginePagesComeFromTheCache) {
  DVI d;
  d.pages = {Cat({Special(":C"), Rule(5, 5), Special(":C"), Rule(6, 6), Special(";C"), Special(";C"), Rule(7, 7)})};
  std::string path = Put("graphic.dvi", d.Build());
  ASSERT_EQ(DVIEngine_Load(path.c_str(), 512, 0), 1);
  DVI_Document* doc = Open_DVI(("*" + path).c_str(), nullptr, 1);
  ASSERT_TRUE(doc);
  DVI_View.displayMode = 1;
  DVI_View.inlineImageCache = 1;
  DVI_ScanHooks.ImageRestore = Restore;
  DVI_ScanHooks.ImagePut = Keep;
  auto draw = [&] {
    lines.clear();
    DVI_ReadFromEngine(doc->dvibuf, doc->offsets[0]);
    DVIPage page{0, 1, 1};
    DVI_Interpret(doc, &page, 0, 0, 1, 1, DVI_SCAN_DRAW, 1);
    return lines;
  };
  // First: not in the cache, so drawn (the inner markers only nest) and kept under its key.
  auto first = draw();
  EXPECT_EQ(std::count(first.begin(), first.end(), "rule 0 0 5 5"), 1);
  EXPECT_EQ(std::count(first.begin(), first.end(), "rule 5 0 6 6"), 1);
  ASSERT_EQ(g_cache.size(), 2u);
  EXPECT_EQ(g_cache[0].substr(0, 8), "restore ");
  EXPECT_EQ(g_cache[1], "put " + g_cache[0].substr(8));
  // Then: restored, and its commands are skipped; what follows it is drawn.
  auto second = draw();
  EXPECT_EQ(std::count(second.begin(), second.end(), "rule 0 0 5 5"), 0);
  EXPECT_EQ(std::count(second.begin(), second.end(), "rule 11 0 7 7"), 1);
  EXPECT_EQ(second.back(), "eop 0");
  // Printing draws it without the cache.
  DVI_View.displayMode = 0;
  g_cache.clear();
  auto printed = draw();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "rule 0 0 5 5"), 1);
  EXPECT_TRUE(g_cache.empty());
}

}  // namespace
