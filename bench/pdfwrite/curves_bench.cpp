// A page of 3000 curves (1000 shapes of three curves, each filled and stroked) to PDF: pagerender -o x.pdf (FlateEncode levels 1, 6 and 9)
// against gs -sDEVICE=pdfwrite on the same PostScript file, each a process; medians of -r N runs
// (5 by default), the ratio ours / Ghostscript's and the sizes of the files written.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proctiming.h"

namespace {

const char kCurves[] =
    "%!PS\n"
    "/shape { dup 37 mul 500 mod 50 add exch 53 mul 700 mod 50 add moveto\n"
    "  3 { 10 20 30 -20 40 5 rcurveto } repeat closepath\n"
    "  gsave 0.6 setgray fill grestore 0.5 setlinewidth 0 setgray stroke } bind def\n"
    "0 1 999 { shape } for showpage\n";

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

double MedianWall(const std::vector<std::string>& argv, int runs) {
  benchproc::TimeRun(argv);  // warm the caches
  std::vector<double> walls;
  for (int i = 0; i < runs; i++) walls.push_back(benchproc::TimeRun(argv).wall);
  return benchproc::Median(walls);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      printf("Usage: curves_bench [-r N]\nTimes a page of 3000 curves to PDF: pagerender against gs -sDEVICE=pdfwrite.\n");
      return 0;
    }
    if (!strcmp(argv[i], "-r") && i + 1 < argc) runs = atoi(argv[++i]);
  }
  std::string dir = std::filesystem::temp_directory_path().string() + "/varnel-curves-bench";
  std::filesystem::create_directories(dir);
  std::string page = dir + "/curves.ps", ours = dir + "/ours.pdf", gs = dir + "/gs.pdf";
  std::ofstream(page) << kCurves;

  std::vector<std::string> gsArgs = {"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                     "-sOutputFile=" + gs, page};
  double gsWall = MedianWall(gsArgs, runs);
  printf("| writer | wall (median of %d) | ratio to gs | size |\n|---|---|---|---|\n", runs);
  printf("| gs -sDEVICE=pdfwrite | %.3f s | 1.00 | %lld |\n", gsWall, FileSize(gs));
  for (int level : {1, 6, 9}) {
    std::vector<std::string> args = {PAGERENDER_PATH, "-d", "PDF_Compression=" + std::to_string(level), "-o", ours, page};
    double wall = MedianWall(args, runs);
    printf("| pagerender, FlateEncode %d | %.3f s | %.2f | %lld |\n", level, wall, wall / gsWall, FileSize(ours));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
