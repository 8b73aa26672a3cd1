// orvast as a program in a throw-away installation on the harness's virtual X server, with a test
// prolog in place of the stock one: instances side by side and forwarding, the parent window of
// the start-up, the first dialog's registration, failed starts, the GUI set's log routes and
// levels (read with tnsmsg), template dialogs and toolbars as control bars, and the end with the
// last dialog.  Each test starts few programs and walks several behaviours in each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/uiaction.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "platform/x11window.h"
#include "shell/dlgtemplate.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[memory]\n";

// The test prolog: the words of the command line choose what it does.
const char kProlog[] = R"PS(
/Concat {
  2 copy length exch length add string
  dup 0 4 index putinterval
  dup 3 index length 3 index putinterval
  3 1 roll pop pop
} def
/Words {
  10 dict begin
  /s exch def /n s length def /i 0 def
  [ {
    { i n ge { exit } if s i get 32 ne { exit } if /i i 1 add def } loop
    i n ge { exit } if
    /b i def
    { i n ge { exit } if s i get 32 eq { exit } if /i i 1 add def } loop
    s b i b sub getinterval dup length string copy
  } loop ]
  end
} def
/Note { (NOTE ) exch Concat print (\n) print } def
/Int { 20 string cvs } def
/X 10 def
/Bar0 {
  << /Label (Main) /Pos [X 10] /Sizer 0 /Childs [ << /Type /Button /ID 20 /Label (Later) >>
                                      << /Type /Button /ID 1 /Label (Close) >> ] >> 0 setcontrolbar
  true 0 showcontrolbar
} def
/Later {
  << /Label (Later) /Pos [X 150] /Sizer 0 /Childs [ << /Type /Button /ID 1 /Label (Done) >> ] >> 1 setcontrolbar
  true 1 showcontrolbar
} def
/Env { 32 string (VARNELMASTERWINDOW) getenv { (ENV ) exch Concat } { (ENV none) } ifelse Note } def
/ControlBar { pop 20 eq { Later Env } if } def
/Probe {
  IPC-Service-Name (SERVICE ) exch Concat Note
  1 7 enablemenuitem
  App.Exit
  1 2 3 4 SendMessage pop
  1 273 3 4 PostMessage pop
  Parent-Window pop Document-Window pop
} def
/ModalShut {
  << /Label (Shut) /ShowID 5100 /Childs [ << /Type /Button /ID 1 /Label (OK) >> ] >> { pop } dialog
  { (MODAL true) } { (MODAL false) } ifelse Note
} def
/EndModal {
  << /Label (Ending) /ShowID 30 /Childs [ << /Type /Button /ID 30 /Label (End) >>
                                          << /Type /Button /ID 1 /Label (OK) >> ] >>
  { 30 eq { false -1 showcontrolbar } if } dialog
  { (ENDED true) } { (ENDED false) } ifelse Note
} def
/Templates {
  T200 2 setcontrolbar true 2 showcontrolbar
  T201 2 setcontrolbar
  T202 3 setcontrolbar 3 controlwindow Int (TOOL1 ) exch Concat Note
  T203 3 setcontrolbar 3 controlwindow Int (TOOL2 ) exch Concat Note
  T202 4 setcontrolbar
  false 3 showcontrolbar
  3 4 togglecontrolvisible
  3 2 togglecontrolvisible
  true 64 showcontrolbar true -1 showcontrolbar false 64 showcontrolbar
  (abc) 10 64 setcontroltext
  20 string 10 64 getcontroltext length Int (BAR64 ) exch Concat Note
  EndModal
} def
/Err { $error /errorname get Int } def
/Console {
  10 string readcmdline (READ1 ) exch Concat Note
  20 string readcmdline (READ2 ) exch Concat Note
  20 string readcmdline length Int (READ3 ) exch Concat Note
  0 string readcmdline length Int (READ0 ) exch Concat Note
  1252 consolecodepage Int (CP ) exch Concat Note
  realtime SystemLine system realtime 3 -1 roll sub Int (SYSMS ) exch Concat Note Int (PID ) exch Concat Note
  { (hello parent) SendCommandToParent (SENT) Note } stopped { Err (SEND ) exch Concat Note (hello parent) eq { (KEPT) Note } if } if
  { (cmd) (topic) (server) DDE-Execute { (DDE true) Note } if } stopped { Err (DDE ) exch Concat Note pop pop pop } if
  { MissingFile deletefile } stopped { Err (DEL ) exch Concat Note pop } if
  FileA FileB renamefile (RENAMED) Note
} def
/Bars {
  << /Label (Bar five) /Pos [10 300] /Sizer 0 /Childs [ << /Type /Button /ID 20 /Label (Twenty) >>
                                        << /Type /Button /ID 2 /Label (Two) >> ] >> 5 setcontrolbar
  << /Label (Bar six) /Pos [300 300] /Sizer 0 /Childs [ << /Type /Button /ID 21 /Label (TwentyOne) >>
                                        << /Type /Button /ID 1 /Label (One) >> ] >> 6 setcontrolbar
  true 5 showcontrolbar true 6 showcontrolbar
} def
/Menus {
  (>Pop>&First) 601 setmenuitem (>Pop>Sub>Second) 602 setmenuitem (>Pop>Gone) 699 setmenuitem
  (>Other>Eleventh) 611 setmenuitem
  699 deletemenuitem
} def
/Menu { Int (MENU ) exch Concat Note } def
/MenuModal {
  << /Label (Modal) /Sizer 0 /Childs [ << /Type /Button /ID 40 /Label (Pop) >> << /Type /Button /ID 1 /Label (OK) >> ] >>
  { 40 eq { (Other) 0 trackmenu } if } dialog pop
} def
/CommandLine {
  Words {
    dup length 1 gt { dup 0 get 64 eq } { false } ifelse { dup 1 1 index length 1 sub getinterval cvi /X exch def } if
    dup (bar) eq { Bar0 } if
    dup (env) eq { Env } if
    dup (probe) eq { Probe } if
    dup (modalshut) eq { ModalShut } if
    dup (templates) eq { Templates } if
    dup (console) eq { Console } if
    dup (bars) eq { Bars } if
    dup (menu) eq { Menus Bar0 (Pop) 0 trackmenu } if
    dup (menumodal) eq { Menus Bar0 MenuModal } if
    pop
  } forall
} def
)PS";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The dialogs of bars.rc as PostScript hex strings, T200 to T203.
std::string TemplateDefinitions() {
  std::string dir = testsupport::MakeTempDir("orvast-rc");
  std::string res = dir + "/bars.res", out;
  int rc = testsupport::Run({"/usr/bin/x86_64-w64-mingw32-windres", "--preprocessor=cat", "-O", "res",
                             testsupport::SourceTree() + "/scrivon/orvast/tests/dialogs/bars.rc", res},
                            {}, &out);
  EXPECT_EQ(rc, 0) << out;
  std::string bytes = testsupport::ReadFile(res);
  testsupport::RemoveTree(dir);
  std::string ps;
  static const char digits[] = "0123456789abcdef";
  for (ResDialog& d : Res_ReadDialogs(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
    ps += "/T" + std::to_string(d.name) + " <";
    for (uint8_t b : d.data) {
      ps += digits[b >> 4];
      ps += digits[b & 15];
    }
    ps += "> def\n";
  }
  return ps;
}

// One line of the window list: window DEPTH CLASS ID "LABEL" X Y W H SHOWN.
struct WindowLine {
  std::string cls, label;
  int x = 0, y = 0, w = 0, h = 0, shown = 0;
};
std::vector<WindowLine> WindowLines(const std::string& dump) {
  std::vector<WindowLine> lines;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("window ", 0) != 0) continue;
    WindowLine w;
    std::istringstream words(line);
    std::string tag, depth, id;
    words >> tag >> depth >> w.cls >> id;
    size_t open = line.find('"'), close = line.rfind('"');
    w.label = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> w.x >> w.y >> w.w >> w.h >> w.shown;
    lines.push_back(w);
  }
  return lines;
}

class OrvastGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  std::list<testsupport::Child> running;  // stable references
  std::string output;                     // what Finish read of the children
  std::string templates;                  // the dialogs of bars.rc as definitions

  void SetUp() override {
    if (testsupport::XDisplay().empty()) GTEST_FAIL() << "the virtual X server (Xvfb) does not start";
    ASSERT_TRUE(testsupport::StartGuiInProcess());
    inst = testsupport::AttachGuiInstallation("orvast-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    for (const char* program : {"orvast", "tnsmsg"})
      fs::copy_file(testsupport::InstallationTree() + "/bin/" + program, inst.bin + "/" + program);
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    templates = TemplateDefinitions();
    testsupport::WriteFile(Prolog(), templates + kProlog);
  }
  void TearDown() override {
    for (testsupport::Child& c : running) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, nullptr, 0);
      close(c.outFd);
    }
    testsupport::DetachInstallation(inst);
  }
  std::string Prolog() const { return inst.root + "/texmf/startup/Orvelan/StartUp.ctr"; }
  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/orvast", "--batch"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  int Run(const std::vector<std::string>& args, std::string* out) const {
    out->clear();
    return testsupport::Run(Argv(args), testsupport::GuiEnvironment(&inst), out);
  }
  testsupport::Child& Start(const std::vector<std::string>& args) {
    running.push_back(testsupport::Start(Argv(args), testsupport::GuiEnvironment(&inst)));
    return running.back();
  }
  std::string Log() const {
    std::string out;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &out);
    return out;
  }
  // Waits (pumping this process's events) until the log holds the text.
  bool WaitLog(const std::string& part, int ms = 10000) {
    for (int t = 0; t < ms; t += 50) {
      if (Has(Log(), part)) return true;
      testsupport::PumpEvents(50);
    }
    return false;
  }
  // The mapped top-level window of the process with that title, waited for; 0 when none came.
  static uint64_t WaitWindow(int pid, const std::string& title, int ms = 10000) {
    for (int t = 0; t < ms; t += 25) {
      for (uint64_t w : platform::X11_TopLevelsOfProcess(pid, true))
        if (platform::X11_WindowTitle(w) == title) return w;
      testsupport::PumpEvents(25);
    }
    return 0;
  }
  // The window list of a running program (SIGUSR1), read until it stays quiet.
  static std::string Dump(testsupport::Child& c) {
    kill(c.pid, SIGUSR1);
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p{c.outFd, POLLIN, 0};
      if (poll(&p, 1, text.empty() ? 5000 : 400) <= 0) break;
      ssize_t n = read(c.outFd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  // Clicks the button of that label in the window list.
  static void Click(testsupport::Child& c, const std::string& label) {
    for (const WindowLine& w : WindowLines(Dump(c))) {
      if (w.cls != "wxButton" || w.label != label || !w.shown) continue;
      testsupport::ClickAt(w.x + w.w / 2, w.y + w.h / 2);
      testsupport::PumpEvents(200);
      return;
    }
    ADD_FAILURE() << "no button " << label;
  }
  // The exit status, waited for (pumping, its output read so that it never blocks writing); -1
  // when it did not end in time.
  int Finish(testsupport::Child& c, int ms = 15000) {
    int status = 0;
    char buffer[4096];
    for (int t = 0; t < ms; t += 25) {
      for (pollfd p{c.outFd, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
        ssize_t n = read(c.outFd, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
      }
      if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
        close(c.outFd);
        int pid = c.pid;
        running.remove_if([pid](const testsupport::Child& r) { return r.pid == pid; });
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      testsupport::PumpEvents(25);
    }
    return -1;
  }
  bool LockFile(const std::string& name) const {
    for (const auto& e : fs::recursive_directory_iterator(inst.root + "/runtime"))
      if (e.path().filename() == name) return true;
    return false;
  }
};

std::string UserName() {
  const passwd* p = getpwuid(getuid());
  return p ? p->pw_name : "";
}

TEST_F(OrvastGui, InstancesForwardingTheGuiSetsLogAndTheEndWithTheLastDialog) {
  // Two starts with "--" side by side: no check, no server.
  testsupport::Child& free1 = Start({"--", "@0", "bar", "probe"});
  testsupport::Child& free2 = Start({"--x", "@120", "bar"});
  ASSERT_NE(WaitWindow(free1.pid, "Main"), 0u);
  ASSERT_NE(WaitWindow(free2.pid, "Main"), 0u);
  // A named instance, locked as Varnel--1abc-<user>, and the default one beside it.
  testsupport::Child& named = Start({"-1abc", "@240", "bar", "probe"});
  ASSERT_NE(WaitWindow(named.pid, "Main"), 0u);
  EXPECT_TRUE(LockFile("Varnel--1abc-" + UserName() + ".lock"));
  testsupport::Child& plain = Start({"@360", "bar"});
  ASSERT_NE(WaitWindow(plain.pid, "Main"), 0u);
  EXPECT_TRUE(LockFile("Varnel-Orvast-" + UserName() + ".lock"));
  // A second -1abc forwards (to the service every instance calls) and ends with 0.
  std::string out;
  EXPECT_EQ(Run({"-1abc", "forwarded", "words"}, &out), 0) << out;
  EXPECT_TRUE(WaitLog("2 Orvast: INFO: DDE server Execute -1abc forwarded words"));
  std::string log = Log();
  EXPECT_EQ(Count(log, "Received Cmd: -1abc forwarded words"), 1u) << log;
  EXPECT_FALSE(Has(log, "NOTE ENV")) << "the forwarded words ran nothing";

  // The GUI set's rows without a main frame, with and without a server; the dialog stays.
  EXPECT_EQ(Count(log, "NOTE SERVICE Varnel.DDE.Orvast"), 2u) << log;
  for (const char* line : {"4 Orvast: WARNING: attempt to enable item which doesn't exist id=7, flag=1",
                           "5 Orvast: ERROR: SendMessage (1, 0x2, 3, 4); - DECLINED",
                           "5 Orvast: ERROR: PostMessage (1, 0x111, 3, 4); - DECLINED",
                           "4 Orvast: WARNING: Parent-Window returns '0'",
                           "5 Orvast: ERROR: Document-Window returns NULL",
                           "2 Orvast: INFO: DDE server started Varnel.DDE.Orvast"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  EXPECT_NE(WaitWindow(named.pid, "Main", 100), 0u) << "App.Exit leaves the dialog open";

  // Closing the last dialog ends the program with 0; so does SIGTERM.
  Click(named, "Close");
  EXPECT_EQ(Finish(named), 0) << output;
  for (testsupport::Child* c : {&free1, &free2, &plain}) kill(c->pid, SIGTERM);
  EXPECT_EQ(Finish(plain), 0) << output;
  EXPECT_EQ(Finish(free2), 0);
  EXPECT_EQ(Finish(free1), 0);
}

TEST_F(OrvastGui, TheParentOwnsTheStartUpsDialogsAndFailedStarts) {
  auto* owner = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(300, 200));
  owner->Show();
  testsupport::PumpEvents(200);
  ASSERT_EQ(RegisterFrame("Caller", static_cast<TNSWindow>(getpid())), 1);
  const uint64_t ownerWindow = platform::X11_WindowOfSuiteId(getpid());
  ASSERT_NE(ownerWindow, 0u);

  testsupport::Child& child = Start({"--", "-W" + std::to_string(getpid()), "bar", "env"});
  uint64_t main = WaitWindow(child.pid, "Main");
  ASSERT_NE(main, 0u);
  testsupport::PumpEvents(200);
  EXPECT_EQ(platform::X11_TransientFor(main), ownerWindow);
  std::string out;
  testsupport::Run({"/usr/bin/xprop", "-id", std::to_string(main), "WM_TRANSIENT_FOR"}, {"DISPLAY=" + testsupport::XDisplay()}, &out);
  char hex[32];
  snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(ownerWindow));
  EXPECT_TRUE(Has(out, hex)) << out;
  // The first dialog registered the program; its children learn the id.
  const std::string env = "NOTE ENV " + std::to_string(child.pid);
  EXPECT_TRUE(WaitLog(env)) << Log();
  EXPECT_EQ(FindFrame("Orvast"), static_cast<TNSWindow>(child.pid));
  // A bar's button runs nothing after the start-up (the program has no event procedures): the
  // prolog's ControlBar would have made "Later".
  Click(child, "Later");
  EXPECT_TRUE(WaitLog("2 Orvast: INFO: ScrEvent ControlBar"));
  EXPECT_EQ(WaitWindow(child.pid, "Later", 300), 0u);
  EXPECT_EQ(Count(Log(), env), 1u);
  // Hiding the last shown dialog ends the program.
  Click(child, "Close");
  EXPECT_EQ(Finish(child), 0);
  owner->Destroy();
  testsupport::PumpEvents(50);

  // "-W" inside a file name, and without digits; a start that leaves only a closed modal dialog
  // gets the box and ends with 1.
  EXPECT_EQ(Run({"--", "a-W3.ps"}, &out), 1);
  EXPECT_EQ(Run({"--", "modalshut", "-W"}, &out), 1);
  EXPECT_TRUE(Has(out, "Varnel Orvast Initialization Error: There is an error in initialization")) << out;
  std::string log = Log();
  for (const char* line : {"Orvast-INFO: Setting Parent Window 3.ps", "Orvast-ERROR: Invalid Parent Window 3.ps",
                           "NOTE MODAL true", "5 Orvast: Orvast::OnInit --- ERROR initilization no any wxTopLevelWindow created."})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  EXPECT_TRUE(Has(log, "Orvast-ERROR: Invalid Parent Window \n") || Has(log, "Orvast-ERROR: Invalid Parent Window\n")) << log;

  // The failed starts: a prolog error, no prolog, no interpreter (its start-up file broken).
  testsupport::WriteFile(Prolog(), "nosuchname\n");
  EXPECT_EQ(Run({"--"}, &out), 1);
  EXPECT_TRUE(Has(out, "orvast: ERROR: Problems with execution of prolog: ")) << out;
  fs::remove(Prolog());
  EXPECT_EQ(Run({"--"}, &out), 1);
  EXPECT_TRUE(Has(out, "orvast: ERROR: Can't locate prolog 'Orvelan/StartUp.ctr'")) << out;
  // (the kernel's own start-up from this installation only: its image and its prolog).
  for (const char* name : {"PSKernel.VM", "PSKernel.ps"}) testsupport::WriteFile(inst.root + "/texmf/startup/" + name, "nosuchname\n");
  std::vector<std::string> startEnv = testsupport::GuiEnvironment(&inst);
  startEnv.push_back("VARNEL_STARTUP_PATH=");
  out.clear();
  EXPECT_EQ(testsupport::Run(Argv({"--"}), startEnv, &out), 1);
  EXPECT_TRUE(Has(out, "orvast: ERROR: Interpreter Initialization error.")) << out;
  // Usage before any display.
  EXPECT_EQ(Run({"-h"}, &out), 0);
  EXPECT_TRUE(Has(out, "Usage: orvast [-1NAME | --] [ARG...]")) << out;
}

TEST_F(OrvastGui, TemplateDialogsAndToolbarsAsControlBars) {
  testsupport::Child& child = Start({"--", "templates"});
  uint64_t second = WaitWindow(child.pid, "Second template");
  ASSERT_NE(second, 0u);
  ASSERT_TRUE(WaitLog("NOTE ENDED true")) << Log();
  std::string dump = Dump(child);
  std::vector<WindowLine> lines = WindowLines(dump);
  int firsts = 0, seconds = 0, tools = 0, toolbars = 0;
  for (const WindowLine& w : lines) {
    if (w.label == "First template") firsts++;
    if (w.label == "Second template" && w.shown) seconds++;
    if (w.cls == "wxMiniFrame" && w.shown) tools++;
    if (w.cls == "wxAuiToolBar" && w.shown) toolbars++;
  }
  EXPECT_EQ(firsts, 0) << "the first dialog of bar 2 is gone\n" << dump;
  EXPECT_EQ(seconds, 1) << dump;
  EXPECT_EQ(tools, 2) << "bars 3 and 4, shown whatever showcontrolbar says\n" << dump;
  EXPECT_EQ(toolbars, 2) << dump;
  // The read-only bordered edit item is a text field (its text can be selected), not a label.
  EXPECT_TRUE(Has(dump, "wxTextCtrl")) << dump;
  for (const WindowLine& w : lines) EXPECT_FALSE(w.cls == "wxStaticText" && w.label == "read only text") << dump;
  // A parentless template dialog carries the program's icon.
  std::string out;
  testsupport::Run({"/usr/bin/xprop", "-id", std::to_string(second), "_NET_WM_ICON"}, {"DISPLAY=" + testsupport::XDisplay()}, &out);
  EXPECT_TRUE(Has(out, "_NET_WM_ICON(CARDINAL) = 	Icon (32 x 32)") || Has(out, "_NET_WM_ICON(CARDINAL) =")) << out;

  std::string log = Log();
  EXPECT_FALSE(Has(log, "DESTROY PREVIOUS TOOLBAR")) << log;
  size_t a = log.find("NOTE TOOL1 "), b = log.find("NOTE TOOL2 ");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_EQ(log.substr(a + 11, log.find('\n', a) - a - 11), log.substr(b + 11, log.find('\n', b) - b - 11))
      << "the same toolbar window, refilled";
  EXPECT_EQ(Count(log, "ToggleBar failed, because of undefined one of them"), 1u) << log;
  EXPECT_TRUE(Has(log, "NOTE BAR64 0")) << log;
  EXPECT_FALSE(Has(log, "Undefined control bar #64")) << log;
  kill(child.pid, SIGTERM);
  EXPECT_EQ(Finish(child), 0);
}

// trackmenu shows a context menu of the menu model at the pointer without a dialog (on a window of
// its own) and on the running modal dialog; the choice reaches "Menu" after the operator (a nested
// event: after the modal run).  The menu rows' lines take the levels of their words.
TEST_F(OrvastGui, ContextMenusAtThePointerAndOnTheModalDialog) {
  wxUIActionSimulator sim;
  // The menu opens at the pointer; its first item is just below and right of it.
  const auto chooseFirst = [&](int x, int y) {
    testsupport::PumpEvents(1000);
    testsupport::ClickAt(x + 30, y + 14);
  };
  sim.MouseMove(900, 500);
  testsupport::PumpEvents(100);
  testsupport::Child& child = Start({"--", "menu"});
  ASSERT_TRUE(WaitLog("Tracking PopUp Menu: Pop")) << Log();
  chooseFirst(900, 500);
  ASSERT_TRUE(WaitLog("NOTE MENU 601")) << Log();
  ASSERT_NE(WaitWindow(child.pid, "Main"), 0u);
  std::string log = Log();
  for (const char* line : {"1 Orvast: Searching PopUp Menu: Pop", "1 Orvast: Tracking PopUp Menu Finished - Pop",
                           "2 Orvast: INFO: UNTESTED Deleting menu", "2 Orvast: INFO: Delete one in PopUp Menu"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  kill(child.pid, SIGTERM);
  EXPECT_EQ(Finish(child), 0);

  testsupport::Child& modal = Start({"--", "menumodal"});
  ASSERT_NE(WaitWindow(modal.pid, "Modal"), 0u);
  testsupport::PumpEvents(300);
  WindowLine pop;
  const std::string dump = Dump(modal);
  for (const WindowLine& w : WindowLines(dump))
    if (w.cls == "wxButton" && w.label == "Pop") pop = w;
  ASSERT_GT(pop.w, 0) << dump;
  testsupport::ClickAt(pop.x + pop.w / 2, pop.y + pop.h / 2);
  ASSERT_TRUE(WaitLog("Tracking PopUp Menu: Other")) << Log();
  chooseFirst(pop.x + pop.w / 2, pop.y + pop.h / 2);
  ASSERT_TRUE(WaitLog("Tracking PopUp Menu Finished - Other")) << Log();
  EXPECT_FALSE(Has(Log(), "NOTE MENU 611")) << "not while the dialog runs";
  Click(modal, "OK");
  EXPECT_TRUE(WaitLog("NOTE MENU 611")) << Log();
  kill(modal.pid, SIGTERM);
  EXPECT_EQ(Finish(modal), 0);
}

// A PostScript string literal of the text.
std::string Literal(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

TEST_F(OrvastGui, TheConsoleSetFileRetriesAndBarsWithoutAHandler) {
  auto* owner = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(300, 200));
  owner->Show();
  testsupport::PumpEvents(200);
  ASSERT_EQ(RegisterFrame("Caller", static_cast<TNSWindow>(getpid())), 1);

  // A stand-in program that writes its id and arguments a second after it started.
  std::string work = inst.root + "/work";
  fs::create_directories(work + "/my programs");
  std::string standIn = work + "/my programs/stand in.sh", written = work + "/args.txt";
  testsupport::WriteFile(standIn, "#!/bin/sh\nsleep 1\n{ echo \"pid=$$\"; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" +
                                      written + ".part\"\nmv \"" + written + ".part\" \"" + written + "\"\n");
  fs::permissions(standIn, fs::perms::owner_all);
  std::string line = "\"" + standIn + "\" \"a b\" \"say \\\"hi\\\"\" plain";
  testsupport::WriteFile(work + "/a.txt", "new");
  testsupport::WriteFile(work + "/b.txt", "old");
  testsupport::WriteFile(Prolog(), "/SystemLine " + Literal(line) + " def\n/MissingFile " + Literal(work + "/missing") +
                                       " def\n/FileA " + Literal(work + "/a.txt") + " def\n/FileB " +
                                       Literal(work + "/b.txt") + " def\n" + templates + kProlog);
  std::string input = work + "/input.txt";
  testsupport::WriteFile(input, "abcdefghijklmnopqrst\n");
  int in = open(input.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
  env.push_back("LC_ALL=C.UTF-8");
  running.push_back(testsupport::Start(Argv({"--", "-W" + std::to_string(getpid()), "console", "bars"}), env, true, in));
  close(in);
  testsupport::Child& child = running.back();
  ASSERT_NE(WaitWindow(child.pid, "Bar five"), 0u) << Log();
  ASSERT_NE(WaitWindow(child.pid, "Bar six"), 0u);
  std::string log = Log();
  // readcmdline: 9 characters into a string of 10, the rest of the line next, then the end.
  for (const char* note : {"NOTE READ1 abcdefghi\n", "NOTE READ2 jklmnopqrst\n", "NOTE READ3 0\n", "NOTE READ0 0\n",
                           "NOTE CP 65001\n", "NOTE SENT\n", "NOTE DDE true\n", "NOTE DEL undefinedfilename\n",
                           "NOTE RENAMED\n"})
    EXPECT_TRUE(Has(log, note)) << note << "\n" << log;
  EXPECT_TRUE(Has(log, "5 Orvast: ERROR: Obsolete SendCommandToParent: hello parent")) << log;
  EXPECT_TRUE(Has(log, "5 Orvast: ERROR: Unsupported DDE_Execute( Server=server,  Topic=topic,  Cmd=cmd, Opt= );")) << log;
  EXPECT_EQ(testsupport::ReadFile(work + "/b.txt"), "new");
  EXPECT_FALSE(fs::exists(work + "/a.txt"));
  // system came back at once with the id of the program, which wrote its file later.
  size_t ms = log.find("NOTE SYSMS "), pid = log.find("NOTE PID ");
  ASSERT_NE(ms, std::string::npos);
  ASSERT_NE(pid, std::string::npos);
  EXPECT_LT(atoi(log.c_str() + ms + 11), 500) << log;
  std::string id = log.substr(pid + 9, log.find('\n', pid) - pid - 9);
  EXPECT_NE(id, "0");
  for (int t = 0; t < 5000 && !fs::exists(written); t += 50) testsupport::PumpEvents(50);
  EXPECT_EQ(testsupport::ReadFile(written), "pid=" + id + "\n[a b]\n[say \"hi\"]\n[plain]\n");

  // The bars have no handler: a button is logged and runs nothing; 1 and 2 hide their bar.
  Click(child, "Twenty");
  EXPECT_TRUE(WaitLog("2 Orvast: INFO: ScrEvent ControlBar"));
  EXPECT_TRUE(Has(Log(), "1 Orvast: INFO: ControlBar...")) << Log();
  EXPECT_NE(WaitWindow(child.pid, "Bar five", 100), 0u);
  Click(child, "Two");
  for (int t = 0; t < 3000 && WaitWindow(child.pid, "Bar five", 10); t += 50) testsupport::PumpEvents(50);
  EXPECT_EQ(WaitWindow(child.pid, "Bar five", 10), 0u) << "id 2 hides its bar";
  EXPECT_NE(WaitWindow(child.pid, "Bar six", 10), 0u);
  Click(child, "TwentyOne");
  Click(child, "One");
  EXPECT_EQ(Finish(child), 0) << "id 1 hid the last bar";
  owner->Destroy();
  testsupport::PumpEvents(50);

  // Without a valid -W: nowindow, the string kept for the script (and no dialog: a failed start).
  int none = open("/dev/null", O_RDONLY);
  running.push_back(testsupport::Start(Argv({"--", "console"}), env, true, none));
  close(none);
  output.clear();
  EXPECT_EQ(Finish(running.back()), 1) << output;
  // The retries' questions went to the standard error stream, one before each new attempt.
  EXPECT_EQ(Count(output, "Can't delete file:\n" + work + "/missing\nbecause of No such file or directory\n\nDo you want retry ?"),
            4u /* five attempts */) << output;
  log = Log();
  for (const char* note : {"NOTE SEND nowindow\n", "NOTE KEPT\n", "NOTE DDE nowindow\n", "NOTE READ1 \n"})
    EXPECT_TRUE(Has(log, note)) << note << "\n" << log;

  // The stock prolog runs a named file restricted: system is refused to it.
  fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/Orvelan/StartUp.ctr", Prolog(),
                fs::copy_options::overwrite_existing);
  std::string file = work + "/starts.ps";
  testsupport::WriteFile(file, "{ (/bin/true) system } stopped { (SYSTEM ) print $error /errorname get 20 string cvs print (\\n) print } if\n");
  testsupport::Child& stock = Start({"--", file});
  ASSERT_NE(WaitWindow(stock.pid, "Varnel Orvast"), 0u) << Log();
  EXPECT_TRUE(WaitLog("SYSTEM invalidaccess")) << Log();
  kill(stock.pid, SIGTERM);
  EXPECT_EQ(Finish(stock), 0);
}

}  // namespace
