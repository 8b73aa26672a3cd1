// The engine's parts in one process: the DVI page reader and the message reader on hand-made
// bytes, then the engine itself (linked, as a host loads it) on small plain TeX documents served
// from memory, typeset by TeX Live's tex.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <sys/stat.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pages.h"
#include "protocol.h"
#include "synctex.h"
#include "texlines.h"
#define QUELT_ENTRY_PROTOTYPES
#include "quelt/quelt.h"
#include "testsupport.h"

namespace {

using quelt::PageReader;

// ---- DVI bytes by hand ----

struct DVI {
  std::vector<uint8_t> b;
  DVI& u(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  DVI& op(uint8_t o) { return u(o, 1); }
  DVI& pre() {
    op(247).op(2).u(25400000, 4).u(473628672, 4).u(1000, 4).op(3);
    b.insert(b.end(), {'a', 'b', 'c'});
    return *this;
  }
  DVI& fontdef(uint8_t number, const char* name) {
    op(243).op(number).u(0x12345678, 4).u(655360, 4).u(655360, 4).op(0).op(static_cast<uint8_t>(strlen(name)));
    b.insert(b.end(), name, name + strlen(name));
    return *this;
  }
  DVI& bop(int32_t count0) {
    op(139).u(static_cast<uint32_t>(count0), 4);
    for (int i = 0; i < 9; i++) u(0, 4);
    return u(0xFFFFFFFF, 4);
  }
  DVI& special(const std::string& text) {
    op(239).op(static_cast<uint8_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return *this;
  }
};

// Two pages, a font defined on each, a colour pushed on the first and a background.
DVI TwoPages() {
  DVI d;
  d.pre().fontdef(0, "cmr10").bop(1).op(171).op('A').special("color push Red").op(140);
  d.fontdef(7, "cmbx10").bop(2).op(141).op(178).op('B').op(142).special("background Yellow").special("color pop").op(140);
  d.op(248);
  return d;
}

TEST(QueltPageReader, ReadsPagesWholeOrByteByByte) {
  DVI d = TwoPages();
  for (size_t step : {d.b.size(), size_t{1}, size_t{7}}) {
    PageReader r;
    std::vector<quelt::ShippedPage> pages;
    for (size_t at = 0; at < d.b.size(); at += step) {
      r.Feed(d.b.data() + at, std::min(step, d.b.size() - at));
      for (auto& p : r.TakePages()) pages.push_back(p);
    }
    ASSERT_EQ(r.state(), PageReader::kEnded) << r.error();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].count0, 1);
    EXPECT_EQ(pages[1].count0, 2);
    EXPECT_EQ(pages[0].bytes.size(), 45u + 2 + 16 + 1);  // bop, fnt_num, char, special, eop: no fnt_def
    EXPECT_EQ(pages[0].defined, std::vector<uint32_t>{0});
    EXPECT_EQ(pages[1].defined, std::vector<uint32_t>{7});
    EXPECT_EQ(pages[0].colorstack, "");
    EXPECT_EQ(pages[1].colorstack, "Default:Red");
    EXPECT_EQ(pages[1].background, "Yellow");
    EXPECT_EQ(pages[1].fileEnd, static_cast<int64_t>(d.b.size()) - 1);
    EXPECT_EQ(r.fonts().at(7).name, "cmbx10");
    EXPECT_EQ(r.num(), 25400000u);
  }
}

TEST(QueltPageReader, RefusesWhatTeXNeverWrites) {
  struct Case {
    const char* what;
    DVI dvi;
  };
  std::vector<Case> cases;
  cases.push_back({"no preamble", DVI().op(139)});
  cases.push_back({"version 3", DVI().op(247).op(3).u(1, 4).u(1, 4).u(1, 4).op(0)});
  cases.push_back({"zero units", DVI().op(247).op(2).u(0, 4).u(1, 4).u(1, 4).op(0)});
  cases.push_back({"a character outside a page", DVI().pre().op('A')});
  cases.push_back({"bop in a page", DVI().pre().bop(1).bop(2)});
  cases.push_back({"pop of nothing", DVI().pre().bop(1).op(142)});
  cases.push_back({"eop inside a push", DVI().pre().bop(1).op(141).op(140)});
  cases.push_back({"an undefined font", DVI().pre().bop(1).op(172)});
  cases.push_back({"a font defined twice", DVI().pre().fontdef(0, "cmr10").fontdef(0, "cmr12")});
  cases.push_back({"a font without name", DVI().pre().fontdef(0, "")});
  cases.push_back({"an unknown code", DVI().pre().bop(1).op(250)});
  cases.push_back({"a 4 GB special", DVI().pre().bop(1).op(242).u(0xFFFFFFF0u, 4)});
  cases.push_back({"postamble inside a page", DVI().pre().bop(1).op(248)});
  for (auto& c : cases) {
    PageReader r;
    EXPECT_EQ(r.Feed(c.dvi.b.data(), c.dvi.b.size()), PageReader::kBad) << c.what;
    EXPECT_FALSE(r.error().empty()) << c.what;
    EXPECT_TRUE(r.TakePages().empty()) << c.what;
  }
  // Incomplete is not broken: more bytes may come.
  DVI part = DVI().pre().bop(1).op(242).u(1000, 4);
  PageReader r;
  EXPECT_EQ(r.Feed(part.b.data(), part.b.size()), PageReader::kReading);
}

TEST(QueltPageReader, ColourStackKeepsItsBounds) {
  std::string stack = "Default";
  quelt::ApplyColor(stack, "push rgb 1 0 0");
  quelt::ApplyColor(stack, "push Blue");
  EXPECT_EQ(stack, "Default:rgb 1 0 0:Blue");
  quelt::ApplyColor(stack, "Green");
  EXPECT_EQ(stack, "Default:rgb 1 0 0:Green");
  quelt::ApplyColor(stack, "pop");
  quelt::ApplyColor(stack, "pop");
  quelt::ApplyColor(stack, "pop");  // the bottom stays
  EXPECT_EQ(stack, "Default");
  for (int i = 0; i < 2000; i++) quelt::ApplyColor(stack, "push Red");
  EXPECT_LT(stack.size(), 10240u);
}

TEST(QueltProtocol, TakesWholeBoundedMessages) {
  auto frame = [](char kind, const std::string& payload) { return quelt::Frame(kind, payload.data(), static_cast<uint32_t>(payload.size())); };
  quelt::Message m;
  std::string e = frame('E', "story.tex");
  EXPECT_EQ(quelt::ParseMessage(reinterpret_cast<const uint8_t*>(e.data()), e.size(), m), static_cast<long>(e.size()));
  EXPECT_EQ(m.kind, 'E');
  EXPECT_EQ(m.name, "story.tex");
  std::string l = frame('L', std::string("\x05\0\0\0", 4));
  EXPECT_GT(quelt::ParseMessage(reinterpret_cast<const uint8_t*>(l.data()), l.size(), m), 0);
  EXPECT_EQ(m.stream, 5u);
  struct Case {
    std::string bytes;
    long result;  // 0 more needed, -1 broken
  } cases[] = {
      {e.substr(0, 3), 0},
      {e.substr(0, 8), 0},
      {"?", -1},
      {frame('D', "x"), -1},  // an answer's kind from the child
      {frame('W', std::string("\x01\0\0\0", 4)), -1},  // an output without a name
      {frame('W', std::string("\x01\0\0\0a\0", 6)), -1},
      {frame('X', "abcde"), -1},
      {frame('E', ""), -1},
      {frame('E', std::string(PATH_MAX, 'a')), -1},
      {frame('O', std::string("a\0b", 3)), -1},
      {frame('L', "abc"), -1},
      {frame('C', "abcde"), -1},
  };
  for (auto& c : cases)
    EXPECT_EQ(quelt::ParseMessage(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), m), c.result)
        << c.bytes.size();
}

