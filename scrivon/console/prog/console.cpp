// console: runs command lines as child processes in one window, one after another; later starts
// of the same user and installation hand their command lines to it.
//
// This program is the console's front: it joins the command line and takes the instance lock
// without loading any GUI library, so that a later start costs little more than its process.  A
// later start forwards its line (SendCommand) and ends; the first start executes console-window
// beside it, which inherits the held lock (--instance-fd N) and opens the window.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <wx/init.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "console/console.h"
#include "platform/ipc.h"
#include "platform/system.h"
#include "shell/forward.h"

namespace {

constexpr const char* kSender = "Console: ";

void Log(const char* prefix, const std::string& text, int level) {
  std::string line = std::string(prefix) + text;
  TNSMessage(kSender, line.c_str(), level);
}

void Usage(FILE* out) {
  fputs(
      "Usage: console [-OPTION...] [COMMAND [ARG...]]\n"
      "Runs COMMAND with its ARGs in the console window, without a shell: the words are joined\n"
      "into one command line (an argument with a blank or a double quote is quoted) and split\n"
      "again by the Windows C run-time rules.  Later command lines run one after another.\n"
      "One console per user and installation: a second start hands its command line to the\n"
      "running console (service Varnel.DDE.Console) and ends without opening a window.  Leading\n"
      "words that begin with \"-\" are no part of the command.  A command line may have at most\n"
      "1023 bytes; a longer one is refused whole.\n"
      "\n"
      "  --dump-windows  (a leading word) print the frame's place at exit and on SIGUSR1:\n"
      "                  frame X Y W H MAXIMISED ICONISED SHOWN, then view CLOSE-IN-MENU\n"
      "  -h, --help      (alone) this text\n"
      "\n"
      "Exit status: 0, or 1 when the console cannot start or a command line cannot be handed\n"
      "to the running console.  SIGTERM closes the window as its close box does.\n",
      out);
}

std::string LoginName() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(getuid());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))) {
    Usage(stdout);
    return 0;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string line = console::Console_CommandLine(arguments);
  Log("INFO: Command_Line - ", line, 2);
  const bool refused = line.size() > kMaxCommandLine;
  if (refused) {
    Log("ERROR: Command_Line - the command line is too long, refused: ", std::to_string(line.size()) + " bytes", 5);
    fprintf(stderr, "console: the command line has %zu bytes, at most %zu are taken; nothing is run\n", line.size(),
            kMaxCommandLine);
  }

  const std::string key = TNSToolCacheKey();
  const std::string lockName = console::kInstancePrefix + LoginName();
  platform::InstanceLock lock;
  std::string error;
  platform::InstanceLock::State state = lock.Take(key, lockName, error);
  if (state == platform::InstanceLock::State::Running) {
    // Forwarding opens no display: the GUI library's base is enough for its client.
    if (refused) return 1;
    wxInitializer base;
    if (!base.IsOk()) return 1;
    ForwardTarget target;
    target.key = key;
    target.service = console::kService;
    target.lockName = lockName;
    Forward_SetSender(kSender);
    Forward_SetTarget(target);
    bool sent = SendCommand(line);
    // Raising the running window is its own part: it restores and raises itself on receipt.
    Log("INFO: Console already runs: ", FindFrame(console::kFrameName) ? "frame found" : "frame not registered", 2);
    if (!sent) fprintf(stderr, "console: the running console does not answer; the command line was not handed over\n");
    return sent ? 0 : 1;
  }
  if (state == platform::InstanceLock::State::Unknown) Log("WARNING: No single-instance check: ", error, 4);

  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) {
    Log("ERROR: Console: ", "no display (DISPLAY is not set)", 5);
    fprintf(stderr, "console: no display to open the window on (DISPLAY is not set)\n");
    return 1;
  }
  // The window program beside this one takes the held lock over.
  std::string self = platform::ProgramPath();
  std::string window = self.substr(0, self.rfind('/') + 1) + "console-window";
  std::vector<std::string> words = {window};
  if (lock.Held() && fcntl(lock.Descriptor(), F_SETFD, 0) == 0) {
    words.push_back("--instance-fd");
    words.push_back(std::to_string(lock.Descriptor()));
  }
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> cargv;
  for (std::string& w : words) cargv.push_back(w.data());
  cargv.push_back(nullptr);
  execv(window.c_str(), cargv.data());
  Log("ERROR: Console: the window program does not start: ", window + ": " + strerror(errno), 5);
  fprintf(stderr, "console: %s: %s\n", window.c_str(), strerror(errno));
  return 1;
}
