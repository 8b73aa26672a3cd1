// strandel: the console PostScript interpreter's operator sets, its message hook and the command
// lines of `system`.
//
// The program hands the interpreter eight sets: the kernel's (entry 0), the console set, the DVI
// reader, the DVI writer (strandel/dvi.h), the font tools (FontManagement, scrivon/fonts),
// strandel's own run set that its prolog uses to run files and code, the font program writers
// (FontPrograms, after the run set) and the PK font filter (TeXPKDecode, scrivon/pkfont).  Sets
// are only ever added at the end, so that no operator code moves.  What untrusted code may not
// run is written in the sets' rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pskernel/psopsets.h"

namespace strandel {

// Positions of the sets in the array handed to the interpreter.
enum SetIndex {
  kKernelSet = 0, kConsoleSet = 1, kDviReaderSet = 2, kDviWriterSet = 3, kFontSet = 4, kRunSet = 5,
  kFontProgramsSet = 6, kPKFontSet = 7
};

// Each set is one table of rows (strandel/<set>_ops.def); the codes are the rows'.
// Console set (console_ops.def).
enum ConsoleOp {
#define PS_OP(code, id, name, function, policy, shape) id = code,
#include "strandel/console_ops.def"
#undef PS_OP
  kConsoleOps
};

// Run set (run_ops.def): `.runfile` (path untrusted -> ok), `.runstring` (text untrusted -> ok),
// `.stderr` (text ->), `.tnsnewfile` (path -> count), `.quit` (ends the process with the exit
// code; the prolog's quit for the files it runs, which may end the run whatever their rights),
// `.executive` (untrusted -> ok: runs the standard input statement by statement).
enum RunOp {
#define PS_OP(code, id, name, function, policy, shape) id = code,
#include "strandel/run_ops.def"
#undef PS_OP
  kRunOps
};

// True when the text leaves no string and no procedure open: what the standard input has given
// so far can run.  (A stray closing brace or parenthesis is left to the scanner to report.)
bool StatementComplete(std::string_view text);

// The longest statement the executive gathers from the standard input before it runs it anyway.
enum { kMaxStatement = 1 << 20 };

// The array for PS_init: eight sets and the null end.  Lives for the process.
PSOperatorSet* OperatorSets();

// The exit code: 0 at start, set by setexitcode.
int ExitCode();
void SetExitCode(int code);
// The status the process ends with: the exit code, except that a non-zero code the system would
// cut to 0 (a multiple of 256) ends with 1, so that a failure never reads as success.
int ProcessStatus(int code);

// The message hook.  Console lines of the printing operators (prefix ": ") go to the standard
// output; every other message goes to the standard error stream as prefix and text on one line,
// unless the silent flag is set.
int ConsoleMessage(const char* prefix, const char* text);
void SetSilent(bool silent);
bool Silent();

// What quit does: flushes the output and ends the process with the exit code.
int QuitHook();

// Before the first untrusted run the process confines itself with Landlock (PS_ConfineProcess):
// no program runs any more, writes only below the write folders.  The folders of the files named
// on the command line stay readable.
void NoteArgumentFolders(int argc, char** argv);
void Confine();
// Ctrl-C: SIGINT asks the interpreter to stop (the running loop raises interrupt, which stopped
// may catch); SIGTERM does too and ends the program.  Before PS_init.
void InstallSignalHandlers();
// After an entry point returned r: a run that ended with interrupt, or any run after SIGTERM,
// ends the program: its output flushed, status 130 (143 after SIGTERM).
void EndIfInterrupted(int r);

// A command line of `system`, ready to start.
struct SystemCommand {
  std::string line;               // the line as given, without the blanks around it
  std::vector<std::string> argv;  // argv[0] is the program
  bool wait = true;               // false when the line ended in a lone "&"
};

// The limits of a command line (longer ones are refused, never cut).
enum { kMaxSystemArguments = 31, kMaxProgramPath = 271 };

// Splits a command line by the suite's command-line rules (quotes group blanks and are dropped;
// no shell ever sees it).  Blanks and line ends around the line are ignored; a last word "&"
// written bare means "do not wait".  Backslashes in the program's path become '/'.  False, with
// `error` saying why, for an empty line, a control character inside the line, more than
// kMaxSystemArguments words or a program path longer than kMaxProgramPath bytes.
bool PrepareSystemCommand(std::string_view line, SystemCommand& out, std::string& error);

// Starts a prepared command: the program's exit status when waited for (128 + the signal for a
// killed one), its process id when not, -1 when it could not be started.
int RunSystemCommand(const SystemCommand& command);

}  // namespace strandel