TEST(QueltProtocol, AHelloCarriesAProcessId) {
  struct Case {
    std::string bytes;
    long used;
    int32_t pid;
  } cases[] = {
      {std::string("H\4\0\0\0\x39\x30\0\0", 9), 9, 12345},
      {std::string("H\4\0\0\0\x39\x30\0\0L", 10), 9, 12345},  // the messages after it stay
      {std::string("H\4\0\0\0\x39", 6), 0, -1},                  // more to come
      {std::string("H", 1), 0, -1},
      {std::string("L\4\0\0\0\1\0\0\0", 9), -1, -1},          // another kind first
      {std::string("H\5\0\0\0\x39\x30\0\0\0", 10), -1, -1},  // another length
      {std::string("H\4\0\0\0\1\0\0\0", 9), -1, -1},          // no process's id
      {std::string("H\4\0\0\0\xff\xff\xff\xff", 9), -1, -1},
  };
  for (const Case& c : cases) {
    int32_t pid = -1;
    EXPECT_EQ(quelt::ParseHello(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), pid), c.used)
        << c.bytes.size();
    EXPECT_EQ(pid, c.pid);
  }
}

TEST(QueltProtocol, OutputNotesCarryTheirStream) {
  std::string w = quelt::Frame('W', "\x07\0\0\0job/story.aux", 17);
  quelt::Message m;
  EXPECT_EQ(quelt::ParseMessage(reinterpret_cast<const uint8_t*>(w.data()), w.size(), m), static_cast<long>(w.size()));
  EXPECT_EQ(m.kind, 'W');
  EXPECT_EQ(m.stream, 7u);
  EXPECT_EQ(m.name, "job/story.aux");
  std::string x = quelt::Frame('X', "\x07\0\0\0", 4);
  EXPECT_EQ(quelt::ParseMessage(reinterpret_cast<const uint8_t*>(x.data()), x.size(), m), 9);
  EXPECT_EQ(m.kind, 'X');
  EXPECT_EQ(m.stream, 7u);
}

