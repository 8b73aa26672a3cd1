// quorvel_index_bench PARSER RUNS SEARCH FILE.bib...: loads the files as the editor does (the
// parser child is PARSER, the built quorvel), then times the entry list's index rebuild
// (Build_Index, what Update_Index does besides telling the list its row count) without a search
// text and with SEARCH, and the type-ahead scan (Find_Prefix of a prefix no row has, the longest
// scan), RUNS times each.  Prints the entries and the median milliseconds of the three.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvel/bib.h"
#include "quorvel/command.h"
#include "quorvel/log.h"

using namespace quorvel;

namespace {
template <typename F>
double Median_Ms(int runs, F&& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; i++) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fputs("Usage: quorvel_index_bench PARSER RUNS SEARCH FILE.bib...\n", stderr);
    return 2;
  }
  Set_Log_Observer([](const std::string&, int) {});
  Init_Tables();
  Set_Parser_Program(argv[1]);
  int runs = std::max(1, atoi(argv[2]));
  std::string search = argv[3];
  PanelModel panel;
  std::vector<std::string> files(argv + 4, argv + argc);
  Load_Bibs(files, [&](const std::string& path, std::unique_ptr<BibFile> bib) {
    if (!bib) {
      fprintf(stderr, "quorvel_index_bench: %s did not load\n", path.c_str());
      exit(1);
    }
    panel.Files.push_back(std::move(bib));
  });
  std::vector<Index_Item> items;
  size_t entries = 0, matched = 0;
  double all = Median_Ms(runs, [&] { Build_Index(panel, "", items); entries = items.size(); });
  double found = Median_Ms(runs, [&] { Build_Index(panel, search, items); matched = items.size(); });
  Build_Index(panel, "", items);
  int row = 0;
  double scan = Median_Ms(runs, [&] { row = Find_Prefix(panel, items, "\x7f no such key"); });
  printf("entries %zu matched %zu row %d\nrebuild %.2f ms\nrebuild-search %.2f ms\ntype-ahead %.2f ms\n", entries, matched, row, all, found, scan);
  return 0;
}
