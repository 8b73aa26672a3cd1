// DVI to PDF of a 200-page LaTeX document of dense text and maths (made with latex): pagerender
// -o OUT.pdf against dvipdfmx on the same DVI file, with the same fonts, through the process
// drivers' table (medians of -r N runs, 5 by default; net of a one-page document's start-up), then
// both output sizes; then the sizes of TeX Live's sample2e, small2e and amsmath's testmath
// against dvipdfmx's.  The printer path (pagerender --pdf) of a groff manual against ps2pdf follows
// when groff's man page of bash is installed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../dvi/plain_pages.h"
#include "proctiming.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 200;

// Each page: a section head, four paragraphs of words in roman, italic and bold with accents,
// ligatures and an inline formula, each followed by a displayed equation with fractions, roots and
// big operators.
std::string LatexPages(int pages) {
  const char* words[] = {"typeset", "pages", "with",   "glyphs",   "and",   "rules",      "kerning",
                         "Avoid",   "office", "flows", "quickly", "na\\\"ive", "caf\\'e", "\\'elan", "fjord"};
  const int count = sizeof words / sizeof words[0];
  std::string text = "\\documentclass{article}\\usepackage{amsmath}\\begin{document}\n";
  for (int p = 0; p < pages; p++) {
    text += "\\section{Part " + std::to_string(p) + "}\n";
    for (int par = 0; par < 4; par++) {
      for (int w = 0; w < 60; w++) {
        std::string word = words[(p * 7 + par * 3 + w) % count];
        if (w == 5) word = "\\emph{" + word + "}";
        if (w == 11) word = "\\textbf{" + word + "}";
        text += word + " ";
      }
      text += "$x_{" + std::to_string(p) + "}^2+\\sum_{i=1}^n y_i\\le\\int_0^\\infty e^{-t}\\,dt$.\n";
      text +=
          "\\begin{equation} \\frac{\\partial f}{\\partial x}=\\alpha\\beta\\gamma+\\sqrt{\\frac{a+b}{c}}\\cdot"
          "\\prod_{k} \\Gamma_k \\end{equation}\n";
    }
    text += "\\newpage\n";
  }
  return text + "\\end{document}\n";
}

