// Command lines, process start and wait, and pipe streams.
//
// The test program is its own helper child: started with PROCESS_TEST_HELPER set it does the
// helper's work (below) before any test runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "testsupport.h"

namespace {

// ---- the helper ---------------------------------------------------------------------------
//
// Prints "argc=N" and each argument in brackets; then, as the environment asks:
//   HELPER_STDIN=1        prints "stdin=[...]" with everything it read
//   HELPER_STDERR=text    writes the text and a newline to its error output
//   HELPER_ECHO=NAME      prints "NAME=[value]" (or "NAME unset")
//   HELPER_FD=n           prints "fd n: [...]" with what it reads from descriptor n
//   HELPER_GRANDCHILD=ms  starts a copy of itself that sleeps ms, prints its pid, and ends
//   HELPER_SLEEP=ms       sleeps before it ends
//   HELPER_EXIT=n         ends with exit code n (a negative n: killed by signal -n)
int HelperMain(int argc, char** argv) {
  if (const char* ms = getenv("HELPER_GRANDCHILD")) {
    platform::SpawnOptions options;
    // A name without "=" removes the variable. HELPER_GRANDCHILD has to go, or the copy would
    // start a further copy instead of sleeping.
    options.environment = {"HELPER_GRANDCHILD", std::string("HELPER_SLEEP=") + ms, "HELPER_EXIT"};
    platform::ChildProcess child;
    std::string error;
    int null = open("/dev/null", O_WRONLY);
    // The grandchild must not inherit the output pipe: it would hold the write end open, and the
    // test reading the pid would wait until the sleep is over.
    options.stdoutFd = null;
    if (!platform::Spawn({"/proc/self/exe"}, options, child, error)) return 99;
    printf("%d\n", child.pid);
    // _exit does not flush stdio, so without this the pid would be lost when the output is a pipe.
    fflush(stdout);
    _exit(0);  // the grandchild is not ours to wait for
  }
  // The program name is not counted, which matches what Expected() builds from the arguments
  // alone.
  printf("argc=%d\n", argc - 1);
  for (int i = 1; i < argc; i++) printf("[%s]\n", argv[i]);
  if (getenv("HELPER_STDIN")) {
    std::string in;
    char buffer[4096];
    ssize_t n;
    while ((n = read(0, buffer, sizeof buffer)) > 0) in.append(buffer, static_cast<size_t>(n));
    printf("stdin=[%s]\n", in.c_str());
  }
  if (const char* name = getenv("HELPER_ECHO")) {
    const char* value = getenv(name);
    if (value) printf("%s=[%s]\n", name, value);
    else printf("%s unset\n", name);
  }
  if (const char* fdText = getenv("HELPER_FD")) {
    int fd = atoi(fdText);
    // Zeroed and read one byte short of its size, so the text is terminated however much arrives.
    char buffer[256] = {};
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    printf("fd %d: [%s]\n", fd, n > 0 ? buffer : "");
  }
  // The arguments have to leave the buffer before the error text is written: when both streams
  // share one pipe, the test expects them in this order. It also saves the output when the helper
  // is about to kill itself.
  fflush(stdout);
  if (const char* text = getenv("HELPER_STDERR")) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
  }
  if (const char* ms = getenv("HELPER_SLEEP")) usleep(static_cast<useconds_t>(atoi(ms)) * 1000);
  int code = getenv("HELPER_EXIT") ? atoi(getenv("HELPER_EXIT")) : 0;
  // -9 raises signal 9, so the parent sees a death by signal and not an exit code.
  if (code < 0) raise(-code);
  return code;
}

// The constructor of the global object below runs before main, so a process started as the helper
// does its work and ends without reaching the test framework. Without PROCESS_TEST_HELPER it
// returns at once and the tests run as usual.
struct HelperStart {
  HelperStart() {
    if (!getenv("PROCESS_TEST_HELPER")) return;
    std::vector<std::string> args;
    // A constructor is given no argc and argv, so the arguments are read back from the kernel,
    // which stores them one after another, each ended by a zero byte.
    FILE* f = fopen("/proc/self/cmdline", "re");
    std::string arg;
    int c;
    while (f && (c = fgetc(f)) != EOF) {
      // Splitting at each zero byte keeps empty arguments: "p", zero, zero gives "p" and "".
      if (c == 0) {
        args.push_back(arg);
        arg.clear();
      } else {
        arg += static_cast<char>(c);
      }
    }
    if (f) fclose(f);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change from here on. The null
    // pointer added afterwards ends the list, as it does for main.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(stdout);
    // HelperMain has flushed its output by now, and _exit keeps main and the tests from starting.
    _exit(HelperMain(static_cast<int>(args.size()), argv.data()));
  }
} g_helperStart;

