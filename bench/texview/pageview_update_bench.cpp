// pageview_update_bench [-n MOVES] [-r RUNS]: the search that follows the editor's caret on the
// page (Search_StopPoint and the cursor's page and offset), on a page table of 5,000 stop points:
// 100 lines of 50 characters in two files (the second a tenth of the lines, as an \input), with a
// word's end point after every sixth character.  MOVES (1,000) editor moves: nine in ten a step
// of one to three columns or one line, one in ten a jump to any line of either file.  Prints the
// median and the slowest move over RUNS (5) runs; the target is a median of at most 1 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "texview/pagestops.h"

namespace {

bool FileName(int32_t file, char* out, int size) {
  snprintf(out, size, "%s", file == 100 ? "/doc/main.tex" : "/doc/part.tex");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int moves = 1000, runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "-n")) moves = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "-r")) runs = atoi(argv[i + 1]);
  }
  std::vector<StopPoint> stops(STOPPOINT_COUNT);
  std::vector<PageRegion> regions(PAGEREGION_COUNT);
  PageStops s{};
  s.stops = stops.data();
  s.regions = regions.data();
  Add_PageRect(s, 0, 0, 0, 1224, 1584, 612, 792);
  for (int line = 1; line <= 100 && s.count < 5000; line++) {
    const bool part = line > 45 && line <= 55;  // the \input's lines
    for (int col = 1; col <= 50 && s.count < 5000; col++) {
      StopPoint& p = s.stops[s.count++];
      p = StopPoint{};
      const bool end = col % 6 == 0;
      p.code = end ? static_cast<uint16_t>(SP_NOCHAR) : static_cast<uint16_t>('a' + col % 26);
      p.file = part ? 200 : 100;
      p.line = part ? line - 45 : line;
      p.column = col;
      p.x = 100 + col * 20;
      p.y = 100 + line * 14;
      p.width = 12;
    }
  }
  Close_PageTable(s);
  std::mt19937 rng(58);
  std::vector<double> all;
  double worst = 0;
  int found = 0;
  for (int r = 0; r < runs; r++) {
    PCursor c{100, 1, 1, 0, 0, 0, 0};
    int line = 1, col = 1;
    bool inPart = false;
    for (int m = 0; m < moves; m++) {
      if (rng() % 10 == 0) {
        inPart = rng() % 5 == 0;
        line = inPart ? 1 + rng() % 10 : 1 + rng() % 90;
        col = 1 + rng() % 50;
      } else if (rng() % 4 == 0) {
        line = std::max(1, line + (rng() % 2 ? 1 : -1));
      } else {
        col = std::clamp(col + static_cast<int>(rng() % 7) - 3, 1, 50);
      }
      if (!inPart && line > 90) line = 90;
      if (inPart && line > 10) line = 10;
      PCursor at = c;
      at.line = inPart ? line : (line > 45 ? line + 10 : line);  // main.tex's lines go on after the \input
      at.column = col;
      const auto t0 = std::chrono::steady_clock::now();
      const int ok = Search_StopPoint(s, at, inPart ? "/doc/part.tex" : "/doc/main.tex", FileName);
      if (ok) PCursor2SPoint(s, at);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (ok) {
        c = at;
        found++;
      }
      all.push_back(ms);
      worst = std::max(worst, ms);
    }
  }
  std::sort(all.begin(), all.end());
  printf("page view update: %d stop points, %d moves x %d runs (%d found)\n", s.count, moves, runs, found);
  printf("median %.4f ms, 90th %.4f ms, slowest %.4f ms (target: median at most 1 ms)\n", all[all.size() / 2],
         all[all.size() * 9 / 10], worst);
  return 0;
}
