// The program messages in throw-away installations on the harness's virtual X server: its window
// lines and painted rows for messages posted with tnsmsg, the first start's geometry, stored
// geometry pulled back on screen, the toolbar size, the support tool, one window per user, the
// signals and the command line.
#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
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

struct Messages {
  testsupport::Installation inst;

  explicit Messages(const std::string& tag, const std::string& extraIni = "") {
    std::string ini = "[ImportEnvironment]\nHOME=HOME\n[TNS]\nIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n" + extraIni + "[memory]\n";
    inst = testsupport::MakeInstallation("messages-" + tag, {"messages", "tnsmsg"}, ini.c_str());
    // The icon folder holds none of the tools' pictures: the tools show empty ones.
    fs::create_directories(inst.root + "/texmf/images/icons");
  }
  ~Messages() { testsupport::RemoveTree(inst.root); }

  std::vector<std::string> Env() const { return testsupport::GuiEnvironment(&inst); }
  std::string Tns(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/tnsmsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    testsupport::Run(argv, Env(), &out);
    return out;
  }
  void Post(const std::string& text, int kind) { Tns({"post", "-p", "", "-k", std::to_string(kind), text}); }
  // The program's configuration file: Messages.conf beside the user's TEXMF.INI.
  std::string ConfigFile() const {
    std::string ini = Tns({"ini"});
    size_t nl = ini.find('\n');
    std::string user = ini.substr(nl + 1);
    while (!user.empty() && user.back() == '\n') user.pop_back();
    return fs::path(user).parent_path().string() + "/Messages.conf";
  }
  testsupport::Child Start(const std::vector<std::string>& args = {"--dump-windows"}) const {
    std::vector<std::string> argv = {inst.bin + "/messages"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Start(argv, Env(), false);
  }
  int Run(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv = {inst.bin + "/messages"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv, Env(), out);
  }
  bool WaitRegistered(int pid) const {
    for (int i = 0; i < 400; i++) {
      if (Has(Tns({"find", "WX-Messages"}), std::to_string(pid))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// Reads one dump (up to its "end" line); empty after 20 seconds or at the end of the output.
std::string ReadDump(testsupport::Child& child) {
  std::string dump, line;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    struct pollfd p = {child.outFd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    if (!testsupport::ReadLine(child, line)) return std::string();
    dump += line + "\n";
    if (line == "end") return dump;
  }
  return std::string();
}

// Asks for dumps until one holds `part`.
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

std::string FrameLine(const std::string& dump, int pid) {
  std::string key = "window 0 wxFrame " + std::to_string(pid) + " ";
  size_t at = dump.find(key);
  if (at == std::string::npos) return std::string();
  return dump.substr(at, dump.find('\n', at) - at);
}

// The height of the toolbar's window line.
int ToolbarHeight(const std::string& dump) {
  size_t at = dump.find(" wxToolBar ");
  if (at == std::string::npos) return -1;
  std::string line = dump.substr(at, dump.find('\n', at) - at);
  std::vector<std::string> words;
  size_t start = line.rfind('"') + 2;
  for (size_t i = start; i <= line.size(); i++)
    if (i == line.size() || line[i] == ' ') {
      words.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  return words.size() >= 4 ? std::stoi(words[3]) : -1;
}

// VPOS VTHUMB VRANGE HPOS HTHUMB HRANGE of the dump's tdsscroll line.
std::vector<int> ScrollLine(const std::string& dump) {
  std::vector<int> values;
  size_t at = dump.find("tdsscroll ");
  if (at == std::string::npos) return values;
  std::string line = dump.substr(at + 10, dump.find('\n', at) - at - 10);
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); i++)
    if (i == line.size() || line[i] == ' ') {
      values.push_back(std::stoi(line.substr(start, i - start)));
      start = i + 1;
    }
  return values;
}

class MessagesHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::XDisplay().empty()) GTEST_FAIL() << "the virtual X server (Xvfb) does not start";
  }
};

TEST_F(MessagesHost, RowsOfPostedMessagesGeometryAndTools) {
  Messages m("rows");
  m.Post("a plain line", 1);
  m.Post("a warning", 4);
  m.Post("an error", 5);
  m.Post("kind zero", 0);
  m.Post("kind seven", 7);
  m.Post("in its own colour", 0x12345600 | 255);
  testsupport::Child child = m.Start();
  ASSERT_TRUE(m.WaitRegistered(child.pid));
  std::string dump = DumpWith(child, "tdsrow 0 ");
  // The first start on the 1920 x 1040 screen: (10, 1040 - 200), 1024 x 200.
  EXPECT_TRUE(Has(FrameLine(dump, child.pid), "\"Lgsigq HbV Messages Window\" 10 840 1024 200 1")) << dump;
  // Fewer messages than rows: the oldest on top, the newest below it, empty rows under it.
  for (const char* row : {"tdsrow 5 \"a plain line\" #000000", "tdsrow 4 \"a warning\" #00FF00",
                          "tdsrow 3 \"an error\" #FF0000", "tdsrow 2 \"kind zero\" #000000",
                          "tdsrow 1 \"kind seven\" #000000", "tdsrow 0 \"in its own colour\" #123456\ntdsrow -1 \"\" #FFFFFF"})
    EXPECT_TRUE(Has(dump, row)) << row << "\n" << dump;
  EXPECT_LT(dump.find("tdsrow 5 "), dump.find("tdsrow 0 "));
  // The library's own line of the first tnsmsg call is the oldest: 7 held, 100 columns across.
  std::vector<int> scroll = ScrollLine(dump);
  ASSERT_EQ(scroll.size(), 6u) << dump;
  EXPECT_EQ(scroll[2], 7);
  EXPECT_EQ(scroll[0], 0);
  EXPECT_EQ(scroll[5], 100);
  for (const char* tool : {"tool 5004 1", "tool 5032 1", "tool 5035 0", "tool 5041 1", "tool 5014 1"})
    EXPECT_TRUE(Has(dump, tool)) << tool << "\n" << dump;
  kill(child.pid, SIGTERM);
  std::string rest;
  EXPECT_EQ(testsupport::Finish(child, &rest), 0);
  EXPECT_TRUE(Has(rest, "end\n")) << "the dump at exit\n" << rest;
  // SIGTERM closes as the close box does: the geometry is stored.
  std::string conf = testsupport::ReadFile(m.ConfigFile());
  EXPECT_TRUE(Has(conf, "[MainWindow]\nx=10\ny=840\nw=1024\nh=200\n")) << conf;
}

// The window has the keyboard focus at start: what other programs post is counted, painted and
// acknowledged (the counters go back to 0), and the window then stays still.
TEST_F(MessagesHost, TheFocusedWindowAcknowledgesWarningsAndErrors) {
  Messages m("focus");
  testsupport::Child child = m.Start();
  ASSERT_TRUE(m.WaitRegistered(child.pid));
  m.Post("WARNING: from another program", 4);
  m.Post("ERROR: and another", 5);
  std::string info;
  for (int i = 0; i < 100; i++) {
    info = m.Tns({"info"});
    if (Has(info, " 0 0 0\n")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(Has(info, " 0 0 0\n")) << "held posted warnings errors: " << info;
  std::string dump = DumpWith(child, "ERROR: and another");
  EXPECT_TRUE(Has(dump, "tdsrow 0 \"ERROR: and another\" #FF0000")) << dump;
  kill(child.pid, SIGTERM);
  EXPECT_EQ(testsupport::Finish(child, nullptr), 0);
}

TEST_F(MessagesHost, StoredGeometryIsPulledBackOnScreen) {
  Messages m("geometry");
  testsupport::WriteFile(m.ConfigFile(), "[MainWindow]\nx=-50\ny=100\nw=300\nh=100\n");
  testsupport::Child child = m.Start();
  ASSERT_TRUE(m.WaitRegistered(child.pid));
  std::string dump = DumpWith(child, "tdsscroll");
  EXPECT_TRUE(Has(FrameLine(dump, child.pid), "\" 0 100 800 200 1")) << dump;
  kill(child.pid, SIGTERM);
  EXPECT_EQ(testsupport::Finish(child, nullptr), 0);
}

TEST_F(MessagesHost, ToolbarSizeFromTOOLSIZE) {
  int heights[2] = {0, 0};
  int i = 0;
  for (const char* size : {"24", "16"}) {
    Messages m(std::string("toolsize") + size,
               std::string("[Common]\nTOOLSIZE=") + size + "\n[Messages]\nSupportPage=https://varnel.invalid/support\n");
    testsupport::Child child = m.Start();
    ASSERT_TRUE(m.WaitRegistered(child.pid));
    std::string dump = DumpWith(child, "tdsscroll");
    heights[i++] = ToolbarHeight(dump);
    EXPECT_TRUE(Has(dump, "tool 5035 1")) << "a support page enables the tool\n" << dump;
    kill(child.pid, SIGTERM);
    EXPECT_EQ(testsupport::Finish(child, nullptr), 0);
    std::string log = m.Tns({"list"});
    EXPECT_EQ(Has(log, "INFO: Messages toolbar size: 24"), size[0] == '2') << log;
    EXPECT_FALSE(Has(log, "toolbar size: 16")) << log;
  }
  // 28-pixel tools against 16-pixel ones (the platform's buttons have a height of their own).
  EXPECT_GT(heights[0], heights[1]);
}

TEST_F(MessagesHost, TwoStartsOneWindow) {
  Messages m("twice");
  testsupport::Child first = m.Start();
  ASSERT_TRUE(m.WaitRegistered(first.pid));
  std::string out;
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(m.Run({}, &out), 0) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
  EXPECT_TRUE(Has(m.Tns({"list"}), "INFO: Messages window already runs: found"));
  EXPECT_TRUE(Has(m.Tns({"find", "WX-Messages"}), std::to_string(first.pid)));
  kill(first.pid, SIGTERM);
  EXPECT_EQ(testsupport::Finish(first, nullptr), 0);
  // With the first one gone the next start is a first start again.
  testsupport::Child again = m.Start();
  EXPECT_TRUE(m.WaitRegistered(again.pid));
  kill(again.pid, SIGTERM);
  EXPECT_EQ(testsupport::Finish(again, nullptr), 0);
}

// A lock path that is a link (another user's trap, or a stale mistake) is never followed: the
// window starts without the check and says so.
TEST_F(MessagesHost, ALinkAtTheLockPathIsNotFollowed) {
  Messages m("link");
  struct passwd* pw = getpwuid(getuid());
  ASSERT_TRUE(pw);
  m.Env();  // makes the installation's runtime folder (0700)
  // The lock lies in the installation's folder of the runtime folder, named by its key.
  std::string key = m.Tns({"key"});
  while (!key.empty() && key.back() == '\n') key.pop_back();
  std::string folder = m.inst.root + "/runtime/ipc-" + key;
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  std::string target = m.inst.root + "/not-to-be-made";
  fs::create_symlink(target, folder + "/Varnel-Messages-" + pw->pw_name + ".lock");
  testsupport::Child child = m.Start();
  ASSERT_TRUE(m.WaitRegistered(child.pid));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(Has(m.Tns({"list"}), "WARNING: No single-instance check: ")) << m.Tns({"list"});
  kill(child.pid, SIGTERM);
  EXPECT_EQ(testsupport::Finish(child, nullptr), 0);
}

TEST_F(MessagesHost, CommandLine) {
  Messages m("usage");
  std::string out;
  EXPECT_EQ(m.Run({"-h"}, &out), 0);
  EXPECT_TRUE(Has(out, "Usage: messages")) << out;
  EXPECT_EQ(m.Run({"--nonsense"}, &out), 2);
  EXPECT_TRUE(Has(out, "unknown argument \"--nonsense\"")) << out;
}

}  // namespace
