// The AFM parser on small files that show each rule, on a real AFM cut at every line and on
// hostile counts and tokens; kernova's command line, texts and quoting (read back by Ghostscript).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fontinfo/afm.h"
#include "fontinfo/psout.h"
#include "testsupport.h"

using namespace fontinfo;

namespace {

// Checks Parse_AFM and the kernova program, mostly on one small valid AFM, kTwoChars, and on
// copies with one piece changed by Replace, so that a different outcome can be laid to that edit.
// Parse returns the result code together with the data, because a failed parse still leaves data
// to check. The kernova tests run the installed program through the shell in a temporary directory
// and compare exit status, output and error text; the last one lets Ghostscript execute the
// output. A TeX Live AFM and gs must be present on the machine.
struct Parsed {
  int result;
  std::unique_ptr<AFMFontInfo> fi;
};

// Parses a text held in memory. The flags choose which parts are kept; without them everything is.
Parsed Parse(const std::string& text, unsigned flags = kAFMAll) {
  AFMStream s(text);
  Parsed p;
  p.result = Parse_AFM(s, p.fi, flags);
  return p;
}

// The base text of most tests. Its details are there to be checked: the double and the trailing
// blank in FullName, the capital in "False", and a second character with code -1. Tests search it
// for exact pieces, and one cuts it at byte 300, so a change here reaches far.
const char kTwoChars[] =
    "StartFontMetrics 4.1\n"
    "FontName Test-Roman\n"
    "FullName Test  Roman \n"
    "Version 001.002\n"
    "ItalicAngle -12.5\n"
    "IsFixedPitch False\n"
    "FontBBox -10 -20 1000 900\n"
    "StartCharMetrics 2\n"
    "C 65 ; WX 722 ; N A ; B 1 2 3 4 ; L f fi ; L l fl ;\n"
    "C -1 ; WX 500 ; N Aring ; B 5 6 7 8 ;\n"
    "EndCharMetrics\n"
    "StartKernData\nStartKernPairs 1\nKPX A Aring -40\nEndKernPairs\nEndKernData\n"
    "EndFontMetrics\n";

// Replaces the first occurrence only. A piece that is not found fails the test, so an edit that no
// longer fits kTwoChars cannot pass unnoticed as the unchanged text. EXPECT is used because ASSERT
// works only in functions returning void.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// Looks up every keyword by its own text and requires strictly rising order, which rules out
// duplicates as well.
TEST(AFMKeywords, TableIsSortedAndEveryKeywordFindsItself) {
  for (int i = 0; i < kAFMKeywordCount; ++i) {
    EXPECT_EQ(AFM_Keyword_Index(AFM_Keyword_Text(i)), i);
    if (i > 0) {
      EXPECT_LT(std::string(AFM_Keyword_Text(i - 1)), std::string(AFM_Keyword_Text(i)));
    }
  }
  EXPECT_EQ(kAFMKeywordCount, 40);
  // The keyword count doubles as the answer for "not found". The words tried include the empty
  // string, a near miss of KPX and a wrong-case c.
  for (const char* t : {"", "A", "Ascenders", "KPY", "StdHW", "c", "ZZZ", ":"})
    EXPECT_EQ(AFM_Keyword_Index(t), kAFMKeywordCount) << t;
}

// Pins each field of the base text, so that the edit tests below start from known values.
TEST(AFMParser, ReadsGlobalsCharactersLigaturesAndPairs) {
  Parsed p = Parse(kTwoChars);
  ASSERT_TRUE(p.fi);
  EXPECT_EQ(p.result, kAFMOk);
  EXPECT_TRUE(p.fi->startsAsAFM);
  const AFMGlobalInfo& g = *p.fi->gfi;
  EXPECT_EQ(g.afmVersion, "4.1");
  EXPECT_EQ(g.fontName, "Test-Roman");
  EXPECT_EQ(g.fullName, "Test  Roman ");  // the rest of the line, blanks included
  EXPECT_EQ(g.version, "001.002");       // one token
  // Exact comparison is fine here: -12.5 has an exact binary form.
  EXPECT_EQ(g.italicAngle, -12.5);
  EXPECT_TRUE(g.isFixedPitch);  // only "false" is false
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(g.fontBBox, (std::array<int32_t, 4>{-10, -20, 1000, 900}));
  EXPECT_FALSE(g.notice.has_value());
  // ASSERT, since the indexing that follows would run off a shorter vector.
  ASSERT_EQ(p.fi->numOfChars, 2);
  ASSERT_EQ(p.fi->cmi.size(), 2u);
  const AFMCharMetric& a = p.fi->cmi[0];
  EXPECT_EQ(a.code, 65);
  EXPECT_EQ(a.wx, 722);
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.charBBox, (std::array<int32_t, 4>{1, 2, 3, 4}));
  ASSERT_EQ(a.ligatures.size(), 2u);
  EXPECT_EQ(a.ligatures[0].successor, "f");
  EXPECT_EQ(a.ligatures[0].ligature, "fi");
  EXPECT_EQ(a.ligatures[1].ligature, "fl");
  EXPECT_EQ(p.fi->cmi[1].code, -1);
  ASSERT_EQ(p.fi->pkd.size(), 1u);
  EXPECT_EQ(p.fi->pkd[0].name2, "Aring");
  EXPECT_EQ(p.fi->pkd[0].xamt, -40);
  // KPX states a horizontal amount only, so the vertical one must be 0.
  EXPECT_EQ(p.fi->pkd[0].yamt, 0);
}

