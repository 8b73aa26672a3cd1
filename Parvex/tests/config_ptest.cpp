// The configuration across real processes of one installation, through the real libParvex.so.
//
// The probe is this test program itself, copied into the installation's bin/ under a program's
// name (which is then the probe's section list): when VARNEL_CONFIG_PROBE is set it loads the
// installation's library before main, runs the commands given there and ends.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/system.h"
#include "testsupport.h"

namespace {

// ---- the probe --------------------------------------------------------------------------

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// Commands, one per line, fields separated by '|':
//   value|S|K  set|S|K|V  forget|S|K  var|N  ready|LIST  say|TEXT  sleep|SECONDS
// Each prints one line: the text, "(null)", or the export's result.
int RunProbe(const char* commands) {
  std::string self = platform::ProgramPath();
  std::string library = self.substr(0, self.find_last_of('/')) + "/libParvex.so";
  void* parvex = dlopen(library.c_str(), RTLD_NOW);  // attaches
  if (!parvex) {
    printf("dlopen: %s\n", dlerror());
    return 3;
  }
  using Value = const char* (*)(const char*, const char*);
  using Set = int (*)(const char*, const char*, const char*);
  using Var = const char* (*)(const char*);
  using Ready = int (*)(const char*);
  auto value = reinterpret_cast<Value>(dlsym(parvex, "TNSValue"));
  auto set = reinterpret_cast<Set>(dlsym(parvex, "TNSetValue"));
  auto var = reinterpret_cast<Var>(dlsym(parvex, "TNSVar"));
  auto ready = reinterpret_cast<Ready>(dlsym(parvex, "TNSReady"));
  if (!value || !set || !var || !ready) return 4;
  auto show = [](const char* text) { printf("%s\n", text ? text : "(null)"); };
  for (const std::string& line : Split(commands, '\n')) {
    std::vector<std::string> f = Split(line, '|');
    if (f.empty()) continue;
    if (f[0] == "value" && f.size() == 3) show(value(f[1].c_str(), f[2].c_str()));
    else if (f[0] == "set" && f.size() == 4) printf("%d\n", set(f[1].c_str(), f[2].c_str(), f[3].c_str()));
    else if (f[0] == "forget" && f.size() == 3) printf("%d\n", set(f[1].c_str(), f[2].c_str(), nullptr));
    else if (f[0] == "var" && f.size() == 2) show(var(f[1].c_str()));
    else if (f[0] == "ready" && f.size() == 2) printf("%d\n", ready(f[1].c_str()));
    else if (f[0] == "say" && f.size() == 2) show(f[1].c_str());
    else if (f[0] == "sleep" && f.size() == 2) sleep(static_cast<unsigned>(atoi(f[1].c_str())));
    else printf("bad command: %s\n", line.c_str());
    fflush(stdout);
  }
  dlclose(parvex);  // detaches
  return 0;
}

__attribute__((constructor)) void ProbeBeforeMain() {
  if (const char* commands = getenv("VARNEL_CONFIG_PROBE")) {
    int rc = RunProbe(commands);
    fflush(stdout);
    _exit(rc);
  }
}

// ---- the tests --------------------------------------------------------------------------

class ConfigProcesses : public ::testing::Test {
 protected:
  void Make(const std::string& ini) {
    inst_ = testsupport::MakeInstallation("cfgp", {}, ini.c_str());
    for (const char* name : {"Scrivon", "Other"})
      std::filesystem::copy_file(platform::ProgramPath(), inst_.bin + "/" + name);
  }
  void TearDown() override {
    for (testsupport::Child& c : stays_) {
      kill(c.pid, SIGTERM);
      testsupport::Finish(c, nullptr);
    }
    if (!inst_.root.empty()) testsupport::RemoveTree(inst_.root);
  }
  std::vector<std::string> Env(const std::string& commands) const {
    std::vector<std::string> env = inst_.Environment();
    env.push_back("VARNEL_CONFIG_PROBE=" + commands);
    return env;
  }
  // Runs a probe to its end and gives its output.
  std::string Probe(const std::string& commands, const char* program = "Other") const {
    std::string out;
    int rc = testsupport::Run({inst_.bin + "/" + program}, Env(commands), &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  // A probe that stays attached (so that the cache lives on between the others).
  void Stay() {
    stays_.push_back(testsupport::Start({inst_.bin + "/Other"}, Env("say|up\nsleep|60")));
    std::string line;
    ASSERT_TRUE(testsupport::ReadLine(stays_.back(), line));
    ASSERT_EQ(line, "up");
  }
  std::string UserIni() const { return inst_.profile + "/Lgsigq HbV/TEXMF.INI"; }

  testsupport::Installation inst_;
  std::vector<testsupport::Child> stays_;
};

TEST_F(ConfigProcesses, ValuesAreSharedAndWrittenOnce) {
  Make("[s]\nk=common\n[common]\nA=common\n[Scrivon]\nA=scrivon\n");
  Stay();
  EXPECT_EQ(Probe("value|s|k"), "common\n");
  EXPECT_EQ(Probe("set|s|k|from one"), "0\n");
  // Another process sees the new value at once, from the cache.
  EXPECT_EQ(Probe("value|s|k"), "from one\n");
  std::string written;
  ASSERT_TRUE(platform::Ini_Get(UserIni(), "s", "k", written));
  EXPECT_EQ(written, "from one");

  // A change of the file is seen only after the value is forgotten (or the cache reloaded).
  ASSERT_TRUE(platform::Ini_WriteString(UserIni(), "s", "k", "edited"));
  EXPECT_EQ(Probe("value|s|k"), "from one\n");
  EXPECT_EQ(Probe("forget|s|k\nvalue|s|k"), "0\nedited\n");

  // Each program looks variables up in its own section first.
  EXPECT_EQ(Probe("var|A", "Scrivon"), "scrivon\n");
  EXPECT_EQ(Probe("var|A", "Other"), "common\n");
  EXPECT_EQ(Probe("ready|Scrivon\nvar|A", "Other"), "1\nscrivon\n");
}

TEST_F(ConfigProcesses, ManyWritersAtOnceLoseNothing) {
  Make("[memory]\n");
  Stay();
  constexpr int kWriters = 8, kKeys = 20;
  std::vector<testsupport::Child> writers;
  for (int w = 0; w < kWriters; w++) {
    std::string commands;
    for (int k = 0; k < kKeys; k++)
      commands += "set|w" + std::to_string(w % 2) + "|k" + std::to_string(w) + "_" + std::to_string(k) + "|" +
                  std::to_string(k) + "\n";
    writers.push_back(testsupport::Start({inst_.bin + "/Other"}, Env(commands)));
  }
  for (testsupport::Child& c : writers) EXPECT_EQ(testsupport::Finish(c, nullptr), 0);
  platform::IniText ini;
  ASSERT_TRUE(platform::Ini_Load(UserIni(), ini));
  EXPECT_EQ(ini.text.rfind("; the shared user profile\n", 0), 0u);  // made from the maker's INI
  for (int w = 0; w < kWriters; w++)
    for (int k = 0; k < kKeys; k++) {
      std::string key = "k" + std::to_string(w) + "_" + std::to_string(k);
      const platform::IniLine* line = platform::Ini_FindEntry(ini, ("w" + std::to_string(w % 2)).c_str(), key.c_str());
      ASSERT_NE(line, nullptr) << key;
      EXPECT_EQ(line->value, std::to_string(k));
    }
  EXPECT_EQ(Probe("value|w1|k7_19"), "19\n");
}

TEST_F(ConfigProcesses, TheFirstUserLoadsTheConfigurationForAll) {
  // A tree with an ls-R database and a network index: the first process's reload rewrites TEXMF
  // in the cache, and the next process finds it so.
  std::string tree = testsupport::MakeTempDir("cfgtree");
  testsupport::WriteFile(tree + "/fonts/a.tfm", "tfm");
  testsupport::WriteFile(tree + "/ls-R", "./fonts:\na.tfm\n");
  Make("[TNS]\nls-R=" + tree + "\n[common]\nTEXMF={" + tree + "}\n");
  testsupport::WriteFile(inst_.root + "/Update/ls-R.net", ":pkg:\n./fonts:\nb.tfm\n");
  Stay();
  EXPECT_EQ(Probe("value|common|TEXMF"), "{" + tree + ",:*:}\n");
  EXPECT_EQ(Probe("value|common|SELFAUTOPARENT"), inst_.root + "\n");
  testsupport::RemoveTree(tree);
}

}  // namespace
