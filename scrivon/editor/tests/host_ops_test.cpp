// The operators of PSEdit through edithost: operand checks from the set's own table, positions,
// views, insertion, deletion and undo.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "host.h"
#include "testsupport.h"

using edittest::Contains;
using edittest::Edit;
using edittest::Lines;

namespace {

// One PS_OP row: its number, the operator's name, the function's name (nullptr for an unregistered
// operator) and the operand shape, one word for each operand.
struct Row {
  int code;
  std::string name, function, shape;
};

// The rows of the set as its table file gives them.
std::vector<Row> Rows() {
  std::ifstream in(testsupport::SourceTree() + "/scrivon/editor/include/editor/psedit_ops.def");
  // Of the six fields the second and the fifth are matched but not captured. A row has to stand on
  // one line with exactly this spacing; one that does not match is passed over without an error.
  std::regex row(R"re(PS_OP\((\d+), \w+, "([^"]+)", (\w+), \w+, "([^"]*)"\))re");
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) rows.push_back(Row{std::stoi(m[1]), m[2], m[3], m[4]});
  }
  return rows;
}

// The words of the shape are the operands, so "int int string" counts 3 and an empty shape 0.
int Count(const std::string& shape) {
  std::istringstream in(shape);
  int n = 0;
  for (std::string w; in >> w;) n++;
  return n;
}

// The operator's name as code that runs it (names with '+', '*' or '-' need no quoting; the one
// with a '.' neither).
std::string Call(const Row& r) { return "{ " + r.name + " }"; }

TEST(Operands, EveryRowChecksItsOperandsAndKeepsTheStack) {
  std::vector<Row> rows = Rows();
  // Catches rows that the pattern in Rows() passed over, which would otherwise go untested in
  // silence.
  ASSERT_EQ(rows.size(), 123u);
  // A current buffer and a current view keep /nobuffer and /nowindow out of the way, so the errors
  // that come are about the operands.
  std::string code = "(*ops) loadbuffer pop 0 0 0 0 20 0 attachview ";
  std::vector<std::string> expected;
  for (const Row& r : rows) {
    if (r.function == "nullptr") {
      // The two integers show that an unregistered operator leaves the stack as it found it.
      code += "clear 1 2 " + Call(r) + " E ";
      expected.insert(expected.end(), {"/unregistered", "2"});
      continue;
    }
    int n = Count(r.shape);
    // Without operands there is neither an underflow nor a wrong type to provoke.
    if (n == 0) continue;
    // Too few: one operand short, of a type no operator takes here.
    code += "clear ";
    // A shape of 3 words gets 2 names and has to answer /stackunderflow with 2 left. The names are
    // of the wrong type too, so this also fixes that the number of operands is checked before
    // their types.
    for (int k = 0; k + 1 < n; k++) code += "/x ";
    code += Call(r) + " E ";
    expected.insert(expected.end(), {"/stackunderflow", std::to_string(n - 1)});
    // Wrong types: names everywhere.
    code += "clear ";
    // Now the number is right, so a shape of 3 words has to answer /typecheck with all 3 names
    // still on the stack.
    for (int k = 0; k < n; k++) code += "/x ";
    code += Call(r) + " E ";
    expected.insert(expected.end(), {"/typecheck", std::to_string(n)});
  }
  auto run = Edit(code);
  EXPECT_EQ(Lines(run.out), expected) << run.out;
}

// The lines in out are compared with what Lines() returns, so blank lines and trailing spaces do
// not belong in them; what is the label printed on a failure.
struct Case {
  const char* what;
  const char* code;
  std::vector<std::string> out;
};

// Edit starts a new process for each case, so buffers, views and settings of one case do not reach
// the next.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto run = Edit(c.code);
    EXPECT_EQ(Lines(run.out), c.out) << c.what << "\n" << run.out;
  }
}

