// shellhost as a program in throw-away installations, on the harness's virtual X server: the
// start-up, its log read with tnsmsg, the command line, failed start-ups and their box, the
// instance lock and frame names, the window list and the signals.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <wx/image.h>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "[memory]\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One installation for one test, holding the programs, their prologs and the marks they leave. The
// destructor deletes the whole tree, so children started from it should be finished first, and a
// Host must not be copied: the copy's end would remove the tree of the original.
struct Host {
  testsupport::Installation inst;

  explicit Host(const std::string& tag) {
    inst = testsupport::MakeInstallation("shellhost-" + tag, {"shellhost", "tnsmsg"}, kIni);
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    // A stand-in of the messages program: it leaves a mark that it was started.
    std::string standin = inst.bin + "/messages";
    // The mark is written relative to the script's own folder, so StandInStarted can look for it
    // directly under the installation's root.
    testsupport::WriteFile(standin, "#!/bin/sh\necho started > \"$(dirname \"$0\")/../messages-started\"\n");
    fs::permissions(standin, fs::perms::owner_all);
  }
  ~Host() { testsupport::RemoveTree(inst.root); }

  // Writes the text into the installation and returns its path, ready to be passed as an argument.
  // A second call with the same name overwrites the first prolog, so a test that needs two must
  // name them.
  std::string Prolog(const std::string& text, const std::string& name = "prolog.ps") const {
    std::string path = inst.root + "/" + name;
    testsupport::WriteFile(path, text);
    return path;
  }
  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/shellhost"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // Waits for the program to end and returns its exit status, whereas Start returns at once with a
  // child that the test must see through to Finish.
  int Run(const std::vector<std::string>& args, std::string* out) const {
    return testsupport::Run(Argv(args), testsupport::GuiEnvironment(&inst), out);
  }
  testsupport::Child Start(const std::vector<std::string>& args) const {
    return testsupport::Start(Argv(args), testsupport::GuiEnvironment(&inst), false);
  }
  // The log is read by a second program, so it can be examined after the host has exited.
  std::string Messages() const {
    std::string out;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &out);
    return out;
  }
  bool StandInStarted() const { return fs::exists(inst.root + "/messages-started"); }
};

class ShellHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing display counts as a failure and not as a skipped test, and the test body does not
    // run.
    if (testsupport::XDisplay().empty()) GTEST_FAIL() << "the virtual X server (Xvfb) does not start";
  }
};

// CommandLine finds its argument on the stack: it prints a label, then the argument, then a bar
// that makes the argument's end visible even when it is empty. The two save delays are
// deliberately small: 5 and 0 are expected back in the log as 20 and 1 seconds.
const char kShow[] =
    "/CommandLine { (CommandLine=) print print (|\n) print } def\n"
    "/DefaultCommandLine { (DefaultCommandLine\n) print } def\n"
    "/AutoSave 1 setoptparam /AutoSaveDelay 5 setoptparam /IdleSaveDelay 0 setoptparam\n"
    "(prolog ran\n) print\n";