// ---- TeX's terminal and log lines ----

std::string Events(const std::vector<quelt::TeXEvent>& events) {
  std::string out;
  for (auto& e : events)
    out += e.kind == 'e' ? "e " + e.file + " " + std::to_string(e.line) + " " + std::to_string(e.column) + ";"
                         : "s " + e.text + ";";
  return out;
}

TEST(QueltTeXLines, ErrorsTakeTheirColumnFromTheContextLine) {
  struct Case {
    const char* terminal;
    const char* events;
  } cases[] = {
      {"./two.tex:1: Undefined control sequence.\nl.1 x\\alsobad\n              yy\n", "e two.tex 1 9;"},
      // The first part cut by TeX: no column.
      {"a.tex:3: Undefined control sequence.\nl.3 ...}\\hbox{A}\\undefinedmacro\n\n", "e a.tex 3 0;"},
      // Macro context before the source line; a second error before any context line.
      {"x.tex:2: Missing $ inserted.\n<inserted text> \n                $\nl.2 a^\n        b\n"
       "(./sub/y.tex\n./sub/y.tex:40: LaTeX Error: Oops.\nsub/y.tex:41: Other.\nl.41 \n",
       "e x.tex 2 2;e sub/y.tex 40 0;e sub/y.tex 41 0;"},
      // Not errors: no digits, no blank after the colon, no file, a line 0.
      {"See: the manual.\nfile:12:x\n:12: x\nf.tex:0: x\nl.3 stray context\n", ""},
  };
  for (auto& c : cases) {
    quelt::TerminalReader r;
    std::vector<quelt::TeXEvent> events;
    std::string text = c.terminal;
    // Byte by byte and whole give the same events.
    for (char ch : text) r.Feed(&ch, 1, events);
    r.End(events);
    EXPECT_EQ(Events(events), c.events) << c.terminal;
  }
  // An error whose context never comes is passed on at the run's end; a line past the bound is cut.
  quelt::TerminalReader r;
  std::vector<quelt::TeXEvent> events;
  std::string huge = "big.tex:7: x" + std::string(quelt::kTeXLineMax * 2, 'y') + "\n";
  r.Feed(huge.data(), huge.size(), events);
  EXPECT_TRUE(events.empty());
  r.End(events);
  EXPECT_EQ(Events(events), "e big.tex 7 0;");
}

TEST(QueltTeXLines, SystemRequestsFromTheLogAcrossBrokenLines) {
  std::string longer = "echo a very long command line that goes on and on and on past the seventy nine column limit of terminal";
  std::string joined = "runsystem(" + longer + ")...disabled.";
  std::string log = "(./s.tex\nrunsystem(touch pwned)...disabled.\n\n [1\n" + joined.substr(0, 79) + "\n" +
                    joined.substr(79) + "\n\n] runsystem(not at a line start)...disabled.\n"
                    "runsystem(no end\nrunsystem(x)...disabled (restricted).\n";
  quelt::LogReader r;
  std::vector<quelt::TeXEvent> events;
  r.Feed(log.data(), log.size(), events);
  EXPECT_EQ(Events(events), "s touch pwned;s " + longer + ";s x;");
}

// ---- source positions ----

TEST(QueltSyncTeX, ReadsSheetsAsTheFileGrows) {
  std::string file =
      "SyncTeX Version:1\nInput:1:/doc/./a.tex\nOutput:dvi\nUnit:1\nContent:\n!120\n{1\n"
      "[1,3:0,100:50,50,0\n(1,7:4063232,4128768:22609920,451360,127400\nx1,8:100,4128768\n"
      "k1,8:200,4128768:174573\n$1,9:300,4128768\n)\n]\n}1\nInput:2:b.tex\n{2\ng2,4:5,6\n";
  quelt::SyncTeXReader r;
  // Byte by byte: sheet 1 exists once its "}1" line has ended; sheet 2 not yet.
  for (size_t i = 0; i < file.size(); i++) {
    ASSERT_TRUE(r.Feed(&file[i], 1));
    if (i + 1 < file.find("}1\n") + 3) {
      ASSERT_EQ(r.Sheet(1), nullptr) << i;
    }
  }
  const auto* sheet = r.Sheet(1);
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->size(), 5u);
  EXPECT_EQ((*sheet)[1].kind, '(');
  EXPECT_EQ((*sheet)[1].h, 4063232);
  EXPECT_EQ((*sheet)[4].kind, '$');
  EXPECT_EQ((*sheet)[4].line, 9);
  EXPECT_EQ(r.Sheet(2), nullptr);
  EXPECT_EQ(r.Input(1), "/doc/./a.tex");
  EXPECT_EQ(r.Input(2), "b.tex");
  // Broken records break the reader (its pages then go without specials).
  for (const char* bad : {"Content:\n{1\nx1,8:100\n", "Content:\n{1\nx1,99999999999:1,2\n", "Input:x:a\n",
                          "Unit:0\n", "Content:\n{-1\n"}) {
    quelt::SyncTeXReader b;
    EXPECT_FALSE(b.Feed(bad, strlen(bad))) << bad;
  }
}

