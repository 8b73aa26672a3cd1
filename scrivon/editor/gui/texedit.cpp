// TeXEdit: the source window on the GUI library (see editor/sourcewindow.h).
#include <algorithm>
#include <list>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include <wx/aui/aui.h>
#include <wx/clipbrd.h>
#include <wx/fontdlg.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/wx.h>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/sourcewindow.h"
#include "editor/texedit.h"
#include "pskernel/pskernel.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "shell/guiset.h"
#include "shell/shell.h"

namespace {

SourceCells g_cells;
uint64_t g_fontGeneration = 0, g_colourGeneration = 0;
bool g_highlighting = true;
int g_fontPixels = 0;  // the pixel height the script gave (0: the font's own)  // the syntax colours' switch (setsrccolor with an index outside 0..25)
wxFont g_font;
wxColour g_colours[26];

void Log(const char* head, const char* text, int level) { Shell_Log(head, text, level); }

void Track_SystemColours() {
  wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  wxColour back = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  wxColour hiText = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
  wxColour hi = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  g_colours[16] = text;
  g_colours[17] = back;
  g_colours[18] = hiText;
  g_colours[19] = hi;
  g_colours[20] = text;
  g_colours[21] = wxColour((5 * back.Red() + hi.Red()) / 6, (5 * back.Green() + hi.Green()) / 6,
                           (5 * back.Blue() + hi.Blue()) / 6);
  g_colours[22] = hi;
  g_colours[23] = back;
}

void Init_SourceColours() {
  const unsigned char rgb[26][3] = {{255, 0, 0}, {0, 128, 0}, {0, 128, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0},
                                    {0, 255, 0}, {0, 255, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 0}, {0, 0, 0},
                                    {0, 0, 128}, {128, 0, 0}, {0, 0, 128}, {255, 0, 255}};
  for (int i = 0; i < 16; i++) g_colours[i] = wxColour(rgb[i][0], rgb[i][1], rgb[i][2]);
  wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  g_colours[5] = g_colours[10] = g_colours[11] = text;
  g_colours[24] = wxColour(0, 200, 0);
  g_colours[25] = wxColour(0, 0, 0);
  Track_SystemColours();
}

// The static caret's colour: the inverse of colour 24.
wxColour CaretBoxColour() {
  const wxColour& c = g_colours[24];
  return wxColour(255 - c.Red(), 255 - c.Green(), 255 - c.Blue());
}

int CellExtend() { return std::clamp(PSEdit_DisplaySettings().cellExtend, 0, 16); }
int CaretWidth() { return std::clamp(PSEdit_DisplaySettings().caretWidth, 1, 64); }

void Calculate_Cell() {
  wxScreenDC dc;
  dc.SetFont(g_font);
  wxCoord w = 0, h = 0;
  dc.GetTextExtent("M", &w, &h);
  wxArrayInt partial;
  if (dc.GetPartialTextExtents("Mi", partial) && partial.size() == 2 && partial[1] != 2 * w) {
    char text[64];
    snprintf(text, sizeof text, " w=%d, w2=%d", static_cast<int>(w), static_cast<int>(partial[1]));
    Log("WARNING: TeXEdit::Calculate_Cell() - ", text, 4);
  }
  int extend = CellExtend();
  int64_t cw = extend > 0 ? static_cast<int64_t>(extend) * w : w;
  g_cells.width = cw < 1 ? 10 : static_cast<int>(std::min<int64_t>(cw, 100000));
  g_cells.height = h < 1 ? 10 : static_cast<int>(h);
  g_cells.half = g_cells.width / 2;
  g_cells.margin = (g_cells.width & ~1) + g_cells.width + 2;
  g_fontGeneration++;
}

// ---- the line as cells ----------------------------------------------------------------------

// One shown character: its 16-bit code, its first display cell, its buffer column.
struct Cell {
  wchar_t ch;
  int64_t cell;
  int64_t col;
};

LineBody* BufferLine(PSEditBuffer* b, int64_t l) {
  if (!b || l < 0 || l >= b->lineCount) return nullptr;
  return b->index[l / EDIT_CHUNKLINES][l % EDIT_CHUNKLINES];
}

wchar_t Displayed(unsigned c) {
  int32_t mode = Edit_DisplayMode();
  if (mode == 1) return static_cast<wchar_t>(Edit_DisplayTable[c & 0xFF] & 0xFF);
  if (mode == 3) return static_cast<wchar_t>(Edit_DisplayTable[c & 0xFF]);
  return static_cast<wchar_t>(c);
}

// The characters of a line with their cells (a tab runs to the next multiple of 8 cells) and
// their columns (bytes; characters in UTF-8 mode); *endCell: the cell after the last.
std::vector<Cell> LineCells(PSEditBuffer* b, int64_t l, int64_t* endCell) {
  std::vector<Cell> out;
  int64_t cell = 0;
  if (LineBody* body = BufferLine(b, l)) {
    const uint8_t* t = LineText(body);
    int64_t n = std::max<int>(body->length, 0);
    bool utf8 = Edit_UTF8();
    int64_t col = 0;
    for (int64_t i = 0; i < n; col++) {
      unsigned c = t[i];
      int64_t len = 1;
      if (utf8 && c >= 0x80) {
        int need = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        unsigned v = need == 3 ? c & 7 : need == 2 ? c & 15 : c & 31;
        bool ok = need > 0 && i + need < n + 0 + 1 && i + need <= n - 0;
        for (int k = 1; ok && k <= need; k++) {
          if (i + k >= n || (t[i + k] & 0xC0) != 0x80) ok = false;
          else v = (v << 6) | (t[i + k] & 0x3F);
        }
        if (ok) {
          len = need + 1;
          c = v > 0xFFFF ? 0xFFFD : v;
        } else {
          c = 0xFFFD;
        }
      } else if (!utf8 && c != '\t') {
        c = Displayed(c);
      }
      int64_t span = c == '\t' ? EDIT_TABWIDTH - cell % EDIT_TABWIDTH : 1;
      out.push_back({c == '\t' ? L' ' : static_cast<wchar_t>(c), cell, utf8 ? col : i});
      cell += span;
      i += len;
    }
  }
  *endCell = cell;
  return out;
}

// The display cell of a buffer column of the line (past the end: one cell a column).
int64_t CellOfColumn(PSEditBuffer* b, int64_t l, int64_t col) {
  int64_t end = 0;
  std::vector<Cell> cells = LineCells(b, l, &end);
  int64_t count = 0;
  for (const Cell& c : cells) {
    if (c.col >= col) return c.cell;
    count++;
  }
  int64_t last = cells.empty() ? 0 : cells.back().col + 1;
  int64_t cols = Edit_UTF8() ? count : (BufferLine(b, l) ? BufferLine(b, l)->length : 0);
  (void)last;
  return end + std::max<int64_t>(col - cols, 0);
}

// A shown line: its characters one a cell, and an attribute byte a cell (bits 2-7 the text
// colour, bits 0-1 the background: 0 window, 1 the blended colour 21, 2 and 3 the highlight).
struct ShownLine {
  std::vector<wchar_t> chars;
  std::vector<uint8_t> attrs;
};

// The line bitmap cache of a window: rows + 4 slots of painted lines, one bitmap row a slot, the
// most recently used first; valid for one size, font and set of colours.
struct LineCache {
  struct Slot {
    std::vector<wchar_t> chars;
    std::vector<uint8_t> attrs;
  };
  int rows = 0, cols = 0, cellW = 0, cellH = 0;
  uint64_t fontGen = 0, colourGen = 0;
  wxBitmap bitmap;
  std::vector<Slot> slots;
  std::list<int> used;
  std::vector<int> free;
};

class TeXEdit;
std::set<TeXEdit*> g_windows;  // every source window, for repainting after a colour or font change
TeXEdit* WindowOf(Viewport* v);

// ---- the window -------------------------------------------------------------------------------

class TeXEdit : public wxControl {
 public:
  // For dynamic creation only: a source window needs its view.
  TeXEdit() : view_(nullptr) { Log("ERROR: TeXEdit default constructor failed.", "", 5); }
  TeXEdit(wxWindow* parent, Viewport* view)
      : wxControl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                  wxVSCROLL | wxHSCROLL | wxWANTS_CHARS | wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
        view_(view) {
    g_windows.insert(this);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    view_->window = this;
    Bind(wxEVT_PAINT, &TeXEdit::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    Bind(wxEVT_SIZE, &TeXEdit::OnSize, this);
    Bind(wxEVT_KEY_DOWN, &TeXEdit::OnKeyDown, this);
    Bind(wxEVT_KEY_UP, &TeXEdit::OnKeyUp, this);
    Bind(wxEVT_CHAR, &TeXEdit::OnChar, this);
    Bind(wxEVT_MOUSEWHEEL, &TeXEdit::OnMouseWheel, this);
    for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,
                      wxEVT_RIGHT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_MOTION})
      Bind(type, &TeXEdit::OnMouse, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) { OnFocus(true), e.Skip(); });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) { OnFocus(false), e.Skip(); });
    for (auto type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
                      wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK,
                      wxEVT_SCROLLWIN_THUMBRELEASE})
      Bind(type, &TeXEdit::OnScrollWin, this);
    UpdateViewSize();
    UpdateBars();
  }
  ~TeXEdit() override {
    g_windows.erase(this);
    if (view_ && view_->window == this) {
      view_->window = nullptr;
      if (!closing_ && Is_ViewAttached(view_)) Detach_View(view_);
    }
  }

  Viewport* View() const { return view_; }
  bool Focused() const { return focused_; }
  void SetClosing() { closing_ = true; }

  // rows = height / cell height, columns = (width - margin) / cell width: columns + 1.
  int UpdateViewSize() {
    wxSize s = GetClientSize();
    view_->winWidth = s.x;
    view_->winHeight = s.y;
    view_->rows = std::max(s.y / g_cells.height, 0);
    view_->cols = SatCol(std::max((s.x - g_cells.margin) / g_cells.width, 0));
    return view_->cols + 1;
  }

  void UpdateBars() {
    if (!view_->buffer) return;
    SetScrollbar(wxVERTICAL, view_->top, std::max(view_->rows, 1), std::max(view_->buffer->lineCount, 1));
    SetScrollbar(wxHORIZONTAL, view_->left, std::max<int>(view_->cols, 1), 1024);
  }

  // Repaints the old and the new caret box when the caret moved.
  void UpdateCaret() {
    wxRect now = CaretBox();
    if (now != caretBox_) {
      RefreshRect(caretBox_, false);
      RefreshRect(now, false);
    }
  }
  // The caret's rectangle with its one-pixel frame.
  wxRect CaretBox() const {
    CaretPlace p = Source_CaretPlace(view_);
    return wxRect(p.x - 1, p.y - 1, p.w + 2, p.h + 2);
  }

  void RefreshRows(int64_t first, int64_t last, bool whole) {
    if (whole) {
      Refresh(false);
    } else {
      int64_t y0 = std::clamp<int64_t>((first - view_->top) * g_cells.height, 0, view_->winHeight);
      int64_t y1 = std::clamp<int64_t>((last - view_->top + 1) * g_cells.height, 0, view_->winHeight);
      if (y1 > y0) RefreshRect(wxRect(0, static_cast<int>(y0), view_->winWidth, static_cast<int>(y1 - y0)), false);
    }
    UpdateCaret();
  }

  // Scroll codes: -4 -value, -3 to 0, -2 page up, -1, 0 to value, 1, 2 page down, 3 to the end, 4 value.
  // After a change of the cells: the view's size, the bars and the whole window.
  void Resized() {
    UpdateViewSize();
    UpdateBars();
    Refresh(false);
  }

  void Scroll(bool horizontal, int code, int64_t value) {
    if (!view_->buffer) return;
    int orient = horizontal ? wxHORIZONTAL : wxVERTICAL;
    int64_t pos = horizontal ? view_->left : view_->top;
    int64_t range = horizontal ? 1024 : view_->buffer->lineCount;
    int64_t thumb = horizontal ? view_->cols : view_->rows;
    int64_t max = std::max<int64_t>(range - thumb, 0);
    int64_t pixels = horizontal ? view_->winWidth : view_->winHeight;
    int64_t unit = horizontal ? g_cells.width : g_cells.height;
    int64_t page = std::max<int64_t>((value ? pixels * 4 / 5 : pixels / 2 + 1) / unit, 1);
    int64_t step = 0;
    switch (code) {
      case -4: step = -value; break;
      case -3: step = -pos; break;
      case -2: step = -page; break;
      case -1: step = -1; break;
      case 0: step = value - pos; break;
      case 1: step = 1; break;
      case 2: step = page; break;
      case 3: step = max - pos; break;
      case 4: step = value; break;
      default: return;
    }
    bool moved = false;
    if (step != 0 && (horizontal || max >= 2)) {
      int64_t now = std::clamp<int64_t>(pos + step, 0, max);
      if (now != pos) {
        moved = true;
        if (horizontal) view_->left = SatCol(now);
        else view_->top = SatLine(now);
        Align_Cursor(view_);
        SetScrollPos(orient, static_cast<int>(now));
        Refresh(false);
      }
    }
    if (!moved && code == 0) {
      char text[160];
      snprintf(text, sizeof text, "iMin=%d, iMax=%lld, dn = %lld, iPos=%lld, BOUND(iPos+dn,iMin,iMax) = %lld", 0,
               static_cast<long long>(max), static_cast<long long>(step), static_cast<long long>(pos),
               static_cast<long long>(std::clamp<int64_t>(pos + step, 0, max)));
      Log("WARNING: TeXView::Scroll - ", text, 4);
      if (!horizontal) view_->top = SatLine(std::clamp<int64_t>(value, 0, std::max<int64_t>(range - 1, 0)));
      Align_Cursor(view_);
      Refresh(false);
    }
    UpdateCaret();
  }

 private:
  static int Modifiers(const wxKeyboardState& e) {
    return (e.RawControlDown() ? 1 : 0) | (e.AltDown() ? 2 : 0) | (e.ShiftDown() ? 4 : 0);
  }

  void AfterEvent() {
    if (!view_ || !view_->buffer) return;
    UpdateBars();
    UpdateCaret();
  }

  void OnKeyDown(wxKeyEvent& e) {
    UndefinedKey = 0;
    int key = e.GetKeyCode();
    char text[64];
    snprintf(text, sizeof text, "State=%x, Key=%d/%x", e.GetModifiers(), key, key);
    Log("INFO: TeXEdit::KeyDown: ", text, 2);
    switch (key) {
      case WXK_SPACE: case WXK_CONTROL: case WXK_SHIFT: case WXK_ALT: case WXK_CAPITAL: case WXK_NUMLOCK:
      case WXK_WINDOWS_LEFT: case WXK_WINDOWS_RIGHT:
        e.Skip();
        return;
      default: break;
    }
    if (key == WXK_TAB && e.RawControlDown()) {
      Log("INFO: TeXEdit::OnKeyDown: wxPostEvent(Ctrl+TAB) to frame ...", "", 2);
      if (wxWindow* top = wxGetTopLevelParent(this)) wxPostEvent(top, e);
      return;
    }
    if (key < 1 || (key >= 128 && key < 300)) {
      e.Skip();
      return;
    }
    keyNesting_++;
    ScrEvent(view_, "KeyDown", 2, Map_KeyCode(key), Modifiers(e));
    keyNesting_--;
    AfterEvent();
    if (UndefinedKey || e.AltDown()) e.Skip();
  }

  void OnChar(wxKeyEvent& e) {
    if (keyNesting_ > 0) {
      Log("WARNING: TeXEdit::OnChar ", "nested processing...", 4);
      return;
    }
    // A key without a character (a function key's own char event) is not text.
    if (e.GetUnicodeKey() == WXK_NONE) {
      e.Skip();
      return;
    }
    int key = static_cast<int>(e.GetUnicodeKey());
    char text[64];
    snprintf(text, sizeof text, "State=%x, Key=%d/%x", e.GetModifiers(), key, key);
    Log("INFO: TeXEdit::OnChar: ", text, 2);
    if (key == ' ' && !e.AltDown()) {
      ScrEvent(view_, "KeyDown", 2, Map_KeyCode(WXK_SPACE), Modifiers(e) & ~2);
      AfterEvent();
      return;
    }
    if (key < ' ') {
      e.Skip();
      return;
    }
    if (e.RawControlDown() != e.AltDown()) {
      e.Skip();
      return;
    }
    UndefinedKey = 0;
    ScrEvent(view_, "UniChar", 1, key);
    AfterEvent();
  }

  void OnKeyUp(wxKeyEvent& e) {
    if (UndefinedKey) {
      int k = UndefinedKey;
      UndefinedKey = 0;
      ScrEvent(view_, "UndefinedKey", 2, k & 0xFF, k >> 8);
      AfterEvent();
    }
    UndefinedKey = 0;
    e.Skip();
  }

  void OnMouseWheel(wxMouseEvent& e) {
    int delta = e.GetWheelDelta();
    if (delta == 0) return;  // a broken event: nothing to divide by
    int axis = e.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL ? 1 : 0;
    if (e.RawControlDown()) {
      ScrEvent(nullptr, "ZOOM", 3, axis, e.GetWheelRotation(), delta);
      return;
    }
    wheelSum_ += e.GetWheelRotation();
    int64_t steps = -(wheelSum_ / delta);
    wheelSum_ %= delta;
    if (steps == 0) return;
    bool horizontal = axis == 1 || e.ShiftDown();
    if (axis == 1) steps = -steps;
    if (e.IsPageScroll()) {
      for (int64_t i = 0; i < std::min<int64_t>(std::abs(steps), 64); i++) Scroll(horizontal, steps < 0 ? -2 : 2, 0);
      return;
    }
    Scroll(horizontal, 4, steps * std::max(e.GetLinesPerAction(), 1));
  }

  void OnMouse(wxMouseEvent& e) {
    const char* name = nullptr;
    wxEventType t = e.GetEventType();
    if (t == wxEVT_MOTION) {
      if (!e.Dragging()) return e.Skip();
      name = "MOUSEMOVE";
    } else if (t == wxEVT_LEFT_DOWN || t == wxEVT_LEFT_DCLICK) {
      name = "LBUTTONDOWN";
      SetFocus();
    } else if (t == wxEVT_LEFT_UP) {
      name = "LBUTTONUP";
    } else if (t == wxEVT_RIGHT_DOWN || t == wxEVT_RIGHT_DCLICK) {
      name = "RBUTTONDOWN";
    } else if (t == wxEVT_RIGHT_UP) {
      name = "RBUTTONUP";
    } else if (t == wxEVT_MIDDLE_DOWN) {
      name = "MBUTTONDOWN";
    } else if (t == wxEVT_MIDDLE_UP) {
      name = "MBUTTONUP";
    } else {
      return e.Skip();
    }
    int64_t row = 0, col = 0;
    Source_Point2Cell(view_, e.GetX(), e.GetY(), &row, &col);
    ScrEvent(view_, name, 3, Modifiers(e), static_cast<intptr_t>(row), static_cast<intptr_t>(col));
    if (t != wxEVT_MOTION) {
      Log("INFO: Stable focus changed to ", "TeXEdit", 2);
      Set_StableFocus(2);
    }
    AfterEvent();
  }

  void OnScrollWin(wxScrollWinEvent& e) {
    bool horizontal = e.GetOrientation() == wxHORIZONTAL;
    wxEventType t = e.GetEventType();
    if (t == wxEVT_SCROLLWIN_LINEUP) Scroll(horizontal, -1, 0);
    else if (t == wxEVT_SCROLLWIN_LINEDOWN) Scroll(horizontal, 1, 0);
    else if (t == wxEVT_SCROLLWIN_PAGEUP) Scroll(horizontal, -2, 0);
    else if (t == wxEVT_SCROLLWIN_PAGEDOWN) Scroll(horizontal, 2, 0);
    else if (t == wxEVT_SCROLLWIN_TOP) Scroll(horizontal, 3, 0);
    else if (t == wxEVT_SCROLLWIN_BOTTOM) Scroll(horizontal, -3, 0);
    else Scroll(horizontal, 0, e.GetPosition());
  }

  void OnFocus(bool set) {
    focused_ = set;
    Log("INFO: TeXEdit::OnFocus ", set ? "SET" : "KILL", 2);
    RefreshRect(CaretBox(), false);
  }

  void OnSize(wxSizeEvent& e) {
    UpdateViewSize();
    UpdateBars();
    Refresh(false);
    e.Skip();
  }

  void OnPaint(wxPaintEvent&);
  void Paint_Line(wxDC& dc, int x, int y, const ShownLine& line);
  static void Draw_AttrLine(wxDC& dc, int x, int y, const ShownLine& line);
  void PaintRow(wxDC& dc, int64_t r, const PSEditDisplaySettings& s);

  Viewport* view_;
  bool closing_ = false;
  bool focused_ = false;
  int keyNesting_ = 0;
  int64_t wheelSum_ = 0;
  wxRect caretBox_;
  LineCache cache_;
  wxDECLARE_DYNAMIC_CLASS(TeXEdit);
};
wxIMPLEMENT_DYNAMIC_CLASS(TeXEdit, wxControl);

