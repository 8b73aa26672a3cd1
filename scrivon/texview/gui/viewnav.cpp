// The page view's navigation: page changes, zoom and scroll ranges, jumps, documents and the
// history, the caret and the selection between the page and the source, searches and links.
#include "viewnav.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Parvex.h"
#include "dvi/dvidoc.h"
#include "dvi/dvisearch.h"
#include "dvi/dviview.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/texedit.h"
#include "pskernel/psdict.h"
#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "texview/editstatus.h"
#include "texview/hyperspecial.h"
#include "texview/outline.h"
#include "texview/pagesource.h"
#include "texview_window.h"

// Read by update() when the wanted source position has no stop point on the drawn pages. At 0 no
// other page is searched. From 1 up, Search_SourceInfo_Page is called with the value less one, so
// 1 passes 0 and 3 passes 2.
int Sync_Source2Page_Range = 0;  // option Sync.Source2Page.Range

namespace {

// Either part may be null and then counts as empty. A joined message longer than 511 characters is
// cut off by snprintf, which matters for long paths and link texts.
void Log(const char* prefix, const char* text, int level = 1) {
  char joined[512];
  snprintf(joined, sizeof joined, "%s%s", prefix ? prefix : "", text ? text : "");
  TNSMessage(PS_programprefix(), joined, level);
}

// Clamps before the cast because converting a double outside the range of int32_t is undefined in
// C++. The limits of two thousand million lie just inside that range, so a huge zoom or label
// position gives a large scroll value, not a wrapped one.
int32_t Saturate(double v) { return static_cast<int32_t>(std::clamp(v, -2.0e9, 2.0e9)); }

// Runs a procedure of the script when it is defined (with what the caller pushed for it);
// otherwise the pushed operands are dropped.
void RunProcedure(const char* name, int pushed) {
  // An id of 0 counts as undefined. Otherwise the name may be found by PS_where or directly in
  // PS_CustomDict, so a procedure counts even when just one of the two knows it.
  const uint32_t id = PS_name(name, 0);
  const bool defined = id && (PS_where(id) || (PS_CustomDict && PS_known(PS_CustomDict, id) >= 0));
  if (!defined) {
    // The count is limited to what the stack holds, so a caller that announces too many operands
    // can't drop below its bottom.
    PS_drop(std::min(pushed, PS_VStackCount));
    return;
  }
  PS_exec_CustomString(name);
}

// The guard object lives until the search has returned, so its scope covers the whole of
// Search_Label and nothing of the caller's own work.
int Guarded_Search_Label(DVI_Document* doc, SearchRecord* r, int mode) {
  OperandGuard guard;
  return Search_Label(doc, r, mode);
}

// Raised just around the Update call in DVI_Update_Caret, and tested by PageView_FollowEditor and
// Follow_Source_Region. Without it, a step of the page caret that moves the source cursor could
// come back as an editor move and place the page caret a second time.
bool g_following = false;  // the editor's Update runs from the page caret: no page follow back

// The page's text from its first stop point in window pixels.
int FirstPointOfPage(const PageStops& s, int page) {
  for (int i = 0; i < s.pageCount; i++)
    if (s.pages[i].page == page) return s.pages[i].first;
  // The page is not among those that have stop points at the moment. DVI_Search_Text then counts
  // no characters before the caret.
  return -1;
}

// The buffer is emptied first, so callers that ignore the result can still print or compare the
// name. File 0 stands for a stop point without a source.
bool SourceName(int32_t file, char* out, int size) {
  out[0] = 0;
  return file != 0 && Document_SourceName(file, out, size);
}

}  // namespace

// ---- Page changes and geometry ------------------------------------------------------------------

void UpdatePageCommands(TeXView* view, const char* reason) {
  ViewLayout& v = view->layout;
  char text[128];
  snprintf(text, sizeof text, "%s: %d", reason, v.page);
  PS_message("INFO: New_Page ", text);
  DVI_Document* doc = view->Document();
  if (doc) {
    const int count = doc->pages;
    const bool more = doc->dvibuf && doc->dvibuf->pause;
    // The status field shows the page one-based. Index 7 of 5 pages, which is out of range, gives
    // " *(8) / 5". Index 4 of 20 whose count0 is 3 gives " 3(5) / 20", and one whose count0 is 5
    // gives " 5 / 20". A plus sign follows the total while the DVI buffer is paused, as the page
    // count may still grow.
    if (v.page < 0 || v.page >= count) {
      snprintf(text, sizeof text, " *(%d) / %d%s", v.page + 1, count, more ? "+" : "");
    } else if (doc->count0 && doc->count0[v.page] != v.page + 1) {
      snprintf(text, sizeof text, " %d(%d) / %d%s", doc->count0[v.page], v.page + 1, count, more ? "+" : "");
    } else {
      snprintf(text, sizeof text, " %d / %d%s", v.page + 1, count, more ? "+" : "");
    }
    Status_FieldText(306, text);
  }
  view->markBefore_ = view->markAfter_ = -1;
  if (doc) RunProcedure("UpdatePageCommands", 0);
  view->Refresh(false);
}

void Update_Scrollbars(TeXView* view) {
  // Does nothing until the global view exists, even though the bars updated are those of the view
  // passed in.
  if (wxTheView) view->UpdateBars();
}

// The zoom is held in the layout, in TeX_View and in the document, and the three must agree. What
// gets copied is the value Set_Zoom returns, which need not be the one asked for. The document's
// copy is what Swap_Current_Document restores later.
float Set_View_Zoom(TeXView* view, float zoom) {
  const float taken = Set_Zoom(view->layout, zoom);
  TeX_View.zoom = taken;
  if (DVI_Document* doc = view->Document()) doc->zoom = taken;
  return taken;
}

void Set_Zoom_Centered(TeXView* view, float zoom) {
  const float taken = Zoom_Centered(view->layout, zoom);
  TeX_View.zoom = taken;
  if (DVI_Document* doc = view->Document()) doc->zoom = taken;
  Update_Scrollbars(view);
  view->Refresh(false);
}

void Fit_Zoom(TeXView* view, int mode) {
  ViewLayout& v = view->layout;
  // The window's centre has to be worked out before the zoom changes, because it depends on the
  // old scroll position and zoom. With a client width of 800, a margin of 10, scrollX 210 and zoom
  // 2 it is (400 - 10 + 210) / 2 = 300 page pixels. At 1.5 pixels per point that is 200 points, or
  // 2777 thousandths of an inch.
  const int focus[2] = {
      static_cast<int>((v.clientWidth / 2 - v.margin + v.scrollX) / v.zoom),
      static_cast<int>((v.clientHeight / 2 - v.margin + v.scrollY) / v.zoom)};
  Set_View_Zoom(view, Fit_Zoom_Value(v, mode));
  // The centre measured in page pixels at zoom 1: as thousandths of an inch from the corner.
  const int inches[2] = {Saturate(focus[0] / v.pixelsPerPoint * (1000.0 / 72)),
                         Saturate(focus[1] / v.pixelsPerPoint * (1000.0 / 72))};
  SetScrollRanges(view, inches);
  view->Refresh(false);
}

