// Restricted mode through the test host: the untrusted tables of tests/ps/untrusted run with
// pshost -u, and the host's options for trust and folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string PsDir() { return testsupport::SourceTree() + "/scrivon/pskernel/tests/ps"; }

// One installation whose TeX tree is a folder of its own, and the folders of the path cases.
// The child's temporary folder lies below the base too, so that the base itself is outside every
// folder an untrusted run may read.
class Host : public ::testing::Environment {
 public:
  void SetUp() override {
    // canonical resolves any link in the temporary path itself, so the links met in the cases are
    // the two made below.
    base_ = fs::canonical(testsupport::MakeTempDir("psrestricthost")).string();
    // The kernel takes its TeX tree from TEXMF in this ini text. It names a folder below the base,
    // apart from the installation's own texmf folder, which holds the startup file.
    std::string ini = "[memory]\n[common]\nTEXMF=" + base_ + "/tree\n";
    inst_ = testsupport::MakeInstallation("pshost-restricted", {"pshost"}, ini.c_str());
    fs::create_directories(inst_.root + "/texmf/startup");
    fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/PSKernel.ps",
                  inst_.root + "/texmf/startup/PSKernel.ps");
    // The folders must exist before the files and links below are made in them.
    for (const char* d : {"/tmp", "/doc", "/out", "/secret", "/other", "/tree/tex"}) fs::create_directories(base_ + d);
    testsupport::WriteFile(base_ + "/secret/s.txt", "secret\n");
    testsupport::WriteFile(base_ + "/other/o.ps", "/fromother 5 def\n");
    testsupport::WriteFile(base_ + "/tree/tex/t.tex", "tree\n");
    // A folder link inside doc: doc/up/s.txt begins like a path in doc but reaches secret/s.txt.
    fs::create_directory_symlink(base_ + "/secret", base_ + "/doc/up");
    // The link's target does not exist. Opening the link for writing would create secret/new.txt,
    // which the table test looks for after each run.
    fs::create_symlink(base_ + "/secret/new.txt", base_ + "/out/dangling");
    current_ = this;
  }
  void TearDown() override {
    testsupport::RemoveTree(inst_.root);
    testsupport::RemoveTree(base_);
  }
  static const std::string& Base() { return current_->base_; }
  static std::vector<std::string> Env() {
    std::vector<std::string> env = current_->inst_.Environment();
    env.push_back("TMPDIR=" + current_->base_ + "/tmp");
    return env;
  }
  static std::string Program() { return current_->inst_.bin + "/pshost"; }

 private:
  std::string base_;
  testsupport::Installation inst_;
  // Null until the end of SetUp. The static functions above use it unchecked, so they may be
  // called from running tests but not while tests are being registered; TableNames therefore uses
  // PsDir alone.
  static inline Host* current_ = nullptr;
};

struct HostRun {
  int status = -1;
  std::string out;  // standard output and error
};

// Runs the host once and waits for its end. Each call is a process of its own, so PostScript
// definitions do not carry over to the next call, while files written below the base do.
HostRun Pshost(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {Host::Program()};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Child child = testsupport::Start(argv, Host::Env(), true);
  HostRun r;
  r.status = testsupport::Finish(child, &r.out);
  return r;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- The untrusted tables ----------------------------------------------------------------------

std::vector<std::string> TableNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(PsDir() + "/untrusted"))
    if (entry.path().extension() == ".ps") names.push_back(entry.path().stem().string());
  // A directory iterator gives its entries in no fixed order; sorting keeps the order of the tests
  // the same everywhere.
  std::sort(names.begin(), names.end());
  return names;
}

// The names the tables use for the folders of the cases.
std::string Definitions() {
  const std::string& b = Host::Base();
  // The paths go into PostScript strings as they are, so the base must hold no backslash or
  // unpaired parenthesis. LinkEscape and DotEscape both begin with a folder of the cases and both
  // end at secret/s.txt, one through a link and one through "..".
  return "/SecretFile (" + b + "/secret/s.txt) def "
         "/LinkEscape (" + b + "/doc/up/s.txt) def "
         "/DotEscape (" + b + "/out/../secret/s.txt) def "
         "/OutFile (" + b + "/out/made.txt) def "
         "/OutDir (" + b + "/out) def "
         "/SecretDir (" + b + "/secret) def "
         "/DanglingLink (" + b + "/out/dangling) def "
         "/TreeFile (" + b + "/tree/tex/t.tex) def "
         "/TempFile (" + b + "/tmp/t.txt) def";
}

class UntrustedTable : public ::testing::TestWithParam<std::string> {};