TEST_F(ShellHost, StartUpRunsTheEventsInOrderAndLogs) {
  Host h("start");
  std::string out;
  // The arguments after the prolog are joined into one string, and the one with a space gets
  // quotes: a b and c become "a b" c.
  ASSERT_EQ(h.Run({"--batch", "--quit-after-startup", h.Prolog(kShow), "a b", "c"}, &out), 0) << out;
  // Comparing the whole output fixes the order: first the prolog, then CommandLine, then
  // DefaultCommandLine. The log lines below are checked for presence only, each with its level in
  // front.
  EXPECT_EQ(out, "prolog ran\nCommandLine=\"a b\" c|\nDefaultCommandLine\n");
  std::string log = h.Messages();
  for (const char* line :
       {"2 Scrivon: INFO: Scrivon Started: GO...", "2 Scrivon: INFO: Command_Line - \"a b\" c",
        "1 Scrivon: Command: \"a b\" c", "1 Scrivon: Init PS: Scrivon", "1 Scrivon: Execute StartUp file: ",
        "2 Scrivon: INFO: AutoSave: Enabled, delay 20 sec, idle delay 1 sec", "1 Scrivon: Received Cmd: \"a b\" c",
        "2 Scrivon: INFO: MyApp::OnPendedEvent"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  EXPECT_FALSE(h.StandInStarted());
}

TEST_F(ShellHost, EmptyCommandLineStillRunsCommandLine) {
  Host h("empty");
  std::string out;
  ASSERT_EQ(h.Run({"--batch", "--quit-after-startup", h.Prolog(kShow)}, &out), 0) << out;
  // Without arguments CommandLine still runs once, with an empty string, so the bar follows the
  // equals sign directly.
  EXPECT_EQ(out, "prolog ran\nCommandLine=|\nDefaultCommandLine\n");
}

TEST_F(ShellHost, APrologFoundInTheFormatVM) {
  Host h("vm");
  // The file lies one folder below the startup directory, so a bare name is found only if the
  // search goes into subfolders.
  fs::create_directories(h.inst.root + "/texmf/startup/Tests");
  testsupport::WriteFile(h.inst.root + "/texmf/startup/Tests/Mine.ctr", "(mine\n) print /CommandLine { pop } def /DefaultCommandLine { } def\n");
  std::string out;
  ASSERT_EQ(h.Run({"--batch", "--quit-after-startup", "Mine.ctr"}, &out), 0) << out;
  EXPECT_EQ(out, "mine\n");
}

TEST_F(ShellHost, FailedStartUpsAskAndAnswerNo) {
  // All cases share one installation and its log, so each expected message differs from the
  // others.
  Host h("fail");
  // A bare name is searched for and reported with <VM> in front, while a path is reported as
  // given. The third prolog exists but divides by zero after printing "before", so the text after
  // the error must not appear.
  struct Case {
    std::vector<std::string> prolog;
    const char* logged;
  } cases[] = {
      {{"NoSuchProlog.ps"}, "1 Scrivon: ERROR: Can't locate prolog: '<VM>NoSuchProlog.ps'"},
      {{"/no/such/prolog.ps"}, "1 Scrivon: ERROR: Can't locate prolog: '/no/such/prolog.ps'"},
      {{h.Prolog("(before\n) print 1 0 idiv (after\n) print\n", "bad.ps")}, "1 Scrivon: ERROR: Problems with execution of prolog: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--batch", "--quit-after-startup"};
    args.insert(args.end(), c.prolog.begin(), c.prolog.end());
    std::string out;
    // A failed start-up ends with status 1, which keeps it apart from status 2 for a wrong command
    // line in the Usage test.
    EXPECT_EQ(h.Run(args, &out), 1) << out;
    EXPECT_TRUE(Has(out, "Varnel Scrivon Initialization Error: There is an error in initialization of Varnel Scrivon."))
        << out;
    EXPECT_FALSE(Has(out, "after"));
    EXPECT_TRUE(Has(h.Messages(), c.logged)) << c.logged << "\n" << h.Messages();
  }
  // The box was answered No: nothing was started.
  EXPECT_FALSE(h.StandInStarted());
}

TEST_F(ShellHost, Usage) {
  Host h("usage");
  std::string out;
  // Asking for help is a success with status 0; a missing prolog and an unknown option both give
  // 2.
  EXPECT_EQ(h.Run({"-h"}, &out), 0);
  EXPECT_TRUE(Has(out, "Usage: shellhost [--batch] [--quit-after-startup] [--dump-windows] PROLOG [ARG...]"));
  EXPECT_EQ(h.Run({}, &out), 2);
  EXPECT_EQ(h.Run({"--nonsense", "x.ps"}, &out), 2);
  EXPECT_TRUE(Has(out, "unknown option --nonsense"));
}

// Reads lines until one holds `part`; false at the end of the output or after 20 seconds.
bool WaitFor(testsupport::Child& child, const std::string& part, std::string* seen = nullptr) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string line;
  while (std::chrono::steady_clock::now() < end) {
    // Waits at most 200 ms at a time, so a silent child cannot keep the loop from noticing its
    // deadline. The end of the output also wakes poll, and ReadLine then returns false.
    struct pollfd p = {child.outFd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    if (!testsupport::ReadLine(child, line)) return false;
    // Collected before the test for a match, so seen includes the matching line as well.
    if (seen) *seen += line + "\n";
    if (Has(line, part)) return true;
  }
  return false;
}

// Asks without waiting. The closed end of a pipe counts as readable too, not only pending data.
bool Readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

TEST_F(ShellHost, InstancesRunTheirPrologsOneAfterTheOther) {
  Host h("lock");
  // The loop between the two words runs until usertime, which counts milliseconds, has advanced by
  // more than 600. That leaves plenty of time for a second instance to print its "begin" too early
  // if nothing held it back.
  std::string slow = h.Prolog(
      "(begin\n) print /t usertime def { usertime t sub 600 gt { exit } if } loop (end\n) print\n"
      "/CommandLine { pop } def /DefaultCommandLine { } def\n",
      "slow.ps");
  testsupport::Child a = h.Start({"--batch", "--quit-after-startup", slow});
  // The second instance starts only once the first is inside its prolog; otherwise either of them
  // could come first.
  ASSERT_TRUE(WaitFor(a, "begin"));
  testsupport::Child b = h.Start({"--batch", "--quit-after-startup", slow});
  ASSERT_TRUE(WaitFor(b, "begin"));
  // When the second began, the first had finished its prolog.
  EXPECT_TRUE(Readable(a.outFd));
  // What the first instance had ready must lead to its "end", and both instances must still exit
  // with 0.
  std::string rest;
  EXPECT_TRUE(WaitFor(a, "end", &rest)) << rest;
  EXPECT_EQ(testsupport::Finish(a, nullptr), 0);
  EXPECT_EQ(testsupport::Finish(b, nullptr), 0);
}

TEST_F(ShellHost, TheThirdInstanceTakesTheThirdFrameName) {
  Host h("frames");
  std::vector<testsupport::Child> holders;
  // Two helper processes take the first two frame names, so the host has to move on to the next
  // free one.
  for (const char* name : {"Scrivon-0", "Scrivon-1"}) {
    holders.push_back(testsupport::Start({h.inst.bin + "/tnsmsg", "stay", "30", name}, testsupport::GuiEnvironment(&h.inst)));
  }
  std::string out;
  // The helpers register in their own time, so the list is polled up to 100 times with 50 ms
  // between; starting the host too soon could give it one of the names meant to be taken.
  for (int i = 0; i < 100; i++) {
    testsupport::Run({h.inst.bin + "/tnsmsg", "frames"}, testsupport::GuiEnvironment(&h.inst), &out);
    if (Has(out, "Scrivon-0") && Has(out, "Scrivon-1")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Started without --quit-after-startup, because the frame can be looked up only while the host
  // lives. The word "ready" tells that the start-up got as far as DefaultCommandLine.
  testsupport::Child host = h.Start({"--batch", h.Prolog("/CommandLine { pop } def /DefaultCommandLine { (ready\n) print } def\n")});
  ASSERT_TRUE(WaitFor(host, "ready"));
  testsupport::Run({h.inst.bin + "/tnsmsg", "find", "Scrivon-2"}, testsupport::GuiEnvironment(&h.inst), &out);
  // The main frame's window id is the process id, so finding the pid shows that the name belongs
  // to this host.
  EXPECT_TRUE(Has(out, std::to_string(host.pid))) << out;
  kill(host.pid, SIGTERM);
  EXPECT_EQ(testsupport::Finish(host, nullptr), 0);
  // The helpers would otherwise stay on after the test, in an installation that is about to be
  // deleted. Their exit status does not matter here.
  for (auto& c : holders) {
    kill(c.pid, SIGTERM);
    testsupport::Finish(c, nullptr);
  }
}

TEST_F(ShellHost, WindowListAndSignals) {
  Host h("dump");
  // The prolog defines Close only to show whether it runs: its text must be absent when the host
  // is ended by SIGTERM.
  testsupport::Child host = h.Start(
      {"--batch", "--dump-windows", h.Prolog("/CommandLine { pop } def /DefaultCommandLine { (ready\n) print } def\n/Close { (Close ran\n) print } def\n")});
  ASSERT_TRUE(WaitFor(host, "ready"));
  // SIGUSR1 makes the running host write its window list; the list written at the end comes from
  // --dump-windows.
  kill(host.pid, SIGUSR1);
  std::string seen;
  // Id and title together pick out the main frame, whose id is the child's process id.
  std::string frame = "window 0 wxFrame " + std::to_string(host.pid) + " \"Varnel Scrivon - prototype\" ";
  ASSERT_TRUE(WaitFor(host, frame, &seen)) << seen;
  // The splash is gone once the start-up succeeded.
  EXPECT_FALSE(Has(seen, "Initialization Progress"));
  kill(host.pid, SIGTERM);
  std::string rest;
  // Finish collects everything not yet read. The first list's frame line was already consumed by
  // WaitFor, so finding one in rest proves that a second list was written on the way out.
  EXPECT_EQ(testsupport::Finish(host, &rest), 0);
  EXPECT_TRUE(Has(rest, frame)) << rest;
  // The first start on the 1920 x 1040 screen: the default place and size.
  EXPECT_TRUE(Has(rest, " 480 20 960 1010 1\n")) << rest;
  EXPECT_FALSE(Has(rest, "Close ran"));
}

}  // namespace

namespace {

// The window list's toolbar items and control values, and the picture of a button label, as
// shellhost writes them.
TEST_F(ShellHost, ToolLinesValuesAndButtonPictures) {
  Host h("bars");
  std::string out;
  // The children of bar 2 cover the kinds of item: a string becomes a label, a dictionary a
  // control, /sep a separator, 12 a spacer and 1000 a stretch. Only bar 2 is shown by the prolog,
  // yet the value in bar 3 is expected in the list too.
  ASSERT_EQ(h.Run({"--batch", "--quit-after-startup", "--dump-windows",
                   h.Prolog("/CommandLine { pop } def /DefaultCommandLine { true 2 showcontrolbar } def\n"
                            "<< /Type /Toolbar /Childs [ (Find:) << /ID 1 /Label (OK) /Tip (Go) >> /sep 12 1000"
                            " << /Type /TextCtrl /ID 40 /Label (needle) >> ] >> 2 setcontrolbar\n"
                            "<< /Label (Bar) /Childs [ << /Type /TextCtrl /ID 41 /Label (hay\\nstack) >> ] >>"
                            " 3 setcontrolbar\n")},
                  &out),
            0)
      << out;
  EXPECT_TRUE(Has(out, "pane toolbar_2 \"User toolbar 2\" 1 1 10 2 ")) << out;
  EXPECT_TRUE(Has(out, " label \"Find:\" \"\" 1 ")) << out;
  // The button's /ID 1 is listed as 5100, while the text control further down keeps its 40.
  EXPECT_TRUE(Has(out, "tool 5100 control \"OK\" \"\" 1 ")) << out;
  EXPECT_TRUE(Has(out, "tool -1 separator \"\" \"\" 1 ")) << out;
  EXPECT_TRUE(Has(out, "tool -1 spacer \"\" \"\" 1 ")) << out;
  EXPECT_TRUE(Has(out, "tool -1 stretch \"\" \"\" 1 ")) << out;
  EXPECT_TRUE(Has(out, "tool 40 control \"\" \"\" 1 ")) << out;
  EXPECT_TRUE(Has(out, "value \"needle\"\n")) << out;
  // The prolog's \n is a real line break in the control, and the list writes it escaped again.
  EXPECT_TRUE(Has(out, "value \"hay\\nstack\"\n")) << out;
  // A colour swatch: the colour inside a black outline, opaque.
  std::string png = h.inst.root + "/button.png";
  ASSERT_EQ(h.Run({"--button", "C255,0,0", "8", "6", png}, &out), 0) << out;
  // This process never starts the GUI library, so it must register the PNG reader itself before
  // loading. wxImage takes ownership of the handler.
  wxImage::AddHandler(new wxPNGHandler);
  wxImage image(wxString::FromUTF8(png.c_str()), wxBITMAP_TYPE_PNG);
  ASSERT_TRUE(image.IsOk());
  EXPECT_EQ(image.GetWidth(), 8);
  EXPECT_EQ(image.GetHeight(), 6);
  // Pixel (4, 3) lies inside the 8 x 6 picture and shows the red; the corner (0, 0) belongs to the
  // outline and is black.
  EXPECT_EQ(image.GetRed(4, 3), 255);
  EXPECT_EQ(image.GetGreen(4, 3), 0);
  EXPECT_EQ(image.GetRed(0, 0), 0);
  // A script picture: the masked background is transparent, the glyph of a Windows font is not.
  ASSERT_EQ(h.Run({"--button", "S4 20 m 1 20 F 65 s", "24", "24", png, "1=DejaVu Sans"}, &out), 0) << out;
  wxImage script(wxString::FromUTF8(png.c_str()), wxBITMAP_TYPE_PNG);
  ASSERT_TRUE(script.IsOk() && script.HasAlpha());
  // The exact glyph shape depends on the font, so only bounds are checked: more than 10 fully
  // opaque pixels, so something was drawn, and fewer than 288 of the 576, so the background was
  // not filled.
  int opaque = 0;
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++) opaque += script.GetAlpha(x, y) == 255;
  EXPECT_GT(opaque, 10);
  EXPECT_LT(opaque, 24 * 24 / 2);
  EXPECT_EQ(script.GetAlpha(23, 0), 0);
  // A width of 0 is refused with the same status as a wrong command line.
  EXPECT_EQ(h.Run({"--button", "C1,2,3", "0", "6", png}, &out), 2);
}

}  // namespace
