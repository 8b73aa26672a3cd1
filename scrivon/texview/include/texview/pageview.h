// The page view window: `TeXView`, the WYSIWYG view of the typeset pages in the frame's
// "Preview" pane.  Its paint is where typesetting happens: the shown pages are asked for one by
// one (OnPaint -> Display_Paint -> PostDrawing -> Paint_Page_Display -> App_Paint ->
// Draw_DVI_Page), a page the engine has not made yet continues the engine, and each page is copied
// from the page cache or drawn through the screen driver's "Display" into a cache bitmap.
//
// On GTK 3 nothing is drawn with XOR: the selection, the stop-point highlight and the caret box
// are state painted last over the pages; changing one repaints only its rectangles.  Drawing
// outside a paint is a refresh of that rectangle.  GUI thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "texview/pagestops.h"
#include "texview/viewlayout.h"

class TeXView;
class wxWindow;
struct DVI_Document;
typedef struct _cairo cairo_t;

// The one page view (null until the frame made it).
extern TeXView* wxTheView;

// Installs the page view for the shell: the frame makes it in its "Preview" pane, the TeX run's
// hooks (refresh, scroll bars, cache invalidation) and the graphics module's page-size hook reach
// it.  Once, before the shell starts.
void PageView_Install();
// The mode the view is made in: 1 Edit Mode (a caret in the page, edits reach the source), 0 View
// Mode (a program without a source editor).  Before the frame makes the view.
extern int PageView_Editing;

// What shellhost asks of the view at the end (and on SIGUSR1): the client area as PNG (empty: none)
// and the dump lines on out (null: none).
struct PageViewDumpOptions {
  std::string png;
  bool dump = false;
};
void PageView_SetDump(const PageViewDumpOptions& options);
// Writes what PageView_SetDump asked for, once the engine is idle and no paint is pending.
void PageView_Dump(FILE* out);

// The view's state for the dump and tests.
struct PageViewState {
  const PageStops* stops;
  const ViewLayout* layout;
  int editing;
  int paints, nestedPaints, replays;
  int directPages;  // pages drawn past the cache since the start
};
PageViewState PageView_State();

// The colour of slot 0..63 as the drawing reads it: 0 for a slot above 63 or unset, else
// red + green x 256 + blue x 65536.
uint32_t TeXView_Color(int slot);

// Repaints (x, y, w, h) without erasing; w and h 0: the whole window.  Nothing without a view.
void Refresh_View(int x, int y, int w, int h);
void Refresh_Scrollbars();
// The graphics module's page size changed.
void Compute_Page_Geometry();

// What a program with its own document layer gives the page view (null: the DVI layer's own).
// Open replaces Open_DVI for the documents the view opens; Check runs before a page of the shown
// document is drawn: it may rescan the file (and then empty the page cache), and false draws
// nothing of the document.
struct PageViewDocumentHooks {
  DVI_Document* (*Open)(const char* name, DVI_Document* current, int flag) = nullptr;
  bool (*Check)(DVI_Document* doc) = nullptr;
};
extern PageViewDocumentHooks PageView_DocumentHooks;
// The shown selection's first and last stop-point indices (Page_Stops); false when none is shown.
bool PageView_Selection(int* first, int* last);

// Edits of the source from the page: deletes the source between two stop points (to the clipboard
// first when asked).  1 done or nothing to do, 0 refused, -1 unbalanced (bell rung).
int DVI_DELETE(int first, int second, bool toClipboard);
