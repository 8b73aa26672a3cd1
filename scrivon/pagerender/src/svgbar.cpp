// pagerender's --svg-bar: the page-turning bar of SVG pages (its draw flag), off by default.
#include "svgbar.h"

#include <cstring>

#include "pdfwrite/svgmarks.h"

int SVGBar_TakeOption(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--svg-bar") == 0) {
      SVGBar.flags |= SVGBAR_DRAW;
      continue;
    }
    argv[kept++] = argv[i];
  }
  if (kept < argc) argv[kept] = nullptr;
  return kept;
}
