// The clipboard, search and TeX scanning operators of PSEdit through edithost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host.h"
#include "testsupport.h"

using edittest::Edit;
using edittest::Lines;

namespace {

// Runs small PostScript programs through Edit and compares the printed lines with a fixed list.
// Each row holds a label for failure messages, a program and its whole expected output, and
// RunCases feeds the rows of a table to Edit one by one. The programs load their own buffer and
// set the tables they use, so a row can be moved or changed without touching its neighbours.
struct Case {
  const char* what;
  // Backslashes are read twice, first by C++ and then by PostScript. Two of them before an n end a
  // line in the buffer, while four leave a single backslash in the text.
  std::string code;
  std::vector<std::string> out;
};

void RunCases(const std::vector<Case>& cases, const std::vector<std::string>& extra = {}) {
  for (const Case& c : cases) {
    // Every row gets its own Edit call. The empty-clipboard row depends on that: it expects /N
    // although the rows before it have copied text.
    auto run = Edit(c.code, extra);
    // The whole list is compared, so an extra warning line fails a row as surely as a wrong value.
    // A failed row does not stop the ones after it.
    EXPECT_EQ(Lines(run.out), c.out) << c.what << "\n" << run.out;
  }
}

// A buffer named *t holding the text (a PostScript string body), current.
std::string Buffer(const std::string& text) { return "(*t) loadbuffer pop 0 0 (" + text + ") insert pop pop "; }

TEST(Clipboard, CopyPasteModesAndStatus) {
  RunCases({
      {"an empty insert keeps the position and records no undo",
       Buffer("abc") + "undostatus P 0 2 () insert P P undostatus P", {"false", "2", "0", "false"}},
      {"copy and paste in mode 3 with the identity tables",
       Buffer("ab\\ncd") + "0 1 1 1 copytoclipboard clipboardstatus P 1 2 insertclipboard P P 1 line P",
       {"/T", "1", "2", "(cdb)"}},
      {"mode 0 is switched to 3 and stays so",
       Buffer("xy") + "clipboardmappings pop dup 256 0 put pop 0 0 0 2 copytoclipboard 0 0 insertclipboard pop pop "
       "clipboardmappings pop 256 get P",
       {"3"}},
      {"mode 3: a character no table entry gives is pasted as ?",
       Buffer("\\342\\202\\254a") + "clipboardmappings 256 2 put 256 3 put 0 0 0 4 copytoclipboard "
       "0 4 insertclipboard P P 0 line P",
       {"6", "0", "(\xE2\x82\xAC" "a?a)"}},
      {"mode 2: 200 three-byte characters come back as 600 bytes",
       "(*t) loadbuffer pop 0 0 200 { (\\342\\202\\254) insert } repeat pop pop "
       "clipboardmappings 256 2 put 256 2 put 0 0 0 600 copytoclipboard (*u) loadbuffer pop "
       "0 0 insertclipboard P P 0 linelength P",
       {"600", "0", "600"}},
      {"an empty clipboard: status N, nothing pasted", Buffer("x") + "clipboardstatus P 0 1 insertclipboard P P",
       {"/N", "1", "0"}},
  });
}

TEST(Clipboard, BitmapFirstAndLocked) {
  // Both status operators are asked before and after the copy, as they must agree on the bitmap
  // and then on the text.
  std::string code = Buffer("x") + "clipboardstatus P clipboardstatus* P 0 0 0 1 copytoclipboard "
                                   "clipboardstatus P clipboardstatus* P";
  auto run = Edit(code, {"--clipboard-bitmap"});
  // A copy replaces the bitmap.
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"/I", "/I", "/T", "/T"})) << run.out;
  run = Edit(Buffer("x") + "clipboardstatus P 0 0 insertclipboard P P 0 line P", {"--clipboard-locked"});
  // The error message shares the output with the results, so it is looked for as a substring and
  // only the last four lines are compared: no status, an unmoved position and the unchanged text.
  auto lines = Lines(run.out);
  EXPECT_NE(run.out.find("Scrivon - Copy Tool - Error: Clipboard Locked by another application."), std::string::npos)
      << run.out;
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), (std::vector<std::string>{"/N", "0", "0", "(x)"}))
      << run.out;
}

