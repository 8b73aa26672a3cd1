// The interpreter kernel's benchmark programs through strandel and through Ghostscript
// (gs -q -dNODISPLAY -dBATCH -dNOPAUSE), each run as a process on the same file.
//
// Counters per row: the mean wall time of each interpreter with its start-up (ours_ms, gs_ms)
// and their ratio; the same without the start-up (ours_net_ms, gs_net_ms, net_ratio), taking off
// each interpreter's own mean time for an empty program.  The row "startup" is that empty program;
// "first_line" is the time from the start of the process to the first byte the program prints.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Program {
  const char* name;
  const char* text;
};

// The compute-only programs of the kernel's own benchmark against Ghostscript.
const Program kPrograms[] = {
    {"startup", ""},
    {"loop_dispatch", "0 3000000 { 1 add } repeat pop 0 1 1 2000000 { add } for pop 0 { 1 add dup 1000000 eq { exit } if } loop pop"},
    {"unbound_calls", "/inc { 1 add } def 0 2000000 { inc } repeat pop"},
    {"bound_calls", "/inc { 1 add } bind def /run { 0 2000000 { inc } repeat pop } bind def run"},
    {"recursion", "/fib { dup 2 lt { } { dup 1 sub fib exch 2 sub fib add } ifelse } bind def 27 fib pop"},
    {"name_lookup", "/target 5 def 5 dict begin /a 1 def 5 dict begin /b 1 def 5 dict begin /c 1 def "
                    "5 dict begin /d 1 def 0 1500000 { target add } repeat pop end end end end"},
    {"dict_put_get", "/d 2000 dict def 0 1 1999 { d exch dup put } for "
                     "0 1 300 { pop 0 1 1999 { d exch get pop } for } for "
                     "0 1 200 { pop 0 1 1999 { d exch 7 put } for } for"},
    {"real_arithmetic", "0.0 1 1 2000000 { pop 1.000001 mul 0.5 add } for pop "
                        "1.0 1000000 { 3.0 div 0.25 sub 2.0 mul } repeat pop"},
    {"cvs", "/buf 30 string def 1 1 600000 { buf cvs pop } for 1 1 300000 { 0.5 mul buf cvs pop } for"},
    {"search", "/hay (the quick brown fox jumps over the lazy dog and keeps on running across the wide open "
               "field until the end) def 300000 { hay (field) search { pop pop pop } if } repeat "
               "300000 { hay (zebra) search pop pop } repeat"},
    {"forall", "/a 1000 array def 0 1 999 { a exch dup put } for 0 2000 { a { add } forall } repeat pop "
               "/s 1000 string def 0 1000 { s { add } forall } repeat pop"},
    {"save_restore", "/d 10 dict def 300000 { save d /x 5 put 10 array pop restore } repeat"},
    {"scanner", nullptr},  // a large generated file, below
};

// 60000 lines of numbers, names, strings with escapes, procedures and hexadecimal strings.
std::string ScannerText() {
  std::string text;
  char line[256];
  for (int i = 0; i < 60000; i++) {
    snprintf(line, sizeof line, "[ %d %d.5 /name%d (string %d with \\(escapes\\)) { %d add /x%d exch } <4142%02x> ] pop\n",
             i, i, i % 500, i, i, i % 50, i % 256);
    text += line;
  }
  return text;
}