TEST(QueltSyncTeX, TFMWidthsAsTeXScalesThem) {
  // A TFM of two characters, 'A' 0.5 and 'B' -0.25 of the size (fix_words 0x00080000, 0xFFFC0000).
  std::vector<uint8_t> tfm;
  auto half = [&](int v) { tfm.push_back(static_cast<uint8_t>(v >> 8)), tfm.push_back(static_cast<uint8_t>(v)); };
  int lh = 2, bc = 65, ec = 66, nw = 3;
  int lf = 6 + lh + (ec - bc + 1) + nw + 1 + 1 + 1 + 0 + 0 + 7;
  for (int v : {lf, lh, bc, ec, nw, 1, 1, 1, 0, 0, 0, 7}) half(v);
  for (int i = 0; i < 4 * lh; i++) tfm.push_back(0);
  for (int w : {1, 2}) tfm.insert(tfm.end(), {static_cast<uint8_t>(w), 0, 0, 0});
  for (uint32_t w : {0u, 0x00080000u, 0xFFFC0000u})
    for (int i = 3; i >= 0; i--) tfm.push_back(static_cast<uint8_t>(w >> (8 * i)));
  tfm.resize(4 * static_cast<size_t>(lf), 0);
  int32_t first = -1;
  auto widths = quelt::TFMWidths(tfm, 10 * 65536, &first);
  ASSERT_EQ(widths.size(), 2u);
  EXPECT_EQ(first, 65);
  EXPECT_EQ(widths[0], 5 * 65536);
  EXPECT_EQ(widths[1], -10 * 65536 / 4);
  for (size_t cut : {size_t{10}, size_t{30}, tfm.size() - 8}) {
    std::vector<uint8_t> shorter(tfm.begin(), tfm.begin() + static_cast<long>(cut));
    EXPECT_TRUE(quelt::TFMWidths(shorter, 10 * 65536, &first).empty()) << cut;
  }
}

TEST(QueltSyncTeX, SpecialsStandBeforeEachWord) {
  // "If the x" on one baseline, "mid" on the next line's: glue records of line 3 and a math
  // record; the served lines are the oracle for the columns.
  std::vector<uint8_t> page = {139};
  page.resize(45, 0);
  auto add = [&](std::initializer_list<int> bytes) { for (int b : bytes) page.push_back(static_cast<uint8_t>(b)); };
  add({171});                       // font 0
  add({159, 1, 0, 0});              // down 65536
  add({'I', 'f', 148, 10});         // w1 10
  add({'t', 'h', 'e', 147});        // w0
  add({'x'});
  add({157, 4});                    // down1 4 (another baseline)
  add({143, 0});                    // right1 0 (h back to where it is)
  add({'m', 'i', 'd', 140});
  quelt::FontWidths font{0, std::vector<int32_t>(128, 1)};
  std::vector<quelt::SyncRecord> records = {
      {'(', 1, 3, 0, 65536}, {'g', 1, 3, 2, 65536}, {'$', 1, 3, 15, 65536}, {'g', 1, 3, 0, 65540}};
  std::map<int32_t, std::string> lines = {{3, "If the $x$ "}, {4, "  and mid "}};
  std::vector<uint8_t> out;
  ASSERT_TRUE(quelt::AddSourceSpecials(
      page, records, [](int32_t tag) { return tag == 1 ? std::string("a.tex") : std::string(); },
      [&](uint32_t n) { return n == 0 ? &font : nullptr; },
      [&](const std::string& file, int32_t line) -> const std::string* {
        return file == "a.tex" && lines.count(line) ? &lines[line] : nullptr;
      },
      out));
  std::vector<std::string> specials;
  for (size_t at = 0; at < out.size();) {
    size_t n = quelt::CommandLength(out.data() + at, out.size() - at);
    ASSERT_GT(n, 0u);
    if (out[at] == 239) specials.emplace_back(reinterpret_cast<const char*>(&out[at + 2]), out[at + 1]);
    at += n;
  }
  // "mid" has only line 3's record before it: found on the next line, at its column.
  EXPECT_EQ(specials, (std::vector<std::string>{":0:3:a.tex", ":3:3", ";8:3", ":6:4"}));
  std::vector<uint8_t> broken(page.begin(), page.end() - 3);
  broken.push_back(239);
  EXPECT_FALSE(quelt::AddSourceSpecials(broken, records, [](int32_t) { return std::string(); },
                                        [](uint32_t) { return nullptr; },
                                        [](const std::string&, int32_t) { return nullptr; }, out));
}

