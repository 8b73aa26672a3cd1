// The program startiva in a throw-away installation whose "scrivon" and "corvane" are stand-ins
// that write down how they were started; its dialog driven by keys on the harness's virtual X
// server, owned by a window of the test process.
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

#include <wx/frame.h>
#include <wx/uiaction.h>

#include "gui.h"
#include "platform/registry.h"
#include "platform/x11window.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] = "[TNS]\nProgram=$SELFAUTOPARENT/bin\n[memory]\n";

// A stand-in editor: its name, its argument count and each argument on a line of its own.
const char kStandIn[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/../launched-$(basename \"$0\")\"\n"
    "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.part\" && mv \"$out.part\" \"$out\"\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class StartivaHost : public ::testing::Test {
 protected:
  void SetUp() override {
    inst = testsupport::MakeInstallation("startiva", {"startiva", "tnsmsg"}, kIni);
    for (const char* name : {"scrivon", "corvane"}) {
      testsupport::WriteFile(inst.bin + "/" + name, kStandIn);
      fs::permissions(inst.bin + "/" + name, fs::perms::owner_all);
    }
    docs = inst.root + "/my docs";
    fs::create_directories(docs);
  }
  void TearDown() override { testsupport::RemoveTree(inst.root); }

  std::string Doc(const std::string& name, const std::string& text) {
    std::string path = docs + "/" + name;
    testsupport::WriteFile(path, text);
    return path;
  }
  // The launched stand-in's record, waited for; "" when none came.
  std::string Launched(const char* program, int ms = 10000) {
    std::string path = inst.root + "/launched-" + program;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(path)) return std::string();
    std::string text = testsupport::ReadFile(path);
    fs::remove(path);
    return text;
  }
  bool NothingLaunched() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return !fs::exists(inst.root + "/launched-scrivon") && !fs::exists(inst.root + "/launched-corvane");
  }
  // Runs without a display.
  int Run(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {inst.bin + "/startiva"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = inst.Environment();
    env.push_back("DISPLAY");
    return testsupport::Run(argv, env, out);
  }
  std::string Log() {
    std::string out;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, inst.Environment(), &out);
    return out;
  }
  std::string Store() { return platform::Registry_DefaultPath(inst.profile); }
  long Mask(std::string& text) {
    platform::RegistryKey key;
    char data[64];
    size_t size = sizeof data;
    uint32_t type = 0;
    if (platform::Registry_OpenKey(Store(), platform::kHkeyCurrentUser, "Software\\Varnel\\Startiva", key) != 0 ||
        platform::Registry_QueryValueEx(Store(), key, "LaunchMask", &type, data, &size) != 0)
      return -1;
    text.assign(data, size);
    return type;
  }

  testsupport::Installation inst;
  std::string docs;
};

TEST_F(StartivaHost, UsageAndExitCodesWithoutADisplay) {
  std::string out;
  EXPECT_EQ(Run({"-h"}, &out), 0);
  EXPECT_TRUE(Has(out, "Usage: startiva [-w ID] FILE.tex")) << out;
  EXPECT_EQ(Run({}, &out), 1);
  EXPECT_TRUE(Has(out, "Startiva Options Reset")) << out;
  std::string text;
  EXPECT_EQ(Mask(text), -1) << "a No writes nothing";
  EXPECT_TRUE(NothingLaunched());
  // An unreadable file: the log line only, nothing started.
  EXPECT_EQ(Run({docs + "/missing.tex"}, &out), 0);
  EXPECT_EQ(Run({docs}, &out), 0);
  EXPECT_TRUE(NothingLaunched());
  EXPECT_TRUE(Has(Log(), "Startiva: INTERNAL-ERROR: Invalid mode case")) << Log();
}

TEST_F(StartivaHost, ProgramsAreStartedWithThePathAsOneArgument) {
  std::string out;
  const std::string plain = Doc("plain \"story\" $(id);.tex", "Hello\\bye\n");
  EXPECT_EQ(Run({"-x", plain}, &out), 0) << out;
  EXPECT_EQ(Launched("corvane"), "1\n" + plain + "\n");
  std::string log = Log();
  EXPECT_TRUE(Has(log, "Unknown argument: -x")) << log;
  // (The store keeps the first 100 bytes of a line.)
  EXPECT_TRUE(Has(log, ("INFO: Running \"" + inst.bin + "/corvane\" \"" + plain).substr(0, 90))) << log;
  // A remembered answer: LaTeX 2e straight to the word processor.
  platform::RegistryKey key;
  ASSERT_EQ(platform::Registry_CreateKey(Store(), platform::kHkeyCurrentUser, "Software\\Varnel\\Startiva", key), 0);
  ASSERT_EQ(platform::Registry_SetString(Store(), key, "LaunchMask", "265"), 0);
  const std::string latex = Doc("paper.tex", "\\documentclass{article}\n");
  EXPECT_EQ(Run({latex}, &out), 0) << out;
  EXPECT_EQ(Launched("scrivon"), "1\n" + latex + "\n");
  // A program that is not there: the log line and the box.
  fs::remove(inst.bin + "/scrivon");
  EXPECT_EQ(Run({latex}, &out), 0);
  EXPECT_TRUE(Has(out, "Execution Error: Can't find the program Scrivon")) << out;
  EXPECT_TRUE(Has(Log(), "ERROR: Can't find <Program>Scrivon")) << Log();
}

