// The plain TeX documents the DVI benchmarks typeset, and writing them out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"

namespace benchdvi {

// `pages` pages of paragraphs of words in two fonts, each paragraph ending in a formula; with
// `rules`, each formula also holds a sum and each page ends with a rule.
inline std::string PlainPages(int pages, bool rules) {
  std::string text = "\\hsize=5.5in \\vsize=8.5in \\parindent=1em\n";
  const char* words[] = {"typeset", "pages", "with", "{\\it glyphs}", "and", "rules", "kerning", "Avoid",
                         "ligatures", "office", "flows", "quickly"};
  for (int page = 0; page < pages; page++) {
    for (int par = 0; par < 5; par++) {
      for (int w = 0; w < 70; w++) {
        text += words[(page * 7 + par * 3 + w) % 12];
        text += ' ';
      }
      text += "$x_{" + std::to_string(page) + (rules ? "}^2+\\sum_i y_i$.\\par\n" : "}^2$.\\par\n");
    }
    text += rules ? "\\hrule\\penalty-10000\n" : "\\penalty-10000\n";
  }
  return text + "\\bye\n";
}

// A LaTeX document of `pages` pages of words of pseudo-random letters in six styles and three
// sizes: as in a real document, the glyphs met at each sub-pixel phase keep growing in number from
// page to page.
inline std::string LatexPages(int pages) {
  std::string text = "\\documentclass{article}\n\\begin{document}\n";
  const char* styles[] = {"\\textrm", "\\textit", "\\textbf", "\\textsf", "\\texttt", "\\textsc"};
  const char* sizes[] = {"\\small", "\\normalsize", "\\large"};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int page = 0; page < pages; page++) {
    text += "\\section{Section " + std::to_string(page) + "}\n";
    for (int par = 0; par < 4; par++) {
      text += std::string(sizes[next(3)]) + " ";
      for (int w = 0; w < 60; w++) {
        std::string word;
        for (uint32_t n = 2 + next(8); n > 0; n--) word += static_cast<char>((next(4) ? 'a' : 'A') + next(26));
        text += next(3) ? word : std::string(styles[next(6)]) + "{" + word + "}";
        text += ' ';
      }
      text += "$x_{" + std::to_string(page) + "}^2 + \\sum_i \\alpha_i$.\\par\n";
    }
    text += "\\newpage\n";
  }
  return text + "\\end{document}\n";
}

// False when the file cannot be written.
inline bool WriteText(const std::filesystem::path& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// A scratch folder of one benchmark run (its name, then this process's id), with the profile and
// system configuration folders inside it and the environment that points the programs at them.
struct Scratch {
  std::filesystem::path dir;
  std::vector<std::string> env;
};
inline Scratch MakeScratch(const std::string& name) {
  Scratch s;
  s.dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(platform::CurrentProcessId()));
  std::filesystem::create_directories(s.dir / "profile");
  std::filesystem::create_directories(s.dir / "etc");
  s.env = {"APPDATA=" + (s.dir / "profile").string(), "VARNEL_SYSCONFDIR=" + (s.dir / "etc").string()};
  return s;
}

}  // namespace benchdvi
