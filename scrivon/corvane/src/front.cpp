// The start before any display: leading options, the current folder and the hand-over.
#include "corvane/front.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wx/init.h>

#include "ParvexTools.h"
#include "corvane/corvane.h"
#include "shell/forward.h"

namespace corvane {

// Options count only before the first other word: "--batch a.tex --dump-windows" sets batch and
// leaves both "a.tex" and "--dump-windows" as arguments. Help is recognised only as the first of
// those.
FrontWords Front_Words(int argc, char** argv) {
  FrontWords words;
  int i = 1;
  for (; i < argc; i++) {
    if (!strcmp(argv[i], "--batch")) {
      words.batch = true;
    } else if (!strcmp(argv[i], "--dump-windows")) {
      words.dumpWindows = true;
    } else {
      break;
    }
  }
  words.arguments.assign(argv + i, argv + argc);
  words.help = !words.arguments.empty() && (words.arguments[0] == "-h" || words.arguments[0] == "--help");
  return words;
}

std::string Current_Folder() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    // Only a buffer that is too short is worth another try. It doubles from 4096 bytes up to 2
    // MiB; after that, or on another error, "." stands for the folder.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Returns -1 when no other editor is running and this process should go on, with state and error
// telling the lock's outcome; 0 when the line was handed over, 1 when that failed.
int Hand_Over(platform::InstanceLock& lock, platform::InstanceLock::State& state, std::string& error,
              const std::string& line) {
  const char* login = getenv("USER");
  const std::string user = login && login[0] ? login : std::to_string(getuid());
  const std::string key = TNSToolCacheKey();
  state = lock.Take(key, Instance_Name(user), error);
  if (state != platform::InstanceLock::State::Running) return -1;
  // wxWidgets is initialised only for the hand-over, and for this scope alone.
  wxInitializer base;
  if (!base.IsOk()) return 1;
  const std::string sender = std::string(kFrameName) + ": ";
  ForwardTarget target;
  target.key = key;
  target.service = kService;
  // Must be the name the lock was taken with above, or the target would not match the running
  // editor.
  target.lockName = Instance_Name(user);
  Forward_SetSender(sender);
  Forward_SetTarget(target);
  TNSMessage(sender.c_str(), FindFrame(kFrameName) ? "INFO: Running editor found" : "INFO: Running editor's frame is not registered", 2);
  // The running editor restores and raises its frame when the line arrives (another process may
  // not take the focus).
  if (!SendCommand(line)) {
    fputs("corvane: the running editor does not answer; the command line was not handed over\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace corvane