// Rewrites the base text with CR and with CRLF line ends. FullName is the sensitive field: it
// takes the rest of its line, so a CR treated as text would show up at its end.
TEST(AFMParser, LineEndingsReadAlike) {
  std::string lf = kTwoChars, cr = lf, crlf;
  for (char& c : cr)
    if (c == '\n') c = '\r';
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {cr, crlf}) {
    Parsed p = Parse(text);
    EXPECT_EQ(p.result, kAFMOk);
    EXPECT_EQ(p.fi->gfi->fullName, "Test  Roman ");
    ASSERT_EQ(p.fi->cmi.size(), 2u);
    EXPECT_EQ(p.fi->cmi[0].ligatures.size(), 2u);
  }
}

// Variants of the two-character file: each edit, the result, and what stays read.
TEST(AFMParser, ResultsOfEdits) {
  // One row: a label for failure messages, the text, the expected result code, and how many
  // characters and pairs must have been read in spite of an error.
  struct Case {
    const char* what;
    std::string text;
    int result;
    size_t chars, pairs;
  };
  const std::string base = kTwoChars;
  // Two kinds of failure are told apart: text that stops too soon gives kAFMEarlyEnd, wrong
  // content gives kAFMParseError. A parse error does not end the reading: with the unknown keyword
  // before FontBBox, both characters and the pair further down are still read.
  const Case cases[] = {
      {"cut before EndFontMetrics", base.substr(0, base.find("EndFontMetrics")), kAFMEarlyEnd, 2, 1},
      {"third C under a count of 2", Replace(base, "EndCharMetrics", "C 66 ; WX 1 ; N B ;\nEndCharMetrics"),
       kAFMParseError, 2, 1},
      {"fewer C than the count", Replace(base, "StartCharMetrics 2", "StartCharMetrics 3"), kAFMParseError, 2, 1},
      {"KP with a y amount", Replace(base, "KPX A Aring -40", "KP A Aring -40 7"), kAFMOk, 2, 1},
      {"pair keyword outside the table", Replace(base, "KPX A Aring -40", "KPY A Aring -40"), kAFMParseError, 2, 0},
      {"unknown global keyword", Replace(base, "FontBBox", "StdHW 3\nFontBBox"), kAFMParseError, 2, 1},
      {"lone colon where a keyword goes", Replace(base, "FontBBox", ": FontBBox"), kAFMParseError, 2, 1},
      {"colon ends a token", Replace(base, "FontName Test-Roman", "FontName:Test-Roman"), kAFMOk, 2, 1},
      {"StartKernPairs 2000000000", Replace(base, "StartKernPairs 1", "StartKernPairs 2000000000"),
       kAFMParseError, 2, 1},
      {"negative char count", Replace(base, "StartCharMetrics 2", "StartCharMetrics -5"), kAFMParseError, 0, 1},
      {"char count missing", Replace(base, "StartCharMetrics 2", "StartCharMetrics"), kAFMParseError, 2, 1},
      {"char count of 0", Replace(base, "StartCharMetrics 2", "StartCharMetrics 0"), kAFMParseError, 0, 1},
      {"keys before the first C", Replace(base, "C 65 ;", "WX 9 ; N early ; L a b ;\nC 65 ;"), kAFMOk, 2, 1},
      {"count out of range", Replace(base, "StartKernPairs 1", "StartKernPairs 99999999999"), kAFMParseError, 2, 1},
      {"real out of range", Replace(base, "ItalicAngle -12.5", "ItalicAngle 1e999"), kAFMParseError, 2, 1},
      {"width out of range", Replace(base, "WX 722", "WX -4294967297"), kAFMParseError, 2, 1},
      {"StartCharMetrics at the end", "StartFontMetrics 2.0\nStartCharMetrics", kAFMEarlyEnd, 0, 0},
      {"FontName at the end", "StartFontMetrics 2.0\nFontName", kAFMEarlyEnd, 0, 0},
      {"C at the end", "StartFontMetrics 2.0\nStartCharMetrics 1\nC", kAFMEarlyEnd, 0, 0},
      {"B cut off", "StartFontMetrics 2.0\nStartCharMetrics 1\nC 1 ; B 1 2", kAFMEarlyEnd, 1, 0},
      {"KPX at the end", base.substr(0, base.find("KPX A") + 5), kAFMEarlyEnd, 2, 0},
      {"empty input", "", kAFMEarlyEnd, 0, 0},
      {"Version with more words", Replace(base, "Version 001.002", "Version 001.002 extra"), kAFMParseError, 2, 1},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text);
    ASSERT_TRUE(p.fi) << c.what;
    EXPECT_EQ(p.result, c.result) << c.what;
    EXPECT_EQ(p.fi->cmi.size(), c.chars) << c.what;
    EXPECT_EQ(p.fi->pkd.size(), c.pairs) << c.what;
    EXPECT_LE(p.fi->pkd.capacity(), 16u) << c.what;  // a count allocates nothing
  }
}

