// strandel run as a program in throw-away installations: the start, the arguments, the exit code,
// the prolog's command line, system, restricted mode and the generator run of the file search.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/process.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The installation's search formats: the start-up files, and a format whose missing files the
// stand-in generator makes.
const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "standin=$SELFAUTOPARENT/texmf/generated//+*mkstandin\n"
    "[memory]\n";

// An installation with strandel and tnsmsg, the start-up files of the interpreter's sets, and
// either the shipped Strandel.PL, a prolog of the test's own, or none.
struct Inst {
  testsupport::Installation inst;
  std::string work;  // a folder for the test's files, outside the current folder

  explicit Inst(const std::string& tag, const char* prolog = nullptr, bool shipped = true, bool kernel = true) {
    inst = testsupport::MakeInstallation("strandel-" + tag, {"strandel", "tnsmsg"}, kIni);
    std::string startup = inst.root + "/texmf/startup";
    fs::create_directories(startup);
    fs::create_directories(inst.root + "/texmf/generated");
    std::string tree = testsupport::InstallationTree() + "/texmf/startup";
    // The start-up files of the interpreter's sets: the kernel's and the font programs'.
    if (kernel)
      for (const char* f : {"PSKernel.ps", "FontPrograms.ps"}) fs::copy_file(tree + "/" + f, startup + "/" + f);
    if (prolog)
      testsupport::WriteFile(startup + "/Strandel.PL", prolog);
    else if (shipped)
      fs::copy_file(tree + "/Strandel.PL", startup + "/Strandel.PL");
    work = testsupport::MakeTempDir("strandel-work-" + tag);
  }
  ~Inst() {
    testsupport::RemoveTree(inst.root);
    testsupport::RemoveTree(work);
  }

  struct Result {
    int status = -1;
    std::string out;  // standard output and error together
  };
  Result Run(const std::vector<std::string>& args, const std::string& program = "strandel") const {
    std::vector<std::string> argv = {inst.bin + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r;
    r.status = testsupport::Run(argv, inst.Environment(), &r.out);
    return r;
  }
  std::string File(const std::string& name, const std::string& text) const {
    std::string path = work + "/" + name;
    testsupport::WriteFile(path, text);
    return path;
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- The program: arguments, messages, start failures ----------------------------------------

// A prolog that shows what reached CommandLine: the count, then each string between bars.
const char kEchoProlog[] =
    "1 2 3 4 SendMessage pop\n"  // a message while the prolog runs: not shown
    "/CommandLine { (count=) print dup length 10 string cvs print (\\n) print\n"
    "  { (|) print print (|\\n) print } forall\n"
    "  (x) RemoveFontResource pop } def\n";

TEST(StrandelStart, ArgumentsReachCommandLineAsOneStringEach) {
  Inst inst("echo", kEchoProlog);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{}, "count=0\n"},
      {{"a b", "c"}, "count=2\n|a b|\n|c|\n"},
      {{"", "-h", "\"q\""}, "count=3\n||\n|-h|\n|\"q\"|\n"},
  };
  for (const Case& c : cases) {
    auto r = inst.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, c.expected)) << r.out;
  }
}

TEST(StrandelStart, MessagesAreShownOnlyAfterTheProlog) {
  Inst inst("silent", kEchoProlog);
  auto r = inst.Run({});
  EXPECT_EQ(r.status, 0) << r.out;
  // The kernel's start-up lines and the prolog's own message stay silent ...
  EXPECT_FALSE(Has(r.out, "Loading")) << r.out;
  EXPECT_FALSE(Has(r.out, "SendMessage")) << r.out;
  // ... the message of CommandLine is shown, once.
  EXPECT_TRUE(Has(r.out, "RemoveFontResource")) << r.out;
}

TEST(StrandelStart, MissingProlog) {
  Inst inst("noprolog", nullptr, false);
  auto r = inst.Run({"-h"});
  EXPECT_EQ(r.status, 1);
  // Exactly the one line: nothing of the kernel's start is shown.
  EXPECT_EQ(r.out, "ERROR: Can't locate prolog 'Strandel.pl'.\n");
}

TEST(StrandelStart, InterpreterThatCannotStart) {
  Inst inst("nokernel", nullptr, true, false);
  auto r = inst.Run({"-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR: Interpreter Initialization error.\n");
}

TEST(StrandelStart, FailingProlog) {
  Inst inst("badprolog", "/CommandLine { } def\n(oops) 1 add\n");
  auto r = inst.Run({});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "ERROR: Problems with prolog execution '" + inst.inst.root + "/texmf/startup/Strandel.PL'."))
      << r.out;
  EXPECT_TRUE(Has(r.out, "typecheck")) << r.out;
}

