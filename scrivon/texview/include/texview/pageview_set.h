// The page view operator set: the word processor's slot 2 (codes 512 + index), its rows in
// texview/pageview_ops.def.  Its initialisation fills the character map, loads the 15 view flags
// from the configuration integer "Show" under "/Options" (2168 by default), starts the
// application font pool and the special table, sets the page cache budget, makes the cursors and
// registers the options "Highlight.Math", "PageCache.Retina", "PageCache.Mode",
// "InLine.ImageCache.On" and "Sync.Source2Page.Range".  The operators that need the window give
// nowindow until the frame has made it.
#pragma once

#include <cstdint>
#include <string>

#include "pskernel/psopsets.h"
#include "pskernel/psoptable.h"

class wxCursor;

enum {
  VIEW_FLAGS_MASK = 0x7FFF,  // flags 0 to 14
  PAGEVIEW_CURSORS = 8,      // watch, I-beam, magnifier, cross, blank, point, help, hand
};

// What the operators set and the window and the drawing read.
struct PageViewSettings {
  int32_t pageCacheLimit = 1000000;  // setmaxpagecache; the budget is 0 while flag 4 is off
  bool cachePerPaint = false;        // dvi.setpagelayout bit 3
  int32_t marginLeft = 72 * 65536, marginTop = 72 * 65536;  // 16.16 points
  float magFactor = 1.0f;
  bool focusByClick = true;
  std::string measureUnit = "pt";
  float unitsPerInch = 72.27f;
  // The link under the last right click (kind 0: none) and its special's text.
  struct Link {
    int kind = 0;
    std::string text;
  } rightClickLink;
};
extern PageViewSettings PageView_Settings;
extern wxCursor* PageView_Cursors[PAGEVIEW_CURSORS];

int Init_TeXView_Ops();
PSOperatorSet PageView_Set();
// The set's 56 rows (pageview_ops.def), for a program that builds its own set from them.
const PSOperatorRow* PageView_Rows();

// The page view's part of the editor's after-event refresh, connected by the set's initialisation.
void PageView_ConnectEditor();

// True while the view paints (redrawpreview is refused then).
bool PageView_Painting();
