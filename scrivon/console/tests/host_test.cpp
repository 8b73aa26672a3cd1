// The program console in throw-away installations on the harness's virtual X server: forwarding
// to the running console (the later start has no display), argument vectors that reach the child
// unchanged, commands run one after another, a start after kill -9, two installations side by
// side.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "gui.h"
#include "platform/x11window.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Appends one line per run: start and end times, then each argument in hex.
const char kRecorder[] =
    "import sys, time\n"
    "start = time.time()\n"
    "time.sleep(0.3)\n"
    "line = '%f %f' % (start, time.time()) + ''.join(' ' + a.encode().hex() for a in sys.argv[1:])\n"
    "open(sys.argv[0] + '.log', 'a').write(line + '\\n')\n";

struct ChildRun {
  double start = 0, end = 0;
  std::vector<std::string> args;
};

struct Console {
  testsupport::Installation inst;
  std::string runtime;  // "" : the installation's own

  explicit Console(const std::string& tag) {
    inst = testsupport::MakeInstallation("console-" + tag, {"console", "console-window", "tnsmsg"}, "[memory]\n");
    testsupport::WriteFile(inst.root + "/rec.py", kRecorder);
  }
  ~Console() { testsupport::RemoveTree(inst.root); }

  std::vector<std::string> Env(bool display) const {
    std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
    for (std::string& e : env) {
      if (!runtime.empty() && e.rfind("XDG_RUNTIME_DIR=", 0) == 0) e = "XDG_RUNTIME_DIR=" + runtime;
      if (!display && e.rfind("DISPLAY=", 0) == 0) e = "DISPLAY";  // removed
    }
    return env;
  }
  testsupport::Child Start(const std::vector<std::string>& args, bool display = true) const {
    std::vector<std::string> argv = {inst.bin + "/console"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Start(argv, Env(display));
  }
  std::string Tns(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/tnsmsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    testsupport::Run(argv, Env(false), &out);
    return out;
  }
  bool WaitServing(int pid) const {
    for (int i = 0; i < 400; i++) {
      if (Has(Tns({"find", "Console"}), std::to_string(pid)) && Has(Tns({"list"}), "INFO: DDE server started"))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A later start: its exit code, and how long it took.
  int Forward(const std::vector<std::string>& args, std::string* out = nullptr) const {
    testsupport::Child c = Start(args, false);
    return testsupport::Finish(c, out);
  }
  std::vector<ChildRun> Runs(size_t wanted) const {
    std::vector<ChildRun> runs;
    for (int i = 0; i < 300; i++) {
      runs.clear();
      std::string log = fs::exists(inst.root + "/rec.py.log") ? testsupport::ReadFile(inst.root + "/rec.py.log") : "";
      std::istringstream lines(log);
      std::string line;
      while (std::getline(lines, line)) {
        std::istringstream words(line);
        ChildRun r;
        words >> r.start >> r.end;
        std::string hex;
        while (words >> hex) {
          std::string arg;
          for (size_t k = 0; k + 1 < hex.size(); k += 2) arg += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
          r.args.push_back(arg);
        }
        runs.push_back(r);
      }
      if (runs.size() >= wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return runs;
  }
  std::string Recorder() const { return inst.root + "/rec.py"; }
};

// Reads the dump the console prints on SIGUSR1 (up to "end").
std::string Dump(testsupport::Child& child) {
  kill(child.pid, SIGUSR1);
  std::string dump, line;
  while (testsupport::ReadLine(child, line)) {
    if (line == "end") break;
    dump += line + "\n";
  }
  return dump;
}

// Asks the window manager to maximise the window, as a user's click on the maximise button does.
void Maximise(uint64_t window) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  e.xclient.data.l[3] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

void Stop(testsupport::Child& child) {
  kill(child.pid, SIGTERM);
  testsupport::Finish(child, nullptr);
}

TEST(ConsoleHost, UsageBeforeTheGui) {
  Console c("usage");
  testsupport::Child child = c.Start({"-h"}, false);
  std::string out;
  EXPECT_EQ(testsupport::Finish(child, &out), 0);
  EXPECT_TRUE(Has(out, "Usage: console")) << out;
}

TEST(ConsoleHost, LaterStartsForwardTheirLinesWhichRunOneAfterAnother) {
  Console c("forward");
  const std::string odd = "my \"file\" $(id) ; `x` 'q' \xc3\xa4.tex";
  testsupport::Child first = c.Start({"--dump-windows", "/usr/bin/python3", c.Recorder(), "first run"});
  ASSERT_TRUE(c.WaitServing(first.pid));
  // Without a display the later start still hands its line over and ends at once with 0.
  std::string out;
  EXPECT_EQ(c.Forward({"-x", "/usr/bin/python3", c.Recorder(), odd, "-z"}, &out), 0) << out;
  // Two quick ones: both run, one after the other.
  testsupport::Child a = c.Start({"/usr/bin/python3", c.Recorder(), "A"}, false);
  testsupport::Child b = c.Start({"/usr/bin/python3", c.Recorder(), "B"}, false);
  EXPECT_EQ(testsupport::Finish(a, nullptr), 0);
  EXPECT_EQ(testsupport::Finish(b, nullptr), 0);
  std::vector<ChildRun> runs = c.Runs(4);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"first run"});
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{odd, "-z"})) << "the argv reaches the child unchanged";
  std::vector<std::string> last = {runs[2].args.at(0), runs[3].args.at(0)};
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"A", "B"}));
  for (size_t i = 1; i < runs.size(); i++) EXPECT_GE(runs[i].start, runs[i - 1].end) << "one after another";
  std::string log = c.Tns({"list"});
  EXPECT_TRUE(Has(log, "Console: INFO: SendCommand /usr/bin/python3")) << log;
  EXPECT_TRUE(Has(log, "Console: INFO: DDE server Execute ")) << log;
  // A line that is too long is refused whole by the later start.
  EXPECT_EQ(c.Forward({"/bin/echo", std::string(1100, 'y')}, &out), 1);
  EXPECT_TRUE(Has(out, "at most 1023")) << out;
  Stop(first);
}