void TeXEdit::PaintRow(wxDC& dc, int64_t r, const PSEditDisplaySettings& s) {
  PSEditBuffer* b = view_->buffer;
  const SourceCells& c = g_cells;
  int64_t l = static_cast<int64_t>(view_->top) + r;
  int y = static_cast<int>(r * c.height);
  int width = view_->winWidth;
  wxColour back = g_colours[17];
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(back));
  dc.DrawRectangle(0, y, width, c.height);
  int face = std::max(c.margin - c.half, 0);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE)));
  dc.DrawRectangle(0, y, face, c.height);
  if (l > b->lineCount) return;
  dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  if (l == b->lineCount) {
    const char* eof = "<EOF>";
    int skip = std::clamp<int>(view_->left, 0, 5);
    dc.SetTextForeground(g_colours[22]);
    dc.SetTextBackground(back);
    dc.DrawText(wxString(eof + skip), c.margin, y);
    return;
  }
  LineBody* body = BufferLine(b, l);
  // The gutter: a marker, else a continuation dash, else the line number.
  int marker = body->marker & 15;
  LineBody* prev = BufferLine(b, l - 1);
  if (marker) {
    static const unsigned char box[16][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                             {0, 255, 255}, {255, 0, 255}, {128, 0, 0}, {0, 128, 0}, {0, 0, 128},
                                             {128, 128, 0}, {0, 128, 128}, {128, 0, 128}, {128, 255, 0},
                                             {255, 255, 0}, {255, 255, 0}};
    static const char labels[] = " 123456789abcd!?";
    wxColour boxColour(box[marker][0], box[marker][1], box[marker][2]);
    wxColour label = marker == 14 ? wxColour(255, 0, 0) : marker == 15 ? wxColour(0, 255, 0)
                     : wxColour(255 - boxColour.Red(), 255 - boxColour.Green(), 255 - boxColour.Blue());
    int w = std::max(face - 2, 1);
    dc.SetBrush(wxBrush(boxColour));
    dc.DrawRoundedRectangle(1, y, w, c.height, 4);
    dc.SetTextForeground(label);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxString text(labels[marker]);
    wxSize ts = dc.GetTextExtent(text);
    dc.DrawText(text, 1 + (w - ts.x) / 2, y + (c.height - ts.y) / 2);
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  } else if (prev && prev->cont) {
    dc.SetBrush(wxBrush(g_colours[22]));
    dc.DrawRectangle(3, y + c.height / 2 - 1, std::max(face - 6, 1), 3);
  } else if (s.showLineNumbers) {
    int64_t number = l + 1;
    if (s.texLineNumbers) number = static_cast<int64_t>(Line2TextLine(b, l)) + 1;
    wxString text = wxString::Format("%lld", static_cast<long long>(number));
    double scale = std::min(0.8, static_cast<double>(face) / (static_cast<double>(text.length()) * c.width));
    wxFont small = g_font;
    small.SetFractionalPointSize(std::max(g_font.GetFractionalPointSize() * scale, 1.0));
    dc.SetFont(small);
    dc.SetTextForeground(g_colours[22]);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxSize ts = dc.GetTextExtent(text);
    dc.DrawText(text, face - ts.x - 1, y + (c.height - ts.y) / 2);
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    dc.SetFont(g_font);
  }
  // The text from the left column, one cell a character (a tab its blanks), the selection as
  // attribute 74 (highlighted text on the highlight), else 64.
  int64_t end = 0;
  std::vector<Cell> cells = LineCells(b, l, &end);
  EditPos a = view_->regStart, z = view_->regEnd;
  if (a.line > z.line || (a.line == z.line && a.col > z.col)) std::swap(a, z);
  bool region = a.line != z.line || a.col != z.col;
  int64_t aCol = a.col, zCol = z.col;
  if (Edit_UTF8()) aCol = Byte2CharCol(b, a.line, aCol), zCol = Byte2CharCol(b, z.line, zCol);
  int64_t left = view_->left, cols = static_cast<int64_t>(view_->cols) + 1;
  ShownLine shown;
  for (size_t i = 0; i < cells.size() && static_cast<int64_t>(shown.chars.size()) < cols; i++) {
    const Cell& ch = cells[i];
    int64_t next = i + 1 < cells.size() ? cells[i + 1].cell : end;
    bool selected = region && (l > a.line || (l == a.line && ch.col >= aCol)) && (l < z.line || (l == z.line && ch.col < zCol));
    for (int64_t k = std::max(ch.cell, left); k < next && static_cast<int64_t>(shown.chars.size()) < cols; k++) {
      shown.chars.push_back(k == ch.cell ? ch.ch : L' ');
      shown.attrs.push_back(selected ? 74 : 64);
    }
  }
  if (!shown.chars.empty()) Paint_Line(dc, c.margin, y, shown);
}

