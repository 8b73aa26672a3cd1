// The label search (anchor names, line labels, "page=" and "page." labels), the collection of link
// targets for the driver, and the special handler of the scan types that look only at specials.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvipage.h"
#include "dvi/dvisearch.h"
#include "dvi/dviview.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"
#include "pskernel/psmessage.h"
#include "search.h"

// Finds the page of a named anchor or of the anchor nearest to a source line, and passes link
// targets to the driver. Search_Label sets the file's static search state and scans page by page;
// each special then reaches DVI_SearchSpecial, which cuts out the anchor name and gives it to
// Match_Label, which writes better candidates into the caller's record. The hooks must be
// installed before a scan. Because the state is static, only one label search can run at a time.
int DVI_SourceSpecial(int32_t page, int64_t position, const char* text);  // search_source.cpp

namespace {

// Set only while Search_Label scans; when it is null, label specials are ignored. It points to the
// caller's record, so it must be cleared before the search returns.
SearchRecord* g_record = nullptr;
const char* g_label = nullptr;
int g_fuzzy = 0;            // 1 while better candidates are looked for
double g_bestScore = 0;
int32_t g_targetLine = -1;  // line labels: the line after "@line."
// Line labels at a distance of 32000 or more are never taken, since a candidate must be strictly
// nearer than this.
int32_t g_bestDistance = 32000;

// Search_Label skips this marker with a literal 6, its length; change both together.
const char kLine[] = "@line.";

// The value of the first "name" attribute of an anchor special ("html:<a ..."), cut in place;
// null for other specials and anchors without one.
char* AnchorName(char* text) {
  if (strncasecmp(text, "html:<a", 7) != 0) return nullptr;
  size_t n = strlen(text);
  // The closing bracket belongs to no attribute, so it goes before parsing. This writes into the
  // special's own text, which must be writable.
  if (n > 7 && text[n - 1] == '>') text[n - 1] = 0;
  char* p = text + 7;
  char *name = nullptr, *value = nullptr;
  while ((p = Next_Special_Attr(p, &name, &value))) {
    if (name && strcasecmp(name, "name") == 0) return value;
  }
  return nullptr;
}

// In a fuzzy search a page in the record is only the best so far, so scanning goes on until an
// exact match clears g_fuzzy.
bool Done() { return g_fuzzy == 0 && g_record->page >= 0; }

void ScanFrom(DVI_Document* doc, int32_t from) {
  for (int32_t p = from; p < doc->pages && !Done(); p++) Scan_DVI(doc, p, DVI_SCAN_LABEL);
}

void Message(const char* format, const char* a, const char* b) {
  char text[600];
  snprintf(text, sizeof text, format, a);
  PS_message(text, b);
}

}  // namespace

int DVI_SearchSpecial(DVI_Document* doc, int32_t page, int mode, int64_t position, char* text) {
  (void)doc;
  switch (mode) {
    case DVI_SCAN_RETIRED:
      PS_message("INTERNAL-ERROR: ", "Obsolete code for retrieving special is called");
      return 0;
    case DVI_SCAN_LABEL: {
      if (!g_record) return 0;
      char* name = AnchorName(text);
      if (!name) return 0;
      if (g_targetLine > 0) {
        // Line labels are compared without their blanks.
        char* out = name;
        for (char* in = name; *in; in++)
          if (static_cast<signed char>(*in) > 32) *out++ = *in;
        *out = 0;
      }
      Match_Label(page, position, name, DVI_Regs.v);
      return 0;
    }
    case DVI_SCAN_SOURCE:
      DVI_SourceSpecial(page, position, text);
      return 0;
    case DVI_SCAN_TARGETS: {
      char* name = AnchorName(text);
      // The height is converted with DVI_VConv; a factor that is not positive is replaced by 1 to
      // avoid dividing by zero.
      if (name && GC.Dev && GC.Dev->FindDest)
        GC.Dev->FindDest(name, page, static_cast<float>(DVI_Regs.v / (DVI_VConv > 0 ? DVI_VConv : 1)));
      return 0;
    }
    default:
      return 0;
  }
}