std::string SelfPath() { return platform::ProgramPath(); }

// ---- command lines --------------------------------------------------------------------------

using Words = std::vector<std::string>;

TEST(CommandLine, SplitsByTheRunTimeRules) {
  struct Case {
    const char* line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog  a   b\tc ", {"prog", "a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" arg", {"C:\\Program Files\\x.exe", "arg"}},
      {"\"/dir with blanks/p\" \"an arg\"", {"/dir with blanks/p", "an arg"}},
      {"p \"\"", {"p", ""}},
      {"p \"\" \"\" x", {"p", "", "", "x"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \\\"a\\\"", {"p", "\"a\""}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},       // 2n backslashes: n, and the quote groups
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},         // 2n+1: n and a literal quote
      {"p a\\\\b", {"p", "a\\\\b"}},             // not before a quote: literal
      {"p \"a\\\\\"", {"p", "a\\"}},
      {"p \"a \"\"b\"\" c\"", {"p", "a \"b\" c"}},  // "" inside quotes is one quote
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"pro\"g ram\" x", {"prog ram", "x"}},
      {"C:\\dir\\prog.exe a", {"C:\\dir\\prog.exe", "a"}},  // backslashes are plain in the program
      {"\"p\\\" x", {"p\\", "x"}},
      {"p $(touch x) `id` ; | & > *", {"p", "$(touch", "x)", "`id`", ";", "|", "&", ">", "*"}},
  };
  for (const Case& c : cases) {
    Words words;
    std::string error;
    ASSERT_TRUE(platform::SplitCommandLine(c.line, words, error)) << c.line;
    EXPECT_EQ(words, c.words) << "line: " << c.line;
  }
}

TEST(CommandLine, RefusesControlCharacters) {
  // Control characters are refused in the program name as well as in the arguments. The tab is the
  // exception, since it separates words, as the check at the end shows.
  for (const char* line : {"p a\nb", "p\r", "p \x01", "p \x1b[0m", "p \x7f", "p\na"}) {
    Words words;
    std::string error;
    EXPECT_FALSE(platform::SplitCommandLine(line, words, error)) << line;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(platform::HasControlCharacter(line));
  }
  EXPECT_FALSE(platform::HasControlCharacter("plain text"));
  Words words;
  std::string error;
  EXPECT_TRUE(platform::SplitCommandLine("p\ta", words, error));  // a tab separates words
  EXPECT_EQ(words, (Words{"p", "a"}));
}

// A '<' outside quotes takes the next word as the input's name, and both leave the argument list.
// With "p <one <two" only p remains, and the last name, two, counts. In "p \\\"<in" the escaped
// quote opens no quoted part, so the '<' still redirects.
TEST(CommandLine, CutsInputRedirection) {
  struct Case {
    const char* line;
    Words words;
    const char* input;  // null: none
  };
  const Case cases[] = {
      {"p a <in b", {"p", "a", "b"}, "in"},
      {"p a < in b", {"p", "a", "b"}, "in"},
      {"p <\"my file.txt\" b", {"p", "b"}, "my file.txt"},
      {"p a<in", {"p", "a"}, "in"},
      {"p \"a<b\"", {"p", "a<b"}, nullptr},
      {"p \\\"<in", {"p", "\""}, "in"},
      {"p <one <two", {"p"}, "two"},
      {"\"/a b/p\"<in x", {"/a b/p", "x"}, "in"},
  };
  for (const Case& c : cases) {
    platform::CommandLine parsed;
    std::string error;
    ASSERT_TRUE(platform::ParseCommandLine(c.line, true, parsed, error)) << c.line;
    EXPECT_EQ(parsed.argv, c.words) << c.line;
    EXPECT_EQ(parsed.hasInput, c.input != nullptr) << c.line;
    if (c.input) {
      EXPECT_EQ(parsed.input, c.input) << c.line;
    }
  }
  platform::CommandLine parsed;
  std::string error;
  ASSERT_TRUE(platform::ParseCommandLine("\"unterminated prog", true, parsed, error));
  // Parsing succeeds and only sets a flag here; the failures test below shows Pipe_Open turning
  // such a line down.
  EXPECT_TRUE(parsed.unterminatedProgram);
}