struct Setup {
  std::string dir;
  std::vector<std::string> env;
  Setup() {
    dir = (fs::temp_directory_path() / ("varnel-strandel-bench-" + std::to_string(platform::CurrentProcessId()))).string();
    fs::create_directories(dir + "/profile");
    fs::create_directories(dir + "/etc");
    // The children use a private profile and system folder, never the user's.
    env = {"APPDATA=" + dir + "/profile", "VARNEL_SYSCONFDIR=" + dir + "/etc"};
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

std::string FileOf(const std::string& name, const char* text) {
  std::string path = TheSetup().dir + "/" + name + ".ps";
  if (!fs::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    out << (text ? std::string(text) + "\n" : ScannerText());
  }
  return path;
}

std::vector<std::string> Ours(const std::string& file) { return {STRANDEL_PATH, file}; }
std::vector<std::string> Gs(const std::string& file) {
  return {"/usr/bin/gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", file};
}

// Wall time of one run in milliseconds, or a negative value when the program failed.
double RunOnce(const std::vector<std::string>& argv) {
  FILE* null = fopen("/dev/null", "w");
  platform::SpawnOptions options;
  options.stdoutFd = fileno(null);
  options.stderrFd = fileno(null);
  options.environment = TheSetup().env;
  platform::ChildProcess child;
  std::string error;
  auto start = Clock::now();
  bool ok = platform::Spawn(argv, options, child, error);
  if (ok) ok = platform::Process_Wait(child, -1) == 1 && child.exitCode == 0;
  auto end = Clock::now();
  platform::Process_Close(child);
  fclose(null);
  return ok ? std::chrono::duration<double, std::milli>(end - start).count() : -1.0;
}

// Milliseconds from the start to the first byte on the standard output; negative on failure.
double FirstByte(const std::vector<std::string>& argv) {
  platform::SpawnOptions extra;
  extra.environment = TheSetup().env;
  auto start = Clock::now();
  FILE* pipe = platform::Pipe_OpenArgv(argv, "r", 0, &extra);
  if (!pipe) return -1.0;
  int c = fgetc(pipe);
  auto first = Clock::now();
  while (fgetc(pipe) != EOF) {
  }
  int status = platform::Pipe_Close(pipe);
  if (c == EOF || status != 0) return -1.0;
  return std::chrono::duration<double, std::milli>(first - start).count();
}

// Each interpreter's mean time for the empty program, measured once.
struct Baseline {
  double ours = 0, gs = 0;
  Baseline() {
    std::string file = FileOf("startup", "");
    const int runs = 10;
    for (int i = 0; i < runs; i++) {
      ours += RunOnce(Ours(file)) / runs;
      gs += RunOnce(Gs(file)) / runs;
    }
  }
};
const Baseline& TheBaseline() {
  static Baseline baseline;
  return baseline;
}

void Compare(benchmark::State& state, const Program* program) {
  std::string file = FileOf(program->name, program->text);
  const Baseline& base = TheBaseline();
  double oursTotal = 0, gsTotal = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    double a = RunOnce(Ours(file));
    double b = RunOnce(Gs(file));
    if (a < 0 || b < 0) {
      state.SkipWithError(a < 0 ? "strandel failed" : "gs failed");
      return;
    }
    oursTotal += a;
    gsTotal += b;
    runs++;
  }
  if (!runs) return;
  double ours = oursTotal / static_cast<double>(runs), gs = gsTotal / static_cast<double>(runs);
  state.counters["ours_ms"] = ours;
  state.counters["gs_ms"] = gs;
  state.counters["ratio"] = ours / gs;
  double oursNet = ours - base.ours, gsNet = gs - base.gs;
  state.counters["ours_net_ms"] = oursNet;
  state.counters["gs_net_ms"] = gsNet;
  if (gsNet > 0.5) state.counters["net_ratio"] = oursNet / gsNet;
}

void FirstLine(benchmark::State& state) {
  std::string file = FileOf("first_line", "(first) print (\\n) print flush 0 3000000 { 1 add } repeat pop");
  double oursTotal = 0, gsTotal = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    double a = FirstByte(Ours(file));
    double b = FirstByte(Gs(file));
    if (a < 0 || b < 0) {
      state.SkipWithError(a < 0 ? "strandel failed" : "gs failed");
      return;
    }
    oursTotal += a;
    gsTotal += b;
    runs++;
  }
  if (!runs) return;
  state.counters["ours_ms"] = oursTotal / static_cast<double>(runs);
  state.counters["gs_ms"] = gsTotal / static_cast<double>(runs);
  state.counters["ratio"] = oursTotal / gsTotal;
}

int Register() {
  for (const Program& p : kPrograms)
    benchmark::RegisterBenchmark((std::string("Strandel/") + p.name).c_str(), Compare, &p)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::RegisterBenchmark("Strandel/first_line", FirstLine)
      ->Iterations(10)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return 0;
}

const int kRegistered = Register();

}  // namespace