TEST(ConsoleHost, TheNextStartAfterKillTakesOver) {
  Console c("killed");
  testsupport::Child first = c.Start({});
  ASSERT_TRUE(c.WaitServing(first.pid));
  kill(first.pid, SIGKILL);
  testsupport::Finish(first, nullptr);
  // The lock went with the process; its socket stays behind and is replaced.
  testsupport::Child second = c.Start({"/usr/bin/python3", c.Recorder(), "own"});
  for (int i = 0; i < 400 && !Has(c.Tns({"find", "Console"}), std::to_string(second.pid)); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Has(c.Tns({"find", "Console"}), std::to_string(second.pid)));
  EXPECT_EQ(c.Forward({"/usr/bin/python3", c.Recorder(), "forwarded"}), 0);
  std::vector<ChildRun> runs = c.Runs(2);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].args, std::vector<std::string>{"forwarded"});
  Stop(second);
}

// A received command brings a maximised console back to its normal size (under a window manager,
// which the test starts on its virtual display: without one nothing is ever maximised).
TEST(ConsoleHost, AMaximisedConsoleIsRestoredByACommand) {
  if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh)";
  Console c("maximised");
  std::vector<std::string> env = c.Env(true);
  env.push_back("HOME=" + c.inst.root);
  setenv("DISPLAY", testsupport::XDisplay().c_str(), 1);
  testsupport::Child wm = testsupport::Start({"/usr/bin/openbox", "--sm-disable"}, env);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  testsupport::Child first = c.Start({"--dump-windows"});
  ASSERT_TRUE(c.WaitServing(first.pid));
  uint64_t window = 0;
  // The mapped frame: before it is shown, the process's only top level can be the toolkit's
  // hidden leader window, which the window manager never maximises.
  for (int i = 0; i < 200 && !window; i++) {
    const std::vector<uint64_t> shown = platform::X11_TopLevelsOfProcess(first.pid, true);
    if (!shown.empty()) window = shown.front();
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(window, 0u);
  std::string dump;
  for (int i = 0; i < 50; i++) {
    Maximise(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    dump = Dump(first);
    if (Has(dump, " 1 0 1\n")) break;
  }
  ASSERT_TRUE(Has(dump, " 1 0 1\n")) << "maximised: " << dump;
  EXPECT_EQ(c.Forward({"/bin/true"}), 0);
  for (int i = 0; i < 50; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dump = Dump(first);
    if (Has(dump, " 800 600 0 0 1\n")) break;
  }
  EXPECT_TRUE(Has(dump, " 800 600 0 0 1\n")) << "back to its normal size: " << dump;
  EXPECT_TRUE(Has(c.Tns({"list"}), "INFO: Restoring window visibility from maximised"));
  Stop(first);
  kill(wm.pid, SIGTERM);
  testsupport::Finish(wm, nullptr);
}

TEST(ConsoleHost, TwoInstallationsHaveAConsoleEach) {
  Console one("one"), two("two");
  // One runtime folder for both: the installations meet apart in it.
  const std::string shared = one.inst.root + "/shared-run";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::owner_all, fs::perm_options::replace);
  one.runtime = two.runtime = shared;
  testsupport::Child a = one.Start({});
  ASSERT_TRUE(one.WaitServing(a.pid));
  testsupport::Child b = two.Start({});
  ASSERT_TRUE(two.WaitServing(b.pid)) << "the second installation's console is a first start";
  EXPECT_EQ(two.Forward({"/usr/bin/python3", two.Recorder(), "to two"}), 0);
  EXPECT_EQ(one.Forward({"/usr/bin/python3", one.Recorder(), "to one"}), 0);
  EXPECT_EQ(two.Runs(1).at(0).args, std::vector<std::string>{"to two"});
  EXPECT_EQ(one.Runs(1).at(0).args, std::vector<std::string>{"to one"});
  Stop(a);
  Stop(b);
}

}  // namespace