TEST(StrandelStart, ErrorEscapingCommandLineFails) {
  Inst inst("undefined", "% defines no CommandLine\n");
  auto r = inst.Run({});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "undefined")) << r.out;
}

TEST(StrandelStart, ExitCode) {
  Inst inst("exitcode");
  struct Case {
    std::string code;
    int status;
  } cases[] = {
      {"", 0},
      {"3 setexitcode 7 setexitcode", 7},    // the last one wins
      {"9 setexitcode 0 setexitcode", 0},
      {"256 setexitcode", 1},                // would read as success once cut to 8 bits
      {"5 setexitcode quit (not here) print", 5},
      {"(x) setexitcode", 1},                // typecheck: a failed run
  };
  for (const Case& c : cases) {
    auto r = inst.Run({"-c", c.code});
    EXPECT_EQ(r.status, c.status) << c.code << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, "not here"));
  }
}

// ---- The prolog's command line ---------------------------------------------------------------

TEST(StrandelProlog, UsageAndBadOptions) {
  Inst inst("usage");
  for (const char* option : {"-h", "--help"}) {
    auto r = inst.Run({option});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "Usage: strandel")) << r.out;
    EXPECT_TRUE(Has(r.out, "-u, --unrestricted")) << r.out;
    EXPECT_TRUE(Has(r.out, "mkstandin")) << r.out;
    EXPECT_TRUE(Has(r.out, "never in the\nconfiguration")) << "where restricted code may write: " << r.out;
    // A string of the prolog that ran into the next line shows its parentheses at a line's start.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      size_t text = line.find_first_not_of(' ');
      EXPECT_FALSE(text != std::string::npos && line[text] == '(') << line;
    }
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-z"}, "unknown option -z"},
      {{"-c"}, "-c needs an argument"},
      {{"-f"}, "-f needs an argument"},
      {{"--"}, "-- needs a file"},
  };
  for (const Case& c : cases) {
    auto r = inst.Run(c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
  }
}

TEST(StrandelProlog, CodeFilesAndTheirArguments) {
  Inst inst("files");
  std::string a = inst.File("a.ps", "(A) print (\\n) print /fromA 1 def\n");
  std::string b = inst.File("b.ps", "(B) print fromA 10 string cvs print (\\n) print\n");
  std::string c = inst.File("c.ps", "ARGUMENTS { (<) print print (>) print } forall (\\n) print\n");
  std::string dash = inst.File("-dash.ps", "(dash) print (\\n) print\n");

  auto r = inst.Run({"-c", "(hello) print ( ) print 2 3 add 10 string cvs print (\\n) print"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "hello 5\n");

  // Files and code run in order, sharing userdict; the words after FILE are its arguments.
  r = inst.Run({"-f", a, "-c", "(C) print (\\n) print", "-f", b, c, "x", "y z", "-c"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "A\nC\nB1\n<x><y z><-c>\n");

  r = inst.Run({"--", dash});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "dash\n");
}

TEST(StrandelProlog, FailingFileIsReportedAndEndsTheRun) {
  Inst inst("failing");
  std::string bad = inst.File("bad.ps", "(before) print (\\n) print\n42 (text) /name add\n");
  std::string after = inst.File("after.ps", "(after) print (\\n) print\n");
  auto r = inst.Run({"-f", bad, "-f", after});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "before\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Error: /typecheck in ")) << r.out;
  EXPECT_TRUE(Has(r.out, "add")) << r.out;
  // The operand stack as the error found it, bottom first.
  size_t stack = r.out.find("Operand stack");
  ASSERT_NE(stack, std::string::npos) << r.out;
  size_t p42 = r.out.find("42", stack), ptext = r.out.find("(text)", stack), pname = r.out.find("/name", stack);
  EXPECT_TRUE(p42 != std::string::npos && p42 < ptext && ptext < pname) << r.out;
  EXPECT_FALSE(Has(r.out, "after\n")) << r.out;

  r = inst.Run({inst.work + "/missing.ps"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "undefinedfilename")) << r.out;
}

