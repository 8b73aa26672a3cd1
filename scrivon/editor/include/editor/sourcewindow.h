// The source window: TeXEdit shows one view of a buffer in a page of the frame's Sources or
// Working notebook.  It edits nothing itself: keys, characters, the mouse and the wheel become
// script events (ScrEvent), and the script edits through the editor's operators.  It owns the
// caret, the scroll bars, the cell grid (tabs to the next multiple of 8 cells) and the painting.
//
// Linux forms: no XOR drawing anywhere (on GTK 3 it is a compositing operator): the focus-less
// caret box is state that painting draws last, over text painted afresh.  Scroll positions are
// ints; caret, cell and scroll arithmetic is done in 64 bits and clamped into the window.
//
// GUI thread only.  Library editor_gui (wxWidgets); the headless editor stays free of it.
#pragma once

#include <cstdint>
#include <cstdio>

struct Viewport;
class wxImage;
class wxWindow;

// Process-wide display values: the cell of the source font and the left margin in pixels.
struct SourceCells {
  int width = 10, height = 10, half = 5, margin = 22;
};
const SourceCells& Source_Cells();

// Lines painted through the line cache: drawn afresh into it, or copied from it unchanged.
struct LineCacheCounts {
  uint64_t draws = 0, copies = 0;
};
extern LineCacheCounts Source_LineCacheCounts;

// Default colours, the source font (10 points, the teletype family, which fontconfig gives as
// DejaVu Sans Mono) and its cells.  Run once at start.
void Init_SourceDisplay();
// Sets the source font; a pixel size outside 1..1000 keeps the current font.  false then.
bool Set_DisplayFont(const char* face, int size, int weight, bool italic);

// Connects the source windows: the frame's view hooks (AttachWindow makes a TeXEdit for kinds 20
// to 39), the editor's window hooks and the start-up's Init_SourceDisplay.
void SourceWindows_Install();

// The window's caret cell in 64 bits (row from the top line, column from the left column) and
// the caret rectangle clamped to the window, for tests and the dump.
struct CaretPlace {
  int64_t row, col;
  int x, y, w, h;
};
CaretPlace Source_CaretPlace(Viewport* v);
// The cell under a window point: row = y / cell height; column -1 in the left margin, else the
// line's column (bytes, or characters in UTF-8 mode) whose cell holds x, tabs to multiples of 8.
void Source_Point2Cell(Viewport* v, int x, int y, int64_t* row, int64_t* col);
// Scrolls the view's window: codes -4 (back by value), -3 (to 0), -2 and 2 (a page), -1 and 1,
// 0 (to value), 3 (to the largest position), 4 (by value).  The cursor stays inside the scroll
// margins.  Nothing for a view without a window.
void Source_Scroll(Viewport* v, bool horizontal, int code, int64_t value);
// The pixel width of a character in proportional text (Cell-Extend 0 in UTF-8 mode), from the
// width cache: measured once with the source font, 0 counted as 1.
int Source_CharWidth(wchar_t ch);
// The whole client area of a source window painted into a picture by the paint handler's own
// code (the line cache and the caret included), for tests and golden pictures.
bool Source_PaintInto(wxWindow* window, wxImage& picture);
// "texedit CELLW CELLH MARGIN TOP LEFT ROWS COLS CX CY" of a source window, else nothing.
void Source_DumpWindow(FILE* out, wxWindow* window);
