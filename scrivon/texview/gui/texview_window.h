// The page view window's class, shared by the files of the window (painting, keys and
// scrolling; caret, selection and navigation; the operator set).  Private to texview_gui.
#pragma once

#include <wx/wx.h>
#include <wx/caret.h>
#include <wx/overlay.h>

#include "dvi/dvidoc.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "texview/pagecache.h"
#include "texview/pageview.h"
#include "texview/pagestops.h"
#include "texview/texrun.h"
#include "texview/viewlayout.h"

class TeXView : public wxWindow {
 public:
  TeXView(wxWindow* parent, int editing, wxWindowID id, const wxPoint& pos, const wxSize& size)
      : wxWindow(parent, id, pos, size, wxVSCROLL | wxHSCROLL | wxCLIP_CHILDREN | wxWANTS_CHARS, "TeXView") {
    editing_ = editing;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (editing_) {
      auto* caret = new wxCaret(this, 3, 10);
      SetCaret(caret);
      caret->Move(-10, -10);
      caret->Show();
    }
    wxTheView = this;
    Init_View_Layout(layout, PageSize[0], PageSize[1]);
    caret_ = PCursor{0, 0, -1, 0, 0, -2, 0};
    Bind(wxEVT_PAINT, &TeXView::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    Bind(wxEVT_SIZE, &TeXView::OnSize, this);
    Bind(wxEVT_KEY_DOWN, &TeXView::OnKeyDown, this);
    Bind(wxEVT_KEY_UP, &TeXView::OnKeyUp, this);
    Bind(wxEVT_CHAR, &TeXView::OnChar, this);
    Bind(wxEVT_MOUSEWHEEL, &TeXView::OnMouseWheel, this);
    Bind(wxEVT_LEFT_DOWN, &TeXView::OnLeftDown, this);
    Bind(wxEVT_RIGHT_DOWN, &TeXView::OnRightDown, this);
    Bind(wxEVT_LEFT_UP, &TeXView::OnButtonUp, this);
    Bind(wxEVT_RIGHT_UP, &TeXView::OnButtonUp, this);
    Bind(wxEVT_MOTION, &TeXView::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &TeXView::OnCaptureLost, this);
    Bind(wxEVT_SET_FOCUS, &TeXView::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &TeXView::OnFocus, this);
    for (wxEventType t : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
                          wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK,
                          wxEVT_SCROLLWIN_THUMBRELEASE})
      Bind(wxEventTypeTag<wxScrollWinEvent>(t), &TeXView::OnScroll, this);
  }
  ~TeXView() override {
    if (wxTheView == this) wxTheView = nullptr;
    Clear_PageCache();
  }

  ViewLayout layout;
  int editing_ = 0;
  bool focus_ = false;
  int wheel_ = 0;
  PCursor caret_{};
  bool selection_ = false;
  // The selection's ends (caret_ is one of them while it is shown).
  PCursor selStart_{}, selEnd_{};
  // The caret's stop point carries the mathematics flag; -2 before the first placement.
  int inMath_ = -2;
  ViewHistory history_;
  // The source range marked by dvi.selectsrcinfo (-1: none).
  int markBefore_ = -1, markAfter_ = -1;
  // The hit of the last text search, made the selection when its page is painted.
  struct FoundText {
    DVI_Document* document = nullptr;
    int page = -1, skip = 0, take = 0;
  } pendingFind_;

  // The mouse tools: at most one active (1 text, 2 hand, 4 tracking), each with its state.
  int tools_ = 0;
  struct TextToolState {
    PCursor anchor{}, current{};
  } textTool_;
  struct HandToolState {
    int sx, sy, lx, ly, scrollX, scrollY, rangeX, rangeY;
    bool moved;
  } hand_{};
  struct TrackToolState {
    int mode, cw, ch, sx, sy, cx, cy;  // mode 0 zoom, 1 snapshot, 2 measure
  } track_{};
  wxOverlay overlay_;
  // The source region shown as the selection (1-based lines and columns) and its file; pending
  // while an edit's pages are still to be drawn (the next paint finds its stop points).
  struct SourceSelection {
    int line1 = 0, column1 = 0, line2 = 0, column2 = 0;
    std::string file;
    bool pending = false;
  } sourceSelection_;
  wxPoint measure_;         // the measuring anchor (Shift held: readouts relative to it)
  wxRect label_;            // the measure label last drawn
  std::string labelText_;