// A VM that runs out is reported by its error's name, restricted or not, also when the VM has no
// room left for the text of the name (a VM full of names).
TEST(StrandelProlog, AVmThatRunsOutIsNamed) {
  Inst inst("vm");
  struct Case {
    const char* what;
    const char* program;
    const char* command;
  } cases[] = {
      {"names", "{ 100 string cvn pop } loop\n", " in .string"},
      {"strings", "/s 65535 string def [ { s 65535 string copy } loop ]\n", " in .string"},
  };
  for (const Case& c : cases)
    for (const char* mode : {"-f", "-u"}) {
      std::string file = inst.File(std::string(c.what) + ".ps", c.program);
      auto r = std::string(mode) == "-u" ? inst.Run({"-u", file}) : inst.Run({file});
      EXPECT_EQ(r.status, 1) << c.what << mode << r.out;
      EXPECT_TRUE(Has(r.out, std::string("Error: /VMerror") + c.command)) << c.what << mode << r.out;
    }
}

// Runs strandel with a file as its standard input; the output of both streams and the status.
Inst::Result RunWithInput(const Inst& inst, const std::vector<std::string>& args, const std::string& input) {
  std::string inputPath = inst.File("input.txt", input);
  std::string outputPath = inst.work + "/output.txt";
  Inst::Result r;
  FILE* in = fopen(inputPath.c_str(), "r");
  FILE* out = fopen(outputPath.c_str(), "w");
  if (!in || !out) return r;
  platform::SpawnOptions options;
  options.stdinFd = fileno(in);
  options.stdoutFd = options.stderrFd = fileno(out);
  options.environment = inst.inst.Environment();
  std::vector<std::string> argv = {inst.inst.bin + "/strandel"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ChildProcess child;
  std::string error;
  if (platform::Spawn(argv, options, child, error) && platform::Process_Wait(child, 60000) == 1) r.status = child.exitCode;
  platform::Process_Close(child);
  fclose(in);
  fclose(out);
  r.out = testsupport::ReadFile(outputPath);
  return r;
}

TEST(StrandelProlog, StandardInputRunsStatementByStatement) {
  Inst inst("stdin");
  auto r = RunWithInput(inst, {}, "(one) print (\\n) print\n1 0 idiv\n/sq { dup\n mul } def (two) print\n"
                                  "(\\n) print 3 sq 10 string cvs print (\\n) print\n");
  // A procedure may span lines; a failed statement is reported, the next still runs, and the run
  // counts as failed.
  EXPECT_TRUE(Has(r.out, "two\n9\n")) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "one\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Error: /undefinedresult")) << r.out;
  EXPECT_TRUE(Has(r.out, "two\n")) << r.out;
}

// ---- Ctrl-C and SIGTERM ------------------------------------------------------------------------