void Fit_Selection_To_Window(TeXView* view, int x1, int y1, int x2, int y2) {
  ViewLayout& v = view->layout;
  if (!Fit_Rectangle(v, x1, y1, x2, y2)) return;
  // Fit_Rectangle has already changed the layout, so just the shared copy is set here. The
  // document's own zoom is written when Swap_Current_Document leaves it.
  TeX_View.zoom = v.zoom;
  UpdatePageCommands(view, "Fit_Selection_To_Window");
  Update_Scrollbars(view);
  view->Refresh(false);
}

// With a focus, given in thousandths of an inch from the page corner, the scroll position is set
// so that this point lies in the middle of the window. With a null focus the present position is
// kept and merely brought into range. A change of page size, zoom or window size therefore needs a
// call to this.
void SetScrollRanges(TeXView* view, const int* focus) {
  ViewLayout& v = view->layout;
  DVI_Document* doc = view->Document();
  const bool more = doc && doc->dvibuf && doc->dvibuf->pause != 0;
  const int xSpan = v.virtualWidth - v.clientWidth;
  // In continuous mode scrollY runs within one row of pages, and v.page says which row, so the
  // span is the whole pitch. Otherwise the view stops when the lower edge of the page reaches that
  // of the window.
  const int ySpan = v.continuous && doc ? v.pitch : v.pitch - v.clientHeight;
  int y = v.scrollY;
  if (focus) {
    // The focus becomes a share of the page height. On a page of 720 points, which is 10000
    // thousandths, drawn 1000 pixels high, a focus of 5000 gives 500. Half of a 400 pixel window
    // is then taken off, which leaves 300.
    const int target = Saturate(std::trunc(v.pageHeight * (focus[1] / ((1000.0 / 72) * v.pointsHeight)))) - v.clientHeight / 2;
    char text[128];
    snprintf(text, sizeof text, "%d %d, %d < %d ", y, target, target, ySpan);
    PS_message("Y Refocus: ", text);
    y = target;
    if (v.continuous && doc) {
      // The number of pages side by side in a row, so that moving by it keeps the column.
      const int step = v.extraColumns + 1;
      // A target below the row moves to the next one if that exists or if more pages may still
      // arrive. With a span of 1000, a target of 1203 becomes 200 on the next row, and a target of
      // -50 becomes 953 on the previous one. Just one row is crossed; what is still out of range
      // after that is clamped below.
      if (y > ySpan && (more || v.page + step < doc->pages)) {
        PS_message("WARNING: ", "Adjust focus to next page");
        v.page += step;
        TeX_View.page = v.page;
        y = y - ySpan - 3;
        UpdatePageCommands(view, "SetScrollRanges");
      } else if (y < 0 && v.page > 0) {
        PS_message("WARNING: ", "Adjust focus to previous page");
        v.page = std::max(v.page - step, 0);
        TeX_View.page = v.page;
        y = y + ySpan + 3;
        UpdatePageCommands(view, "SetScrollRanges");
      }
    }
  }
  // The span is negative when the page is smaller than the window. The inner max keeps the upper
  // limit at 0 or more, since std::clamp requires its limits in order.
  v.scrollY = std::clamp(y, 0, std::max(ySpan, 0));
  int x = v.scrollX;
  if (focus) {
    const int target = Saturate(std::trunc(v.pageWidth * (focus[0] / ((1000.0 / 72) * v.pointsWidth)))) - v.clientWidth / 2;
    char text[128];
    snprintf(text, sizeof text, "%d %d, %d < %d", x, target, target, xSpan);
    PS_message("X Refocus: ", text);
    x = target;
  }
  v.scrollX = std::clamp(x, 0, std::max(xSpan, 0));
  Update_Scrollbars(view);
}

// The page is taken as given, so callers check or clamp it first. Nothing is recorded in the
// history either: a caller that wants a way back calls Push_DVIState before this, while the old
// position is still in the layout.
int Jump_To(TeXView* view, int page, int top) {
  char text[64];
  snprintf(text, sizeof text, "Page=%d, Top=%d", page, top);
  PS_message("Jumps to: ", text);
  ViewLayout& v = view->layout;
  v.page = page;
  TeX_View.page = page;
  if (DVI_Document* doc = view->Document()) doc->page = page;
  UpdatePageCommands(view, "Jump_To");
  // The top is in points from the page's upper edge. A top of 100 at 1.5 pixels per point and zoom
  // 2 scrolls to 300.
  v.scrollY = Saturate(std::trunc(static_cast<double>(top) * v.pixelsPerPoint * v.zoom));
  Update_Scrollbars(view);
  return 0;
}

// ---- Documents and the history ----------------------------------------------------------------

DVI_Document* Swap_Current_Document(TeXView* view, DVI_Document* doc) {
  DVI_Document* before = view->Document();
  // The outgoing document takes the page and zoom with it, so that it reappears in the same place
  // when it is swapped in again.
  if (before) {
    before->page = view->layout.page;
    before->zoom = view->layout.zoom;
  }
  TeX_View.document = doc;
  DVI_CurrentDocument = doc;
  if (doc) {
    view->layout.page = doc->page;
    TeX_View.page = doc->page;
    // A document without a zoom of its own, marked by a value of 0 or less, is shown at the zoom
    // already in use.
    if (doc->zoom > 0) view->layout.zoom = doc->zoom;
    TeX_View.zoom = view->layout.zoom;
  }
  return before;
}

void Push_DVIState(TeXView* view) {
  if (!view->Document()) return;
  // The record must be taken before the page, zoom or document changes, since it is read from the
  // live layout.
  view->history_.Push(Capture_ViewState(view->layout, view->Document()));
}

