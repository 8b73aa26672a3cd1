// The console's line store and its process side without a display: classes and colour escapes,
// the history, and real children (TeX, python3, sh) started, fed, cancelled and killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/children.h"
#include "platform/pulse.h"
#include "shell/archive.h"
#include "shell/consolelines.h"
#include "shell/consoleproc.h"

namespace {

namespace fs = std::filesystem;

// The process id in the name keeps test runs at the same time apart. Removing the folder first
// gives the caller an empty one even when an earlier run left files under the same name.
std::string TempDir(const char* tag) {
  std::string d = fs::temp_directory_path().string() + "/varnel-console-" + tag + "-" + std::to_string(getpid());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The temporary stream is flushed and closed at the end of the statement, so a child started next
// reads the whole file. Binary mode leaves the line ends as given.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each line gets its "\n" back, so a search for "after\nPROCESS COMPLETED" proves that two lines
// stand next to each other, not just that both exist.
std::string Joined(ConsoleLines& lines) {
  std::string all;
  for (const std::string& l : lines.AllLines()) all += l + "\n";
  return all;
}

// ---- The line store ---------------------------------------------------------------------------

TEST(ConsoleLines, LongLinesWrapAt79AndClassesFollowThePatterns) {
  ConsoleLines lines;
  // 200 characters wrap as 79 + 79 + 42.
  lines.AppendText(std::string(200, 'x') + "\n", 0);
  std::vector<std::string> all = lines.AllLines();
  // A fatal check, since the lines below index up to all[2].
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].size(), 79u);
  EXPECT_EQ(all[1].size(), 79u);
  EXPECT_EQ(all[2].size(), 42u);

  struct Case {
    const char* line;
    int cls;
  } cases[] = {
      {"Overfull \\hbox (12.0pt too wide) in paragraph", kClassWarning},
      {"Underfull \\vbox", kClassWarning},
      {"an Overfull box later in the line", kClassText},  // "^": only at the start
      {"LaTeX Warning: Reference", kClassWarning},
      {"WARNING: x", kClassWarning},
      {"! Undefined control sequence.", kClassError},
      {"a line with ! inside", kClassText},
      {"Package x Error: y", kClassError},
      {"ERROR(2): No such file", kClassError},
      {"a Warning and an Error", kClassWarning},  // the first pattern of the table wins
      {"plain", kClassText},
  };
  for (const Case& c : cases) EXPECT_EQ(Classify_Pattern(c.line), c.cls) << c.line;
}

TEST(ConsoleLines, ColourEscapesTakeSlotsOnceAndSaturate) {
  ConsoleLines lines;
  // The mutex is recursive, so this thread can hold it for the Locked calls and still call methods
  // that may lock for themselves.
  std::lock_guard<std::recursive_mutex> lock(lines.Mutex());
  // The literal is split after \x1b because a hex escape takes all the hex digits that follow:
  // "\x1b0" would be read as one number.
  std::string a = "\x1b" "0,128,0Cgreen text";
  // The argument is changed in place: the escape is cut out of the text and the colour's slot
  // comes back as the line's class.
  int slot = lines.ClassifyLocked(a);
  EXPECT_EQ(a, "green text");
  EXPECT_EQ(slot, 6);
  // Red is the high byte: 0,128,0 is 0x00, 0x80, 0x00.
  EXPECT_EQ(lines.Colour(slot), 0x008000u);
  // An escape in the middle of a line works too, and the text before it stays.
  std::string b = "more \x1b" "0,128,0Cgreen";
  EXPECT_EQ(lines.ClassifyLocked(b), slot) << "the same colour reuses its slot";
  EXPECT_EQ(b, "more green");
  // Numbers saturate at 255 each; absent ones are 0.
  std::string c = "\x1b" "99999999999999,300,1Cx";
  int s2 = lines.ClassifyLocked(c);
  // The first two numbers stop at 255 and the third stays 1: FF, FF, 01. The first would not fit
  // in 32 bits, so the parser must not overflow on it.
  EXPECT_EQ(lines.Colour(s2), 0xFFFF01u);
  std::string d = "\x1b" ",5Cx";
  // The empty red is 0, green is 5 and the missing blue is 0.
  EXPECT_EQ(lines.Colour(lines.ClassifyLocked(d)), 0x000500u);
  // A named colour is found as it is: the error red is slot 5.
  std::string e = "\x1b" "255,0,0Cred";
  EXPECT_EQ(lines.ClassifyLocked(e), kClassError);
  // Without "C" the line keeps the common colour; the escape still goes.
  std::string f = "\x1b" "1,2,3Xrest";
  EXPECT_EQ(lines.ClassifyLocked(f), kClassText);
  EXPECT_EQ(f, "rest");
  // A full palette gives class 1.
  for (int i = 0; i < 300; i++) {
    // These 300 colours all differ: red counts 0 to 255, then green steps up, so 255 gives 255,0,7
    // and 256 gives 0,1,7. That is more than the palette's 256 slots, so it must fill up on the
    // way.
    std::string g = "\x1b" + std::to_string(i % 256) + "," + std::to_string(i / 256) + ",7Cg";
    int s = lines.ClassifyLocked(g);
    // The result stays a valid palette index even after the last slot is taken.
    EXPECT_TRUE(s >= 1 && s < 256);
  }
  EXPECT_EQ(lines.PaletteCount(), 256);
  std::string h = "\x1b" "1,1,1Cnew";
  // The colour 1,1,1 was not seen before, so it cannot reuse a slot and falls back to the common
  // class.
  EXPECT_EQ(lines.ClassifyLocked(h), kClassText);
}

