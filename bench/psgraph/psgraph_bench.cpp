// pagerender --null against gs -sDEVICE=nullpage on the same pages, each run as a process; and
// the same shapes as raster pages: pagerender -r 150 -o against gs -sDEVICE=png16m -r150.
//
// Rows: "startup" (an empty page: the fixed cost of either program), "shapes" (3000 shapes of
// six curves, each filled and then stroked) and "shapes_ten_pages" (ten such pages).  Counters: the mean wall and processor time (user
// and system of the child) of each program, their ratios ours / Ghostscript's, and the net ratios
// with the start-up row's times taken off both sides (run the start-up row first, as by default).
#include <benchmark/benchmark.h>

#include "proctiming.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>



namespace {

const char kShapes[] =
    "/shape { dup 37 mul 500 mod 50 add exch 53 mul 700 mod 50 add moveto\n"
    "  6 { 10 20 30 -20 40 5 rcurveto } repeat closepath\n"
    "  gsave 0.6 setgray fill grestore 0.5 setlinewidth 0 setgray stroke } bind def\n"
    "0 1 2999 { shape } for showpage\n";
// The same shapes ten times over, so that the drawing outweighs the start-up of either program.
const char kShapesTenPages[] =
    "/shape { dup 37 mul 500 mod 50 add exch 53 mul 700 mod 50 add moveto\n"
    "  6 { 10 20 30 -20 40 5 rcurveto } repeat closepath\n"
    "  gsave 0.6 setgray fill grestore 0.5 setlinewidth 0 setgray stroke } bind def\n"
    "10 { 0 1 2999 { shape } for showpage } repeat\n";

using Times = benchproc::Seconds;
Times RunOnce(const std::vector<std::string>& args) { return benchproc::TimeRun(args); }
using benchproc::Median;

std::string WriteProgram(const char* name, const char* text) {
  std::string path = std::filesystem::temp_directory_path().string() + "/psgraph_bench_" + name + ".ps";
  std::ofstream(path) << text;
  return path;
}

Times g_startOurs, g_startGs;

void Run(benchmark::State& state, const char* name, const char* text) {
  std::string file = WriteProgram(name, text);
  Times ours, gs;
  int n = 0;
  for (auto _ : state) {
    Times a = RunOnce({PAGERENDER_PATH, "--null", file});
    Times b = RunOnce({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=nullpage", file});
    ours.wall += a.wall, ours.cpu += a.cpu, gs.wall += b.wall, gs.cpu += b.cpu;
    n++;
  }
  ours.wall /= n, ours.cpu /= n, gs.wall /= n, gs.cpu /= n;
  if (std::string(name) == "startup") g_startOurs = ours, g_startGs = gs;
  state.counters["ours_s"] = ours.wall;
  state.counters["gs_s"] = gs.wall;
  state.counters["ratio"] = ours.wall / gs.wall;
  state.counters["cpu_ratio"] = ours.cpu / gs.cpu;
  double netOurs = ours.cpu - g_startOurs.cpu, netGs = gs.cpu - g_startGs.cpu;
  if (netGs > 0) state.counters["net_cpu_ratio"] = netOurs / netGs;
  std::filesystem::remove(file);
}

// Raster pages: US Letter at 150 dpi, antialiased, written as PNG by both; the median of the
// iterations' wall times of each side and their ratio.
void RunRaster(benchmark::State& state, const char* name, const char* text) {
  std::string file = WriteProgram(name, text);
  std::string tmp = std::filesystem::temp_directory_path().string();
  std::string ourPng = tmp + "/psgraph_bench_ours.png", gsPng = tmp + "/psgraph_bench_gs.png";
  std::vector<double> ours, gs, oursCpu, gsCpu;
  for (auto _ : state) {
    Times a = RunOnce({PAGERENDER_PATH, "-r", "150", "-g", "612x792", "-o", ourPng, file});
    Times b = RunOnce({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=png16m", "-r150",
                       "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dUseFastColor", "-dDEVICEWIDTHPOINTS=612",
                       "-dDEVICEHEIGHTPOINTS=792", "-dFIXEDMEDIA", "-sOutputFile=" + gsPng, file});
    ours.push_back(a.wall), gs.push_back(b.wall), oursCpu.push_back(a.cpu), gsCpu.push_back(b.cpu);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["ours_s"] = median(ours);
  state.counters["gs_s"] = median(gs);
  state.counters["ratio"] = median(ours) / median(gs);
  state.counters["cpu_ratio"] = median(oursCpu) / median(gsCpu);
  std::filesystem::remove(file);
  std::filesystem::remove(ourPng);
  std::filesystem::remove(gsPng);
}

void BM_startup(benchmark::State& s) { Run(s, "startup", "showpage\n"); }
void BM_shapes(benchmark::State& s) { Run(s, "shapes", kShapes); }
void BM_shapes_ten_pages(benchmark::State& s) { Run(s, "shapes_ten_pages", kShapesTenPages); }
BENCHMARK(BM_startup)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_shapes)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_shapes_ten_pages)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_shapes_png_150(benchmark::State& s) { RunRaster(s, "shapes_png", kShapes); }
BENCHMARK(BM_shapes_png_150)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
