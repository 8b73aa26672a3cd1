// Several real processes on one throw-away installation, through the real libParvex.so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "testsupport.h"

namespace {

using testsupport::Child;
using testsupport::Installation;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("proc", {"tnsmsg"});
    fresh_ = Out({"info"});  // what a cache built afresh holds: the library's own start-up lines
    sscanf(fresh_.c_str(), "%d %d", &freshHeld_, &freshPosted_);
  }
  void TearDown() override { testsupport::RemoveTree(inst_.root); }

  std::vector<std::string> Argv(std::initializer_list<std::string> args) const {
    std::vector<std::string> argv{inst_.bin + "/tnsmsg"};
    argv.insert(argv.end(), args);
    return argv;
  }
  int Tns(std::initializer_list<std::string> args, std::string* out = nullptr) const {
    std::string output;
    int rc = testsupport::Run(Argv(args), inst_.Environment(), &output);
    if (out) *out = output;
    return rc;
  }
  std::string Out(std::initializer_list<std::string> args) const {
    std::string out;
    Tns(args, &out);
    return out;
  }
  Child Stay(int seconds, std::string* firstLine = nullptr) const {
    Child child = testsupport::Start(Argv({"stay", std::to_string(seconds)}), inst_.Environment());
    std::string line;
    testsupport::ReadLine(child, line);
    if (firstLine) *firstLine = line;
    return child;
  }
  // The file behind this installation's mapping.
  std::string MappingPath() const { return MappingOf(Out({"key"})); }
  // ... of the installation with that key (as "tnsmsg key" prints it).
  static std::string MappingOf(std::string key) {
    std::string dir, error;
    platform::RuntimeDir(dir, error);
    if (!key.empty() && key.back() == '\n') key.pop_back();
    return dir + "/Varnel-TeX Cache-Memory-" + key;
  }

  // The counters of a fresh cache plus `messages` posted, `warnings` of them warnings.
  std::string Counters(int messages, int warnings) const {
    return std::to_string(freshHeld_ + messages) + " " + std::to_string(freshPosted_ + messages) + " " +
           std::to_string(warnings) + " 0\n";
  }

  Installation inst_;
  std::string fresh_;
  int freshHeld_ = 0;
  int freshPosted_ = 0;
};

void WriteSlot(const std::string& mapping, int slot, int32_t value) {
  int fd = open(mapping.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &value, 4, slot * 4), 4);
  close(fd);
}

// Waits at most `seconds` for the child; kills it and fails when it takes longer.
int FinishWithin(Child& child, int seconds, std::string* out = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status;
  while (waitpid(child.pid, &status, WNOHANG | WNOWAIT) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waitpid(child.pid, &status, WNOHANG | WNOWAIT) == 0) {
    kill(child.pid, SIGKILL);
    ADD_FAILURE() << "child did not finish within " << seconds << " s";
  }
  return testsupport::Finish(child, out);
}

TEST_F(ProcessTest, OneBuildsTheCacheAndAllShareMessages) {
  // Four processes start together; the first to attach builds the cache, the others find it.
  // (Without the mapping the cache the set-up left is gone: nobody holds it.)
  std::filesystem::remove(MappingPath());
  std::vector<Child> stays;
  // They stay until told to go, so that a slow start of the writers below never outlasts them.
  for (int i = 0; i < 4; i++) stays.push_back(testsupport::Start(Argv({"stay", "120"}), inst_.Environment()));
  int builders = 0;
  for (Child& c : stays) {
    std::string line;
    ASSERT_TRUE(testsupport::ReadLine(c, line));
    builders += line == "staying 1";
  }
  EXPECT_EQ(builders, 1);

  // Writers in parallel: every message arrives and the counters are exact.
  std::vector<Child> writers;
  for (int w = 0; w < 5; w++) {
    std::vector<std::string> argv = Argv({"post", "-p", "W" + std::to_string(w) + ": ", "-k", "4", "x"});
    for (int k = 0; k < 20; k++) writers.push_back(testsupport::Start(argv, inst_.Environment()));
  }
  for (Child& c : writers) EXPECT_EQ(FinishWithin(c, 30), 0);
  EXPECT_EQ(Out({"info"}), Counters(100, 100));
  std::string list = Out({"list"});
  for (int w = 0; w < 5; w++) EXPECT_NE(list.find("4 W" + std::to_string(w) + ": x"), std::string::npos);
  for (Child& c : stays) {
    kill(c.pid, SIGTERM);
    FinishWithin(c, 10);
  }

  // All have ended: the next start keeps the cache, since nothing it was built from changed.
  EXPECT_EQ(Out({"first"}), "0\n");
  EXPECT_EQ(Out({"info"}), Counters(100, 100));
}

