// The start of `corvane` before any display: its leading options, the joined command line and
// the hand-over to a running editor.  Both programs use it: the front `corvane` (which loads no
// GUI library, so a second start ends quickly) and the window program `corvane-window`, which
// the front executes when no editor runs.
#pragma once

#include <string>
#include <vector>

#include "platform/ipc.h"

namespace corvane {

struct FrontWords {
  bool batch = false;         // --batch (a leading word)
  bool dumpWindows = false;   // --dump-windows (a leading word)
  bool help = false;          // -h or --help as the first argument
  std::vector<std::string> arguments;  // the words after the leading options
};

FrontWords Front_Words(int argc, char** argv);

// The current folder ("." when it cannot be told).
std::string Current_Folder();

// The lock of the user's editor and, when a live process holds it, the hand-over of `line`:
// -1 when no editor runs (`lock` holds the lock then, or could not tell: see `state`), else the
// exit status (0 handed over, 1 not delivered, with a line on standard error).
int Hand_Over(platform::InstanceLock& lock, platform::InstanceLock::State& state, std::string& error,
              const std::string& line);

}  // namespace corvane
