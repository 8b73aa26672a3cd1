// The program quorvel in throw-away installations on the harness's virtual X server: its dump
// (rows, the entry, fields, panes, tools, status), a second start with the same -d handing its
// line over and ending, one without -d starting beside the first, SIGTERM as the close box, and
// -h without a display.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One installation per test, removed with everything under its root by the destructor. A test must
// therefore end its programs before this object goes out of scope, or they lose their files while
// running.
struct Program {
  testsupport::Installation inst;
  std::string papers;

  explicit Program(const std::string& tag) {
    inst = testsupport::MakeInstallation("q" + tag,  // short: the lock path must fit a socket path
                                         {"quorvel", "quorvel-window", "tnsmsg"},
                                         "[ImportEnvironment]\nHOME=HOME\n[TNS]\nIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n[memory]\n");
    fs::copy_file(testsupport::InstallationTree() + "/bin/quorvel.ini", inst.bin + "/quorvel.ini");
    papers = inst.root + "/papers";
    fs::create_directories(papers);
    fs::copy_file("/usr/share/texlive/texmf-dist/bibtex/bib/base/xampl.bib", papers + "/xampl.bib");
    // A one-entry file whose exact bytes the tests compare at the end, to see that a session
    // without edits leaves it alone.
    testsupport::WriteFile(papers + "/other.bib", "@misc{other-one, title={T}}\n");
  }
  ~Program() { testsupport::RemoveTree(inst.root); }

