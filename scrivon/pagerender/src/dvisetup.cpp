// What pagerender's DVI outputs share before their first page.
#include "dvisetup.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Parvex.h"
#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

// A TeX dimension in big points: a number and a unit.
bool Dimension(const char* text, double* out, const char** end) {
  char* e = nullptr;
  double v = strtod(text, &e);
  // strtod leaves e at text when there is no number, and it also reads words such as "inf" and
  // "nan", which isfinite turns away.
  if (e == text || !std::isfinite(v)) return false;
  while (*e == ' ') e++;
  // A true unit counts as the plain one, so "8.5truein" gives the same 612 points as "8.5in".
  if (strncmp(e, "true", 4) == 0) e += 4;
  static const struct {
    const char* unit;
    double bp;
  } kUnits[] = {{"pt", 72.0 / 72.27}, {"bp", 1}, {"in", 72}, {"cm", 72 / 2.54}, {"mm", 72 / 25.4},
                {"pc", 12 * 72.0 / 72.27}, {"dd", 1238.0 / 1157 * 72.0 / 72.27},
                {"cc", 12 * 1238.0 / 1157 * 72.0 / 72.27}, {"sp", 72.0 / 72.27 / 65536}};
  // Only the two letters of the unit are compared, and *end is left just behind them for the
  // caller to go on from: for "210mm,297mm" *out becomes 210 * 72 / 25.4, about 595.28, and *end
  // points at the comma.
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
  // A relative name is tried against the current folder first, so the document's folder has to be
  // current by the time the headers run.
  if (access(path.c_str(), R_OK) != 0) {
    // The document names it: a search without side effects.
    const char* found = TNSearchUntrusted("PostScript header", name);
    // A result that starts with '[' counts as not found, like null; the header is then reported
    // and skipped, and the remaining ones still run.
    if (!found || found[0] == '[') {
      fprintf(stderr, "pagerender: header %s not found\n", name);
      return;
    }
    path = found;
  }
  PS_exec_FileUntrusted(path.c_str());
}

}  // namespace

bool DVI_PaperSize(const char* text, double* w, double* h) {
  const char* e = nullptr;
  // *w is written as soon as the first dimension is read, so it may have changed even when the
  // result is false.
  if (!Dimension(text, w, &e)) return false;
  while (*e == ' ') e++;
  if (*e != ',') return false;
  e++;
  while (*e == ' ') e++;
  if (!Dimension(e, h, &e)) return false;
  return *w >= 1 && *h >= 1 && *w < 14400 && *h < 14400;
}

void DVI_PageSize(DVI_Document* doc, double* width, double* height) {
  // Only paper that is taller than wide is turned: 612 by 792 becomes 792 by 612, while 792 by 612
  // stays. The swap comes first so that the prolog and the caller get the same size.
  if (doc->landscape && *width < *height) std::swap(*width, *height);
  DVI_SetPaperSize(*width, *height);
  DVI_LoadFonts(doc);
}

void DVI_RunHeaders(DVI_Document* doc) {
  if (doc->headers && doc->headers[0]) {
    std::string list = doc->headers;
    size_t start = 0;
    // The names are separated by semicolons and empty pieces are passed over: "a.pro;;b.pro" runs
    // two files. A list ending in ';' gives one last empty piece, as start may equal the size.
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
  // The list is linked one way only, so each round walks again from the head: with three headers k
  // is 2, 1, 0 and the oldest runs first.
  for (int k = n - 1; k >= 0; k--) {
    DVIHeaderSpecial* s = doc->headerspecials;
    for (int j = 0; j < k; j++) s = s->next;
    const char* t = s->text;
    while (*t == ' ') t++;
    // The '!' marks the special as a literal header and is no part of the PostScript.
    if (*t == '!') t++;
    PS_exec_StringUntrusted(t);
  }
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  // If the current folder cannot be told, the path comes back as it was given, still relative.
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}