void Pop_DVIState(TeXView* view, bool apply) {
  ViewState s;
  if (!view->history_.Pop(&s)) {
    Log("WARNING: ", "No records in history stack", 3);
    return;
  }
  // Without apply the newest record is discarded and the view stays where it is, which lets a
  // caller take back a push.
  if (apply) {
    DVI_Document* before = view->Document();
    ViewLayout& v = view->layout;
    // The fields are set from the record and not through Swap_Current_Document, because that would
    // bring in the page and zoom last stored in the document in place of those of the recorded
    // moment.
    TeX_View.document = s.document;
    DVI_CurrentDocument = s.document;
    v.page = s.page;
    TeX_View.page = s.page;
    v.zoom = s.zoom;
    TeX_View.zoom = s.zoom;
    v.scrollX = s.scrollX, v.scrollY = s.scrollY;
    // The page sizes go in before SetScrollRanges, which clamps the recorded scroll position
    // against them. With the sizes of the view being left, a valid position could be cut short.
    v.pageWidth = s.pageWidth, v.pageHeight = s.pageHeight;
    v.virtualWidth = s.virtualWidth, v.pitch = s.pitch;
    SetScrollRanges(view, nullptr);
    if (s.document && s.document != before) {
      Chdir_To_Document(s.document);
      // State 2 is set before the outline is rebuilt, so that OpenDoc receives 2 as its state and
      // StartDoc, which is run for state 0, isn't started again for a document that has been open
      // before.
      s.document->state = 2;
      Reload_Outline(s.document);
    }
  }
  UpdatePageCommands(view, "Pop_DVIState");
  Update_Scrollbars(view);
}

// Returns 0 when no document could be opened, and the current one then stays. A label that can't
// be found is logged but still returns 1, because the document itself is open.
int Open_DVI_File(TeXView* view, const char* path, const char* label, int mode) {
  DVI_Document* before = view->Document();
  DVI_Document* doc = PageView_DocumentHooks.Open ? PageView_DocumentHooks.Open(path, before, mode)
                                                 : Open_DVI(path, before, mode);
  if (!doc) {
    Chdir_To_Document(before);
    return 0;
  }
  // Pushed after the opening succeeded, so a failure adds no record, and before the swap, so the
  // record holds the document and position being left.
  Push_DVIState(view);
  // Remembered now because Reload_Outline must still see state 0 to run StartDoc. The state is
  // moved on to 2 after that.
  const bool fresh = doc->state == 0;
  Swap_Current_Document(view, doc);
  // A stored page may lie past the end if the document has become shorter. With no pages at all
  // the inner max gives index 0.
  view->layout.page = std::clamp(doc->page, 0, std::max(doc->pages - 1, 0));
  TeX_View.page = view->layout.page;
  Set_View_Zoom(view, doc->zoom > 0 ? doc->zoom : 1.0f);
  SetScrollRanges(view, nullptr);
  if (doc != before) {
    Reload_Outline(doc);
    if (fresh) doc->state = 2;
  }
  if (!label || !*label) {
    // Reopening the shown document without a label keeps the reader's scroll position; another
    // document starts at the top of its stored page.
    if (doc == before) return 1;
    Jump_To(view, view->layout.page, 0);
    return 1;
  }
  SearchRecord r{};
  r.text = label;
  r.page = 0;
  if (!Guarded_Search_Label(doc, &r, 0) || r.page < 0) {
    Log("ERROR: Can't find hyper label: ", label, 5);
    UpdatePageCommands(view, "opendvifile");
    Update_Scrollbars(view);
    return 1;
  }
  Jump_To(view, r.page, r.top);
  return 1;
}

void Reload_Outline(DVI_Document* doc) {
  PS_message("INFO: Reload_Outline ...", "");
  if (!doc) return;
  // OpenDoc and StartDoc run with the document they belong to as the current one, so a document
  // that isn't shown is swapped in first.
  if (wxTheView && wxTheView->Document() != doc) Swap_Current_Document(wxTheView, doc);
  // A search hit still waiting to be marked refers to text of the document as it was, so it is
  // dropped here.
  if (wxTheView) wxTheView->pendingFind_.document = nullptr;
  // The caller's stacks stay as they were: the values are pushed above them and whatever the
  // script leaves is dropped.
  const PSDictStack dicts = PS_DictStack;
  // This depth is the mark for cleaning up: both procedures may leave values or take some away,
  // and PS_restoredepth is called with it after each of them.
  const int operands = PS_VStackCount;
  // The operands of OpenDoc, from the bottom up, are the state, a mark, the header specials, the
  // headers, the page count, the magnification, the paper size, the landscape flag and the path.
  // The specials vary in number, and the mark tells the script where they begin. The order must
  // match what the script's procedure takes off.
  PS_pushint(doc->state);
  PSObject mark = PS_makemark();
  PS_push(&mark);
  // Room for the header specials: what the stack holds less the six values after them and a
  // margin for the procedure's own work.
  const int room = PS_VSTACK_SIZE - PS_VStackCount - 6 - 64;
  int pushed = 0, dropped = 0;
  for (DVIHeaderSpecial* h = doc->headerspecials; h; h = h->next) {
    if (pushed >= room) {
      // The loop goes on without pushing, so that the warning can give the full number left out.
      dropped++;
      continue;
    }
    PS_pushstring(h->text ? h->text : "", 1);
    pushed++;
  }
  if (dropped) Log("WARNING: Reload_Outline: header specials left out: ", std::to_string(dropped).c_str(), 4);
  PS_pushstring(doc->headers ? doc->headers : "", 1);
  PS_pushint(doc->pages);
  // The magnification in the DVI buffer takes precedence over the document's copy when it is set
  // and differs. It is corrected before being pushed, so the script sees the same value: 1200 is
  // pushed as 1.2.
  if (doc->dvibuf && doc->dvibuf->mag && doc->dvibuf->mag != doc->mag) {
    doc->mag = doc->dvibuf->mag;
    doc->magf = doc->mag / 1000.0f;
  }
  PS_pushreal(doc->mag / 1000.0f);
  PS_pushstring(doc->papersize ? doc->papersize : "", 1);
  PS_pushbool(doc->landscape ? 1 : 0);
  PS_pushstring(doc->path ? doc->path : "", 1);
  const bool device = GC.Dev != nullptr;
  PS_message("INFO: Before OpenDoc ", device ? "GC.Dev != NULL" : "GC.Dev == NULL");
  Reset_Outline();
  // Held over OpenDoc alone. Each increment needs its matching decrement, or the lock would stay
  // on.
  EventLock++;
  // The count covers everything pushed since the start, so if the script has no OpenDoc,
  // RunProcedure removes exactly those values.
  RunProcedure("OpenDoc", PS_VStackCount - operands);
  EventLock--;
  PS_message("INFO: After OpenDoc ", GC.Dev ? "GC.Dev != NULL" : "GC.Dev == NULL");
  if (Outline_RefreshHook) Outline_RefreshHook();
  PS_restoredepth(operands);
  if (doc->state == 0) RunProcedure("StartDoc", 0);
  PS_restoredepth(operands);
  // Put back last, because StartDoc as well as OpenDoc may leave dictionaries open.
  PS_DictStack = dicts;
}