// Checks the values behind rows of the table above, where only sizes and result codes are
// compared, along with a few further edits.
TEST(AFMParser, EditedValues) {
  EXPECT_EQ(Parse(Replace(kTwoChars, "KPX A Aring -40", "KP A Aring -40 7")).fi->pkd[0].yamt, 7);
  EXPECT_EQ(Parse(Replace(kTwoChars, "FontName Test-Roman", "FontName:Test-Roman")).fi->gfi->fontName, "Test-Roman");
  // The counterpart of the base text, where "False" with a capital reads as true.
  EXPECT_FALSE(Parse(Replace(kTwoChars, "IsFixedPitch False", "IsFixedPitch false")).fi->gfi->isFixedPitch);
  // Keys before the first C belong to no character: the first one keeps width 722, not 9, and two
  // ligatures, not three.
  Parsed early = Parse(Replace(kTwoChars, "C 65 ;", "WX 9 ; N early ; L a b ;\nC 65 ;"));
  EXPECT_EQ(early.fi->cmi[0].wx, 722);
  EXPECT_EQ(early.fi->cmi[0].name, "A");
  EXPECT_EQ(early.fi->cmi[0].ligatures.size(), 2u);
  Parsed negative = Parse(Replace(kTwoChars, "StartCharMetrics 2", "StartCharMetrics -5"));
  EXPECT_EQ(negative.fi->numOfChars, 0);
  Parsed huge = Parse(Replace(kTwoChars, "StartKernPairs 1", "StartKernPairs 2000000000"));
  // The stated count is kept as written, though only one pair was read; code that walks the pairs
  // has to go by the size of pkd.
  EXPECT_EQ(huge.fi->numOfPairs, 2000000000);
  // A real where an integer is due loses its fraction, and a word with no digits, as in the "WX x"
  // check below, gives 0.
  EXPECT_EQ(Parse(Replace(kTwoChars, "WX 722", "WX 12.5")).fi->cmi[0].wx, 12);
  EXPECT_EQ(Parse(Replace(kTwoChars, "Version 001.002", "Version 001.002 extra")).fi->gfi->version, "001.002");
  EXPECT_EQ(Parse(Replace(kTwoChars, "WX 722", "WX x")).fi->cmi[0].wx, 0);
  // A comment runs to the end of its line, so the colon and semicolon in it do not act as
  // separators.
  EXPECT_EQ(Parse(Replace(kTwoChars, "FontName Test-Roman", "Comment a : b ;\nFontName Test-Roman")).result, kAFMOk);
}