// Returns 1 when the name was taken as the new best candidate, overwriting the earlier one in the
// record, and 0 when it leaves the record alone.
int Match_Label(int32_t page, int64_t position, const char* name, int32_t v) {
  if (!g_record || !g_label || !name) return 0;
  if (g_targetLine < 1) {
    if (strcasecmp(name, g_label) == 0) {
      g_fuzzy = 0;
    } else {
      if (!g_fuzzy) return 0;
      // Each equal character adds a weight that halves with its index, so an early match outweighs
      // all later ones. For the label "sec1", the name "sec2" scores 1 + 0.5 + 0.25 = 1.75, while
      // "fig1" scores only 0.125. On equal scores the earlier anchor stays, and a score of 0 is
      // never taken.
      double score = 0, weight = 1;
      for (size_t i = 0; g_label[i] && name[i]; i++, weight /= 2)
        if (g_label[i] == name[i]) score += weight;
      if (!(score > g_bestScore)) return 0;
      g_bestScore = score;
    }
    g_record->first = static_cast<int32_t>(position);
  } else {
    // For line labels the length covers only the text through "@line.", so the name must agree up
    // to there and its number starts right behind.
    size_t prefix = static_cast<size_t>(g_record->length);
    if (strncasecmp(name, g_label, prefix) != 0) return 0;
    int64_t n = strtol(name + prefix, nullptr, 10);
    if (n > 2000000000 || n < -2000000000) return 0;
    int64_t distance = n > g_targetLine ? n - g_targetLine : g_targetLine - n;
    if (distance >= g_bestDistance) return 0;
    g_bestDistance = static_cast<int32_t>(distance);
    if (distance == 0) g_fuzzy = 0;
  }
  g_record->page = page;
  g_record->reserved = 0;
  g_record->top = dvi::SearchTop(v);
  g_record->file = DVI_Source.file;
  g_record->line = DVI_Source.line;
  g_record->column = DVI_Source.column;
  char text[400];
  snprintf(text, sizeof text, "(%.300s) -> %d + %d/%d", name, page, g_record->top, v);
  PS_message("Matched ", text);
  return 1;
}

// Returns 1 with the page index in the record, else 0. The "page=" and "page." forms are tried
// only when no anchor was taken, so even a partial fuzzy match goes before them.
int Search_Label(DVI_Document* doc, SearchRecord* record, int fuzzy) {
  if (!doc || !record || !record->text) return 0;
  const char* label = static_cast<const char*>(record->text);
  record->document = doc;
  record->length = static_cast<int32_t>(strlen(label));
  record->page = -1;
  record->first = record->reserved = record->top = 0;
  g_record = record;
  g_label = label;
  g_fuzzy = fuzzy ? 1 : 0;
  g_bestScore = 0;
  g_targetLine = -1;
  if (const char* at = strstr(label, kLine)) {
    long line = strtol(at + 6, nullptr, 10);
    g_targetLine = line > 2000000000 ? 2000000000 : line < -2000000000 ? -2000000000 : static_cast<int32_t>(line);
    g_bestDistance = 32000;
    record->length = static_cast<int32_t>(at + 6 - label);
    // A line label always looks for the nearest line, whatever the caller asked; distance 0 ends
    // the search.
    g_fuzzy = 1;
  }
  dvi::SearchHooks();
  Message("Scanning DVI file: %s to search label: ", doc->path, label);
  if (doc->dvibuf) {
    ScanFrom(doc, 0);
    while (dvi::SearchPaused(doc)) {
      // The old page count is where the new pages begin, so pages already scanned are not scanned
      // again.
      int32_t from = doc->pages;
      if (!dvi::SearchContinue(doc)) break;
      ScanFrom(doc, from);
      if (Done()) break;
    }
  } else {
    if (!dvi::SearchOpen(doc)) {
      g_record = nullptr;
      return 0;
    }
    ScanFrom(doc, 0);
    dvi::SearchClose(doc);
  }
  g_record = nullptr;
  g_label = nullptr;
  if (record->page >= 0) return 1;
  if (strncmp(label, "page=", 5) == 0) {
    PS_message("Check range of Absolute Page Specification: ", label);
    // The number is a zero-based page index: "page=0" is the first page.
    long n = strtol(label + 5, nullptr, 10);
    if (n < 0 || n >= doc->pages) return 0;
    record->page = static_cast<int32_t>(n);
    return 1;
  }
  if (strncmp(label, "page.", 5) == 0) {
    PS_message("Scanning DVI Page Index to search logical page: ", label);
    long n = strtol(label + 5, nullptr, 10);
    // This compares with the stored count0 of each page, not its index, and the first page with
    // that number wins.
    for (int32_t p = 0; doc->count0 && p < doc->pages; p++)
      if (doc->count0[p] == n) {
        record->page = p;
        return 1;
      }
    return 0;
  }
  return 0;
}

int Collect_Targets(DVI_Document* doc) {
  if (!doc) return -1;
  dvi::SearchHooks();
  PS_message("Collect targets in DVI file: ", doc->path);
  if (!dvi::SearchOpen(doc)) return -1;
  for (int32_t p = 0; p < doc->pages; p++) Scan_DVI(doc, p, DVI_SCAN_TARGETS);
  dvi::SearchClose(doc);
  return 1;
}
