// The shading page: function-based, axial (stitched), radial and free-form triangle mesh shadings
// on a US Letter page at 150 dpi and the default smoothness, drawn by pagerender into a PNG file
// and by Ghostscript (png16m, -dUseFastColor) side by side, each run as a process.
//
// Counters: the median wall and processor time (user and system of the child) of five runs of
// each program, and their ratios ours / Ghostscript's.
#include <benchmark/benchmark.h>

#include "proctiming.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>



namespace {

const char kPage[] = R"PS(%!PS
<< /PageSize [612 792] >> setpagedevice
% Four shadings on a US Letter page, one in each quarter, at the default smoothness.
/quarter { % x y proc
  gsave 3 1 roll 2 copy translate 0 0 306 396 rectclip pop pop exec grestore } bind def
0 396 {
  << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [306 0 0 396 0 0]
     /Function << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /BitsPerSample 8 /Size [2 2]
                  /DataSource <FF0000 00FF00 0000FF FFFF00> >> >> shfill } quarter
306 396 {
  << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [40 60 260 330] /Extend [true true]
     /Function << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1]
        /Functions [ << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 1] /N 1 >>
                     << /FunctionType 2 /Domain [0 1] /C0 [0 0.5 1] /C1 [1 0 0.5] /N 1 >> ] >> >> shfill } quarter
0 0 {
  << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [120 160 10 153 198 150] /Extend [true true]
     /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.1 0.3 0.6] /N 1 >> >> shfill } quarter
306 0 {
  << /ShadingType 4 /ColorSpace /DeviceRGB
     /DataSource [ 0 20 20 1 0 0   0 280 40 0 1 0   0 150 370 0 0 1   1 290 360 1 1 0   2 20 380 0 1 1 ] >> shfill } quarter
showpage
)PS";

// The same four shadings scaled into 8 x 8 tiles (64 shadings, each a sixteenth of a quarter):
// the page costs as much ink, so its time should stay near the first page's.
const char kTiles[] = R"PS(%!PS
<< /PageSize [612 792] >> setpagedevice
% 64 shadings, 8 x 8 tiles of the four kinds, each scaled into its tile.
/S1 << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [306 0 0 396 0 0]
     /Function << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /BitsPerSample 8 /Size [2 2]
                  /DataSource <FF0000 00FF00 0000FF FFFF00> >> >> def
/S2 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [40 60 260 330] /Extend [true true]
     /Function << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1]
        /Functions [ << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 1] /N 1 >>
                     << /FunctionType 2 /Domain [0 1] /C0 [0 0.5 1] /C1 [1 0 0.5] /N 1 >> ] >> >> def
/S3 << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [120 160 10 153 198 150] /Extend [true true]
     /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.1 0.3 0.6] /N 1 >> >> def
/S4 << /ShadingType 4 /ColorSpace /DeviceRGB
     /DataSource [ 0 20 20 1 0 0   0 280 40 0 1 0   0 150 370 0 0 1   1 290 360 1 1 0   2 20 380 0 1 1 ] >> def
/kinds [S1 S2 S3 S4] def
0 1 7 { /row exch def
  0 1 7 { /col exch def
    gsave col 76.5 mul row 99 mul translate 0 0 76.5 99 rectclip 0.25 0.25 scale
    kinds row col add 4 mod get shfill grestore } for } for
showpage
)PS";

using Times = benchproc::Seconds;
Times RunOnce(const std::vector<std::string>& args) { return benchproc::TimeRun(args); }
using benchproc::Median;

void ShadingPage(benchmark::State& state, const char* page) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string file = dir + "/psgraph_shading_bench.ps";
  const std::string ours = dir + "/psgraph_shading_bench_ours.png", gs = dir + "/psgraph_shading_bench_gs.png";
  std::ofstream(file) << page;
  std::vector<double> oursWall, oursCpu, gsWall, gsCpu;
  for (auto _ : state) {
    for (int i = 0; i < 5; i++) {
      Times a = RunOnce({PAGERENDER_PATH, "-r", "150", "-o", ours, file});
      Times b = RunOnce({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r150", "-sDEVICE=png16m",
                         "-dUseFastColor", "-sOutputFile=" + gs, file});
      oursWall.push_back(a.wall), oursCpu.push_back(a.cpu), gsWall.push_back(b.wall), gsCpu.push_back(b.cpu);
    }
  }
  state.counters["ours_s"] = Median(oursWall);
  state.counters["gs_s"] = Median(gsWall);
  state.counters["ratio"] = Median(oursWall) / Median(gsWall);
  state.counters["cpu_ratio"] = Median(oursCpu) / Median(gsCpu);
  for (const std::string& f : {file, ours, gs}) std::filesystem::remove(f);
}

void BM_shading_page(benchmark::State& state) { ShadingPage(state, kPage); }
void BM_shading_tiles(benchmark::State& state) { ShadingPage(state, kTiles); }
BENCHMARK(BM_shading_page)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_shading_tiles)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
