// The library's start: attach before the program's own code runs, detach at its end.
#include <cstdio>

#include "platform/system.h"
#include "tns.h"

namespace {

__attribute__((constructor)) void ParvexLoad() {
  std::string library = platform::ModulePath(reinterpret_cast<const void*>(&ParvexLoad));
  std::string program = platform::ProgramPath();
  if (!tns::ProcessAttach(library.c_str(), program.c_str())) {
    // The failure message is out; the program must not start.
    fflush(stderr);
    platform::ExitAtOnce(1);
  }
}

__attribute__((destructor)) void ParvexUnload() { tns::ProcessDetach(); }

}  // namespace
