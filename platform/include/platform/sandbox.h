// The process restricts itself with the kernel's Landlock security module: a defence below the
// interpreter's own checks.  Once applied it holds for the rest of the process and for every
// process it starts, and cannot be lifted: programs cannot be executed at all, files are read only
// below the folders given for reading or writing, and made, written, renamed or removed only below
// the folders given for writing.  Landlock has no exceptions inside an allowed folder; finer rules
// stay the interpreter's.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct SandboxFolders {
  std::vector<std::string> read;   // files read and folders listed below these (or these files)
  std::vector<std::string> write;  // and files made, written, emptied, renamed and removed
  // The folders of shared objects between processes (the runtime folder): as write, and named
  // pipes and sockets made there too.
  std::vector<std::string> shared;
};

enum class SandboxResult {
  Applied,
  Unsupported,  // the kernel has no Landlock or it is switched off: nothing changed
  Failed,       // Landlock refused the rules: nothing changed
};

// The Landlock version of the running kernel; 0 when it has none.
int Sandbox_Version();

// Applies the rules to the calling process (all its threads must be this one: call it before
// starting any).  Folders that do not exist are left out.  `why` tells what went wrong.
SandboxResult Sandbox_Restrict(const SandboxFolders& folders, std::string& why);

}  // namespace platform
