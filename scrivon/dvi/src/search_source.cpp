// The source-position search: the page whose source specials (the engine's ':' and ';' specials,
// "om:" and "src:") come nearest to a file, line and column.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvipage.h"
#include "dvi/dvisearch.h"
#include "dvi/dviview.h"
#include "pskernel/psmessage.h"
#include "search.h"

namespace {

// Both the running state and the answer: callers get a pointer to it, so the next search
// overwrites their result. The file name is kept as a pointer and must stay valid during the
// search.
SrcInfo_Result g_result;
int32_t g_page = 0;  // the page being scanned

// The terminating zero does not count as blank, so loops that skip blanks stop at the end of the
// text.
inline bool Blank(char c) { return static_cast<signed char>(c) <= 32 && c != 0; }

// Leaves i at the first character that is not a digit. The flag any tells a missing number from a
// written 0, as both return 0.
int32_t Number(const char* text, size_t& i, bool& any) {
  int64_t v = 0;
  any = false;
  while (text[i] >= '0' && text[i] <= '9') {
    if (v < 1000000000) v = v * 10 + (text[i] - '0');
    i++;
    any = true;
  }
  return static_cast<int32_t>(v);
}

// The length is passed because the name may be followed by more text. Names are compared as
// written, apart from case, so "./a.tex" is not "a.tex"; without a target file nothing matches.
bool SameFile(const char* a, size_t n) {
  return g_result.file && strlen(g_result.file) == n && strncasecmp(a, g_result.file, n) == 0;
}

void Seen() {
  // The page starts at -2, meaning no source special was seen; -1 means some were seen but none
  // has matched yet. A page already found is kept.
  if (g_result.page < -1) g_result.page = -1;
}

// A special of the target file at distance d (computed wide, clamped to the 32-bit range).
void Compare(int64_t wide) {
  int32_t d = wide < INT32_MIN ? INT32_MIN : wide > INT32_MAX ? INT32_MAX : static_cast<int32_t>(wide);
  if (d <= 0 && d > g_result.before) {
    g_result.before = d;
    g_result.position = DVI_Source.file;
    g_result.beforeIndex = g_result.counter;
    g_result.page = g_page;
  }
  if (d <= 0) {
    g_result.reserved = 0;
    g_result.top = dvi::SearchTop(DVI_Regs.v);
  }
  if (d >= 0 && d < g_result.after) {
    g_result.after = d;
    g_result.position = DVI_Source.file;
    g_result.afterIndex = g_result.counter;
    g_result.page = g_page;
  }
}

int64_t Position(int32_t line, int32_t column) { return static_cast<int64_t>(line) * 65536 + column; }

void Engine(int64_t position, const char* text) {
  DVI_Source.kind = 4;
  DVI_Source.special = static_cast<int32_t>(position);
  Seen();
  size_t i = 1;
  bool any;
  int32_t column = Number(text, i, any);
  DVI_Source.column = any ? column + 1 : 1;
  DVI_Source.step = 1;
  if (text[i] == '+') {
    i++;
    DVI_Source.step = Number(text, i, any);
  }
  bool compare = false;
  if (text[i] == ':') {
    i++;
    DVI_Source.line = Number(text, i, any);
    if (text[i] == ':') {
      const char* name = text + i + 1;
      if (SameFile(name, strlen(name))) {
        DVI_Source.file = static_cast<int32_t>(position);
        compare = true;
      } else {
        // Zero marks another file, so later specials without a name are not compared until the
        // target file is named again.
        DVI_Source.file = 0;
      }
    } else {
      compare = DVI_Source.file != 0;
    }
  } else {
    compare = DVI_Source.file != 0;
  }
  if (compare)
    Compare(Position(DVI_Source.line, DVI_Source.column) - Position(g_result.line, g_result.column));
  // Counts every special, compared or not. As it rises after the comparison, the stored indexes
  // are zero-based within the page.
  g_result.counter++;
}

void Om(int64_t position, const char* text) {
  DVI_Source.kind = 3;
  Seen();
  const char* rest = text + 3;
  while (Blank(*rest)) rest++;
  const char* eq = strchr(rest, '=');
  size_t n = eq ? static_cast<size_t>(eq - rest) : strlen(rest);
  if (n == 5 && strncasecmp(rest, "lines", 5) == 0 && eq) {
    const char* value = eq + 1;
    // Entries end with a semicolon and only the last one counts: in "a.tex",3;"b.tex",7; it is the
    // one for b.tex.
    const char* last = strrchr(value, ';');
    const char* entry = value;
    bool ok = last != nullptr;
    if (ok) {
      const char* p = last;
      while (p > value && p[-1] != ';') p--;
      entry = p;
      ok = *entry == '"' && entry < last;
    }
    const char* close = ok ? static_cast<const char*>(memchr(entry + 1, '"', static_cast<size_t>(last - entry - 1)))
                           : nullptr;
    if (!close) {
      PS_message("Warning: wrong special format: ", *entry ? entry + 1 : "");
    } else {
      DVI_Source.file = SameFile(entry + 1, static_cast<size_t>(close - entry - 1)) ? static_cast<int32_t>(position) : 0;
      if (close[1] == ',') DVI_Source.line = atoi(close + 2);
    }
  } else if (n == 3 && strncasecmp(rest, "col", 3) == 0 && eq) {
    DVI_Source.column = atoi(eq + 1);
    if (DVI_Source.file != 0) {
      Compare(Position(DVI_Source.line, DVI_Source.column) - Position(g_result.line, g_result.column));
    }
  }
  g_result.counter++;
}

void Src(int64_t position, const char* text) {
  DVI_Source.kind = 1;
  Seen();
  const char* p = text + 4;
  while (Blank(*p)) p++;
  const char* name = nullptr;
  size_t length = 0;
  int32_t line = 0;
  bool ok = false;
  if (isdigit(static_cast<unsigned char>(*p))) {
    // The line first, then the file name, with or without a blank between.
    line = atoi(p);
    while (isdigit(static_cast<unsigned char>(*p))) p++;
    while (Blank(*p)) p++;
    name = p;
    length = strlen(p);
    while (length && Blank(name[length - 1])) length--;
    ok = length > 0;
  } else {
    name = p;
    while (*p && !Blank(*p)) p++;
    length = static_cast<size_t>(p - name);
    while (Blank(*p)) p++;
    ok = length > 0 && *p;
    line = atoi(p);
  }
  if (!ok) {
    PS_message("WARNING: Strange source info special: ", text);
  } else if (SameFile(name, length)) {
    DVI_Source.file = static_cast<int32_t>(position);
    // This form carries no column, so whole lines are compared: any special on the target line is
    // an exact hit, whatever column was asked for.
    Compare((static_cast<int64_t>(line) - g_result.line) * 65536);
  }
  g_result.counter++;
}

void ScanPage(DVI_Document* doc, int32_t p) {
  // Source state from the previous page must not leak into this one, and the counter restarts so
  // that indexes are per page.
  DVI_ResetSource();
  g_result.counter = 0;
  g_page = p;
  Scan_DVI(doc, p, DVI_SCAN_SOURCE);
}

bool Exact() { return g_result.before == 0 || g_result.after == 0; }

// Pages from..pages-1; true on an exact hit.
bool ScanFrom(DVI_Document* doc, int32_t from) {
  for (int32_t p = from; p < doc->pages; p++) {
    ScanPage(doc, p);
    if (Exact()) return true;
  }
  return false;
}

}  // namespace