// ---- The caret and the selection ---------------------------------------------------------------

int Set_SP_Caret(TeXView* view, int mode) {
  // Places the caret at the stop point in caret_.index. Mode 1 first scrolls just far enough to
  // make it visible, mode 2 scrolls the drawn text to the window's top, and another mode places it
  // without scrolling. Returns 0 when the index has no stop point.
  PageStops& s = Page_Stops;
  const int i = view->caret_.index;
  if (i < 0 || i >= s.count) return 0;
  ViewLayout& v = view->layout;
  const StopPoint* p = &s.stops[i];
  // The stop point's width serves as the height above the baseline y. A third of it is allowed
  // below the baseline, and 8 pixels are kept free at either edge.
  const int h = p->width, y = p->y, H = v.clientHeight;
  int offset = v.scrollY;
  bool scroll = false;
  if (mode == 1) {
    if (y - h - 8 < 0) {
      // With scrollY 500, y 10 and h 12 the new offset is 490. The baseline then lies at 20 and
      // the caret's top at 8, which is exactly the free edge.
      offset = std::max(0, v.scrollY - h + y - 8);
      PS_message("Set_SP_Caret: ", "Move Up");
      scroll = true;
    } else if (!(y + h / 3 + 8 < H)) {
      // With scrollY 500, a window height of 600, y 595 and h 12 the new offset is 507. The
      // baseline moves to 588, and 588 + 4 + 8 meets the lower edge.
      offset = v.scrollY - H + h / 3 + y + 8;
      PS_message("Set_SP_Caret: ", "Move Down");
      scroll = true;
    }
  } else if (mode == 2) {
    // Finds the highest upper edge of all stop points. If the stretch from there down to the caret
    // fits in the window, the view starts at that edge; if not, the caret is put at the window's
    // bottom, as it must stay visible.
    int top = INT_MAX;
    for (int k = 0; k < s.count; k++) top = std::min(top, s.stops[k].y - s.stops[k].width);
    top -= 8;
    offset = h / 3 - top + y + 8 > H ? v.scrollY + h / 3 - H + y + 8 : v.scrollY + top - 8;
    scroll = true;
  }
  if (scroll) {
    // Scroll takes a position over all rows, while offset counts within the current one. Page 5
    // with two columns and a pitch of 1000 is in row 2, so an offset of 507 gives 2507. The
    // product is formed in 64 bits because many rows at a high zoom can exceed an int.
    const int64_t row = int64_t{v.page} / (v.extraColumns + 1) * v.pitch + offset;
    view->Scroll(false, 0, static_cast<int>(std::clamp<int64_t>(row, 0, INT_MAX)));
    // Taken again after the scroll, so that the caret is placed from the stop table as it is then.
    p = &s.stops[i];
  }
  const int width = std::max(PSEdit_DisplaySettings().caretWidth, 1);
  // The height is four thirds of the width field, the same h plus h / 3 that the visibility tests
  // allow for: 12 gives 16.
  view->Move_Caret(p->x - 1, p->y - p->width, width, std::max(p->width * 4 / 3, 1));
  return 1;
}

void DVI_Hide_Selection(TeXView* view, bool notify) {
  if (!view->selection_) return;
  view->Refresh(false);
  Viewport* v = PSEdit_CurrentView;
  // The source region is collapsed onto its cursor as well; otherwise the editor would keep
  // showing a region that the page no longer has.
  if (v) v->regStart = v->regEnd = v->cursor;
  view->selection_ = false;
  // A caller that sets a new selection at once passes false and announces the final state itself,
  // as DVI_Search does.
  if (notify) {
    Announce_Selection(view, "DVI_Hide_Selection");
  }
}

void Announce_Selection(TeXView* view, const char* changer) {
  PS_message("Selection changed by ", changer);
  PS_pushbool(view->selection_ ? 1 : 0);
  RunProcedure("EnableRegionCommands", 1);
}