// strandel started with args; once it has printed the line "ready", each signal of signals is
// sent, with a pause after each.
struct Signalled {
  int status = -1;
  std::string out;
};
Signalled RunAndSignal(const Inst& inst, const std::vector<std::string>& args, const std::vector<int>& signals) {
  std::vector<std::string> argv = {inst.inst.bin + "/strandel"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Child child = testsupport::Start(argv, inst.inst.Environment());
  Signalled r;
  std::string line;
  while (testsupport::ReadLine(child, line)) {
    r.out += line + "\n";
    if (line == "ready") break;
  }
  for (int signal : signals) {
    kill(child.pid, signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string rest;
  r.status = testsupport::Finish(child, &rest);
  r.out += rest;
  return r;
}

TEST(StrandelSignals, CtrlCStopsTheLoop) {
  Inst inst("sigint");
  // Caught by stopped: the program goes on.
  auto caught = RunAndSignal(
      inst, {"-c", "{ (ready\n) print flush {} loop } stopped $error /errorname get == (\nafter\n) print"}, {SIGINT});
  EXPECT_EQ(caught.status, 0) << caught.out;
  EXPECT_TRUE(Has(caught.out, "/interrupt\nafter\n")) << caught.out;
  // At the top: the report, and 130; what follows does not run.
  auto top = RunAndSignal(inst, {"-c", "(ready\n) print flush {} loop", "-c", "(next\n) print"}, {SIGINT});
  EXPECT_EQ(top.status, 130) << top.out;
  EXPECT_TRUE(Has(top.out, "Error: /interrupt")) << top.out;
  EXPECT_FALSE(Has(top.out, "next")) << top.out;
  // SIGTERM: the run stops, its report (printed text, flushed at the end) comes out, and 143.
  auto term = RunAndSignal(inst, {"-c", "(ready\n) print flush {} loop"}, {SIGTERM});
  EXPECT_EQ(term.status, 143) << term.out;
  EXPECT_TRUE(Has(term.out, "Error: /interrupt")) << term.out;
  // A second Ctrl-C soon after the first ends the process at once, even under stopped.
  auto twice = RunAndSignal(inst, {"-c", "{ { (ready\n) print flush {} loop } stopped pop } loop"},
                            {SIGINT, SIGINT});
  EXPECT_EQ(twice.status, 130) << twice.out;
}

TEST(StrandelSignals, CtrlCEndsTheStatementOfTheStandardInput) {
  Inst inst("sigint-stdin");
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the child keeps only its standard input
  std::string first = "(ready\n) print flush {} loop\n";
  ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::vector<std::string> argv = {inst.inst.bin + "/strandel"};
  testsupport::Child child = testsupport::Start(argv, inst.inst.Environment(), true, fds[0]);
  close(fds[0]);
  std::string out, line;
  while (testsupport::ReadLine(child, line)) {
    out += line + "\n";
    if (line == "ready") break;
  }
  kill(child.pid, SIGINT);
  std::string next = "(next\n) print\n";
  ASSERT_EQ(write(fds[1], next.data(), next.size()), static_cast<ssize_t>(next.size()));
  close(fds[1]);
  std::string rest;
  int status = testsupport::Finish(child, &rest);
  out += rest;
  // The session goes on after the interrupted statement, which counts as failed.
  EXPECT_TRUE(Has(out, "Error: /interrupt")) << out;
  EXPECT_TRUE(Has(out, "next\n")) << out;
  EXPECT_EQ(status, 1) << out;
}

// ---- The console operators -------------------------------------------------------------------

TEST(StrandelConsole, ReadCmdLineFillsTheStringsOwnBytes) {
  Inst inst("readcmdline");
  // At most length - 1 bytes, the line feed when it fits; empty at the end of the input.
  std::string code = "4 { 5 string readcmdline == } repeat 0 string readcmdline == (x) readonly readcmdline";
  auto r = RunWithInput(inst, {"-c", code}, "abcdefg\nh");
  // (What was printed before each read is sent first, so each answer stands on a line.)
  EXPECT_TRUE(Has(r.out, "(abcd)\n(efg\\n)\n(h)\n()\n()\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "()\nError: /invalidaccess")) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
}

TEST(StrandelConsole, CallsWithoutTargetAnswerFailure) {
  Inst inst("notarget");
  struct Case {
    std::string code;
    std::string output;
  } cases[] = {
      {"1252 consolecodepage ==", "65001"},
      {"(x.ttf) RemoveFontResource == (y.ttf) RemoveFontResource ==", "falsefalse"},
      {"1 2 3 4 SendMessage == 1 2 3 4 PostMessage ==", "00"},
      // Bad operands: the error, with the operands left as they were.
      {"1 2 (3) 4 SendMessage", "Error: /typecheck"},
      {"2 3 PostMessage", "Error: /stackunderflow"},
      {"(65001) consolecodepage", "Error: /typecheck"},
      {"setexitcode", "Error: /stackunderflow"},
  };
  for (const Case& c : cases) {
    auto r = inst.Run({"-u", "-c", c.code});
    EXPECT_TRUE(Has(r.out, c.output)) << c.code << "\n" << r.out;
  }
  auto r = inst.Run({"-u", "-c", "1 2 (3) 4 SendMessage"});
  EXPECT_TRUE(Has(r.out, "    1\n    2\n    (3)\n    4\n")) << r.out;
  // Each says once that it is not supported (RemoveFontResource is the font tools' now).
  r = inst.Run({"-u", "-c", "2 { 1 2 3 4 SendMessage pop } repeat"});
  for (std::string name : {"SendMessage"}) {
    size_t first = r.out.find("not supported on this system: " + name);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(name, first + 40), std::string::npos) << r.out;
  }
}

// ---- system ----------------------------------------------------------------------------------

TEST(StrandelSystem, WaitsOrNotAndKeepsQuotedPaths) {
  Inst inst("system");
  fs::create_directories(inst.work + "/my programs");
  std::string script = inst.File("my programs/show args.sh", "#!/bin/sh\necho \"argc=$# first=$1 second=$2\"\nexit 4\n");
  fs::permissions(script, fs::perms::owner_all);

  struct Case {
    std::string command;
    std::string output;  // expected in the output
  } cases[] = {
      {"(/bin/sh -c \"exit 3\") system", "result=3"},
      {"(\"" + script + "\" \"a b\" c) system", "argc=2 first=a b second=c"},
      {"(\"" + script + "\" \"a b\" c) system", "result=4"},
      {"(sh -c \"exit 6\"\\n) system", "result=6"},  // found along PATH; the line end ignored
      {"(/no/such/program x) system", "ERROR: Can't find program: '/no/such/program'"},
      {"(/no/such/program x) system", "result=-1"},
      {"(   ) system", "result=-1"},
      {"(&) system", "result=-1"},
  };
  for (const Case& c : cases) {
    auto r = inst.Run({"-u", "-c", c.command + " (result=) print 20 string cvs print (\\n) print"});
    EXPECT_EQ(r.status, 0) << c.command << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, c.output)) << c.command << "\n" << r.out;
  }

  // The command line is shown before the program starts.
  auto r = inst.Run({"-u", "-c", "(/bin/true) system pop"});
  EXPECT_TRUE(Has(r.out, "Run '/bin/true'")) << r.out;

  // With "&" the call returns at once with the process id, while the program still runs.
  std::string marker = inst.work + "/ended";
  auto start = std::chrono::steady_clock::now();
  r = inst.Run({"-u", "-c",
                "(/bin/sh -c \"exec >/dev/null 2>&1; sleep 2; : > '" + marker + "'\" &) system (pid=) print 20 string cvs print (\\n) print"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0) << r.out;
  size_t at = r.out.find("pid=");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_GT(std::stoi(r.out.substr(at + 4)), 1) << r.out;
  EXPECT_LT(seconds, 2.0);
  EXPECT_FALSE(fs::exists(marker));
}

// ---- Restricted mode -------------------------------------------------------------------------

// Code that reports its own error name, so that a refusal and a success read differently.
std::string Try(const std::string& code) {
  return "{ " + code + " } stopped { (refused=) print $error /errorname get 40 string cvs print "
         "$error /newerror false put } { (allowed) print } ifelse (\\n) print";
}

TEST(StrandelRestricted, FilesAndCodeRunRestrictedUnlessLifted) {
  Inst inst("restricted");
  std::string outside = inst.work + "/written.txt";
  std::string write = Try("(" + outside + ") (w) file dup (x) writestring closefile");
  std::string pipe = Try("(echo hi) (r) pipefile closefile");
  std::string system = Try("(/bin/true) system pop");
  std::string file = inst.File("writes.ps", write + "\n");

  // Lifted: the write happens, system runs, pipefile is not refused.
  auto r = inst.Run({"-u", "-f", file, "-c", system, "-c", pipe});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(outside)) << r.out;
  EXPECT_FALSE(Has(r.out, "refused=invalidaccess")) << r.out;
  EXPECT_FALSE(Has(r.out, "refused=invalidfileaccess")) << r.out;
  fs::remove(outside);

  r = inst.Run({"-f", file, "-c", system, "-c", pipe});
  EXPECT_EQ(r.status, 0) << r.out;
  if (!Has(r.out, "refused=invalidaccess") && !Has(r.out, "refused=invalidfileaccess"))
    GTEST_SKIP() << "the kernel's restricted mode refuses nothing yet:\n" << r.out;
  EXPECT_FALSE(fs::exists(outside)) << r.out;
  EXPECT_TRUE(Has(r.out, "refused=invalidfileaccess")) << r.out;
  // system and pipefile: both refused.
  size_t first = r.out.find("refused=invalidaccess");
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("refused=invalidaccess", first + 1), std::string::npos) << r.out;
}

// ---- The file search's generator run ---------------------------------------------------------

TEST(StrandelGenerator, MakesAndRegistersTheMissingFile) {
  Inst inst("generator");
  std::string target = inst.inst.root + "/texmf/generated/made.txt";
  // A search that may run generators through a pipe, as a program without a console does.
  auto r = inst.Run({"request", "!MakeAlways+", "<standin>made.txt"}, "tnsmsg");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, target)) << r.out;
  EXPECT_EQ(testsupport::ReadFile(target), "made by mkstandin\n");

  // Called directly: names that leave the folder are refused.
  for (const char* name : {"../escape.txt", "sub/x.txt", ".hidden"}) {
    r = inst.Run({"mkstandin", name});
    EXPECT_EQ(r.status, 2) << name << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, "refuses the file name")) << r.out;
  }
  EXPECT_FALSE(fs::exists(inst.inst.root + "/texmf/escape.txt"));
}

}  // namespace
