// Judges arbitrary path texts (relative ones below a fixed tree) for reading and writing.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kernel_harness.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

namespace fs = std::filesystem;

using fuzzing::Check;

std::string g_base, g_out;

// The tree lies outside the installation, whose folder untrusted code may read; it is removed at
// exit, or by the next target when this one ends without its exit handlers (its pid file).
bool Setup() {
  fuzzing::StartKernel();
  g_base = fs::canonical(testsupport::MakeTempDir("fuzz-paths")).string();
  std::atexit([] { testsupport::RemoveTree(g_base); });
  testsupport::WriteFile(g_base + "/pid", std::to_string(getpid()) + "\n");
  g_out = g_base + "/out";
  std::error_code ec;
  for (const char* d : {"/out/sub", "/doc", "/secret"}) fs::create_directories(g_base + d, ec);
  fs::create_directory_symlink("../secret", g_base + "/out/up", ec);
  fs::create_symlink("../secret/new", g_base + "/out/dangling", ec);
  fs::create_symlink(g_base + "/out/b", g_base + "/out/a", ec);
  fs::create_symlink(g_base + "/out/a", g_base + "/out/b", ec);
  fs::create_symlink("sub", g_base + "/out/same", ec);
  setenv("TMPDIR", (g_base + "/doc").c_str(), 1);
  PS_AllowWriteFolder(g_out.c_str());
  PS_EnterUntrusted();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Setup();
  Check(started);
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string path = !text.empty() && text[0] == '/' ? text : g_out + "/" + text;
  for (int write = 0; write < 2; write++) {
    int r = PS_CheckFileAccess(path.c_str(), write);
    Check(r == 0 || r == static_cast<int>(PS_Errors.invalidfileaccess));
    if (write && r == 0) {
      // What exists and was let through for writing resolves below the write folder.
      char real[PATH_MAX];
      std::string cut = path.substr(0, path.find('\0'));
      for (char& c : cut)
        if (c == '\\') c = '/';
      if (realpath(cut.c_str(), real)) {
        std::string resolved = real;
        Check(resolved == g_out || resolved.compare(0, g_out.size() + 1, g_out + "/") == 0);
      }
    }
  }
  return 0;
}