// Moves the page caret to a stop point and takes the source cursor along. Selection mode 0 drops
// the selection, a positive mode extends it and a negative one leaves it alone. A result of 0
// doesn't mean that nothing moved: a stop point without a source position still takes the caret on
// the page.
int DVI_Update_Caret(TeXView* view, int index, int selectionMode) {
  PageStops& s = Page_Stops;
  if (index < 0 || index >= s.count) return 0;
  // The end of the selection that stays put. It starts as the old caret, which is right for a new
  // selection, and so must be copied before caret_ is overwritten.
  PCursor fixed = view->caret_;
  if (selectionMode == 0) {
    DVI_Hide_Selection(view, true);
  } else if (selectionMode > 0) {
    const PCursor& c = view->caret_;
    // The ends are compared by page and offset and not by index, which is a position in the
    // current stop table.
    auto at = [&](const PCursor& e) { return e.page == c.page && e.offset == c.offset; };
    if (!view->selection_) {
      view->selStart_ = view->selEnd_ = c;
      view->selection_ = true;
      Announce_Selection(view, "DVI_Update_Caret");
    } else if (at(view->selEnd_)) {
      // The caret is at the moving end, so the other end is kept. With a selection from A to B and
      // the caret at B, a step to C gives A to C; with the caret at A, the branch below keeps B. A
      // caret at neither end starts a new selection from where it is.
      fixed = view->selStart_;
    } else if (at(view->selStart_)) {
      fixed = view->selEnd_;
    } else {
      view->selStart_ = view->selEnd_ = c;
    }
  }
  const StopPoint& p = s.stops[index];
  PCursor& c = view->caret_;
  c.index = index;
  c.side = 0;
  // Works from the index, so that has to be set first. The source position is then copied from the
  // stop point itself.
  SPoint2PCursor(s, c);
  c.file = p.file, c.line = p.line, c.column = p.column;
  char name[257];
  SourceName(p.file, name, sizeof name);
  char text[96];
  snprintf(text, sizeof text, "SP %s Col=%d, Line=%d, File=", (p.flags & SP_MATH) ? "Math" : "Text", p.column, p.line);
  PS_message(text, name);
  PSEditBuffer* buffer = p.file ? TeXFile_Buffer(p.file) : nullptr;
  if (buffer) {
    PSEdit_CurrentBuffer = buffer;
    PSEdit_CurrentView = buffer->firstView;
    Bind_Preview_SourceView(buffer->firstView);
  } else {
    PS_message("WARNING: not found source file: ", name);
    PSEdit_CurrentBuffer = nullptr;
    PSEdit_CurrentView = nullptr;
  }
  view->inMath_ = (p.flags & SP_MATH) ? 1 : 0;
  Set_TextMathMode(view->inMath_);
  if (PSEdit_CurrentView && PSEdit_CurrentView->buffer) {
    PSEditBuffer* b = PSEdit_CurrentView->buffer;
    b->modLine = b->lineCount;
    b->modCol = 0;
  }
  Viewport* ev = PSEdit_CurrentView;
  if (selectionMode > 0) {
    PS_message("INFO: DVI_Update_Caret ", "DoSelection > 0");
    // Stored as fixed end and moving end, not in page order. This lets the next step tell by
    // comparison which end the caret is on.
    view->selStart_ = fixed;
    view->selEnd_ = c;
    view->Refresh(false);
    if (ev && buffer) {
      char first[257], second[257];
      SourceName(fixed.file, first, sizeof first);
      SourceName(c.file, second, sizeof second);
      // A source region lies within one buffer, so ends in two files can't be carried over to the
      // editor. The names are compared without regard to case.
      if (strcasecmp(first, second) != 0) {
        PS_message("WARNING: Selection rejected because of referencing on different files:", "");
        PS_message("INFO: File0 = ", first);
        PS_message("INFO: File1 = ", second);
        return 0;
      }
      PS_message("INFO: DVI_Update_Caret ", "Same file");
      int32_t l1, c1, l2, c2;
      // Stop points count lines and columns from 1, the buffer's text from 0. The region is
      // changed only if both ends can be converted.
      if (TextLine2Pos(buffer, fixed.line - 1, fixed.column - 1, &l1, &c1) &&
          TextLine2Pos(buffer, c.line - 1, c.column - 1, &l2, &c2)) {
        PS_message("INFO: DVI_Update_Caret ", "update source selection");
        EditPos a{l1, SatCol(c1)}, z{l2, SatCol(c2)};
        // The fixed end may come after the moving one when selecting backwards. The editor's
        // region is put in ascending order here, unlike the page's own two ends.
        if (l2 < l1 || (l2 == l1 && c2 < c1)) std::swap(a, z);
        ev->regStart = a;
        ev->regEnd = z;
      }
    }
  }
  // A stop point without a usable source position still gets the caret on the page, but there is
  // nothing to follow in the editor.
  if (p.line <= 0 || p.column < 0) {
    PS_message("DVI_Update_Caret ", "No Src");
    Set_SP_Caret(view, 1);
    return 0;
  }
  if (ev && buffer) {
    int32_t line, col;
    if (TextLine2Pos(buffer, p.line - 1, p.column - 1, &line, &col)) {
      ev->cursor.line = line;
      ev->cursor.col = SatCol(col);
    }
    // Shown without the focus: the caret keys go on moving the caret on the page.
    if (Edit_Hooks.ScrShowWindow) Edit_Hooks.ScrShowWindow(ev, 0);
    g_following = true;
    Update(ev);
    g_following = false;
    Set_SP_Caret(view, 1);
    return 1;
  }
  PS_message("DVI_Update_Caret: ", "calls Set_SP_Caret(); instead of update();");
  Set_SP_Caret(view, 1);
  return 1;
}

int DVI_Search(TeXView* view) {
  PageStops& s = Page_Stops;
  int before = -1, after = -1;
  // The search works on a copy, so the caret keeps its place when no stop point matches.
  PCursor c = view->caret_;
  if (!Find_SP_Matchers(s, c, &before, &after)) {
    char text[96];
    snprintf(text, sizeof text, "f=%d,l=%d,c=%d", c.file, c.line, c.column);
    PS_message("WARNING: Can't find Source for: ", text);
    return 0;
  }
  view->caret_ = c;
  if (c.index >= 0 && c.index < s.count) view->inMath_ = (s.stops[c.index].flags & SP_MATH) ? 1 : 0;
  Set_SP_Caret(view, 1);
  // Starting from the two matches, the range grows over neighbours whose code is below SP_BOX. The
  // left end halts on the first such stop point, the right end one past the last. If 3 to 7
  // qualify and 8 doesn't, a match at 5 gives 3 to 8. At the end of the table the last stop point
  // is taken.
  if (!view->editing_) {
    // View Mode: the word around the position becomes the selection.
    int start = before, end = after;
    while (start > 0 && s.stops[start - 1].code < SP_BOX) start--;
    while (end + 1 < s.count && s.stops[end].code < SP_BOX) end++;
    DVI_Hide_Selection(view, false);
    PCursor a{}, z{};
    a.index = start, z.index = end;
    SPoint2PCursor(s, a);
    SPoint2PCursor(s, z);
    view->selStart_ = a, view->selEnd_ = z;
    view->selection_ = true;
    view->Refresh(false);
    Announce_Selection(view, "DVI_Search");
  }
  return 0;
}

// Brings the page caret to a source position given from 0. Returns 1 if a jump was allowed and the
// position was found neither on the drawn pages nor by the search through the document. When
// jumping isn't allowed, a miss returns 0.
int update(TeXView* view, int line, int column, const char* file, int allowJump) {
  PageStops& s = Page_Stops;
  PCursor c = view->caret_;
  c.line = line + 1;
  c.column = column + 1;
  int result = 0;
  if (Search_StopPoint(s, c, file)) {
    view->caret_ = c;
    // The caret keeps the position that was asked for, whatever line and column the search left in
    // c.
    view->caret_.line = line + 1;
    view->caret_.column = column + 1;
    Set_SP_Caret(view, 1);
    view->inMath_ = (s.stops[c.index].flags & SP_MATH) ? 1 : 0;
    Set_TextMathMode(view->inMath_);
  } else if (allowJump) {
    DVI_Document* doc = view->Document();
    if (Sync_Source2Page_Range >= 1 && doc) {
      std::string relative = file ? file : "";
      const size_t dir = strlen(TeX_DocumentDir);
      // The document directory is cut off the front before the search: with "/doc/" as the
      // directory, "/doc/ch1.tex" is looked up as "ch1.tex". A file elsewhere keeps its full name.
      if (dir && relative.compare(0, dir, TeX_DocumentDir) == 0) relative.erase(0, dir);
      char text[PATH_MAX + 96];
      snprintf(text, sizeof text, "Search_Source_Info( dvi, %s , %d , %d , %d );", relative.c_str(), line + 1, column + 1,
               Sync_Source2Page_Range - 1);
      PS_message("INFO: Set_SRC_Caret: ", text);
      SrcInfo_Result* r;
      {
        OperandGuard guard;
        r = Search_SourceInfo_Page(doc, relative.c_str(), line + 1, column + 1, Sync_Source2Page_Range - 1);
      }
      // A result counts only if its distances before and after lie within these limits; one beyond
      // them is logged and treated as not found.
      if (r && r->page >= 0 && r->before >= -65535 && r->after < 65536) {
        snprintf(text, sizeof text, "Jump_Tp( %d , %d );", r->page, r->top);
        PS_message("INFO: Set_SRC_Caret: ", text);
        Jump_To(view, r->page, r->top);
        // The jump has met the request, so the wish is cleared here, ahead of the shared exit
        // below.
        if (view->caret_.index >= -1) TeX_SyncPreviewWish = 0;
        return 0;
      }
      if (r) {
        snprintf(text, sizeof text, "PreDiff=%d, PostDiff=%d", r->before, r->after);
        PS_message("INFO: Set_SRC_Caret: ", text);
      }
      PS_message("WARNING: update(): ", "Search_SourceInfo_Page has no found it.");
    } else {
      PS_message("WARNING: update(): ", "Search_StopPoint has no found it.");
    }
    result = 1;
  } else {
    PS_message("INFO: update(): ", "Search_StopPoint has no found it.");
  }
  // Remembers whether the preview still has to catch up with the source: 1 after a failed search,
  // 0 otherwise. A caret index below -1 leaves the wish as it was.
  if (view->caret_.index >= -1) TeX_SyncPreviewWish = result;
  return result;
}

