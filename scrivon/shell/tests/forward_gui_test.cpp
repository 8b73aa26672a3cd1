// Command forwarding: SendCommand in the test process against a stand-in instance
// (forward_standin, a child that serves the shell's DDE server in the same installation) and
// against shellhost while its start-up script runs.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Parvex.h"
#include "ParvexTools.h"
#include "attach.h"
#include "gui.h"
#include "store.h"
#include "platform/cachekey.h"
#include "platform/ipc.h"
#include "platform/localsocket.h"
#include "shell/forward.h"

namespace {

namespace fs = std::filesystem;

using testsupport::StoreHas;

using testsupport::Unhex;


// The next Execute the stand-in printed, "" when none came within `ms`.
std::string NextExecute(testsupport::Child& child, int ms = 5000) {
  std::string line;
  while (testsupport::ReadLineWithin(child, line, ms)) {
    if (line.rfind("EXEC ", 0) != 0) continue;
    size_t blank = line.find(' ', 5);
    return Unhex(blank == std::string::npos ? std::string() : line.substr(blank + 1));
  }
  return "<nothing>";
}

class Forward : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  std::string standin;

  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("forward", "[memory]\n");
    ASSERT_FALSE(inst.root.empty());
    ASSERT_TRUE(testsupport::StartGuiInProcess());
    // The stand-in belongs to the installation: beside its libParvex.so, it has its key.
    standin = inst.bin + "/forward_standin";
    fs::copy_file(testsupport::TestBinTree() + "/forward_standin", standin);
  }
  void TearDown() override { testsupport::DetachInstallation(inst); }

  ForwardTarget Target(const std::string& service, const std::string& lock = "") const {
    ForwardTarget t;
    t.key = TNSToolCacheKey();
    t.service = service;
    t.lockName = lock;
    return t;
  }
  testsupport::Child StartStandIn(const std::string& service, const std::string& lock, int delayMs,
                                  const char* until) {
    testsupport::Child child = testsupport::Start({standin, service, lock, std::to_string(delayMs)}, {}, false);
    std::string line;
    while (testsupport::ReadLineWithin(child, line, 20000))
      if (line == until) break;
    EXPECT_EQ(line, until);
    return child;
  }
  static void End(testsupport::Child& child) {
    kill(child.pid, SIGTERM);
    testsupport::Finish(child, nullptr);
  }
};

TEST_F(Forward, TextsArriveWholeAndLongOnesAreRefused) {
  // Nothing runs: only the log lines, and false.
  EXPECT_FALSE(SendCommand("nobody there", Target("Varnel.DDE.Nobody")));
  EXPECT_TRUE(StoreHas("INFO: SendCommand nobody there"));
  EXPECT_TRUE(StoreHas("INFO: DDE client is connecting..."));
  // (The store keeps the first 100 bytes of a line.)
  EXPECT_TRUE(StoreHas("INFO: Connection Client host=\"localhost\" port=\"Varnel.DDE.Nobody\" topic=\"Comm"));

  testsupport::Child server = StartStandIn("Varnel.DDE.Test", "", 0, "ready");
  std::string exact(kMaxCommandLine - 4, 'x');
  exact = "tex " + exact;
  ASSERT_EQ(exact.size(), 1023u);
  const std::vector<std::string> texts = {
      "tex \"my file.tex\" -z",
      "say \"it's\" 'quoted' \\\"escaped\\\" $(id) ; `x`",
      "Gr\xc3\xbc\xc3\x9f" "e \xe2\x86\x92 \xe2\x9c\x93 \xf0\x9f\x93\x84.tex",
      "",
      exact,
  };
  for (const std::string& text : texts) {
    EXPECT_TRUE(SendCommand(text, Target("Varnel.DDE.Test")));
    EXPECT_EQ(NextExecute(server), text);
  }
  EXPECT_TRUE(StoreHas("INFO: Connection Client host=\"localhost\" port=\"Varnel.DDE.Test\" topic=\"Comm"));
  EXPECT_TRUE(StoreHas("INFO: DDE client Execute..."));
  EXPECT_TRUE(StoreHas("INFO: DDE client disconnected from server"));
  // One byte more, or bytes that are no UTF-8: refused whole, nothing sent.
  EXPECT_FALSE(SendCommand(exact + "y", Target("Varnel.DDE.Test")));
  EXPECT_TRUE(StoreHas("ERROR: SendCommand: the command line is too long, not sent: 1024 bytes"));
  EXPECT_FALSE(SendCommand("bad \xff\xfe", Target("Varnel.DDE.Test")));
  EXPECT_TRUE(SendCommand("after", Target("Varnel.DDE.Test")));
  EXPECT_EQ(NextExecute(server), "after") << "nothing arrived in between";
  End(server);
}

TEST_F(Forward, ALineWaitsForAnInstanceThatIsStillStarting) {
  // The instance took its lock and serves only 2 s later: the line still arrives.
  testsupport::Child server = StartStandIn("Varnel.DDE.Late", "Varnel-Late-test", 2000, "locked");
  auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(SendCommand("late line", Target("Varnel.DDE.Late", "Varnel-Late-test")));
  EXPECT_GT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1000));
  EXPECT_EQ(NextExecute(server), "late line");
  EXPECT_TRUE(StoreHas("INFO: DDE client waits for the starting instance..."));
  End(server);

  // A holder that never serves: given up after the wait; a lock nobody holds is not waited for.
  server = StartStandIn("Varnel.DDE.Never", "Varnel-Never-test", 60000, "locked");
  ForwardTarget t = Target("Varnel.DDE.Never", "Varnel-Never-test");
  t.waitMs = 600;
  begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendCommand("lost", t));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(600));
  kill(server.pid, SIGKILL);
  testsupport::Finish(server, nullptr);
  begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendCommand("lost", Target("Varnel.DDE.Never", "Varnel-Never-test")));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2000));
}

// A program whose start-up script runs (and pumps events) keeps the lines forwarded meanwhile
// and runs them, in order, after its own command line.
TEST_F(Forward, LinesSentDuringTheStartUpScriptRunAfterIt) {
  const std::string prolog = inst.root + "/slow.ps";
  testsupport::WriteFile(prolog,
                         "/CommandLine { (CMD [) print print (]\\n) print flush } def /DefaultCommandLine { } def\n"
                         "/$MessagesState { pop } def\n"
                         "usertime 2500 add { usertime 1 index gt { exit } if (Starting) 1 progressmessage } loop pop\n"
                         "(Starting) false progressmessage (start-up done\\n) print flush\n");
  const std::string shellhost = testsupport::InstallationTree() + "/bin/shellhost";
  testsupport::Child host =
      testsupport::Start({shellhost, "--batch", prolog, "own", "line"}, testsupport::GuiEnvironment(&inst), false);
  ForwardTarget t;
  t.key = platform::CacheKey(shellhost);  // the host belongs to the build's installation
  t.service = "Varnel.DDE.SV" + std::to_string(host.pid);
  std::string path, error;
  ASSERT_TRUE(platform::Ipc_ServicePath(t.key, t.service, path, error)) << error;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (platform::LocalSocket_Probe(path) != platform::LocalSocketState::Answering &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(SendCommand("first", t));
  EXPECT_TRUE(SendCommand("second one", t));
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < 4 && testsupport::ReadLineWithin(host, line, 20000)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"start-up done", "CMD [own line]", "CMD [first]", "CMD [second one]"}));
  kill(host.pid, SIGTERM);
  testsupport::Finish(host, nullptr);
}

}  // namespace
