#include "installation.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ParvexTools.h"

namespace fuzzing {

namespace {

testsupport::Installation g_installation;

// Detaches and removes the installation; the cache and its locks live in its own runtime folder,
// so nothing of the fuzzing run stays behind in the user's runtime folder or in the temporary one.
void Remove() {
  TNSToolDetach();
  if (!g_installation.root.empty()) testsupport::RemoveTree(g_installation.root);
  g_installation.root.clear();
}

// A target that crashed, timed out or ran out of memory ended without running its exit handlers;
// the next target removes what such a process left, once the process is gone.
void RemoveLeftovers() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind("varnel-fuzz-", 0) != 0 || !e.is_directory(ec)) continue;
    std::ifstream in(e.path() / "pid");
    long pid = 0;
    if (!(in >> pid) || pid <= 0) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    testsupport::RemoveTree(e.path().string());
  }
}

}  // namespace

const testsupport::Installation& AttachInstallation(void (*prepare)(const testsupport::Installation&)) {
  static bool attached = [prepare] {
    RemoveLeftovers();
    g_installation = testsupport::MakeInstallation("fuzz", {});
    std::atexit(Remove);
    testsupport::WriteFile(g_installation.root + "/pid", std::to_string(getpid()) + "\n");
    std::string run = g_installation.root + "/run";
    if (mkdir(run.c_str(), 0700) != 0) return false;
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("APPDATA", g_installation.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", g_installation.system.c_str(), 1);
    if (mkdir((g_installation.root + "/scratch").c_str(), 0700) != 0) return false;
    if (prepare) prepare(g_installation);
    std::string library = g_installation.bin + "/libParvex.so";
    std::string program = g_installation.bin + "/fuzz";
    return TNSToolAttach(library.c_str(), program.c_str()) == 1;
  }();
  Check(attached);
  return g_installation;
}

const std::string& ScratchFolder() {
  static std::string folder = AttachInstallation().root + "/scratch";
  return folder;
}

}  // namespace fuzzing
