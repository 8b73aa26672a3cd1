// The text search: the 8-bit matcher with its case folding, the Unicode matcher with the
// ligature letters, and the page walk with its wrap-around and engine continuation.
#include <cstdio>
#include <vector>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvipage.h"
#include "dvi/dvisearch.h"
#include "dvi/dviview.h"
#include "pskernel/psmessage.h"
#include "search.h"
#include "specials.h"

namespace {

uint8_t g_fold[256];
SearchRecord* g_record = nullptr;
const uint16_t* g_table = nullptr;
int32_t g_matched = 0;   // pattern characters matched so far (across runs and pages)
int32_t g_skip = 0;      // characters of the start page not examined
int32_t g_first = 0;     // character index where the partial match began
std::vector<int32_t> g_unitChar;  // Unicode matcher: the character of each matched unit

const char* const kLigatures[7] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};

bool Found() { return g_record->last >= 0; }

void Hit(int32_t first, int32_t last, int32_t v) {
  g_record->first = first;
  g_record->last = last;
  g_record->reserved = 0;
  g_record->top = dvi::SearchTop(v);
}

// One unit of the Unicode matcher from the character at index at.
void MatchUnit(uint16_t u, int32_t at, int32_t v) {
  if (Found() || u == 0x2D) return;
  const uint16_t* pattern = static_cast<const uint16_t*>(g_record->text);
  if (u == pattern[g_matched]) {
    if (g_matched == 0) g_first = at;
    g_unitChar[static_cast<size_t>(g_matched)] = at;
    if (++g_matched == g_record->length) Hit(g_first, at + 1, v);
    return;
  }
  if (g_matched == 0) return;
  // The longest shorter match that ends with this unit: pattern[0..k-1] equal to the last k
  // units matched and pattern[k] equal to u.
  int32_t m = g_matched;
  for (int32_t k = m - 1; k >= 0; k--) {
    if (pattern[k] != u) continue;
    bool same = true;
    for (int32_t j = 0; j < k && same; j++) same = pattern[j] == pattern[m - k + j];
    if (!same) continue;
    for (int32_t j = 0; j < k; j++) g_unitChar[static_cast<size_t>(j)] = g_unitChar[static_cast<size_t>(m - k + j)];
    g_unitChar[static_cast<size_t>(k)] = at;
    g_first = g_unitChar[0];
    g_matched = k + 1;
    if (g_matched == g_record->length) Hit(g_first, at + 1, v);
    return;
  }
  g_matched = 0;
}

int ScanPages(DVI_Document* doc, int mode, int32_t from, int32_t to) {
  for (int32_t p = from; p < to; p++) {
    Scan_DVI(doc, p, mode);
    if (Found()) return p;
    g_skip = 0;
  }
  return -1;
}

}  // namespace

uint8_t Search_Fold(uint8_t c) { return g_fold[c]; }

void Init_Search_CaseTable(void) {
  for (int i = 0; i < 256; i++) g_fold[i] = static_cast<uint8_t>(i);
  for (int i = 'a'; i <= 'z'; i++) g_fold[i] = static_cast<uint8_t>(i - 32);
  for (int i = 192; i <= 223; i++) g_fold[i] = static_cast<uint8_t>(i + 32);
  g_fold[168] = 184;
}

void DVI_TextFontUnicode(uint16_t table[256]) {
  for (int c = 0; c < 256; c++) table[c] = 0xFFFD;
  for (int c = 11; c <= 15; c++) table[c] = static_cast<uint16_t>(0xFB00 + c - 11);
  for (int c = 33; c <= 126; c++) table[c] = static_cast<uint16_t>(c);
}

void Match_Text(AppFont*, const uint8_t* codes, int n, int32_t v) {
  int32_t before = DVI_Counters.charsShown;
  DVI_Counters.charsShown += n;
  if (!g_record || Found() || n <= 0) return;
  const uint8_t* pattern = static_cast<const uint8_t*>(g_record->text);
  int start = before < g_skip ? g_skip - before : 0;
  for (int i = start; i < n; i++) {
    uint8_t c = codes[i];
    if (c == '-') continue;
    if (g_fold[c] == g_fold[pattern[g_matched]]) {
      if (g_matched == 0) g_first = before + i;
      if (++g_matched == g_record->length) {
        Hit(g_first, before + i + 1, v);
        return;
      }
    } else {
      g_matched = 0;
    }
  }
}

