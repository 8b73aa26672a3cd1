// The kernel's benchmark programs through the test host (pshost -q) and through Ghostscript
// (gs -q -dNODISPLAY -dBATCH -dNOPAUSE), each run as a process on the same file: a table of
// medians, whole and net of start-up, with instruction counts (bench/common/proctiming.h).  The
// filter rows read 64 MB of decoded data through one decode filter with readstring.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "proctiming.h"
#include "psprograms.h"

namespace {

namespace fs = std::filesystem;

// The programs' folder, with a private profile and system folder for the children.
struct Folder {
  std::string dir;
  std::vector<std::string> env;
  Folder() {
    dir = (fs::temp_directory_path() / ("varnel-pshost-bench-" + std::to_string(platform::CurrentProcessId()))).string();
    fs::create_directories(dir + "/profile");
    fs::create_directories(dir + "/etc");
    env = {"APPDATA=" + dir + "/profile", "VARNEL_SYSCONFDIR=" + dir + "/etc"};
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptions(
      argc, argv,
      "Usage: pskernel_host_bench [OPTIONS]\n"
      "Runs the kernel's benchmark programs through pshost and through Ghostscript and prints a\n"
      "Markdown table.");
  options.oursName = "pshost";
  options.theirsName = "gs";
  Folder folder;
  std::vector<psbench::Program> programs = psbench::KernelPrograms(folder.dir, true);
  auto row = [&](const psbench::Program& p) {
    benchproc::Row r;
    r.name = p.name;
    r.ours.argv = {PSHOST_PATH, "-q", p.path};
    r.ours.env = folder.env;
    r.theirs.argv = {"gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "--permit-file-read=" + folder.dir + "/", p.path};
    r.theirs.env = folder.env;
    return r;
  };
  std::vector<benchproc::Row> rows;
  for (size_t i = 1; i < programs.size(); i++) rows.push_back(row(programs[i]));
  return benchproc::CompareTable(row(programs[0]), rows, options);
}
