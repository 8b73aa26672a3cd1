// fonts-type1: .cffwrite of every glyph of the 35 URW base35 fonts and 20 CM fonts, in an
// interpreter with the FontPrograms set in this process, against a C program of FreeType
// decoding every outline of the same files (FT_LOAD_NO_SCALE).  On both sides the fonts are
// loaded first and only the passes over the glyphs are timed, in processor milliseconds per pass
// (the machine may be busy with other work).  Prints a table per font and the totals.
//
// Usage: fonts_type1_bench [PASSES]   (default 10)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/fontprograms.h"
#include "platform/system.h"
#include "pskernel/pskernel.h"

namespace {

namespace fs = std::filesystem;

int Quiet(const char*, const char*) { return 1; }

double CpuMs() {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

std::vector<std::string> Fonts() {
  std::vector<std::string> urw, cm;
  for (const auto& e : fs::directory_iterator("/usr/share/fonts/type1/urw-base35"))
    if (e.path().extension() == ".t1") urw.push_back(e.path().string());
  for (const auto& e : fs::directory_iterator("/usr/share/texlive/texmf-dist/fonts/type1/public/amsfonts/cm"))
    if (e.path().extension() == ".pfb") cm.push_back(e.path().string());
  std::sort(urw.begin(), urw.end());
  std::sort(cm.begin(), cm.end());
  if (cm.size() > 20) cm.resize(20);
  urw.insert(urw.end(), cm.begin(), cm.end());
  return urw;
}

// The name after "/FontName /" in the clear-text part.
std::string FontName(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(8192, '\0');
  in.read(head.data(), head.size());
  head.resize(in.gcount());
  size_t at = head.find("/FontName /");
  if (at == std::string::npos) return "";
  at += 11;
  size_t end = head.find_first_of(" \t\r\n", at);
  return head.substr(at, end - at);
}

// Runs a program with its output into a file; the output, and the child's processor time in
// milliseconds.
std::string Run(const std::vector<std::string>& argv, const std::string& dir, double* cpu_ms = nullptr) {
  std::string out = dir + "/out.txt";
  std::string command;
  for (const std::string& a : argv) command += "'" + a + "' ";
  command += "> '" + out + "' 2>/dev/null";
  std::string env = "APPDATA='" + dir + "/profile' VARNEL_SYSCONFDIR='" + dir + "/etc' ";
  struct rusage before, after;
  getrusage(RUSAGE_CHILDREN, &before);
  if (system((env + command).c_str()) != 0) fprintf(stderr, "fonts_type1_bench: %s failed\n", argv[0].c_str());
  getrusage(RUSAGE_CHILDREN, &after);
  auto ms = [](const struct rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
  };
  if (cpu_ms) *cpu_ms = ms(after) - ms(before);
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    printf("usage: fonts_type1_bench [PASSES]\n");
    return 0;
  }
  int passes = argc > 1 ? atoi(argv[1]) : 10;
  std::string dir = (fs::temp_directory_path() / ("varnel-fonts-bench-" + std::to_string(platform::CurrentProcessId()))).string();
  fs::create_directories(dir + "/profile");
  fs::create_directories(dir + "/etc");
  std::vector<std::string> fonts = Fonts();

  // One strandel per font: the fonts of the AMS set, loaded one after another, undo their
  // flex set-up with a restore that the kernel refuses while the procedure doing it runs.
  std::map<std::string, double> ours, theirs;
  std::map<std::string, long> glyphs;
  // Our side in this process: the interpreter with the FontPrograms set, each font loaded by
  // PostScript, then its passes timed in processor time.
  static PSOperatorSet sets[] = {{}, FontPrograms_Set, {}};
  setenv("VARNEL_STARTUP_PATH", STARTUP_PATH, 1);
  PS_setmessagehook(&Quiet);
  if (!PS_init("fonts_type1_bench", sets, 0)) {
    fprintf(stderr, "fonts_type1_bench: the interpreter did not start\n");
    return 1;
  }
  PS_exec_String("/out (/dev/null) (w) file def");
  for (const std::string& f : fonts) {
    std::string load = f.size() > 4 && f.substr(f.size() - 4) == ".pfb" ? " (r) file /PFBDecode filter cvx exec"
                                                                         : " (r) file cvx exec";
    // The fonts of the AMS set each undo their flex set-up with a restore when another has
    // made it: each font is loaded into a fresh internaldict and FontDirectory entry.
    PS_exec_String(("save /Fsave exch def (" + f + ")" + load + " /F /" + FontName(f) + " findfont def").c_str());
    double start = CpuMs();
    for (int p = 0; p < passes; p++) PS_exec_String("F null out .cffwrite pop");
    ours[f] = (CpuMs() - start) / passes;
    PS_exec_String("Fsave restore");
    PS_VStackCount = 0;
  }
  std::vector<std::string> args = {FREETYPE_HARNESS, std::to_string(passes)};
  args.insert(args.end(), fonts.begin(), fonts.end());
  std::istringstream b(Run(args, dir));
  for (std::string path, ms, n; b >> path >> ms >> n;) {
    theirs[path] = atof(ms.c_str());
    glyphs[path] = atol(n.c_str());
  }
  double total_ours = 0, total_theirs = 0;
  printf("| font | glyphs | .cffwrite ms | FreeType ms | ratio |\n|---|---:|---:|---:|---:|\n");
  for (const std::string& f : fonts) {
    double o = ours[f], t = theirs[f];
    total_ours += o;
    total_theirs += t;
    printf("| %s | %ld | %.2f | %.2f | %.2f |\n", fs::path(f).filename().c_str(), glyphs[f], o, t, t > 0 ? o / t : 0);
  }
  printf("| all %zu fonts | | %.1f | %.1f | %.2f |\n", fonts.size(), total_ours, total_theirs,
         total_theirs > 0 ? total_ours / total_theirs : 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
