// Encryption and shadings of the vector writer, as whole exports through pagerender:
//   - a 200-page plain TeX document (made here with tex) exported to PDF encrypted with AES-256
//     against the same export in the clear: the encryption's overhead;
//   - a PostScript file of 400 pages of shadings (every kind of shfill) exported to PDF against
//     Ghostscript's pdfwrite device on the same file.
// Medians of -r N runs (3 by default).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../dvi/plain_pages.h"
#include "platform/system.h"
#include "proctiming.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 200, kShadingCopies = 40;

struct Pair {
  const char* what;
  benchproc::Command ours, theirs;
  const char* ours_name;
  const char* theirs_name;
};

bool Time(const Pair& p, int runs) {
  benchproc::RunOnce(p.ours);  // warm the caches
  benchproc::RunOnce(p.theirs);
  std::vector<double> a, b;
  for (int i = 0; i < runs; i++) {
    auto s = benchproc::RunOnce(p.ours);
    auto t = benchproc::RunOnce(p.theirs);
    if (!s.ok || !t.ok) {
      fprintf(stderr, "pdfcrypt_bench: a run of %s failed (%d, %d)\n", p.what, s.ok, t.ok);
      return false;
    }
    a.push_back(s.wallMs);
    b.push_back(t.wallMs);
  }
  double ma = benchproc::Median(a), mb = benchproc::Median(b);
  printf("| %s | %s %.1f ms | %s %.1f ms | %.3f |\n", p.what, p.ours_name, ma, p.theirs_name, mb, mb > 0 ? ma / mb : 0.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv,
      "Usage: pdfcrypt_bench [-r N]\n"
      "Times pagerender's encrypted PDF export of a 200-page TeX document against the plain one,\n"
      "and its PDF export of 400 pages of shadings against gs -sDEVICE=pdfwrite.", 3);

  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-pdfcrypt-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  if (!benchdvi::WriteText(dir / "pages.tex", benchdvi::PlainPages(kPages, true))) return 1;
  benchproc::Command tex{
      {"/usr/bin/tex", "-interaction=batchmode", "-output-directory=" + dir.string(), (dir / "pages.tex").string()}, env};
  if (!benchproc::RunOnce(tex).ok || !fs::exists(dir / "pages.dvi")) {
    fprintf(stderr, "pdfcrypt_bench: tex could not make the document\n");
    return 1;
  }
  // The shading pages: the test's ten pages, forty times over.
  std::string shadings;
  {
    std::ifstream in(SHADINGS_PS);
    std::stringstream text;
    text << in.rdbuf();
    for (int i = 0; i < kShadingCopies; i++) shadings += text.str();
  }
  if (shadings.empty() || !benchdvi::WriteText(dir / "shadings.ps", shadings)) return 1;

  std::string dvi = (dir / "pages.dvi").string(), ps = (dir / "shadings.ps").string();
  std::vector<Pair> pairs = {
      {"200 TeX pages to PDF",
       {{PAGERENDER_PATH, "--user-password", "user", "--owner-password", "owner", "-o", (dir / "enc.pdf").string(), dvi}, env},
       {{PAGERENDER_PATH, "-o", (dir / "plain.pdf").string(), dvi}, env},
       "encrypted",
       "plain"},
      {"400 pages of shadings to PDF",
       {{PAGERENDER_PATH, "-g", "144x144", "-o", (dir / "sh.pdf").string(), ps}, env},
       {{"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=144",
         "-dDEVICEHEIGHTPOINTS=144", "-dFIXEDMEDIA", "-sOutputFile=" + (dir / "gs.pdf").string(), ps},
        env},
       "pagerender",
       "gs pdfwrite"},
  };
  printf("| export | ours | theirs | ratio |\n|---|---|---|---|\n");
  int status = 0;
  for (const Pair& p : pairs)
    if (!Time(p, options.runs)) status = 1;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