// Works out where a caret step leads without moving anything. Returns -1 when there is no such
// place, including when the target found has no source line, so a caller can test a step
// beforehand.
int Caret_Step_Target(int step, int i) {
  const PageStops& s = Page_Stops;
  if (s.count <= 0 || i < 0 || i >= s.count) return -1;
  auto lined = [&](int k) { return k >= 0 && k < s.count && s.stops[k].line >= 1; };
  int target = -1;
  switch (step) {
    case CARET_PREV_SOURCE: target = i >= 1 ? Source_Run_Start(s, i) : -1; break;
    case CARET_NEXT_SOURCE: target = i + 1 < s.count ? Next_Source_SP(s, i) : -1; break;
    case CARET_WORD_LEFT: target = Prev_Word_SP(s, i); break;
    case CARET_WORD_RIGHT: target = Next_Word_SP(s, i); break;
    case CARET_LINE_START: {
      // Walks back while x doesn't increase. A larger x means the end of the line above: with stop
      // points at 300, 50, 80 and 120 and the caret on 120, the walk passes 80 and halts on 50. A
      // stop point without a source line ends it too. The case for the line's end mirrors this.
      int left = s.stops[i].x;
      for (int k = i - 1; k >= 0 && lined(k); k--) {
        if (s.stops[k].x > left) break;
        left = s.stops[k].x;
        target = k;
      }
      break;
    }
    case CARET_LINE_END: {
      int right = s.stops[i].x;
      for (int k = i + 1; k < s.count && lined(k); k++) {
        if (s.stops[k].x < right) break;
        right = s.stops[k].x;
        target = k;
      }
      break;
    }
    case CARET_LINE_UP:
    case CARET_LINE_DOWN: {
      const StopPoint& p = s.stops[i];
      // Takes the stop point with the smallest sum of horizontal and vertical distance, and
      // ignores those 1000 pixels or more away. On equal distances the earlier one in the table
      // wins.
      int64_t best = 1000;
      const bool up = step == CARET_LINE_UP;
      for (int k = up ? 0 : i + 1; k < (up ? i : s.count); k++) {
        const StopPoint& q = s.stops[k];
        if (q.line < 1) continue;
        // Moving up needs a baseline above the current upper edge, and moving down an upper edge
        // below the current baseline. This keeps raised or lowered symbols of the same line from
        // counting as another line.
        if (up ? !(q.y < p.y - p.width) : !(q.y - q.width > p.y)) continue;
        const int64_t d = std::abs(int64_t{q.x} - p.x) + std::abs(int64_t{q.y} - p.y);
        if (d < best) best = d, target = k;
      }
      break;
    }
    default: break;
  }
  return lined(target) ? target : -1;
}

int Caret_Step(TeXView* view, int step, int selectionMode) {
  const int target = Caret_Step_Target(step, view->caret_.index);
  if (target < 0) return 0;
  return DVI_Update_Caret(view, target, selectionMode);
}

int Caret_At_Point(TeXView* view, int x, int y) {
  const int i = Find_Nearest_SP(Page_Stops, x, y, false);
  if (i < 0) return 0;
  // Mode -1 leaves the selection alone. The result tells whether a stop point was near, not
  // whether it had a source.
  DVI_Update_Caret(view, i, -1);
  return 1;
}

// ---- Searches and links ------------------------------------------------------------------------

int DVI_Search_Text(TeXView* view, const void* text, int length, const uint16_t* map) {
  DVI_Document* doc = view->Document();
  if (!doc || length <= 0) return 0;
  const PageStops& s = Page_Stops;
  // The search starts from the caret's page if the caret stands on a stop point, and otherwise
  // from the page shown.
  const int page = view->caret_.page >= 0 && view->caret_.index >= 0 ? view->caret_.page : view->layout.page;
  int count = 0;
  const int first = FirstPointOfPage(s, page);
  // Counts the character stop points from the page's start up to the caret. Passed in r.last, the
  // count tells the search how far into the page it begins, so that repeating a search moves on.
  if (first >= 0)
    for (int k = first; k < view->caret_.index && k < s.count; k++) count += s.stops[k].code < SP_BOX ? 1 : 0;
  SearchRecord r{};
  r.text = text;
  r.length = length;
  r.page = page;
  r.last = count;
  char line[64];
  snprintf(line, sizeof line, "page=%d, Cnt=%d", page, count);
  PS_message("INFO: DVI_Search_Text from ", line);
  int found;
  {
    OperandGuard guard;
    found = Search_Text_Page(doc, &r, map);
  }
  if (found != 1 || r.page < 0) return 0;
  // Pushed only after a hit and before the page changes, so the history leads back to where the
  // search began and a miss leaves no record.
  Push_DVIState(view);
  snprintf(line, sizeof line, "Page=%d, Top=%d", r.page, r.top);
  PS_message("Jumps to: ", line);
  ViewLayout& v = view->layout;
  v.page = r.page;
  TeX_View.page = r.page;
  doc->page = r.page;
  UpdatePageCommands(view, "Jump_To");
  v.scrollY = Saturate(std::trunc(static_cast<double>(r.top) * v.pixelsPerPoint * v.zoom));
  Update_Scrollbars(view);
  // The hit is kept as a document, page, start and length, since the stop points of the new page
  // belong to a later drawing. It is set after the jump, and a length below 0 is raised to 0.
  view->pendingFind_ = TeXView::FoundText{doc, r.page, r.first, std::max(r.last - r.first, 0)};
  return 1;
}

