// Names and widths of the 53 fonts of fonts-dejavu-core, fonts-liberation2 and fonts-urw-base35
// and the 72 Latin Modern OTFs: ttf_loadMetricsOrGlyphs with the metrics flag (what
// loadttfmetric answers) against FreeType (FT_New_Face, then FT_Get_Glyph_Name and
// FT_Get_Advance with FT_LOAD_NO_SCALE for every glyph).  One iteration is one pass over all
// fonts; 20 passes; the start of the interpreter's core and of FreeType's library is outside the
// timing.  Counters: ms per pass, fonts and glyphs read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fonts/ttf_reader.h"
#include "freetype_harness.h"
#include "pskernel/pskernel.h"

namespace {

int Quiet(const char*, const char*) { return 1; }

std::vector<std::string> Fonts() {
  std::vector<std::string> out;
  // The packages' own file lists.
  for (const char* package : {"fonts-dejavu-core", "fonts-liberation2", "fonts-urw-base35"}) {
    std::ifstream list(std::string("/var/lib/dpkg/info/") + package + ".list");
    std::vector<std::string> files;
    for (std::string s; std::getline(list, s);)
      if ((s.ends_with(".ttf") || s.ends_with(".otf")) && std::filesystem::is_regular_file(s)) files.push_back(s);
    std::sort(files.begin(), files.end());
    out.insert(out.end(), files.begin(), files.end());
  }
  std::error_code ec;
  std::vector<std::string> lm;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/texmf/fonts/opentype/public/lm", ec))
    if (e.path().extension() == ".otf") lm.push_back(e.path().string());
  std::sort(lm.begin(), lm.end());
  out.insert(out.end(), lm.begin(), lm.end());
  return out;
}

const std::vector<std::string>& FontList() {
  static std::vector<std::string> fonts = Fonts();
  return fonts;
}

void Ours(benchmark::State& state) {
  static bool started = [] {
    PS_setmessagehook(&Quiet);
    if (PS_initcore() != 1) return false;
    PS_SystemDict = PS_dict(64);
    PS_UserDict = PS_dict(64);
    PS_resetstacks();
    return true;
  }();
  if (!started) {
    state.SkipWithError("the interpreter's core does not start");
    return;
  }
  const auto& fonts = FontList();
  long glyphs = 0;
  for (auto _ : state) {
    int level = PS_save();
    for (const std::string& f : fonts) {
      PSDict* d = ttf_loadMetricsOrGlyphs(f.c_str(), nullptr, 1);
      if (d) glyphs += d->count;
    }
    PS_restore(level, 1);
  }
  state.counters["fonts"] = static_cast<double>(fonts.size());
  state.counters["glyphs_per_pass"] = static_cast<double>(glyphs) / static_cast<double>(state.iterations());
}

void FreeType(benchmark::State& state) {
  static bool started = FreeType_Start();
  if (!started) {
    state.SkipWithError("FreeType does not start");
    return;
  }
  const auto& fonts = FontList();
  std::vector<const char*> paths;
  for (const std::string& f : fonts) paths.push_back(f.c_str());
  long sum = 0;
  for (auto _ : state) sum += FreeType_Pass(paths.data(), static_cast<int>(paths.size()));
  benchmark::DoNotOptimize(sum);
  state.counters["fonts"] = static_cast<double>(fonts.size());
}

BENCHMARK(Ours)->Name("loadttfmetric")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeType)->Name("freetype")->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
