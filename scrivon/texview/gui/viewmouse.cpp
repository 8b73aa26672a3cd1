// The page view's mouse: the pointer's cursor and status readouts, the text, hand and tracking
// tools (zoom to a rectangle, snapshot, measure), and the button-up events of the start-up script.
// Rubber bands are drawn on an overlay, so the page pixels come back when a band goes.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/dcclient.h>
#include <wx/overlay.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "dvi/dvidoc.h"
#include "dvi/dviview.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "pskernel/psmessage.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "texview/pagesource.h"
#include "texview/pageview_set.h"
#include "texview_window.h"
#include "viewexport.h"
#include "viewnav.h"

namespace {

enum { TOOL_TEXT = 1, TOOL_HAND = 2, TOOL_TRACK = 4 };
constexpr int kMoveThreshold = 5;

void Log(const char* prefix, const char* text, int level) {
  char joined[512];
  snprintf(joined, sizeof joined, "%s%s", prefix ? prefix : "", text ? text : "");
  TNSMessage(PS_programprefix(), joined, level);
}

int MouseModifiers(const wxMouseEvent& e) {
  return (e.ControlDown() ? 1 : 0) | (e.AltDown() ? 2 : 0) | (e.ShiftDown() ? 4 : 0);
}

// The link area under (x, y): its kind (0 none) and the text of its special (at most 256 bytes).
int LinkAt(TeXView* view, int x, int y, char* text, int size) {
  text[0] = 0;
  const PageStops& s = Page_Stops;
  for (int i = 0; i < s.regionCount; i++) {
    const PageRegion& r = s.regions[i];
    if (r.kind == 0 || r.kind == 6 || x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
    if (view->Document()) Document_Special(view->Document(), r.position, text, size);
    return r.kind;
  }
  return 0;
}

void Release(TeXView* view, const char* tool) {
  if (view->HasCapture())
    view->ReleaseMouse();
  else
    Log("WARNING: Window has no mouse capture at end of ", tool, 4);
  view->SetCursor(wxNullCursor);
}

// The decimals of the readouts follow the points a pixel shows.
const char* Format(float pointsPerPixel, bool size) {
  if (pointsPerPixel <= 0.05f) return size ? "%4.2f x %4.2f %s" : "%4.2f,%4.2f %s";
  if (pointsPerPixel <= 0.5f) return size ? "%4.1f x %4.1f %s" : "%4.1f,%4.1f %s";
  return size ? "%4.0f x %4.0f %s" : "%4.0f,%4.0f %s";
}

std::string g_field306, g_field307;
void Field(int id, const std::string& text) {
  (id == 306 ? g_field306 : g_field307) = text;
  Status_FieldText(id, text.c_str());
}

}  // namespace

wxColour Selection_Colour() {
  const uint32_t a = Get_DVI_Color(5), b = Get_DVI_Color(4), c = a ^ b;
  return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 255);
}

int Position_Text(TeXView* view, int x, int y, bool relative) {
  const PageStops& s = Page_Stops;
  for (int k = 0; k < s.pageCount; k++) {
    const PageRect& r = s.pages[k];
    if (x < r.left || x > r.right || y < r.top || y > r.bottom || r.right <= r.left || r.bottom <= r.top) continue;
    DVI_Document* doc = view->Document();
    const int n = doc ? doc->pages : 0;
    const int i = r.page;
    char text[96];
    const int c0 = doc && doc->count0 && i < n ? doc->count0[i] : i + 1;
    if (i >= n || c0 == i + 1)
      snprintf(text, sizeof text, "%d / %d", i + 1, n);
    else
      snprintf(text, sizeof text, "%d(%d) / %d", c0, i + 1, n);
    std::string page = text;
    if (doc && doc->dvibuf && doc->dvibuf->pause != 0) page += "+";
    Field(306, page);
    const bool up = (DVI_View.flags & (1u << 13)) != 0;
    const int ox = relative ? view->measure_.x : r.left;
    const int oy = relative ? view->measure_.y : up ? r.bottom : r.top;
    const float f = PageView_Settings.unitsPerInch;
    const float px = (x - ox) * r.width / (r.right - r.left) / 72.0f * f;
    float py = (y - oy) * r.height / (r.bottom - r.top) / 72.0f * f;
    if (up) py = -py;
    snprintf(text, sizeof text, Format(r.width / (r.right - r.left), false), px, py,
             PageView_Settings.measureUnit.c_str());
    Field(307, text);
    return i;
  }
  Field(306, "");
  Field(307, "");
  return -1;
}

