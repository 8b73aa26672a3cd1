// The PostScript test files and the test host, run as a program in a throw-away installation; and
// the cross-check of the cases where this interpreter and Ghostscript must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The scripts are read from the source tree, without going through Host. TableNames depends on
// that, since it runs before the environment is set up.
std::string PsDir() { return testsupport::SourceTree() + "/scrivon/pskernel/tests/ps"; }

// One installation for the whole program: pshost, the library and the kernel's prolog.
class Host : public ::testing::Environment {
 public:
  // The new installation has no prolog, and pshost does not start without one (see
  // MissingPrologStopsTheStart), so it is copied in. Inst() dereferences current_, so it may be
  // used only once this has run.
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("pshost", {"pshost"});
    fs::create_directories(inst_.root + "/texmf/startup");
    fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/PSKernel.ps",
                  inst_.root + "/texmf/startup/PSKernel.ps");
    current_ = this;
  }
  void TearDown() override { testsupport::RemoveTree(inst_.root); }
  static const testsupport::Installation& Inst() { return current_->inst_; }

 private:
  testsupport::Installation inst_;
  static inline Host* current_ = nullptr;
};

struct HostRun {
  // Stays -1 until Finish gives the exit status. The tests expect 0 for success, 1 for a
  // PostScript error, 2 for wrong usage, 3 for a failed start and 130 for an interrupt.
  int status = -1;
  std::string out;  // standard output (with standard error when merged)
};

// Runs pshost to its end and collects what it printed. Without mergeStderr, text on standard error
// is missing from out, so a test for such a message has to ask for merging.
HostRun Pshost(const std::vector<std::string>& args, bool mergeStderr = false) {
  std::vector<std::string> argv = {Host::Inst().bin + "/pshost"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Child child = testsupport::Start(argv, Host::Inst().Environment(), mergeStderr);
  HostRun r;
  r.status = testsupport::Finish(child, &r.out);
  return r;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Splits text into lines without trailing spaces and carriage returns, so that such differences do
// not count in the comparison with Ghostscript. Empty lines are kept, which keeps the line numbers
// true.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// ---- The tables ----------------------------------------------------------------------------

// Every .ps file here but the harness and the cross-check is a table; a new table needs no edit.
std::vector<std::string> TableNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(PsDir())) {
    std::string stem = entry.path().stem().string();
    if (entry.path().extension() == ".ps" && stem != "harness" && stem != "crosscheck") names.push_back(stem);
  }
  // A directory is listed in no fixed order; sorting keeps the order of the tests the same from
  // run to run.
  std::sort(names.begin(), names.end());
  return names;
}

class Table : public ::testing::TestWithParam<std::string> {};

TEST_P(Table, EveryCasePasses) {
  std::string file = PsDir() + "/" + GetParam() + ".ps";
  HostRun r = Pshost({"-q", PsDir() + "/harness.ps", file});
  // The status alone is not enough. The summary must be there, which catches a script that ends
  // early, and it must not begin with 0 passed, which catches a table that ran no case.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "FAIL:")) << r.out;
  EXPECT_TRUE(Contains(r.out, " passed, 0 failed")) << r.out;
  EXPECT_FALSE(Contains(r.out, "RESULT: 0 passed")) << r.out;
}

