// The page view's navigation: page changes, zoom, scroll ranges, jumps, documents and the
// history, the caret and the selection between page and source, text and label searches and the
// links of "html:" specials.  Private to texview_gui; every function takes the one page view.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pskernel/psstack.h"

// The caller's operands, copied and put back: the DVI searches run page code that may leave the
// stack below its entry depth rewritten.
class OperandGuard {
 public:
  OperandGuard() : saved_(PS_VStack, PS_VStack + PS_VStackCount) {}
  ~OperandGuard() {
    std::copy(saved_.begin(), saved_.end(), PS_VStack);
    PS_restoredepth(static_cast<int>(saved_.size()));
  }
  OperandGuard(const OperandGuard&) = delete;
  OperandGuard& operator=(const OperandGuard&) = delete;

 private:
  std::vector<PSObject> saved_;
};

class TeXView;
struct DVI_Document;
struct Viewport;

// The current page changed (or the layout): the page status field, the marked source range
// cleared, the script's "UpdatePageCommands", a repaint.
void UpdatePageCommands(TeXView* view, const char* reason);
void Update_Scrollbars(TeXView* view);

// Zoom clamped and remembered by the shown document; the geometry recomputed.
float Set_View_Zoom(TeXView* view, float zoom);
void Set_Zoom_Centered(TeXView* view, float zoom);
void Fit_Zoom(TeXView* view, int mode);
void Fit_Selection_To_Window(TeXView* view, int x1, int y1, int x2, int y2);
// focus: a point in thousandths of an inch from the page's corner, or null.
void SetScrollRanges(TeXView* view, const int* focus);
int Jump_To(TeXView* view, int page, int top);

DVI_Document* Swap_Current_Document(TeXView* view, DVI_Document* doc);
// 1 opened, 0 not.  label may be null.
int Open_DVI_File(TeXView* view, const char* path, const char* label, int mode);
void Push_DVIState(TeXView* view);
void Pop_DVIState(TeXView* view, bool apply);
// The document announced to the script ("OpenDoc", and "StartDoc" for a new one).
void Reload_Outline(DVI_Document* doc);

int Set_SP_Caret(TeXView* view, int mode);
int DVI_Update_Caret(TeXView* view, int index, int selectionMode);
int DVI_Search(TeXView* view);
// Editor to page: 0-based line and column of the editor's caret in file.  0 followed (or not
// jumped), 1 when the page could not show the position.
int update(TeXView* view, int line, int column, const char* file, int allowJump);
enum CaretStep {
  CARET_PREV_SOURCE, CARET_NEXT_SOURCE, CARET_WORD_LEFT, CARET_WORD_RIGHT,
  CARET_LINE_START, CARET_LINE_END, CARET_LINE_UP, CARET_LINE_DOWN,
};
// The stop point a step reaches from index i, or -1.
int Caret_Step_Target(int step, int i);
int Caret_Step(TeXView* view, int step, int selectionMode);
int Caret_At_Point(TeXView* view, int x, int y);
// text: bytes (map null) or 16-bit units with the code-to-Unicode map.
int DVI_Search_Text(TeXView* view, const void* text, int length, const uint16_t* map);
int Goto_Label(TeXView* view, const char* label);
int CallEditor(TeXView* view, const char* special);
void DVI_Hide_Selection(TeXView* view, bool notify);
// A change of the page selection told to the script: "Selection changed by " changer, then
// EnableRegionCommands with whether a selection is active.
void Announce_Selection(TeXView* view, const char* changer);

// The page view's part of the editor's after-event refresh: the page caret follows the view's
// caret, a changed region becomes the page selection, then the status fields.  edited: the
// buffer changed in this event (its pages are drawn again before the region is looked up).
// Answers 1 when the page could not show the position.
int PageView_FollowEditor(Viewport* v, bool edited = false);

// The source region (0-based logical lines and columns of file) as the page selection: an active
// one is removed first; a region that runs forward and has stop points becomes the selection
// (deferred: found by the next paint).  1 when the selection's active flag changed (the caller
// announces it).
int Set_Source_Selection(TeXView* view, int line1, int column1, int line2, int column2, bool deferred,
                         const char* file);
// The stop points of the stored source region (file: the region's file, or null for the stored
// one) as the selection's ends: 1 found, 0 none.
int Search_Selection(TeXView* view, const char* file);
// After the pages are drawn: a pending source selection is looked up, or switched off (and the
// change announced) when its stop points are on no drawn page.
void Complete_Source_Selection(TeXView* view);

// The source view that the page's caret, jumps and edits last bound: the view of events that
// name none.  Null when none was bound or the view has since been detached.
Viewport* Preview_SourceView();
void Bind_Preview_SourceView(Viewport* v);
void Clear_Preview_SourceView();
// With Shift's release: when the view's region runs forward it is widened until its groups
// balance.  True when it runs forward.
bool Preview_RegionRunsForward();
void Adjust_Preview_Selection();
// The region of v widened until its groups balance (Adjust_Selection), region kind 0.
void Adjust_View_Selection(Viewport* v);