// ---- the engine on plain TeX documents served from memory ----

std::map<std::string, std::vector<std::string>> g_files;

const char* Exists(const char* name) {
  static std::string answer;
  if (!g_files.count(name)) return nullptr;
  answer = name;
  return answer.c_str();
}
int Open(TeXFile* f) {
  auto it = g_files.find(f->name);
  if (it == g_files.end()) return 0;
  f->host = &it->second;
  f->served = 1;
  return 1;
}
int Line(TeXFile* f, char* buffer, int size) {
  auto& lines = *static_cast<std::vector<std::string>*>(f->host);
  if (f->next >= static_cast<int>(lines.size())) return -1;
  int n = snprintf(buffer, static_cast<size_t>(size), "%s ", lines[f->next++].c_str());
  return std::min(n, size - 1);
}

class QueltEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Set_Input_Procs(Open, Line);
    Set_InputExists_Proc(Exists);
    header = DVIBUF_Init(1);
  }
  static int Start(const char* file, int page, int argc = 7) {
    std::vector<std::string> args = {"tex.exe", "-progname=tex", "-fmt=tex", "-int=scrollmode", "-ipc", "-srcinfo=14", file, ""};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    TeXPause pause{-1, 0, 0, page, -1000000};
    return StartTeX(argc, argv.data(), &pause);
  }
  static int Continue(int page) {
    TeXPause pause{-1, 0, 0, page, -1000000};
    return ContinueTeX(&pause);
  }
  static DVIBUF_Header* header;
};
DVIBUF_Header* QueltEngine::header = nullptr;

// Three pages, each from lines of its own, each with a font first used there.
void ThreePages() {
  g_files["three.tex"] = {"\\nopagenumbers \\font\\a=cmr12 \\font\\b=cmbx12 \\font\\c=cmti12",
                          "\\a page one \\vfill\\eject",
                          "\\b page two",
                          "\\vfill\\eject",
                          "\\c page three \\vfill\\eject",
                          "\\end"};
}

TEST_F(QueltEngine, RefusesBadArgumentVectors) {
  ASSERT_NE(header, nullptr);
  std::vector<std::string> good = {"tex.exe", "-progname=tex", "-fmt=tex", "-int=scrollmode", "-ipc", "-srcinfo=14", "x.tex"};
  std::string longName(PATH_MAX + 10, 'a');
  struct Case {
    const char* what;
    int argc;
    int nullAt;          // -1 none
    const char* replace;  // replaces entry 6
  } cases[] = {
      {"no arguments", 0, -1, nullptr},
      {"six", 6, -1, nullptr},
      {"nine", 9, -1, nullptr},
      {"a null entry", 7, 3, nullptr},
      {"a name over PATH_MAX", 7, -1, longName.c_str()},
      {"an unknown option", 7, -1, "-shell-escape"},
  };
  for (auto& c : cases) {
    std::vector<char*> argv;
    for (auto& a : good) argv.push_back(a.data());
    while (argv.size() < 10) argv.push_back(good[6].data());
    if (c.nullAt >= 0) argv[c.nullAt] = nullptr;
    if (c.replace) argv[6] = const_cast<char*>(c.replace);
    TeXPause pause{-1, 0, 0, 0, -1000000};
    EXPECT_EQ(StartTeX(c.argc, argv.data(), &pause), 0) << c.what;
    EXPECT_EQ(header->pages, 0) << c.what;
  }
  EXPECT_EQ(StartTeX(7, nullptr, nullptr), 0);
  // A format TeX Live does not have.
  std::vector<std::string> other = good;
  other[2] = "-fmt=nosuchformat";
  std::vector<char*> argv;
  for (auto& a : other) argv.push_back(a.data());
  TeXPause pause{-1, 0, 0, 0, -1000000};
  EXPECT_EQ(StartTeX(7, argv.data(), &pause), 0);
  // Outside a call nothing is interrupted.
  EXPECT_EQ(SetTeXInterrupt(1), 0);
}