  DVI_Document* Document() const { return TeX_View.document; }
  // The page count of the shown document, -1 without one.
  int Pages() const { return TeX_View.document ? TeX_View.document->pages : -1; }

  // The geometry from the graphics module's page size, the zoom kept.
  void Geometry() {
    layout.pointsWidth = PageSize[0];
    layout.pointsHeight = PageSize[1];
    layout.zoom = TeX_View.zoom > 0 ? TeX_View.zoom : 1.0f;
    Compute_Layout(layout);
  }

  void UpdateBars() {
    Clamp_Scroll(layout);
    DVI_Document* doc = Document();
    ScrollBarState v = Vertical_Bar(layout, doc ? doc->pages : -1);
    SetScrollbar(wxVERTICAL, v.position, v.thumb, v.range);
    ScrollBarState h = Horizontal_Bar(layout);
    SetScrollbar(wxHORIZONTAL, std::max(h.position, 0), h.thumb, h.range);
  }

  // Caret box: the caret's place while the window has no focus, painted over the pages.
  wxRect CaretBox() const {
    wxCaret* c = GetCaret();
    if (!c || !editing_ || focus_) return wxRect();
    wxPoint p = c->GetPosition();
    wxSize s = c->GetSize();
    return wxRect(p.x - 1, p.y - 1, s.x + 2, s.y + 2);
  }

  void Move_Caret(int x, int y, int w, int h) {
    wxCaret* c = GetCaret();
    if (!editing_ || !c) return;
    wxRect before = CaretBox();
    c->Move(x, y);
    if (w > 0 && h > 0) c->SetSize(w, h);
    if (!focus_) {
      if (!before.IsEmpty()) RefreshRect(before, false);
      RefreshRect(CaretBox(), false);
    }
  }

  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent& e) {
    wxSize s = GetClientSize();
    layout.clientWidth = s.x, layout.clientHeight = s.y;
    UpdateBars();
    Refresh(false);
    e.Skip();
  }
  // TeXView_Focus_Event: in Edit Mode with a caret the caret box shows while the focus is away.
  void OnFocus(wxFocusEvent& e) {
    if (editing_ && GetCaret() && GetCaret()->IsVisible()) {
      wxRect box = CaretBox();
      focus_ = e.GetEventType() == wxEVT_SET_FOCUS;
      if (box.IsEmpty()) box = CaretBox();
      if (!box.IsEmpty()) RefreshRect(box, false);
    }
    e.Skip();
  }
  void OnScroll(wxScrollWinEvent& e);
  void OnMouseWheel(wxMouseEvent& e);
  // A click: a link's "html:" special is followed, elsewhere the caret goes to the nearest
  // character (Shift extends the selection).
  void OnLeftDown(wxMouseEvent& e);
  void OnRightDown(wxMouseEvent& e);
  void OnButtonUp(wxMouseEvent& e);
  void OnMotion(wxMouseEvent& e);
  void OnCaptureLost(wxMouseCaptureLostEvent& e);
  // The end of a button event: with focus by click the page view becomes the stable focus and the
  // event goes on to the GUI library.
  void ButtonFocus(wxMouseEvent& e);
  void OnKeyDown(wxKeyEvent& e);
  void OnKeyUp(wxKeyEvent& e);
  void OnChar(wxKeyEvent& e);
  // dvi.scroll: horizontal, code, amount.
  void Scroll(bool horizontal, int code, int amount);
  int DVI_Edit_BkSp(bool toClipboard, bool word);
  int DVI_Edit_Del(bool toClipboard, bool word);
};