int Size_Text(char* text, int size, int w, int h) {
  const PageStops& s = Page_Stops;
  if (s.pageCount < 1 || size < 1) return 0;
  const PageRect& r = s.pages[0];
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  const float f = PageView_Settings.unitsPerInch;
  const float sw = w * r.width / (r.right - r.left) / 72.0f * f;
  const float sh = h * r.height / (r.bottom - r.top) / 72.0f * f;
  const int n = snprintf(text, size, Format(r.width / (r.right - r.left), true), sw, sh,
                         PageView_Settings.measureUnit.c_str());
  return std::min(n, size - 1);
}

// ---- The text tool ----------------------------------------------------------------------------------

namespace {

bool Text_Tool_Start(TeXView* view, int x, int y) {
  if (Page_Stops.count < 1) return false;
  const int i = Find_Nearest_SP(Page_Stops, x, y, false);
  if (i < 0) return false;
  // The anchor: the caret on the nearest character, any selection removed.
  DVI_Update_Caret(view, i, 0);
  view->textTool_.anchor = view->caret_;
  view->textTool_.current = view->caret_;
  view->SetCursor(*PageView_Cursors[1]);
  if (!view->HasCapture()) view->CaptureMouse();
  return true;
}

bool SameFile(const PCursor& a, const PCursor& b) {
  char first[257] = "", second[257] = "";
  Document_SourceName(a.file, first, sizeof first);
  Document_SourceName(b.file, second, sizeof second);
  return strcasecmp(first, second) == 0;
}

// The source range of a drag from begin to end as the region of the editor's current view, widened
// until its groups balance; how many of the two positions were converted.
int Select_Source_Region(const PCursor& begin, const PCursor& end) {
  Viewport* ev = PSEdit_CurrentView;
  if (!ev || !ev->buffer) return 0;
  PSEditBuffer* b = ev->buffer;
  int converted = 0;
  int32_t line, col;
  if (TextLine2Pos(b, begin.line - 1, begin.column - 1, &line, &col)) {
    ev->regStart = EditPos{line, SatCol(col)};
    converted++;
  }
  if (TextLine2Pos(b, end.line - 1, end.column - 1, &line, &col)) {
    ev->regEnd = EditPos{line, SatCol(col)};
    converted++;
  }
  Log("Adjust Selection: ", "[Begin]", 1);
  Adjust_View_Selection(ev);
  Log("Adjust Selection: ", "[End]", 1);
  return converted;
}

void Text_Tool(TeXView* view, int x, int y, bool final) {
  TeXView::TextToolState& t = view->textTool_;
  PCursor2SPoint(Page_Stops, t.anchor);
  PCursor2SPoint(Page_Stops, t.current);
  const int i = Find_Nearest_SP(Page_Stops, x, y, false);
  if (i >= 0 && i != t.current.index) {
    // The selection grows or shrinks to the new point from the anchor.
    DVI_Update_Caret(view, i, 1);
    t.current = view->caret_;
  }
  if (!final) return;
  int converted = 0;
  const bool moved = t.anchor.page != t.current.page || t.anchor.offset != t.current.offset;
  if (moved && !SameFile(t.anchor, t.current)) {
    PS_message("WARNING: Selection among different files is disabled", "");
    DVI_Hide_Selection(view, true);
    if (t.anchor.index >= 0) DVI_Update_Caret(view, t.anchor.index, 0);
    t.current = t.anchor;
  } else if (!moved) {
    DVI_Hide_Selection(view, true);
  } else {
    const bool forward = t.anchor.page < t.current.page ||
                         (t.anchor.page == t.current.page && t.anchor.offset < t.current.offset);
    converted = Select_Source_Region(forward ? t.anchor : t.current, forward ? t.current : t.anchor);
    Announce_Selection(view, "Text_Tool");
  }
  Release(view, "Text_Tool");
  if (converted > 0) {
    // The source window shows the region the drag selected.
    Viewport* ev = PSEdit_CurrentView;
    ev->buffer->modLine = ev->buffer->lineCount;
    ev->buffer->modCol = 0;
    Update(ev);
  }
}

// ---- The hand tool ---------------------------------------------------------------------------------

bool Hand_Tool_Start(TeXView* view, int x, int y) {
  TeXView::HandToolState& h = view->hand_;
  const ViewLayout& v = view->layout;
  h = {};
  h.sx = h.lx = x, h.sy = h.ly = y;
  h.scrollX = v.scrollX, h.scrollY = v.scrollY;
  h.rangeX = v.virtualWidth - v.clientWidth < 2 ? 0 : v.virtualWidth - v.clientWidth;
  // The page pitch when the pages scroll on into each other, else what of the page lies outside.
  const int span = v.continuous && view->Pages() > 1 ? v.pitch : v.pitch - v.clientHeight;
  h.rangeY = span < 2 ? 0 : span;
  if (h.rangeX < 2 && h.rangeY < 2) return false;
  h.moved = false;
  view->SetCursor(*PageView_Cursors[7]);
  if (!view->HasCapture()) view->CaptureMouse();
  return true;
}

// The scroll position from the drag so far: the page moves with the pointer.
void Hand_Tool(TeXView* view, int x, int y, bool final) {
  TeXView::HandToolState& h = view->hand_;
  ViewLayout& v = view->layout;
  if (x != h.lx || y != h.ly) {
    if (std::abs(x - h.sx) >= kMoveThreshold || std::abs(y - h.sy) >= kMoveThreshold) h.moved = true;
    v.scrollX = h.scrollX - (x - h.sx);
    int sy = h.scrollY - (y - h.sy);
    const int pages = view->Pages();
    if (v.continuous && pages > 0 && v.pitch > 0) {
      while (sy < 0 && v.page > 0) {
        v.page--, sy += v.pitch, h.scrollY += v.pitch;
        UpdatePageCommands(view, "Hand_Tool--");
      }
      while (sy >= v.pitch && v.page + 1 < pages) {
        v.page++, sy -= v.pitch, h.scrollY -= v.pitch;
        UpdatePageCommands(view, "Hand_Tool++");
      }
    }
    v.scrollY = sy;
    Update_Scrollbars(view);
    view->Refresh(false);
    view->Update();
  }
  h.lx = x, h.ly = y;
  if (final) Release(view, "Hand_Tool");
}

// ---- The tracking tool ------------------------------------------------------------------------------

wxRect Band(const TeXView::TrackToolState& t) {
  return wxRect(std::min(t.sx, t.cx), std::min(t.sy, t.cy), std::abs(t.cx - t.sx), std::abs(t.cy - t.sy));
}

void Rubber_Band(TeXView* view, bool draw) {
  TeXView::TrackToolState& t = view->track_;
  if (t.sx == t.cx && t.sy == t.cy && draw) return;
  wxClientDC dc(view);
  wxDCOverlay overlay(view->overlay_, &dc);
  overlay.Clear();
  if (!draw) return;
  const wxRect r = Band(t);
  if (t.mode == 0) {
    dc.SetPen(wxPen(*wxRED, 2, wxPENSTYLE_SHORT_DASH));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
  } else if (t.mode == 1) {
    dc.SetPen(wxPen(wxColour(192, 192, 192), 1));
    wxColour c = Selection_Colour();
    dc.SetBrush(wxBrush(wxColour(c.Red(), c.Green(), c.Blue(), 96)));
  } else {
    dc.SetPen(wxPen(*wxRED, 1, wxPENSTYLE_LONG_DASH));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
  }
  dc.DrawRectangle(r);
  if (t.mode != 2) return;
  // The size label beside the pointer, kept inside the window.
  char text[96];
  Size_Text(text, sizeof text, r.width, r.height);
  const wxSize ts = dc.GetTextExtent(wxString::FromUTF8(text));
  int lx = t.cx + 5, ly = t.cy + 5;
  if (lx + ts.x + 8 > t.cw) lx = t.cw - ts.x - 3 - 8;
  if (lx < 0) lx = 0;
  if (ly + ts.y + 8 > t.ch) ly = t.ch - ts.y - 3 - 8;
  if (ly < 0) ly = 0;
  dc.SetPen(wxPen(wxColour(192, 192, 192), 2));
  dc.DrawLine(t.cx, t.cy, lx, ly);
  const uint32_t paper = Get_DVI_Color(8) ? Get_DVI_Color(8) : 0xFFFFFF;
  dc.SetPen(wxPen(wxColour(192, 192, 192), 1));
  dc.SetBrush(wxBrush(wxColour(paper & 0xFF, (paper >> 8) & 0xFF, (paper >> 16) & 0xFF)));
  view->label_ = wxRect(lx, ly, ts.x + 8, ts.y + 8);
  dc.DrawRectangle(view->label_);
  dc.SetTextForeground(*wxBLACK);
  dc.DrawText(wxString::FromUTF8(text), lx + 4, ly + 4);
  view->labelText_ = text;
}

void Track_Tool_Start(TeXView* view, int mode, int x, int y) {
  TeXView::TrackToolState& t = view->track_;
  const wxSize c = view->GetClientSize();
  t = {mode, c.x, c.y, x, y, x, y};
  view->label_ = wxRect();
  Rubber_Band(view, true);
  if (!view->HasCapture()) view->CaptureMouse();
  const int cursor = mode == 0 ? 2 : mode == 1 ? 3 : mode == 2 ? 4 : 0;
  view->SetCursor(*PageView_Cursors[cursor]);
}

}  // namespace