  std::vector<std::string> Env() const {
    std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the toolkit's font caches live to the end
    return env;
  }
  // Runs the message tool to its end and returns what it printed. The exit code is dropped, so a
  // failed call shows only as output without the expected text.
  std::string Tns(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/tnsmsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    testsupport::Run(argv, Env(), &out);
    return out;
  }
  // Leaves the program running and returns its handle. With --dump-windows it prints its state
  // when DumpWith signals it, which is why Run below, meant for starts that end by themselves,
  // does without the option.
  testsupport::Child Start(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/quorvel", "--dump-windows"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Start(argv, Env(), false);
  }
  int Run(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv = {inst.bin + "/quorvel"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv, Env(), out);
  }
  // Polls up to 400 times with 50 ms between tries, so at least 20 seconds pass before it gives
  // up. Looking for the pid as well as the name keeps another window of the same name from passing
  // for this one.
  bool WaitRegistered(const std::string& name, int pid) const {
    for (int i = 0; i < 400; i++) {
      if (Has(Tns({"find", name}), std::to_string(pid))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// Collects lines up to and including "end", so a returned dump is complete. A failed read or 20
// seconds without the closing line gives an empty string, never a partial dump.
std::string ReadDump(testsupport::Child& child) {
  std::string dump, line;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    struct pollfd p = {child.outFd, POLLIN, 0};
    // Waiting in slices of 200 ms lets the loop look at the deadline again while the program stays
    // silent.
    if (poll(&p, 1, 200) <= 0) continue;
    if (!testsupport::ReadLine(child, line)) return std::string();
    dump += line + "\n";
    if (line == "end") return dump;
  }
  return std::string();
}

// Each SIGUSR1 asks for one fresh dump, repeated up to 40 times because the window may still be
// loading. When the part never appears the last dump is returned, so callers must check it again
// and can print it in their failure message.
std::string DumpWith(testsupport::Child& child, const std::string& part) {
  std::string dump;
  for (int i = 0; i < 40; i++) {
    kill(child.pid, SIGUSR1);
    dump = ReadDump(child);
    if (Has(dump, part)) return dump;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return dump;
}

class QuorvelHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::XDisplay().empty()) GTEST_FAIL() << "the virtual X server (Xvfb) does not start";
  }
};

TEST_F(QuorvelHost, TheDumpASecondStartHandsItsLineOverAndSigterm) {
  Program p("f");
  // The program registers under "Quorvel-" plus the path after -d. The test never creates doc.tex;
  // the path serves to tell the windows apart and to find the papers folder.
  std::string dir = "-d" + p.papers + "/doc.tex";
  testsupport::Child first = p.Start({dir, "xampl"});
  ASSERT_TRUE(p.WaitRegistered("Quorvel-" + p.papers + "/doc.tex", first.pid));
  // Waiting for a first list row means the file is loaded, so the checks below can all use this
  // one dump.
  std::string dump = DumpWith(first, "list 0 ");
  EXPECT_TRUE(Has(dump, "list 0 \"article-crossref (xampl)\" 1\nlist 1 \"article-full (xampl)\" 0\n")) << dump;
  EXPECT_TRUE(Has(dump, "entry \"" + p.papers + "/xampl.bib\" \"article\" list\n")) << dump;
  EXPECT_TRUE(Has(dump, "row 0 \"crossref\" \"WHOLE-JOURNAL\" crossref 0 #800000 ")) << dump;
  // This field is not in the entry itself but comes from the one it cross-references, hence
  // "inherited" and a different colour. The dump doubles backslashes, so the four in this literal
  // are two in the output and one in the value.
  EXPECT_TRUE(Has(dump, " \"journal\" \"\\\\mbox{G-Animal's} Journal\" inherited 0 #000080 ")) << dump;
  EXPECT_TRUE(Has(dump, "pane entry\n")) << dump;
  EXPECT_TRUE(Has(dump, "tool 5003 0\n")) << dump;
  EXPECT_TRUE(Has(dump, "tool 6009 0\n")) << "no caller: no citations\n" << dump;
  EXPECT_TRUE(Has(dump, "status 0 -1 \"There are 36 bibliography entries in 1 BIB files.\"\n")) << dump;
  EXPECT_FALSE(Has(dump, "note ")) << "list mode";

  // The second start with the same folder: its whole line goes to the first, and it ends.
  std::string out;
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(p.Run({dir, "xampl", "other"}, &out), 0) << out;
  // The bound tells a start that hands over and ends from one that stays open as a window of its
  // own.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
  // The new row has to appear in the first process, since the second one has already ended.
  dump = DumpWith(first, "(other)");
  EXPECT_TRUE(Has(dump, "\"other-one (other)\"")) << dump;
  std::string log = p.Tns({"list"});
  EXPECT_TRUE(Has(log, "Quorvel: INFO: DDE server Execute " + dir + " xampl other")) << log;
  // The line handed over names xampl again; the first window keeps the copy it has loaded and adds
  // only the other file.
  EXPECT_TRUE(Has(log, "Quorvel: Reused Bib file: " + p.papers + "/xampl.bib")) << log;

  // Without -d another window starts beside it.
  // (other.bib is locked by the first window now: the second takes a file of its own.)
  testsupport::WriteFile(p.papers + "/third.bib", "@misc{third-one, title={T}}\n");
  testsupport::Child beside = p.Start({p.papers + "/third.bib"});
  // Without -d the registered name has no path after it.
  EXPECT_TRUE(p.WaitRegistered("Quorvel", beside.pid)) << p.Tns({"frames"});
  dump = DumpWith(beside, "list 0 ");
  EXPECT_TRUE(Has(dump, "list 0 \"third-one (third)\" 1\n")) << dump;
  kill(beside.pid, SIGTERM);
  EXPECT_EQ(testsupport::Finish(beside, nullptr), 0);

  kill(first.pid, SIGTERM);
  std::string rest;
  // Finish also returns what was still unread on the pipe, which has to include the dump written
  // at exit.
  EXPECT_EQ(testsupport::Finish(first, &rest), 0);
  EXPECT_TRUE(Has(rest, "end\n")) << "the dump at exit\n" << rest;
  EXPECT_EQ(testsupport::ReadFile(p.papers + "/other.bib"), "@misc{other-one, title={T}}\n") << "nothing changed, nothing written";
}

TEST_F(QuorvelHost, NoFileShowsTheOpenPaneAndHelpNeedsNoDisplay) {
  Program p("o");
  testsupport::Child child = p.Start({});
  ASSERT_TRUE(p.WaitRegistered("Quorvel", child.pid));
  std::string dump = DumpWith(child, "pane ");
  EXPECT_TRUE(Has(dump, "pane open\n")) << dump;
  // No file was named on the command line, so the list must have no rows.
  EXPECT_FALSE(Has(dump, "list 0 ")) << dump;
  kill(child.pid, SIGTERM);
  EXPECT_EQ(testsupport::Finish(child, nullptr), 0);
  std::string out;
  // Called directly instead of through p.Run, so that DISPLAY is passed empty in place of the
  // environment Env() builds.
  EXPECT_EQ(testsupport::Run({p.inst.bin + "/quorvel", "-h"}, {"DISPLAY=", "ASAN_OPTIONS=detect_leaks=0"}, &out), 0);
  EXPECT_TRUE(Has(out, "--dump-windows")) << out;
}


// A file with parser errors: the load messages dialog opens at start and the dump shows its
// window; SIGTERM ends the dialog, then the window, and nothing is written.
TEST_F(QuorvelHost, TheMessagesDialogAtStartInTheDumpAndSigterm) {
  Program p("m");
  // The first entry has no key and causes the parser error; the second is good and must still be
  // listed, as "b (bad)".
  testsupport::WriteFile(p.papers + "/bad.bib", "@book{,title={x}}\n@misc{b, title={y}}\n");
  testsupport::Child child = p.Start({p.papers + "/bad.bib", p.papers + "/other.bib"});
  ASSERT_TRUE(p.WaitRegistered("Quorvel", child.pid));
  std::string dump = DumpWith(child, "\"Bibliography File Loading Error Messages\"");
  EXPECT_TRUE(Has(dump, "\"Bibliography File Loading Error Messages\"")) << dump;
  EXPECT_TRUE(Has(dump, "\"There are errors in loading BIB files\"")) << dump;
  EXPECT_TRUE(Has(dump, "list 0 \"b (bad)\" ")) << "the panel's lines beside the dialog's\n" << dump;
  kill(child.pid, SIGTERM);
  EXPECT_EQ(testsupport::Finish(child, nullptr), 0);
  EXPECT_EQ(testsupport::ReadFile(p.papers + "/other.bib"), "@misc{other-one, title={T}}\n");
  EXPECT_EQ(testsupport::ReadFile(p.papers + "/bad.bib"), "@book{,title={x}}\n@misc{b, title={y}}\n");
}

}  // namespace
