// corvane-window: the TeX source editor's window program, which the front `corvane` executes when
// no editor runs.  One editor runs per user: started while one runs (two starts at once) it hands
// its command line, with its own current folder, to that editor and ends, as the front does.
//
// The command line is joined and the instance lock taken before any display is opened.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>


#include "Parvex.h"
#include "ParvexTools.h"
#include "corvane/app.h"
#include "corvane/corvane.h"
#include "corvane/front.h"
#include "editor/sourcewindow.h"
#include "shell/app.h"
#include "shell/forward.h"

namespace {

void Usage(FILE* out) {
  fputs(
      "Usage: corvane [--batch] [--dump-windows] [FILE...]\n"
      "Edits TeX sources, one page of the window's notebook per file.  The words after the\n"
      "options are the start-up prolog's (Lorvane/StartUp.ctr), which opens each FILE relative\n"
      "to the folder corvane was started in.\n"
      "\n"
      "One editor runs per user: a start while one runs hands its folder and files to it\n"
      "(service Varnel.DDE.Lorvane) and ends.\n"
      "\n"
      "  --batch         (a leading word) boxes print \"caption: text\" on standard error and\n"
      "                  answer No, Cancel or OK by themselves\n"
      "  --dump-windows  (a leading word) print the windows, panes, status fields and menus at\n"
      "                  the end (and on SIGUSR1)\n"
      "  -h, --help      this text\n"
      "\n"
      "Exit status: 0 when the window closed and after a hand-over; 1 after a failed start or a\n"
      "hand-over that did not reach the running editor; 2 when the joined command line is longer\n"
      "than 1023 bytes.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  const corvane::FrontWords words = corvane::Front_Words(argc, argv);
  if (words.help) {
    Usage(stdout);
    return 0;
  }
  const std::string cwd = corvane::Current_Folder();
  const std::string line = corvane::Command_Line(cwd, words.arguments);
  if (line.size() > kMaxCommandLine) {
    fprintf(stderr, "corvane: the command line has %zu bytes, at most %zu are taken\n", line.size(), kMaxCommandLine);
    return 2;
  }

  // One editor per user: the lock is held to the end of the process.
  platform::InstanceLock lock;
  platform::InstanceLock::State state;
  std::string error;
  const int handedOver = corvane::Hand_Over(lock, state, error, line);
  if (handedOver >= 0) return handedOver;
  if (state == platform::InstanceLock::State::Unknown)
    TNSMessage((std::string(corvane::kFrameName) + ": ").c_str(), ("WARNING: No single-instance check: " + error).c_str(), 4);
  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) {
    fputs("corvane: no X display (DISPLAY is not set)\n", stderr);
    return 1;
  }
  ShellRunOptions options;
  options.batch = words.batch;
  options.dumpWindows = words.dumpWindows;
  options.arguments = words.arguments;
  options.start = corvane::Corvane_Start;
  corvane::Set_StartArguments(cwd, words.arguments);
  SourceWindows_Install();
  return Shell_Main(corvane::Corvane_Description(), options, argv[0]);
}