// The end of a tracking drag: 1 when the rectangle did something (zoom, snapshot, measure),
// 0 when it was too small and counts as a click.
int Track_Tool(TeXView* view, int x, int y) {
  TeXView::TrackToolState& t = view->track_;
  t.cx = x, t.cy = y;
  Rubber_Band(view, false);
  view->overlay_.Reset();
  Release(view, "Track_Tool");
  const wxRect r = Band(t);
  if (r.width >= kMoveThreshold && r.height >= kMoveThreshold) {
    if (t.mode == 0) Fit_Selection_To_Window(view, r.x, r.y, r.x + r.width, r.y + r.height);
    if (t.mode == 1) Snapshot_Tool(view, r.x, r.y, r.width, r.height);
    return 1;
  }
  t.cx = t.sx, t.cy = t.sy;
  return 0;
}

// ---- The events -------------------------------------------------------------------------------------

void TeXView::ButtonFocus(wxMouseEvent& e) {
  if (!PageView_Settings.focusByClick) return;
  Log("INFO: Stable focus changed to ", "TeXView", 2);
  Set_StableFocus(1);
  e.Skip();
}

void TeXView::OnLeftDown(wxMouseEvent& e) {
  if (PageView_Settings.focusByClick) SetFocus();
  const int x = e.GetX(), y = e.GetY();
  char text[257];
  // View Mode: a click on a link sends it to the source editor and does nothing else.
  if (!editing_ && LinkAt(this, x, y, text, sizeof text) && strncasecmp(text, "html:", 5) == 0) {
    CallEditor(this, text);
    return;
  }
  if (!HasCapture() && !tools_) {
    const int mods = MouseModifiers(e);
    if (mods == 0) {
      if (Text_Tool_Start(this, x, y)) tools_ = TOOL_TEXT;
    } else {
      // The caret first (Shift extends the selection to it), then the rectangle's tool.
      const int i = Find_Nearest_SP(Page_Stops, x, y, false);
      if (i >= 0) DVI_Update_Caret(this, i, e.ShiftDown() ? 1 : 0);
      const bool ctrl = e.ControlDown(), alt = e.AltDown();
      Track_Tool_Start(this, mods == 4 ? 2 : (ctrl && alt) ? 2 : 1, x, y);
      tools_ = TOOL_TRACK;
    }
  }
  ButtonFocus(e);
}