int Goto_Label(TeXView* view, const char* label) {
  Log("INFO: Goto_Label = ", label, 3);
  DVI_Document* doc = view->Document();
  SearchRecord r{};
  r.text = label;
  r.page = 0;
  if (!doc || !Guarded_Search_Label(doc, &r, 0) || r.page < 0) {
    Log("ERROR: Goto_Label - Not found label = ", label, 5);
    return 0;
  }
  // Recorded once the label is known to exist and before the jump, so a bad link adds nothing to
  // the history.
  Push_DVIState(view);
  Jump_To(view, r.page, r.top);
  if (view->editing_) {
    char name[257];
    SourceName(r.file, name, sizeof name);
    char text[64];
    snprintf(text, sizeof text, "l:%d, c:%d f:", r.line, r.column);
    PS_message(std::string("INFO: Goto_Label - ").append(text).c_str(), name);
    PSEditBuffer* buffer = r.file ? TeXFile_Buffer(r.file) : nullptr;
    if (buffer && buffer->firstView) {
      PSEdit_CurrentBuffer = buffer;
      PSEdit_CurrentView = buffer->firstView;
      Bind_Preview_SourceView(buffer->firstView);
      int32_t line, col;
      // The label's line and column count from 1. The lower limit of 0 covers a record that has
      // none.
      if (TextLine2Pos(buffer, std::max(r.line - 1, 0), std::max(r.column - 1, 0), &line, &col)) {
        buffer->firstView->cursor.line = line;
        buffer->firstView->cursor.col = SatCol(col);
      }
      // Called with 1, where DVI_Update_Caret passes 0: following a label while editing is meant
      // to continue in the source window.
      if (Edit_Hooks.ScrShowWindow) Edit_Hooks.ScrShowWindow(buffer->firstView, 1);
      if (Update(buffer->firstView)) Set_SP_Caret(view, 1);
    }
    Post_FrameRestoreFocus();
  }
  return 1;
}

int CallEditor(TeXView* view, const char* special) {
  // The parsed action alone decides what is done with the link's text. It reaches the script as a
  // string operand of a fixed procedure, and a refused command is only logged.
  const HyperAnchor a = Parse_HyperAnchor(special);
  switch (a.action) {
    case HYPER_NONE: break;
    case HYPER_CALL_EDITOR:
      PS_message("Send Commands to Editor: ", a.value.c_str());
      // PS_pushstring returns nonzero on failure. The procedure is then left out, as it would take
      // some other value from the stack as its operand.
      if (!PS_pushstring(a.value.c_str(), 1)) RunProcedure("CallEditor", 1);
      break;
    case HYPER_REFUSED:
      Log("WARNING: A link's command is refused (it would be a command line): ", a.value.c_str(), 4);
      break;
    case HYPER_GOTO_LABEL: Goto_Label(view, a.value.c_str()); break;
    case HYPER_SHELL:
      if (!PS_pushstring(a.value.c_str(), 1)) RunProcedure("HyperShell", 1);
      break;
    case HYPER_BOOKMARK:
      if (!PS_pushstring(a.value.c_str(), 1)) RunProcedure("$DefineBookMark", 1);
      break;
    case HYPER_NO_ADDRESS: PS_message("Loss address/name for hyperkey:", a.attribute.c_str()); break;
  }
  return 0;
}

// ---- The editor's side ---------------------------------------------------------------------------

namespace {
Viewport* g_previewSourceView = nullptr;
}  // namespace

Viewport* Preview_SourceView() {
  // The view may have been closed since it was bound, so it is checked on each request and
  // forgotten once detached. Code here should ask this function and not use the pointer directly.
  if (g_previewSourceView && !Is_ViewAttached(g_previewSourceView)) g_previewSourceView = nullptr;
  return g_previewSourceView;
}
void Bind_Preview_SourceView(Viewport* v) {
  // A null or detached view is ignored and the earlier binding stays; Clear_Preview_SourceView is
  // the way to remove it.
  if (v && Is_ViewAttached(v)) g_previewSourceView = v;
}
void Clear_Preview_SourceView() { g_previewSourceView = nullptr; }

bool Preview_RegionRunsForward() {
  // An empty region doesn't run forward, as the columns must differ on the same line. Without a
  // bound view the answer is false.
  const Viewport* v = Preview_SourceView();
  return v && (v->regStart.line < v->regEnd.line || (v->regStart.line == v->regEnd.line && v->regStart.col < v->regEnd.col));
}

void Adjust_Preview_Selection() { Adjust_View_Selection(Preview_SourceView()); }

void Adjust_View_Selection(Viewport* v) {
  if (!v || !v->buffer) return;
  // Adjust_Selection works on 64-bit positions, so the ends are widened first and saturated when
  // they are written back.
  int64_t l1 = v->regStart.line, c1 = v->regStart.col, l2 = v->regEnd.line, c2 = v->regEnd.col;
  Adjust_Selection(v->buffer, &l1, &c1, &l2, &c2);
  v->regStart = EditPos{SatLine(l1), SatCol(c1)};
  v->regEnd = EditPos{SatLine(l2), SatCol(c2)};
  v->regionType = 0;
}

// ---- The selection from the source side ---------------------------------------------------------------

