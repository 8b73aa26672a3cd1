// The stop points of the shown pages and the page table of a paint: where each typeset character
// stands on the screen and which source position made it, the virtual points added where the
// source has a blank or a line end that no character shows, and the searches and steps over them
// that the caret, the selection and the mouse rest on.
//
// The arrays are the DVI code's (dviview.h: DVI_View.stops, DVI_View.regions): the DVI drawing
// writes the points of a page, the page view owns them from there.  A PageStops names the arrays
// the functions here work on, so that tests and fuzzers hand their own.  All positions are window
// pixels; y is the baseline.  StopPoint's `width` field holds the character's height above the
// baseline.  GUI thread only; nothing here allocates.
#pragma once

#include <cstdint>

#include "dvi/dviview.h"  // StopPoint, PageRegion, STOPPOINT_COUNT, PAGEREGION_COUNT

enum {
  PAGERECT_MAX = 32,          // page-table entries a paint keeps
  SP_NOCHAR = 0xFFFF,         // a point that shows no character: a run's end, a virtual point
  SP_BOX = 0xFFFE,            // a point that opens a box reaching to the next point
  SP_MISSPELLED = 1,          // flag bits
  SP_MATH = 2,
  SP_PARITY = 4,
  SP_WORD_MAX = 63,           // units of a collected word (with its terminating zero: 64)
};

// One page of a paint, in drawing order.  The entry after the last holds in `first` the count of
// stop points (the end of the last page's range).
struct PageRect {
  int32_t page;                       // from 0
  int32_t first;                      // its first stop point
  int32_t left, top, right, bottom;   // window pixels
  float width, height;                // points
};

// A place in both worlds: the source position, the drawn page and the stop point there.
struct PCursor {
  int32_t file;    // DVI position of the file's source special (0: none)
  int32_t line;    // 1-based; 0 or less: none
  int32_t column;  // 1-based; -1: none
  int32_t page;
  int32_t offset;  // stop point within the page
  int32_t index;   // stop point in the array
  int32_t side;    // -1 before the first drawn page, 0 on a point, 1 after the last
};

struct SourcePos {
  int32_t file, line, column;
};
// What Find_Nearest_SP found under the mouse: the source range between the two points around it,
// and a misspelled word's range and text.
struct SPHitRange {
  int valid;
  SourcePos first, last;
};
struct SPHitWord {
  int valid;
  SourcePos first, last;
  int length;
  char16_t text[SP_WORD_MAX + 1];
};

// The arrays one paint works on (capacity STOPPOINT_COUNT and PAGEREGION_COUNT entries).
struct PageStops {
  StopPoint* stops;
  int32_t count;
  PageRect pages[PAGERECT_MAX + 1];
  int32_t pageCount;
  PageRegion* regions;
  int32_t regionCount;
  int32_t originX, originY;  // the display list's origin offset (added to mouse points)
  SPHitRange hitRange;
  SPHitWord hitWord;
};
// The page view's own: DVI_View's arrays.
extern PageStops Page_Stops;

// The character-code-to-Unicode table of the page view: identity but the ligature slots 11..15
// and 27..31, which hold U+FB00..U+FB04.
extern uint16_t CharMap[256];
// The Unicode of a point's code (codes past the table map to themselves).
uint16_t Map_StopCode(uint16_t code);
// A ligature's letters (U+FB00..U+FB06 -> "ff", "fi", "fl", "ffi", "ffl", "st", "st") into out:
// their count, 0 for anything else.
int Expand_Ligature(char16_t c, char16_t out[3]);

// ---- The page table and cursors --------------------------------------------------------------

// Appends a page (nothing when 32 are held); its first stop point is the current count.
void Add_PageRect(PageStops& s, int32_t page, int left, int top, int right, int bottom, float w, float h);
// The end marker: the entry after the last page takes the stop-point count.
void Close_PageTable(PageStops& s);

// The cursor's page and offset to an index (and side): 1, or 0 when the page lies within the
// drawn range but was not drawn (logged) or no page is drawn.
int PCursor2SPoint(const PageStops& s, PCursor& c);
// The cursor's index to page, offset and source position: 1 when it lies on a drawn page.
int SPoint2PCursor(const PageStops& s, PCursor& c);

// ---- Virtual points ----------------------------------------------------------------------------

// What the source holds at a stop point's position, as the editor's buffers tell it.
enum SourceProbe {
  PROBE_NONE = 0,           // no buffer, or the position lies outside it
  PROBE_BLANK = 1,          // inside its line, a blank
  PROBE_CHAR = 2,           // inside its line, another character
  PROBE_END_CONTINUED = 3,  // at the end of a physical line the logical line goes on from
  PROBE_END = 4,            // at the end of the logical line
};
// The source behind the points: a probe of (file, 1-based line, 1-based column).  Null: the
// editor's buffers (TeXFile_Buffer and the logical lines of the TeX run).
using SourceProbeFn = SourceProbe (*)(int32_t file, int32_t line, int32_t column);

// Adds the virtual points after the points from `first` on; logs and drops virtual points when
// the array is full (real points are never dropped).  Answers the count of virtual points added.
int StopPoints(PageStops& s, int32_t first, SourceProbeFn probe = nullptr);
// The editor's probe (the buffer of the file special's text; lines joined with a blank).
SourceProbe Buffer_SourceProbe(int32_t file, int32_t line, int32_t column);
// Forgets the buffer the probe found last (StopPoints does it before each use).
void Forget_SourceProbe();

// ---- Searches and steps -------------------------------------------------------------------------

// The nearest points before and after the cursor's line and column (by line and column only):
// 1 with both found and the cursor moved half-way between them.
int Find_SP_Matchers(const PageStops& s, PCursor& c, int* before, int* after);
// A point on the cursor's line within 19 columns of its column (of the named file when name is
// not null; names compared as Compare_Path does): 1 with the cursor on the first point of its run.
// fileName maps a file position to its name (null: the current document's specials).
using FileNameFn = bool (*)(int32_t file, char* out, int size);
int Search_StopPoint(const PageStops& s, PCursor& c, const char* name, FileNameFn fileName = nullptr);
// The point nearest to (x, y) (below 1000 squared pixels away, 100000000 when wide), or -1; fills
// s.hitRange and s.hitWord.
int Find_Nearest_SP(PageStops& s, int x, int y, bool wide);
// The kind of the first active rectangle (not of kind 6) under (x, y), or 0.
int Hit_Display_Rect(const PageStops& s, int x, int y);

int Source_Run_Start(const PageStops& s, int i);
int Next_Source_SP(const PageStops& s, int i);
int Prev_Word_SP(const PageStops& s, int i);
int Next_Word_SP(const PageStops& s, int i);

// Every point's height of 0 from first + 1 to end takes the height of the point before it.
void Fill_StopHeights(PageStops& s, int first, int end);
