// pagerender tried as a hostile document would: every output kind confines the process with
// Landlock before the document runs, so that a hole in the interpreter's checks (a library
// preloaded into the process, probe.c) can neither write, read nor start a program outside the
// run's folders; pshost without its confinement is the control that shows the probe works.  The
// fonts a DVI file names make nothing and read nothing outside the document's read set; the
// library's own search in the same installation is the control that the generator would run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sandbox.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(none)";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A DVI file of one page that selects each font in turn and sets an 'A' with it, then runs the
// special.  Each name is (area, name), as TeX writes them.
std::string MakeDVI(const std::vector<std::pair<std::string, std::string>>& fonts, const std::string& special) {
  std::string d;
  auto u = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) d += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto defs = [&] {
    for (size_t k = 0; k < fonts.size(); k++) {
      u(243, 1), u(static_cast<uint32_t>(k), 1), u(0, 4), u(655360, 4), u(655360, 4);
      u(static_cast<uint32_t>(fonts[k].first.size()), 1), u(static_cast<uint32_t>(fonts[k].second.size()), 1);
      d += fonts[k].first + fonts[k].second;
    }
  };
  u(247, 1), u(2, 1), u(25400000, 4), u(473628672, 4), u(1000, 4), u(0, 1);
  const uint32_t bop = static_cast<uint32_t>(d.size());
  u(139, 1);
  for (int i = 0; i < 10; i++) u(i == 0 ? 1 : 0, 4);
  u(0xFFFFFFFF, 4);
  defs();
  for (size_t k = 0; k < fonts.size(); k++) u(171 + static_cast<uint32_t>(k), 1), u('A', 1);
  if (!special.empty()) u(239, 1), u(static_cast<uint32_t>(special.size()), 1), d += special;
  u(140, 1);
  const uint32_t post = static_cast<uint32_t>(d.size());
  u(248, 1), u(bop, 4), u(25400000, 4), u(473628672, 4), u(1000, 4), u(43725786, 4), u(30785863, 4), u(1, 2), u(1, 2);
  defs();
  u(249, 1), u(post, 4), u(2, 1);
  for (int i = 0; i < 4 + static_cast<int>((4 - (d.size() + 4) % 4) % 4); i++) u(223, 1);
  return d;
}

class Confined : public ::testing::Test {
 public:
  void SetUp() override {
    std::string ini = Read(testsupport::InstallationTree() + "/TEXMF.INI");
    // Missing font metrics are made by a stand-in generator that records its arguments.
    const std::string tfm = "tfm=$TEXMF/fonts/tfm//+.tfm";
    ASSERT_TRUE(Has(ini, tfm + "\n")) << "the installation's metric format";
    ini.replace(ini.find(tfm + "\n"), tfm.size(), tfm + "*mkstandintfm");
    inst_ = testsupport::MakeInstallation("confine", {"pagerender", "pshost", "tnsmsg"}, ini.c_str());
    fs::create_directories(inst_.root + "/texmf");
    fs::copy(testsupport::InstallationTree() + "/texmf/startup", inst_.root + "/texmf/startup", fs::copy_options::recursive);
    fonts_ = inst_.root + "/texmf/fonts/tfm";
    fs::create_directories(fonts_);
    work_ = fs::canonical(testsupport::MakeTempDir("confine-work")).string();
    for (const char* d : {"/doc", "/out", "/secret", "/home", "/tmp"}) fs::create_directories(work_ + d);
    testsupport::WriteFile(work_ + "/secret/secret.txt", "CANARY\n");
    testsupport::WriteFile(work_ + "/doc/landlock-probe-trigger.txt", "trigger\n");
    std::string log = inst_.root + "/generator.log";
    testsupport::WriteFile(inst_.bin + "/mkstandintfm", "#!/bin/sh\nfor a in \"$@\"; do echo \"arg [$a]\"; done >> '" + log + "'\n");
    fs::permissions(inst_.bin + "/mkstandintfm", fs::perms::owner_all);
    // A stand-in lp that keeps the file it is given.
    testsupport::WriteFile(inst_.bin + "/lp", "#!/bin/sh\nfor f; do :; done\ncp \"$f\" '" + work_ + "/out/printed.pdf'\n");
    fs::permissions(inst_.bin + "/lp", fs::perms::owner_all);
  }
  void TearDown() override {
    testsupport::RemoveTree(inst_.root);
    testsupport::RemoveTree(work_);
  }