// Tries a token and a rest-of-line text, each 10000 characters long. After the FontName edit the
// text has two FontName lines and the second must win with "Short"; after the Notice edit the
// field must hold the first kAFMMaxToken characters.
TEST(AFMParser, LongTokensAreCutAndTheRestDropped) {
  const std::string name(10000, 'n');
  for (const char* key : {"FontName ", "Notice "}) {
    Parsed p = Parse(Replace(kTwoChars, "FontName Test-Roman", key + name + "\nFontName Short"));
    EXPECT_EQ(p.result, kAFMOk) << key;
    const AFMText& field = std::string(key) == "Notice " ? p.fi->gfi->notice : p.fi->gfi->fontName;
    if (std::string(key) == "Notice ")
      EXPECT_EQ(field, name.substr(0, kAFMMaxToken));
    else
      EXPECT_EQ(field, "Short");  // the cut token did not leak into the next one
  }
  Parsed p = Parse(Replace(kTwoChars, "N A ;", "N " + name + " ;"));
  EXPECT_EQ(p.result, kAFMOk);
  EXPECT_EQ(p.fi->cmi[0].name->size(), kAFMMaxToken);
  // The box comes after the cut name on the same line, so a right value shows that the parser
  // found its place again.
  EXPECT_EQ(p.fi->cmi[0].charBBox[3], 4);
}

TEST(AFMParser, WidthsOnlyAndSkippedParts) {
  // The count is raised from 2 to 4 to match the two lines added below, so that the count itself
  // causes no error.
  std::string text = Replace(kTwoChars, "StartCharMetrics 2", "StartCharMetrics 4");
  text = Replace(text, "EndCharMetrics", "C 300 ; WX 77 ; N big ;\nC 66 ; W 5 6 ; N B ;\nEndCharMetrics");
  Parsed w = Parse(text, kAFMWidths);
  ASSERT_TRUE(w.fi->cwi);
  EXPECT_EQ((*w.fi->cwi)[65], 722);
  // 300 & 255 is 44, the slot that a code cut to 8 bits would hit; it must remain 0.
  EXPECT_EQ((*w.fi->cwi)[300 & 255], 0);  // codes above 255 are ignored
  EXPECT_EQ(w.result, kAFMParseError);    // "W" in widths-only mode
  EXPECT_FALSE(w.fi->gfi);
  EXPECT_TRUE(w.fi->pkd.empty());
  Parsed none = Parse(kTwoChars, 0);  // everything read through, nothing kept
  EXPECT_EQ(none.result, kAFMOk);
  EXPECT_TRUE(none.fi->cmi.empty());
  EXPECT_EQ(none.fi->numOfPairs, 0);
  EXPECT_TRUE(none.fi->startsAsAFM);
}

// Adds a second kern section holding a track and a section with two composites, then damages the
// counts. Each damaged text must give an error and keep no more than is really there.
TEST(AFMParser, TracksAndComposites) {
  std::string text = Replace(kTwoChars, "EndKernData",
                             "EndKernData\nStartKernData\nStartTrackKern 1\nTrackKern -1 6 -0.5 72 -2.25\n"
                             "EndTrackKern\nEndKernData\nStartComposites 2\n"
                             "CC Aacute 2 ; PCC A 0 0 ; PCC acute 182 211 ;\nCC Adieresis 1 ; PCC A 0 0 ;\n"
                             "EndComposites");
  Parsed p = Parse(text);
  EXPECT_EQ(p.result, kAFMOk);
  ASSERT_EQ(p.fi->tkd.size(), 1u);
  EXPECT_EQ(p.fi->tkd[0].degree, -1);
  // -0.5 and -2.25 are exact in binary, so float equality holds.
  EXPECT_EQ(p.fi->tkd[0].minKernAmount, -0.5f);
  EXPECT_EQ(p.fi->tkd[0].maxKernAmount, -2.25f);
  ASSERT_EQ(p.fi->ccd.size(), 2u);
  EXPECT_EQ(p.fi->ccd[0].parts.size(), 2u);
  EXPECT_EQ(p.fi->ccd[0].parts[1].xdisp, 182);
  EXPECT_EQ(p.fi->ccd[1].name, "Adieresis");
  // Parts beyond a composite's count, a composite count of 2^31 and a part count of -5.
  for (const char* edit : {"CC Adieresis 1 ; PCC A 0 0 ; PCC B 1 1 ;", "CC Adieresis -5 ; PCC A 0 0 ;"}) {
    Parsed bad = Parse(Replace(text, "CC Adieresis 1 ; PCC A 0 0 ;", edit));
    EXPECT_EQ(bad.result, kAFMParseError) << edit;
    EXPECT_LE(bad.fi->ccd[1].parts.size(), 1u);
  }
  // The largest signed 32-bit count: the two composites present are read and the missing rest is
  // an error.
  Parsed big = Parse(Replace(text, "StartComposites 2", "StartComposites 2147483647"));
  EXPECT_EQ(big.result, kAFMParseError);
  EXPECT_EQ(big.fi->ccd.size(), 2u);
}

