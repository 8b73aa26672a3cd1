// edithost: the interpreter with the kernel's set, the TeX set in slot 1 and the editor's set
// PSEdit in slot 6 (slots 2 to 5 empty, so that operator codes are those of the word processor),
// without windows.  Runs
// PostScript files and texts in order, as pshost does; boxes print "caption: text" on standard
// error, and questions are answered No (Yes with --yes).  The clipboard is a memory clipboard of
// the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/texedit.h"
#include "platform/msgbox.h"
#include "platform/savefile.h"
#include "platform/signals.h"
#include "pskernel/pskernel.h"
#include "pskernel/psoptable.h"
#include "pskernel/psrestrict.h"
#include "texview/texrun.h"

namespace {

// The first pass over the arguments in main sets both flags, so -q and --yes hold for the whole
// command line wherever they stand.
bool g_quiet = false;
bool g_yes = false;

constexpr PSOperatorRow kNoRows[] = {PS_OPERATOR_END};
// A table with nothing but its end row; main fills slots 2 to 5 with it.
PS_OPERATOR_TABLE(EmptySlot, kNoRows);

void Usage(FILE* out) {
  fputs(
      "Usage: edithost [OPTIONS] [FILE | -c TEXT]...\n"
      "Starts the PostScript interpreter with the kernel's operators and the source editor's\n"
      "operators (PSEdit, set 6) with the TeX run's (set 1: tex.processor loads the engine, a\n"
      "bare name from the program's folder) and runs each FILE and TEXT in turn.  There are no windows: a\n"
      "view has none, boxes print \"caption: text\" on standard error and questions answer No.\n"
      "\n"
      "  -c TEXT     run TEXT as PostScript\n"
      "  --yes       answer Yes to every question instead\n"
      "  --clipboard-bitmap   the clipboard starts with a bitmap on it\n"
      "  --clipboard-locked   the clipboard is held by another program (it cannot be opened)\n"
      "  -u          run the FILEs and TEXTs after it untrusted (restricted mode: the editor's\n"
      "              operators are refused there)\n"
      "  -t          run the FILEs and TEXTs after it trusted again (the default)\n"
      "  -r DIR      untrusted runs may also read below DIR\n"
      "  -w DIR      untrusted runs may write (and read) below DIR\n"
      "  -l          confine the process with Landlock before the first untrusted run\n"
      "  -q          show only errors and warnings among the messages\n"
      "  -h, --help  this text\n"
      "\n"
      "Exit status: 0 when every run succeeded, 1 when one failed (the others still run),\n"
      "2 for a usage error, 3 when the interpreter could not start, 130 after an interrupted\n"
      "run, 143 after SIGTERM.\n",
      out);
}

// Text with the prefix ": " goes to standard output alone, and everything else goes to standard
// error, so a caller can pipe the two apart. Null arguments count as empty text.
int Report(messages::Severity severity, const char* prefix, const char* text) {
  if (!prefix) prefix = "";
  if (!text) text = "";
  if (strcmp(prefix, ": ") == 0) {
    printf("%s\n", text);
    fflush(stdout);
    return 1;
  }
  // Start-up messages are held back unless PSHOST_DEBUG is set, which does not override -q.
  // Serious messages pass in either case.
  if (g_quiet || (PS_StartingUp && !getenv("PSHOST_DEBUG"))) {
    if (!messages::Is_Serious(severity)) return 1;
  }
  fprintf(stderr, "%s%s\n", prefix, text);
  fflush(stderr);
  return 1;
}

// A box that asks nothing gives 1, as does a question under --yes. Otherwise the answer is 0, or
// -1 when cancel is set.
int Box(const char* text, const char* caption, int yesNo, int cancel, int) {
  fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  fflush(stderr);
  if (!yesNo) return 1;
  if (g_yes) return 1;
  return cancel ? -1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The first pass checks the whole command line before the interpreter starts, so a bad last
  // option means that nothing runs. Arguments are taken left to right: "-h -x" prints the help and
  // gives 0, "-x -h" gives 2.
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      Usage(stdout);
      return 0;
    }
    if (!strcmp(argv[i], "-q") || !strcmp(argv[i], "-l") || !strcmp(argv[i], "-u") || !strcmp(argv[i], "-t")) {
      // Four options share this branch but only -q acts here; the others depend on their position
      // and wait for the second pass.
      g_quiet = g_quiet || argv[i][1] == 'q';
    } else if (!strcmp(argv[i], "--yes")) {
      g_yes = true;
    } else if (!strcmp(argv[i], "--clipboard-bitmap")) {
      Edit_MemoryClipboardBitmap = true;
    } else if (!strcmp(argv[i], "--clipboard-locked")) {
      Edit_MemoryClipboardLocked = true;
    } else if (!strcmp(argv[i], "-c") || !strcmp(argv[i], "-r") || !strcmp(argv[i], "-w")) {
      // Stepping over the operand keeps a text such as "-q" after -c from being read as an option.
      if (++i >= argc) {
        fprintf(stderr, "edithost: %s needs %s\n", argv[i - 1], argv[i - 1][1] == 'c' ? "a text" : "a folder");
        Usage(stderr);
        return 2;
      }
    } else if (argv[i][0] == '-' && argv[i][1]) {
      fprintf(stderr, "edithost: unknown option %s\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  // Handlers and hooks go in before PS_init, so that messages and boxes during start-up already
  // reach Report and Box.
  platform::Signals_Install(PS_interrupt);
  platform::IgnoreFileSizeSignal();
  platform::SetMessageBoxHook(Box);
  PS_setmessagehook(PSReportSink{Report, &messages::kConsoleMarks});
  PSOperatorSet empty{EmptySlot_Names, nullptr, EmptySlot_Dispatch, nullptr, nullptr, nullptr};
  // The array index is the slot number, so PSEdit_Set must stay at index 6 for its operator codes
  // to hold.
  PSOperatorSet sets[] = {{}, TeX_Set(), empty, empty, empty, empty, PSEdit_Set(), {}};
  if (!PS_init("edithost", sets, 0)) {
    fputs("ERROR: Interpreter Initialization error.\n", stderr);
    return 3;
  }
  int status = 0;
  bool untrusted = false, confine = false;
  // The second pass acts in order: -u, -t, -l, -r and -w affect only the runs after them. It can
  // step to an operand unchecked because the first pass made sure there is one.
  for (int i = 1; i < argc; i++) {
    int r = 0;
    if (!strcmp(argv[i], "-q") || !strcmp(argv[i], "--yes") || !strncmp(argv[i], "--clipboard-", 12)) continue;
    if (!strcmp(argv[i], "-l")) {
      confine = true;
      continue;
    }
    if (!strcmp(argv[i], "-u") || !strcmp(argv[i], "-t")) {
      untrusted = argv[i][1] == 'u';
      continue;
    }
    if (!strcmp(argv[i], "-r")) {
      PS_AllowReadFolder(argv[++i]);
      continue;
    }
    if (!strcmp(argv[i], "-w")) {
      PS_AllowWriteFolder(argv[++i]);
      continue;
    }
    bool text = !strcmp(argv[i], "-c");
    if (untrusted) {
      // The script's own folder becomes readable: "docs/a.ps" gives "docs/", while "a.ps" and a -c
      // text give ".".
      std::string file = text ? "." : argv[i];
      size_t slash = file.rfind('/');
      PS_AllowReadFolder(slash == std::string::npos ? "." : file.substr(0, slash + 1).c_str());
      if (confine && PS_ConfineProcess(nullptr) != 1) fputs("edithost: the process runs without Landlock\n", stderr);
    }
    if (text) {
      const char* source = argv[++i];
      r = untrusted ? PS_exec_StringUntrusted(source) : PS_exec_String(source);
    } else {
      r = untrusted ? PS_exec_FileUntrusted(argv[i]) : PS_exec_File(argv[i]);
    }
    PS_flushconsole();
    // A failure is remembered but does not stop the loop, and a later success does not clear it.
    if (r) status = 1;
    bool terminating = platform::Signals_Terminating();
    // An interrupt or termination skips the remaining arguments; when both hold, the termination
    // status wins.
    if (terminating || r == static_cast<int>(PS_Errors.interrupt)) {
      fflush(stdout);
      return terminating ? platform::kTerminateStatus : platform::kInterruptStatus;
    }
  }
  PS_flushconsole();
  fflush(stdout);
  return status;
}
