// DVI pages: `pagerender --stats --all` (every page through the interpreter and the character
// runs, counted) against `dvitype -output-level=4` (which reads every command too and prints it;
// its output goes nowhere), on a plain TeX document of 200 pages made here with tex.  Medians of
// -r N runs (3 by default) and pages per second.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "plain_pages.h"
#include "proctiming.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 200;

std::string Document() { return benchdvi::PlainPages(kPages, true); }

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv,
      "Usage: dvi_bench [-r N]\n"
      "Times pagerender --stats --all against dvitype -output-level=4 on a 200-page DVI file.", 3);

  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-dvi-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  {
    if (!benchdvi::WriteText(dir / "pages.tex", Document())) return 1;
  }
  benchproc::Command tex{
      {"/usr/bin/tex", "-interaction=batchmode", "-output-directory=" + dir.string(), (dir / "pages.tex").string()}, env};
  if (!benchproc::RunOnce(tex).ok || !fs::exists(dir / "pages.dvi")) {
    fprintf(stderr, "dvi_bench: tex could not make the document\n");
    return 1;
  }
  std::string dvi = (dir / "pages.dvi").string();
  benchproc::Command ours{{PAGERENDER_PATH, "--stats", "--all", dvi}, env};
  benchproc::Command theirs{{"/usr/bin/dvitype", "-output-level=4", dvi}, env};
  benchproc::RunOnce(ours);  // warm the caches
  benchproc::RunOnce(theirs);
  std::vector<double> a, b;
  for (int i = 0; i < options.runs; i++) {
    auto s = benchproc::RunOnce(ours);
    auto t = benchproc::RunOnce(theirs);
    if (!s.ok || !t.ok) {
      fprintf(stderr, "dvi_bench: a run failed (pagerender %d, dvitype %d)\n", s.ok, t.ok);
      return 1;
    }
    a.push_back(s.wallMs);
    b.push_back(t.wallMs);
  }
  double ma = benchproc::Median(a), mb = benchproc::Median(b);
  printf("| %d pages (%lld bytes) | pagerender --stats --all | dvitype -output-level=4 | ratio |\n", kPages,
         static_cast<long long>(fs::file_size(dvi)));
  printf("|---|---|---|---|\n");
  printf("| median of %d, ms | %.1f | %.1f | %.2f |\n", options.runs, ma, mb, mb > 0 ? ma / mb : 0.0);
  printf("| pages per second | %.0f | %.0f | |\n", ma > 0 ? kPages * 1000.0 / ma : 0.0, mb > 0 ? kPages * 1000.0 / mb : 0.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
