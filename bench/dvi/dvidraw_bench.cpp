// DVI pages drawn: `pagerender -r 150 --all -o ...` (every page of a 200-page plain TeX document
// as a PNG image) against `dvipng -D 150` and against dvips with Ghostscript (png16m at 150 dpi)
// on the same pages, the same against dvipng on a 200-page LaTeX document of six styles and three
// sizes, and `pagerender -o OUT.ps` against dvips on both.  Each command once to warm the caches,
// then -r N runs of all in turn (5 by default): medians, pages per second and the ratios with
// their targets.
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
      "Usage: dvidraw_bench [-r N]\n"
      "Times pagerender -o against dvipng and dvips with Ghostscript on 200-page DVI files at 150 dpi.", 5);

  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-dvidraw-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  fs::create_directories(dir / "out");
  {
    if (!benchdvi::WriteText(dir / "pages.tex", Document())) return 1;
  }
  if (!benchdvi::WriteText(dir / "latex.tex", benchdvi::LatexPages(kPages))) return 1;
  benchproc::Command tex{
      {"/usr/bin/tex", "-interaction=batchmode", "-output-directory=" + dir.string(), (dir / "pages.tex").string()}, env};
  benchproc::Command latex{
      {"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + dir.string(), (dir / "latex.tex").string()},
      env};
  std::string dvi = (dir / "pages.dvi").string(), ps = (dir / "pages.ps").string();
  const std::string latexDvi = (dir / "latex.dvi").string();
  benchproc::Command dvips{{"/usr/bin/dvips", "-q", "-o", ps, dvi}, env};
  if (!benchproc::RunOnce(tex).ok || !benchproc::RunOnce(dvips).ok || !benchproc::RunOnce(latex).ok) {
    fprintf(stderr, "dvidraw_bench: tex, latex or dvips could not make the documents\n");
    return 1;
  }
  std::string out = (dir / "out").string();
  std::vector<benchproc::Command> commands = {
      {{PAGERENDER_PATH, "-r", "150", "--all", "-o", out + "/ours%d.png", dvi}, env},
      {{"/usr/bin/dvipng", "-q", "-D", "150", "-T", "8.5in,11in", "-O", "1in,1in", "-o", out + "/dvipng%d.png", dvi}, env},
      {{"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r150", "-dTextAlphaBits=4",
        "-dGraphicsAlphaBits=4", "-sOutputFile=" + out + "/gs%d.png", ps},
       env},
      // PostScript output: the same file written by each.
      {{PAGERENDER_PATH, "-o", out + "/ours.ps", dvi}, env},
      {{"/usr/bin/dvips", "-q", "-o", out + "/dvips.ps", dvi}, env},
      // The LaTeX document.
      {{PAGERENDER_PATH, "-r", "150", "--all", "-o", out + "/latex%d.png", latexDvi}, env},
      {{"/usr/bin/dvipng", "-q", "-D", "150", "-T", "8.5in,11in", "-O", "1in,1in", "-o", out + "/latexpng%d.png", latexDvi},
       env},
      {{PAGERENDER_PATH, "-o", out + "/latex.ps", latexDvi}, env},
      {{"/usr/bin/dvips", "-q", "-o", out + "/latexdvips.ps", latexDvi}, env},
  };
  for (const auto& c : commands) benchproc::RunOnce(c);  // warm the caches
  std::vector<std::vector<double>> times(commands.size());
  for (int i = 0; i < options.runs; i++)
    for (size_t c = 0; c < commands.size(); c++) {
      auto r = benchproc::RunOnce(commands[c]);
      if (!r.ok) {
        fprintf(stderr, "dvidraw_bench: run %zu failed\n", c);
        return 1;
      }
      times[c].push_back(r.wallMs);
    }
  double m[9];
  for (int c = 0; c < 9; c++) m[c] = benchproc::Median(times[c]);
  printf("| %d pages at 150 dpi | pagerender -o | dvipng | dvips + gs (png16m) | ours / dvipng |\n", kPages);
  printf("|---|---|---|---|---|\n");
  printf("| plain TeX, median of %d, ms | %.0f | %.0f | %.0f | %.2f (target 0.8) |\n", options.runs, m[0], m[1], m[2],
         m[0] / m[1]);
  printf("| pages per second | %.1f | %.1f | %.1f | |\n", kPages * 1000.0 / m[0], kPages * 1000.0 / m[1],
         kPages * 1000.0 / m[2]);
  printf("| LaTeX, median of %d, ms | %.0f | %.0f | | %.2f (target 0.8) |\n", options.runs, m[5], m[6], m[5] / m[6]);
  printf("| pages per second | %.1f | %.1f | | |\n", kPages * 1000.0 / m[5], kPages * 1000.0 / m[6]);
  printf("\n| %d pages to PostScript | pagerender -o OUT.ps | dvips | ratio |\n", kPages);
  printf("|---|---|---|---|\n");
  printf("| plain TeX, median of %d, ms | %.0f | %.0f | %.2f (target 1.0) |\n", options.runs, m[3], m[4], m[3] / m[4]);
  printf("| LaTeX, median of %d, ms | %.0f | %.0f | %.2f (target 1.0) |\n", options.runs, m[7], m[8], m[7] / m[8]);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