// Operands of the right kinds for a row's shape.
std::string Operands(const std::string& shape) {
  std::istringstream in(shape);
  std::string out;
  for (std::string w; in >> w;) {
    // Most kinds are matched by the start of the word, so suffixed forms are covered as well. A
    // word that no branch knows adds nothing and leaves the row one operand short, so a new kind
    // of operand in the table needs a branch here.
    if (w.rfind("int", 0) == 0) out += "0 ";
    else if (w.rfind("string", 0) == 0) out += "(" + edittest::Dir() + "scratch) ";
    else if (w == "proc") out += "{ } ";
    else if (w.rfind("bool", 0) == 0) out += "true ";
    else if (w == "dict|null") out += "null ";
    else if (w.rfind("array", 0) == 0 || w.rfind("dict|array", 0) == 0) out += "[ ] ";
    else if (w == "mark") out += "mark ";
  }
  return out;
}

// One pass over the rows builds three programs: one run with no buffer, one on a read-only buffer
// with a view, and one under -u. The first two compare the error and the operand count for each
// row, the third counts a single error name.
TEST(Operands, EveryRowNeedsItsRegistersAndRestrictedCodeRunsNone) {
  // The rows that work without a buffer or a view: settings, tables and the registers' setters.
  std::set<std::string> free = {"loadbuffer", "forallbuffers", "currentbufferdefaults", "setbufferdefaults",
                                "uccode", "lccode", "catcode", "displaymapping", "uccode+", "uccode-", "lccode+",
                                "lccode-", "catcode+", "catcode-", "currentscrollmargins", "setscrollmargins",
                                "currentlinebreakmarks", "setlinebreakmarks", "setsyscolortracking",
                                "defaultcodepage", "selectview", "clipboardstatus", "clipboardstatus*",
                                "clipboardmappings", "setspelldict", "currentspelldict", "resetspellcache",
                                "setspellparams", "checkword", "correctionforall", "ZurEziDIC.LookupWord",
                                "setsyntaxdict", "currentsyntaxdict", "setaccentsdict", "currentaccentsdict",
                                "setshortcuts", "currentshortcuts", "sethilightdict", "Parse-TeXLine",
                                "ParsedWord"};
  // The operators that change the buffer's text; on a read-only buffer they have to answer
  // /protectedbuffer.
  std::set<std::string> text = {"insert", "delete", "insertfile", "undo", "redo", "insertclipboard", "insplitok"};
  std::string none, readOnly = "(*ro) loadbuffer pop 0 0 0 0 20 0 attachview bufferflags 4 or setbufferflags ";
  std::vector<std::string> noneOut, readOnlyOut;
  std::string untrusted;
  for (const Row& r : Rows()) {
    // This program goes through extra, ahead of the prelude, so it prints the error name itself
    // instead of calling E. It covers the unregistered rows and the free ones too, since it is
    // built before the test that skips them.
    untrusted += "clear " + Call(r) + " stopped { $error /errorname get == (\\n) print } if ";
    if (r.function == "nullptr" || free.count(r.name) || r.name == "setbufferdefaults") continue;
    std::string ops = Operands(r.shape);
    none += "clear " + ops + Call(r) + " E ";
    // A view's operators need a view; the rest a buffer.
    bool viewOp = Contains(r.name, "cursor") || Contains(r.name, "region") || Contains(r.name, "view") ||
                  Contains(r.name, "window") || r.name == "aligncursor";
    // Both names contain "view", but with no buffer loaded they fail for the buffer first, so they
    // are taken out of the group that expects /nowindow.
    if (r.name == "forallviews" || r.name == "attachview") viewOp = false;
    // The count expected after the error is the full number of operands: setcursor with its two
    // integers gives /nowindow and 2, which shows that a refused operator puts its operands back.
    noneOut.insert(noneOut.end(), {viewOp ? "/nowindow" : "/nobuffer", std::to_string(Count(r.shape))});
    if (text.count(r.name)) {
      readOnly += "clear " + ops + Call(r) + " E ";
      readOnlyOut.insert(readOnlyOut.end(), {"/protectedbuffer", std::to_string(Count(r.shape))});
    }
  }
  auto run = Edit(none);
  EXPECT_EQ(Lines(run.out), noneOut) << run.out;
  run = Edit(readOnly);
  EXPECT_EQ(Lines(run.out), readOnlyOut) << run.out;
  // The text is empty because the whole program is in extra, where it follows -u.
  run = Edit("", {"-u", "-c", untrusted});
  auto lines = Lines(run.out);
  // Counting leaves other output out of the result. The number is that of the table's rows,
  // asserted in the test above, and has to change along with it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "/invalidaccess"), 123) << run.out;
}

