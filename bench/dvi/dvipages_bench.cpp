// The cost of a page late in a long document against one early in it: `pagerender -r 100 --all
// -o ...` on a 200-page LaTeX document in Type 1 fonts, against `dvipng -D 100` on the same pages.
// Each program writes its pages one after another, so the time between two pages' files is the
// time of the later page.  Per run: the median of pages 2-10, of 100-120 and of 180-200; over
// -r N runs (5 by default, ours and dvipng in turn) the median of each, and the ratio of late to
// early pages (1.0 when a page costs the same whatever came before it).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plain_pages.h"
#include "proctiming.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 200;

double MtimeMs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1e3 + st.st_mtim.tv_nsec / 1e6;
}

// The time of each page (from the second) as the gap between its file and the one before.
std::vector<double> PageTimes(const std::string& pattern) {
  std::vector<double> stamps;
  for (int p = 1; p <= kPages; p++) {
    char name[512];
    snprintf(name, sizeof name, pattern.c_str(), p);
    stamps.push_back(MtimeMs(name));
  }
  std::vector<double> times(kPages, 0);
  for (int p = 1; p < kPages; p++) times[p] = stamps[p] - stamps[p - 1];
  return times;
}

// Median of pages first..last (from 1).
double RangeMedian(const std::vector<double>& times, int first, int last) {
  std::vector<double> v(times.begin() + first - 1, times.begin() + last);
  return benchproc::Median(v);
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv,
      "Usage: dvipages_bench [-r N]\n"
      "Times early and late pages of pagerender -o and dvipng on a 200-page LaTeX document at 100 dpi.",
      5);
  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-dvipages-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  fs::create_directories(dir / "out");
  if (!benchdvi::WriteText(dir / "pages.tex", benchdvi::LatexPages(kPages))) return 1;
  benchproc::Command latex{
      {"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + dir.string(), (dir / "pages.tex").string()},
      env};
  if (!benchproc::RunOnce(latex).ok) {
    fprintf(stderr, "dvipages_bench: latex could not make the document\n");
    return 1;
  }
  const std::string dvi = (dir / "pages.dvi").string(), out = (dir / "out").string();
  const std::string patterns[2] = {out + "/ours%d.png", out + "/dvipng%d.png"};
  std::vector<benchproc::Command> commands = {
      {{PAGERENDER_PATH, "-r", "100", "--all", "-o", patterns[0], dvi}, env},
      {{"/usr/bin/dvipng", "-q", "-D", "100", "-T", "8.5in,11in", "-O", "1in,1in", "-o", patterns[1], dvi}, env},
  };
  struct Range {
    const char* name;
    int first, last;
  } ranges[] = {{"pages 2-10", 2, 10}, {"pages 100-120", 100, 120}, {"pages 180-200", 180, 200}};
  constexpr int kRanges = 3;
  std::vector<double> figures[2][kRanges], whole[2];
  for (const auto& c : commands) benchproc::RunOnce(c);  // warm the caches
  for (int i = 0; i < options.runs; i++)
    for (int c = 0; c < 2; c++) {
      auto r = benchproc::RunOnce(commands[c]);
      if (!r.ok) {
        fprintf(stderr, "dvipages_bench: run of %s failed\n", commands[c].argv[0].c_str());
        return 1;
      }
      whole[c].push_back(r.wallMs);
      std::vector<double> times = PageTimes(patterns[c]);
      for (int k = 0; k < kRanges; k++) figures[c][k].push_back(RangeMedian(times, ranges[k].first, ranges[k].last));
    }
  printf("| %d LaTeX pages at 100 dpi, ms a page (median of %d) | pagerender -o | dvipng | ratio |\n", kPages,
         options.runs);
  printf("|---|---|---|---|\n");
  double m[2][kRanges];
  for (int k = 0; k < kRanges; k++) {
    for (int c = 0; c < 2; c++) m[c][k] = benchproc::Median(figures[c][k]);
    printf("| %s | %.2f | %.2f | %.2f |\n", ranges[k].name, m[0][k], m[1][k], m[0][k] / m[1][k]);
  }
  printf("| late / early (100-120 over 2-10) | %.2f | %.2f | target 1.0 |\n", m[0][1] / m[0][0], m[1][1] / m[1][0]);
  printf("| late / early (180-200 over 2-10) | %.2f | %.2f | |\n", m[0][2] / m[0][0], m[1][2] / m[1][0]);
  printf("| whole run, ms | %.0f | %.0f | %.2f |\n", benchproc::Median(whole[0]), benchproc::Median(whole[1]),
         benchproc::Median(whole[0]) / benchproc::Median(whole[1]));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