void TeXEdit::Draw_AttrLine(wxDC& dc, int x, int y, const ShownLine& line) {
  const SourceCells& c = g_cells;
  dc.SetPen(*wxTRANSPARENT_PEN);
  for (size_t i = 0; i < line.chars.size(); i++) {
    uint8_t attr = line.attrs[i];
    wxColour back = (attr & 3) >= 2 ? g_colours[19] : (attr & 3) == 1 ? g_colours[21] : g_colours[17];
    int cx = static_cast<int>(x + static_cast<int64_t>(i) * c.width);
    dc.SetBrush(wxBrush(back));
    dc.DrawRectangle(cx, y, c.width, c.height);
    if (line.chars[i] != L' ') {
      dc.SetTextForeground(g_colours[std::min(attr / 4, 25)]);
      dc.SetTextBackground(back);
      dc.DrawText(wxString(line.chars[i]), cx, y);
    }
  }
}

// Through the line cache: an unchanged line is one comparison and one copy of its bitmap row.
void TeXEdit::Paint_Line(wxDC& dc, int x, int y, const ShownLine& line) {
  PSEditDisplaySettings s = PSEdit_DisplaySettings();
  if (!s.cacheEnabled || CellExtend() < 1) {
    Draw_AttrLine(dc, x, y, line);
    return;
  }
  LineCache& k = cache_;
  int rows = std::max(view_->rows, 1), cols = std::max<int>(view_->cols, 0) + 1;
  if (!k.bitmap.IsOk() || k.rows != rows || k.cols != cols || k.cellW != g_cells.width || k.cellH != g_cells.height ||
      k.fontGen != g_fontGeneration || k.colourGen != g_colourGeneration) {
    k = LineCache();
    k.rows = rows, k.cols = cols, k.cellW = g_cells.width, k.cellH = g_cells.height;
    k.fontGen = g_fontGeneration, k.colourGen = g_colourGeneration;
    int64_t w = static_cast<int64_t>(cols) * g_cells.width, h = static_cast<int64_t>(rows + 4) * g_cells.height;
    if (w > 0 && h > 0 && w <= 32767 && h <= 32767) k.bitmap.Create(static_cast<int>(w), static_cast<int>(h), 24);
    if (!k.bitmap.IsOk()) {
      char text[96];
      snprintf(text, sizeof text, "width=%lld, height=%lld, bitmap=%x", static_cast<long long>(w),
               static_cast<long long>(h), 0);
      Log("ERROR: TeXEdit::Paint_Line Cache not allocated: ", text, 5);
      Draw_AttrLine(dc, x, y, line);
      return;
    }
    k.slots.resize(static_cast<size_t>(rows) + 4);
    for (size_t i = 0; i < k.slots.size(); i++) k.free.push_back(static_cast<int>(i));
  }
  size_t n = std::min(line.chars.size(), static_cast<size_t>(cols));
  int slot = -1;
  for (auto it = k.used.begin(); it != k.used.end(); ++it) {
    const LineCache::Slot& sl = k.slots[*it];
    if (sl.chars.size() == n && std::equal(sl.attrs.begin(), sl.attrs.end(), line.attrs.begin()) &&
        std::equal(sl.chars.begin(), sl.chars.end(), line.chars.begin())) {
      slot = *it;
      k.used.erase(it);
      break;
    }
  }
  wxMemoryDC memory(k.bitmap);
  if (slot >= 0) {
    Source_LineCacheCounts.copies++;
  } else {
    if (!k.free.empty()) {
      slot = k.free.back();
      k.free.pop_back();
    } else {
      slot = k.used.back();
      k.used.pop_back();
    }
    LineCache::Slot& sl = k.slots[slot];
    sl.chars.assign(line.chars.begin(), line.chars.begin() + static_cast<std::ptrdiff_t>(n));
    sl.attrs.assign(line.attrs.begin(), line.attrs.begin() + static_cast<std::ptrdiff_t>(n));
    memory.SetFont(g_font);
    memory.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    ShownLine part{sl.chars, sl.attrs};
    Draw_AttrLine(memory, 0, slot * g_cells.height, part);
    Source_LineCacheCounts.draws++;
  }
  k.used.push_front(slot);
  dc.Blit(x, y, static_cast<int>(n * static_cast<size_t>(g_cells.width)), g_cells.height, &memory, 0, slot * g_cells.height);
}