TEST_F(QueltEngine, PagesComeAsAskedAndEditsDropThoseAfterTheirLine) {
  ThreePages();
  // A negative page counts as the first.
  int state = Start("three.tex", -5);
  ASSERT_GE(header->pages, 1);
  EXPECT_TRUE(state == 1 || header->pages == 3);  // paused, or already at the end
  EXPECT_EQ(header->count0[0], 1);
  EXPECT_EQ(header->num, 25400000u);
  TeXFontInfo info;
  EXPECT_EQ(Continue(100), 0);
  ASSERT_EQ(header->pages, 3);
  const uint8_t* p = nullptr;
  ASSERT_GT(DVIBUF_Get(header, header->offsets[1], &p), 0);
  EXPECT_EQ(p[0], 139);  // a bop
  EXPECT_EQ(DVIBUF_Get(header, header->total, &p), 0);
  // The fonts of the pages, by TeX's numbers.
  std::vector<std::string> names;
  for (uint32_t n = 0; n < 4096; n++)
    if (GetTeXFontInfo(n, &info)) names.push_back(info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"cmr12", "cmbx12", "cmti12"}));

  // Line 3 was read for page two: pages two and three go, and with them the fonts first used there
  // (page one too when the run resumes from a checkpoint before it).
  g_files["three.tex"][2] = "\\b page TWO";
  EXPECT_LE(InvalidatePages("three.tex", 3), 1);
  EXPECT_LE(header->pages, 1);
  EXPECT_GE(header->firstfont, 0);
  EXPECT_FALSE(GetTeXFontInfo(static_cast<uint32_t>(header->firstfont), &info));
  EXPECT_EQ(Continue(100), 0);
  EXPECT_EQ(header->pages, 3);
  // A line no page came from changes nothing.
  EXPECT_EQ(InvalidatePages("other.tex", 1), 3);
  EXPECT_EQ(InvalidatePages("three.tex", 50), 3);
  // Control sequences the format knows.
  EXPECT_EQ(CheckTeXCS("hbox", 4), 1);
  EXPECT_EQ(CheckTeXCS("nosuchcontrolsequence", 21), 0);
  EXPECT_EQ(CheckTeXCS("a}b", 3), 0);
  // A restart drops every page.
  RestartTeX();
  EXPECT_EQ(header->pages, 0);
  EXPECT_EQ(Continue(0), 1);
  EXPECT_GE(header->pages, 1);
}

// The letter a page shows (its first set_char), or 0.
int Letter(DVIBUF_Header* h, int page) {
  const uint8_t* p = nullptr;
  int64_t from = h->offsets[page], to = h->offsets[page + 1];
  if (DVIBUF_Get(h, from, &p) < to - from) return 0;
  for (size_t at = 0, n; at < static_cast<size_t>(to - from); at += n) {
    if (p[at] < 128) return p[at];
    if (!(n = quelt::CommandLength(p + at, static_cast<size_t>(to - from) - at))) return 0;
  }
  return 0;
}

// Every font number of the buffer and its font.
std::map<uint32_t, std::string> Fonts() {
  std::map<uint32_t, std::string> out;
  TeXFontInfo info;
  for (uint32_t n = 0; n < 4096; n++)
    if (GetTeXFontInfo(n, &info)) out[n] = info.name;
  return out;
}

