// Copying PDF pages: `pagerender -o OUT.pdf IN.pdf` (every page through the reader and the page
// import) against `qpdf --empty --pages IN.pdf -- OUT.pdf`, on a 1000-page pdfTeX document with
// object streams made here.  Medians of -r N runs (3 by default), the sizes of both copies, and
// the time per source object (objects the source's table lists).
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

long long Size(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<long long>(n);
}

// The entries of the source's table: the objects a full copy parses.
long Objects(const std::string& pdf) {
  std::string command = "qpdf --show-xref '" + pdf + "' | grep -c 'compressed'";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  long n = 0;
  if (fscanf(p, "%ld", &n) != 1) n = 0;
  pclose(p);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv,
      "Usage: pdfcopy_bench [-r N]\n"
      "Times pagerender -o OUT.pdf IN.pdf against qpdf --empty --pages IN.pdf -- OUT.pdf on a\n"
      "1000-page pdfTeX document.", 3);

  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-pdfcopy-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  std::string text = "\\pdfoutput=1 \\pdfobjcompresslevel=2 \\pdfminorversion=5\n" + benchdvi::PlainPages(kPages, true);
  if (!benchdvi::WriteText(dir / "pages.tex", text)) return 1;
  benchproc::Command tex{{"/usr/bin/pdftex", "-interaction=batchmode", "-output-directory=" + dir.string(),
                          (dir / "pages.tex").string()},
                         env};
  std::string pdf = (dir / "pages.pdf").string();
  if (!benchproc::RunOnce(tex).ok || !fs::exists(pdf)) {
    fprintf(stderr, "pdfcopy_bench: pdftex could not make the document\n");
    return 1;
  }
  std::string mine = (dir / "ours.pdf").string(), peer = (dir / "qpdf.pdf").string();
  benchproc::Command ours{{PAGERENDER_PATH, "-o", mine, pdf}, env};
  benchproc::Command theirs{{"/usr/bin/qpdf", "--empty", "--pages", pdf, "--", peer}, env};
  benchproc::RunOnce(ours);  // warm the caches
  benchproc::RunOnce(theirs);
  std::vector<double> a, b;
  for (int i = 0; i < options.runs; i++) {
    auto s = benchproc::RunOnce(ours);
    auto t = benchproc::RunOnce(theirs);
    if (!s.ok || !t.ok) {
      fprintf(stderr, "pdfcopy_bench: a run failed (pagerender %d, qpdf %d)\n", s.ok, t.ok);
      return 1;
    }
    a.push_back(s.wallMs);
    b.push_back(t.wallMs);
  }
  double ma = benchproc::Median(a), mb = benchproc::Median(b);
  long objects = Objects(pdf);
  printf("| %d pages (%lld bytes, %ld objects) | pagerender -o | qpdf --empty --pages | ratio |\n", kPages, Size(pdf),
         objects);
  printf("|---|---|---|---|\n");
  printf("| median of %d, ms | %.1f | %.1f | %.2f |\n", options.runs, ma, mb, mb > 0 ? ma / mb : 0.0);
  printf("| output bytes | %lld | %lld | |\n", Size(mine), Size(peer));
  printf("| us per source object | %.2f | %.2f | |\n", objects ? ma * 1000.0 / objects : 0.0,
         objects ? mb * 1000.0 / objects : 0.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
