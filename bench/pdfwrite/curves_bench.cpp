// A page of 3000 stroked and filled curves to PDF: `pagerender -d PDF_Compression=L -o OUT.pdf`
// at the FlateEncode levels 1, 6 and 9 against `gs -sDEVICE=pdfwrite` on the same PostScript
// page, timed by the shared process timing (medians, ratios), then the sizes of the files.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "proctiming.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCurves = 3000;

// The page: curves at fixed pseudo-random places (the same text for both programs), every
// tenth one filled, in a few colours and widths.
std::string Page(int curves) {
  std::string ps = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n1 setlinecap 1 setlinejoin\n";
  uint32_t seed = 12345;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  char line[200];
  for (int i = 0; i < curves; i++) {
    snprintf(line, sizeof line, "%.2f %.2f %.2f setrgbcolor %.1f setlinewidth\n", next(100) / 100.0,
             next(100) / 100.0, next(100) / 100.0, 0.2 + next(30) / 10.0);
    ps += line;
    snprintf(line, sizeof line, "%d %d moveto %d %d %d %d %d %d curveto %s\n", next(612), next(792), next(612),
             next(792), next(612), next(792), next(612), next(792), i % 10 == 9 ? "closepath fill" : "stroke");
    ps += line;
  }
  return ps + "showpage\n";
}

bool Write(const fs::path& path, const std::string& text) {
  FILE* f = fopen(path.string().c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

long long Size(const fs::path& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(n);
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptions(
      argc, argv,
      "Usage: pdfcurves_bench [-r N] [-n]\n"
      "Times pagerender -o OUT.pdf at FlateEncode levels 1, 6 and 9 against gs -sDEVICE=pdfwrite on a\n"
      "page of 3000 curves, then prints the sizes of the files.");
  options.oursName = "pagerender";
  options.theirsName = "gs pdfwrite";
  fs::path dir = fs::temp_directory_path() / ("varnel-curves-bench-" + std::to_string(platform::CurrentProcessId()));
  fs::create_directories(dir / "profile");
  fs::create_directories(dir / "etc");
  std::vector<std::string> env = {"APPDATA=" + (dir / "profile").string(), "VARNEL_SYSCONFDIR=" + (dir / "etc").string()};
  const fs::path page = dir / "curves.ps", empty = dir / "empty.ps";
  if (!Write(page, Page(kCurves)) || !Write(empty, Page(0))) return 1;

  auto row = [&](const std::string& name, const fs::path& input, int level) {
    benchproc::Row r;
    r.name = name;
    const std::string ours = (dir / ("ours" + std::to_string(level) + ".pdf")).string();
    r.ours = {{PAGERENDER_PATH, "-d", "PDF_Compression=" + std::to_string(level), "-o", ours, input.string()}, env};
    r.theirs = {{"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                 "-sOutputFile=" + (dir / "gs.pdf").string(), input.string()},
                env};
    return r;
  };
  std::vector<benchproc::Row> rows;
  for (int level : {1, 6, 9}) rows.push_back(row("3000 curves, level " + std::to_string(level), page, level));
  int status = benchproc::CompareTable(row("start-up (empty page)", empty, 6), rows, options);
  if (options.countsOnly) return status;

  printf("\n| file | bytes |\n|---|---|\n");
  for (int level : {1, 6, 9})
    printf("| pagerender, level %d | %lld |\n", level, Size(dir / ("ours" + std::to_string(level) + ".pdf")));
  printf("| gs -sDEVICE=pdfwrite | %lld |\n", Size(dir / "gs.pdf"));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
