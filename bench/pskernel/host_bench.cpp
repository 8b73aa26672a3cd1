// The same PostScript programs through the test host and through Ghostscript.
//
// Each iteration runs both programs as processes, one after the other; the counters give the
// mean wall time of each (start-up included) and their ratio, ours / Ghostscript's, and the same
// for the processor time the two children used (user and system: steadier than wall time on a
// busy machine).  The row "startup" is an empty program: the fixed cost of starting either
// interpreter; "net_ratio" and "net_cpu_ratio" are the ratios once that cost is taken off both
// sides (the start-up row must run first, as it does by default).  The filter rows read 64 MB of decoded data
// through one decode filter with readstring, from files this program writes first (Flate by
// zlib, the others by the small encoders below).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <zlib.h>

#include "platform/process.h"
#include "platform/system.h"

namespace {

namespace fs = std::filesystem;

struct Program {
  const char* name;
  const char* text;
};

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
    {"getinterval_putinterval", "/s 1000 string def /t 1000 string def "
                                "1500000 { t 300 s 100 500 getinterval putinterval } repeat "
                                "/a 1000 array def /b 1000 array def "
                                "300000 { b 500 a 10 200 getinterval putinterval } repeat"},
    {"aload_astore", "/a 50 array def 0 1 49 { a exch dup put } for 300000 { a aload astore pop } repeat "
                     "1000000 { 1 2 3 3 array astore aload pop pop pop pop } repeat"},
    {"search_long", "/hay 4000 string def 0 1 3999 { hay exch dup 7 mod 97 add put } for "
                    "hay 3990 (xyz) putinterval 100000 { hay (xyz) search { pop pop pop } if } repeat "
                    "100000 { hay (abq) search pop pop } repeat"},
    {"scanner", nullptr},  // a large generated file, below
    // The filter rows: their text is made with the data file's path (FilterText).
    {"FlateDecode", nullptr},
    {"ASCIIHexDecode", nullptr},
    {"ASCII85Decode", nullptr},
    {"LZWDecode", nullptr},
};

constexpr size_t kDecoded = 64u << 20;

// Text-like bytes: words of a small vocabulary picked by a fixed generator, so that the
// compressing filters see data of a usual ratio (about 3 to 1).
std::string SampleData() {
  static const char* const kWords[] = {"the", "interpreter", "reads", "a", "stream", "of", "bytes", "through",
                                        "filter", "and", "each", "procedure", "dictionary", "name", "value",
                                        "0.5", "moveto", "lineto", "stroke", "1024", "showpage", "font"};
  std::string data;
  data.reserve(kDecoded);
  uint32_t x = 12345;
  while (data.size() < kDecoded) {
    x = x * 1103515245u + 12345u;
    data += kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
    data += ((x >> 8) & 15) == 0 ? '\n' : ' ';
  }
  data.resize(kDecoded);
  return data;
}

std::string Flate(const std::string& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), 6) != Z_OK)
    return std::string();
  out.resize(size);
  return out;
}

std::string Hex(const std::string& in) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(in.size() * 2 + in.size() / 32 + 2);
  for (size_t i = 0; i < in.size(); i++) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    if (i % 32 == 31) out += '\n';
  }
  out += '>';
  return out;
}