void TeXEdit::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetFont(g_font);
  if (!view_) {
    Log("ERROR: ", "NO data associated with window", 3);
    return;
  }
  if (!view_->buffer) {
    Log("ERROR: ", "NO buffer associated with view", 3);
    return;
  }
  PSEditDisplaySettings s = PSEdit_DisplaySettings();
  UpdateViewSize();
  view_->paintedTop = view_->top;
  view_->paintedLeft = view_->left;
  view_->paintedStart = view_->regStart;
  view_->paintedEnd = view_->regEnd;
  view_->paintedType = view_->regionType;
  wxRect box = GetUpdateRegion().GetBox();
  int64_t first = std::max(box.y, 0) / g_cells.height;
  int64_t last = (static_cast<int64_t>(box.y) + box.height + g_cells.height - 1) / g_cells.height;
  for (int64_t r = first; r < last; r++) PaintRow(dc, r, s);
  // The caret last: the blinking-free bar while focused, the frame of a box without the focus.
  caretBox_ = CaretBox();
  CaretPlace p = Source_CaretPlace(view_);
  if (focused_) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(g_colours[16]));
    dc.DrawRectangle(p.x, p.y, p.w, p.h);
  } else {
    dc.SetPen(wxPen(CaretBoxColour()));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(caretBox_);
  }
}