void TeXView::OnRightDown(wxMouseEvent& e) {
  if (PageView_Settings.focusByClick) SetFocus();
  const int x = e.GetX(), y = e.GetY();
  char text[257];
  PageViewSettings::Link& link = PageView_Settings.rightClickLink;
  link.kind = LinkAt(this, x, y, text, sizeof text);
  link.text = link.kind ? text : "";
  const int i = Find_Nearest_SP(Page_Stops, x, y, false);
  if (i >= 0) DVI_Update_Caret(this, i, 0);
  if (!HasCapture() && !tools_) {
    const bool ctrl = e.ControlDown(), alt = e.AltDown();
    if (!ctrl && !alt) {
      if (Hand_Tool_Start(this, x, y)) tools_ = TOOL_HAND;
    } else {
      Track_Tool_Start(this, ctrl && alt ? 2 : 0, x, y);
      tools_ = TOOL_TRACK;
    }
  }
  ButtonFocus(e);
}

void TeXView::OnButtonUp(wxMouseEvent& e) {
  const bool left = e.GetEventType() == wxEVT_LEFT_UP;
  const int x = e.GetX(), y = e.GetY();
  const char* event = left ? "DVI_LBUTTONUP" : "DVI_MBUTTONUP";
  bool quiet = false;
  if (left) {
    if (tools_ & TOOL_TEXT) {
      tools_ &= ~TOOL_TEXT;
      Text_Tool(this, x, y, true);
      quiet = textTool_.anchor.page != textTool_.current.page || textTool_.anchor.offset != textTool_.current.offset;
    } else if (tools_ & TOOL_TRACK) {
      tools_ &= ~TOOL_TRACK;
      quiet = Track_Tool(this, x, y) != 0;
    }
  } else if (tools_ & TOOL_HAND) {
    tools_ &= ~TOOL_HAND;
    Hand_Tool(this, x, y, true);
    quiet = hand_.moved;
    event = "DVI_RBUTTONUP";
  } else if (tools_ & TOOL_TRACK) {
    tools_ &= ~TOOL_TRACK;
    quiet = Track_Tool(this, x, y) != 0;
  }
  if (!quiet) ScrEvent(nullptr, event, 3, MouseModifiers(e), x, y);
  ButtonFocus(e);
}

