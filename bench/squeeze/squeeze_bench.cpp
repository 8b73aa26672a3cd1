// squeeze of an 80 MB PostScript program (TeX Live's tiger.eps from the PSTricks documentation,
// repeated) against gzip -1 on the same file, both writing to /dev/null.  Target: at most 1.0
// times gzip.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "proctiming.h"

namespace fs = std::filesystem;

namespace {

// A shell runs both commands because the output is redirected, so its start-up counts in both
// figures alike.
benchproc::Row Row(const std::string& name, const std::string& file) {
  return {name,
          {{"/bin/sh", "-c", "'" SQUEEZE "' " + file + " >/dev/null"}, {}},
          {{"/bin/sh", "-c", "gzip -1 -c " + file + " >/dev/null"}, {}}};
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options =
      benchproc::ParseOptionsRuns(argc, argv, "squeeze_bench: squeeze against gzip -1 on 80 MB of PostScript", 3);
  options.oursName = "squeeze";
  options.theirsName = "gzip -1";
  const std::string tiger = "/usr/share/doc/texlive-doc/generic/pstricks/images/tiger.eps.gz";
  std::string dir = fs::temp_directory_path() / ("squeeze-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string one = dir + "/tiger.eps", big = dir + "/big.ps";
  if (std::system(("gzip -dc " + tiger + " >" + one).c_str()) != 0) {
    std::fprintf(stderr, "squeeze_bench: cannot read %s (package texlive-pstricks-doc)\n", tiger.c_str());
    return 1;
  }
  std::string text;
  {
    std::ifstream in(one, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  {
    // The inner block closes the stream, which writes out its buffer before either program reads
    // the file.
    std::ofstream out(big, std::ios::binary);
    // The length is tested before each copy, so the file ends on a whole copy at or just past
    // 83,886,080 bytes: a text of 100,000 bytes is written 839 times, giving 83,900,000.
    for (size_t written = 0; written < 80u << 20; written += text.size()) out << text;
  }
  // The unnamed stream creates the file and closes it at once; its row is passed apart from the
  // measured one, as the first argument.
  std::ofstream(dir + "/empty.ps");
  int status = benchproc::CompareTable(Row("empty file", dir + "/empty.ps"), {Row("tiger.eps to 80 MB", big)}, options);
  fs::remove_all(dir);
  return status;
}
