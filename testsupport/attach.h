// Attaches the calling test process, by hand, to a fresh throw-away installation; for test
// programs that link ParvexCore (the library without its start routine).
#pragma once

#include <cstdlib>
#include <string>

#include "ParvexTools.h"
#include "testsupport.h"

namespace testsupport {

// Returns the installation (remove it with RemoveTree after DetachInstallation), or one with an
// empty root when the attach failed.  `program` is the name the process appears under.
inline Installation AttachToInstallation(const std::string& tag, const std::string& program) {
  Installation inst = MakeInstallation(tag, {});
  setenv("APPDATA", inst.profile.c_str(), 1);
  setenv("VARNEL_SYSCONFDIR", inst.system.c_str(), 1);
  std::string library = inst.bin + "/libParvex.so";
  std::string path = inst.bin + "/" + program;
  if (TNSToolAttach(library.c_str(), path.c_str()) != 1) {
    RemoveTree(inst.root);
    inst.root.clear();
  }
  return inst;
}

inline void DetachInstallation(Installation& inst) {
  TNSToolDetach();
  if (!inst.root.empty()) RemoveTree(inst.root);
}

}  // namespace testsupport