void Match_Text_Unicode(AppFont*, const uint8_t* codes, int n, int32_t v) {
  int32_t before = DVI_Counters.charsShown;
  DVI_Counters.charsShown += n;
  if (!g_record || !g_table || Found() || n <= 0 || before + n <= g_skip) return;
  // Units are matched as they come from each code, so a group of any size is taken whole.
  for (int i = 0; i < n && !Found(); i++) {
    int32_t at = before + i;
    if (at < g_skip) continue;
    uint16_t u = g_table[codes[i]];
    if (u >= 0xFB00 && u <= 0xFB06) {
      for (const char* l = kLigatures[u - 0xFB00]; *l; l++) MatchUnit(static_cast<uint8_t>(*l), at, v);
    } else {
      MatchUnit(u, at, v);
    }
  }
}

int Search_Text_Page(DVI_Document* doc, SearchRecord* record, const uint16_t* unicode) {
  if (!record) return 0;
  Init_Search_CaseTable();
  record->document = doc;
  g_record = record;
  g_table = unicode;
  g_matched = 0;
  g_first = 0;
  g_skip = record->last;
  record->last = -1;
  // An empty pattern finds nothing, and nothing is read for it.
  if (!doc || !record->text || record->length <= 0 || (doc->pages < 1 && !dvi::SearchPaused(doc))) {
    g_record = nullptr;
    return 0;
  }
  g_unitChar.assign(static_cast<size_t>(record->length), 0);
  const int mode = unicode ? DVI_SCAN_UNICODE : DVI_SCAN_TEXT;
  dvi::SearchHooks();
  int32_t start = record->page;
  if (start < 0 || start >= doc->pages) start = 0;
  if (g_skip < 0) g_skip = 0;
  if (!dvi::SearchOpen(doc)) {
    g_record = nullptr;
    return -1;
  }
  int32_t page = -1;
  if (doc->dvibuf) {
    for (int32_t p = start;; p++) {
      if (p >= doc->pages && !(dvi::SearchPaused(doc) && dvi::SearchContinue(doc))) break;
      page = ScanPages(doc, mode, p, p + 1);
      if (page >= 0) break;
    }
    if (page < 0) page = ScanPages(doc, mode, 0, start);
  } else {
    const int32_t pages = doc->pages;
    for (int32_t i = 0; i < pages && page < 0; i++) page = ScanPages(doc, mode, (start + i) % pages, (start + i) % pages + 1);
  }
  dvi::SearchClose(doc);
  if (page >= 0) record->page = page;
  g_record = nullptr;
  return record->last >= 0 ? 1 : 0;
}

// ---- What the searches share ----------------------------------------------------------------------

namespace dvi {

void SearchHooks() {
  DVI_InstallScans();
  DVI_ScanHooks.MatchText = Match_Text;
  DVI_ScanHooks.MatchTextUnicode = Match_Text_Unicode;
}

bool SearchOpen(DVI_Document* doc) {
  if (doc->dvibuf) return true;
  FILE* file = fopen(doc->path, "rb");
  if (!file) {
    PS_message("ERROR: Can't open DVI-file: ", doc->path);
    return false;
  }
  doc->file = file;
  int64_t size = -1;
  if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
  if (size >= 0 && size != doc->size) {
    doc->size = size;
    Scan_DVI_File(doc, file);
  }
  return true;
}

void SearchClose(DVI_Document* doc) {
  if (doc->dvibuf || !doc->file) return;
  fclose(doc->file);
  doc->file = nullptr;
  DVI_ReadNothing();
}

bool SearchPaused(const DVI_Document* doc) {
  return doc->dvibuf && doc->dvibuf->pause >= 1 && doc->dvibuf->pause <= 9;
}

bool SearchContinue(DVI_Document* doc) {
  int32_t pages = doc->pages;
  TeXPause pause{-1, 0, 0, pages, -1000000};
  ContinueTeX(&pause);
  Sync_DVI(doc, 0);
  return doc->pages > pages;
}

}  // namespace dvi