TEST_F(QueltEngine, AFontNumberNeverNamesAnotherFont) {
  // Fonts loaded where they are first used: an edit that loads another font first makes TeX
  // number it as the dropped page's font was numbered.
  g_files["renumber.tex"] = {"\\nopagenumbers \\font\\a=cmr12 \\a page one \\vfill\\eject",
                             "\\font\\b=cmbx12 \\b page two \\vfill\\eject",
                             "\\font\\c=cmti12 \\c page three \\vfill\\eject", "\\end"};
  EXPECT_EQ(Start("renumber.tex", 100), 0);
  ASSERT_EQ(header->pages, 3);
  std::map<uint32_t, std::string> before = Fonts();
  g_files["renumber.tex"][1] = "\\font\\z=cmsl12 \\z page two \\vfill\\eject";
  EXPECT_LE(InvalidatePages("renumber.tex", 2), 1);  // 0 from a checkpoint before page one
  EXPECT_EQ(Continue(100), 0);
  ASSERT_EQ(header->pages, 3);
  std::map<uint32_t, std::string> after = Fonts(), all = before;
  EXPECT_EQ(after.size(), 3u);
  for (auto& [n, name] : after) {
    if (before.count(n)) {
      EXPECT_EQ(before[n], name) << n;
    }
    all[n] = name;
  }
  // cmti12 comes back under its old number; cmsl12 takes one never used.
  std::map<std::string, int> names;
  for (auto& [n, name] : all) names[name]++;
  for (auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
  EXPECT_TRUE(names.count("cmsl12"));
}

TEST_F(QueltEngine, RunsThatDoNotEndLeaveTheLastOutputsAlone) {
  // Page 1 shows what the last run wrote into out.aux; the run writes line 3's letter there and
  // closes the file only at its end.
  g_files["out.tex"] = {"\\nopagenumbers\\newread\\r\\openin\\r=out.aux \\ifeof\\r\\def\\x{n}\\else\\read\\r to\\x\\fi",
                        "\\shipout\\hbox{\\x}",
                        "\\def\\v{A}",
                        "\\immediate\\openout1=out.aux \\immediate\\write1{\\v}"};
  for (int i = 0; i < 300; i++) g_files["out.tex"].push_back("% a line " + std::to_string(i));
  g_files["out.tex"].push_back("\\shipout\\hbox{\\v}\\immediate\\closeout1 \\end");
  EXPECT_EQ(Start("out.tex", 100), 0);
  ASSERT_EQ(header->pages, 2);
  EXPECT_EQ(Letter(header, 0), 'n');  // no earlier run
  EXPECT_EQ(Letter(header, 1), 'A');
  // A second run that stops after page 1, its out.aux half written, then is killed by an edit.
  RestartTeX();
  EXPECT_EQ(Continue(0), 1);
  EXPECT_EQ(Letter(header, 0), 'A');  // the first run's output
  g_files["out.tex"][2] = "\\def\\v{B}";
  EXPECT_LE(InvalidatePages("out.tex", 3), 1);
  RestartTeX();  // page 1 again, from what the next run reads
  EXPECT_EQ(Continue(100), 0);
  ASSERT_EQ(header->pages, 2);
  EXPECT_EQ(Letter(header, 0), 'A');  // still the first run's output
  EXPECT_EQ(Letter(header, 1), 'B');
  // The run that ended wrote B; the killed one's half-written file never counted.
  RestartTeX();
  EXPECT_EQ(Continue(0), 1);
  EXPECT_EQ(Letter(header, 0), 'B');
}

TEST_F(QueltEngine, AChildBreakingTheProtocolIsStopped) {
  // A stand-in for tex that sends the engine what no agent sends, then waits.
  std::string dir = testsupport::MakeTempDir("quelt-fake");
  std::string fake = dir + "/tex";
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin";
  setenv("PATH", (dir + ":" + path).c_str(), 1);
  ThreePages();
  struct Case {
    const char* what;
    const char* bytes;  // Python bytes
  } cases[] = {
      {"a name over PATH_MAX", "b'E' + struct.pack('<I', 100000) + b'x' * 64"},
      {"an unknown kind", "b'X' + struct.pack('<I', 1) + b'x'"},
      {"a name with a NUL", "b'O' + struct.pack('<I', 3) + b'a\\0b'"},
      {"a line request of 5 bytes", "b'L' + struct.pack('<I', 5) + b'12345'"},
  };
  for (auto& c : cases) {
    testsupport::WriteFile(fake, std::string("#!/usr/bin/python3\n"
                                             "import os, stat, struct, time\n"
                                             "for fd in range(3, 64):\n"
                                             "    try:\n"
                                             "        if stat.S_ISSOCK(os.fstat(fd).st_mode): os.write(fd, ") +
                                     c.bytes + ")\n"
                                               "    except OSError: pass\n"
                                               "time.sleep(30)\n");
    chmod(fake.c_str(), 0700);
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Start("three.tex", 0), 0) << c.what;
    EXPECT_EQ(header->pages, 0) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << c.what;
  }
  setenv("PATH", path.c_str(), 1);
  testsupport::RemoveTree(dir);
}

std::vector<std::pair<std::string, int>> g_errors;
std::vector<int> g_columns;
std::vector<std::string> g_lastLines;  // the console's last line when each hook ran
std::string g_console;

TEST_F(QueltEngine, ErrorsReachTheHooksWithTheirPlace) {
  Set_Error_Hook([](const char* file, int line, int column) {
    g_errors.emplace_back(file, line);
    g_columns.push_back(column);
    std::string text = g_console;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    g_lastLines.push_back(text.substr(text.rfind('\n') + 1));
    return 1;
  });
  Set_Output_Procs(nullptr, [](TeXFile* f, const char* bytes, int n) {
    if (f->kind == 's') g_console.append(bytes, static_cast<size_t>(n));
    return 1;
  });
  Enable_StdOut_Redirection(1);
  g_files["err.tex"] = {"\\nopagenumbers", "\\hbox{\\undefinedcs}", "\\message{MARK}\\end"};
  EXPECT_EQ(Start("err.tex", 100), 0);
  EXPECT_EQ(header->pages, 1);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_NE(g_errors[0].first.find("err.tex"), std::string::npos);
  EXPECT_EQ(g_errors[0].second, 2);
  // The column from the context line "l.2 \hbox{\undefinedcs}"; the hook ran while the console
  // ended at the error's own line (a host marks that line).
  EXPECT_EQ(g_columns[0], 18);
  EXPECT_EQ(g_lastLines[0], "err.tex:2: Undefined control sequence.");
  EXPECT_NE(g_console.find("MARK"), std::string::npos);
  EXPECT_NE(g_console.find("Undefined control sequence"), std::string::npos);
}

// The host's output files by versioned name, and the console.
std::map<std::string, std::string> g_hostFiles;
std::string g_hostConsole;

std::string HostName(const TeXFile* f) { return std::string(f->name) + "_" + std::to_string(f->version); }

std::string PageBytes(DVIBUF_Header* h, int page) {
  const uint8_t* p = nullptr;
  int64_t from = h->offsets[page], to = h->offsets[page + 1];
  if (DVIBUF_Get(h, from, &p) < to - from) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(to - from));
}

