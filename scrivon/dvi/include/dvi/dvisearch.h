// Searches over typeset pages: text (8-bit with case folding, or Unicode through a code table),
// hyperlink labels, source positions and the document's named link targets.  Each search runs the
// page interpreter over whole pages in a scan type that draws nothing (dvipage.h) and keeps no
// text between searches.  On an engine document the text, label and source searches let the
// engine typeset further pages.  One search at a time; main thread only.
#pragma once

#include <cstdint>

struct AppFont;
struct DVI_Document;

struct SearchRecord {
  DVI_Document* document;  // set by the search
  const void* text;        // the pattern: bytes, or 16-bit units for the Unicode search; the label
  int32_t length;          // characters or units of the pattern (label search: set by it)
  int32_t page;            // in: the page index to start at; out: the hit's page (-1 none)
  int32_t first;           // index of the hit's first character (labels: DVI position of the anchor)
  int32_t last;            // in: characters to skip on the start page; out: index after the hit, -1 none
  int32_t reserved;        // 0
  int32_t top;             // DVI v of the hit / 65536
  int32_t file, line, column;  // labels: the source position at the anchor
};

// ---- Text ---------------------------------------------------------------------------------------

// 1 when found (page, first, last, top set), 0 when not, -1 when the file cannot be opened.  A
// Unicode table (256 units indexed by character code) selects the Unicode search.  An empty
// pattern finds nothing; a start page outside the document is taken as page 0.
int Search_Text_Page(DVI_Document* doc, SearchRecord* record, const uint16_t* unicode);
void Init_Search_CaseTable(void);
// The matchers the scans call with each group of codes (the record is Search_Text_Page's).
void Match_Text(AppFont* font, const uint8_t* codes, int n, int32_t v);
void Match_Text_Unicode(AppFont* font, const uint8_t* codes, int n, int32_t v);
// The byte a character folds to in the 8-bit search.
uint8_t Search_Fold(uint8_t c);
// The table of TeX's 7-bit text fonts: 11..15 the ligatures U+FB00..U+FB04, 33..126 themselves,
// every other code U+FFFD.
void DVI_TextFontUnicode(uint16_t table[256]);

// ---- Labels -------------------------------------------------------------------------------------

// 1 when a page was found (record->page), else 0.  Labels: anchor names, NAME "@line." N (the
// anchor of the nearest line), "page=N" (absolute index) and "page.N" (\count0).
int Search_Label(DVI_Document* doc, SearchRecord* record, int fuzzy);
// 1 when the anchor became the result.
int Match_Label(int32_t page, int64_t position, const char* name, int32_t v);

// ---- Source positions ---------------------------------------------------------------------------

struct SrcInfo_Result {
  const char* file;
  int32_t line, column;
  int32_t counter;       // source specials met so far on the page being scanned
  int32_t before;        // best distance at or before the target (<= 0)
  int32_t after;         // best distance at or after the target (>= 0)
  int32_t position;      // DVI position of the file-naming special of the best match; 0 none
  int32_t beforeIndex, afterIndex;
  int32_t page;          // -2 no source special met, -1 none improved
  int32_t reserved;
  int32_t top;
};
enum { SRCINFO_BEFORE_START = -2097152000, SRCINFO_AFTER_START = 2097152000 };

// Continuation 0: the typeset pages only; 1: continue the engine while the target lies beyond the
// last source special met; 2: until an exact hit or the end of the run.  Null without a document
// or when its file cannot be opened.
SrcInfo_Result* Search_SourceInfo_Page(DVI_Document* doc, const char* file, int32_t line, int32_t column,
                                       int continuation);

// ---- Link targets -------------------------------------------------------------------------------

// Hands every anchor name to the current driver's FindDest (name, page index, y).  1, or -1 when
// the file cannot be opened.
int Collect_Targets(DVI_Document* doc);

// The scans' special handler for the label, source, target and retired scan types: 1 keeps the
// text (never).
int DVI_SearchSpecial(DVI_Document* doc, int32_t page, int mode, int64_t position, char* text);
