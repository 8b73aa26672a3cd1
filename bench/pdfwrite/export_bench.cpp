// DVI to PDF: `pagerender -o OUT.pdf` on a 200-page plain TeX document made with tex, with Type 1
// and with Type 1C (PDF_CompressFonts) fonts, against dvipdfmx on the same DVI file.  Medians of
// -r N runs (3 by default) of wall time, the peak resident memory and the output size; the share
// of the embedding is the time that Embed_Fonts=0 saves.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../dvi/plain_pages.h"
#include "platform/system.h"
#include "proctiming.h"

namespace {

namespace fs = std::filesystem;

// Feeds both the generated TeX source and the heading of the result table, so the two can't
// disagree.
constexpr int kPages = 200;

// ok is true only for a child that was reaped and exited with 0. The times are also filled in for
// a child that ended badly, so check ok before using them.
struct Run {
  bool ok = false;
  double wallMs = 0;
  long peakKb = 0;
};

// One run with its peak resident set, output and messages thrown away.
Run Measure(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Run r;
  // The clock starts before the fork, so the wall time includes creating the process and loading
  // the program.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    // putenv keeps the pointer instead of copying. That works here because env lives until execv
    // replaces the process, and the parent's own environment stays untouched.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the stdio buffers inherited from the parent,
    // which exit would flush a second time, and 127 makes the parent see a failed run.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, so an earlier, larger program can't raise the peak
  // of a later one.
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.peakKb = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv,
      "Usage: pdfexport_bench [-r N]\n"
      "Times pagerender -o OUT.pdf (Type 1 and Type 1C fonts) against dvipdfmx on a 200-page DVI file.", 3);

  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-pdfexport-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  if (!benchdvi::WriteText(dir / "pages.tex", benchdvi::PlainPages(kPages, true))) return 1;
  benchproc::Command tex{
      {"/usr/bin/tex", "-interaction=batchmode", "-output-directory=" + dir.string(), (dir / "pages.tex").string()}, env};
  if (!benchproc::RunOnce(tex).ok) {
    fprintf(stderr, "pdfexport_bench: tex could not make the document\n");
    return 1;
  }
  const std::string dvi = (dir / "pages.dvi").string();
  // The order matters: the code below reads rows 0, 1 and 2 by index for the embedding share and
  // takes the last row as the peer.
  struct Row {
    const char* label;
    std::vector<std::string> argv;
    std::string out;
  } rows[] = {
      {"pagerender, Type 1", {PAGERENDER_PATH, "-o", (dir / "t1.pdf").string(), dvi}, (dir / "t1.pdf").string()},
      {"pagerender, Type 1C", {PAGERENDER_PATH, "-d", "PDF_CompressFonts=1", "-o", (dir / "cff.pdf").string(), dvi},
       (dir / "cff.pdf").string()},
      {"pagerender, no fonts embedded", {PAGERENDER_PATH, "-d", "Embed_Fonts=0", "-o", (dir / "none.pdf").string(), dvi},
       (dir / "none.pdf").string()},
      {"dvipdfmx", {"/usr/bin/dvipdfmx", "-q", "-o", (dir / "peer.pdf").string(), dvi}, (dir / "peer.pdf").string()},
  };
  const int n = static_cast<int>(sizeof rows / sizeof rows[0]);
  std::vector<std::vector<double>> wall(n);
  std::vector<long> peak(n, 0);
  // Each round runs every row once, so a slow spell of the machine is spread over the programs
  // instead of hitting one.
  for (int i = 0; i < options.runs + 1; i++)  // the first round warms the caches
    for (int c = 0; c < n; c++) {
      Run r = Measure(rows[c].argv, env);
      if (!r.ok) {
        fprintf(stderr, "pdfexport_bench: %s failed\n", rows[c].label);
        return 1;
      }
      if (i == 0) continue;
      wall[c].push_back(r.wallMs);
      // Memory is the largest value of the counted runs, not a median like the time.
      peak[c] = std::max(peak[c], r.peakKb);
      fprintf(stderr, "%s: %.0f ms\n", rows[c].label, r.wallMs);
    }
  const double peer = benchproc::Median(wall[n - 1]);
  printf("| %d pages, DVI to PDF | median of %d, ms | ratio to dvipdfmx | peak memory, MB | output, KB |\n", kPages,
         options.runs);
  printf("|---|---|---|---|---|\n");
  for (int c = 0; c < n; c++) {
    const double m = benchproc::Median(wall[c]);
    std::error_code ec;
    // The error_code overload doesn't throw, so an output that can't be read shows as 0 KB.
    const auto size = fs::file_size(rows[c].out, ec);
    printf("| %s | %.0f | %.2f | %.1f | %.0f |\n", rows[c].label, m, m / peer, peak[c] / 1024.0,
           ec ? 0.0 : size / 1024.0);
  }
  // With medians of 400 ms embedded and 300 ms without fonts, the share is 100 * (400 - 300) / 400
  // = 25 %. Noise can make it negative.
  const double t1 = benchproc::Median(wall[0]), cff = benchproc::Median(wall[1]), none = benchproc::Median(wall[2]);
  printf("\nShare of the font embedding (the time Embed_Fonts=0 saves): Type 1 %.0f %%, Type 1C %.0f %%\n",
         100 * (t1 - none) / t1, 100 * (cff - none) / cff);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