TeXEdit* WindowOf(Viewport* v) { return v && v->window ? dynamic_cast<TeXEdit*>(static_cast<wxWindow*>(v->window)) : nullptr; }

void ScrShowWindow(Viewport* v, int flags) {
  char text[32];
  snprintf(text, sizeof text, "Flags=%x", flags);
  Log("INFO: ScrShowWindow ... ", text, 2);
  TeXEdit* w = WindowOf(v);
  if (!w) return;
  auto* nb = dynamic_cast<wxAuiNotebook*>(w->GetParent());
  if (!nb) {
    Log("ERROR: ScrShowWindow ", "Can't find container of closing page.", 5);
    return;
  }
  int index = nb->GetPageIndex(w);
  if (index == wxNOT_FOUND) {
    Log("ERROR: ScrShowWindow ", "Can't find our control among notebook pages", 5);
    return;
  }
  int split = flags & ~1;
  static const int directions[] = {wxTOP, wxBOTTOM, wxLEFT, wxRIGHT};
  wxWindow* focus = wxWindow::FindFocus();
  if (split >= 2) {
    nb->Split(index, directions[(split / 2 - 1) & 3]);
  } else if (nb->GetSelection() != index) {
    nb->SetSelection(index);
  }
  if (flags & 1) {
    w->SetFocus();
  } else if (focus && nb->GetPageIndex(focus) == wxNOT_FOUND && wxWindow::FindFocus() != focus) {
    focus->SetFocus();
  }
}

