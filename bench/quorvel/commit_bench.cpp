// quorvel_commit_bench PARSER RUNS FILE.bib...: loads the files as the editor does (the parser
// child is PARSER, the built quorvel), then RUNS times: one commit in each file (the first entry's
// rows with one value changed, built into a new record as the Done command does) and SaveAll of
// the four files (the writer, the backup at the first save, the temporary file synced and renamed).
// Prints the median milliseconds of the commits and of SaveAll.  The files are written in place:
// run it on copies.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvel/command.h"
#include "quorvel/edit.h"
#include "quorvel/log.h"

using namespace quorvel;

int main(int argc, char** argv) {
  if (argc < 4) {
    fputs("Usage: quorvel_commit_bench PARSER RUNS FILE.bib...\n", stderr);
    return 2;
  }
  Set_Log_Observer([](const std::string&, int) {});
  Init_Tables();
  Set_Parser_Program(argv[1]);
  const int runs = std::max(1, atoi(argv[2]));
  PanelModel panel;
  std::vector<std::string> files(argv + 3, argv + argc);
  Load_Bibs(files, [&](const std::string& path, std::unique_ptr<BibFile> bib) {
    if (!bib || bib->ReadOnly || bib->Entries.empty()) {
      fprintf(stderr, "quorvel_commit_bench: %s did not load as a writable file with entries\n", path.c_str());
      exit(1);
    }
    panel.Files.push_back(std::move(bib));
  });
  std::vector<double> commits, saves;
  for (int i = 0; i < runs; i++) {
    auto start = std::chrono::steady_clock::now();
    for (auto& bib : panel.Files) {
      BibEntry& entry = bib->Entries.front();
      std::vector<EditRow> rows;
      for (size_t f = 0; f < entry.Fields.size() && f < static_cast<size_t>(kShownFields); f++)
        rows.push_back({Field_Table()[entry.Fields[f].FieldIndex], entry.Fields[f].Value});
      if (rows.empty()) rows.push_back({"note", ""});
      rows.back().Value += ' ';
      rows.back().Value += std::to_string(i);
      if (!Commit_Findings(rows).empty()) rows.back().Value = std::to_string(i);
      BibEntry built;
      if (!Count_Changes(entry, rows, -1).Any() || !Build_Committed(entry, rows, -1, built)) {
        fputs("quorvel_commit_bench: the commit changed nothing\n", stderr);
        return 1;
      }
      entry = std::move(built);
      bib->Modified++;
    }
    auto middle = std::chrono::steady_clock::now();
    if (SaveAll(panel) != 1) {
      fputs("quorvel_commit_bench: SaveAll failed\n", stderr);
      return 1;
    }
    auto end = std::chrono::steady_clock::now();
    commits.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    saves.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
  }
  std::sort(commits.begin(), commits.end());
  std::sort(saves.begin(), saves.end());
  printf("commit %.3f ms\nsaveall %.2f ms\n", commits[commits.size() / 2], saves[saves.size() / 2]);
  return 0;
}