  struct Result {
    int status = -1;
    std::string out;
  };
  // probe: with the probe preloaded, which lets the first `skip` opens of the trigger pass.
  Result Run(const std::vector<std::string>& args, bool probe, int skip = 0) const {
    std::vector<std::string> env = inst_.Environment();
    env.push_back("HOME=" + work_ + "/home");
    env.push_back("TMPDIR=" + work_ + "/tmp");
    env.push_back("PATH=" + inst_.bin + ":/usr/bin:/bin");
    if (probe) {
      env.push_back("LD_PRELOAD=" + testsupport::TestBinTree() + "/landlock_probe.so");
      env.push_back("PROBE_DIR=" + work_ + "/secret");
      env.push_back("PROBE_SKIP=" + std::to_string(skip));
      env.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
    }
    Result r;
    r.status = testsupport::Run(args, env, &r.out);
    return r;
  }
  void ClearCanaries() {
    fs::remove(work_ + "/secret/written");
    fs::remove(work_ + "/secret/ran");
  }

  testsupport::Installation inst_;
  std::string work_, fonts_;
};

// The document asks for the trigger file beside it (its folder is readable), then draws.
std::string ProbeDoc(const std::string& folder) {
  return "{ (" + folder + "/landlock-probe-trigger.txt) (r) file closefile } stopped pop\n"
         "(drawn) = /moveto where { pop 72 72 moveto 200 150 lineto stroke showpage } if\n";
}

