// A test of the configuration rewrites the two TEXMF.INI files of the unit installation, reloads,
// and puts everything back afterwards (files, environment, the reload).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Parvex.h"
#include "testsupport.h"
#include "tns.h"

// Runs each test against the real process state: a test builds folders under its temporary tree,
// may change the environment, hands INI text to Configure and then asks the library through the
// static helpers. Those turn null pointers and zero records into plain strings or empty lists, so
// that results compare directly. The INI files, the environment and `g_process` are shared by the
// whole process, so tests using this fixture must not overlap on one installation. A subclass with
// its own SetUp or TearDown has to call these as well.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common_ = TNSINIFile(0);
    user_ = TNSINIFile(1);
    commonText_ = testsupport::ReadFile(common_);
    userText_ = testsupport::ReadFile(user_);
    tree_ = testsupport::MakeTempDir("cfg");
    memcpy(sections_, tns::g_process.sections, sizeof sections_);
    trace_ = tns::g_process.trace;
  }
  void TearDown() override {
    for (auto& [name, old] : env_) {
      if (old.first) setenv(name.c_str(), old.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
    memcpy(tns::g_process.sections, sections_, sizeof sections_);
    tns::g_process.trace = trace_;
    testsupport::WriteFile(common_, commonText_);
    testsupport::WriteFile(user_, userText_);
    std::filesystem::remove(Root() + "/SETUP.INI");
    std::filesystem::remove_all(Root() + "/Update");
    std::filesystem::remove_all(Root() + "/texmf");
    // Comes after the files and the environment are back, because values read during the test stay
    // cached until a reload.
    tns::Restart();
    testsupport::RemoveTree(tree_);
  }

  // Writes both INI files and reloads.
  void Configure(const std::string& common, const std::string& user = "") {
    // Both files are written each time: without `user` the user file becomes empty, so no earlier
    // user value can hide one in `common`.
    testsupport::WriteFile(common_, common);
    testsupport::WriteFile(user_, user);
    tns::Restart();
  }

  // The test fixtures of the configuration, beside this file.
  static std::string Fixtures() {
    return testsupport::SourceTree() + "/Parvex/tests/fixtures/config";
  }
  // The installation's folder (that of the common TEXMF.INI).
  std::string Root() const { return common_.substr(0, common_.find_last_of('/')); }
  // A throw-away folder of this test.
  const std::string& Tree() const { return tree_; }
  std::string MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(tree_ + "/" + relative);
    return tree_ + "/" + relative;
  }
  std::string MakeFile(const std::string& relative, const std::string& text = "x") const {
    testsupport::WriteFile(tree_ + "/" + relative, text);
    return tree_ + "/" + relative;
  }

  // Only the first change of a name records its old value, so setting it twice still restores the
  // original. A null `value` unsets the variable.
  void SetEnv(const char* name, const char* value) {
    if (!env_.count(name)) {
      const char* old = getenv(name);
      env_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }

  // The directories of a format for a section list.
  static std::vector<std::string> Paths(const char* format, const char* sections = "TNS") {
    std::vector<std::string> paths;
    int32_t record = tns::GetFormat(sections, format);
    if (!record) return paths;
    // Entries are linked by offsets, and offset 0 ends the chain.
    for (int32_t e = tns::Get32(record + tns::kFormatPaths); e; e = tns::Next(e)) paths.push_back(tns::EntryName(e));
    return paths;
  }
  static std::string FormatText(const char* format, int32_t field, const char* sections = "TNS") {
    int32_t record = tns::GetFormat(sections, format);
    const char* text = record ? tns::StringAt(tns::Get32(record + field)) : nullptr;
    return text ? text : "(none)";
  }

  // The library's log lines posted since the mark, oldest first, each without its prefix.
  static int Mark() { return TNSMsgInfo()[1]; }
  static std::vector<std::string> LogSince(int mark) {
    int n = TNSMsgInfo()[1] - mark;
    if (n > 1024) n = 1024;
    std::vector<char*> texts(static_cast<size_t>(n > 0 ? n : 1));
    int got = n > 0 ? TNSGetMessages(texts.data(), n) : 0;
    std::vector<std::string> lines;
    // The messages arrive newest first, hence the backward walk.
    for (int i = got - 1; i >= 0; i--) {
      std::string text = texts[i];
      // Cuts at the first ": " only: "TNS-1: ERROR: a" has it at 5, so the text from 7 on, "ERROR:
      // a", is kept.
      size_t colon = text.rfind("TNS-", 0) == 0 ? text.find(": ") : std::string::npos;
      lines.push_back(colon == std::string::npos ? text : text.substr(colon + 2));
    }
    return lines;
  }
  static bool Logged(int mark, const std::string& line) {
    for (const std::string& l : LogSince(mark))
      if (l == line) return true;
    return false;
  }
  static bool LoggedStart(int mark, const std::string& start) {
    for (const std::string& l : LogSince(mark))
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }

  // An empty value reads as "(null)" too, since the lookup returns null for empty and absent keys
  // alike.
  static std::string Value(const char* section, const char* key) {
    const char* v = TNSValue(section, key);
    return v ? v : "(null)";
  }
  static std::string Var(const char* name) {
    const char* v = TNSVar(name);
    return v ? v : "(null)";
  }

  std::string common_, user_;

 private:
  std::string commonText_, userText_, tree_;
  // The flag tells a variable that was set, perhaps to an empty string, from one that was unset.
  std::map<std::string, std::pair<bool, std::string>> env_;
  char sections_[tns::kSectionListSize];
  int trace_ = 0;
};
