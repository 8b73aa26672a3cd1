// corvane: the TeX source editor.  One editor runs per user: a second start hands its command
// line, with its own current folder, to the running editor and ends.
//
// The command line is joined and the instance lock taken before any display is opened: a
// forwarding start loads only the GUI library's base.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/utils.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "corvane/app.h"
#include "corvane/corvane.h"
#include "editor/sourcewindow.h"
#include "platform/ipc.h"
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

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

int main(int argc, char** argv) {
  ShellRunOptions options;
  int i = 1;
  for (; i < argc; i++) {
    if (!strcmp(argv[i], "--batch")) {
      options.batch = true;
    } else if (!strcmp(argv[i], "--dump-windows")) {
      options.dumpWindows = true;
    } else {
      break;
    }
  }
  const std::vector<std::string> arguments(argv + i, argv + argc);
  if (!arguments.empty() && (arguments[0] == "-h" || arguments[0] == "--help")) {
    Usage(stdout);
    return 0;
  }
  const std::string cwd = CurrentFolder();
  const std::string line = corvane::Command_Line(cwd, arguments);
  if (line.size() > kMaxCommandLine) {
    fprintf(stderr, "corvane: the command line has %zu bytes, at most %zu are taken\n", line.size(), kMaxCommandLine);
    return 2;
  }

  // One editor per user: the lock is held to the end of the process.
  const char* login = getenv("USER");
  std::string user = login && login[0] ? login : std::to_string(getuid());
  platform::InstanceLock lock;
  std::string error;
  const std::string key = TNSToolCacheKey();
  const std::string sender = std::string(corvane::kFrameName) + ": ";
  platform::InstanceLock::State state = lock.Take(key, corvane::Instance_Name(user), error);
  if (state == platform::InstanceLock::State::Running) {
    wxInitializer base;
    if (!base.IsOk()) return 1;
    ForwardTarget target;
    target.key = key;
    target.service = corvane::kService;
    target.lockName = corvane::Instance_Name(user);
    Forward_SetSender(sender);
    Forward_SetTarget(target);
    TNSMessage(sender.c_str(), FindFrame(corvane::kFrameName) ? "INFO: Running editor found" : "INFO: Running editor's frame is not registered", 2);
    // The running editor restores and raises its frame when the line arrives (another process
    // may not take the focus).
    if (!SendCommand(line)) {
      fputs("corvane: the running editor does not answer; the command line was not handed over\n", stderr);
      return 1;
    }
    return 0;
  }
  if (state == platform::InstanceLock::State::Unknown)
    TNSMessage(sender.c_str(), ("WARNING: No single-instance check: " + error).c_str(), 4);
  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) {
    fputs("corvane: no X display (DISPLAY is not set)\n", stderr);
    return 1;
  }
  options.arguments = arguments;
  options.start = corvane::Corvane_Start;
  corvane::Set_StartArguments(cwd, arguments);
  SourceWindows_Install();
  return Shell_Main(corvane::Corvane_Description(), options, argv[0]);
}
