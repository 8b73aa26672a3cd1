// pshost: starts the interpreter with the kernel's operator set alone and runs PostScript files
// and strings, in the order given.  Printed text (print, =, stack ...) goes to the standard
// output, the interpreter's messages to the standard error stream.  Runs are trusted unless -u
// asks for restricted mode, as a host of documents runs their PostScript.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/signals.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

// Set while main checks the arguments, before the message hook is installed, and only read by
// Report afterwards.
bool g_quiet = false;

void Usage(FILE* out) {
  fputs(
      "Usage: pshost [OPTIONS] [FILE | -c TEXT]...\n"
      "Starts the PostScript interpreter with the kernel's operators only and runs each FILE\n"
      "and TEXT in turn.  Printed text goes to standard output, messages to standard error.\n"
      "\n"
      "  -c TEXT     run TEXT as PostScript\n"
      "  -u          run the FILEs and TEXTs after it untrusted (restricted mode): no programs,\n"
      "              no changes of the environment, the configuration or the system's\n"
      "              dictionaries; files are read only from the TeX trees, the temporary folder,\n"
      "              each FILE's own folder and the -r folders, written only below -w folders\n"
      "  -t          run the FILEs and TEXTs after it trusted again (the default)\n"
      "  -r DIR      untrusted runs may also read below DIR\n"
      "  -w DIR      untrusted runs may write (and read) below DIR\n"
      "  -l          confine the process with Landlock before the first untrusted run: from\n"
      "              then on no run, trusted or not, starts a program or writes outside the\n"
      "              -w folders (the -r and -w folders must come before it)\n"
      "  -q          show only errors and warnings among the messages\n"
      "  -h, --help  this text\n"
      "\n"
      "Ctrl-C stops the run (the interrupt error, which stopped may catch); one that reaches\n"
      "the top ends pshost with status 130; a second Ctrl-C within two seconds ends it at once.\n"
      "\n"
      "Exit status: 0 when every run succeeded, 1 when one failed (the others still run),\n"
      "2 for a usage error, 3 when the interpreter could not start, 130 after an interrupted\n"
      "run, 143 after SIGTERM.\n",
      out);
}

// Console lines come as (": ", line); everything else is a message.
int Report(messages::Severity severity, const char* prefix, const char* text) {
  if (!prefix) prefix = "";
  if (!text) text = "";
  if (strcmp(prefix, ": ") == 0) {
    printf("%s\n", text);
    // Standard output is buffered when it is not a terminal; flushing each line keeps it in order
    // with the messages on standard error.
    fflush(stdout);
    return 1;
  }
  // Start-up chatter is dropped as under -q, unless PSHOST_DEBUG is set. That variable does not
  // override -q, and serious messages pass in either case.
  if (g_quiet || (PS_StartingUp && !getenv("PSHOST_DEBUG"))) {
    if (!messages::Is_Serious(severity)) return 1;
  }
  fprintf(stderr, "%s%s\n", prefix, text);
  fflush(stderr);
  return 1;
}

}  // namespace

// Goes through the arguments twice. The first pass only checks them, so that a mistake in the last
// one is reported before anything has run; the second carries them out in order. Both passes must
// agree on which options take a value.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      Usage(stdout);
      return 0;
    }
    // -q counts for the whole command line wherever it stands, since it is settled here. -l is
    // merely accepted now and takes effect at its place in the second pass.
    if (!strcmp(argv[i], "-q") || !strcmp(argv[i], "-l")) {
      g_quiet = g_quiet || argv[i][1] == 'q';
    } else if (!strcmp(argv[i], "-u") || !strcmp(argv[i], "-t")) {
    } else if (!strcmp(argv[i], "-c") || !strcmp(argv[i], "-r") || !strcmp(argv[i], "-w")) {
      // Stepping over the value keeps a text that begins with '-' from being checked as an option.
      // It also lets the second pass advance without a bounds check of its own.
      if (++i >= argc) {
        fprintf(stderr, "pshost: %s needs %s\n", argv[i - 1], argv[i - 1][1] == 'c' ? "a text" : "a folder");
        Usage(stderr);
        return 2;
      }
    } else if (argv[i][0] == '-' && argv[i][1]) {
      fprintf(stderr, "pshost: unknown option %s\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  platform::Signals_Install(PS_interrupt);
  // The hook comes before PS_init so that messages of the start-up already pass through Report.
  PS_setmessagehook(PSReportSink{Report, &messages::kConsoleMarks});
  if (!PS_init("pshost", nullptr, 0)) {
    fputs("ERROR: Interpreter Initialization error.\n", stderr);
    return 3;
  }
  int status = 0;
  // Both start off and change as the arguments are read, so an option acts only on the runs behind
  // it. -t takes back -u, but nothing takes back -l.
  bool untrusted = false, confine = false;
  for (int i = 1; i < argc; i++) {
    int r = 0;
    if (!strcmp(argv[i], "-q")) continue;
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
    if (untrusted && confine) {
      // A FILE's own folder has to be allowed before the process is confined; a -c text has no
      // such folder.
      if (argv[i][0] != '-') {
        std::string file = argv[i];
        size_t slash = file.rfind('/');
        // The slash stays in the folder name, so that /a.ps gives / and not an empty name;
        // docs/a.ps gives docs/ and a.ps gives the current folder.
        PS_AllowReadFolder(slash == std::string::npos ? "." : file.substr(0, slash + 1).c_str());
      }
      if (PS_ConfineProcess(nullptr) != 1) fputs("pshost: the process runs without Landlock\n", stderr);
    }
    if (!strcmp(argv[i], "-c")) {
      const char* text = argv[++i];
      r = untrusted ? PS_exec_StringUntrusted(text) : PS_exec_String(text);
    } else if (untrusted) {
      // The document's own folder: its pictures and included files lie beside it.
      std::string file = argv[i];
      size_t slash = file.rfind('/');
      PS_AllowReadFolder(slash == std::string::npos ? "." : file.substr(0, slash + 1).c_str());
      r = PS_exec_FileUntrusted(argv[i]);
    } else {
      r = PS_exec_File(argv[i]);
    }
    // Flushed before the result is looked at, so that the text of a failed or interrupted run
    // still comes out ahead of what follows.
    PS_flushconsole();
    if (r) status = 1;
    // Read once, so that the test and the exit status below cannot disagree when the signal
    // arrives between them. Termination wins over an interrupt, and both skip the remaining
    // arguments, whereas any other error only sets status to 1 and lets the next run start.
    bool terminating = platform::Signals_Terminating();
    if (terminating || r == static_cast<int>(PS_Errors.interrupt)) {
      fflush(stdout);
      return terminating ? platform::kTerminateStatus : platform::kInterruptStatus;
    }
  }
  PS_flushconsole();
  fflush(stdout);
  return status;
}