// ---- the system clipboard (X11's CLIPBOARD selection) ------------------------------------------

// UTF-16 of a text from another program: every code point kept, a lone surrogate as U+FFFD.
std::u16string ToUtf16(const wxString& text) {
  std::u16string out;
  for (wxUniChar ch : text) {
    uint32_t c = ch.GetValue();
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

wxString FromUtf16(const std::u16string& text) {
  wxString out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    out += wxUniChar(c);
  }
  return out;
}

void RepaintAll() {
  for (TeXEdit* w : g_windows) w->Refresh(false);
}

void SetColour(int index, int r, int g, int b) {
  if (index < 0 || index > 25) {
    g_highlighting = index > 25;
  } else {
    g_colours[index] = wxColour(static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b));
  }
  g_colourGeneration++;
  RepaintAll();
}

// A text of 1 to 15 characters that begins with a digit is "r,g,b"; anything else a colour name
// or description of the GUI library (an unknown one changes nothing).
void SetColourText(int index, const char* text) {
  std::string t = text;
  wxString described = !t.empty() && t.size() <= 15 && t[0] >= '0' && t[0] <= '9' ? wxString("rgb(" + t + ")") : wxString::FromUTF8(text);
  wxColour c(described);
  if (!c.IsOk() || index < 0 || index > 25) return;
  SetColour(index, c.Red(), c.Green(), c.Blue());
}