// The file stem becomes part of the test name, and GoogleTest accepts only letters, digits and
// underscores there, so a table's file name must keep to these.
INSTANTIATE_TEST_SUITE_P(Files, Table, ::testing::ValuesIn(TableNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ---- Messages the tables cause ---------------------------------------------------------------

TEST(Messages, ErrorHandlersThatCannotRunAreReported) {
  // Standard error is merged in because the table test above does not see it. Only the messages
  // are checked here; whether the cases pass is that test's business.
  HostRun r = Pshost({"-q", PsDir() + "/harness.ps", PsDir() + "/errors.ps"}, true);
  EXPECT_TRUE(Contains(r.out, "ERROR: ignore recursive calling error handler for typecheck")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ERROR: ignore invalid type error handler for typecheck")) << r.out;
}

TEST(Messages, ScannerReportsWhatItRefusesOrSkips) {
  HostRun r = Pshost({PsDir() + "/harness.ps", PsDir() + "/scanner.ps", PsDir() + "/faults.ps"}, true);
  EXPECT_TRUE(Contains(r.out, "Invalid code scanned in hex string: G")) << r.out;
  EXPECT_TRUE(Contains(r.out, "PS_token: Too many }}}}}'s, more then {{{{'s, check your files")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ERROR: Too long ascii string, pool overflow...")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ERROR: Too long hex string, pool overflow...")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ERROR: Stack overflow in reading ASCII85 string.")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ERROR: Operand stack overflow in process of procedure collection")) << r.out;
}

// ---- The host ----------------------------------------------------------------------------------

TEST(Pshost, HelpAndUsage) {
  HostRun help = Pshost({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "Usage: pshost")) << help.out;
  // Wrong usage has its own status, 2, both for an unknown option and for -c without a program
  // after it.
  EXPECT_EQ(Pshost({"--bogus"}, true).status, 2);
  EXPECT_EQ(Pshost({"-c"}, true).status, 2);
}

TEST(Pshost, PrintedTextGoesToStandardOutput) {
  HostRun r = Pshost({"-q", "-c", "(hello) print (\\n) print 1 2 add 10 string cvs print"});
  EXPECT_EQ(r.status, 0);
  // The program prints no newline after the 3; the last one comes from the host.
  EXPECT_EQ(r.out, "hello\n3\n");
}

TEST(Pshost, ErrorsAreReportedAndFailTheRun) {
  // The failed add leaves its operands on the stack, as the report shows. The second program
  // succeeds, yet the status stays 1.
  HostRun r = Pshost({"-q", "-c", "1 (a) add", "-c", "(after) print"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "ERROR: typecheck; OffendingCommand: .add.")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Operand stack: [1 (a)]")) << r.out;
  EXPECT_TRUE(Contains(r.out, "after")) << r.out;  // the next run still runs
}

// A VM full of names has no room for the text of the error's name: it is named all the same.
TEST(Pshost, AVmThatRunsOutIsNamed) {
  // Each turn takes a new 100-byte string and merely drops the reference. Nothing in the loop
  // gives the memory back, so string is the operator that finds the VM full.
  HostRun r = Pshost({"-q", "-c", "{ 100 string cvn pop } loop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "VMerror; OffendingCommand: .string.")) << r.out;
}

TEST(Pshost, MissingFileFailsTheRun) {
  HostRun r = Pshost({"-q", Host::Inst().root + "/no-such-file.ps"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "ERROR: undefinedfilename")) << r.out;
}

TEST(Pshost, UncaughtStopAndSyntaxErrorFailTheRun) {
  // Neither stop nor exit has an enclosing context to end here, and both count as a failed run.
  EXPECT_EQ(Pshost({"-q", "-c", "stop"}).status, 1);
  EXPECT_EQ(Pshost({"-q", "-c", "exit"}).status, 1);
  HostRun r = Pshost({"-q", "-c", "1 { 2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "ERROR: syntaxerror")) << r.out;
}

TEST(Pshost, PrologDefinesWhatTheKernelLeavesToIt) {
  // Three results are printed in a row: 2 from get; 5, because store changes the outer v where def
  // would have left it at 1; and true with rangecheck, from a dictionary with a key but no value.
  // The error is caught by stopped, so the status is 0.
  HostRun r = Pshost({"-q", "-c",
                  "<< /a 1 /b 2 >> /b get 10 string cvs print "
                  "/v 1 def 1 dict begin /v 5 store end v 10 string cvs print "
                  "{ << /odd >> } stopped 10 string cvs print $error /errorname get 20 string cvs print"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "25truerangecheck\n");
}

TEST(Pshost, CtrlCEndsTheRunWith130) {
  // The flush sends the line out before the endless loop starts. The signal must wait for that
  // line, or it could arrive while pshost is still starting.
  std::vector<std::string> argv = {Host::Inst().bin + "/pshost", "-c", "(ready\n) print flush {} loop", "-c", "(next) ="};
  testsupport::Child child = testsupport::Start(argv, Host::Inst().Environment());
  std::string out, line;
  while (testsupport::ReadLine(child, line) && line != "ready") out += line + "\n";
  kill(child.pid, SIGINT);
  // 130 is 128 + 2, the number of SIGINT. Unlike an ordinary error, an interrupt also keeps the
  // next -c program from running.
  EXPECT_EQ(testsupport::Finish(child, &out), 130) << out;
  EXPECT_TRUE(Contains(out, "ERROR: interrupt")) << out;
  EXPECT_FALSE(Contains(out, "next")) << out;
}

TEST(Pshost, DeepRecursionEndsInAnErrorNotACrash) {
  // The call is the last step of f, and even so it is expected to use up the execution stack
  // instead of looping for ever.
  HostRun r = Pshost({"-q", "-c", "/f { f } def f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "ERROR: execstackoverflow")) << r.out;
}

// Literals of every kind read from a file fill the operand stack until stackoverflow, which names
// the literal that found it full; the rest of the file does not run.
TEST(Pshost, LiteralsOfAFileOverflowTheOperandStack) {
  std::string file = Host::Inst().root + "/literals.ps";
  std::string text = "(start) print\n";
  // Each line pushes six literals, 360000 in all. The one named in the error, /n, is third in its
  // line, so the stack is full after a multiple of six plus two; another stack size can change the
  // name expected below.
  for (int i = 0; i < 60000; i++) text += "7 (s) /n {p} <41> 2.5\n";
  testsupport::WriteFile(file, text + "(not reached) print\n");
  HostRun r = Pshost({"-q", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "startERROR: stackoverflow; OffendingCommand: /n\n")) << r.out.substr(0, 300);
  EXPECT_FALSE(Contains(r.out, "not reached"));
}

TEST(Pshost, RunningAFileFromPostScript) {
  std::string file = Host::Inst().root + "/part.ps";
  testsupport::WriteFile(file, "/fromfile 42 def (in file) print\n");
  // The definition made by the file has to outlive run, since fromfile is printed after it.
  HostRun r = Pshost({"-q", "-c", "(" + file + ") run fromfile 10 string cvs print"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "in file42\n");
}

TEST(Pshost, QuitEndsAtOnceWithStatusZero) {
  // The second program would fail with a typecheck, so status 0 also shows that quit keeps it from
  // starting.
  HostRun r = Pshost({"-q", "-c", "(before) print quit (after) print", "-c", "1 (a) add"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "before\n");
}

// ---- Start-up failures -----------------------------------------------------------------------

TEST(Startup, PrologThatFailsStopsTheStart) {
  std::string dir = Host::Inst().root + "/broken-startup";
  testsupport::WriteFile(dir + "/PSKernel.ps", "1 (a) add\n");
  std::vector<std::string> env = Host::Inst().Environment();
  // Points the start-up search at a directory whose prolog fails at once, and leaves the shared
  // installation as it is for the other tests.
  env.push_back("VARNEL_STARTUP_PATH=" + dir);
  testsupport::Child child = testsupport::Start({Host::Inst().bin + "/pshost", "-c", "1"}, env, true);
  std::string out;
  EXPECT_EQ(testsupport::Finish(child, &out), 3);
  EXPECT_TRUE(Contains(out, "ERROR: Problems with loading of: " + dir + "/PSKernel.ps")) << out;
  EXPECT_TRUE(Contains(out, "ERROR: Interpreter Initialization error.")) << out;
}

TEST(Startup, MissingPrologStopsTheStart) {
  // Needs an installation of its own, because the shared one holds the prolog. The checks are
  // EXPECT and not ASSERT, so the removal at the end is reached even when one fails.
  testsupport::Installation bare = testsupport::MakeInstallation("pshost-bare", {"pshost"});
  testsupport::Child child = testsupport::Start({bare.bin + "/pshost", "-c", "1"}, bare.Environment(), true);
  std::string out;
  EXPECT_EQ(testsupport::Finish(child, &out), 3);
  EXPECT_TRUE(Contains(out, "Can't locate PSKERNEL.VM")) << out;
  EXPECT_TRUE(Contains(out, "ERROR: Can't locate: <VM>PSKernel")) << out;
  testsupport::RemoveTree(bare.root);
}

// ---- Against Ghostscript ---------------------------------------------------------------------

TEST(CrossCheck, SameResultsAsGhostscript) {
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  std::string file = PsDir() + "/crosscheck.ps";
  // Standard error is merged, so a Ghostscript error message would show up as a line that differs.
  testsupport::Child gs = testsupport::Start({"/usr/bin/gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", file}, {}, true);
  std::string expected;
  ASSERT_EQ(testsupport::Finish(gs, &expected), 0) << expected;
  HostRun ours = Pshost({"-q", file});
  EXPECT_EQ(ours.status, 0) << ours.out;
  std::vector<std::string> a = Lines(expected), b = Lines(ours.out);
  // Guards against two runs that agree because both printed next to nothing.
  EXPECT_GT(a.size(), 60u);
  // This has to be an ASSERT: the loop below indexes b by the size of a and would run past its end
  // if b were shorter.
  ASSERT_EQ(a.size(), b.size()) << "gs:\n" << expected << "\nours:\n" << ours.out;
  for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(b[i], a[i]) << "line " << i + 1;
}

}  // namespace

// A main of its own is needed to register the environment before RUN_ALL_TESTS, which calls its
// SetUp ahead of the first test. GoogleTest takes ownership of the Host, so it is not deleted
// here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Host);
  return RUN_ALL_TESTS();
}