TEST_F(QueltEngine, EditsResumeFromCheckpointsWithTheSamePagesAndFiles) {
  static std::map<std::string, std::string> current;  // each file's version being written
  Set_Output_Procs(
      [](TeXFile* f, int32_t position) {
        std::string& text = g_hostFiles[current[f->name] = HostName(f)];
        text.resize(std::min(text.size(), static_cast<size_t>(position)));
        f->state = 2;
        f->next = position;
        return 1;
      },
      [](TeXFile* f, const char* bytes, int n) {
        (f->kind == 's' ? g_hostConsole : g_hostFiles[HostName(f)]).append(bytes, static_cast<size_t>(n));
        return 1;
      });
  Set_OutputSeek_Proc([](TeXFile* f, int32_t position) {
    std::string& text = f->kind == 's' ? g_hostConsole : g_hostFiles[HostName(f)];
    if (position < static_cast<int32_t>(text.size())) text.resize(static_cast<size_t>(position));
    return 1;
  });
  Set_OutputClose_Proc([](TeXFile* f, int publish) {
    if (publish) g_hostFiles[f->name] = g_hostFiles[HostName(f)];
    return 1;
  });
  Enable_StdOut_Redirection(1);
  // A thousand lines, a page every sixty, each line written to a file and shown on the terminal.
  // The runs stop near page 4, so that no run ends (its outputs would change what a new run
  // starts from, and no checkpoint would serve).
  auto& f = g_files["resume.tex"];
  f = {"\\nopagenumbers \\newwrite\\w \\immediate\\openout\\w=resume.txt"};
  for (int i = 1; i <= 1000; i++)
    f.push_back("word" + std::to_string(i) + " \\immediate\\write\\w{line " + std::to_string(i) + "}\\message{M" +
                std::to_string(i) + "}" + (i % 60 == 0 ? "\\vfill\\eject" : ""));
  f.push_back("\\immediate\\closeout\\w \\end");
  // Asked for page 4: checkpoints at the first request after each page near it.
  EXPECT_EQ(Start("resume.tex", 3), 1);
  ASSERT_GE(header->pages, 4);
  for (int edit = 0; edit < 3; edit++) {
    f[216] = "changed" + std::to_string(edit) + " \\immediate\\write\\w{edit " + std::to_string(edit) + "}";
    int kept = InvalidatePages("resume.tex", 217);
    EXPECT_GE(kept, 2) << edit;  // a checkpoint after page 2 or 3, never sent line 217
    EXPECT_LE(kept, 3) << edit;
    EXPECT_EQ(Continue(3), 1);
    EXPECT_GT(TeXState(), 100) << "the line the run resumed at, edit " << edit;
  }
  ASSERT_GE(header->pages, 4);
  std::vector<std::string> resumed;
  for (int i = 0; i < header->pages; i++) resumed.push_back(PageBytes(header, i));
  std::string file = g_hostFiles[current["resume.txt"]], console = g_hostConsole;
  EXPECT_NE(file.find("line 215\nedit 2\nline 217\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("edit 1"), std::string::npos) << "no later run's bytes stay: " << file;
  EXPECT_EQ(console.find("M216 "), std::string::npos);
  size_t m217 = console.find("M217 ");
  EXPECT_TRUE(m217 != std::string::npos && console.find("M217 ", m217 + 1) == std::string::npos) << console;
  // A fresh run of the same text: the same pages, the file growing into the same.
  RestartTeX();
  EXPECT_EQ(Continue(100), 0);
  EXPECT_EQ(TeXState(), 0);
  ASSERT_GE(header->pages, static_cast<int>(resumed.size()));
  for (size_t i = 0; i < resumed.size(); i++)
    EXPECT_EQ(resumed[i], PageBytes(header, static_cast<int>(i))) << "page " << i + 1;
  EXPECT_EQ(g_hostFiles["resume.txt"].compare(0, file.size(), file), 0) << file;
  Enable_StdOut_Redirection(0);
  Set_Output_Procs(nullptr, nullptr);
  Set_OutputSeek_Proc(nullptr);
  Set_OutputClose_Proc(nullptr);
}

TEST_F(QueltEngine, TranslationFilesAreLookedUp) {
  EXPECT_EQ(Setup_TCX("no-such-translation.tcx"), 0);
  EXPECT_EQ(Setup_TCX("../etc/passwd"), 0);
  EXPECT_NE(Setup_TCX("cp1250cs.tcx"), 0);
  EXPECT_NE(Setup_TCX(nullptr), 0);
}

TEST_F(QueltEngine, NeverCalledEntriesAreStubs) {
  EXPECT_EQ(RunTeX(0, nullptr), 0);
  EXPECT_EQ(StopTeX(), 0);
  EXPECT_EQ(Set_InputSeek_Proc(nullptr), 0);
  EXPECT_EQ(Set_InputClose_Proc(nullptr), 0);
  EXPECT_EQ(Set_DVI_Procs(nullptr), 0);
  char text[8];
  EXPECT_EQ(GetTeXString(0, text, sizeof text), 0);
}

}  // namespace
