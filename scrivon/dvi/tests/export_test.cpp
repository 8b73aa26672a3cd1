// The engine's buffer written as a DVI file: files TeX and LaTeX make here, exported through the
// engine stand-in, against dvitype; hand-made buffers for the commands TeX does not write; write
// failures.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dvi/dviexport.h"
#include "dvitest.h"
#include "testsupport.h"

namespace {

using dvitest::Bytes;

std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// dvitype's account of each page: every command with its h and v, without its byte position,
// font definitions and specials (the export adds both).
std::vector<std::vector<std::string>> DvitypePages(const std::string& listing) {
  std::vector<std::vector<std::string>> pages;
  size_t at = 0;
  while (at < listing.size()) {
    size_t nl = listing.find('\n', at);
    if (nl == std::string::npos) nl = listing.size();
    std::string line = listing.substr(at, nl - at);
    at = nl + 1;
    size_t colon = line.find(": ");
    bool numbered = colon != std::string::npos && colon > 0 &&
                    line.find_first_not_of("0123456789") == colon;
    std::string body = numbered ? line.substr(colon + 2) : line;
    // The postamble's page height and width are no measure of the pages.
    size_t warning = body.find(" warning: |");
    if (warning != std::string::npos) body.resize(warning);
    while (!body.empty() && body.back() == ' ') body.pop_back();
    if (body.rfind("beginning of page", 0) == 0) pages.emplace_back();
    if (pages.empty()) continue;
    if (body.rfind("xxx ", 0) == 0 || body.rfind("fntdef", 0) == 0) continue;
    pages.back().push_back(body);
  }
  return pages;
}

// A special in its shortest form.
Bytes Xxx(const std::string& text) {
  int k = text.size() <= 0xFF ? 1 : text.size() <= 0xFFFF ? 2 : text.size() <= 0xFFFFFF ? 3 : 4;
  Bytes b{static_cast<uint8_t>(238 + k)};
  dvitest::Be(b, text.size(), k);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

uint32_t BE(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | b[at + i];
  return v;
}

// A walk of an exported file: the back-pointers, fonts defined before use, and the colour pushes
// each page undoes.  Empty when all is well, else the first fault.
std::string CheckExport(const Bytes& b, int* coloredStarts) {
  if (b.size() < 15 || b[0] != 247) return "no preamble";
  size_t at = 15u + b[14];
  int64_t previous = -1;
  bool defined[65536] = {};
  int depth = 0;
  bool pageStart = false;
  while (at < b.size()) {
    uint8_t op = b[at];
    if (op == 248) break;
    uint64_t n = DVI_CommandLength(&b[at], b.size() - at);
    if (!n) return "bad command " + std::to_string(op) + " at " + std::to_string(at);
    if (op == 139) {
      if (static_cast<int32_t>(BE(b, at + 41, 4)) != previous) return "bad back-pointer at " + std::to_string(at);
      previous = static_cast<int64_t>(at);
      depth = 0;
      pageStart = true;
    } else if (op == 140) {
      if (depth != 0) return "page at " + std::to_string(previous) + " leaves " + std::to_string(depth) + " pushes";
    } else if (op >= 243 && op <= 246) {
      defined[BE(b, at + 1, op - 242) & 0xFFFF] = true;
    } else if (op >= 171 && op <= 238) {
      uint32_t f = op <= 234 ? op - 171u : BE(b, at + 1, op - 234);
      if (!defined[f & 0xFFFF]) return "font " + std::to_string(f) + " used before its definition";
    }
    if (op >= 239 && op <= 242) {
      int k = op - 238;
      std::string text(b.begin() + at + 1 + k, b.begin() + at + n);
      if (text.rfind("color push", 0) == 0) {
        depth++;
        if (pageStart && coloredStarts) ++*coloredStarts;
      } else if (text.rfind("color pop", 0) == 0) {
        if (--depth < 0) return "a pop without a push";
      }
    } else if (op != 139) {
      pageStart = false;
    }
    at += n;
  }
  if (at >= b.size()) return "no postamble";
  if (static_cast<int32_t>(BE(b, at + 1, 4)) != previous) return "postamble's last bop";
  return "";
}

class DviExport : public dvitest::PoolTest {
 protected:
  static void SetUpTestSuite() {
    work = testsupport::MakeTempDir("dviexport");
    const char* plain =
        "\\hsize=3in \\vsize=2in \\parindent=1em\n"
        "\\def\\words{The export copies every command of the page, one at a time. }\n"
        "\\count1=0 \\loop \\words\\vrule width 3pt height 4pt depth 1pt\\ {\\bf bold} {\\it italic} "
        "$x^2+\\sqrt{y}$ \\advance\\count1 by 1 \\ifnum\\count1<24 \\repeat\n"
        "\\hrule height 2pt \\bye\n";
    const char* latex =
        "\\documentclass{article}\\usepackage[dvips]{color}\n"
        "\\textheight=2in\\begin{document}\n"
        "Plain words \\textcolor{red}{red words} and \\rule{2cm}{1pt}.\n"
        "\\color{blue}\\newcount\\n \\n=0 \\loop Blue words number \\the\\n\\ run on across the page. "
        "{\\color{green}green \\textcolor{red}{red}} \\advance\\n 1 \\ifnum\\n<16 \\repeat\n"
        "\\color{black} done.\\end{document}\n";
    testsupport::WriteFile(work + "/plain.tex", plain);
    testsupport::WriteFile(work + "/colour.tex", latex);
    int status = 0;
    Shell("cd '" + work + "' && tex -interaction=batchmode plain.tex >/dev/null 2>&1 && "
          "latex -interaction=batchmode colour.tex >/dev/null 2>&1",
          &status);
    typeset = status == 0;
  }
  static void TearDownTestSuite() { testsupport::RemoveTree(work); }
  void TearDown() override {
    DVIEngine_Unload();
    PoolTest::TearDown();
  }

  // Exports path through the stand-in reading chunk bytes at a time: the bytes consumed.
  int64_t Export(const std::string& path, int chunk, const std::string& out, int step = 0) {
    if (!DVIEngine_Load(path.c_str(), chunk, step)) return -1;
    DVI_ForgetDocuments();  // the cache's engine document belongs to the engine loaded before
    DVI_Document* doc = Open_DVI(("*" + path).c_str(), nullptr, 1);
    if (!doc) return -1;
    if (step) {
      TeXPause pause{-1, 0, 0, 0, -1000000};
      ContinueTeX(&pause);
      Sync_DVI(doc, 0);
    }
    return Export_DVI_File(doc, out.c_str());
  }

  static std::string work;
  static bool typeset;
};
std::string DviExport::work;
bool DviExport::typeset = false;

Bytes Load(const std::string& path) {
  std::string s = testsupport::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

TEST_F(DviExport, TypesetPagesComeOutAsTheSourcePagesForDvitype) {
  if (!typeset) GTEST_SKIP() << "tex and latex are needed";
  for (const char* name : {"plain", "colour"}) {
    std::string source = work + "/" + name + ".dvi";
    int status = 0;
    auto want = DvitypePages(Shell("dvitype -output-level=4 '" + source + "' 2>&1", &status));
    ASSERT_EQ(status, 0);
    ASSERT_GE(want.size(), 2u) << name;
    for (int chunk : {1, 997}) {
      SCOPED_TRACE(std::string(name) + " chunk " + std::to_string(chunk));
      std::string out = folder + "/" + name + "-" + std::to_string(chunk) + ".dvi";
      ClearMessages();
      int64_t consumed = Export(source, chunk, out);
      ASSERT_GT(consumed, 0) << AllMessages();
      EXPECT_EQ(consumed, DVI_EngineHeader()->total);
      EXPECT_FALSE(LoggedPrefix("ERROR: ")) << AllMessages();
      std::string listing = Shell("dvitype -output-level=4 '" + out + "' 2>&1", &status);
      EXPECT_EQ(status, 0) << listing.substr(0, 2000);
      for (const char* bad : {"Bad DVI", "rror", "never defined", "wasn't loaded", "beware", "arning: o"})
        EXPECT_EQ(listing.find(bad), std::string::npos) << bad << "\n" << listing.substr(0, 2000);
      auto got = DvitypePages(listing);
      ASSERT_EQ(got.size(), want.size());
      for (size_t p = 0; p < want.size(); p++) EXPECT_EQ(got[p], want[p]) << "page " << p + 1;
      int colored = 0;
      EXPECT_EQ(CheckExport(Load(out), &colored), "");
      if (std::string(name) == "colour") {
        // The pages after the first start in blue: the stack they inherit, pushed again.
        EXPECT_GE(colored, static_cast<int>(want.size()) - 1);
        EXPECT_TRUE(LoggedPrefix("Load Color Stack: ") && LoggedPrefix("Wrap Color Stack: "));
      }
    }
  }
}

TEST_F(DviExport, OnlyTheWholePagesOfAPausedEngine) {
  if (!typeset) GTEST_SKIP() << "tex and latex are needed";
  std::string source = work + "/plain.dvi", out = folder + "/one.dvi";
  int64_t consumed = Export(source, 997, out, 1);
  ASSERT_GT(consumed, 0);
  EXPECT_EQ(DVI_EngineHeader()->pause, 1);
  EXPECT_EQ(consumed, DVI_EngineHeader()->offsets[1]);  // the half-typeset second page stays out
  EXPECT_LT(consumed, DVI_EngineHeader()->total);
  int status = 0;
  std::string listing = Shell("dvitype '" + out + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("totalpages=1"), std::string::npos) << listing.substr(0, 1500);
  EXPECT_EQ(CheckExport(Load(out), nullptr), "");
}

// Commands TeX does not write, straight from a buffer.
TEST_F(DviExport, CopiesEveryCommandWithItsParameters) {
  Bytes buf{247, 2};
  dvitest::Be(buf, 25400000, 4);
  dvitest::Be(buf, 473628672, 4);
  dvitest::Be(buf, 1000, 4);
  buf.push_back(0);
  size_t bop = buf.size();
  buf.push_back(139);
  for (int i = 0; i < 10; i++) dvitest::Be(buf, 7, 4);
  dvitest::Be(buf, 12345, 4);  // a back-pointer the file replaces
  Bytes page = dvitest::Cat({
      {130, 0x01, 0x02, 0x03},        // set3
      {131, 0x00, 0x01, 0x00, 0x41},  // set4
      {135, 0x8B, 0x8C, 0xF8},        // put3: parameter bytes that look like bop, eop, post
      {136, 0xF9, 0xFF, 0x8B, 0x8C},  // put4
      {236, 0x01, 0x2C},              // fnt2 300
      {255},
      {250},
  });
  buf.insert(buf.end(), page.begin(), page.end());
  std::string longText(70000, 'x');
  memcpy(longText.data(), "ps: ", 4);
  buf.push_back(242);  // xxx4
  dvitest::Be(buf, longText.size(), 4);
  buf.insert(buf.end(), longText.begin(), longText.end());
  buf.push_back(140);
  DVIEngine_LoadBytes(buf.data(), buf.size(), 7);
  DVI_Document doc{};
  doc.dvibuf = DVI_EngineHeader();
  // A page background too long for xxx2, and a colour stack left on the last page.
  std::string background(70000, 'b');
  char* backgrounds[] = {background.data()};
  char stack[] = "Default:red:green";
  char* stacks[] = {stack};
  doc.dvibuf->pages = 1;
  doc.dvibuf->backgrounds = backgrounds;
  doc.dvibuf->colorstacks = stacks;
  std::string out = folder + "/commands.dvi";
  EXPECT_EQ(Export_DVI_File(&doc, out.c_str()), static_cast<int64_t>(buf.size()));
  EXPECT_TRUE(Logged("ERROR: Unknown DVI code: 255(ff)")) << AllMessages();
  EXPECT_TRUE(Logged("ERROR: Unsupported DVI code: 250(fa)")) << AllMessages();
  EXPECT_TRUE(Logged("ERROR: can't retrieve font info...")) << AllMessages();
  EXPECT_FALSE(Logged("ERROR: Unknown DVI code: 139(8b)"));
  Bytes got = Load(out);
  ASSERT_GT(got.size(), buf.size());
  // The preamble as it stands, the bop with the first page's back-pointer -1.
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(bop) + 41, got.begin()));
  EXPECT_EQ(BE(got, bop + 41, 4), 0xFFFFFFFFu);
  // The background as xxx3, the colour stack as specials.
  size_t at = bop + 45;
  Bytes start = dvitest::Cat({Xxx("background " + background), Xxx("color push red"), Xxx("color push green")});
  EXPECT_EQ(start[0], 241);
  ASSERT_TRUE(std::equal(start.begin(), start.end(), got.begin() + static_cast<long>(at)));
  at += start.size();
  // The page's commands unchanged (the engine knows no font 300: no definition is written);
  // the buffer's xxx4 as it stands.
  EXPECT_TRUE(std::equal(page.begin(), page.end(), got.begin() + static_cast<long>(at)));
  at += page.size();
  ASSERT_EQ(got[at], 242);
  EXPECT_EQ(BE(got, at + 1, 4), longText.size());
  EXPECT_EQ(std::string(got.begin() + static_cast<long>(at) + 5, got.begin() + static_cast<long>(at + 5 + longText.size())),
            longText);
  at += 5 + longText.size();
  // The last page pops what it leaves on the stack.
  for (int pop = 0; pop < 2; pop++) {
    Bytes p = Xxx("color pop");
    EXPECT_TRUE(std::equal(p.begin(), p.end(), got.begin() + static_cast<long>(at))) << pop;
    at += p.size();
  }
  EXPECT_EQ(got[at], 140);
  // The postamble: last bop, one page; post_post pointing back at it, four 223.
  size_t post = at + 1;
  ASSERT_EQ(got[post], 248);
  EXPECT_EQ(BE(got, post + 1, 4), bop);
  EXPECT_EQ(BE(got, post + 27, 2), 1u);
  size_t tail = got.size() - 10;
  EXPECT_EQ(got[tail], 249);
  EXPECT_EQ(BE(got, tail + 1, 4), post);
  EXPECT_EQ(got[tail + 5], 2);
  EXPECT_EQ(BE(got, tail + 6, 4), 0xDFDFDFDFu);
}

TEST_F(DviExport, FailuresGiveZeroAndAnError) {
  Bytes buf{247, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 3, 232, 0};
  DVI_Document doc{};
  EXPECT_EQ(Export_DVI_File(&doc, (folder + "/none.dvi").c_str()), 0);
  EXPECT_TRUE(Logged("ERROR: There is no DVI Buffer"));
  // A document whose engine has gone.
  DVIEngine_LoadBytes(buf.data(), buf.size(), 1);
  doc.dvibuf = DVI_EngineHeader();
  DVIEngine_Unload();
  ClearMessages();
  EXPECT_EQ(Export_DVI_File(&doc, (folder + "/gone.dvi").c_str()), 0);
  EXPECT_TRUE(Logged("ERROR: There is no DVI Buffer"));
  // A large buffer, so that the write fails before the close.
  for (int i = 0; i < 5000; i++) {
    buf.push_back(239);
    buf.push_back(200);
    buf.insert(buf.end(), 200, 'x');
  }
  DVIEngine_LoadBytes(buf.data(), buf.size(), 997);
  doc.dvibuf = DVI_EngineHeader();
  struct Case {
    std::string path, message;
  } cases[] = {
      {"/dev/full", "ERROR: Can't write DVI file: /dev/full"},
      {folder + "/no/such/folder/out.dvi", "ERROR: Can't create DVI file: " + folder + "/no/such/folder/out.dvi"},
  };
  for (const Case& c : cases) {
    ClearMessages();
    EXPECT_EQ(Export_DVI_File(&doc, c.path.c_str()), 0) << c.path;
    EXPECT_TRUE(Logged(c.message)) << AllMessages();
  }
  // A small file fails only at the flush or the close.
  DVIEngine_LoadBytes(buf.data(), 15, 997);
  doc.dvibuf = DVI_EngineHeader();
  ClearMessages();
  EXPECT_EQ(Export_DVI_File(&doc, "/dev/full"), 0);
  EXPECT_TRUE(LoggedPrefix("ERROR: ")) << AllMessages();
}

}  // namespace