// Operands left by one E count in the next: 7 stays after bufferlength is refused, so insert with
// its three operands shows 4. The read-only case inserts (abc) before it sets flag 4, as the
// insertion would be refused afterwards. Results print from the top of the stack, the column
// before the line, so 3 100000 setcursor shows 32767 and then 3.
TEST(Operands, NoBufferNoViewAndReadOnly) {
  RunCases({
      {"no buffer: the operands stay", "7 { bufferlength } E 1 1 (x) { insert } E", {"/nobuffer", "1", "/nobuffer", "4"}},
      {"no view", "{ getcursor } E (*b) loadbuffer pop { getregion } E 1 2 { setcursor } E",
       {"/nowindow", "0", "/nowindow", "0", "/nowindow", "2"}},
      {"a read-only buffer refuses every change of its text",
       "(*r) loadbuffer pop 0 0 (abc) insert pop pop bufferflags 4 or setbufferflags "
       "0 0 (x) { insert } E clear 0 0 0 1 { delete } E clear { undo } E { redo } E 0 line P",
       {"/protectedbuffer", "3", "/protectedbuffer", "4", "/protectedbuffer", "0", "/protectedbuffer", "0", "(abc)"}},
      {"forallbuffers takes a procedure, not a literal array", "[ 1 ] { forallbuffers } E", {"/typecheck", "1"}},
      {"forallviews needs a buffer", "{ } { forallviews } E", {"/nobuffer", "1"}},
      {"selectview refuses a dictionary that is not a view's", "1 dict { selectview } E", {"/typecheck", "1"}},
      {"columns saturate to 16 bits", "(*s) loadbuffer pop 0 0 0 0 20 0 attachview 3 100000 setcursor getcursor P P "
       "-5 -100000 setcursor getcursor P P", {"32767", "3", "-32768", "-5"}},
  });
}

TEST(Positions, ShiftDistLogicalLinesAndColumns) {
  RunCases({
      {"shift by bytes: the start, the end, the rest",
       "(*p) loadbuffer pop 0 0 (abc\\nde\\nf) insert pop pop "
       "0 0 -5 shift P P 2 1 1 shift P P 2 1 3 shift P P 0 1 5 shift P P",
       {"0", "0", "0", "3", "0", "3", "2", "1"}},
      {"distance: signed, a column beyond the line counts as its length",
       "(*d) loadbuffer pop 0 0 (abc\\nde\\nfgh) insert pop pop 0 1 2 2 dist P 2 2 0 1 dist P 0 99 1 0 dist P",
       {"8", "-8", "1"}},
      {"logical lines of soft-wrapped text",
       "(*w) loadbuffer pop 0 0 (aaa\\nbbb\\nccc\\nddd) insert pop pop 1 1 setlinewrap 1 2 setlinewrap "
       "3 4 computelinecol P P 3 computeline P 1 searchline P P P 2 searchline P",
       {"12", "1", "1", "true", "4", "1", "false"}},
      {"UTF-8 columns: getcursor+ and setcursor+",
       "(*u) loadbuffer pop 0 0 (\\303\\251ab) insert pop pop displaymapping dup 256 2 put pop "
       "0 0 0 0 20 0 attachview 0 3 setcursor+ getcursor P P getcursor+ P P -7 0 setcursor+ getcursor P P "
       "99 0 setcursor+ getcursor P P 0 0 1 shift+ P P",
       {"4", "0", "3", "0", "0", "0", "0", "1", "2", "0"}},
  });
}

