// The throw-away installation of a fuzz target: made and attached once per process, and removed
// at its exit with everything in it (the profile, the cache and its locks, the scratch folder).
#pragma once

#include <cstdlib>
#include <string>

#include "testsupport.h"

namespace fuzzing {

// Makes the installation (TEXMF.INI holds "[memory]") and attaches the process to it, once; the
// first caller's `prepare`, when given, runs before the attach and may write the configuration
// and the files it names.  Aborts when the installation cannot be made or attached.
const testsupport::Installation& AttachInstallation(void (*prepare)(const testsupport::Installation&) = nullptr);

// A folder of the installation for the target's own files (attaches first).
const std::string& ScratchFolder();

// Aborts when `ok` is false, so that the fuzzer reports the input.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace fuzzing
