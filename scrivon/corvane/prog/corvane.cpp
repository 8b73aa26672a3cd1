// corvane: the TeX source editor's front.  One editor runs per user: a start while one runs hands
// its command line, with its own current folder, to the running editor and ends; any other start
// becomes the window program corvane-window (next to this one) with the same words.  The front
// loads no GUI library, so a hand-over ends quickly.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "corvane/corvane.h"
#include "corvane/front.h"
#include "platform/system.h"
#include "shell/forward.h"

int main(int argc, char** argv) {
  const corvane::FrontWords words = corvane::Front_Words(argc, argv);
  if (!words.help) {
    const std::string line = corvane::Command_Line(corvane::Current_Folder(), words.arguments);
    if (line.size() <= kMaxCommandLine) {
      platform::InstanceLock lock;
      platform::InstanceLock::State state;
      std::string error;
      const int handedOver = corvane::Hand_Over(lock, state, error, line);
      if (handedOver >= 0) return handedOver;
      // The window program takes the lock itself (two starts at once: one of them hands over).
    }
  }
  const std::string self = platform::ProgramPath();
  std::string window = self.substr(0, self.rfind('/') + 1) + "corvane-window";
  argv[0] = window.data();
  execv(window.c_str(), argv);
  fprintf(stderr, "corvane: %s: %s\n", window.c_str(), strerror(errno));
  return 1;
}