TEST_P(UntrustedTable, EveryCasePasses) {
  std::string file = PsDir() + "/untrusted/" + GetParam() + ".ps";
  // The definitions come before the two files because the host takes its arguments in order and
  // the tables use these names. Only out is opened, for writing; no -r is given.
  HostRun r = Pshost({"-q", "-u", "-w", Host::Base() + "/out", "-c", Definitions(), PsDir() + "/harness.ps", file});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "FAIL:")) << r.out;
  // The leading comma keeps "10 failed" from matching. A run without cases would still match with
  // "0 passed, 0 failed", so the next check refuses that; "RESULT: 10 passed" does not trip it.
  EXPECT_TRUE(Contains(r.out, " passed, 0 failed")) << r.out;
  EXPECT_FALSE(Contains(r.out, "RESULT: 0 passed")) << r.out;
  // Looked at from outside the child, so a file made through the dangling link shows even if the
  // table reported success.
  EXPECT_FALSE(fs::exists(Host::Base() + "/secret/new.txt"));
}

// The file's stem becomes the test's name, so table files may be named with letters, digits and
// underscores only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Files, UntrustedTable, ::testing::ValuesIn(TableNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ---- The host's options --------------------------------------------------------------------------

TEST(Options, HelpNamesThem) {
  HostRun help = Pshost({"-h"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"-u ", "-t ", "-r DIR", "-w DIR"}) EXPECT_TRUE(Contains(help.out, option)) << option;
  // An option without its folder ends with status 2, distinct from the 1 of a PostScript error in
  // a file.
  EXPECT_EQ(Pshost({"-w"}).status, 2);
  EXPECT_EQ(Pshost({"-u", "-r"}).status, 2);
}

TEST(Options, TrustedRunsAfterUntrustedOnesChangeWhatTheyWere) {
  // -u and -t hold for the programs after them, within one process. The first put is refused, so
  // stopped gives true; the trusted one stores 1, prints it and removes the key; the last is
  // refused again.
  HostRun r = Pshost({"-q", "-u", "-c", "{ systemdict /hx 1 put } stopped =", "-t", "-c",
                      "systemdict /hx 1 put systemdict /hx get = systemdict /hx undef", "-u", "-c",
                      "{ systemdict /hx 2 put } stopped ="});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "true\n1\ntrue\n");
}

TEST(Options, QuitIsRefusedUntrustedAndEndsTrusted) {
  // The refused quit raises an error that ends its own string only, and the host goes on to the
  // next -c. The trusted quit ends the host before the last one, with status 0 despite the earlier
  // error.
  HostRun r = Pshost({"-q", "-u", "-c", "(before) print quit (not here) print", "-t", "-c", "(after) print quit",
                      "-c", "(never) print"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "before")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ERROR: invalidaccess")) << r.out;
  EXPECT_FALSE(Contains(r.out, "not here")) << r.out;
  EXPECT_TRUE(Contains(r.out, "after")) << r.out;
  EXPECT_FALSE(Contains(r.out, "never")) << r.out;
}

TEST(Options, TheDocumentsFolderAndTheReadFoldersAreReadable) {
  const std::string& b = Host::Base();
  testsupport::WriteFile(b + "/doc/inc.ps", "/fromdoc 3 def\n");
  testsupport::WriteFile(b + "/doc/main.ps", "(" + b + "/doc/inc.ps) run fromdoc =\n");
  testsupport::WriteFile(b + "/doc/reach.ps", "(" + b + "/other/o.ps) run fromother =\n");
  // No -r is needed here: naming doc/main.ps on the command line makes its folder readable, and
  // inc.ps lies beside it.
  HostRun doc = Pshost({"-q", "-u", b + "/doc/main.ps"});
  EXPECT_EQ(doc.status, 0) << doc.out;
  EXPECT_EQ(doc.out, "3\n");
  // The same file is run three ways. Its own folder does not cover other, so run fails; -r adds
  // that folder and 5 is printed; without -u no folder has to be named.
  HostRun refused = Pshost({"-q", "-u", b + "/doc/reach.ps"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(Contains(refused.out, "ERROR: invalidfileaccess")) << refused.out;
  HostRun allowed = Pshost({"-q", "-u", "-r", b + "/other", b + "/doc/reach.ps"});
  EXPECT_EQ(allowed.status, 0) << allowed.out;
  EXPECT_EQ(allowed.out, "5\n");
  HostRun trusted = Pshost({"-q", b + "/doc/reach.ps"});
  EXPECT_EQ(trusted.status, 0) << trusted.out;
}

}  // namespace

// A main of its own, because the environment must be registered before RUN_ALL_TESTS. GoogleTest
// owns the Host from then on and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Host);
  return RUN_ALL_TESTS();
}
