// Processes: command lines, starting programs without a shell, waiting, and pipe streams.
//
// Command lines keep the suite's Windows form (one text, words split by the C run-time rules of
// that system), but a program is always started from an argument vector with posix_spawn: no
// word of a line is ever seen by a shell, so quotes, "$(...)", ';' or '|' in a file name are plain
// characters.  Code that builds a command from outside input (a document's file name, an item of
// the network index) builds the vector itself and never joins and splits it again.
//
// Everything here reports failure through its result; nothing throws.  Usable by programs that
// link no library of the suite.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// ---- command lines --------------------------------------------------------------------------

struct CommandLine {
  std::vector<std::string> argv;  // argv[0] is the program as written, quotes removed
  std::string input;              // the file of a '<' redirection (when hasInput)
  bool hasInput = false;
  bool unterminatedProgram = false;  // the program's opening quote has no closing one
};

// Splits a command line into words by the rules of the Windows C run-time:
// - words are separated by blanks and tabs;
// - the program (the first word) ends at the first blank outside double quotes; its quotes are
//   dropped and a backslash is an ordinary character in it;
// - in the other words double quotes group blanks into the word and are dropped; 2n backslashes
//   before a double quote give n backslashes and the quote groups, 2n+1 give n and a literal
//   quote; backslashes elsewhere are literal; inside quotes "" is one literal quote;
// - with `cutRedirection`, a '<' outside quotes starts an input file name (blanks after the '<'
//   are skipped): a quoted name runs to its closing quote, else to the next blank.  The
//   redirection is taken out of the words; the last one wins.
// A line holding a control character (a byte below 32 other than tab, or 127) is refused: false,
// with `error` saying so.  An empty line gives an empty argv.
bool ParseCommandLine(std::string_view line, bool cutRedirection, CommandLine& out, std::string& error);

// The words only (no redirection); false for a line with a control character.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& argv, std::string& error);

// One word quoted (only when it needs it) so that ParseCommandLine gives it back unchanged as an
// argument after the program.
std::string QuoteArgument(std::string_view argument);
// The program quoted when it holds a blank or tab (the program's own rule has no escapes, so a
// program name with a double quote cannot be written in a line at all).
std::string QuoteProgram(std::string_view program);
// QuoteProgram(argv[0]) followed by QuoteArgument of each further word, joined with blanks.
std::string JoinCommandLine(const std::vector<std::string>& argv);

// True when the text holds a byte below 32 or the byte 127.
bool HasControlCharacter(std::string_view text);

// ---- starting and waiting -------------------------------------------------------------------

// A started or opened process.  `ours` marks a child of this process, which is reaped here.
struct ChildProcess {
  int pid = -1;
  int pidfd = -1;  // readable once the process has ended; -1 where the kernel has none
  bool ours = false;
  bool ended = false;
  int exitCode = -1;  // valid once ended (and known): 128 + signal for a killed child
  unsigned long long startTime = 0;  // for a process that is not ours, without pidfd
};

struct SpawnOptions {
  // The child's standard streams; -1 keeps ours.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  bool nullStreams = false;  // the streams left at -1 above are the null device, not ours
  bool searchPath = false;  // a program name without '/' is looked up in PATH (FindInPath)
  bool newSession = false;  // the child leaves our session and terminal ("a console of its own")
  bool newProcessGroup = false;  // the child leads a process group of its own (signals to the
                                 // group reach it and what it starts, not us)
  // Entries "NAME=value" that replace or add to our environment; "NAME" alone removes it.
  std::vector<std::string> environment;
  // Descriptors handed to the child: {ours, the number it has in the child}.
  std::vector<std::pair<int, int>> passFds;
};

// Starts argv[0] with argv.  A program without '/' is taken from the current folder unless
// `searchPath`.  On failure false, with `error` holding the system's reason.
bool Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, ChildProcess& child, std::string& error);

// Hands `fd` to the child started with these options; returns the number it will have there
// (a number that is free in this process, so nothing of ours is covered).
int PassDescriptor(SpawnOptions& options, int fd);

// Opens a process that need not be our child, for waiting.  False when it does not exist.
bool Process_Open(int pid, ChildProcess& process);

