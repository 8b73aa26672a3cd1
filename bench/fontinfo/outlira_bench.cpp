// outlira over the DejaVu and Liberation TrueType fonts against lcdf-typetools' otfinfo asked for
// the same information (-i the names, -g the glyph names, -u the Unicode mapping: three runs per
// font), one shell loop each (the start-up row is the same loops over no font).  Target: at most
// 1.0 times otfinfo.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proctiming.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Fonts() {
  std::vector<std::string> found;
  for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".ttf") found.push_back(e.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

benchproc::Row Loop(const std::string& name, const std::string& list) {
  const std::string loop = "while read f; do ";
  return {name,
          {{"/bin/sh", "-c", loop + "'" OUTLIRA "' \"$f\" >/dev/null 2>&1 || true; done <" + list}, {}},
          {{"/bin/sh", "-c",
            loop + "for q in -i -g -u; do otfinfo $q \"$f\" >/dev/null 2>&1 || true; done; done <" + list},
           {}}};
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv, "outlira_bench: outlira against otfinfo -i, -g and -u on the DejaVu and Liberation fonts", 3);
  options.oursName = "outlira";
  options.theirsName = "otfinfo";
  std::string dir = fs::temp_directory_path() / ("outlira-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> fonts = Fonts();
  {
    std::ofstream all(dir + "/all.txt");
    for (const std::string& f : fonts) all << f << "\n";
    std::ofstream none(dir + "/none.txt");
  }
  std::fprintf(stderr, "%zu fonts\n", fonts.size());
  int status = benchproc::CompareTable(Loop("no font", dir + "/none.txt"),
                                       {Loop(std::to_string(fonts.size()) + " fonts", dir + "/all.txt")}, options);
  fs::remove_all(dir);
  return status;
}