// Arguments that come apart or change if one layer quotes them wrongly: blanks, quotes,
// backslashes before quotes, empty text, '<' and shell syntax. The ones with touch would leave a
// file named PWNED in the current folder if a shell ever read them, and ExpectNothingExtraRan
// searches for that name.
const Words kHostile = {
    "plain",       "with blank",      "a\"b",          "\"quoted\"", "$(touch PWNED)", "`touch PWNED`",
    "; touch PWNED", "| touch PWNED", "it's",          "back\\",     "back\\\\",       "\\\"",
    "a\\\\\"b",    "",                "<in",           "x<y",        "tab\tin",        "* ? [a]",
    "trail\\ ",    "\"\"",
};

TEST(CommandLine, QuotingGivesEveryArgumentBack) {
  Words argv = {"/dir with blanks/prog"};
  argv.insert(argv.end(), kHostile.begin(), kHostile.end());
  // Joining and splitting have to be exact inverses, for the program name with its blanks too; the
  // whole list is compared, so a lost empty argument would show.
  std::string line = platform::JoinCommandLine(argv);
  Words back;
  std::string error;
  ASSERT_TRUE(platform::SplitCommandLine(line, back, error));
  EXPECT_EQ(back, argv) << line;
  platform::CommandLine parsed;
  ASSERT_TRUE(platform::ParseCommandLine(line, true, parsed, error));
  EXPECT_FALSE(parsed.hasInput) << "a quoted '<' is no redirection";
  EXPECT_EQ(parsed.argv, argv);
}

// ---- pipes and processes --------------------------------------------------------------------

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("process");
    helperDir_ = dir_ + "/dir with blanks";
    std::filesystem::create_directories(helperDir_);
    helper_ = helperDir_ + "/helper prog";
    // The helper is a link to this very program under a path with blanks, so each command that
    // names it has to quote it properly.
    std::filesystem::create_symlink(SelfPath(), helper_);
    // Inherited by the children started from here on. This process is not affected, because its
    // own check ran before main.
    setenv("PROCESS_TEST_HELPER", "1", 1);
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);  // where a hostile name would make its file
    // The flags are one setting for the whole process, so a value left by another test is cleared
    // first.
    platform::Pipe_Flags(0);
  }
  void TearDown() override {
    // Everything a test may have set is removed, since the environment would pass it on to the
    // helpers of later tests.
    for (const char* name : {"PROCESS_TEST_HELPER", "HELPER_STDIN", "HELPER_STDERR", "HELPER_ECHO", "HELPER_FD",
                             "HELPER_GRANDCHILD", "HELPER_SLEEP", "HELPER_EXIT"})
      unsetenv(name);
    platform::SetWaitPumpHook(nullptr);
    // The current folder lies in the tree about to be removed, so it is left first.
    std::filesystem::current_path(oldCwd_);
    testsupport::RemoveTree(dir_);
  }

  // Runs a read pipe to its end; returns what it printed, `code` gets the exit code.
  static std::string ReadAll(FILE* pipe, int* code = nullptr) {
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // Closed only after everything is read: the close waits for the child, and a child blocked on
    // a full pipe would not end.
    int rc = platform::Pipe_Close(pipe);
    if (code) *code = rc;
    return out;
  }

  std::string Run(const std::string& command, int* code = nullptr) {
    FILE* pipe = platform::Pipe_Open(command.c_str(), "r");
    // EXPECT and a return stand here in place of ASSERT, which can only be used in functions that
    // return nothing.
    EXPECT_NE(pipe, nullptr) << platform::Pipe_Error();
    if (!pipe) return {};
    return ReadAll(pipe, code);
  }

  // Has to match the first lines printed by HelperMain character by character.
  static std::string Expected(const Words& args) {
    std::string out = "argc=" + std::to_string(args.size()) + "\n";
    for (const std::string& a : args) out += "[" + a + "]\n";
    return out;
  }

  void ExpectNothingExtraRan() {
    // The whole tree is searched, not just the current folder of the test, since a stray command
    // could have run elsewhere below it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
      EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos) << entry.path();
  }

  std::string dir_, helperDir_, helper_;
  std::filesystem::path oldCwd_;
};