int Search_Selection(TeXView* view, const char* file) {
  // Looks for the stop points that cover the stored source range and makes them the ends of the
  // page selection. A null file keeps the stored name, which is how Complete_Source_Selection
  // resumes a pending search. When nothing is found, the old ends remain.
  TeXView::SourceSelection& q = view->sourceSelection_;
  if (file) q.file = file;
  PS_message("INFO: Search_Selection file: ", q.file.empty() ? "(undefined source)" : q.file.c_str());
  const PageStops& s = Page_Stops;
  auto carries = [&](int i, int line, int column) {
    return i >= 0 && i < s.count && s.stops[i].line == line && s.stops[i].column == column;
  };
  // If both ends already stand on the exact positions, the scan is skipped. A pending range takes
  // the full scan, since its ends were reset.
  if (!q.pending && carries(view->selStart_.index, q.line1, q.column1) &&
      carries(view->selEnd_.index, q.line2, q.column2))
    return 1;
  // Less than or equal, so stop points exactly on either end of the range are included.
  auto before = [](int l1, int c1, int l2, int c2) { return l1 < l2 || (l1 == l2 && c1 <= c2); };
  int first = -1, last = -1;
  int32_t knownFile = -1;
  bool fileMatches = false;
  for (int i = 0; i < s.count; i++) {
    const StopPoint& p = s.stops[i];
    if (p.line <= 0) continue;
    if (!before(q.line1, q.column1, p.line, p.column) || !before(p.line, p.column, q.line2, q.column2)) continue;
    if (!q.file.empty()) {
      // The file's name is read again only when the file changes between stop points.
      if (p.file != knownFile) {
        char name[257] = "";
        fileMatches = p.file != 0 && Document_SourceName(p.file, name, sizeof name) &&
                      Compare_Path(q.file.c_str(), name) == 0;
        knownFile = p.file;
      }
      if (!fileMatches) continue;
    }
    if (first < 0) first = i;
    last = i;
  }
  if (first < 0) return 0;
  PCursor a{}, z{};
  a.index = first, z.index = last;
  SPoint2PCursor(s, a);
  SPoint2PCursor(s, z);
  // Side 0 marks an end whose stop point carries exactly the wanted position, side 1 one where the
  // nearest stop point inside the range had to serve.
  a.side = carries(first, q.line1, q.column1) ? 0 : 1;
  z.side = carries(last, q.line2, q.column2) ? 0 : 1;
  view->selStart_ = a;
  view->selEnd_ = z;
  return 1;
}

int Set_Source_Selection(TeXView* view, int line1, int column1, int line2, int column2, bool deferred,
                         const char* file) {
  TeXView::SourceSelection& q = view->sourceSelection_;
  q.line1 = line1 + 1, q.column1 = column1 + 1, q.line2 = line2 + 1, q.column2 = column2 + 1;
  q.pending = false;
  const bool was = view->selection_;
  if (view->selection_) {
    view->selection_ = false;
    view->Refresh(false);
  }
  // An empty or backward range matches neither branch below, so the selection stays off. This is
  // how a caller clears it.
  const bool forward = line1 < line2 || (line1 == line2 && column1 < column2);
  if (forward && deferred) {
    // When deferred, the range is only noted: the selection is switched on with blank ends, and
    // Complete_Source_Selection finds them after the pages are drawn.
    q.file = file ? file : "";
    q.pending = true;
    view->selStart_ = PCursor{};
    view->selEnd_ = PCursor{};
    view->selection_ = true;
    view->Refresh(false);
  } else if (forward && Search_Selection(view, file)) {
    view->selection_ = true;
    view->Refresh(false);
  }
  // Reports a switch between on and off. A selection that just moved returns 0, so the region
  // commands aren't announced again without need.
  return view->selection_ != was ? 1 : 0;
}

// A pending source selection, once the pages are drawn: found, or switched off when its stop
// points lie on no drawn page.
void Complete_Source_Selection(TeXView* view) {
  TeXView::SourceSelection& q = view->sourceSelection_;
  if (!view->selection_ || !q.pending) return;
  // The pending mark must still be set during this call, because it keeps Search_Selection from
  // accepting the old ends.
  if (Search_Selection(view, nullptr)) {
    q.pending = false;
    return;
  }
  q.pending = false;
  view->selection_ = false;
  Announce_Selection(view, "disabled due to losted page at Display_Paint");
}


// The source window's region shown on the pages: a region the source side changed (not one the
// page's own caret or tools set, and not while a mouse tool runs).  A region of a kind other than
// the ordinary one is shown as none.
void Follow_Source_Region(Viewport* v, bool edited) {
  static const Viewport* lastView = nullptr;
  static EditPos lastStart{-1, -1}, lastEnd{-1, -1};
  static int lastType = -1;
  if (!v || !v->buffer) return;
  const bool changed = v != lastView || v->regStart.line != lastStart.line || v->regStart.col != lastStart.col ||
                       v->regEnd.line != lastEnd.line || v->regEnd.col != lastEnd.col || v->regionType != lastType;
  // Remembered before the exits below, so a region set by the page's own caret is noted as known
  // and isn't sent back to the page on the next call.
  lastView = v, lastStart = v->regStart, lastEnd = v->regEnd, lastType = v->regionType;
  if (!changed || g_following || !wxTheView || wxTheView->tools_ || !wxTheView->Document()) return;
  const bool empty = v->regionType != 0 || (v->regStart.line == v->regEnd.line && v->regStart.col == v->regEnd.col);
  if (empty && !wxTheView->selection_) return;
  PS_message("update(): ", "Transfer changed selection to Preview");
  // Left at zero for a region of another kind. Such a range is empty, and Set_Source_Selection
  // then clears the selection.
  int64_t l1 = 0, c1 = 0, l2 = 0, c2 = 0;
  if (v->regionType == 0) {
    Pos2TextLineCol(v->buffer, v->regStart.line, v->regStart.col, &l1, &c1);
    Pos2TextLineCol(v->buffer, v->regEnd.line, v->regEnd.col, &l2, &c2);
  }
  // The upper limit leaves room for the 1 that Set_Source_Selection adds.
  auto clamp = [](int64_t x) { return static_cast<int>(std::clamp<int64_t>(x, 0, INT_MAX - 1)); };
  // After an edit the search is deferred, as the stop points still describe the text before the
  // change.
  if (Set_Source_Selection(wxTheView, clamp(l1), clamp(c1), clamp(l2), clamp(c2), edited, v->buffer->name)) {
    Announce_Selection(wxTheView, "update()");
  }
}

int PageView_FollowEditor(Viewport* v, bool edited) {
  int result = 0;
  static const PSEditBuffer* lastBuffer = nullptr;
  static int32_t lastLine = -1, lastCol = -1;
  if (wxTheView && v && v->buffer && !g_following) {
    // The cursor is compared with that of the last call, so repeated calls without movement don't
    // pull the page back after the reader has scrolled.
    const bool moved = v->buffer != lastBuffer || v->cursor.line != lastLine || v->cursor.col != lastCol;
    lastBuffer = v->buffer, lastLine = v->cursor.line, lastCol = v->cursor.col;
    if (moved && wxTheView->Document()) {
      int64_t line = v->cursor.line, col = v->cursor.col;
      Pos2TextLineCol(v->buffer, line, col, &line, &col);
      result = update(wxTheView, static_cast<int>(std::min<int64_t>(line, INT_MAX)),
                      static_cast<int>(std::min<int64_t>(col, INT_MAX)), v->buffer->name, 1);
    }
  }
  // Runs even if the cursor hasn't moved, since the region can change on its own, and after
  // update() so that the caret is placed first. A null view is accepted here.
  Follow_Source_Region(v, edited);
  Update_Editor_Status(v);
  return result;
}
