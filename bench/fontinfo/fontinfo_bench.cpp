// kernova over every AFM file that Debian's TeX Live, font, a2ps and enscript packages install,
// against afm2pl on the same files: one process per file on both sides, run by one shell loop
// each (the start-up row is the same loops over no file).  Target: at most 0.5 times afm2pl.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "proctiming.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> AfmFiles() {
  std::set<std::string> found;
  for (const char* root : {"/usr/share/texlive", "/usr/share/texmf", "/usr/share/fonts", "/usr/share/a2ps",
                           "/usr/share/enscript", "/usr/share/groff", "/usr/share/ogonkify"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string ext = it->path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (ext == ".afm" && it->is_regular_file(ec)) found.insert(fs::canonical(it->path(), ec).string());
    }
  }
  return {found.begin(), found.end()};
}

benchproc::Row Loop(const std::string& name, const std::string& list, const std::string& pl) {
  const std::string loop = "while read f; do ";
  return {name,
          {{"/bin/sh", "-c", loop + "'" KERNOVA "' \"$f\" >/dev/null 2>&1 || true; done <" + list}, {}},
          {{"/bin/sh", "-c", loop + "afm2pl \"$f\" " + pl + " >/dev/null 2>&1 || true; done <" + list}, {}}};
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options =
      benchproc::ParseOptionsRuns(argc, argv, "fontinfo_bench: kernova against afm2pl on every AFM file", 3);
  options.oursName = "kernova";
  options.theirsName = "afm2pl";
  std::string dir = fs::temp_directory_path() / ("fontinfo-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> files = AfmFiles();
  std::ofstream(dir + "/all.txt") << [&] {
    std::string s;
    for (const std::string& f : files) s += f + "\n";
    return s;
  }();
  std::ofstream(dir + "/none.txt");
  std::fprintf(stderr, "%zu AFM files\n", files.size());
  int status = benchproc::CompareTable(Loop("no file", dir + "/none.txt", dir + "/out.pl"),
                                       {Loop(std::to_string(files.size()) + " AFM files", dir + "/all.txt",
                                             dir + "/out.pl")},
                                       options);
  fs::remove_all(dir);
  return status;
}