int DVI_SourceSpecial(int32_t page, int64_t position, const char* text) {
  (void)page;
  // The kinds rank the forms: after an engine special sets kind 4, "om:" and "src:" are passed
  // over, and after an "om:" special sets 3, "src:" is.
  if (text[0] == ':' || text[0] == ';') {
    Engine(position, text);
  } else if (strncasecmp(text, "om:", 3) == 0) {
    if (DVI_Source.kind <= 3) Om(position, text);
  } else if (strncasecmp(text, "src:", 4) == 0) {
    if (DVI_Source.kind <= 1) Src(position, text);
  }
  return 0;
}

// Returns null only without a document or when its file cannot be opened; finding nothing still
// returns a result, with a negative page. For engine documents, continuation below 1 scans only
// existing pages, 1 goes on until a special after the target turns up, and higher values go on
// until an exact hit or no new pages.
SrcInfo_Result* Search_SourceInfo_Page(DVI_Document* doc, const char* file, int32_t line, int32_t column,
                                       int continuation) {
  if (!doc) return nullptr;
  char text[600];
  snprintf(text, sizeof text, "%.300s for srcinfo %.200s(line=%d,col=%d)", doc->path, file ? file : "", line, column);
  PS_message("Scanning DVI file: ", text);
  dvi::SearchHooks();
  g_result = SrcInfo_Result{file, line, column, 0, SRCINFO_BEFORE_START, SRCINFO_AFTER_START, 0, 0, 0, -2, 0, 0};
  if (!doc->dvibuf) {
    if (!dvi::SearchOpen(doc)) return nullptr;
    ScanFrom(doc, 0);
    dvi::SearchClose(doc);
    return &g_result;
  }
  if (ScanFrom(doc, 0)) return &g_result;
  if (continuation < 1) return &g_result;
  // Going on pays here only when the target file was met before the wanted position but not yet
  // after it.
  if (continuation == 1 && (g_result.position == 0 || g_result.after != SRCINFO_AFTER_START)) return &g_result;
  while (dvi::SearchPaused(doc)) {
    int32_t from = doc->pages;
    TeXPause pause{-1, 0, 0, from, -1000000};
    int r = ContinueTeX(&pause);
    snprintf(text, sizeof text, "%d", r);
    PS_message("INFO: Search_SourceInfo_Page ContinueTeX returns: ", text);
    // The new pages must be taken into the document first, as ScanFrom runs up to doc->pages.
    Sync_DVI(doc, 0);
    if (ScanFrom(doc, from)) break;
    if (continuation == 1 && g_result.after != SRCINFO_AFTER_START) break;
    // Without this a paused engine that yields no page would keep the loop running forever.
    if (doc->pages == from) break;
  }
  return &g_result;
}