// True once the process has ended (a child of ours is reaped, its exit code kept).
bool Process_HasEnded(ChildProcess& process);

// Waits at most timeoutMs (negative: without limit).  1 ended, 0 still running, -1 failed.
int Process_Wait(ChildProcess& process, int timeoutMs);

// Lets the handle go.  A child of ours that still runs is reaped later, so that it leaves no
// zombie behind.
void Process_Close(ChildProcess& process);

// True when a process with that id exists (it may belong to another user).
bool Process_Exists(long long pid);

// Marks a descriptor close-on-exec; returns false when it is not open.
bool SetCloseOnExec(int fd);

// True when `fd` is the very file `name` of the runtime folder (same device and inode).
bool IsRuntimeFile(int fd, const std::string& name);

// ---- waiting with a GUI ---------------------------------------------------------------------

// Kinds of GUI input a wait lets through (the Windows wake mask): all of them, and the bit that
// stands for paint requests.
constexpr unsigned kWakeAllInput = 1279;
constexpr unsigned kWakePaint = 0x20;

// A program with a GUI installs a hook that handles its pending GUI events (paint requests only
// when the mask has kWakePaint; else it just marks them done).  It returns 1 when it met a quit
// request, which it consumes, else 0.  Without a hook no GUI exists and waits only wait.
using WaitPumpHook = int (*)(unsigned wakeMask);
void SetWaitPumpHook(WaitPumpHook hook);
// The hook set here, else (in a copy of this layer inside a loaded library) the program's, looked
// up under kProgramWaitPumpHookName (see below).
WaitPumpHook GetWaitPumpHook();
// The hook set through this copy of the layer alone.
WaitPumpHook OwnWaitPumpHook();
// A program that loads libraries with a copy of this layer of their own (the TeX engine) exports
// a C function of this name answering OwnWaitPumpHook() (link option
// -Wl,--export-dynamic-symbol=Varnel_ProgramWaitPumpHook), so that their waits pump its GUI.
constexpr const char* kProgramWaitPumpHookName = "Varnel_ProgramWaitPumpHook";

// One thing to wait for: a descriptor that becomes readable (or hangs up), or a process.
struct WaitItem {
  int fd = -1;
  ChildProcess* process = nullptr;
};

constexpr int kWaitQuit = -1;     // the GUI asked to quit
constexpr int kWaitTimeout = -2;
constexpr int kWaitFailed = -3;

// Waits for the first of the items.  With a non-zero mask and a hook, the hook runs between
// slices of a few milliseconds.  Returns the index of a ready item, or one of the values above.
int WaitForAny(WaitItem* items, int count, unsigned wakeMask, int timeoutMs);

// ---- pipe streams ---------------------------------------------------------------------------

// Pipe flags (the per-process word): the child's error output goes into a read pipe too, the
// child gets a console of its own (a new session), the child's window is shown (no meaning
// here; kept so that callers can set it).
constexpr int kPipeMergeStderr = 1;
constexpr int kPipeNewConsole = 2;
constexpr int kPipeShowWindow = 4;

// A stdio stream on a pipe to a child started from `command` (split as above, with a '<'
// redirection cut out).  Mode with 'w': we write the child's input; else with 'r': we read its
// output (its input from the redirected file, or ours); any other mode fails.  The program is
// not looked up in PATH: it must name the file (a relative name is taken from the current
// folder).  Null on failure, and Pipe_Error() says why with the texts "popen: ...".
FILE* Pipe_Open(const char* command, const char* mode);

// The same from an argument vector (no redirection, nothing parsed), with the given flags in
// place of the per-process word and the extra options' environment and descriptors.
FILE* Pipe_OpenArgv(const std::vector<std::string>& argv, const char* mode, int flags, const SpawnOptions* extra);

// Closes the stream, waits for its child and returns its exit code; -1 (and Pipe_Error) when the
// stream is not one of ours or the code cannot be had.
int Pipe_Close(FILE* stream);

// Sets the flags for later Pipe_Open calls and returns the previous ones; a negative argument
// only reads them.
int Pipe_Flags(int flags);

// The text of the last Pipe_Open or Pipe_Close result ("OK" after a success).
const char* Pipe_Error();

}  // namespace platform
