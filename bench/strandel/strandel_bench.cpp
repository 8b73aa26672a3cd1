// The kernel's benchmark programs through strandel and through Ghostscript
// (gs -q -dNODISPLAY -dBATCH -dNOPAUSE), each run as a process on the same file: a table of
// medians, whole and net of start-up, with instruction counts (bench/common/proctiming.h), then
// the time from the start of each process to the first byte a program prints.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "proctiming.h"
#include "psprograms.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The programs' folder, with a private profile and system folder for the children.
struct Folder {
  std::string dir;
  std::vector<std::string> env;
  Folder() {
    dir = (fs::temp_directory_path() / ("varnel-strandel-bench-" + std::to_string(platform::CurrentProcessId()))).string();
    fs::create_directories(dir + "/profile");
    fs::create_directories(dir + "/etc");
    env = {"APPDATA=" + dir + "/profile", "VARNEL_SYSCONFDIR=" + dir + "/etc"};
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Milliseconds from the start to the first byte on the standard output; negative on failure.
double FirstByte(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  platform::SpawnOptions extra;
  extra.environment = env;
  auto start = Clock::now();
  FILE* pipe = platform::Pipe_OpenArgv(argv, "r", 0, &extra);
  if (!pipe) return -1.0;
  int c = fgetc(pipe);
  auto first = Clock::now();
  while (fgetc(pipe) != EOF) {
  }
  int status = platform::Pipe_Close(pipe);
  if (c == EOF || status != 0) return -1.0;
  return std::chrono::duration<double, std::milli>(first - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rest;
  benchproc::Options options = benchproc::ParseOptions(
      argc, argv,
      "Usage: strandel_bench [OPTIONS] [-- STRANDEL-OPTIONS...]\n"
      "Runs the kernel's benchmark programs through strandel and through Ghostscript and prints a\n"
      "Markdown table.  Words after -- go to strandel before the file (e.g. -- -u for unrestricted).",
      &rest);
  std::vector<std::string> ourArgs;
  for (size_t i = 0; i < rest.size(); i++) {
    if (rest[i] == "--") {
      ourArgs.assign(rest.begin() + static_cast<long>(i) + 1, rest.end());
      break;
    }
    fprintf(stderr, "unknown option %s (-h lists them)\n", rest[i].c_str());
    return 2;
  }
  options.oursName = "strandel";
  options.theirsName = "gs";
  Folder folder;
  std::vector<psbench::Program> programs = psbench::KernelPrograms(folder.dir, true);
  auto row = [&](const psbench::Program& p) {
    benchproc::Row r;
    r.name = p.name;
    r.ours.argv = {STRANDEL_PATH};
    r.ours.argv.insert(r.ours.argv.end(), ourArgs.begin(), ourArgs.end());
    r.ours.argv.push_back(p.path);
    r.ours.env = folder.env;
    r.theirs.argv = {"gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "--permit-file-read=" + folder.dir + "/", p.path};
    r.theirs.env = folder.env;
    return r;
  };
  std::vector<benchproc::Row> rows;
  for (size_t i = 1; i < programs.size(); i++) rows.push_back(row(programs[i]));
  int status = benchproc::CompareTable(row(programs[0]), rows, options);
  if (options.countsOnly) return status;

  // The first byte: a short line printed at once, then work, so the figure is start-up alone.
  std::string file = folder.dir + "/first_line.ps";
  FILE* f = fopen(file.c_str(), "w");
  if (f) {
    fputs("(first) print (\\n) print flush 0 3000000 { 1 add } repeat pop\n", f);
    fclose(f);
  }
  std::vector<double> ours, gs;
  std::vector<std::string> oursArgv = {STRANDEL_PATH};
  oursArgv.insert(oursArgv.end(), ourArgs.begin(), ourArgs.end());
  oursArgv.push_back(file);
  for (int i = 0; i < options.runs; i++) {
    ours.push_back(FirstByte(oursArgv, folder.env));
    gs.push_back(FirstByte({"/usr/bin/gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", file}, folder.env));
  }
  double a = benchproc::Median(ours), b = benchproc::Median(gs);
  printf("\nFirst byte printed (median of %d): strandel %.1f ms, gs %.1f ms, ratio %.2f\n", options.runs, a, b,
         b > 0 ? a / b : 0.0);
  return status;
}
