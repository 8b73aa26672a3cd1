// The first-page scan (headers, paper size, landscape) and the colour pass of file documents: the
// colour stack at the start of every page and every page's background from one walk over the
// colour specials.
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
// The colour pass's background: the last "background" special's colour so far (a page's last
// one fills the whole page, and the pages after it until another is met).
char g_background[sizeof DVI_Background];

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
  if (g_colors && strncasecmp(text, "background", 10) == 0 && (Separator(text[10]) || !text[10])) {
    const char* colour = text + 10;
    while (*colour && Separator(*colour)) colour++;
    if (*colour) {
      // Cut to the page's background text, as the special itself is.
      size_t n = strnlen(colour, sizeof g_background - 1);
      memcpy(g_background, colour, n);
      g_background[n] = 0;
    }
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

// A per-page text table of the document (colour stacks, backgrounds): freed, or one page's set.
void FreePageTexts(DVI_Document* doc, char*** table) {
  if (!*table) return;
  for (int i = 0; i < doc->pages; i++)
    if ((*table)[i]) xfree((*table)[i], "page colour");
  xfree(*table, "page colours");
  *table = nullptr;
}

void SetPageText(DVI_Document* doc, char*** table, int page, const char* text) {
  if (!*table) {
    size_t bytes = static_cast<size_t>(doc->pages) * sizeof(char*);
    *table = static_cast<char**>(xmalloc(bytes, "page colours"));
    if (!*table) return;
    memset(*table, 0, bytes);
  }
  if ((*table)[page]) xfree((*table)[page], "page colour");
  (*table)[page] = Copy(text, "page colour");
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
  char* text = static_cast<char*>(xmalloc(COLOR_STACK_AREA, "colour pass"));
  if (!text) return;
  memcpy(text, "Default", 8);
  g_colors = text;
  FreePageTexts(doc, &doc->colorstacks);
  FreePageTexts(doc, &doc->backgrounds);
  g_background[0] = 0;
  for (int i = 0; i < doc->pages; i++) {
    if (strcmp(text, "Default") != 0) SetPageText(doc, &doc->colorstacks, i, text);
    Scan_DVI(doc, i, DVI_SCAN_FIRSTPAGE);
    if (g_background[0]) SetPageText(doc, &doc->backgrounds, i, g_background);
  }
  g_colors = nullptr;
  xfree(text, "colour pass");
}