TEST(ConsoleLines, HistoryIsClampedAndKeepsTheNewestLines) {
  ConsoleLines lines;
  EXPECT_EQ(lines.History(), 1000);
  // SetHistory returns the value it settled on: 50 is raised to 100, 20000 is lowered to 10000.
  EXPECT_EQ(lines.SetHistory(50), 100);
  EXPECT_EQ(lines.SetHistory(20000), 10000);
  EXPECT_EQ(lines.SetHistory(100), 100);
  for (int i = 0; i < 250; i++) lines.AppendText("line " + std::to_string(i) + "\n", 0);
  std::vector<std::string> all = lines.AllLines();
  // Of the 100 lines kept, one is the still empty line after the last line feed. That leaves 99
  // finished ones, 151 to 249.
  ASSERT_EQ(all.size(), 99u) << "the history counts the line being written";
  EXPECT_EQ(all.back(), "line 249");
  EXPECT_EQ(all.front(), "line 151");
  lines.SetHistory(300);
  // A larger history neither brings dropped lines back nor loses kept ones.
  EXPECT_EQ(lines.AllLines(), all);
  // Error lines are counted as they finish; the forced class wins over the patterns.
  lines.ResetErrorCount();
  // Class 0 forces nothing, so the patterns decide, and both lines match as errors.
  lines.AppendText("! one\nError two\n", 0);
  lines.AppendText("ERROR as a command\n", kClassCommand);
  // Two, not three: the command line holds "ERROR" but its forced class keeps it out of the count.
  EXPECT_EQ(lines.ErrorCount(), 2);
  // The line after a forced text is the child's: classified by what it says.
  lines.AppendText("Run [x]\n", kClassCommand);
  lines.AppendText("plain output\n", 0);
  std::lock_guard<std::recursive_mutex> lock(lines.Mutex());
  // Indexes count back from the newest line: 0 is the empty line being written, 1 is "plain
  // output" and 2 is "Run [x]".
  EXPECT_EQ(lines.ClassLocked(2), kClassCommand);
  EXPECT_EQ(lines.ClassLocked(1), kClassText);
}

// ---- Children ---------------------------------------------------------------------------------

class ConsoleChildren : public ::testing::Test {
 protected:
  ConsoleLines lines;
  // A pointer, so that SetUp can build it once the folder exists and TearDown can end it before
  // the folder is deleted.
  std::unique_ptr<ConsoleProcess> proc;
  // The nonzero state codes of the ticks, in the order they came.
  std::vector<int> states;
  // Window and command id of each tick that asked for a notification.
  std::vector<std::pair<int, int>> notified;
  std::string dir;