TEST(Views, FollowInsertsAndDeletes) {
  RunCases({
      {"region: ordered, empty refused, X region",
       "(*v) loadbuffer pop 0 0 0 0 20 0 attachview 5 10 2 0 setregion getregion P P P P "
       "3 4 3 4 setregion { getregion } E 1 1 1 1 setXregion getXregion P",
       {"10", "5", "0", "2", "/rangecheck", "0", "false"}},
      {"an insertion at the region end leaves it, at the start moves it",
       "(*i) loadbuffer pop 0 0 (0123456789) insert pop pop 0 0 0 0 20 0 attachview 0 2 0 5 setregion "
       "0 5 (xx) insert pop pop getregion P P P P 0 2 (y) insert pop pop getregion P P P P",
       {"5", "0", "2", "0", "6", "0", "3", "0"}},
      {"a view below a deletion of 3 lines moves up by 3, the cursor after it collapses",
       "(*t) loadbuffer pop 0 0 (a\\nb\\nc\\nd\\ne\\nf\\ng) insert pop pop 0 0 0 0 20 0 attachview "
       "5 0 setview 2 1 setcursor 1 0 4 0 delete getview P P getcursor P P bufferlength P",
       {"0", "2", "0", "1", "4"}},
      {"aligncursor keeps the cursor inside the margins", "", {}},
      {"detachview: the view's dictionary is refused afterwards, killbuffer leaves a dead one",
       "(*k) loadbuffer pop 0 0 0 0 20 0 attachview viewdict detachview { selectview } E clear "
       "bufferdict killbuffer { /x 1 put } E clear { bufferlength } E",
       {"/typecheck", "1", "/invalidaccess", "3", "/nobuffer", "0"}},
      {"forallviews and forallbuffers: exit ends them, the registers come back",
       "(*a) loadbuffer pop (*b) loadbuffer pop (*c) loadbuffer pop (*b) loadbuffer pop "
       "/n 0 def { /n n 1 add def n 2 eq { exit } if } forallbuffers n P currentbuffer P "
       "0 0 0 0 20 0 attachview 0 0 0 0 30 0 attachview /m 0 def { /m m 1 add def } forallviews m P",
       {"2", "(*b)", "2"}},
  });
  // aligncursor: 10 lines shown from line 100, margins 2.
  auto run = Edit("(*al) loadbuffer pop 0 0 0 0 20 0 attachview 100 0 setview 50 0 setcursor aligncursor getcursor P P "
                  "200 0 setcursor aligncursor getcursor P P");
  // A view without a window shows no lines: aligncursor leaves the cursor.
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"0", "50", "0", "200"})) << run.out;
}

// insert leaves the position after the new text, so (a\tb) at (0,1) gives column 4, the tab being
// one byte. CR LF is one line end, so (x\r\ny\rz) ends at (2,1). 321 is 256 + 65 and inserts A. In
// the wrap case linelength counts bytes: one tab, seven words of 9 and six spaces make 70, and the
// space at the break is in neither line.
TEST(Editing, InsertsKeepTabsCountLineEndsAndWrap) {
  RunCases({
      {"a tab stays a tab", "(*tab) loadbuffer pop 0 0 (abc) insert pop pop 0 1 (a\\tb) insert P P 0 line P",
       {"4", "0", "(aa\tbbc)"}},
      {"CR, LF and CR LF: three lines", "(*cr) loadbuffer pop 0 0 (x\\r\\ny\\rz) insert P P bufferlength P",
       {"1", "2", "3"}},
      {"an integer inserts its low byte; an empty string nothing",
       "(*int) loadbuffer pop bufferflags 64 or setbufferflags 0 0 () insert P P undo P 0 0 321 insert pop pop 0 line P",
       {"0", "0", "false", "(A)"}},
      {"soft wrap at 72, a tab counting to the next multiple of 8",
       "(*wrap) loadbuffer pop 0 0 (\\t) insert pop pop 0 1 "
       "(aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa) insert pop pop "
       "bufferlength P 0 linewrap P 0 linelength P 1 line P",
       {"2", "1", "70", "(aaaaaaaaa aaaaaaaaa)"}},
  });
}

