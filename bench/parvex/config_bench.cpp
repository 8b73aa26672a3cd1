// TNSRestart with the installation's TEXMF.INI over TeX Live, and ls-R loading against size.
//
// The process attaches by hand to a throw-away installation whose common TEXMF.INI is the
// product's own (data/TEXMF.INI), so the reload reads the ls-R files of TeX Live as installed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/folders.h"
#include "testsupport.h"
#include "tns.h"

namespace {

const char* kTexLiveLsR = "/usr/share/texlive/texmf-dist/ls-R";

testsupport::Installation& Attached() {
  static testsupport::Installation inst = [] {
    std::string product = testsupport::ReadFile(testsupport::SourceTree() + "/data/TEXMF.INI");
    testsupport::Installation made = testsupport::MakeInstallation("bench", {}, product.c_str());
    setenv("APPDATA", made.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", made.system.c_str(), 1);
    std::string lib = made.bin + "/libParvex.so";
    std::string prog = made.bin + "/bench";
    if (tns::ProcessAttach(lib.c_str(), prog.c_str()) != 1) abort();
    return made;
  }();
  return inst;
}

int32_t ArenaUsed() { return tns::GetSlot(tns::kSlotArenaTop) - tns::GetSlot(tns::kSlotArenaSaved); }

void BM_RestartWithTexLive(benchmark::State& state) {
  Attached();
  if (!platform::IsReadableFile(kTexLiveLsR)) {
    state.SkipWithError("TeX Live is not installed");
    return;
  }
  for (auto _ : state) tns::Restart();
  int roots = 0;
  for (int32_t r = tns::GetSlot(tns::kSlotRoots); r; r = tns::Next(r)) roots++;
  state.counters["databases"] = roots;
  state.counters["arena_bytes"] = ArenaUsed();
}
BENCHMARK(BM_RestartWithTexLive)->Unit(benchmark::kMillisecond);

// An ls-R made of `copies` copies of TeX Live's, each below a folder of its own: the same names
// again and again, so that every hash chain grows with the file.
std::string Scaled(int copies) {
  std::string original = testsupport::ReadFile(kTexLiveLsR);
  std::string out;
  for (int k = 0; k < copies; k++) {
    size_t at = 0;
    while (at < original.size()) {
      size_t nl = original.find('\n', at);
      std::string line = original.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? original.size() : nl + 1;
      if (line.size() > 1 && line.back() == ':' && line.compare(0, 2, "./") == 0)
        line = "./copy" + std::to_string(k) + line.substr(1);
      else if (line == ".:" || line == "./:")
        line = "./copy" + std::to_string(k) + ":";
      out += line + "\n";
    }
  }
  return out;
}

void BM_LoadLsR(benchmark::State& state) {
  testsupport::Installation& inst = Attached();
  if (!platform::IsReadableFile(kTexLiveLsR)) {
    state.SkipWithError("TeX Live is not installed");
    return;
  }
  int copies = static_cast<int>(state.range(0));
  std::string folder = inst.root + "/scaled" + std::to_string(copies);
  std::string text = Scaled(copies);
  testsupport::WriteFile(folder + "/ls-R", text);
  std::string path = folder + "/ls-R";
  for (auto _ : state) {
    state.PauseTiming();
    {
      tns::CacheLock lock;
      tns::SetSlot(tns::kSlotArenaTop, tns::GetSlot(tns::kSlotArenaSaved));
      tns::SetSlot(tns::kSlotRoots, 0);
      tns::SetSlot(tns::kSlotLsrTable, tns::NewTable(15991));
    }
    state.ResumeTiming();
    if (!tns::LoadLsR(path.c_str(), false)) state.SkipWithError("the ls-R did not load");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
  state.counters["file_bytes"] = static_cast<double>(text.size());
  state.counters["arena_bytes"] = ArenaUsed();
  tns::Restart();
}
BENCHMARK(BM_LoadLsR)->RangeMultiplier(2)->Range(1, 32)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
