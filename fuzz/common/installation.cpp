#include "installation.h"

#include <sys/stat.h>

#include <cstdlib>

#include "tns.h"

namespace fuzzing {

namespace {

testsupport::Installation g_installation;

// Detaches and removes the installation; the cache and its locks live in its own runtime folder,
// so nothing of the fuzzing run stays behind in the user's runtime folder or in the temporary one.
void Remove() {
  tns::ProcessDetach();
  if (!g_installation.root.empty()) testsupport::RemoveTree(g_installation.root);
  g_installation.root.clear();
}

}  // namespace

const testsupport::Installation& AttachInstallation(void (*prepare)(const testsupport::Installation&)) {
  static bool attached = [prepare] {
    g_installation = testsupport::MakeInstallation("fuzz", {});
    std::atexit(Remove);
    std::string run = g_installation.root + "/run";
    if (mkdir(run.c_str(), 0700) != 0) return false;
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("APPDATA", g_installation.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", g_installation.system.c_str(), 1);
    if (mkdir((g_installation.root + "/scratch").c_str(), 0700) != 0) return false;
    if (prepare) prepare(g_installation);
    std::string library = g_installation.bin + "/libParvex.so";
    std::string program = g_installation.bin + "/fuzz";
    return tns::ProcessAttach(library.c_str(), program.c_str()) == 1;
  }();
  Check(attached);
  return g_installation;
}

const std::string& ScratchFolder() {
  static std::string folder = AttachInstallation().root + "/scratch";
  return folder;
}

}  // namespace fuzzing
