// `deplora -S DIR .vrp` installing 100 small packages (20 files of 0.5 to 6 KB each, slices of
// TeX Live's latex.ltx) from a distribution root into a fresh installation, against `tar -xJf`
// of the same files as 100 ".tar.xz" archives followed by one `mktexlsr`, in one temporary
// folder, ours and theirs in turn: medians of 3 (-r); the target is at most 0.8.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "proctiming.h"

namespace fs = std::filesystem;

namespace {

// Builds its inputs once, then times two installers in a loop. File trees cut from one text are
// packed twice, as packages listed in an index and as xz archives, so both sides unpack the same
// bytes. A reset step brings both target folders back to their starting state before a pair of
// runs, and the loop checks the files left on disk before it keeps the two wall times. A failed
// check ends the program and leaves the temporary folder for inspection.
constexpr int kPackages = 100;
constexpr int kFiles = 20;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The standard output of a command.
std::string Output(const std::vector<std::string>& argv) {
  std::string line;
  // Single quotes keep an argument whole for the shell that popen starts, so no argument may hold
  // a single quote itself.
  for (const auto& a : argv) line += "'" + a + "' ";
  FILE* p = popen(line.c_str(), "r");
  if (!p) return {};
  std::string out;
  char piece[4096];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, p)) > 0) out.append(piece, n);
  pclose(p);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv, "deplora_bench: deplora -S DIR .vrp of 100 packages against tar -xJf of each and mktexlsr", 3);
  std::string inst = VARNEL_INST_DIR;
  std::string tool = inst + "/bin/vrptool";
  char pattern[] = "/tmp/deplora-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path dir = pattern;
  std::string text = Slurp("/usr/share/texlive/texmf-dist/tex/latex/base/latex.ltx");
  // Slurp gives an empty string for a file it can't open, so this also catches a missing one.
  // Enough text also means that a slice of at most 6143 bytes fits after a wrap to 0.
  if (text.size() < 100000) {
    fprintf(stderr, "deplora_bench: TeX Live's latex.ltx is missing\n");
    return 1;
  }
  // The packages: own-form ".vrp" files in a distribution, and the same trees as ".tar.xz".
  fs::path dist = dir / "dist", tars = dir / "tars", src = dir / "src";
  Put(dist / "autorun.inf", "");
  Put(dist / "auto" / "setupall.ini", "[Info]\nProduct=Bench\n");
  std::string index;
  size_t at = 0, bytes = 0;
  for (int p = 0; p < kPackages; p++) {
    std::string name = "pkg" + std::to_string(p);
    fs::path tree = src / name;
    for (int f = 0; f < kFiles; f++) {
      // Sizes run from 512 to 6143 bytes and repeat from one start of the program to the next: p =
      // 1, f = 0 gives 643, and p = 0, f = 6 gives 512 + 5862 % 5632 = 742.
      size_t size = 512 + static_cast<size_t>((p * 131 + f * 977) % (6144 - 512));
      if (at + size > text.size()) at = 0;
      Put(tree / "texmf" / "tex" / "latex" / name / ("file" + std::to_string(f) + ".sty"), text.substr(at, size));
      at += size;
      bytes += size;
    }
    fs::create_directories(dist / "tex");
    std::string vrp = (dist / "tex" / (name + ".vrp")).string();
    benchproc::TimeRun({tool, "pack", vrp, tree.string()});
    std::string line = Output({tool, "line", name, "tex", "1", vrp});
    // Keeps the first line with its newline. With no newline, find gives npos, npos + 1 is 0 and
    // nothing is added.
    index += line.substr(0, line.find('\n') + 1);
    fs::create_directories(tars);
    // The -C option makes the archived names start at texmf, so unpacking in the target folder
    // gives the tree that mktexlsr is pointed at.
    benchproc::TimeRun({"/bin/tar", "-cJf", (tars / (name + ".tar.xz")).string(), "-C", tree.string(), "texmf"});
  }
  Put(dist / "update" / "ls-R.net", index);
  fprintf(stderr, "%d packages, %.1f KB of files\n", kPackages, bytes / 1024.0);

  // Each run starts from an empty installation (ours) and an empty folder (theirs).
  fs::path ours = dir / "inst", theirs = dir / "out";
  fs::create_directories(ours / "bin");
  fs::copy_file(inst + "/bin/deplora", ours / "bin" / "deplora");
  Put(ours / "SETUP.INI", "[Required]\n");
  auto reset = [&]() {
    fs::remove_all(ours / "texmf");
    fs::remove_all(ours / "Update");
    fs::remove(ours / "SETUP.OK");
    fs::remove(ours / "SETUP.LOG");
    fs::remove(ours / "TEXMF.INI");
    Put(ours / "Update" / "ls-R.net", index);
    fs::remove_all(theirs);
    fs::create_directories(theirs);
  };
  // The exit stops at the first bad archive; without it the shell would return the status of
  // mktexlsr, its last command.
  std::string script = "for f in " + tars.string() + "/*.tar.xz; do tar -xJf \"$f\" -C " + theirs.string() +
                       " || exit 1; done; mktexlsr --quiet " + (theirs / "texmf").string();
  benchproc::Command deplora{{(ours / "bin" / "deplora").string(), "-S" + dist.string(), ".vrp"}, {}};
  benchproc::Command tarLsr{{"/bin/sh", "-c", script}, {}};
  std::vector<double> a, b;
  // Goes one round further than asked: with 3 runs it counts 0 to 3, and round 0 is checked but
  // not measured.
  for (int run = 0; run <= options.runs; run++) {
    reset();
    benchproc::Sample s = benchproc::RunOnce(deplora);
    // Success is read from what the run left, not from its exit status. That works because reset
    // removed both files, so they can't stem from an earlier round.
    if (!fs::exists(ours / "SETUP.OK") || !fs::exists(ours / "texmf" / "ls-R")) {
      fprintf(stderr, "deplora_bench: deplora's run failed (see %s)\n", (ours / "SETUP.LOG").c_str());
      return 1;
    }
    benchproc::Sample t = benchproc::RunOnce(tarLsr);
    if (!t.ok || !fs::exists(theirs / "texmf" / "ls-R")) {
      fprintf(stderr, "deplora_bench: tar and mktexlsr failed\n");
      return 1;
    }
    if (run == 0) continue;  // the caches warmed
    a.push_back(s.wallMs);
    b.push_back(t.wallMs);
  }
  double mine = benchproc::Median(a), peer = benchproc::Median(b);
  printf("%-44s %10s %10s %7s\n", "row", "deplora", "tar+lsR", "ratio");
  printf("%-44s %8.0f ms %8.0f ms %7.2f   (target at most 0.8; medians of %d)\n",
         "100 packages x 20 files, 0.5 to 6 KB", mine, peer, mine / peer, options.runs);
  if (!getenv("DEPLORA_BENCH_KEEP")) fs::remove_all(dir);
  else fprintf(stderr, "kept %s\n", dir.c_str());
  return 0;
}
