// What the multi-process tests of downloads and generators share: a throw-away installation with
// its own runtime folder (so that its setup-request channel meets no other test's), the
// stand-ins copied into it, and children that are killed when they take too long.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace standins {

namespace fs = std::filesystem;

inline std::string StandinFolder() { return testsupport::TestBinTree() + "/standins"; }

// Reads the child's output to its end and waits for it; kills it when it takes longer than
// `seconds` (and fails the test).
inline int FinishWithin(testsupport::Child& child, int seconds, std::string* output) {
  int pid = child.pid;
  bool done = false;
  std::thread watchdog([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!__atomic_load_n(&done, __ATOMIC_ACQUIRE) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!__atomic_load_n(&done, __ATOMIC_ACQUIRE)) {
      ADD_FAILURE() << "child " << pid << " did not finish within " << seconds << " s";
      kill(pid, SIGKILL);
    }
  });
  int rc = testsupport::Finish(child, output);
  __atomic_store_n(&done, true, __ATOMIC_RELEASE);
  watchdog.join();
  return rc;
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("h2", {});
    run_ = inst_.root + "/run";
    mkdir(run_.c_str(), 0700);
    env_ = inst_.Environment();
    env_.push_back("XDG_RUNTIME_DIR=" + run_);
    Copy("tnsprocs");
  }
  void TearDown() override {
    for (testsupport::Child& c : servers_) {
      kill(c.pid, SIGKILL);
      testsupport::Finish(c, nullptr);
    }
    // Servers that setup runs were started by the library, not by us.
    std::string log = SetupLog();
    for (size_t at = log.find("server "); at != std::string::npos; at = log.find("server ", at + 1)) {
      int pid = atoi(log.c_str() + at + 7);
      if (pid > 0) kill(pid, SIGKILL);
    }
    testsupport::RemoveTree(inst_.root);
  }

  // Copies a stand-in into the installation's bin folder (or `folder`) under `as`.
  void Copy(const std::string& name, const std::string& as = "", const std::string& folder = "") {
    std::string target = (folder.empty() ? inst_.bin : folder) + "/" + (as.empty() ? name : as);
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(StandinFolder() + "/" + name, target, fs::copy_options::overwrite_existing);
  }

  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = env_;
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  testsupport::Child StartTns(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {inst_.bin + "/tnsprocs"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Start(argv, Env(extra));
  }

  // Runs tnsprocs to its end and returns everything it printed (error output too).
  std::string Tns(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}, int seconds = 30) {
    testsupport::Child child = StartTns(args, extra);
    std::string out;
    EXPECT_EQ(FinishWithin(child, seconds, &out), 0) << out;
    return out;
  }

  // Starts the stand-in setup as the download server and waits until it serves.
  void StartServer(const std::vector<std::string>& extra = {}) {
    if (!fs::exists(inst_.bin + "/setup")) Copy("setup");
    testsupport::Child server = testsupport::Start({inst_.bin + "/setup", "--server"}, Env(extra));
    std::string line;
    ASSERT_TRUE(testsupport::ReadLine(server, line));
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    servers_.push_back(server);
  }

  void StopServers() {
    for (testsupport::Child& c : servers_) {
      kill(c.pid, SIGKILL);
      testsupport::Finish(c, nullptr);
    }
    servers_.clear();
  }

  // A package the stand-in setup can install: <root>/packages/<name>/<file>.
  void Package(const std::string& name, const std::string& file) {
    testsupport::WriteFile(inst_.root + "/packages/" + name + "/" + file, "from " + name + "\n");
  }

  std::string SetupLog() const { return testsupport::ReadFile(inst_.root + "/setup.log"); }

  testsupport::Installation inst_;
  std::string run_;
  std::vector<std::string> env_;
  std::vector<testsupport::Child> servers_;
};

}  // namespace standins