TEST_F(ProcessTest, QuotedProgramArgumentsAndRedirectedInput) {
  std::string input = dir_ + "/in put.txt";
  testsupport::WriteFile(input, "the input\nsecond line");
  setenv("HELPER_STDIN", "1", 1);
  // The redirection stands between two arguments, so this also shows that the word after it is
  // still passed on.
  std::string out = Run("\"" + helper_ + "\" first <\"" + input + "\" second");
  EXPECT_EQ(out, Expected({"first", "second"}) + "stdin=[the input\nsecond line]\n");
  EXPECT_STREQ(platform::Pipe_Error(), "OK");

  // /dev/null, also in its backslashed form, gives an empty input.
  EXPECT_EQ(Run("\"" + helper_ + "\" <\\dev\\null"), Expected({}) + "stdin=[]\n");
}

TEST_F(ProcessTest, ErrorOutputJoinsThePipeOnlyWithTheFlag) {
  setenv("HELPER_STDERR", "to the error output", 1);
  std::string command = "\"" + helper_ + "\" x";
  // The call returns the flags as they were before: 0 here from SetUp, and the new value at the
  // next call.
  EXPECT_EQ(platform::Pipe_Flags(platform::kPipeMergeStderr), 0);
  EXPECT_EQ(platform::Pipe_Flags(-1), platform::kPipeMergeStderr) << "a negative argument only reads";
  EXPECT_EQ(Run(command), Expected({"x"}) + "to the error output\n");

  // Without the flag the child's error output is ours.
  platform::Pipe_Flags(0);
  std::string caught = dir_ + "/stderr.txt";
  // A copy of descriptor 2 is kept, then the file takes its place; the child inherits the
  // descriptor, so its error text lands in the file.
  int saved = dup(2);
  int file = open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);
  std::string out = Run(command);
  // Restored before the checks, so that a failure's own messages do not go into the file.
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(out, Expected({"x"}));
  EXPECT_EQ(testsupport::ReadFile(caught), "to the error output\n");
}

TEST_F(ProcessTest, CloseGivesTheExitCode) {
  struct Case {
    const char* exit;
    int code;
  };
  // A child killed by a signal gives 128 plus the signal's number: the helper's -9 becomes 137.
  for (const Case& c : {Case{"0", 0}, Case{"1", 1}, Case{"42", 42}, Case{"255", 255}, Case{"-9", 128 + 9}}) {
    setenv("HELPER_EXIT", c.exit, 1);
    // A start value that none of the cases expects, so a code that was not filled in shows up.
    int code = -100;
    Run("\"" + helper_ + "\"", &code);
    EXPECT_EQ(code, c.code) << "exit " << c.exit;
  }
}

TEST_F(ProcessTest, WritePipeFeedsTheChild) {
  setenv("HELPER_STDIN", "1", 1);
  std::string output = dir_ + "/out.txt";
  // The child's output stays ours: catch it in a file.
  int saved = dup(1);
  int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 1);
  close(file);
  FILE* pipe = platform::Pipe_Open(("\"" + helper_ + "\" w").c_str(), "wb");
  ASSERT_NE(pipe, nullptr) << platform::Pipe_Error();
  fputs("fed through the pipe", pipe);
  // The helper reads its input to the end, so it finishes only when this close ends the stream.
  // The close then waits for it, and the file is complete when it is read below.
  int code = platform::Pipe_Close(pipe);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testsupport::ReadFile(output), Expected({"w"}) + "stdin=[fed through the pipe]\n");
}

TEST_F(ProcessTest, FailuresHaveTheirTexts) {
  struct Case {
    std::string command, mode, text;
  };
  const Case cases[] = {
      {"\"" + helper_ + "\"", "x", "popen: invalid mode x\n"},
      {"\"" + helper_ + " a", "r", "popen: malformed command (\" not terminated)\n"},
      {"\"" + helper_ + "\" <" + dir_ + "/absent", "r", "popen: error openning file: '" + dir_ + "/absent'\n"},
      {dir_ + "/no-such-program", "r", "popen: CreateProcess 2\n"},
      {"helper\nrm", "r", "popen: control character in command\n"},
  };
  for (const Case& c : cases) {
    // The error text is read straight after each failed open, since every case leaves its own text
    // behind.
    EXPECT_EQ(platform::Pipe_Open(c.command.c_str(), c.mode.c_str()), nullptr) << c.command;
    EXPECT_EQ(platform::Pipe_Error(), c.text) << c.command;
  }
  // A name without '/' is not looked up in PATH: it is taken from the current folder.
  EXPECT_EQ(platform::Pipe_Open("sh -c true", "r"), nullptr);
  // A stream that did not come from Pipe_Open is turned down and left open, so the test closes it
  // itself.
  FILE* stranger = fopen("/dev/null", "r");
  EXPECT_EQ(platform::Pipe_Close(stranger), -1);
  EXPECT_STREQ(platform::Pipe_Error(), "pclose: error, file not found.");
  fclose(stranger);
}