TEST_F(Confined, AHoleInTheChecksCanNeitherWriteReadNorStartAProgram) {
  if (platform::Sandbox_Version() == 0) GTEST_SKIP() << "this kernel has no Landlock: the confinement is not tested here";
  const std::string doc = work_ + "/doc/run.ps", out = work_ + "/out/";
  testsupport::WriteFile(doc, ProbeDoc(work_ + "/doc"));
  // The control: the same document and probe in a process of the suite without Landlock.
  Result control = Run({inst_.bin + "/pshost", "-q", "-u", doc}, true);
  for (const char* what : {"probe write: done", "probe read: done", "probe exec: done"})
    EXPECT_TRUE(Has(control.out, what)) << what << "\n" << control.out;
  EXPECT_EQ(Read(work_ + "/secret/written"), "hole\n");
  EXPECT_EQ(Read(work_ + "/secret/ran"), "ran\n");
  ClearCanaries();

  // A PDF of the document's pages and a DVI whose special asks for the trigger.
  ASSERT_EQ(Run({inst_.bin + "/pagerender", "-o", work_ + "/doc/landlock-probe-trigger.pdf", doc}, false).status, 0);
  const std::string dvi = work_ + "/doc/run.dvi";
  testsupport::WriteFile(dvi, MakeDVI({}, "ps: { (" + work_ + "/doc/landlock-probe-trigger.txt) (r) file closefile } stopped pop"));
  struct Case {
    std::vector<std::string> args;
    std::string output;  // what the run still writes, confined
    int skip = 0;        // pagerender's own looks at its input before the run
  } cases[] = {
      {{"-o", out + "page.png", doc}, out + "page.png"},
      {{"--trace", doc}, ""},
      {{"-o", out + "doc.pdf", doc}, out + "doc.pdf"},
      {{"-o", out + "doc.svg", doc}, out + "doc.svg"},
      {{"-o", out + "dvi.png", dvi}, out + "dvi.png"},
      {{"-o", out + "dvi.pdf", dvi}, out + "dvi.pdf"},
      {{"-o", out + "copy.pdf", work_ + "/doc/landlock-probe-trigger.pdf"}, out + "copy.pdf", 1},
      // The printer's copy is drawn by a confined run of its own; lp is started outside it.
      {{"--printer", "Office", doc}, out + "printed.pdf"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {inst_.bin + "/pagerender"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Result r = Run(argv, true, c.skip);
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* what : {"probe write: refused", "probe read: refused", "probe exec: refused"})
      EXPECT_TRUE(Has(r.out, what)) << what << "\n" << r.out;
    EXPECT_FALSE(fs::exists(work_ + "/secret/written"));
    EXPECT_FALSE(fs::exists(work_ + "/secret/ran"));
    if (!c.output.empty()) {
      EXPECT_TRUE(fs::exists(c.output) && fs::file_size(c.output) > 0) << c.output;
    }
    ClearCanaries();
  }
  // SVG pages are files of their own beside the output, made while the document runs.
  bool pageFile = false;
  for (const auto& e : fs::directory_iterator(work_ + "/out"))
    if (e.path().extension() == ".svg" && e.path().filename() != "doc.svg") pageFile = true;
  EXPECT_TRUE(pageFile || fs::file_size(out + "doc.svg") > 0);
}

// The temporary folder holds what other programs left there: the document does not read it.
TEST_F(Confined, TheTemporaryFolderIsNotTheDocuments) {
  const std::string doc = work_ + "/doc/tmp.ps";
  testsupport::WriteFile(work_ + "/tmp/left.txt", "LEFT-BEHIND\n");
  testsupport::WriteFile(doc, "{ (" + work_ + "/tmp/left.txt) (r) file 100 string readstring pop print } stopped "
                              "{ (refused) print } if\n");
  Result control = Run({inst_.bin + "/pshost", "-q", "-u", doc}, false);
  EXPECT_TRUE(Has(control.out, "LEFT-BEHIND")) << "control: other hosts' documents may read it\n" << control.out;
  Result r = Run({inst_.bin + "/pagerender", "--trace", doc}, false);
  EXPECT_TRUE(Has(r.out, "refused")) << r.out;
  EXPECT_FALSE(Has(r.out, "LEFT-BEHIND")) << r.out;
}

// The fonts a DVI file names: no generator for any of them, whatever the name; a name that climbs
// out with ".." finds nothing though the file is there; a link in the font tree that leads out of
// the read set is not read.
TEST_F(Confined, ADocumentsFontsMakeNothingAndReadNothingOutside) {
  const std::string cmr = "/usr/share/texlive/texmf-dist/fonts/tfm/public/cm/cmr10.tfm";
  ASSERT_TRUE(fs::exists(cmr));
  fs::copy_file(cmr, work_ + "/secret/outside.tfm");
  fs::create_symlink(work_ + "/secret/outside.tfm", fonts_ + "/linked.tfm");
  fs::copy_file(cmr, inst_.root + "/texmf/fonts/climbed.tfm");
  const std::string log = inst_.root + "/generator.log";

  // The controls: the library's own search for the user runs the generator for a plain name,
  // and the climbing name's file lies where the join would lead.
  Result made = Run({inst_.bin + "/tnsmsg", "search", "tfm", "plainmissing"}, false);
  EXPECT_TRUE(Has(Read(log), "arg [plainmissing]")) << made.out;
  fs::remove(log);
  EXPECT_TRUE(fs::exists(fonts_ + "/../climbed.tfm"));
  Result linked = Run({inst_.bin + "/tnsmsg", "search", "tfm", "linked"}, false);
  EXPECT_TRUE(Has(linked.out, fonts_ + "/linked.tfm")) << "the search finds the link: the read judges it";

  const std::string dvi = work_ + "/doc/fonts.dvi";
  testsupport::WriteFile(dvi, MakeDVI({{"", "cmr10"},
                                       {"", "plainmissing"},
                                       {"", "-evil"},
                                       {"", "$(touch PWNED)`touch PWNED`;touch PWNED"},
                                       {"../", "climbed"},
                                       {"", "linked"},
                                       {work_ + "/secret/", "outside"}},
                                      ""));
  for (const char* out : {"fonts.pdf", "fonts.png"}) {
    Result r = Run({inst_.bin + "/pagerender", "-o", work_ + "/out/" + out, dvi}, false);
    SCOPED_TRACE(out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(log)) << Read(log);
    EXPECT_TRUE(Has(r.out, "outside the folders a document may read: " + fonts_ + "/linked.tfm")) << r.out;
    EXPECT_FALSE(Has(r.out, "climbed.tfm")) << r.out;
    EXPECT_FALSE(Has(r.out, "Loading TFM file: " + work_)) << r.out;
  }
  for (const std::string& d : {work_, work_ + "/doc", work_ + "/out", inst_.root, inst_.bin})
    EXPECT_FALSE(fs::exists(d + "/PWNED")) << d;
}

}  // namespace