TEST_F(ProcessTest, KilledLockHolderDoesNotBlockOthers) {
  std::string line;
  Child keeper = Stay(30);
  Child holder = testsupport::Start(Argv({"hold", "60"}), inst_.Environment());
  ASSERT_TRUE(testsupport::ReadLine(holder, line));
  EXPECT_EQ(line, "holding 0");
  kill(holder.pid, SIGKILL);
  testsupport::Finish(holder, nullptr);
  Child poster = testsupport::Start(Argv({"post", "after the kill"}), inst_.Environment());
  EXPECT_EQ(FinishWithin(poster, 10), 0);
  EXPECT_NE(Out({"list", "1"}).find("after the kill"), std::string::npos);
  kill(keeper.pid, SIGTERM);
  testsupport::Finish(keeper, nullptr);
}

TEST_F(ProcessTest, TwoInstallationsTwoCaches) {
  Installation other = testsupport::MakeInstallation("proc2", {"tnsmsg"});
  std::string otherKey;
  testsupport::Run({other.bin + "/tnsmsg", "key"}, other.Environment(), &otherKey);
  EXPECT_NE(otherKey, Out({"key"}));
  EXPECT_EQ(otherKey.size(), 25u);
  std::filesystem::remove(MappingOf(otherKey));  // so that b builds the other cache

  Child a = Stay(5);
  Child b = testsupport::Start({other.bin + "/tnsmsg", "stay", "5"}, other.Environment());
  std::string line;
  testsupport::ReadLine(b, line);
  EXPECT_EQ(line, "staying 1");
  Tns({"post", "only here"});
  std::string there;
  testsupport::Run({other.bin + "/tnsmsg", "list"}, other.Environment(), &there);
  EXPECT_EQ(there.find("only here"), std::string::npos);
  EXPECT_NE(Out({"list"}).find("only here"), std::string::npos);
  kill(a.pid, SIGTERM);
  kill(b.pid, SIGTERM);
  testsupport::Finish(a, nullptr);
  testsupport::Finish(b, nullptr);
  testsupport::RemoveTree(other.root);
}

TEST_F(ProcessTest, NoTexmfIniMeansNoStart) {
  // The same library, but a program with no TEXMF.INI on the way up from its folder.
  std::string lonely = testsupport::MakeTempDir("lonely");
  std::filesystem::copy_file(inst_.bin + "/tnsmsg", lonely + "/tnsmsg");
  std::vector<std::string> env = inst_.Environment();
  env.push_back("LD_LIBRARY_PATH=" + inst_.bin);
  std::string out;
  int rc = testsupport::Run({lonely + "/tnsmsg", "first"}, env, &out);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("Varnel Parvex Initialization Error: Can't locate TEXMF.INI file."), std::string::npos);
  EXPECT_EQ(out.find(lonely), std::string::npos);  // the box names no path
  // The failed first user left nothing that the next one takes for a good cache.
  EXPECT_EQ(Out({"first"}), "1\n");
  testsupport::RemoveTree(lonely);
}