bool ChooseFont() {
  wxFontData data;
  data.SetInitialFont(g_font);
  wxFontDialog dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, data);
  dialog.SetTitle("Choose font for displaying source files.");
  if (dialog.ShowModal() != wxID_OK) return false;
  wxFont font = dialog.GetFontData().GetChosenFont();
  if (!font.IsOk()) return false;
  g_font = font;
  g_fontPixels = 0;
  Calculate_Cell();
  Log("INFO: Selected font: ", font.GetNativeFontInfoDesc().utf8_str().data(), 2);
  Log("INFO: Selected font: ", font.GetNativeFontInfoUserDesc().utf8_str().data(), 2);
  for (TeXEdit* w : g_windows) w->Resized();
  return true;
}

void InstallDisplayHooks() {
  PSEditDisplayHooks& h = PSEdit_DisplayHooks;
  h.SetColour = SetColour;
  h.SetColourText = SetColourText;
  h.GetColour = [](int index, int* r, int* g, int* b) {
    const wxColour& c = g_colours[std::clamp(index, 0, 25)];
    *r = c.Red(), *g = c.Green(), *b = c.Blue();
  };
  h.ChooseFont = ChooseFont;
  h.GetFont = [](std::string* face, int* height, int* weight, bool* italic) {
    *face = g_font.GetFaceName().utf8_str().data();
    *height = g_fontPixels ? g_fontPixels : g_font.GetPixelSize().y;
    *weight = g_font.GetNumericWeight();
    *italic = g_font.GetStyle() == wxFONTSTYLE_ITALIC;
  };
  h.SetFont = [](const char* face, int height, int weight, bool italic) {
    if (Set_DisplayFont(face, height, weight, italic))
      for (TeXEdit* w : g_windows) w->Resized();
  };
  h.TrackSystemColours = [] {
    Track_SystemColours();
    g_colourGeneration++;
    RepaintAll();
  };
}

void InstallSystemClipboard() {
  Edit_Clipboard.Open = [] { return wxTheClipboard->Open(); };
  Edit_Clipboard.Close = [] { wxTheClipboard->Close(); };
  // "text" and "Unicode text" are one format here.
  Edit_Clipboard.HasText = [] { return wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT); };
  Edit_Clipboard.HasBitmap = [] { return wxTheClipboard->IsSupported(wxDF_BITMAP); };
  Edit_Clipboard.GetText = [] {
    wxTextDataObject data;
    if (!wxTheClipboard->GetData(data)) return std::u16string();
    return ToUtf16(data.GetText());
  };
  Edit_Clipboard.SetText = [](const std::u16string& text) {
    wxTheClipboard->SetData(new wxTextDataObject(FromUtf16(text)));
    // Handed to the desktop's clipboard manager, where one runs, so that it outlives the program.
    wxTheClipboard->Flush();
  };
}

}  // namespace

const SourceCells& Source_Cells() { return g_cells; }
LineCacheCounts Source_LineCacheCounts;

void Init_SourceDisplay() {
  Init_SourceColours();
  g_font = wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE));
  Calculate_Cell();
}