  void SetUp() override {
    dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    proc = std::make_unique<ConsoleProcess>(lines);
    // If this fails the test body is skipped, but TearDown still runs.
    ASSERT_TRUE(proc->Initialize());
  }
  void TearDown() override {
    if (proc->Running()) proc->Kill();
    // The child's end is noticed in a tick, so after Kill the ticks must go on until Running turns
    // false.
    Ticks([&] { return !proc->Running(); }, 3000);
    proc.reset();
    fs::remove_all(dir);
  }
  // Stands in for the application's timer: commands start and their output arrives through OnTick.
  // What a tick reports is collected here, so that no state or notification is lost between two
  // checks.
  void Tick() {
    ConsoleProcess::Tick t = proc->OnTick(true, true);
    if (t.state) states.push_back(t.state);
    if (t.notifyWindow) notified.emplace_back(t.notifyWindow, t.notifyCommand);
  }
  // Ticks every 10 ms until the condition holds (true) or the time is up (false).
  bool Ticks(const std::function<bool()>& done, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      // The tick comes before the check, so the condition sees what this tick has just brought in.
      Tick();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool Shows(const std::string& part) { return Joined(lines).find(part) != std::string::npos; }
  // Counts the end lines of the whole store, not those since the last call: a test that runs a
  // second command waits for Completed(2).
  bool Completed(int n) {
    std::string all = Joined(lines);
    int count = 0;
    for (size_t at = 0; (at = all.find("PROCESS COMPLETED", at)) != std::string::npos; at++) count++;
    return count >= n;
  }
  // The class of the first shown line holding `part`.
  int ClassOf(const std::string& part) {
    // Held over the whole loop, so that an index keeps meaning the same line between reading its
    // text and its class.
    std::lock_guard<std::recursive_mutex> lock(lines.Mutex());
    // Index 0 is the newest line, so counting down from the highest index goes from the oldest on.
    for (int i = lines.Shown() - 1; i >= 0; i--)
      if (lines.TextLocked(i).find(part) != std::string::npos) return lines.ClassLocked(i);
    return -1;
  }
};

TEST_F(ConsoleChildren, TeXInScrollModeShowsClassesErrorsAndStates) {
  // The narrow box, the message and the unknown command give one line each for the overfull,
  // warning and error patterns. In scrollmode TeX does not stop to ask at the error, so it reaches
  // \end and still writes the dvi, though it exits with 1.
  WriteFile(dir + "/doc.tex",
            "\\hsize=1in \\parindent=0pt\n"
            "\\hbox to 10pt{Overfull material that cannot fit}\n"
            "\\message{Warning: a warning of ours}\n"
            "\\undefinedcontrolsequence\n"
            "\\end\n");
  proc->Execute("tex -interaction=scrollmode -output-directory=" + dir + " " + dir + "/doc.tex");
  ASSERT_TRUE(Ticks([&] { return Completed(1); })) << Joined(lines);
  EXPECT_EQ(ClassOf("Run ["), kClassCommand);
  EXPECT_EQ(ClassOf("Overfull \\hbox"), kClassWarning);
  EXPECT_EQ(ClassOf("Warning: a warning"), kClassWarning);
  EXPECT_EQ(ClassOf("! Undefined control sequence."), kClassError);
  EXPECT_EQ(ClassOf("PROCESS COMPLETED [Code=1]"), kClassEnd) << Joined(lines);
  EXPECT_GE(lines.ErrorCount(), 1);
  // Waits half a second for a third state that must not come; the result is ignored because the
  // exact comparison below decides.
  Ticks([&] { return states.size() >= 3; }, 500);
  // The first tick started the command: running, then ended with error lines.
  ASSERT_EQ(states, (std::vector<int>{6000, 6001}));
  EXPECT_TRUE(fs::exists(dir + "/doc.dvi"));
}

TEST_F(ConsoleChildren, CarriageReturnsAreDroppedAndLongLinesWrap) {
  // Without the three carriage returns there are 100 y and 100 z in one line. The first row takes
  // 79 y, the second the other 21 y and 58 z, and the third the 42 z left.
  proc->Execute("/usr/bin/python3 -c \"import sys; sys.stdout.write('\\r' + 'y' * 100 + '\\r' + 'z' * 100 + '\\r\\n')\"");
  ASSERT_TRUE(Ticks([&] { return Completed(1); })) << Joined(lines);
  std::vector<std::string> all = lines.AllLines();
  size_t i = 0;
  while (i < all.size() && all[i] != std::string(79, 'y')) i++;
  ASSERT_LE(i + 3, all.size()) << Joined(lines);
  EXPECT_EQ(all[i], std::string(79, 'y'));
  EXPECT_EQ(all[i + 1], std::string(21, 'y') + std::string(58, 'z'));
  EXPECT_EQ(all[i + 2], std::string(42, 'z'));
  EXPECT_EQ(all[i + 3], "PROCESS COMPLETED [Code=0]");
}

TEST_F(ConsoleChildren, QueuedCommandsRunOneAfterAnother) {
  // The sleep keeps this command running while the other two are counted in the queue below.
  proc->Execute("/bin/sh -c \"sleep 0.3; echo first\"");
  // 77 and 5100 are the notify window and command that Tick must hand back. The commands beside it
  // pass none and so add nothing to the list.
  proc->Execute("/bin/echo second", 77, 5100);
  proc->Execute("/bin/echo third");
  ASSERT_TRUE(Ticks([&] { return proc->Running(); }));
  // Two, because the running command has already left the queue.
  EXPECT_EQ(proc->Queued(), 2u);
  ASSERT_TRUE(Ticks([&] { return Completed(3); })) << Joined(lines);
  std::string all = Joined(lines);
  // The second and third patterns span the Run line, the output and the end line in one piece, so
  // they would not match if two commands' output were mixed.
  size_t a = all.find("first\nPROCESS COMPLETED"), b = all.find("Run [/bin/echo second]\nsecond\nPROCESS COMPLETED"),
         c = all.find("Run [/bin/echo third]\nthird\nPROCESS COMPLETED");
  ASSERT_NE(a, std::string::npos) << all;
  ASSERT_NE(b, std::string::npos) << all;
  ASSERT_NE(c, std::string::npos) << all;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // The second command's notify ids come once, after it ended.
  EXPECT_EQ(notified, (std::vector<std::pair<int, int>>{{77, 5100}}));
}

TEST_F(ConsoleChildren, AMissingProgramShowsTheSystemsTextAndStartsNothing) {
  proc->Execute("no-such-program-of-varnel --flag");
  ASSERT_TRUE(Ticks([&] { return Shows("ERROR("); }, 2000));
  EXPECT_TRUE(Shows("ERROR(2): No such file or directory")) << Joined(lines);
  EXPECT_EQ(ClassOf("ERROR(2)"), kClassError);
  EXPECT_FALSE(proc->Running());
  // The pipes are made again for the next command.
  proc->Execute("/bin/echo after");
  ASSERT_TRUE(Ticks([&] { return Completed(1); }));
  EXPECT_TRUE(Shows("after\nPROCESS COMPLETED [Code=0]")) << Joined(lines);
}

TEST_F(ConsoleChildren, EnterIsALineFeedAndResetInputIsEndOfFile) {
  // The child echoes each line it reads with its code points, then its end of input.
  proc->Execute("/usr/bin/python3 -u -c \"import sys; [print('got', repr(l)) for l in sys.stdin]; print('eof')\"");
  // A key is refused while no child runs, so the typing has to wait for the start.
  ASSERT_TRUE(Ticks([&] { return proc->Running(); }));
  EXPECT_TRUE(proc->KeyInput('a'));
  EXPECT_TRUE(proc->KeyInput(13));
  // Python's -u sends each line out at once. Otherwise this text would sit in its buffer until the
  // end of input, and the wait would run out.
  ASSERT_TRUE(Ticks([&] { return Shows("got 'a\\n'"); }, 5000)) << Joined(lines);
  proc->ResetInput();
  ASSERT_TRUE(Ticks([&] { return Completed(1); }, 5000)) << Joined(lines);
  EXPECT_TRUE(Shows("Ctrl+Z")) << Joined(lines);
  EXPECT_TRUE(Shows("eof\nPROCESS COMPLETED [Code=0]")) << Joined(lines);
  // The next child gets an input of its own.
  proc->Execute("/bin/cat");
  ASSERT_TRUE(Ticks([&] { return proc->Running(); }));
  proc->KeyInput('q');
  proc->KeyInput(13);
  // The first q is the console's echo of the typed line, the second is what cat sends back.
  ASSERT_TRUE(Ticks([&] { return Shows("q\nq\n"); }, 5000)) << Joined(lines);
  proc->ResetInput();
  ASSERT_TRUE(Ticks([&] { return Completed(2); }, 5000)) << Joined(lines);
  // Without a child a key is refused (the view rings the bell).
  EXPECT_FALSE(proc->KeyInput('x'));
}

TEST_F(ConsoleChildren, AFullInputPipeShowsBadInputWithoutBlocking) {
  // sleep never reads its input, so what is typed stays in the pipe until it is full.
  proc->Execute("/bin/sleep 30");
  ASSERT_TRUE(Ticks([&] { return proc->Running(); }));
  auto start = std::chrono::steady_clock::now();
  // The bound is above 65536 bytes, the usual Linux pipe size, so it suffices even if the pipe
  // were not limited to a page. The loop ends as soon as the message shows.
  for (int i = 0; i < 70000 && !Shows("BAD INPUT"); i++) proc->KeyInput('k');
  EXPECT_TRUE(Shows("BAD INPUT")) << "the input pipe holds a page";
  // A blocking write would hang until the sleep ends after 30 seconds, which is past this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(proc->Kill());
  ASSERT_TRUE(Ticks([&] { return Completed(1); }, 5000));
}

TEST_F(ConsoleChildren, KillEndsTheChildAndItsChild) {
  std::string pidFile = dir + "/grandchild";
  // The shell stores the process id of its background sleep and then waits for it, which makes a
  // tree of two processes.
  proc->Execute("/bin/sh -c \"sleep 60 & echo $! > " + pidFile + "; wait\"");
  // The shell creates the file before echo writes to it, so existence alone could mean an empty
  // file.
  ASSERT_TRUE(Ticks([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }, 5000));
  int grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  int child = proc->ChildPid();
  std::vector<platform::ChildRef> refs;
  ASSERT_TRUE(platform::DirectChildren(child, refs));
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].pid, grandchild);
  EXPECT_EQ(refs[0].name, "sleep");
  // The descriptor is taken out of the list and replaced by -1, so that CloseChildRefs leaves it
  // open. It stays tied to this one process even if the process id is used again.
  int watch = refs[0].pidfd;
  refs[0].pidfd = -1;
  platform::CloseChildRefs(refs);
  EXPECT_TRUE(proc->Kill());
  ASSERT_TRUE(Ticks([&] { return Completed(1); }, 5000)) << Joined(lines);
  // A child ended by Kill reports 255, not 128 plus a signal number as one that is signalled from
  // elsewhere does.
  EXPECT_TRUE(Shows("PROCESS COMPLETED [Code=255]")) << Joined(lines);
  // The grandchild is gone too (it was reparented; its pidfd tells that it ended).
  bool gone = false;
  for (int i = 0; i < 200 && !gone; i++) {
    // Signal 0 delivers nothing and just tests for the process. It can still succeed on an ended
    // process that its new parent has not collected, hence up to 200 tries of 10 ms.
    gone = !platform::Signal_Pidfd(watch, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(watch);
  EXPECT_TRUE(gone);
  EXPECT_FALSE(proc->Kill()) << "nothing runs";
}

TEST_F(ConsoleChildren, CancelPulsesTheEventAndInterruptsTheGroup) {
  EXPECT_STREQ(getenv("VARNELCONSOLECANCEL"), "Varnel_Cancel_Event");
  std::string mark = dir + "/interrupted";
  // The child and a child of its own each note SIGINT (a background job of sh ignores it, so the
  // grandchild is python3 with a handler of its own).
  WriteFile(dir + "/gc.py",
            "import signal, sys, time\n"
            "def on(*a):\n    open('" + mark + "', 'a').write('grandchild\\n'); sys.exit(3)\n"
            "signal.signal(signal.SIGINT, on)\n"
            "open('" + dir + "/gc-ready', 'w').close()\n"
            "time.sleep(20)\n");
  // The sleep runs in the background because a shell runs its trap at once during wait, but after
  // a foreground command just when that ends. The trap kills the sleep itself, since as a
  // background job it ignores SIGINT.
  WriteFile(dir + "/child.sh",
            "/usr/bin/python3 " + dir + "/gc.py &\n"
            "trap 'echo child >> " + mark + "; kill $s; exit 4' INT\n"
            "sleep 20 & s=$!\n"
            "wait $s\n");
  proc->Execute("/bin/sh " + dir + "/child.sh");
  // The Python script creates gc-ready after setting its handler, so from here on SIGINT reaches
  // the handler.
  ASSERT_TRUE(Ticks([&] { return proc->Running() && fs::exists(dir + "/gc-ready"); }, 10000));
  // The shell starts the Python script before it sets its own trap; the pause gives it time to get
  // there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Read before Cancel, so that a changed number shows that the event was pulsed.
  uint32_t before = platform::PulseEvent_Generation(proc->CancelEvent());
  proc->Cancel();
  EXPECT_NE(platform::PulseEvent_Generation(proc->CancelEvent()), before);
  ASSERT_TRUE(Ticks([&] { return Completed(1); }, 10000)) << Joined(lines);
  EXPECT_TRUE(Shows("PROCESS COMPLETED [Code=4]")) << Joined(lines);
  // 17 bytes are both notes together: "child\n" is 6 and "grandchild\n" is 11. The grandchild may
  // write after the shell has ended, so the end line is not enough to wait for.
  for (int i = 0; i < 300 && !(fs::exists(mark) && fs::file_size(mark) >= 17); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(mark);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("child"), std::string::npos) << text;
  EXPECT_NE(text.find("grandchild"), std::string::npos) << text;
}

TEST_F(ConsoleChildren, ASignalledChildEndsWith128PlusTheSignal) {
  // The shell sends SIGTERM to itself; that is signal 15, and 128 + 15 = 143.
  proc->Execute("/bin/sh -c \"kill -TERM $$\"");
  ASSERT_TRUE(Ticks([&] { return Completed(1); }, 5000));
  EXPECT_TRUE(Shows("PROCESS COMPLETED [Code=143]")) << Joined(lines);
}

TEST(ConsolePipes, APipeThatCannotBeMadeDisablesTheConsoleOnly) {
  ConsoleLines lines;
  // The hook is static and so applies to every ConsoleProcess until it is reset below. It fails
  // the way pipe() does, with -1 and errno set.
  ConsoleProcess::PipeHook = [](int*, int) {
    errno = EMFILE;
    return -1;
  };
  {
    ConsoleProcess proc(lines);
    EXPECT_FALSE(proc.Initialize());
    EXPECT_TRUE(proc.Disabled());
    proc.Execute("/bin/echo never");
    // An enabled console starts a queued command on its first tick, so three ticks would show a
    // start.
    for (int i = 0; i < 3; i++) proc.OnTick(false, true);
    EXPECT_FALSE(proc.Running());
  }
  ConsoleProcess::PipeHook = nullptr;
  std::string all = Joined(lines);
  EXPECT_NE(all.find("ERROR: Stdout pipe creation failed: Too many open files"), std::string::npos) << all;
  // Searched with the line feed, so that just the program's own output would match and not a
  // command line ending in "never]".
  EXPECT_EQ(all.find("never\n"), std::string::npos) << all;
}

// ---- The pulse event ---------------------------------------------------------------------------

TEST(ConsolePulse, APulseReleasesTheWaitersOfThatMomentOnce) {
  std::string error;
  platform::PulseEvent event;
  // The process id in the name keeps test runs at the same time from pulsing each other's event.
  std::string name = "Varnel_Test_Pulse-" + std::to_string(getpid());
  ASSERT_TRUE(platform::PulseEvent_Open(event, name, error)) << error;
  // Two processes wait; after the pulse each sees it once and then waits again in vain.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> waiters;
  for (int i = 0; i < 2; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      platform::PulseEvent mine;
      std::string e;
      // The child leaves through _exit so that the test program's exit handlers do not run a
      // second time in the copy. The codes 10 and 11 tell a failed setup from a failed wait, which
      // gives 1.
      if (!platform::PulseEvent_Open(mine, name, e)) _exit(10);
      // Taken before the ready byte is sent: if the pulse comes before WaitAfter begins, the
      // generation has already moved on from g and the wait still sees it.
      uint32_t g = platform::PulseEvent_Generation(mine);
      if (write(ready[1], "r", 1) != 1) _exit(11);
      bool first = platform::PulseEvent_WaitAfter(mine, g, 10000);
      bool second = platform::PulseEvent_Wait(mine, 300);
      _exit(first && !second ? 0 : 1);
    }
    waiters.push_back(pid);
  }
  char b;
  // One byte from each child means that both have read their generation, so the pulse cannot come
  // too early for either.
  for (int i = 0; i < 2; i++) ASSERT_EQ(read(ready[0], &b, 1), 1);
  platform::PulseEvent_Pulse(event);
  for (pid_t pid : waiters) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // A waiter that comes later does not see the old pulse.
  EXPECT_FALSE(platform::PulseEvent_Wait(event, 100));
  close(ready[0]);
  close(ready[1]);
  platform::PulseEvent_Close(event);
}