TEST_F(ProcessTest, HostileArgumentsRunNothingExtra) {
  Words argv = {helper_};
  argv.insert(argv.end(), kHostile.begin(), kHostile.end());
  // As one command line, quoted by the rules ...
  EXPECT_EQ(Run(platform::JoinCommandLine(argv)), Expected(kHostile));
  // ... and as an argument vector, through a pipe and through a plain start.
  FILE* pipe = platform::Pipe_OpenArgv(argv, "r", 0, nullptr);
  ASSERT_NE(pipe, nullptr);
  // The same expected output as from the quoted line: both ways in must give the child identical
  // arguments.
  EXPECT_EQ(ReadAll(pipe), Expected(kHostile));
  platform::ChildProcess child;
  std::string error;
  platform::SpawnOptions options;
  // Spawn leaves the child's output as ours unless told otherwise; this keeps the helper's lines
  // out of the test's own output.
  options.stdoutFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_TRUE(platform::Spawn(argv, options, child, error)) << error;
  close(options.stdoutFd);
  // 1 means that the process has ended, 0 that the 10 seconds ran out first.
  EXPECT_EQ(platform::Process_Wait(child, 10000), 1);
  EXPECT_EQ(child.exitCode, 0);
  platform::Process_Close(child);
  // Comes last, when all three starts have had the chance to leave something behind.
  ExpectNothingExtraRan();
}

TEST_F(ProcessTest, SpawnGivesEnvironmentAndDescriptors) {
  int fds[2];
  // With O_CLOEXEC neither end survives into the child by itself, so the helper can only read the
  // text through the descriptor handed on on purpose.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1], "handed on", 9), 9);
  close(fds[1]);
  platform::SpawnOptions options;
  // Returns the number the descriptor will have in the child, not the one it has here. From 10
  // upwards it stays clear of the standard streams.
  int number = platform::PassDescriptor(options, fds[0]);
  EXPECT_GE(number, 10);
  options.environment = {"HELPER_ECHO=SOME_VALUE", "SOME_VALUE=given", "HELPER_FD=" + std::to_string(number)};
  FILE* pipe = platform::Pipe_OpenArgv({helper_}, "r", 0, &options);
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(ReadAll(pipe), Expected({}) + "SOME_VALUE=[given]\nfd " + std::to_string(number) + ": [handed on]\n");
  close(fds[0]);

  // "NAME" alone takes a variable away.
  setenv("SOME_VALUE", "ours", 1);
  // Fresh options drop the descriptor noted before, which is closed by now.
  options = platform::SpawnOptions{};
  options.environment = {"HELPER_ECHO=SOME_VALUE", "SOME_VALUE"};
  pipe = platform::Pipe_OpenArgv({helper_}, "r", 0, &options);
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(ReadAll(pipe), Expected({}) + "SOME_VALUE unset\n");
  unsetenv("SOME_VALUE");
}

// With nullStreams the streams not given are the null device: the child holds none of ours.
TEST_F(ProcessTest, NullStreamsGiveTheChildNoneOfOurs) {
  std::string out = dir_ + "/streams.txt";
  platform::SpawnOptions options;
  options.nullStreams = true;
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  options.stdoutFd = fd;
  platform::ChildProcess child;
  std::string error;
  // The shell shows where its descriptors 0 and 2 lead. The x goes to the error output and must
  // vanish, so the file holds just the two lines.
  ASSERT_TRUE(platform::Spawn({"/bin/sh", "-c", "readlink /proc/self/fd/0 /proc/self/fd/2; echo x >&2"}, options,
                              child, error))
      << error;
  close(fd);
  ASSERT_EQ(platform::Process_Wait(child, 10000), 1);
  platform::Process_Close(child);
  EXPECT_EQ(testsupport::ReadFile(out), "/dev/null\n/dev/null\n");
}

