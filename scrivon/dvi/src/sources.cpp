// Source-position specials ("src:", "om:") while the page view paints, and "svg:" pass-through.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dvi/dvidraw.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "psgraph/pspath.h"
#include "pskernel/psmessage.h"
#include "specials.h"

namespace {
inline bool Separator(char c) { return static_cast<signed char>(c) <= 32; }
bool Painting() { return DVI_View.displayMode != 0; }
}  // namespace

void DVI_SvgSpecial(const char* rest) {
  if (GC.Dev && GC.Dev->Special && GC.Dev->device && strcmp(GC.Dev->device, "SVG") == 0) GC.Dev->Special(rest);
}

void DVI_OmSpecial(int64_t position, const char* text, const char* rest) {
  if (!Painting()) return;
  while (*rest && Separator(*rest)) rest++;
  const char* eq = strchr(rest, '=');
  size_t n = eq ? static_cast<size_t>(eq - rest) : strlen(rest);
  if (n == 5 && strncasecmp(rest, "lines", 5) == 0) {
    DVI_Source.special = static_cast<int32_t>(position);
    const char* semi = eq ? strrchr(eq + 1, ';') : nullptr;
    if (!semi) {
      PS_message("Warning: wrong special format: ", text);
      return;
    }
    const char* d = semi;
    while (d > eq + 1 && isdigit(static_cast<unsigned char>(d[-1]))) d--;
    if (d > eq + 1 && d[-1] == ',' && d < semi) {
      DVI_Source.line = atoi(d);
    } else {
      PS_message("Warning: wrong special format: ", text);
    }
    DVI_Source.file = static_cast<int32_t>(position);
  } else if (n == 3 && strncasecmp(rest, "col", 3) == 0) {
    DVI_Source.special = static_cast<int32_t>(position);
    int c = eq ? atoi(eq + 1) : 0;
    if (c == 0) {
      DVI_Source.kind = 2;
    } else {
      DVI_Source.kind = 3;
      DVI_Source.column = c;
    }
  } else {
    PS_message("Warning: Ignored special: ", text);
  }
}

void DVI_SrcSpecial(int64_t position, const char* rest, float x, float y) {
  if (!(DVI_View.flags & (1u << 5)) || !Painting() || DVI_View.regionCount >= PAGEREGION_COUNT) return;
  if (DVI_Source.kind < 2) {
    DVI_Source.kind = 1;
    DVI_Source.special = DVI_Source.file = static_cast<int32_t>(position);
    const char* p = rest;
    while (*p && Separator(*p)) p++;
    // TeX Live writes the line first ("src:6 h.tex", "src:6h.tex"); the other form puts it after
    // the file name's word.
    if (isdigit(static_cast<unsigned char>(*p))) {
      DVI_Source.line = atoi(p);
    } else {
      const char* word = p;
      while (*word && !Separator(*word)) word++;
      DVI_Source.line = (*word == ' ' && word[1]) ? atoi(word + 1) : 0;
    }
    DVI_Source.column = 0;
  }
  PS_moveto(x, y, 0);
  // The reference point is in user space: through the transformation to the device, then the
  // driver's window pixels.
  float fx = x, fy = y;
  Matrix_Transform(GC.CTM, &fx, &fy);
  int pt[2] = {Float_ToInt(fx), Float_ToInt(fy)};
  if (GC.Dev && GC.Dev->ToDevice) GC.Dev->ToDevice(pt, 1);
  // The marker's icon is the page view's to draw over its region.
  int at = DVI_View.regionCount;
  if (DVI_HyperlinkOpen()) {
    // The open anchor's region under construction moves one entry up.
    if (at + 1 >= PAGEREGION_COUNT) return;
    DVI_View.regions[at + 1] = DVI_View.regions[at];
  }
  DVI_View.regions[at] = PageRegion{5, 0, static_cast<int32_t>(position), pt[0] - 10, pt[0] + 11, pt[1] - 10,
                                    pt[1] + 11, 0};
  DVI_View.regionCount++;
}
