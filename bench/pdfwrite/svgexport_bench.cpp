// SVG export: `pagerender -o OUT.svg` of a 200-page plain TeX document made here with tex (SVG
// fonts, one page file each) against `dvisvgm` with its default SVG fonts on the same DVI file
// (every page, one file each); pages per
// second with the start-up (a one-page document) taken off, and the output's size.  Then one page
// of 500 images (50 distinct ones, each drawn ten times) to SVG, where the PNG files of equal
// images are shared: its time and the number of PNG files.  Medians of -r N runs (3 by default).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../dvi/plain_pages.h"
#include "platform/system.h"
#include "proctiming.h"

namespace {

namespace fs = std::filesystem;

// The rate at the end uses kPages - 1, because the start-up document already accounts for one
// page.
constexpr int kPages = 200;

// The times are set only together with ok; after a failed run they stay 0.
struct Timing {
  double ours = 0, theirs = 0;
  bool ok = false;
};

// Alternates the two commands and keeps the median of each. A peer with an empty argv is skipped
// throughout and its time stays 0, which lets the same function time a program on its own.
Timing Compare(const benchproc::Command& ours, const benchproc::Command& theirs, int runs) {
  Timing t;
  // These warm-up runs are neither timed nor checked; a command that keeps failing is caught in
  // the loop below.
  benchproc::RunOnce(ours);
  if (!theirs.argv.empty()) benchproc::RunOnce(theirs);
  std::vector<double> a, b;
  for (int i = 0; i < runs; i++) {
    auto s = benchproc::RunOnce(ours);
    if (!s.ok) return t;
    a.push_back(s.wallMs);
    if (!theirs.argv.empty()) {
      auto u = benchproc::RunOnce(theirs);
      if (!u.ok) return t;
      b.push_back(u.wallMs);
    }
  }
  t.ours = benchproc::Median(a);
  t.theirs = b.empty() ? 0 : benchproc::Median(b);
  t.ok = true;
  return t;
}

// Adds up the sizes of the files directly in dir whose names have the given prefix and suffix, and
// stores their count in files. It does not descend into subdirectories, and it throws if dir can't
// be opened.
uintmax_t Bytes(const fs::path& dir, const std::string& prefix, const std::string& suffix, int* files) {
  uintmax_t total = 0;
  *files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // rfind from position 0 can match only at the start, so it is a prefix test. The size check
    // must come before compare: for a name shorter than the suffix the unsigned subtraction would
    // wrap and compare would throw.
    if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      total += e.file_size();
      ++*files;
    }
  }
  return total;
}

