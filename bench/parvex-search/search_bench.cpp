// TNSearch over the installation's own TEXMF.INI with TeX Live, against kpsewhich.
//
// The process attaches by hand to a throw-away installation whose common TEXMF.INI is the
// product's (data/TEXMF.INI), so the searches go through TeX Live's ls-R files as installed.  The
// names are files of TeX Live's ls-R (font metrics, packages, classes) asked for with their
// extension, as "kpsewhich name1 name2 ..." is asked for them in one process; its figure per
// name includes its start, which reads the same databases.  "per_name" is the time of one name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Parvex.h"
#include "platform/folders.h"
#include "testsupport.h"
#include "tns.h"

namespace {

const char* kTexLiveLsR = "/usr/share/texlive/texmf-dist/ls-R";
const char* kKpsewhich = "/usr/bin/kpsewhich";
constexpr size_t kPerKind = 100;  // names of each extension

struct Name {
  std::string format, name;
};

testsupport::Installation& Attached() {
  static testsupport::Installation inst = [] {
    std::string product = testsupport::ReadFile(testsupport::SourceTree() + "/data/TEXMF.INI");
    testsupport::Installation made = testsupport::MakeInstallation("searchbench", {}, product.c_str());
    setenv("APPDATA", made.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", made.system.c_str(), 1);
    std::string lib = made.bin + "/libParvex.so";
    std::string prog = made.bin + "/bench";
    if (tns::ProcessAttach(lib.c_str(), prog.c_str()) != 1) abort();
    // No generator runs for a missing name.
    tns::g_process.autoMake[0] = tns::g_process.autoMake[1] = 1;
    return made;
  }();
  return inst;
}

// Files of TeX Live's ls-R: up to kPerKind of each of .tfm, .sty and .cls, each name once.
const std::vector<Name>& Found() {
  static std::vector<Name> names = [] {
    std::vector<Name> out;
    std::string text = testsupport::ReadFile(kTexLiveLsR);
    size_t counts[3] = {0, 0, 0};
    const char* kinds[3] = {"tfm", "sty", "cls"};
    std::vector<std::string> seen;
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      for (int k = 0; k < 3; k++) {
        std::string ext = std::string(".") + kinds[k];
        if (line.size() <= ext.size() || line.compare(line.size() - ext.size(), ext.size(), ext) != 0) continue;
        if (counts[k] >= kPerKind) continue;
        bool again = false;
        for (const std::string& s : seen) again = again || s == line;
        if (again) continue;
        seen.push_back(line);
        counts[k]++;
        out.push_back({kinds[k], line});
      }
    }
    return out;
  }();
  return names;
}

const std::vector<Name>& Missing() {
  static std::vector<Name> names = [] {
    std::vector<Name> out;
    for (size_t i = 0; i < kPerKind; i++) out.push_back({"sty", "nosuchpackage" + std::to_string(i) + ".sty"});
    return out;
  }();
  return names;
}

bool Ready(benchmark::State& state) {
  Attached();
  if (!platform::IsReadableFile(kTexLiveLsR) || !platform::IsReadableFile(kKpsewhich)) {
    state.SkipWithError("TeX Live (with kpsewhich) is not installed");
    return false;
  }
  return true;
}

// The found names of one format ("" for all of them).
std::vector<Name> Of(const std::string& format) {
  std::vector<Name> out;
  for (const Name& n : Found())
    if (format.empty() || n.format == format) out.push_back(n);
  return out;
}

const char* kKinds[] = {"", "tfm", "sty", "cls"};

void SearchAll(const std::vector<Name>& names, int* hits = nullptr) {
  for (const Name& n : names) {
    const char* found = TNSearch(n.format.c_str(), n.name.c_str());
    benchmark::DoNotOptimize(found);
    if (hits && found) ++*hits;
  }
}

// Every answer stored takes room in the arena, and forgotten answers keep theirs until the next
// reload: the benchmarks that search the same names again and again reload the configuration
// (outside the timing) before the arena runs full, and build the formats again.
void KeepArenaRoom(const std::vector<Name>& names) {
  if (tns::GetSlot(tns::kSlotArenaTop) - tns::GetSlot(tns::kSlotArenaSaved) < tns::kArenaLimit / 2) return;
  tns::Restart();
  SearchAll(names);
}

void ForgetAll(const std::vector<Name>& names) {
  KeepArenaRoom(names);
  for (const Name& n : names) tns::ForgetName(n.format.c_str(), n.name.c_str());
}

void PerName(benchmark::State& state, size_t names) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names));
  state.counters["names"] = static_cast<double>(names);
  state.counters["per_name"] = benchmark::Counter(static_cast<double>(state.iterations() * names),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CachedHits(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::vector<Name> names = Of(kKinds[state.range(0)]);
  state.SetLabel(state.range(0) ? kKinds[state.range(0)] : "all");
  KeepArenaRoom(names);
  int hits = 0;
  SearchAll(names, &hits);
  for (auto _ : state) SearchAll(names);
  PerName(state, names.size());
  state.counters["found"] = hits;
}
BENCHMARK(BM_CachedHits)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_FirstLookupsThroughLsR(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::vector<Name> names = Of(kKinds[state.range(0)]);
  state.SetLabel(state.range(0) ? kKinds[state.range(0)] : "all");
  for (auto _ : state) {
    state.PauseTiming();
    ForgetAll(names);
    state.ResumeTiming();
    SearchAll(names);
  }
  PerName(state, names.size());
}
BENCHMARK(BM_FirstLookupsThroughLsR)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_CachedMisses(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::vector<Name>& names = Missing();
  KeepArenaRoom(names);
  SearchAll(names);
  for (auto _ : state) SearchAll(names);
  PerName(state, names.size());
}
BENCHMARK(BM_CachedMisses)->Unit(benchmark::kMicrosecond);

// A first miss looks through every database and scans the folders no database covers.
void BM_FirstMisses(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::vector<Name>& names = Missing();
  for (auto _ : state) {
    state.PauseTiming();
    ForgetAll(names);
    state.ResumeTiming();
    SearchAll(names);
  }
  PerName(state, names.size());
}
BENCHMARK(BM_FirstMisses)->Unit(benchmark::kMicrosecond);

void Kpsewhich(benchmark::State& state, const std::vector<Name>& names) {
  std::vector<std::string> argv = {kKpsewhich};
  for (const Name& n : names) argv.push_back(n.name);
  int lines = 0;
  for (auto _ : state) {
    std::string out;
    testsupport::Run(argv, {}, &out);
    lines = 0;
    for (char c : out) lines += c == '\n';
  }
  PerName(state, names.size());
  state.counters["found"] = lines;
}

void BM_KpsewhichFound(benchmark::State& state) {
  if (Ready(state)) Kpsewhich(state, Found());
}
BENCHMARK(BM_KpsewhichFound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KpsewhichMissing(benchmark::State& state) {
  if (Ready(state)) Kpsewhich(state, Missing());
}
BENCHMARK(BM_KpsewhichMissing)->Unit(benchmark::kMillisecond)->UseRealTime();

// The row of the suite's speed table: a cached lookup against kpsewhich's time per name, medians
// of 5 samples taken in turn (each of ours: 200 passes over the found names).
void SummaryRow() {
  if (!platform::IsReadableFile(kTexLiveLsR) || !platform::IsReadableFile(kKpsewhich)) return;
  Attached();
  const std::vector<Name>& names = Found();
  std::vector<std::string> argv = {kKpsewhich};
  for (const Name& n : names) argv.push_back(n.name);
  KeepArenaRoom(names);
  SearchAll(names);
  std::vector<double> ours, theirs;
  for (int sample = 0; sample < 5; sample++) {
    auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 200; pass++) SearchAll(names);
    ours.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                   (200.0 * static_cast<double>(names.size())));
    start = std::chrono::steady_clock::now();
    std::string out;
    testsupport::Run(argv, {}, &out);
    theirs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(names.size()));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  printf("\n| cached search, %zu names, median of 5 | ours | kpsewhich | kpsewhich / ours | target |\n", names.size());
  printf("|---|---|---|---|---|\n");
  printf("| us a name | %.3f | %.1f | %.0f | at least 100 times, under 1 us |\n", ours[2], theirs[2], theirs[2] / ours[2]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SummaryRow();
  return 0;
}
