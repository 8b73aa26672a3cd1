// The first-page scan (headers, paper size, landscape) and the colour pass of file documents: the
// colour stack at the start of every page from one walk over the colour specials.
#include <cstring>
#include <string>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvipage.h"
#include "dvi/dvisearch.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"
#include "scan.h"
#include "specials.h"

namespace {

char g_headers[1024];
char g_paper[64];
bool g_firstPage = false;    // the scan collects headers
char* g_colors = nullptr;    // the colour pass's stack text (COLOR_STACK_AREA bytes), or null

inline bool Separator(char c) { return static_cast<signed char>(c) <= 32; }

// The value after a keyword of n letters and its separator, or null when the text ends first.
const char* ValueAfter(const char* text, size_t n) {
  size_t len = strlen(text);
  return len > n + 1 ? text + n + 1 : nullptr;
}

int ScanSpecial(DVI_Document* doc, const DVIPage* page, int mode, int64_t position, char* text) {
  if (mode != DVI_SCAN_FIRSTPAGE) return DVI_SearchSpecial(doc, page ? page->index : 0, mode, position, text);
  if (g_colors && strncasecmp(text, "color", 5) == 0 && (Separator(text[5]) || !text[5])) {
    DVI_ColorTextApply(g_colors, COLOR_STACK_AREA, text[5] ? text + 6 : text + 5);
    return 0;
  }
  if (!g_firstPage) return 0;
  (void)page;
  if (strncasecmp(text, "header", 6) == 0) {
    size_t len = strlen(text), pool = strlen(g_headers);
    if (len + pool + 4 >= sizeof g_headers) {
      PS_message("ERROR: Header pool overflow, skip header: ", text);
      return 0;
    }
    const char* value = ValueAfter(text, 6);
    if (!value) return 0;
    if (pool) strcat(g_headers, ";");
    strcat(g_headers, value);
    return 0;
  }
  if (text[0] == '!' || (text[0] == ' ' && text[1] == '!')) {
    auto* node = static_cast<DVIHeaderSpecial*>(xmalloc(sizeof(DVIHeaderSpecial), "dviliteralheader"));
    if (!node) return 0;
    node->size = static_cast<uint32_t>(strlen(text) + 1);
    node->text = text;
    node->next = doc->headerspecials;
    doc->headerspecials = node;
    return 1;
  }
  if (strncasecmp(text, "papersize", 9) == 0) {
    const char* value = ValueAfter(text, 9);
    if (value && !g_paper[0]) {
      strncpy(g_paper, value, sizeof g_paper - 1);
      g_paper[sizeof g_paper - 1] = 0;
    }
    return 0;
  }
  if (strncasecmp(text, "landscape", 9) == 0) doc->landscape = 1;
  return 0;
}

char* Copy(const char* text, const char* tag) {
  size_t n = strlen(text);
  char* c = static_cast<char*>(xmalloc(n + 1, tag));
  if (c) memcpy(c, text, n + 1);
  return c;
}

void FreeHeaderSpecials(DVI_Document* doc) {
  for (DVIHeaderSpecial* n = doc->headerspecials; n;) {
    DVIHeaderSpecial* next = n->next;
    xfree(n->text, "special");
    xfree(n, "dviliteralheader");
    n = next;
  }
  doc->headerspecials = nullptr;
}

void FirstPage(DVI_Document* doc) {
  FreeHeaderSpecials(doc);
  g_headers[0] = g_paper[0] = 0;
  doc->landscape = 0;
  g_firstPage = true;
  Scan_DVI(doc, 0, DVI_SCAN_FIRSTPAGE);
  g_firstPage = false;
  if (doc->headers) xfree(doc->headers, "dviheaders");
  if (doc->papersize) xfree(doc->papersize, "dvipapersize");
  doc->headers = g_headers[0] ? Copy(g_headers, "dviheaders") : nullptr;
  doc->papersize = g_paper[0] ? Copy(g_paper, "dvipapersize") : nullptr;
  DVI_ScanColorStacks(doc);
}

}  // namespace

void DVI_InstallScans(void) {
  DVI_ScanHooks.Special = ScanSpecial;
  dvi::FirstPageScan = FirstPage;
}

void DVI_ScanColorStacks(DVI_Document* doc) {
  if (!doc || doc->dvibuf || !doc->file || doc->pages < 1) return;
  // Only documents that use colours get the pass.
  std::string stack = "Default";
  char* text = static_cast<char*>(xmalloc(COLOR_STACK_AREA, "colour pass"));
  if (!text) return;
  memcpy(text, "Default", 8);
  g_colors = text;
  if (doc->colorstacks) {
    for (int i = 0; i < doc->pages; i++)
      if (doc->colorstacks[i]) xfree(doc->colorstacks[i], "page colour");
    xfree(doc->colorstacks, "page colours");
    doc->colorstacks = nullptr;
  }
  for (int i = 0; i < doc->pages; i++) {
    if (strcmp(text, "Default") != 0) {
      if (!doc->colorstacks) {
        size_t bytes = static_cast<size_t>(doc->pages) * sizeof(char*);
        doc->colorstacks = static_cast<char**>(xmalloc(bytes, "page colours"));
        if (!doc->colorstacks) break;
        memset(doc->colorstacks, 0, bytes);
      }
      doc->colorstacks[i] = Copy(text, "page colour");
    }
    Scan_DVI(doc, i, DVI_SCAN_FIRSTPAGE);
  }
  g_colors = nullptr;
  xfree(text, "colour pass");
}