// The control word and its backslash take columns 0 to 5, so the split at column 6 puts the blank
// there and returns column 7. Where no blank is needed the given position comes back unchanged,
// even 7,1, which lies outside the buffer.
TEST(Clipboard, InsplitokSeparatesAControlWordFromLetters) {
  RunCases({
      {"between a control word and letters typed after it: one blank",
       Buffer("\\\\alphabeta") + "0 6 insplitok P P 0 line P", {"7", "0", "(\\\\alpha beta)"}},
      {"inside an ordinary word: nothing", Buffer("alphabeta") + "0 5 insplitok P P 0 line P",
       {"5", "0", "(alphabeta)"}},
      {"at the line's end or outside the buffer: nothing", Buffer("\\\\ab") + "0 3 insplitok P P 7 1 insplitok P P",
       {"3", "0", "1", "7"}},
  });
}

// A forward match gives its negated length and its end, a backward one its positive length and its
// start; no match gives 0. In abcabc, bc sought backward from column 6 is found at 4, but from
// column 4 it is found at 1, because the match must lie wholly before the start. With UTF-8
// reading the length counts characters and the column counts bytes, hence -2 beside column 4.
TEST(Search, SearchTextLineEndsWordsAndTables) {
  // An identity table makes the comparison exact, byte for byte. The rows on letter case use
  // lccode instead, and a table of only 10 bytes is a rangecheck.
  std::string ident = "/I 256 string def 0 1 255 { I exch dup put } for ";
  RunCases({
      {"a pattern across a hard line end (newline) and a soft break (blank)",
       Buffer("ab\\ncd\\nef") + ident + "1 1 setlinewrap 0 0 3 0 (b\\nc) 0 I searchtext P P P "
       "0 0 3 0 (d e) 0 I searchtext P P P 0 0 3 0 (b c) 0 I searchtext P P P",
       {"-3", "1", "1", "-3", "1", "2", "0", "0", "0"}},
      {"equal positions: 0 and the given position", Buffer("abc") + ident + "0 1 0 1 (b) 0 I searchtext P P P",
       {"0", "1", "0"}},
      {"backward: the match's start",
       Buffer("abcabc") + ident + "0 6 0 0 (bc) 0 I searchtext P P P 0 4 0 0 (bc) 0 I searchtext P P P",
       {"2", "4", "0", "2", "1", "0"}},
      {"whole words: not inside a longer word, but from a start inside one",
       Buffer("cats cat") + ident + "0 0 0 8 (cat) 2 I searchtext P P P 0 1 0 8 (ats) 2 I searchtext P P P "
       "0 0 0 8 (cat) 0 I searchtext P P P",
       {"-3", "8", "0", "-3", "4", "0", "-3", "3", "0"}},
      {"whole words backward", Buffer("cat cats") + ident + "0 8 0 0 (cat) 2 I searchtext P P P",
       {"3", "0", "0"}},
      {"non-letters at both ends: whole words is a plain search",
       Buffer("a(b)c") + ident + "0 0 0 5 ((b)) 2 I searchtext P P P", {"-3", "4", "0"}},
      {"the lower-case table finds any case", Buffer("xABCx") + "0 0 0 5 (abc) 0 lccode searchtext P P P",
       {"-3", "4", "0"}},
      {"UTF-8 reading with the full table; the unit FFFF maps to itself",
       Buffer("x\\303\\251y") + "0 0 0 4 (\\303\\251y) 0 lccode+ searchtext P P P",
       {"WARNING: Search in UNICODE", "-2", "4", "0"}},
      {"table lengths and pattern sizes",
       Buffer("abc") + "0 0 0 3 (a) 0 10 string { searchtext } E clear 0 0 0 3 300 string 0 lccode { searchtext } E",
       {"/rangecheck", "7", "/rangecheck", "7"}},
  });
}