long long SizeOf(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<long long>(n);
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv,
      "Usage: pdflatex_bench [options]\n"
      "Times pagerender -o OUT.pdf against dvipdfmx on a 200-page LaTeX DVI file, and pagerender --pdf\n"
      "against ps2pdf on groff's manual of bash.",
      5);
  options.oursName = "pagerender";
  options.theirsName = "peer";
  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-pdflatex-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  if (!benchdvi::WriteText(dir / "dense.tex", LatexPages(kPages)) ||
      !benchdvi::WriteText(dir / "one.tex", "\\documentclass{article}\\begin{document}x\\end{document}\n")) {
    return 1;
  }
  for (const char* name : {"dense.tex", "one.tex"}) {
    benchproc::Command latex{
        {"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + dir.string(), (dir / name).string()}, env};
    if (!benchproc::RunOnce(latex).ok) {
      fprintf(stderr, "pdflatex_bench: latex could not make %s\n", name);
      return 1;
    }
  }
  auto dvi = [&](const char* name, const char* out, bool peer, bool cff) {
    std::vector<std::string> argv;
    if (peer)
      argv = {"/usr/bin/dvipdfmx", "-q", "-o", (dir / out).string(), (dir / name).string()};
    else if (cff)
      argv = {PAGERENDER_PATH, "-d", "PDF_CompressFonts=1", "-o", (dir / out).string(), (dir / name).string()};
    else
      argv = {PAGERENDER_PATH, "-o", (dir / out).string(), (dir / name).string()};
    return benchproc::Command{argv, env};
  };
  const benchproc::Row startup{"start-up (one page)", dvi("one.dvi", "one.pdf", false, false),
                               dvi("one.dvi", "one-peer.pdf", true, false)};
  std::vector<benchproc::Row> rows = {
      {"200 pages, Type 1 fonts", dvi("dense.dvi", "t1.pdf", false, false), dvi("dense.dvi", "peer.pdf", true, false)},
      {"200 pages, Type 1C fonts", dvi("dense.dvi", "cff.pdf", false, true), dvi("dense.dvi", "peer.pdf", true, false)},
  };
  // The printer path: groff's PostScript of the bash manual.
  const fs::path manual = "/usr/share/man/man1/bash.1.gz";
  bool printer = false;
  if (fs::exists(manual)) {
    std::string command = "zcat " + manual.string() + " | groff -man -Tps > " + (dir / "bash.ps").string() + " 2>/dev/null";
    printer = system(command.c_str()) == 0 && SizeOf(dir / "bash.ps") > 0;
  }
  if (printer)
    rows.push_back({"groff bash manual, printer path",
                    {{PAGERENDER_PATH, "--pdf", (dir / "printed.pdf").string(), (dir / "bash.ps").string()}, env},
                    {{"/usr/bin/ps2pdf", (dir / "bash.ps").string(), (dir / "gs.pdf").string()}, env}});
  int status = benchproc::CompareTable(startup, rows, options);
  printf("\n| output | pagerender, KB | peer, KB | ratio |\n|---|---|---|---|\n");
  struct Pair {
    const char* what;
    const char* ours;
    const char* theirs;
  } pairs[] = {{"200 pages, Type 1 fonts", "t1.pdf", "peer.pdf"},
               {"200 pages, Type 1C fonts", "cff.pdf", "peer.pdf"},
               {"groff bash manual, printer path", "printed.pdf", "gs.pdf"}};
  for (const Pair& p : pairs) {
    long long a = SizeOf(dir / p.ours), b = SizeOf(dir / p.theirs);
    if (a < 0 || b <= 0) continue;
    printf("| %s | %.0f | %.0f | %.2f |\n", p.what, a / 1024.0, b / 1024.0, static_cast<double>(a) / b);
  }
  std::error_code ec;
  // Real documents of TeX Live (sample2e, small2e, amsmath's testmath when its documentation is
  // installed): sizes only, Type 1 and Type 1C against dvipdfmx on the same DVI file.
  printf("\n| document | Type 1, KB | Type 1C, KB | dvipdfmx, KB | Type 1 ratio | Type 1C ratio |\n"
         "|---|---|---|---|---|---|\n");
  const fs::path testmath = "/usr/share/doc/texlive-doc/latex/amsmath/testmath.tex.gz";
  if (fs::exists(testmath)) {
    std::string command = "zcat " + testmath.string() + " > " + (dir / "testmath.tex").string();
    if (system(command.c_str()) != 0) fs::remove(dir / "testmath.tex", ec);
  }
  for (const char* name : {"sample2e", "small2e", "testmath"}) {
    const fs::path tex = dir / (std::string(name) + ".tex");
    if (!fs::exists(tex)) {
      FILE* found = popen(("kpsewhich " + std::string(name) + ".tex").c_str(), "r");
      char line[4096] = "";
      if (found) {
        if (!fgets(line, sizeof line, found)) line[0] = 0;
        pclose(found);
      }
      std::string source(line);
      while (!source.empty() && (source.back() == '\n' || source.back() == '\r')) source.pop_back();
      if (source.empty() || !fs::copy_file(source, tex, fs::copy_options::overwrite_existing, ec)) continue;
    }
    benchproc::Command latex{
        {"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + dir.string(), tex.string()}, env};
    // Twice: the second run has the cross-references.
    if (!benchproc::RunOnce(latex).ok || !benchproc::RunOnce(latex).ok) continue;
    const std::string dviName = std::string(name) + ".dvi";
    const bool made = benchproc::RunOnce(dvi(dviName.c_str(), "doc-t1.pdf", false, false)).ok &&
                      benchproc::RunOnce(dvi(dviName.c_str(), "doc-cff.pdf", false, true)).ok &&
                      benchproc::RunOnce(dvi(dviName.c_str(), "doc-peer.pdf", true, false)).ok;
    const long long t1 = SizeOf(dir / "doc-t1.pdf"), cff = SizeOf(dir / "doc-cff.pdf"), peer = SizeOf(dir / "doc-peer.pdf");
    if (!made || t1 < 0 || cff < 0 || peer <= 0) continue;
    printf("| %s | %.1f | %.1f | %.1f | %.2f | %.2f |\n", name, t1 / 1024.0, cff / 1024.0, peer / 1024.0,
           static_cast<double>(t1) / peer, static_cast<double>(cff) / peer);
  }
  fs::remove_all(dir, ec);
  return status;
}