// ---- Archive names ----------------------------------------------------------------------------

TEST(UnzipNames, SeparatorsFirstThenAbsoluteAndParentPartsAreRefused) {
  // Flag 1 drops the folders: "a/b/c.txt" becomes "c.txt", and "dir\\" has nothing left and is
  // Empty, though still reported as a folder. Parent parts are checked before that, so "a/.." is
  // refused even with the flag.
  struct Case {
    const char* name;
    int flags;
    UnzipName result;
    const char* path;
    bool folder;
  } cases[] = {
      {"a/b/c.txt", 0, UnzipName::Ok, "a/b/c.txt", false},
      {"a\\b\\c.txt", 0, UnzipName::Ok, "a/b/c.txt", false},
      {"a/b/c.txt", 1, UnzipName::Ok, "c.txt", false},
      {"dir/", 0, UnzipName::Ok, "dir", true},
      {"dir\\", 1, UnzipName::Empty, "", true},
      {"./a//b", 0, UnzipName::Ok, "a/b", false},
      {"/etc/passwd", 0, UnzipName::Absolute, "", false},
      {"\\etc\\passwd", 0, UnzipName::Absolute, "", false},
      {"C:\\x.txt", 0, UnzipName::Absolute, "", false},
      {".//a:x", 0, UnzipName::Absolute, "", false},  // found by fuzzing: a drive after "." parts
      {"dir/a:x", 0, UnzipName::Ok, "dir/a:x", false},
      {"../x", 0, UnzipName::Parent, "", false},
      {"a\\..\\..\\x", 0, UnzipName::Parent, "", false},
      {"a/..", 1, UnzipName::Parent, "", false},
      {"a/..b/c", 0, UnzipName::Ok, "a/..b/c", false},
      {"", 0, UnzipName::Empty, "", false},
      {"./", 0, UnzipName::Empty, "", true},
  };
  for (const Case& c : cases) {
    std::string path;
    bool folder = false;
    EXPECT_EQ(Unzip_EntryPath(c.name, c.flags, path, folder), c.result) << c.name;
    // For a refused name this checks that the path stays empty, so a caller finds no half-built
    // path in it.
    EXPECT_EQ(path, c.path) << c.name;
    EXPECT_EQ(folder, c.folder) << c.name;
  }
  EXPECT_TRUE(Unzip_Below("/t/out", "/t/out"));
  EXPECT_TRUE(Unzip_Below("/t/out", "/t/out/a"));
  // A plain prefix test would accept this one: "/t/outside" begins with "/t/out", but the match
  // does not end at a separator.
  EXPECT_FALSE(Unzip_Below("/t/out", "/t/outside"));
  EXPECT_FALSE(Unzip_Below("/t/out", "/t"));
  // The root already ends in the separator, so asking for another one after it would refuse every
  // path.
  EXPECT_TRUE(Unzip_Below("/", "/anything"));
  EXPECT_FALSE(Unzip_Below("", "/x"));
}

}  // namespace