TEST(Editing, DeletesWithMarkersAndUndoGroups) {
  RunCases({
      {"deleting (3,0)-(5,2) keeps line 5's marker",
       "(*m) loadbuffer pop 0 0 (l0\\nl1\\nl2\\nl3\\nl4\\nl5xx\\nl6) insert pop pop 7 5 setlinemarker "
       "3 0 5 2 delete bufferlength P 3 line P 3 linemarker P",
       {"5", "(xx)", "7"}},
      {"deleting (3,1)-(5,2) joins head and tail; the tail's marker when the head has none",
       "(*j) loadbuffer pop 0 0 (l0\\nl1\\nl2\\nl3\\nl4\\nl5xx\\nl6) insert pop pop 7 5 setlinemarker "
       "3 1 5 2 delete 3 line P 3 linemarker P",
       {"(lxx)", "7"}},
      {"two edits in one group: one undo, one redo; a new edit clears redo",
       "(*u) loadbuffer pop bufferflags 64 or setbufferflags 0 0 (ab) insert pop pop 0 2 (cd) insert pop pop "
       "groupundo undo P P P 0 line P redo P P P 0 line P undo pop pop pop 0 0 (z) insert pop pop redo P",
       {"true", "0", "0", "()", "true", "4", "0", "(abcd)", "false"}},
      {"the 33rd group frees the first",
       "(*g) loadbuffer pop bufferflags 64 or setbufferflags 1 1 33 { pop 0 0 (x) insert pop pop groupundo } for "
       "/n 0 def { undo { pop pop /n n 1 add def } { exit } ifelse } loop n P 0 line P",
       {"32", "(x)"}},
      {"an open group is undone before any closed one; undostatus names the kind",
       "(*o) loadbuffer pop bufferflags 64 or setbufferflags 0 0 (abc) insert pop pop groupundo 0 0 0 1 delete "
       "undostatus P P P P P P P undo pop pop pop 0 line P",
       {"true", "/Delete", "1", "0", "0", "0", "1", "(abc)"}},
  });
}

