// A page of text: 5040 glyphs of four URW Type 1 fonts at 10 points, 70 lines of 72 characters
// on a US Letter page at 150 dpi, drawn by pagerender into a PNG file and by Ghostscript (png16m,
// -dUseFastColor) side by side, each run as a process.  The fonts are found by their names (the
// library's type1 search on our side, Ghostscript's font map on its side).
//
// Counters: the median wall and processor time (user and system of the child) of three runs of
// each program, and their ratios ours / Ghostscript's.
#include <benchmark/benchmark.h>

#include "proctiming.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>



namespace {

// 70 lines of 72 characters made of a few words in a fixed order.
std::string Page() {
  const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "pack", "my", "box",
                         "with", "five", "dozen", "liquor", "jugs", "sphinx", "of", "black", "quartz", "judge"};
  const char* fonts[] = {"/NimbusRoman-Regular", "/NimbusSans-Regular", "/NimbusRoman-Italic", "/NimbusMonoPS-Regular"};
  std::ostringstream ps;
  ps << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n";
  unsigned seed = 1;
  for (int line = 0; line < 70; line++) {
    std::string s;
    while (s.size() < 72) {
      seed = seed * 1103515245u + 12345u;
      s += words[(seed >> 16) % (sizeof words / sizeof words[0])];
      s += ' ';
    }
    s.resize(72);
    ps << fonts[line % 4] << " findfont 10 scalefont setfont 36 " << 770 - line * 10.8 << " moveto (" << s << ") show\n";
  }
  ps << "showpage\n";
  return ps.str();
}

using Times = benchproc::Seconds;
Times RunOnce(const std::vector<std::string>& args) { return benchproc::TimeRun(args); }
using benchproc::Median;

// One pair of runs: ours with its options against Ghostscript with its own; the medians of three.
struct Pair {
  double ours = 0, gs = 0, oursCpu = 0, gsCpu = 0;
};

Pair RunPair(const std::string& file, const std::vector<std::string>& oursArgs, const std::vector<std::string>& gsArgs) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string ours = dir + "/psgraph_text_bench_ours.png", gs = dir + "/psgraph_text_bench_gs.png";
  std::vector<double> oursWall, oursCpu, gsWall, gsCpu;
  for (int i = 0; i < 3; i++) {
    std::vector<std::string> a = {PAGERENDER_PATH, "-r", "150"};
    a.insert(a.end(), oursArgs.begin(), oursArgs.end());
    a.insert(a.end(), {"-o", ours, file});
    std::vector<std::string> b = {"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r150", "-sDEVICE=png16m",
                                  "-dUseFastColor"};
    b.insert(b.end(), gsArgs.begin(), gsArgs.end());
    b.insert(b.end(), {"-sOutputFile=" + gs, file});
    Times x = RunOnce(a), y = RunOnce(b);
    oursWall.push_back(x.wall), oursCpu.push_back(x.cpu), gsWall.push_back(y.wall), gsCpu.push_back(y.cpu);
  }
  for (const std::string& f : {ours, gs}) std::filesystem::remove(f);
  return {Median(oursWall), Median(gsWall), Median(oursCpu), Median(gsCpu)};
}

// Rows: "default" (pagerender antialiased, Ghostscript as it comes: glyphs without alpha),
// "antialiased" (both with alpha: Ghostscript -dTextAlphaBits=4 -dGraphicsAlphaBits=4) and
// "mono" (pagerender --no-aa against Ghostscript as it comes).
void BM_text_page(benchmark::State& state) {
  const std::string file = std::filesystem::temp_directory_path().string() + "/psgraph_text_bench.ps";
  std::ofstream(file) << Page();
  std::vector<std::string> ours, gs;
  if (state.range(0) == 1) gs = {"-dTextAlphaBits=4", "-dGraphicsAlphaBits=4"};
  if (state.range(0) == 2) ours = {"--no-aa"};
  Pair p;
  for (auto _ : state) p = RunPair(file, ours, gs);
  state.counters["ours_s"] = p.ours;
  state.counters["gs_s"] = p.gs;
  state.counters["ratio"] = p.ours / p.gs;
  state.counters["cpu_ratio"] = p.oursCpu / p.gsCpu;
  std::filesystem::remove(file);
}
BENCHMARK(BM_text_page)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