bool Set_DisplayFont(const char* face, int size, int weight, bool italic) {
  int64_t pixels = size < 0 ? -static_cast<int64_t>(size) : size;
  if (pixels < 1 || pixels > 1000) return false;
  wxFont font(wxFontInfo(wxSize(0, static_cast<int>(pixels))).FaceName(wxString::FromUTF8(face ? face : ""))
                  .Italic(italic));
  font.SetNumericWeight(std::clamp(weight, 1, 1000));
  if (!font.IsOk()) return false;
  g_font = font;
  g_fontPixels = static_cast<int>(pixels);
  Calculate_Cell();
  return true;
}

CaretPlace Source_CaretPlace(Viewport* v) {
  CaretPlace p{0, 0, 0, 0, CaretWidth(), g_cells.height};
  if (!v || !v->buffer) return p;
  p.row = static_cast<int64_t>(v->cursor.line) - v->top;
  int64_t col = v->cursor.col;
  if (Edit_UTF8()) col = Byte2CharCol(v->buffer, v->cursor.line, col);
  p.col = CellOfColumn(v->buffer, v->cursor.line, col) - v->left;
  // Clamped into the window (setcursor takes any values): one cell beyond each edge at most.
  int64_t x = g_cells.margin + p.col * g_cells.width, y = p.row * g_cells.height;
  p.x = static_cast<int>(std::clamp<int64_t>(x, g_cells.margin - 1, std::max(v->winWidth, 0) + 1));
  p.y = static_cast<int>(std::clamp<int64_t>(y, -g_cells.height, std::max(v->winHeight, 0) + 1));
  return p;
}

void Source_Point2Cell(Viewport* v, int x, int y, int64_t* row, int64_t* col) {
  *row = y / g_cells.height;
  if (x < g_cells.margin) {
    *col = -1;
    return;
  }
  int64_t cell = static_cast<int64_t>(v->left) + (x - g_cells.margin) / g_cells.width;
  int64_t line = static_cast<int64_t>(v->top) + *row, end = 0;
  std::vector<Cell> cells = v->buffer ? LineCells(v->buffer, line, &end) : std::vector<Cell>();
  for (size_t i = 0; i < cells.size(); i++) {
    int64_t next = i + 1 < cells.size() ? cells[i + 1].cell : end;
    if (cell < next) {
      *col = cells[i].col;
      return;
    }
  }
  int64_t count = Edit_UTF8() ? static_cast<int64_t>(cells.size()) : (BufferLine(v->buffer, line) ? BufferLine(v->buffer, line)->length : 0);
  *col = count + (cell - end);
}

void Source_Scroll(Viewport* v, bool horizontal, int code, int64_t value) {
  if (TeXEdit* w = WindowOf(v)) w->Scroll(horizontal, code, value);
}

void Source_DumpWindow(FILE* out, wxWindow* window) {
  auto* w = dynamic_cast<TeXEdit*>(window);
  if (!w) return;
  Viewport* v = w->View();
  wxPoint origin = w->ClientToScreen(wxPoint(0, 0));
  fprintf(out, "texedit %d %d %d %d %d %d %d %d %d\n", g_cells.width, g_cells.height, g_cells.margin, v->top, v->left,
          v->rows, v->cols, origin.x, origin.y);
}

void SourceWindows_Install() {
  FrameViewHooks& f = Frame_ViewHooks;
  f.BufferName = [](void* v) {
    auto* view = static_cast<Viewport*>(v);
    return std::string(view && view->buffer && view->buffer->name ? view->buffer->name : "");
  };
  f.StoreGeometry = [](void*, int, int, int, int) {};
  f.GetWindow = [](void* v) { return static_cast<wxWindow*>(static_cast<Viewport*>(v)->window); };
  f.SetWindow = [](void* v, wxWindow* w) { static_cast<Viewport*>(v)->window = w; };
  f.MakeSourceWindow = [](wxWindow* nb, void* v) -> wxWindow* { return new TeXEdit(nb, static_cast<Viewport*>(v)); };
  f.ViewOfWindow = [](wxWindow* w) -> void* {
    auto* t = dynamic_cast<TeXEdit*>(w);
    return t ? t->View() : nullptr;
  };
  f.DumpWindow = Source_DumpWindow;
  Edit_Hooks.AttachWindow = [](Viewport* v, int a, int b, int c, int d, int kind) -> void* {
    return ::AttachWindow(v, a, b, c, d, kind) ? v->window : nullptr;
  };
  Edit_Hooks.Close_ViewPage = [](Viewport* v) {
    if (TeXEdit* w = WindowOf(v)) w->SetClosing();
    ::Close_ViewPage(v);
  };
  Edit_Hooks.RefreshLines = [](Viewport* v, int32_t first, int32_t last, bool whole) {
    if (TeXEdit* w = WindowOf(v)) w->RefreshRows(first, last, whole);
  };
  Edit_Hooks.ScrShowWindow = ScrShowWindow;
  Edit_Hooks.View_UpdateWindow = [](Viewport* v) {
    if (TeXEdit* w = WindowOf(v)) {
      w->UpdateBars();
      w->UpdateCaret();
      w->Update();
    }
  };
  Edit_Hooks.makeWindowTitle = [](PSEditBuffer*) { Log("ERROR: makeWindowTitle: not work well", "", 5); };
  Shell_StartHooks.InitSourceDisplay = Init_SourceDisplay;
  InstallSystemClipboard();
  InstallDisplayHooks();
}
