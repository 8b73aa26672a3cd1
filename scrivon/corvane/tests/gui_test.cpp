// corvane as a program on the harness's virtual X server.  The walk starts one editor with a test
// prolog (the stock prolog, then recording wrappers of its events written to a log file), hands it
// a second start's line while its prolog runs, and drives it with real keys and clicks from this
// process (wxUIActionSimulator); the window's state comes from --dump-windows.  The end-to-end
// test edits a TeX Live source with the stock prolog alone and lets the idle timer save it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/uiaction.h>
#include <wx/wx.h>

#include "gui.h"
#include "platform/process.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string PsString(const std::string& s) {
  std::string out = "(";
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// The stock prolog, then wrappers that write each event with its operands to the log first.
// F9 runs the test's steps one after another (KeyDown 176); the first "CloseView" keeps its page.
std::string TestProlog(const std::string& stock, const std::string& log, const std::string& flag,
                       const std::string& extra) {
  return PsString(stock) + " run\n"
         "/T.Log " + PsString(log) + " (w) file def\n"
         "/rec { T.Log exch writestring T.Log (\\n) writestring T.Log flushfile } def\n"
         "/str { dup type /stringtype ne { 40 string cvs } if } def\n"
         "/say { ( ) exch str Lv.Concat Lv.Concat } def\n"
         "(prolog waiting) rec\n"
         "/T.t usertime def { " + PsString(flag) + " status { pop pop pop pop exit } if usertime T.t sub 15000 gt { exit } if } loop\n"
         "(prolog done) rec\n"
         "/T.CommandLine /CommandLine load def\n"
         "/CommandLine { dup (CommandLine) exch say rec T.CommandLine } def\n"
         "/T.Menu /Menu load def\n"
         "/Menu { (Menu) 1 index say rec T.Menu } def\n"
         "/T.KeyDown /KeyDown load def\n"
         "/KeyDown { (KeyDown) 2 index say 1 index say rec\n"
         "  1 index 176 eq { pop pop T.Step } { T.KeyDown } ifelse } def\n"
         "/T.UniChar /UniChar load def\n"
         "/UniChar { (UniChar) 1 index say rec T.UniChar } def\n"
         "/T.CloseView /CloseView load def /T.closes 0 def\n"
         "/CloseView { /T.closes T.closes 1 add def (CloseView) T.closes say currentbuffer say rec\n"
         "  T.closes 1 gt { T.CloseView } if } def\n"
         "/T.MessagesState /$MessagesState load def\n"
         "/$MessagesState { ($MessagesState) 1 index say rec T.MessagesState } def\n"
         "/T.Save statusdict /.Save get def\n"
         "statusdict /.Save { (.Save) 1 index say rec T.Save } put\n" +
         extra;
}

class CorvaneProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    inst = testsupport::MakeInstallation("corvane-gui", {"corvane", "corvane-window", "tnsmsg"}, kIni);
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    env = testsupport::GuiEnvironment(&inst);
  }
  void TearDown() override {
    if (editor.pid > 0) {
      kill(editor.pid, SIGKILL);
      testsupport::Finish(editor, nullptr);
    }
    testsupport::RemoveTree(inst.root);
  }

  // Starts corvane (or the program named) in `folder` with the arguments.
  testsupport::Child StartIn(const std::string& folder, std::vector<std::string> args,
                             const std::string& program = "corvane") {
    args.insert(args.begin(), inst.bin + "/" + program);
    std::string here = fs::current_path();
    fs::current_path(folder);
    testsupport::Child c = testsupport::Start(args, env);
    fs::current_path(here);
    return c;
  }
  int RunIn(const std::string& folder, std::vector<std::string> args, std::string* out) {
    testsupport::Child c = StartIn(folder, std::move(args));
    return testsupport::Finish(c, out);
  }

  // Waits (pumping this process's events) until the log holds `part`, at most `ms`.
  bool WaitLog(const std::string& part, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (Has(testsupport::ReadFile(log), part)) return true;
      testsupport::PumpEvents(50);
    }
    return false;
  }

  // The dump of the running editor (SIGUSR1), up to its "focus" line.
  std::string Dump() {
    testsupport::PumpEvents(200);
    kill(editor.pid, SIGUSR1);
    std::string text, line;
    while (testsupport::ReadLine(editor, line)) {
      text += line + "\n";
      if (line.rfind("focus ", 0) == 0) break;
    }
    return text;
  }
  static std::vector<std::string> Pages(const std::string& dump, int* selected) {
    std::vector<std::string> out;
    std::regex re("^page (\\d+) (\\d) \"(.*)\" \"(.*)\"$");
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, re)) continue;
      out.push_back(m[3].str() + "|" + m[4].str());
      if (m[2] == "1") *selected = std::stoi(m[1]);
    }
    return out;
  }
  // The source window's screen rectangle from the dump ("window DEPTH TeXEdit ID "" X Y W H 1").
  static bool TeXEditRect(const std::string& dump, int* x, int* y, int* w, int* h) {
    std::regex re("^window \\d+ TeXEdit \\d+ \"\" (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1$");
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, re)) continue;
      *x = std::stoi(m[1]), *y = std::stoi(m[2]), *w = std::stoi(m[3]), *h = std::stoi(m[4]);
      return true;
    }
    return false;
  }
  static bool TabRect(const std::string& dump, int* x, int* y, int* w, int* h) {
    std::regex re("^window \\d+ wxAuiTabCtrl \\d+ \"\" (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1$");
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, re)) continue;
      *x = std::stoi(m[1]), *y = std::stoi(m[2]), *w = std::stoi(m[3]), *h = std::stoi(m[4]);
      return true;
    }
    return false;
  }

  testsupport::Installation inst;
  std::vector<std::string> env;
  testsupport::Child editor;
  std::string log;
};