void TeXView::OnMotion(wxMouseEvent& e) {
  const int x = e.GetX(), y = e.GetY();
  if (e.Dragging() && tools_) {
    if (tools_ & TOOL_TEXT) Text_Tool(this, x, y, false);
    if (tools_ & TOOL_HAND) Hand_Tool(this, x, y, false);
    if (tools_ & TOOL_TRACK) {
      track_.cx = x, track_.cy = y;
      Rubber_Band(this, true);
    }
  } else if (!e.Dragging()) {
    char text[257];
    const int kind = LinkAt(this, x, y, text, sizeof text);
    wxCursor* cursor = nullptr;
    if (kind) cursor = PageView_Cursors[(kind == 2 || kind == 4 || kind == 5) ? 5 : 6];  // point, help
    SetCursor(cursor ? *cursor : wxNullCursor);
    if (kind && text[0]) Status_FieldText(305, text);
    if (!e.ShiftDown()) measure_ = wxPoint(x, y);
    Position_Text(this, x, y, e.ShiftDown());
  }
  e.Skip();
}

void TeXView::OnCaptureLost(wxMouseCaptureLostEvent&) {
  if (tools_ & TOOL_TRACK) {
    Rubber_Band(this, false);
    overlay_.Reset();
  }
  tools_ = 0;
  SetCursor(wxNullCursor);
}

void PageView_MouseDump(TeXView* view, FILE* out) {
  const wxRect& l = view->label_;
  fprintf(out, "pageview measure %d %d %d %d %s\n", l.x, l.y, l.width, l.height,
          view->labelText_.empty() ? "-" : view->labelText_.c_str());
  fprintf(out, "pageview position %s|%s\n", g_field306.c_str(), g_field307.c_str());
  int first = 0, last = 0;
  fprintf(out, "pageview selection %d", PageView_Selection(&first, &last) ? 1 : 0);
  const std::u16string text = Selected_Text(view);
  std::string utf8;
  for (char16_t c : text) {
    if (c < 0x80) {
      utf8 += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, static_cast<char>(c));
    } else {
      char hex[16];
      snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
      utf8 += hex;
    }
  }
  fprintf(out, " %s\n", utf8.c_str());
}