class StartivaDialog : public StartivaHost {
 protected:
  void SetUp() override {
    StartivaHost::SetUp();
    ASSERT_TRUE(testsupport::StartGuiInProcess());
    owner = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(300, 200));
    owner->Show();
    testsupport::PumpEvents(200);
  }
  void TearDown() override {
    owner->Destroy();
    testsupport::PumpEvents(50);
    StartivaHost::TearDown();
  }
  // startiva on the display, owned by this process's frame; its dialog's window once shown.
  testsupport::Child Start(const std::string& file, uint64_t& window) {
    std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
    testsupport::Child child = testsupport::Start(
        {inst.bin + "/startiva", "-w", std::to_string(getpid()), file}, env);
    window = 0;
    for (int i = 0; i < 400 && !window; i++) {
      for (uint64_t w : platform::X11_TopLevelsOfProcess(child.pid, true))
        if (platform::X11_WindowTitle(w) == file) window = w;
      if (!window) testsupport::PumpEvents(25);
    }
    // Keys go to the window under the pointer: the dialog is centred on the screen.
    wxUIActionSimulator sim;
    sim.MouseMove(960, 520);
    testsupport::PumpEvents(300);
    return child;
  }
  static void Key(int key, int modifiers = 0) {
    wxUIActionSimulator sim;
    sim.Char(key, modifiers);
    testsupport::PumpEvents(100);
  }
  int Finish(testsupport::Child& child) {
    int status = -1;
    for (int i = 0; i < 400; i++) {
      if (waitpid(child.pid, &status, WNOHANG) == child.pid) break;
      testsupport::PumpEvents(25);
    }
    close(child.outFd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Which program a start without a dialog launched.
  std::string Decide_Of(const std::string& file) {
    std::string out;
    Run({file}, &out);
    if (!Launched("corvane", 3000).empty()) return "corvane";
    if (!Launched("scrivon", 1000).empty()) return "scrivon";
    return out;
  }
  wxFrame* owner = nullptr;
};

TEST_F(StartivaDialog, TheMaskChainDrivenByKeys) {
  const std::string latex2e = Doc("new paper.tex", "\\documentclass{article}\n\\begin{document}\n");
  const std::string latex209 = Doc("old paper.tex", "\\documentstyle{article}\n\\begin{document}\n");
  uint64_t window = 0;
  testsupport::Child child = Start(latex2e, window);
  ASSERT_NE(window, 0u) << "the dialog titled by the path";
  EXPECT_EQ(platform::X11_TransientFor(window), platform::X11_WindowOfSuiteId(getpid())) << "owned by the -w window";
  // The focus starts on the word processor's button: Tab, Tab reach the check box.
  Key(WXK_TAB);
  Key(WXK_TAB);
  Key(WXK_SPACE);
  Key('s', wxMOD_ALT);
  EXPECT_EQ(Finish(child), 0);
  EXPECT_EQ(Launched("scrivon"), "1\n" + latex2e + "\n");
  std::string text;
  EXPECT_EQ(Mask(text), static_cast<long>(platform::kRegSz));
  EXPECT_EQ(text, std::string("265\0", 4));

  // LaTeX 2.09 still asks; the source editor with the box clear writes 9.
  child = Start(latex209, window);
  if (!window) {
    std::string out;
    kill(child.pid, SIGTERM);
    testsupport::Finish(child, &out);
    FAIL() << "no dialog: " << out << Log();
  }
  Key('t', wxMOD_ALT);
  EXPECT_EQ(Finish(child), 0);
  EXPECT_EQ(Launched("corvane"), "1\n" + latex209 + "\n");
  EXPECT_EQ(Mask(text), static_cast<long>(platform::kRegSz));
  EXPECT_EQ(text, std::string("9\0", 2));

  // LaTeX 2e opens without asking now; LaTeX 2.09 asks, and Escape is Cancel: nothing written,
  // nothing started; Alt+C too.
  EXPECT_EQ(Decide_Of(latex2e), "corvane");
  for (int cancel : {0, 1}) {
    child = Start(latex209, window);
    ASSERT_NE(window, 0u);
    if (cancel) Key('c', wxMOD_ALT);
    else Key(WXK_ESCAPE);
    EXPECT_EQ(Finish(child), 0);
    EXPECT_TRUE(NothingLaunched());
    EXPECT_EQ(Mask(text), static_cast<long>(platform::kRegSz));
    EXPECT_EQ(text, std::string("9\0", 2));
  }
}

}  // namespace