TEST_F(CorvaneProgram, UsageRefusalsAndAFailedStart) {
  std::string out;
  EXPECT_EQ(RunIn(inst.root, {"-h"}, &out), 0);
  EXPECT_TRUE(Has(out, "Usage: corvane")) << out;
  // A joined line longer than the channel takes.
  EXPECT_EQ(RunIn(inst.root, {std::string(1100, 'x')}, &out), 2);
  EXPECT_TRUE(Has(out, "at most 1023")) << out;
  // A prolog that stops with an error: the box (answered No in a batch run), exit status 1.
  testsupport::WriteFile(inst.root + "/texmf/startup/Lorvane/StartUp.ctr", "(before) pop 1 0 div\n");
  EXPECT_EQ(RunIn(inst.root, {"--batch", "x.tex"}, &out), 1);
  EXPECT_TRUE(Has(out, "Varnel Lorvane Initialization Error: There is an error in initialization of Varnel Lorvane."))
      << out;
}

TEST_F(CorvaneProgram, OneEditorWalk) {
  const std::string d1 = inst.root + "/one", d2 = inst.root + "/two \"quoted\"";
  testsupport::WriteFile(d1 + "/a.tex", "alpha\n");
  testsupport::WriteFile(d1 + "/c d.tex", "gamma delta\n");
  testsupport::WriteFile(d1 + "/e.tex", "\xc3\xa9\xc3\xa9\xc3\xa9\n");  // three e-acute
  testsupport::WriteFile(d2 + "/b.tex", "beta\n");
  log = inst.root + "/events.log";
  const std::string flag = inst.root + "/go";
  // At load time: views of kinds 5 (a Sources page), 15, 35 and 45 (boxes, no page).
  const std::string e = d1 + "/e.tex";
  std::string extra =
      PsString(e) + " loadbuffer pop 0 0 0 0 5 16 attachview\n"
      "[15 35 45] { " + PsString(e) + " loadbuffer pop 0 0 0 0 5 -1 roll 16 attachview detachview } forall\n"
      "/T.steps [ { false (Console) showpanel resetperspective (reset) rec } { 109 Menu } ] def /T.n 0 def\n"
      "/T.Step { T.steps T.n get exec /T.n T.n 1 add def } def\n";
  testsupport::WriteFile(inst.root + "/texmf/startup/Lorvane/StartUp.ctr",
                         TestProlog(testsupport::InstallationTree() + "/texmf/startup/Lorvane/StartUp.ctr", log,
                                    flag, extra));
  editor = StartIn(d1, {"--batch", "--dump-windows", "a.tex", "c d.tex"});
  ASSERT_TRUE(WaitLog("prolog waiting")) << testsupport::ReadFile(log);

  // A second start from another folder while the prolog runs: it waits for the service, hands
  // over its line and ends with 0 without a window; the line runs after the editor's own.
  testsupport::Child second = StartIn(d2, {"b.tex"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  testsupport::WriteFile(flag, "");
  std::string out;
  EXPECT_EQ(testsupport::Finish(second, &out), 0) << out;
  ASSERT_TRUE(WaitLog(" b.tex")) << testsupport::ReadFile(log);
  const std::string events = testsupport::ReadFile(log);
  const size_t own = events.find("CommandLine \"-d" + d1 + "\" a.tex \"c d.tex\"");
  const size_t forwarded = events.find("CommandLine " + platform::QuoteArgument("-d" + d2) + " b.tex");
  ASSERT_NE(own, std::string::npos) << events;
  ASSERT_NE(forwarded, std::string::npos) << events;
  EXPECT_LT(own, forwarded);
  // Two starts at once, the one that became the window program finds the editor running: it
  // hands over as well (the page of b.tex is shown again).
  testsupport::Child third = StartIn(d2, {"b.tex"}, "corvane-window");
  EXPECT_EQ(testsupport::Finish(third, &out), 0) << out;
  bool again = false;
  for (int waited = 0; waited < 10000 && !again; waited += 50) {
    const std::string now = testsupport::ReadFile(log);
    again = now.find("CommandLine " + platform::QuoteArgument("-d" + d2) + " b.tex", forwarded + 1) != std::string::npos;
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(again) << testsupport::ReadFile(log);

  // The pages: the kind-5 page first, then the command lines' files; the last one selected; the
  // titles after the last "/", the tooltips the full names.
  std::string dump = Dump();
  int selected = -1;
  std::vector<std::string> pages = Pages(dump, &selected);
  EXPECT_EQ(pages, (std::vector<std::string>{"e.tex|" + e,
                                             "a.tex|" + d1 + "/a.tex", "c d.tex|" + d1 + "/c d.tex",
                                             "b.tex|" + std::regex_replace(d2, std::regex("\""), "\\\"") + "/b.tex"}))
      << dump;
  EXPECT_EQ(selected, 3);
  EXPECT_TRUE(Has(dump, "Lorvane ERROR: Unsupported AttachWindow(flag < 20, ....) under Lorvane/WX")) << dump;
  EXPECT_TRUE(Has(dump, "Lorvane ERROR: Can't create TABFrame(Working Files) subwindow")) << dump;
  EXPECT_TRUE(Has(dump, "Lorvane ERROR: Invalid AttachWindow(flag >= 40, ....) under Lorvane/WX")) << dump;
  EXPECT_TRUE(Has(dump, "pane Sources \"\" 1 5")) << dump;
  EXPECT_TRUE(Has(dump, "pane Outline \"Document Outline\" 0")) << dump;
  EXPECT_TRUE(Has(dump, "status 1 70 \"1:1\"")) << dump;
  EXPECT_TRUE(Has(dump, "status 2 70 \"Edit\"")) << dump;

  // Ctrl+Tab on the last page wraps to the first.
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(TeXEditRect(dump, &x, &y, &w, &h)) << dump;
  wxUIActionSimulator sim;
  sim.MouseMove(x + w / 2, y + h / 2);
  testsupport::PumpEvents(50);
  sim.MouseClick();
  testsupport::PumpEvents(200);
  sim.Char(WXK_TAB, wxMOD_CONTROL);
  dump = Dump();
  Pages(dump, &selected);
  EXPECT_EQ(selected, 0) << dump;

  // Typing on the selected page (the cursor at the file's start); Right and Backspace step over
  // and delete a whole UTF-8 character; then Ctrl+S saves.
  ASSERT_TRUE(TeXEditRect(dump, &x, &y, &w, &h)) << dump;
  sim.MouseMove(x + 2, y + 4);  // the left margin of the first line: its start
  testsupport::PumpEvents(50);
  sim.MouseClick();
  testsupport::PumpEvents(200);
  sim.Char('q');
  sim.Char('z');
  ASSERT_TRUE(WaitLog("UniChar 122")) << testsupport::ReadFile(log);
  ASSERT_TRUE(WaitLog(".Save true")) << testsupport::ReadFile(log);
  sim.Char(WXK_RIGHT);
  sim.Char(WXK_BACK);
  ASSERT_TRUE(WaitLog("KeyDown 8")) << testsupport::ReadFile(log);
  dump = Dump();
  EXPECT_TRUE(Has(dump, "status 2 70 \"Modified\"")) << dump;
  sim.Char('s', wxMOD_CONTROL);
  ASSERT_TRUE(WaitLog(".Save false")) << testsupport::ReadFile(log);
  EXPECT_EQ(testsupport::ReadFile(e), "qz\xc3\xa9\xc3\xa9\n");

  // Messages of other programs: a warning (the start-up's own warnings may have said 1 already),
  // then an error.
  EXPECT_FALSE(Has(testsupport::ReadFile(log), "$MessagesState 2")) << testsupport::ReadFile(log);
  EXPECT_EQ(testsupport::Run({inst.bin + "/tnsmsg", "post", "-k", "4", "WARNING: from a test"}, env, &out), 0) << out;
  EXPECT_TRUE(WaitLog("$MessagesState 1")) << testsupport::ReadFile(log);
  EXPECT_EQ(testsupport::Run({inst.bin + "/tnsmsg", "post", "-k", "5", "ERROR: from a test"}, env, &out), 0) << out;
  EXPECT_TRUE(WaitLog("$MessagesState 2")) << testsupport::ReadFile(log);
  // The stock procedure shows the state in the status bar's messages field (control 306).
  dump = Dump();
  EXPECT_TRUE(Has(dump, "status 5 70 \"Messages: errors\"")) << dump;

  // A middle click on the active tab closes the page through "CloseView": the first run keeps
  // the page, the second (the stock procedure, the buffer saved) closes it.
  int tx = 0, ty = 0, tw = 0, th = 0;
  ASSERT_TRUE(TabRect(dump, &tx, &ty, &tw, &th)) << dump;
  sim.MouseMove(tx + 25, ty + th / 2);
  testsupport::PumpEvents(50);
  sim.MouseClick(wxMOUSE_BTN_MIDDLE);
  ASSERT_TRUE(WaitLog("CloseView 1")) << testsupport::ReadFile(log);
  dump = Dump();
  EXPECT_EQ(Pages(dump, &selected).size(), 4u) << dump;
  sim.MouseClick(wxMOUSE_BTN_MIDDLE);
  ASSERT_TRUE(WaitLog("CloseView 2")) << testsupport::ReadFile(log);
  dump = Dump();
  pages = Pages(dump, &selected);
  ASSERT_EQ(pages.size(), 3u) << dump;
  EXPECT_EQ(pages[0].substr(0, 6), "a.tex|");

  // The layout put back: the console pane hidden, then the default layout reloaded.
  ASSERT_TRUE(TeXEditRect(dump, &x, &y, &w, &h)) << dump;
  sim.MouseMove(x + w / 2, y + h / 2);
  testsupport::PumpEvents(50);
  sim.MouseClick();
  testsupport::PumpEvents(200);
  sim.Char(WXK_F9);
  ASSERT_TRUE(WaitLog("reset")) << testsupport::ReadFile(log);
  dump = Dump();
  EXPECT_TRUE(Has(dump, "pane Console \"Utility Console\" 1")) << dump;

  // Exit through the menu's "Close" and App.Exit: status 0.
  sim.Char(WXK_F9);
  int status = testsupport::Finish(editor, &out);
  editor.pid = -1;
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(WaitLog("Menu 109")) << testsupport::ReadFile(log);
}

// The stock prolog alone: a TeX Live source in a folder of its own, text typed at its start, the
// idle timer saves it; the file is the typed text and the source byte for byte.
TEST_F(CorvaneProgram, EndToEndIdleSaveOfATeXLiveSource) {
  const char* candidates[] = {"/usr/share/texlive/texmf-dist/tex/latex/base/size10.clo",
                              "/usr/share/texlive/texmf-dist/tex/latex/tools/array.sty",
                              "/usr/share/texmf/tex/latex/base/size10.clo"};
  std::string source;
  for (const char* c : candidates)
    if (fs::exists(c)) {
      source = c;
      break;
    }
  if (source.empty()) GTEST_SKIP() << "no TeX Live source installed";
  const std::string folder = inst.root + "/e2e";
  fs::create_directories(folder);
  const std::string name = fs::path(source).filename();
  fs::copy_file(source, folder + "/" + name);
  const std::string original = testsupport::ReadFile(source);
  editor = StartIn(folder, {"--dump-windows", name});
  // The frame is registered once the program handles its signals.
  std::string found;
  for (int i = 0; i < 200; i++) {
    found.clear();  // the output is appended
    testsupport::Run({inst.bin + "/tnsmsg", "find", "Corvane"}, env, &found);
    if (!found.empty() && found[0] >= '1' && found[0] <= '9') break;
    testsupport::PumpEvents(100);
  }
  std::string dump;
  int x = 0, y = 0, w = 0, h = 0;
  for (int i = 0; i < 100 && !TeXEditRect(dump, &x, &y, &w, &h); i++) {
    testsupport::PumpEvents(100);
    dump = Dump();
  }
  ASSERT_TRUE(TeXEditRect(dump, &x, &y, &w, &h)) << dump;
  wxUIActionSimulator sim;
  sim.MouseMove(x + 2, y + 4);
  testsupport::PumpEvents(50);
  sim.MouseClick();
  testsupport::PumpEvents(200);
  sim.Text("% typed");
  sim.Char(WXK_RETURN);
  // The stock idle delay is 5 seconds.
  std::string now;
  for (int i = 0; i < 150; i++) {
    testsupport::PumpEvents(100);
    now = testsupport::ReadFile(folder + "/" + name);
    if (now != original) break;
  }
  EXPECT_EQ(now, "% typed\n" + original);
  kill(editor.pid, SIGTERM);
  std::string out;
  EXPECT_EQ(testsupport::Finish(editor, &out), 0) << out;
  editor.pid = -1;
}

}  // namespace