// The direction operand is given either as a boolean or as a number: true and 1 search backward, 2
// asks for whole words. With an array the match nearest the start wins, and order decides only
// between patterns beginning at the same place. Backward from column 9 of ..abcdefg, cd at column
// 4 therefore beats abc at column 2, though abc is listed first.
TEST(Search, BufferSearchForwardBackwardArrays) {
  std::string ident = "/I 256 string def 0 1 255 { I exch dup put } for ";
  RunCases({
      {"forward from the match's start gives its end and -m", Buffer("xxabc") + ident + "0 2 (abc) false I buffersearch P P P",
       {"-3", "5", "0"}},
      {"backward from column 3 with 5 bytes begins on the previous line",
       Buffer("hello\\nabcdefg") + ident + "1 3 (hello) true I buffersearch P P P", {"5", "0", "0"}},
      {"two words with one blank across a soft break, not across a hard end",
       Buffer("one two\\nthree") + ident + "0 0 (two three) 0 I buffersearch P P P 1 0 setlinewrap "
       "0 0 (two three) 0 I buffersearch P P P 1 5 (two three) 1 I buffersearch P P P",
       {"0", "0", "0", "-9", "5", "1", "9", "4", "0"}},
      {"an array: the 7-byte pattern first at the leftmost start wins",
       Buffer("..abcdefg") + ident + "0 0 [(abcdefg) (abc)] 0 I buffersearch P P P "
       "0 0 [(zzz) (abc)] 0 I buffersearch P P P 0 9 [(abc) (cd)] 1 I buffersearch P P P",
       {"-7", "9", "0", "-3", "5", "0", "2", "4", "0"}},
      {"case through the lower-case table", Buffer("xHello") + "/L 256 string def 0 1 255 { L exch dup lccode exch get put } for "
       "0 0 (hELLo) 0 L buffersearch P P P",
       {"-5", "6", "0"}},
      {"whole words", Buffer("cats cat") + ident + "0 0 (cat) 2 I buffersearch P P P", {"-3", "8", "0"}},
      {"operand kinds", Buffer("x") + ident + "0 0 [(a) 1] 0 I { buffersearch } E clear 0 0 (a) 0 (short) { buffersearch } E",
       {"/typecheck", "5", "/typecheck", "5"}},
  });
}

// Order matters to checkTeXgroups, not just the number of braces: a closer followed by an opener
// gives -1. An escaped brace does not count, and \leftarrow is not taken for \left.
TEST(TeXScanning, GroupsCommandsAndArguments) {
  // searchTeXgroup leaves the start, the end and a kind on top: 1 for the inside of braces, 2 for
  // a command with its arguments, 3 for an environment, 0 with the region unchanged. In the \frac
  // row, 11 to 12 grows to 2 to 13. For the column specification, column 1 spans 1 to 3 and column
  // 2 spans 3 to 5, so each takes the separator on its left.
  RunCases({
      {"checkTeXgroups",
       Buffer("}{ {a \\\\{a \\\\leftarrow \\\\left\\( \\\\begin{x}") + "0 0 0 2 checkTeXgroups P 0 3 0 5 checkTeXgroups P "
       "0 6 0 9 checkTeXgroups P 0 10 0 20 checkTeXgroups P 0 21 0 27 checkTeXgroups P 0 28 0 37 checkTeXgroups P",
       {"-1", "1", "0", "0", "1", "1"}},
      {"searchTeXgroup: the inside of a fraction's second argument widens to the command",
       Buffer("x \\\\frac{a}{b} y") + "0 11 0 12 searchTeXgroup P P P P P", {"2", "13", "0", "2", "0"}},
      {"searchTeXgroup: between begin and end the whole environment",
       Buffer("\\\\begin{a} x \\\\end{a}") + "0 11 0 11 searchTeXgroup P P P P P", {"3", "19", "0", "0", "0"}},
      {"searchTeXgroup: a begin command and an outer brace give nothing",
       Buffer("{\\\\begin{a} x }") + "0 12 0 12 searchTeXgroup P P P P P", {"0", "12", "0", "12", "0"}},
      {"searchTeXgroup: inside a brace group",
       Buffer("a{b c}d") + "0 3 0 3 searchTeXgroup P P P P P", {"1", "5", "0", "2", "0"}},
      {"skipTeXoptarg: a bracket inside braces does not end it",
       Buffer("  [a{]}] x") + "0 0 0 10 ([]) skipTeXoptarg P P 0 0 0 10 ([) { skipTeXoptarg } E "
       "0 8 0 10 ([]) skipTeXoptarg P P",
       {"8", "0", "/rangecheck", "5", "8", "0"}},
      {"skipTeXargument", Buffer(" {a{b}c} d") + "0 0 0 10 skipTeXargument P P P 0 8 0 10 skipTeXargument P",
       {"true", "8", "0", "false"}},
      {"scanTeXcommand: letters up to a digit, a control symbol, an escape at the line's end",
       Buffer("  \\\\abc1 \\\\% \\\\\\nx") + "0 0 1 1 scanTeXcommand P P P P 0 7 1 1 scanTeXcommand P P P P "
       "0 10 1 1 scanTeXcommand P P P P 0 5 0 6 scanTeXcommand P",
       {"true", "(\\\\abc)", "6", "0", "true", "(\\\\%)", "10", "0", "true", "(\\\\ )", "0", "1", "false"}},
      {"checkTeXcommand after a control word and two blanks",
       Buffer("\\\\foo  x") + "0 6 checkTeXcommand P P 0 3 checkTeXcommand P P 0 0 checkTeXcommand P",
       {"true", "(\\\\foo)", "true", "(\\\\fo)", "false"}},
      {"scanLaTeXtabularcolspec: the span of a column with its separators",
       Buffer("{|l|c|}") + "0 0 0 7 2 scanLaTeXtabularcolspec P P P P 0 0 0 7 1 scanLaTeXtabularcolspec P P P P",
       {"5", "0", "3", "0", "3", "0", "1", "0"}},
      {"scanLaTeXtabularcolspec: more columns than written",
       Buffer("{lcr}") + "0 0 0 5 4 { scanLaTeXtabularcolspec } E",
       {"WARNING: Scan_Tabular_ColSpec left columns 1", "/rangecheck", "5"}},
  });
}

