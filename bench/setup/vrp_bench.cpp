// `vrptool list` of a package made from 100 MB of TeX Live's files (every entry unpacked, one
// pass, 64 KiB blocks) against `xz --format=lzma -dc` of the same stream to nowhere.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "proctiming.h"

namespace fs = std::filesystem;

namespace {

// Copies a large sample of files into a temporary tree, packs it and an empty tree, and has the
// shared comparison code time two decoders on the resulting packages. Packing is timed just for
// the progress message. The empty package gives the start-up row, which is passed apart from the
// real one.
constexpr const char* kSource = "/usr/share/texlive/texmf-dist/tex/latex";
constexpr uintmax_t kBytes = 100u << 20;

// Copies TeX Live's files, in name order, until 100 MB are there.
uintmax_t Gather(const fs::path& to) {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path());
  // Directory iteration has no fixed order, so sorting makes the choice of files repeatable.
  std::sort(files.begin(), files.end());
  uintmax_t total = 0;
  for (const auto& f : files) {
    // Tested before a copy, so the total can pass the limit by part of the last file; a smaller
    // source gives a smaller total.
    if (total >= kBytes) break;
    // Keeping the path relative to the source stops files of the same name in different folders
    // from overwriting one another.
    fs::path target = to / fs::relative(f, kSource);
    fs::create_directories(target.parent_path());
    fs::copy_file(f, target, fs::copy_options::overwrite_existing);
    total += fs::file_size(f);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv, "vrp_bench: vrptool list of a 100 MB package against xz --format=lzma -dc", 3);
  std::string tool = std::string(VARNEL_INST_DIR) + "/bin/vrptool";
  char pattern[] = "/tmp/vrp-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path dir = pattern;
  fs::create_directories(dir / "tree");
  fs::create_directories(dir / "empty");
  uintmax_t total = Gather(dir / "tree");
  std::string package = (dir / "tree.vrp").string(), empty = (dir / "empty.vrp").string();
  fprintf(stderr, "packing %.1f MB ...\n", total / 1048576.0);
  benchproc::Seconds packing = benchproc::TimeRun({tool, "pack", package, (dir / "tree").string()});
  benchproc::TimeRun({tool, "pack", empty, (dir / "empty").string()});
  fprintf(stderr, "packed into %.1f MB in %.1f s\n", fs::file_size(package) / 1048576.0, packing.wall);
  // Both commands get the same file, so they decode the same compressed bytes.
  auto row = [&](const std::string& name, const std::string& file) {
    return benchproc::Row{name, {{tool, "list", file}, {}}, {{"xz", "--format=lzma", "-dc", file}, {}}};
  };
  options.oursName = "vrptool list";
  options.theirsName = "xz -dc";
  int result = benchproc::CompareTable(row("start-up (empty package)", empty), {row("100 MB of tex/latex", package)}, options);
  // The folder can go only now, since the comparison reads the packages in it.
  fs::remove_all(dir);
  return result;
}
