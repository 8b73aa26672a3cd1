// The window program's entry: the start-up names from the command line, the single-instance
// check with a start-up folder (a second start with the same -d hands its line to the running
// instance and ends), then the window with its DDE server under the program's service.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

// Runs the window to its end: 0 after a normal end or a start that handed its line over, 1 when
// the GUI library could not start.  `dumpWindows`: the window lines at exit and on SIGUSR1.
int Quorvel_Window(const std::vector<std::string>& arguments, bool dumpWindows, const char* argv0);
bool Dumping_Windows();

}  // namespace quorvel