TEST_F(ProcessTest, HalfBuiltAndForeignCaches) {
  Child keeper = Stay(30);
  std::string mapping = MappingPath();
  Tns({"post", "before"});

  // A version of 0 while others hold the mapping: a build that failed part-way; build again.
  WriteSlot(mapping, 0, 0);
  EXPECT_EQ(Out({"first"}), "1\n");
  EXPECT_EQ(Out({"info"}), fresh_);

  // Another layout version refuses the attach.
  WriteSlot(mapping, 0, 9);
  std::string out;
  EXPECT_EQ(Tns({"info"}, &out), 1);
  EXPECT_NE(out.find("There is already running incompatible version of TNS"), std::string::npos);
  WriteSlot(mapping, 0, 10);

  // Offsets that point anywhere must not crash a program.
  for (int slot : {16, 25, 26, 27, 29, 5, 22}) WriteSlot(mapping, slot, 0x7FFFFF00);
  for (auto args : {std::vector<std::string>{"post", "x"}, {"list"}, {"frames"}, {"find", "A"}, {"register", "A"},
                    {"pool", "x"}, {"pool"}, {"ini"}}) {
    std::vector<std::string> argv{inst_.bin + "/tnsmsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    int rc = testsupport::Run(argv, inst_.Environment(), nullptr);
    EXPECT_GE(rc, 0) << args[0] << " died of signal " << -rc;
  }
  for (int slot : {16, 25, 26, 27, 29}) WriteSlot(mapping, slot, -7);
  EXPECT_GE(Tns({"list"}), 0);
  EXPECT_GE(Tns({"frames"}), 0);
  kill(keeper.pid, SIGTERM);
  testsupport::Finish(keeper, nullptr);
}

TEST_F(ProcessTest, FramesAcrossProcesses) {
  Child keeper = Stay(30);
  std::string line;
  // A live frame is found by another process, with its window.
  Child a = testsupport::Start(Argv({"stay", "30", "Scrivon-0"}), inst_.Environment());
  ASSERT_TRUE(testsupport::ReadLine(a, line));
  EXPECT_EQ(Out({"find", "Scrivon-0"}), std::to_string(a.pid) + "\n");
  EXPECT_EQ(Out({"frames"}), "Scrivon-0\n");

  // Killed without detaching: found dead by its process id and start time; the entry stays.
  kill(a.pid, SIGKILL);
  testsupport::Finish(a, nullptr);
  EXPECT_EQ(Out({"find", "Scrivon-0"}), "0\n");
  EXPECT_EQ(Out({"frames"}), "");

  // Registered again by a new process: the same entry serves the new owner.
  Child b = testsupport::Start(Argv({"stay", "2", "Scrivon-0"}), inst_.Environment());
  ASSERT_TRUE(testsupport::ReadLine(b, line));
  Child c = testsupport::Start(Argv({"stay", "30", "Console"}), inst_.Environment());
  ASSERT_TRUE(testsupport::ReadLine(c, line));
  EXPECT_EQ(Out({"find", "Scrivon-0"}), std::to_string(b.pid) + "\n");
  EXPECT_EQ(Out({"frames"}), "Scrivon-0\nConsole\n");

  // An owner that ends normally clears its window at detach.
  EXPECT_EQ(FinishWithin(b, 10), 0);
  EXPECT_EQ(Out({"find", "Scrivon-0"}), "0\n");
  EXPECT_EQ(Out({"frames"}), "Console\n");
  kill(c.pid, SIGTERM);
  testsupport::Finish(c, nullptr);
  kill(keeper.pid, SIGTERM);
  testsupport::Finish(keeper, nullptr);
}

// A lone attach keeps the cache the last users left while its INI files, databases and
// environment are as they were, and builds it again when one of them changed.
TEST(LoneAttach, KeepsAnUnchangedCacheAndRebuildsAChangedOne) {
  const char* ini =
      "[TNS]\n"
      "ls-R=$TREE\n"
      "tex=$TREE//\n"
      "[common]\n"
      "TREE=$SELFAUTOPARENT/texmf\n";
  Installation inst = testsupport::MakeInstallation("lone", {"tnsmsg"}, ini);
  std::string tree = inst.root + "/texmf";
  std::filesystem::create_directories(tree + "/tex");
  testsupport::WriteFile(tree + "/tex/a.tex", "a\n");
  testsupport::WriteFile(tree + "/ls-R", "% ls-R\n./tex:\na.tex\n");
  auto run = [&](std::initializer_list<std::string> args, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{inst.bin + "/tnsmsg"};
    argv.insert(argv.end(), args);
    std::vector<std::string> env = inst.Environment();
    env.insert(env.end(), extra.begin(), extra.end());
    std::string out;
    testsupport::Run(argv, env, &out);
    return out;
  };
  auto kept = [&](const std::string& marker) { return run({"list"}).find(marker) != std::string::npos; };

  EXPECT_EQ(run({"first"}), "1\n");
  run({"post", "marker one"});
  EXPECT_EQ(run({"first"}), "0\n");
  EXPECT_TRUE(kept("marker one"));
  // The databases and the configuration serve the kept cache as they did.
  EXPECT_EQ(run({"search", "tex", "a.tex"}), tree + "/tex/a.tex\n");

  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> env;
    const char* reason;
  } changes[] = {
      {"the common INI", [&] { testsupport::WriteFile(inst.root + "/TEXMF.INI", std::string(ini) + "X=1\n"); }, {},
       "changed: "},
      {"the user INI", [&] { testsupport::WriteFile(inst.profile + "/Lgsigq HbV/TEXMF.INI", "[common]\nY=2\n"); }, {},
       "changed: "},
      {"an ls-R file", [&] { testsupport::WriteFile(tree + "/ls-R", "% ls-R\n./tex:\na.tex\nb.tex\n"); }, {},
       "changed: "},
      {"a variable of the environment", [] {}, {"TREE=/elsewhere"}, "another value of the environment variable TREE"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    run({"post", "marker two"});
    EXPECT_TRUE(kept("marker two"));
    c.make();
    EXPECT_EQ(run({"first"}, c.env), "1\n");
    std::string list = run({"list"}, c.env);
    EXPECT_EQ(list.find("marker two"), std::string::npos) << list;
    EXPECT_NE(list.find(std::string("The cache is built again: ") + c.reason), std::string::npos) << list;
    // What was built with the changed source is what the next lone attach keeps.
    EXPECT_EQ(run({"first"}, c.env), "0\n");
  }
  testsupport::RemoveTree(inst.root);
}

TEST_F(ProcessTest, HelpAndUnknownCommands) {
  std::string out;
  EXPECT_EQ(Tns({"-h"}, &out), 0);
  EXPECT_NE(out.find("Usage: tnsmsg"), std::string::npos);
  EXPECT_EQ(Tns({"bogus"}, &out), 2);
}

}  // namespace