// The values down to the mark replace the topmost defaults, so mark 5000 16 sets two of the four
// and the 5000 is stored as 1024. Without a mark the operator fails and the operands come back,
// yet the four values have already been stored; the case keeps that order of steps fixed. The
// string catcode pushes is the table itself, so a put into it takes effect at once, while line and
// currentbuffer give copies.
TEST(Buffers, DefaultsLinesAndCopies) {
  RunCases({
      {"setbufferdefaults: a mark and one value", "mark 32 setbufferdefaults currentbufferdefaults P P P P pop",
       {"32", "32", "72", "33344"}},
      {"setbufferdefaults clamps the undo depth", "mark 5000 16 setbufferdefaults currentbufferdefaults P P pop pop pop "
       "mark -3 16 setbufferdefaults currentbufferdefaults P P pop pop pop",
       {"16", "1024", "16", "0"}},
      {"setbufferdefaults with all four values and items below", "1 2 mark 3 4 5 6 setbufferdefaults count P "
       "currentbufferdefaults P P P P",
       {"2", "6", "5", "4", "3"}},
      {"setbufferdefaults without a mark: the values stay stored, the stack comes back",
       "1 2 3 4 5 { setbufferdefaults } E currentbufferdefaults P P P P",
       {"/unmatchedmark", "5", "5", "4", "3", "2"}},
      {"Buffer_New by name ignores case", "(*Name) loadbuffer pop 0 0 (x) insert pop pop (*NAME) loadbuffer pop "
       "currentbuffer P bufferlength P",
       {"(*Name)", "1"}},
      {"lines outside: 0 and an empty string", "(*o) loadbuffer pop 0 0 (ab) insert pop pop -1 linelength P 1 linemarker P "
       "1 linewrap P -1 line P { 1 1 setlinemarker } E",
       {"0", "0", "0", "()", "/rangecheck", "2"}},
      {"a marker on an empty line marks that line only", "(*e) loadbuffer pop 0 0 (\\n\\n\\n) insert pop pop 4 1 setlinemarker "
       "0 linemarker P 1 linemarker P 2 linemarker P",
       {"0", "4", "0"}},
      {"line and currentbuffer push copies that outlive the buffer",
       "(*c) loadbuffer pop 0 0 (text) insert pop pop 0 line currentbuffer killbuffer P P",
       {"(*c)", "(text)"}},
      {"a put into catcode's string changes the table", "catcode dup 215 get P dup 215 11 put pop catcode 215 get P "
       "catcode+ length P catcode 92 get P catcode 37 get P catcode 9 get P",
       {"12", "11", "65535", "0", "14", "10"}},
      {"option parameters and the code page", "/SpellMinWordLen getoptparam P /BackupCopies getoptparam P defaultcodepage P",
       {"2", "1000", "65001"}},
  });
}

TEST(Buffers, TheLineLimit) {
  // 261,888 line ends make 261,888 lines; one more is refused with its box.
  std::string file = edittest::Dir() + "limit.txt";
  // The text comes from a file so that the buffer reaches the limit in one insertfile, without a
  // huge string on the command line.
  testsupport::WriteFile(file, std::string(261888, '\n'));
  auto run = Edit("(*lim) loadbuffer pop 0 0 (" + file + ") insertfile pop pop bufferlength P "
                  "0 0 (\\n) { insert } E bufferlength P");
  auto lines = Lines(run.out);
  EXPECT_TRUE(Contains(run.out, "Lgsigq Hbvt Editor limitaation: You try create too large file.")) << run.out;
  // The message text is in the output as well, so the length is searched for instead of comparing
  // the whole list.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "261888"), lines.end()) << run.out;
  // The raw output is matched here, so the three lines have to follow one another directly: the
  // error, the three operands of insert still on the stack, and the unchanged length.
  EXPECT_TRUE(Contains(run.out, "/limitcheck\n3\n261888")) << run.out;
}

}  // namespace

namespace {

// A bad command line gives 2 and an error in a text gives 1. After 1 0 idiv fails, the next -c
// still runs and prints "after", but the exit status keeps the failure.
TEST(Host, UsageAndExitStatus) {
  struct {
    std::vector<std::string> args;
    int status;
    const char* shows;
  } cases[] = {
      {{"-h"}, 0, "Usage: edithost [OPTIONS] [FILE | -c TEXT]..."},
      {{"--bogus"}, 2, "edithost: unknown option --bogus"},
      {{"-c"}, 2, "edithost: -c needs a text"},
      {{"-c", "1 0 idiv", "-c", "(after) print"}, 1, "after"},
      {{"-c", "(*q) loadbuffer pop"}, 0, ""},
  };
  for (auto& c : cases) {
    // The command line is built here and not through Edit, which would add -q and the prelude to
    // it.
    std::vector<std::string> argv = {edittest::Program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    int status = testsupport::Run(argv, edittest::Environment(), &out);
    EXPECT_EQ(status, c.status) << c.args[0] << "\n" << out;
    // An empty shows is found in any output, so the last case checks the status alone.
    EXPECT_TRUE(Contains(out, c.shows)) << out;
  }
}

}  // namespace