// The procedure runs once per row, with line and column pairs above a mark, which is why it can
// begin with a closing bracket. The pairs are the row's start, the place after each ampersand and
// the place after the row's end: 0,0 then 0,3 then 0,8 for the first row. The last row ends at
// column 14, where the text stops, although the region was given up to 16.
TEST(TeXScanning, TabularRowsCellsAndExit) {
  // Leaving through exit without touching the mark must still give an empty stack, which the count
  // checks. The overflow row inserts 30000 ampersands six times at the same place, making one line
  // with 180000 cell boundaries.
  RunCases({
      {"two rows of two cells",
       Buffer("a & b \\\\\\\\ c & d") + "0 0 0 16 { ] { 20 string cvs print ( ) print } forall (\\n) print } scanLaTeXtabular count P",
       {"0 0 0 3 0 8", "0 8 0 12 0 14", "0"}},
      {"an ampersand inside braces or after a backslash is no cell boundary",
       Buffer("{a&b} \\\\& c & d") + "0 0 0 15 { ] { 20 string cvs print ( ) print } forall (\\n) print } scanLaTeXtabular",
       {"0 0 0 12 0 14"}},
      {"exit ends the scan; an error is raised with the operands back",
       Buffer("a \\\\\\\\ b \\\\\\\\ c") + "0 0 0 12 { (row) P exit } scanLaTeXtabular count P "
       "0 0 0 12 { 1 0 div } { scanLaTeXtabular } E",
       {"(row)", "0", "/undefinedresult", "0"}},
      {"an extra closing brace ends the scan", Buffer("a } & b") + "0 0 0 7 { (row) P } scanLaTeXtabular count P",
       {"ERROR: Scan_Tabular found extra '}' in scanned tabular", "0"}},
      {"a row of more cells than the stack holds meets stackoverflow",
       "(*t) loadbuffer pop /S 30000 string def 0 1 29999 { S exch 38 put } for 6 { 0 0 S insert pop pop } repeat "
       "0 0 999999 0 { } { scanLaTeXtabular } E",
       {"/stackoverflow", "5"}},
  });
}

}  // namespace

namespace {

// Reads in binary so that the bytes arrive unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// searchtext forward and backward over real LaTeX sources against python3's str.find and
// str.rfind over the same logical text, for patterns taken from the text.
TEST(Search, SearchTextAgreesWithPythonOnLaTeXSources) {
  // The test needs python3 and a TeX Live tree at this path.
  const std::string base = "/usr/share/texlive/texmf-dist/tex/latex/base/";
  const char* files[] = {"article.cls", "book.cls", "latex.ltx", "ltxdoc.cls"};
  int seed = 1;
  for (const char* f : files) {
    // The same two paths serve all four sources, so each program must be run and compared before
    // the next round.
    std::string prog = edittest::Dir() + "search.ps", want = edittest::Dir() + "search.txt";
    std::string cmd = "python3 " + testsupport::SourceTree() + "/scrivon/editor/tests/data/search_oracle.py " + base +
                      f + " " + prog + " " + want + " 300 " + std::to_string(seed++);
    // A failed script ends the whole test here, since going on could compare files left from the
    // previous source.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    auto run = Edit("(" + prog + ") run");
    EXPECT_EQ(Lines(run.out), Lines(Slurp(want))) << f;
  }
}

}  // namespace
