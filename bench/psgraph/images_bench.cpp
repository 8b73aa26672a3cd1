// An image page through pagerender and through Ghostscript, each as a process: a US Letter page
// at 150 dpi holding one 2000 x 2000 RGB image over the whole page and twenty 640 x 480 JPEG
// pictures (each decoded anew).  The pictures are made once with PIL (/usr/bin/python3).
//
// Rows: "image_page" (three runs each, the median reported) and "image_startup" (an empty page,
// the fixed cost of either program).  Counters: the median wall time of each program, their ratio
// ours / Ghostscript's (also with the start-up's median taken off both sides) and the ratio of
// their median processor times (user and system of the child).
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

std::string Dir() {
  static std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/psgraph_images_bench";
    std::filesystem::create_directories(d);
    std::string script = d + "/make.py";
    std::ofstream(script) << "import sys, random\n"
                             "from PIL import Image\n"
                             "d = sys.argv[1]\n"
                             "random.seed(1)\n"
                             "photo = Image.new('RGB', (640, 480))\n"
                             "photo.putdata([((x * 3 + y) % 256, (y * 2) % 256, (x ^ y) % 256) for y in range(480) for x in range(640)])\n"
                             "photo.save(d + '/photo.jpg', quality=85)\n"
                             "big = Image.new('RGB', (2000, 2000))\n"
                             "big.putdata([(x % 256, y % 256, (x + y) % 256) for y in range(2000) for x in range(2000)])\n"
                             "open(d + '/big.raw', 'wb').write(big.tobytes())\n";
    std::string command = "/usr/bin/python3 " + script + " " + d;
    if (std::system(command.c_str()) != 0) fprintf(stderr, "images_bench: PIL could not make the pictures\n");
    return d;
  }();
  return dir;
}

std::string Page() {
  std::string d = Dir();
  return "<< /PageSize [612 792] >> setpagedevice\n"
         "gsave 612 792 scale 2000 2000 8 [2000 0 0 -2000 0 2000] (" + d + "/big.raw) (r) file false 3 colorimage grestore\n"
         "/DeviceRGB setcolorspace\n"
         "0 1 19 { /i exch def gsave i 4 mod 150 mul 10 add i 4 idiv 150 mul 20 add translate 140 105 scale\n"
         "  << /ImageType 1 /Width 640 /Height 480 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]\n"
         "     /ImageMatrix [640 0 0 -480 0 480] /DataSource (" + d + "/photo.jpg) (r) file /DCTDecode filter >> image\n"
         "  grestore } for\n"
         "showpage\n";
}

using Times = benchproc::Seconds;
Times RunOnce(const std::vector<std::string>& args) { return benchproc::TimeRun(args); }
using benchproc::Median;

// Both programs draw the page into a 150 dpi raster written to a PNG file.
std::vector<std::string> Ours(const std::string& file) {
  return {PAGERENDER_PATH, "-r", "150", "-o", Dir() + "/ours.png", file};
}
std::vector<std::string> Theirs(const std::string& file) {
  return {"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dNOSAFER", "-r150", "-sDEVICE=png16m",
          "-sOutputFile=" + Dir() + "/gs.png", file};
}

Times g_startOurs, g_startGs;

void Run(benchmark::State& state, const std::string& name, const std::string& text) {
  std::string file = Dir() + "/" + name + ".ps";
  std::ofstream(file) << text;
  std::vector<double> oursWall, gsWall, oursCpu, gsCpu;
  for (auto _ : state) {
    Times a = RunOnce(Ours(file)), b = RunOnce(Theirs(file));
    oursWall.push_back(a.wall), oursCpu.push_back(a.cpu), gsWall.push_back(b.wall), gsCpu.push_back(b.cpu);
  }
  Times ours{Median(oursWall), Median(oursCpu)}, gs{Median(gsWall), Median(gsCpu)};
  if (name == "startup") g_startOurs = ours, g_startGs = gs;
  state.counters["ours_s"] = ours.wall;
  state.counters["gs_s"] = gs.wall;
  state.counters["ratio"] = ours.wall / gs.wall;
  state.counters["cpu_ratio"] = ours.cpu / gs.cpu;
  if (gs.wall - g_startGs.wall > 0) state.counters["net_ratio"] = (ours.wall - g_startOurs.wall) / (gs.wall - g_startGs.wall);
}

void BM_image_startup(benchmark::State& s) { Run(s, "startup", "showpage\n"); }
void BM_image_page(benchmark::State& s) { Run(s, "page", Page()); }
BENCHMARK(BM_image_startup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_image_page)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
