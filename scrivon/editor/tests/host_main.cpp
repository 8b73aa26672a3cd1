// One throw-away installation with edithost and the start-up files for the whole program.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "host.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Holds the scratch installation that the tests share. gtest runs SetUp before the first test and
// TearDown after the last, and the fields are static so that the functions of edittest can read
// them without the object.
class Host : public ::testing::Environment {
 public:
  void SetUp() override {
    inst = testsupport::MakeInstallation("edithost", {"edithost"});
    fs::create_directories(inst.root + "/texmf/startup");
    for (const char* f : {"PSKernel.ps", "PSEdit.ps"})
      fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, inst.root + "/texmf/startup/" + f);
    // The slash lets callers append a bare file name to Dir().
    dir = testsupport::MakeTempDir("edithost-files") + "/";
  }
  void TearDown() override {
    testsupport::RemoveTree(inst.root);
    testsupport::RemoveTree(dir);
  }
  static inline testsupport::Installation inst;
  static inline std::string dir;
};

}  // namespace

namespace edittest {

const std::string& Dir() { return Host::dir; }
std::string Program() { return Host::inst.bin + "/edithost"; }
std::vector<std::string> Environment() { return Host::inst.Environment(); }

HostRun Edit(const std::string& text, const std::vector<std::string>& extra) {
  // E runs a procedure and prints two lines, the error name or (ok) and then the operand count, so
  // 7 { bufferlength } E without a buffer gives /nobuffer and 1.
  std::string prelude = "/E { stopped { $error /errorname get == } { (ok) == } ifelse (\\n) print count == (\\n) print } bind def "
                        "/P { == (\\n) print } bind def /DIR (" + Dir() + ") def";
  std::vector<std::string> argv = {Program(), "-q"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // Whatever is in extra comes before the prelude, so code passed there cannot use E, P or DIR.
  argv.insert(argv.end(), {"-c", prelude, "-c", text});
  testsupport::Child child = testsupport::Start(argv, Environment(), true);
  HostRun r;
  r.status = testsupport::Finish(child, &r.out);
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace edittest

// gtest takes ownership of the Host, so nothing here deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Host);
  return RUN_ALL_TESTS();
}