// Builds 50 strings of 192 bytes, each an 8 x 8 RGB image (8 * 8 * 3), then draws them in turn,
// 500 times in all.
std::string ImagePage() {
  std::string ps = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n";
  char hex[4];
  for (int k = 0; k < 50; k++) {
    ps += "/I" + std::to_string(k) + " <";
    for (int i = 0; i < 192; i++) {
      // The mask keeps the value in one byte, so it always fits two hex digits. For k = 0, i = 7
      // gives 259 & 255 = 3, written 03. The images differ already in their first byte, since k *
      // 53 modulo 256 doesn't repeat for k below 50.
      snprintf(hex, sizeof hex, "%02X", (i * 37 + k * 53) & 255);
      ps += hex;
    }
    ps += "> def\n";
  }
  for (int i = 0; i < 500; i++) {
    char line[160];
    // A grid of 25 columns and 20 rows. The last image, i = 499, lands at x = 10 + 24 * 24 = 586
    // and y = 10 + 19 * 38 = 732, so with its 20 point side it still fits the 612 x 792 page. It
    // uses I49.
    snprintf(line, sizeof line, "gsave %d %d translate 20 20 scale 8 8 8 [8 0 0 -8 0 8] {I%d} false 3 colorimage grestore\n",
             10 + (i % 25) * 24, 10 + (i / 25) * 38, i % 50);
    ps += line;
  }
  return ps + "showpage\n";
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv,
      "Usage: svgexport_bench [-r N]\n"
      "Times pagerender -o OUT.svg against dvisvgm on a 200-page DVI file, and a page of 500 images to SVG.", 3);

  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-svg-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  // Every export gets its own directory, so that Bytes counts only the files of the export it is
  // asked about.
  fs::create_directories(dir / "svg");
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "img");
  if (!benchdvi::WriteText(dir / "pages.tex", benchdvi::PlainPages(kPages, true)) ||
      !benchdvi::WriteText(dir / "one.tex", benchdvi::PlainPages(1, true)) ||
      !benchdvi::WriteText(dir / "img" / "images.ps", ImagePage()))
    return 1;
  for (const char* name : {"pages.tex", "one.tex"}) {
    benchproc::Command tex{
        {"/usr/bin/tex", "-interaction=batchmode", "-output-directory=" + dir.string(), (dir / name).string()}, env};
    benchproc::RunOnce(tex);
  }
  // The exit status of tex is ignored above; the presence of both DVI files decides whether to go
  // on.
  if (!fs::exists(dir / "pages.dvi") || !fs::exists(dir / "one.dvi")) {
    fprintf(stderr, "svgexport_bench: tex could not make the documents\n");
    return 1;
  }
  benchproc::Command ours{{PAGERENDER_PATH, "-o", (dir / "svg" / "pages.svg").string(), (dir / "pages.dvi").string()}, env};
  fs::create_directories(dir / "peer");
  fs::create_directories(dir / "peerone");
  // dvisvgm replaces %f with the base name of the DVI file and %p with the page number, so the
  // names start with "pages", the prefix counted below.
  benchproc::Command theirs{{"/usr/bin/dvisvgm", "-v0", "--page=1-", "--output=" + (dir / "peer" / "%f-%p.svg").string(),
                             (dir / "pages.dvi").string()},
                            env};
  benchproc::Command oursOne{{PAGERENDER_PATH, "-o", (dir / "one" / "one.svg").string(), (dir / "one.dvi").string()}, env};
  benchproc::Command theirsOne{{"/usr/bin/dvisvgm", "-v0", "--page=1-", "--output=" + (dir / "peerone" / "%f-%p.svg").string(),
                                (dir / "one.dvi").string()},
                               env};
  benchproc::Command images{{PAGERENDER_PATH, "-o", (dir / "img" / "images.svg").string(), (dir / "img" / "images.ps").string()}, env};
  Timing whole = Compare(ours, theirs, options.runs);
  Timing start = Compare(oursOne, theirsOne, options.runs);
  // The empty command means no peer, so only pictures.ours is meaningful.
  Timing pictures = Compare(images, benchproc::Command{}, options.runs);
  if (!whole.ok || !start.ok || !pictures.ok) {
    fprintf(stderr, "svgexport_bench: a run failed\n");
    return 1;
  }
  int svgFiles = 0, pngFiles = 0;
  uintmax_t svgBytes = Bytes(dir / "svg", "pages", ".svg", &svgFiles);
  // Only the count matters here, so the byte total is dropped. One file per distinct image would
  // give 50, one per drawing 500.
  Bytes(dir / "img", "images_x", ".png", &pngFiles);
  // The one-page run holds the start-up and one page, which leaves 199 pages in the difference.
  // With 1200 ms for the whole and 205 ms for one page, 199 * 1000 / 995 gives 200 pages per
  // second. A difference of zero or less is printed as 0.
  double netOurs = whole.ours - start.ours, netTheirs = whole.theirs - start.theirs;
  printf("| %d pages | pagerender -o OUT.svg | dvisvgm | ratio |\n", kPages);
  printf("|---|---|---|---|\n");
  printf("| median of %d, ms | %.1f | %.1f | %.2f |\n", options.runs, whole.ours, whole.theirs,
         whole.theirs > 0 ? whole.ours / whole.theirs : 0.0);
  printf("| one page (start-up), ms | %.1f | %.1f | |\n", start.ours, start.theirs);
  printf("| pages per second without start-up | %.0f | %.0f | |\n", netOurs > 0 ? (kPages - 1) * 1000.0 / netOurs : 0.0,
         netTheirs > 0 ? (kPages - 1) * 1000.0 / netTheirs : 0.0);
  int peerFiles = 0;
  uintmax_t peerBytes = Bytes(dir / "peer", "pages", ".svg", &peerFiles);
  printf("| output | %d files, %ju bytes | %d files, %ju bytes | |\n", svgFiles, svgBytes, peerFiles, peerBytes);
  printf("\n| 500 images on one page to SVG | median ms | PNG files |\n|---|---|---|\n| pagerender | %.1f | %d |\n",
         pictures.ours, pngFiles);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
