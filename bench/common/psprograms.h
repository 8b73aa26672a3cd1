// The PostScript programs of the kernel's benchmarks, shared by the drivers that run them through
// pshost and through strandel against Ghostscript.  Each is sized to run at least half a second
// in either interpreter (on an idle machine) so that start-up and noise stay small beside it.
#pragma once

#include <string>
#include <vector>

namespace psbench {

struct Program {
  std::string name;
  std::string path;  // the program's file
};

// Writes the programs into `folder` (once per process) and returns them, the empty program
// "startup" first.  `filters` adds the decode-filter rows, which read data files of 64 MB
// decoded from `folder` (Ghostscript needs --permit-file-read for it).
std::vector<Program> KernelPrograms(const std::string& folder, bool filters);

}  // namespace psbench
