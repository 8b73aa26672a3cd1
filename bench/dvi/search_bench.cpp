// DVI searches: `pagerender --find TEXT` for a text that no page holds (every page of a 1000-page
// plain TeX document interpreted) against `dvi2tty FILE | grep -c TEXT` on the same file (which
// also reads every page), then pages per second of the text search (8-bit and Unicode), the label
// search (a label no page holds) and the source search (a line no page holds, on the same text
// typeset with source specials).  Medians of -r N runs (3 by default).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "plain_pages.h"
#include "proctiming.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 1000;

std::string Document() { return benchdvi::PlainPages(kPages, false); }

double Median(const benchproc::Command& c, int runs, bool* ok) {
  benchproc::RunOnce(c);
  std::vector<double> t;
  for (int i = 0; i < runs; i++) {
    auto s = benchproc::RunOnce(c);
    if (!s.ok) *ok = false;
    t.push_back(s.wallMs);
  }
  return benchproc::Median(t);
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv,
      "Usage: search_bench [-r N]\n"
      "Times pagerender's searches over a 1000-page DVI file against dvi2tty | grep -c.", 3);

  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-search-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  for (const char* name : {"pages.tex", "srcpages.tex"}) {
    if (!benchdvi::WriteText(dir / name, Document())) return 1;
  }
  for (const char* name : {"pages.tex", "srcpages.tex"}) {
    std::vector<std::string> tex = {"/usr/bin/tex", "-interaction=batchmode", "-output-directory=" + dir.string()};
    if (std::string(name) == "srcpages.tex") tex.push_back("-src-specials");
    tex.push_back((dir / name).string());
    benchproc::RunOnce(benchproc::Command{tex, env});
  }
  std::string dvi = (dir / "pages.dvi").string(), src = (dir / "srcpages.dvi").string();
  if (!fs::exists(dvi) || !fs::exists(src)) {
    fprintf(stderr, "search_bench: tex could not make the documents\n");
    return 1;
  }
  const std::string kText = "zebra";
  bool ok = true;
  double ours = Median({{PAGERENDER_PATH, "--find", kText, dvi}, env}, options.runs, &ok);
  double theirs = Median({{"/bin/sh", "-c", "/usr/bin/dvi2tty '" + dvi + "' | grep -c " + kText + " || true"}, env},
                         options.runs, &ok);
  double unicode = Median({{PAGERENDER_PATH, "--find-unicode", kText, dvi}, env}, options.runs, &ok);
  double label = Median({{PAGERENDER_PATH, "--label", "no-such-label", dvi}, env}, options.runs, &ok);
  double source = Median({{PAGERENDER_PATH, "--srcinfo", "srcpages.tex:999999", src}, env}, options.runs, &ok);
  if (!ok) fprintf(stderr, "search_bench: a run failed\n");
  auto pps = [](double ms) { return ms > 0 ? kPages * 1000.0 / ms : 0.0; };
  printf("| %d pages, median of %d | ms | pages per second |\n|---|---|---|\n", kPages, options.runs);
  printf("| pagerender --find %s | %.1f | %.0f |\n", kText.c_str(), ours, pps(ours));
  printf("| dvi2tty \\| grep -c %s | %.1f | %.0f |\n", kText.c_str(), theirs, pps(theirs));
  printf("| ratio | %.2f | |\n", theirs > 0 ? ours / theirs : 0.0);
  printf("| pagerender --find-unicode %s | %.1f | %.0f |\n", kText.c_str(), unicode, pps(unicode));
  printf("| pagerender --label (not found) | %.1f | %.0f |\n", label, pps(label));
  printf("| pagerender --srcinfo (no exact line) | %.1f | %.0f |\n", source, pps(source));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