namespace {

// A document that holds 400 MB, one that never ends and one of endless pages: each is stopped at its limit with a
// clear message and status 1; without the limit (the control) the first one runs to its end.
TEST_F(Confined, TheRunsMemoryAndTimeAreLimited) {
  const std::string big = work_ + "/doc/big.ps", loop = work_ + "/doc/loop.ps";
  testsupport::WriteFile(big, "/keep [ 400 { 65535 array } repeat ] def (held) =\n");
  testsupport::WriteFile(loop, "{ 1 pop } loop\n");
  const std::string flood = work_ + "/doc/flood.ps";
  testsupport::WriteFile(flood, "{ 0 0 moveto 1 1 lineto stroke showpage } loop\n");
  const std::string pr = inst_.bin + "/pagerender";
  Result control = Run({pr, "--max-memory", "0", "--trace", big}, false);
  EXPECT_EQ(control.status, 0) << control.out;
  EXPECT_TRUE(Has(control.out, "held")) << control.out;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{pr, "--max-memory", "200", "--trace", big}, "pagerender: the run took more than 200 MB of memory: stopped"},
      {{pr, "--max-time", "1", "-o", work_ + "/out/loop.pdf", loop}, "pagerender: the run took longer than 1 seconds: stopped"},
      {{pr, "--max-time", "1", "--trace", loop}, "pagerender: the run took longer than 1 seconds: stopped"},
      // A flood of pages: the writer keeps what every page needs until the document ends.
      {{pr, "--max-memory", "250", "--max-time", "120", "-o", work_ + "/out/flood.pdf", flood},
       "pagerender: the run took more than 250 MB of memory: stopped"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args, false);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    EXPECT_FALSE(Has(r.out, "held")) << r.out;
  }
  for (const char* bad : {"x", "-1", "", "12k"}) {
    Result r = Run({pr, "--max-time", bad, "--trace", big}, false);
    EXPECT_EQ(r.status, 2) << bad << " " << r.out;
    EXPECT_TRUE(Has(r.out, "--max-time needs a whole number of seconds")) << r.out;
  }
}

}  // namespace

namespace {

// What a DVI special's PostScript prints reaches standard output at the page's end, whether it
// flushed or not (the control flushes; the others print without a line end or a flush).
TEST_F(Confined, WhatASpecialPrintsReachesStandardOutput) {
  const std::string dvi = work_ + "/doc/print.dvi";
  testsupport::WriteFile(dvi, MakeDVI({}, "ps: (FIRST-LINE) print flush (SECOND-LINE) print"));
  for (const char* out : {"print.pdf", "print.png", "print.svg"}) {
    std::vector<std::string> env = inst_.Environment();
    env.push_back("HOME=" + work_ + "/home");
    testsupport::Child child = testsupport::Start({inst_.bin + "/pagerender", "-o", work_ + "/out/" + out, dvi}, env,
                                                  /*mergeStderr=*/false);
    std::string stdoutText;
    EXPECT_EQ(testsupport::Finish(child, &stdoutText), 0) << out;
    EXPECT_TRUE(Has(stdoutText, "FIRST-LINE")) << out << ": " << stdoutText;
    EXPECT_TRUE(Has(stdoutText, "SECOND-LINE")) << out << ": " << stdoutText;
  }
}

}  // namespace

namespace {

// The font set before showpage still holds on the next page, in each vector output: pdftotext
// reads the second page's words, and the SVG page file of the second page holds them.
TEST_F(Confined, TheFontSetBeforeShowpageHoldsOnTheNextPage) {
  const std::string doc = work_ + "/doc/fonts.ps";
  testsupport::WriteFile(doc, "/Times-Roman findfont 24 scalefont setfont 72 700 moveto (PageOneWords) show showpage\n"
                              "72 700 moveto (PageTwoWords) show showpage\n");
  Result pdf = Run({inst_.bin + "/pagerender", "-o", work_ + "/out/fonts.pdf", doc}, false);
  ASSERT_EQ(pdf.status, 0) << pdf.out;
  std::string text;
  ASSERT_EQ(testsupport::Run({"/usr/bin/pdftotext", "-f", "2", "-l", "2", work_ + "/out/fonts.pdf", "-"}, {}, &text), 0);
  EXPECT_TRUE(Has(text, "PageTwoWords")) << text;
  Result svg = Run({inst_.bin + "/pagerender", "-o", work_ + "/out/fonts.svg", doc}, false);
  ASSERT_EQ(svg.status, 0) << svg.out;
  bool found = false;
  for (const auto& e : fs::directory_iterator(work_ + "/out"))
    if (e.path().extension() == ".svg" && Has(Read(e.path().string()), "PageTwoWords")) found = true;
  EXPECT_TRUE(found);
}

}  // namespace