// startsAsAFM depends on the first keyword: StartFontMetrics on the second line is too late.
TEST(AFMParser, NotAnAFMAndBinaryBytes) {
  EXPECT_FALSE(Parse("FontName X\nStartFontMetrics 2.0\nEndFontMetrics\n").fi->startsAsAFM);
  EXPECT_FALSE(Parse("").fi->startsAsAFM);
  std::string binary;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    // A linear congruential generator with a fixed seed gives the same bytes on every run, so a
    // failure can be repeated. The top byte is taken because the low bits of such a generator
    // repeat after short periods.
    x = x * 1103515245 + 12345;
    binary += static_cast<char>(x >> 24);
  }
  // The second text leads the parser into the character section first, so that the noise meets the
  // code for character lines too. The stated 9 is then the upper bound on characters.
  for (const std::string& text : {binary, "StartFontMetrics 2\nStartCharMetrics 9\n" + binary}) {
    Parsed p = Parse(text);
    ASSERT_TRUE(p.fi);
    EXPECT_LT(p.result, 0);
    EXPECT_LE(p.fi->cmi.size(), 9u);
  }
  EXPECT_EQ(Parse(std::string(kTwoChars) + binary).result, kAFMOk);  // nothing is read after the end
}

// A real AFM cut after every line: every prefix before "EndFontMetrics" ends early, and what is
// read never exceeds what the prefix holds.
TEST(AFMParser, RealFileCutAtEveryLine) {
  const std::string path = "/usr/share/texlive/texmf-dist/fonts/afm/adobe/times/ptmr8a.afm";
  std::string text = testsupport::ReadFile(path);
  ASSERT_FALSE(text.empty()) << path;
  Parsed whole = Parse(text);
  EXPECT_EQ(whole.result, kAFMOk);
  EXPECT_EQ(whole.fi->cmi.size(), 228u);
  // In a sound file the stated pair count and the pairs read agree, unlike in the damaged texts
  // above.
  EXPECT_EQ(static_cast<int32_t>(whole.fi->pkd.size()), whole.fi->numOfPairs);
  size_t end = text.find("EndFontMetrics");
  size_t lines = 0;
  // Each prefix ends just after a line end, and the loop stops before the line with
  // EndFontMetrics, so no prefix is complete.
  for (size_t at = text.find('\n'); at != std::string::npos && at < end; at = text.find('\n', at + 1)) {
    Parsed p = Parse(text.substr(0, at + 1));
    ASSERT_TRUE(p.fi);
    EXPECT_EQ(p.result, kAFMEarlyEnd) << "cut at byte " << at;
    EXPECT_LE(p.fi->cmi.size(), whole.fi->cmi.size());
    EXPECT_LE(p.fi->pkd.size(), whole.fi->pkd.size());
    ++lines;
  }
  // Guards against a loop that hardly ran, in which case the checks inside it would have shown
  // nothing.
  EXPECT_GT(lines, 600u);
}

// ---- kernova ----

