// What the two programs of the editor share: `quorvel` (the console commands, and the start of
// the window) and `quorvel-window` (the window, which `quorvel` becomes by exec, so that the
// console commands start without loading the GUI library).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ParvexTools.h"
#include "platform/system.h"
#include "quorvel/parser.h"

namespace quorvel {

// The folder of the running program, with its trailing "/" (empty when it cannot be told).
inline std::string Program_Folder() {
  std::string self = platform::ProgramPath();
  return self.substr(0, self.rfind('/') + 1);
}

// The parser child: quorvel-parser beside the program when it is there (it starts without the
// GUI library and the shared cache), else the running program itself.
inline std::string Parser_Path() {
  std::string beside = Program_Folder() + "quorvel-parser";
  if (access(beside.c_str(), X_OK) == 0) return beside;
  std::string self = platform::ProgramPath();
  return self.empty() ? "quorvel" : self;
}

// The internal option "--parse-child FD NAME [OFFSET LENGTH LINE]": the child first lets go of
// the suite's shared cache (libParvex.so attached it when the program loaded), so that a parser
// led astray by a file has nothing of the other programs in its memory; it ends at once: nothing
// of the process's end (leak checks among them) may look for files that its restriction no
// longer lets it see.  Returns only when the arguments are not that option.
inline void Run_Parse_Child_If_Asked(int argc, char** argv) {
  if (argc < 4 || strcmp(argv[1], kParseChildOption) != 0) return;
  TNSToolDetach();
  if (argc >= 7) _exit(Parse_Child(atoi(argv[2]), argv[3], strtoull(argv[4], nullptr, 10), strtoull(argv[5], nullptr, 10), atoi(argv[6])));
  _exit(Parse_Child(atoi(argv[2]), argv[3]));
}

}  // namespace quorvel