TEST_F(ProcessTest, WaitsForAProcessThatIsNotOurChild) {
  // 600 ms is long enough to be found still sleeping after the 50 ms wait below, and short enough
  // not to hold up the run.
  setenv("HELPER_GRANDCHILD", "600", 1);
  // The helper ends at once and prints nothing but the pid, so the whole output can be read as a
  // number. The sleeper goes on as a child of some other process.
  std::string out = Run("\"" + helper_ + "\"");
  unsetenv("HELPER_GRANDCHILD");
  int pid = atoi(out.c_str());
  ASSERT_GT(pid, 0) << out;
  platform::ChildProcess other;
  ASSERT_TRUE(platform::Process_Open(pid, other));
  EXPECT_FALSE(other.ours);
  EXPECT_EQ(platform::Process_Wait(other, 50), 0) << "still sleeping";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::Process_Wait(other, 10000), 1);
  // The limit was 10 seconds, so an end within 5 shows that the wait woke when the process ended
  // and did not sit out its time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  platform::Process_Close(other);

  platform::ChildProcess none;
  EXPECT_FALSE(platform::Process_Open(0, none));
  EXPECT_FALSE(platform::Process_Exists(0));
  EXPECT_TRUE(platform::Process_Exists(platform::CurrentProcessId()));
}

int g_hookCalls = 0;
// A hook that lets the wait go on twice and asks for a quit with its third result. The count is
// global because the hook is a plain function; the test sets it to 0 first.
int QuitOnThirdCall(unsigned mask) {
  EXPECT_EQ(mask, platform::kWakeAllInput);
  return ++g_hookCalls >= 3;
}

TEST_F(ProcessTest, WaitCallsTheGuiHookAndAQuitEndsIt) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  platform::WaitItem items[2];
  // Nothing is written to this pipe until near the end of the test, so until then a wait on it can
  // end only by time, by the hook or by another item.
  items[0].fd = fds[0];

  // Without a hook, or without a mask, nothing is pumped: the wait only waits.
  EXPECT_EQ(platform::WaitForAny(items, 1, platform::kWakeAllInput, 30), platform::kWaitTimeout);
  platform::SetWaitPumpHook(QuitOnThirdCall);
  g_hookCalls = 0;
  // The hook is set now, but with mask 0 it must not be called, as the count confirms.
  EXPECT_EQ(platform::WaitForAny(items, 1, 0, 30), platform::kWaitTimeout);
  EXPECT_EQ(g_hookCalls, 0);

  // A quit is reported as such, never as an item being ready.
  EXPECT_EQ(platform::WaitForAny(items, 1, platform::kWakeAllInput, -1), platform::kWaitQuit);
  // With -1 there is no time limit, so only the hook could end that wait, and it did so at its
  // third call.
  EXPECT_EQ(g_hookCalls, 3);

  // The index of the item that is ready, a process among them.
  platform::SetWaitPumpHook(nullptr);
  platform::ChildProcess child;
  std::string error;
  platform::SpawnOptions options;
  options.stdoutFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_TRUE(platform::Spawn({helper_}, options, child, error));
  close(options.stdoutFd);
  items[1].process = &child;
  // The pipe is still empty, so the result is the index of the process, 1. The wait also records
  // the end in child, as the next line checks.
  EXPECT_EQ(platform::WaitForAny(items, 2, 0, 10000), 1);
  EXPECT_TRUE(child.ended);
  platform::Process_Close(child);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // The item is emptied because the process is closed; with no process and a descriptor of -1 it
  // can never become ready. The byte in the pipe then makes index 0 the answer.
  items[1].process = nullptr;
  items[1].fd = -1;
  EXPECT_EQ(platform::WaitForAny(items, 2, 0, 10000), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ProcessTest, StartFailsCleanlyForAMissingProgram) {
  platform::ChildProcess child;
  std::string error;
  EXPECT_FALSE(platform::Spawn({dir_ + "/absent"}, {}, child, error));
  // The error names the program that could not be started, so a caller can pass it on as it is.
  EXPECT_NE(error.find("absent"), std::string::npos);
  // An empty argument list has no program to start and is refused, not passed on.
  EXPECT_FALSE(platform::Spawn({}, {}, child, error));
  platform::SpawnOptions search;
  // Looking the name up in PATH must report the failure from the start itself, not leave a child
  // that ends at once.
  search.searchPath = true;
  EXPECT_FALSE(platform::Spawn({"varnel-no-such-program-anywhere"}, search, child, error));
}

}  // namespace