TEST(KernovaQuoting, StringsAndNames) {
  // A name made of regular characters is written as /name; otherwise it becomes a string followed
  // by cvn, which makes a name of it when the output runs. "a/b" needs this because /a/b would
  // scan as two names, and "50%" because % starts a comment. Control and high bytes turn into
  // three octal digits: 0xE9 becomes \351.
  const struct {
    const char* in;
    const char* string;
    const char* name;
  } cases[] = {
      {"plain", "(plain)", "/plain"},
      {"a(b", "(a\\(b)", "(a\\(b) cvn"},
      {"x)y\\z", "(x\\)y\\\\z)", "(x\\)y\\\\z) cvn"},
      {"tab\tbell\x07\xe9", "(tab\\011bell\\007\\351)", "(tab\\011bell\\007\\351) cvn"},
      {"a/b", "(a/b)", "(a/b) cvn"},
      {"50%", "(50%)", "(50%) cvn"},
      {"quote'and`back", "(quote'and`back)", "/quote'and`back"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PS_String(c.in), c.string) << c.in;
    EXPECT_EQ(PS_Name(c.in), c.name) << c.in;
  }
}

namespace {

// The status is the exit code, or -1 if the program did not end by itself, for instance through a
// signal.
struct RunResult {
  int status;
  std::string out, err;
};

// kernova of the build's installation tree with `args` (shell words, already quoted).
RunResult Kernova(const std::string& args, const std::string& dir, const std::string& stdoutTo = "") {
  // Each run overwrites these two files. Their contents are read into the result before returning,
  // so an earlier RunResult stays valid. When stdoutTo is given, out is left empty.
  std::string out = dir + "/out", err = dir + "/err";
  std::string cmd = "'" + testsupport::InstallationTree() + "/bin/kernova' " + args + " >" +
                    (stdoutTo.empty() ? out : stdoutTo) + " 2>" + err;
  int rc = std::system(cmd.c_str());
  RunResult r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, stdoutTo.empty() ? testsupport::ReadFile(out) : "",
              testsupport::ReadFile(err)};
  return r;
}

// googletest builds a new fixture for each test, so each gets its own directory and an unchanged
// copy of kTwoChars, and may overwrite t.afm freely.
class KernovaProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("kernova");
    afm_ = dir_ + "/t.afm";
    testsupport::WriteFile(afm_, kTwoChars);
  }
  void TearDown() override { testsupport::RemoveTree(dir_); }
  std::string dir_, afm_;
};

}  // namespace

TEST_F(KernovaProgram, CommandLines) {
  // Expected error texts are compared whole, including the final newline. "-mx" passes although
  // "-x" does not: letters after -m are accepted.
  const struct {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"-h " + afm_, 1, "? KERNOVA: Invalid option '-h'\n"},
      {"-x " + afm_, 1, "? KERNOVA: Invalid option '-x'\n"},
      {"- " + afm_, 1, "? KERNOVA: Invalid option '-'\n"},
      {"", 1, "? Usage: kernova [-e...|-m] <afm-file>\n"},
      {"-m", 1, "? Usage: kernova [-e...|-m] <afm-file>\n"},
      {"-m " + dir_ + "/missing.afm", 1, "? Can't open AFM: " + dir_ + "/missing.afm\n"},
      {"-mx " + afm_, 0, ""},
      {afm_ + " -x", 0, ""},  // arguments after the file are ignored
  };
  for (const auto& c : cases) {
    RunResult r = Kernova(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    // A refused command line must leave standard output empty. What successful runs print is
    // checked in the next test.
    if (c.status != 0) {
      EXPECT_EQ(r.out, "") << c.args;
    }
  }
}

