// The label lookup of the current document.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dvi/dvidoc.h"
#include "dvi/dvisearch.h"
#include "texview/labels.h"

namespace {

int g_pageCount = -1;  // PostScript input: the pages the host counted

// "page=N": N, or -1 when the text after "page=" is no whole number.
long AbsolutePage(const char* name) {
  if (strncmp(name, "page=", 5) != 0) return -1;
  const char* digits = name + 5;
  if (*digits < '0' || *digits > '9') return -1;
  char* end = nullptr;
  errno = 0;
  long n = strtol(digits, &end, 10);
  if (errno || *end) return -1;
  return n;
}

}  // namespace

void Find_Label_SetPageCount(int pages) { g_pageCount = pages; }

int Find_Label_Page(const char* name, int flags) {
  if (!name || !*name) return -1;
  if (DVI_Document* doc = DVI_CurrentDocument) {
    SearchRecord record{};
    record.text = name;
    record.page = 0;
    if (Search_Label(doc, &record, flags & 1) && record.page >= 0) return record.page;
    return -1;
  }
  const long n = AbsolutePage(name);
  if (n < 0 || n > 0x7FFFFFFF) return -1;
  if (g_pageCount >= 0 && n >= g_pageCount) return -1;
  return static_cast<int>(n);
}

int Collect_Doc_Targets() { return DVI_CurrentDocument ? Collect_Targets(DVI_CurrentDocument) : 0; }
