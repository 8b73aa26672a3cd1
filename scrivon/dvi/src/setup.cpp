// Setting a DVI document up for drawing its pages: what every host of DVI pages runs first.
#include "dvi/dvisetup.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "Parvex.h"
#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"
#include "pskernel/psmessage.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

// A TeX dimension in big points: a number and a unit.
bool Dimension(const char* text, double* out, const char** end) {
  char* e = nullptr;
  double v = strtod(text, &e);
  // strtod also accepts "inf" and "nan", which are no dimensions.
  if (e == text || !std::isfinite(v)) return false;
  while (*e == ' ') e++;
  // "true" is skipped without any correction for magnification: "8.5truein" is 612 big points,
  // just like "8.5in".
  if (strncmp(e, "true", 4) == 0) e += 4;
  static const struct {
    const char* unit;
    double bp;
  } kUnits[] = {{"pt", 72.0 / 72.27}, {"bp", 1}, {"in", 72}, {"cm", 72 / 2.54}, {"mm", 72 / 25.4},
                {"pc", 12 * 72.0 / 72.27}, {"dd", 1238.0 / 1157 * 72.0 / 72.27},
                {"cc", 12 * 1238.0 / 1157 * 72.0 / 72.27}, {"sp", 72.0 / 72.27 / 65536}};
  for (const auto& u : kUnits)
    if (strncmp(e, u.unit, 2) == 0) {
      *out = v * u.bp;
      *end = e + 2;
      return true;
    }
  return false;
}

// A header file: beside the document, else in the TeX trees.
void RunHeader(const char* name) {
  std::string path = name;
  if (access(path.c_str(), R_OK) != 0) {
    // The document names it: a search without side effects.
    const char* found = TNSearchUntrusted("PostScript header", name);
    // A result starting with a bracket counts as not found. A missing header only gives a warning,
    // and the other headers still run.
    if (!found || found[0] == '[') {
      PS_message("WARNING: PostScript header not found: ", name);
      return;
    }
    path = found;
  }
  PS_exec_FileUntrusted(path.c_str());
}

}  // namespace

bool DVISetup_Start(void) {
  Init_AppFontPool();
  DVI_ResetView();
  DVI_View.colors[1] = 0x000000;  // text
  DVI_View.colors[7] = 0xFFFFFF;  // page
  Init_Special_Table();
  if (!DVI_LoadProlog()) return false;
  // The calls are switched only once the prolog has loaded; on failure they stay as they were.
  DVI_Calls = DVI_RealCalls;
  return true;
}

// For example, "210mm,297mm" gives about 595.28 by 841.89. Each side must be at least 1 and below
// 14400 big points. The outputs may already be written when it returns false.
bool DVI_PaperSize(const char* text, double* w, double* h) {
  const char* e = nullptr;
  if (!Dimension(text, w, &e)) return false;
  while (*e == ' ') e++;
  if (*e != ',') return false;
  e++;
  while (*e == ' ') e++;
  if (!Dimension(e, h, &e)) return false;
  return *w >= 1 && *h >= 1 && *w < 14400 && *h < 14400;
}

void DVI_PageSize(DVI_Document* doc, double* width, double* height, bool keep) {
  if (!keep && doc->papersize && doc->papersize[0]) {
    // Parsing into locals keeps the caller's size intact when the document's size is unreadable.
    double w = 0, h = 0;
    if (DVI_PaperSize(doc->papersize, &w, &h)) *width = w, *height = h;
  }
  // Sides are swapped only when the page is upright, so a size that is already landscape is not
  // turned back. This applies even when keep is set.
  if (doc->landscape && *width < *height) std::swap(*width, *height);
  DVI_SetPaperSize(*width, *height);
  DVI_LoadFonts(doc);
}

void DVI_RunHeaders(DVI_Document* doc) {
  if (doc->headers && doc->headers[0]) {
    std::string list = doc->headers;
    size_t start = 0;
    // Empty entries are skipped: "a.pro;;b.pro" runs two headers.
    while (start <= list.size()) {
      size_t semi = list.find(';', start);
      std::string one = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      if (!one.empty()) RunHeader(one.c_str());
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
  }
  // The list holds the newest first: run them in the document's order.
  int n = 0;
  for (DVIHeaderSpecial* s = doc->headerspecials; s; s = s->next) n++;
  // With three specials, k = 2 walks to the last node, the oldest, and k = 0 ends at the newest.
  // The list itself is not changed.
  for (int k = n - 1; k >= 0; k--) {
    DVIHeaderSpecial* s = doc->headerspecials;
    for (int j = 0; j < k; j++) s = s->next;
    const char* t = s->text;
    while (*t == ' ') t++;
    if (*t == '!') t++;
    PS_exec_StringUntrusted(t);
  }
}

// The magnification is in thousandths: 1200 gives 1.2, and 0 counts as unset.
double DVI_Magnification(const DVI_Document* doc) { return doc->mag ? doc->mag / 1000.0 : 1.0; }

int32_t DVI_OneInch(const DVI_Document* doc) {
  // 4736286.72 is 72.27 * 65536, one inch in scaled points. Dividing cancels the later scaling: at
  // magnification 2000 the origin is 2368143, which doubles back to an inch on the page.
  return static_cast<int32_t>(std::lround(4736286.72 / DVI_Magnification(doc)));
}

void DVI_DrawHostPage(DVI_Document* doc, int32_t index) {
  const int32_t origin = DVI_OneInch(doc);
  DVI_ResetSource();
  Draw_DVI_Page(doc, index, origin, origin, static_cast<float>(DVI_Magnification(doc)));
}
