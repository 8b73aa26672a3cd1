// DVI pages in bitmap fonts: `pagerender -r 150 --all -o ...` on a 200-page LaTeX document in
// [T1]{fontenc}, drawn in a copy of the installation whose Type 1 search leaves cm-super out (so
// that every text font comes from its PK file, made once by the copy's generator through
// mktexpk), against `dvipng --freetype0 -D 150` (PK fonts too).  A first untimed run of each
// makes the bitmaps; then medians of -r N runs (3 by default), pages per second and the ratio.
// With BENCH_KEEP=1 in the environment the scratch folder stays (its path on standard error).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plain_pages.h"
#include "proctiming.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 200;

std::string Document() {
  std::string text = "\\documentclass{article}\n\\usepackage[T1]{fontenc}\n\\begin{document}\n";
  const char* words[] = {"typeset", "pages", "with", "\\textit{glyphs}", "and", "b\\\"ogen", "kerning", "Avoid",
                         "ligatures", "office", "\\textbf{flows}", "quickly"};
  for (int page = 0; page < kPages; page++) {
    text += "\\section{Section " + std::to_string(page) + "}\n";
    for (int par = 0; par < 4; par++) {
      for (int w = 0; w < 70; w++) {
        text += words[(page * 7 + par * 3 + w) % 12];
        text += ' ';
      }
      text += "$x_{" + std::to_string(page) + "}^2$.\\par\n";
    }
    text += "\\newpage\n";
  }
  return text + "\\end{document}\n";
}

const char kGenerator[] =
    "#!/bin/sh\n"
    "name=$1\n"
    "base=${name%.*}; dpi=${name##*.}; dpi=${dpi%pk}\n"
    "out=$(mktexpk --mfmode ljfour --bdpi 600 --mag \"$dpi/600\" --dpi \"$dpi\" \"$base\" 2>/dev/null | tail -1)\n"
    "[ -f \"$out\" ] && cp \"$out\" \"$(dirname \"$0\")/pk/$name\"\n";

// The installation copied, with its Type 1 search without /usr/share/texmf (cm-super) and its
// PK search in the copy's own folder, made by the copy's generator.
bool CopyInstallation(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return false;
  fs::create_directories(to / "pk");
  const fs::path generator = to / "mkpk";
  if (!benchdvi::WriteText(generator, kGenerator)) return false;
  fs::permissions(generator, fs::perms::owner_all, fs::perm_options::replace, ec);
  std::ifstream in(to / "TEXMF.INI");
  std::stringstream text;
  text << in.rdbuf();
  std::string ini = text.str();
  ini = std::regex_replace(ini, std::regex("\ntype1=[^\n]*"),
                           "\ntype1={$TEXMFVARNEL,/usr/share/texlive/texmf-dist}/fonts/type1//;"
                           "/usr/share/fonts/type1//+.pfb.pfa.t1");
  ini = std::regex_replace(ini, std::regex("\npk=[^\n]*"), "\npk=$SELFAUTOPARENT/pk//+*" + generator.string());
  return benchdvi::WriteText(to / "TEXMF.INI", ini);
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv,
      "Usage: dvipk_bench [-r N]\n"
      "Times pagerender -o against dvipng on a 200-page LaTeX document in PK fonts at 150 dpi.", 3);

  const benchdvi::Scratch scratch = benchdvi::MakeScratch("varnel-dvipk-bench");
  const fs::path& dir = scratch.dir;
  const std::vector<std::string>& env = scratch.env;
  fs::create_directories(dir / "out");
  const fs::path inst = dir / "inst";
  if (!benchdvi::WriteText(dir / "pages.tex", Document()) ||
      !CopyInstallation(fs::path(PAGERENDER_PATH).parent_path().parent_path(), inst)) {
    fprintf(stderr, "dvipk_bench: the document or the installation's copy could not be written\n");
    return 1;
  }
  benchproc::Command latex{
      {"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + dir.string(), (dir / "pages.tex").string()},
      env};
  if (!benchproc::RunOnce(latex).ok) {
    fprintf(stderr, "dvipk_bench: latex could not make the document\n");
    return 1;
  }
  std::string dvi = (dir / "pages.dvi").string(), out = (dir / "out").string();
  std::vector<benchproc::Command> commands = {
      {{(inst / "bin" / "pagerender").string(), "-r", "150", "--all", "-o", out + "/ours%d.png", dvi}, env},
      {{"/usr/bin/dvipng", "--freetype0", "-q", "-D", "150", "-T", "8.5in,11in", "-O", "1in,1in", "-o",
        out + "/dvipng%d.png", dvi},
       env},
  };
  // The bitmaps are made in the first runs, which are not timed.
  for (const auto& c : commands)
    if (!benchproc::RunOnce(c).ok) {
      fprintf(stderr, "dvipk_bench: a first run failed\n");
      return 1;
    }
  std::vector<std::vector<double>> times(commands.size());
  for (int i = 0; i < options.runs; i++)
    for (size_t c = 0; c < commands.size(); c++) {
      auto r = benchproc::RunOnce(commands[c]);
      if (!r.ok) {
        fprintf(stderr, "dvipk_bench: run %zu failed\n", c);
        return 1;
      }
      times[c].push_back(r.wallMs);
    }
  double m[2];
  for (int c = 0; c < 2; c++) m[c] = benchproc::Median(times[c]);
  printf("| %d pages in PK fonts at 150 dpi | pagerender -o | dvipng --freetype0 | ratio |\n", kPages);
  printf("|---|---|---|---|\n");
  printf("| median of %d, ms | %.0f | %.0f | %.2f |\n", options.runs, m[0], m[1], m[0] / m[1]);
  printf("| pages per second | %.1f | %.1f | |\n", kPages * 1000.0 / m[0], kPages * 1000.0 / m[1]);
  // BENCH_KEEP=1 keeps the document, its bitmaps and the installation's copy for a profile.
  if (const char* keep = getenv("BENCH_KEEP"); keep && *keep == '1') {
    fprintf(stderr, "dvipk_bench: kept %s\n", dir.c_str());
    return 0;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