std::string Ascii85(const std::string& in) {
  std::string out;
  size_t column = 0;
  auto put = [&](char c) {
    out += c;
    if (++column == 64) {
      out += '\n';
      column = 0;
    }
  };
  for (size_t i = 0; i < in.size(); i += 4) {
    size_t n = in.size() - i < 4 ? in.size() - i : 4;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; k++) v = (v << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    if (n == 4 && v == 0) {
      put('z');
      continue;
    }
    char group[5];
    for (int k = 4; k >= 0; k--) {
      group[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    for (size_t k = 0; k < n + 1; k++) put(group[k]);
  }
  out += "~>";
  return out;
}

// LZW codes of 9 to 12 bits with the early change of the PostScript default, a Clear before the
// table fills, and the end-of-data code.
std::string Lzw(const std::string& in) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  int width = 9;
  auto emit = [&](int code) {
    bits = (bits << width) | static_cast<uint32_t>(code);
    count += width;
    while (count >= 8) {
      out += static_cast<char>((bits >> (count - 8)) & 0xFF);
      count -= 8;
    }
  };
  std::vector<int> table(4096 * 256, -1);  // code of (prefix code, byte), -1 when absent
  int next = 258;
  auto reset = [&]() {
    std::fill(table.begin(), table.end(), -1);
    next = 258;
    width = 9;
  };
  emit(256);
  if (in.empty()) {
    emit(257);
  } else {
    int w = static_cast<unsigned char>(in[0]);
    for (size_t i = 1; i < in.size(); i++) {
      int c = static_cast<unsigned char>(in[i]);
      int& slot = table[static_cast<size_t>(w) * 256 + static_cast<size_t>(c)];
      if (slot >= 0) {
        w = slot;
        continue;
      }
      emit(w);
      slot = next++;
      if (next >= (1 << width) && width < 12) width++;
      if (next >= 4094) {
        emit(256);
        reset();
      }
      w = c;
    }
    emit(w);
    if (next + 1 >= (1 << width) && width < 12) width++;
    emit(257);
  }
  if (count > 0) out += static_cast<char>((bits << (8 - count)) & 0xFF);
  return out;
}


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
    dir = (fs::temp_directory_path() / ("varnel-pshost-bench-" + std::to_string(platform::CurrentProcessId()))).string();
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

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A readstring loop over the filter's decoded data, which the filter's data file gives.
std::string FilterText(const std::string& filter) {
  const std::string& sample = []() -> const std::string& {
    static const std::string data = SampleData();
    return data;
  }();
  std::string data = TheSetup().dir + "/" + filter + ".data";
  if (!fs::exists(data)) {
    if (filter == "FlateDecode") WriteFile(data, Flate(sample));
    if (filter == "ASCIIHexDecode") WriteFile(data, Hex(sample));
    if (filter == "ASCII85Decode") WriteFile(data, Ascii85(sample));
    if (filter == "LZWDecode") WriteFile(data, Lzw(sample));
  }
  return "/buf 32768 string def /f (" + data + ") (r) file /" + filter +
         " filter def 0 { f buf readstring exch length 3 -1 roll add exch not { exit } if } loop " +
         std::to_string(kDecoded) + " ne { wrong_decoded_length } if\n";
}

std::string FileOf(const Program& p) {
  std::string path = TheSetup().dir + "/" + p.name + ".ps";
  if (!fs::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    if (p.text)
      out << std::string(p.text) + "\n";
    else if (std::string(p.name) == "scanner")
      out << ScannerText();
    else
      out << FilterText(p.name);
  }
  return path;
}

// Processor time (user and system) of the children waited for so far, in milliseconds.
double ChildrenCpuMs() {
  struct rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall time of one run in milliseconds, or a negative value when the program failed; the
// processor time it took goes to *cpu.
double RunOnce(const std::vector<std::string>& argv, double* cpu) {
  double cpuBefore = ChildrenCpuMs();
  FILE* null = fopen("/dev/null", "w");
  platform::SpawnOptions options;
  options.stdoutFd = fileno(null);
  options.stderrFd = fileno(null);
  options.environment = TheSetup().env;
  platform::ChildProcess child;
  std::string error;
  auto start = std::chrono::steady_clock::now();
  bool ok = platform::Spawn(argv, options, child, error);
  if (ok) ok = platform::Process_Wait(child, -1) == 1 && child.exitCode == 0;
  auto end = std::chrono::steady_clock::now();
  platform::Process_Close(child);
  fclose(null);
  *cpu = ChildrenCpuMs() - cpuBefore;
  return ok ? std::chrono::duration<double, std::milli>(end - start).count() : -1.0;
}

void Compare(benchmark::State& state, const Program* program) {
  std::string file = FileOf(*program);
  std::vector<std::string> ours = {PSHOST_PATH, "-q", file};
  std::vector<std::string> gs = {"/usr/bin/gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE",
                                 "--permit-file-read=" + TheSetup().dir + "/", file};
  double oursTotal = 0, gsTotal = 0, oursCpu = 0, gsCpu = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    double ca = 0, cb = 0;
    double a = RunOnce(ours, &ca);
    double b = RunOnce(gs, &cb);
    if (a < 0 || b < 0) {
      state.SkipWithError(a < 0 ? "pshost failed" : "gs failed");
      return;
    }
    oursTotal += a;
    gsTotal += b;
    oursCpu += ca;
    gsCpu += cb;
    runs++;
  }
  if (!runs) return;
  double n = static_cast<double>(runs);
  state.counters["ours_ms"] = oursTotal / n;
  state.counters["gs_ms"] = gsTotal / n;
  state.counters["ratio"] = oursTotal / gsTotal;
  state.counters["ours_cpu_ms"] = oursCpu / n;
  state.counters["gs_cpu_ms"] = gsCpu / n;
  if (gsCpu > 0) state.counters["cpu_ratio"] = oursCpu / gsCpu;
  // The start-up row's means, once measured, come off both sides.
  static double oursStart = -1, gsStart = -1, oursStartCpu = -1, gsStartCpu = -1;
  if (std::string(program->name) == "startup") {
    oursStart = oursTotal / n;
    gsStart = gsTotal / n;
    oursStartCpu = oursCpu / n;
    gsStartCpu = gsCpu / n;
  } else if (oursStart >= 0) {
    double a = oursTotal / n - oursStart, b = gsTotal / n - gsStart;
    if (b > 0) state.counters["net_ratio"] = a / b;
    double ca = oursCpu / n - oursStartCpu, cb = gsCpu / n - gsStartCpu;
    if (cb > 0) state.counters["net_cpu_ratio"] = ca / cb;
  }
}

int Register() {
  for (const Program& p : kPrograms)
    benchmark::RegisterBenchmark((std::string("PostScript/") + p.name).c_str(), Compare, &p)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return 0;
}

const int kRegistered = Register();

}  // namespace