// Compares whole outputs, blanks included. In the full dictionary the texts absent from the AFM
// appear as (null), isItalic is true for the angle -12.5, and Aring has metrics but no encoding
// line, because its code is -1. Ligatures go into Kerns next to the pairs.
TEST_F(KernovaProgram, Outputs) {
  RunResult full = Kernova(afm_, dir_);
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out,
            "<<\n/Copyright (null)\n/Family    (null)\n/Weight    (null)\n/FullName  (Test  Roman )\n"
            "/Version   (001.002)\n/FontName  (Test-Roman)\n/isItalic  true\n/FontUnits 1000\n"
            "/FontBBox [-10 -20 1000 900]\n/Encoding 256 array \n0 1 255 {1 index exch /.notdef put} for\n"
            "dup 65 /A put\nreadonly\n/FontMatrix [0.001 0 0 0.001 0 0]\n/Metrics 2 dict begin\n"
            "/A <<\n   /Width 722\n   /BBox [1 2 3 4]\n   /Kerns <</Aring -40 /f /fi /l /fl >>\n>> def\n"
            "/Aring <<\n   /Width 500\n   /BBox [5 6 7 8]\n>> def\ncurrentdict end\n>>\n");
  EXPECT_EQ(Kernova("-m " + afm_, dir_).out,
            "/FontMatrix [0.001 0 0 0.001 0 0] def\n/Metrics 2 dict begin\n/A 722 def\n/Aring 500 def\n"
            "currentdict end def\n");
  // The part shared by the three encoding outputs below. The word right after -e becomes the name
  // of the array, and of several -e options the last one counts: "-eA -e" leaves the name empty.
  const std::string head = " 256 array \n0 1 255 {1 index exch /.notdef put} for\n";
  EXPECT_EQ(Kernova("-eStd " + afm_, dir_).out, "/Std" + head + "dup 65 /A put\nreadonly def\n");
  EXPECT_EQ(Kernova("-eA -e " + afm_, dir_).out, "/" + head + "dup 65 /A put\nreadonly def\n");
  EXPECT_EQ(Kernova("-eStd -m " + afm_, dir_).out, "/Std" + head + "readonly def\n");
}

// Separates two outcomes: damage inside an AFM is reported with its code while the exit status
// stays 0, whereas a text that does not start as an AFM is refused with status 1 and no output.
TEST_F(KernovaProgram, ReadCodesNotAnAFMAndWriteFailures) {
  testsupport::WriteFile(afm_, Replace(kTwoChars, "FontBBox", "StdHW 3\nFontBBox"));
  RunResult r = Kernova(afm_, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "? KERNOVA: AFM read with code -1\n");
  // Byte 300 falls right after the keyword KPX of the only pair, so the text ends where a name is
  // due.
  testsupport::WriteFile(afm_, std::string(kTwoChars).substr(0, 300));
  EXPECT_EQ(Kernova(afm_, dir_).err, "? KERNOVA: AFM read with code -2\n");
  for (const char* text : {"", "Comment x\nStartFontMetrics 2.0\n", "\x89PNG\r\n"}) {
    testsupport::WriteFile(afm_, text);
    r = Kernova(afm_, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "? Not an AFM file: " + afm_ + "\n");
    EXPECT_EQ(r.out, "");
  }
  testsupport::WriteFile(afm_, kTwoChars);
  // On Linux, writing to /dev/full fails as on a full disk, which tests the error path without
  // filling one.
  r = Kernova(afm_, dir_, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("? KERNOVA: Can't write the output"), std::string::npos) << r.err;
}

// Hostile texts and names come back from Ghostscript exactly as the AFM gave them.
TEST_F(KernovaProgram, QuotedOutputRunsInGhostscript) {
  // Unbalanced parentheses, a backslash and a percent sign: each would end, alter or break off a
  // PostScript string or name if written unescaped.
  std::string text = Replace(kTwoChars, "FullName Test  Roman ", "Notice (c) Foo ) ( \\ 100%\nFullName Test  Roman ");
  // Changes the character's name only, as Replace stops at the first match; the kern pair still
  // says Aring.
  text = Replace(text, "N Aring", "N a(b)%c");
  testsupport::WriteFile(afm_, text);
  ASSERT_EQ(Kernova(afm_, dir_, dir_ + "/t.ps").status, 0);
  std::string cmd = "gs -q -dNODISPLAY -dSAFER -dBATCH -dNOPAUSE --permit-file-read=" + dir_ +
                    "/ -c '(" + dir_ + "/t.ps) run dup /Copyright get print (|) print "
                    "/Metrics get { pop 100 string cvs print (|) print } forall' >" + dir_ + "/gs.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << testsupport::ReadFile(dir_ + "/gs.txt");
  std::string got = testsupport::ReadFile(dir_ + "/gs.txt");
  EXPECT_EQ(got.substr(0, got.find('|')), "(c) Foo ) ( \\ 100%");
  // Searched for between two bars, since forall visits the keys of a dictionary in no fixed order.
  EXPECT_NE(got.find("|a(b)%c|"), std::string::npos) << got;
}
