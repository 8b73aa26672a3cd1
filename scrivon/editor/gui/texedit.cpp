// TeXEdit: the source window on the GUI library (see editor/sourcewindow.h).
#include <algorithm>
#include <list>
#include <memory>
#include <new>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include <wx/aui/aui.h>
#include <wx/caret.h>
#include <wx/clipbrd.h>
#include <wx/fontdlg.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/wx.h>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/sourcewindow.h"
#include "editor/texedit.h"
#include "editor/wordscan.h"
#include "pskernel/pskernel.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "shell/guiset.h"
#include "shell/shell.h"

namespace {

SourceCells g_cells;
uint64_t g_fontGeneration = 0, g_colourGeneration = 0;
bool g_highlighting = true;  // the syntax colours' switch (setsrccolor with an index outside 0..25)
bool g_exactRuns = true;  // the font's advance of Latin text is the cell: runs drawn as strings
int g_fontPixels = 0;     // the pixel height the script gave (0: the font's own)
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

void Clear_WidthCache();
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
  wxCoord ten = 0, tenH = 0;
  dc.GetTextExtent("MMMMMMMMMM", &ten, &tenH);
  g_exactRuns = ten == 10 * w;
  Clear_WidthCache();
  g_fontGeneration++;
}

// ---- the line as cells ----------------------------------------------------------------------

// Proportional text: Cell-Extend 0 in UTF-8 mode.  Everything else is a grid of equal cells.
bool Proportional() { return CellExtend() == 0 && Edit_UTF8(); }

// The width cache of proportional text: the pixel width of each 16-bit character, measured once
// with the source font (0 stored as 1), in pages of 256 taken on first use; emptied whenever the
// cells are recomputed.
struct WidthCache {
  std::unique_ptr<int[]> pages[256];
  void Clear() {
    for (auto& p : pages) p.reset();
  }
};
WidthCache g_widths;
void Clear_WidthCache() { g_widths.Clear(); }

int CharWidth(wchar_t ch) {
  unsigned c = static_cast<unsigned>(ch) & 0xFFFF;
  std::unique_ptr<int[]>& page = g_widths.pages[c >> 8];
  if (!page) {
    page.reset(new (std::nothrow) int[256]());
    if (!page) {
      Log("ERROR: Can't allocate width slot", "", 5);
      return 0;
    }
  }
  int& w = page[c & 255];
  if (w == 0) {
    wxScreenDC dc;
    dc.SetFont(g_font);
    wxCoord cw = 0, chh = 0;
    dc.GetTextExtent(wxString(wxUniChar(c)), &cw, &chh);
    w = cw < 1 ? 1 : static_cast<int>(std::min<wxCoord>(cw, 10000));
  }
  return w;
}

// One shown character: its display code, its buffer column (bytes; characters in UTF-8 mode),
// its first display cell and its pixel offset from the start of the line.
struct Cell {
  wchar_t ch;
  bool tab;
  int64_t col;
  int64_t cell;
  int64_t x;
};

// A line laid out: its characters, and the cell and pixel offset after the last.  In the grid a
// tab runs to the next multiple of 8 cells; in proportional text to the next multiple of 8 cell
// widths.  Characters are decoded as the TeX scanner decodes them for painting (a lead byte
// gives the length, a sequence cut by the line end is one byte), so that its attributes and
// these characters pair up.
struct LineLayout {
  std::vector<Cell> cells;
  int64_t endCell = 0, endX = 0;
  // The cell of a buffer column (past the end: one cell a column).
  int64_t CellOf(int64_t col) const {
    for (const Cell& c : cells)
      if (c.col >= col) return c.cell;
    return endCell + std::max<int64_t>(col - Columns(), 0);
  }
  // The pixel offset of the n-th character (past the end: one cell width a character).
  int64_t XOfChar(int64_t n, int cellWidth) const {
    if (n < 0) return 0;
    if (n < static_cast<int64_t>(cells.size())) return cells[static_cast<size_t>(n)].x;
    return endX + (n - static_cast<int64_t>(cells.size())) * cellWidth;
  }
  int64_t Columns() const { return columns; }
  int64_t columns = 0;  // the line's length in columns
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

LineLayout Layout_Line(PSEditBuffer* b, int64_t l) {
  LineLayout out;
  LineBody* body = BufferLine(b, l);
  if (!body) return out;
  const uint8_t* t = LineText(body);
  int64_t n = std::max<int>(body->length, 0);
  bool utf8 = Edit_UTF8(), proportional = Proportional();
  int64_t tabPixels = static_cast<int64_t>(EDIT_TABWIDTH) * g_cells.width;
  int64_t cell = 0, x = 0, col = 0;
  out.cells.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; col++) {
    unsigned c = t[i];
    int64_t len = 1;
    if (utf8) {
      len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (i + len > n) len = 1;
      if (len > 1) {
        c &= 0xFFu >> (len + 1);
        for (int64_t k = 1; k < len; k++) c = (c << 6) | (t[i + k] & 0x3F);
      }
      if (c > 0xFFFF) c = 0xFFFD;
    }
    bool tab = c == '\t';
    wchar_t shown = tab ? L' ' : utf8 ? static_cast<wchar_t>(c) : Displayed(c);
    out.cells.push_back({shown, tab, utf8 ? col : i, cell, x});
    cell += tab ? EDIT_TABWIDTH - cell % EDIT_TABWIDTH : 1;
    if (!proportional) x = cell * g_cells.width;
    else x = tab ? (x / tabPixels + 1) * tabPixels : x + CharWidth(shown);
    i += len;
  }
  out.endCell = cell;
  out.endX = x;
  out.columns = utf8 ? col : n;
  return out;
}

// A shown line: its characters one a cell, and an attribute byte a cell (bits 2-7 the text
// colour, bits 0-1 the background: 0 window, 1 the blended colour 21, 2 and 3 the highlight).
// In proportional text xs holds each character's pixel offset and the end's (the cache is off).
struct ShownLine {
  std::vector<wchar_t> chars;
  std::vector<uint8_t> attrs;
  std::vector<int> xs;
};

// The background of an attribute byte: 0 the window's (colour 17), 1 the blended colour 21, 2
// and 3 the highlight (colour 19).
const wxColour& Background(uint8_t attr) {
  return (attr & 3) >= 2 ? g_colours[19] : (attr & 3) == 1 ? g_colours[21] : g_colours[17];
}

bool PosBefore(int64_t l1, int64_t c1, int64_t l2, int64_t c2) { return l1 < l2 || (l1 == l2 && c1 < c2); }

// What one paint needs of the settings and the regions (ordered, columns as the line's columns).
struct PaintState {
  PSEditDisplaySettings s;
  bool highlight = true, spellMarks = false;
  bool selection = false, xregion = false;
  EditPos a{}, z{}, xa{}, xz{};
  int64_t aCol = 0, zCol = 0, xaCol = 0, xzCol = 0;
  int32_t type = 0;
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
    blink_.SetOwner(this);
    Bind(wxEVT_TIMER, &TeXEdit::OnBlink, this);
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
      // A moved caret is shown at once and blinks from there.
      blinkOn_ = true;
      if (blink_.IsRunning()) blink_.Start(blink_.GetInterval());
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
        if (horizontal) Align_Cursor(view_);
        else Align_CursorInLine(view_);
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
      if (horizontal) Align_Cursor(view_);
      else Align_CursorInLine(view_);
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
    blinkOn_ = true;
    int period = wxCaret::GetBlinkTime();
    if (set && period > 0) blink_.Start(period);
    else blink_.Stop();
    RefreshRect(CaretBox(), false);
  }
  void OnBlink(wxTimerEvent&) {
    blinkOn_ = !blinkOn_;
    RefreshRect(CaretBox(), false);
  }

  void OnSize(wxSizeEvent& e) {
    UpdateViewSize();
    UpdateBars();
    Refresh(false);
    e.Skip();
  }

  void OnPaint(wxPaintEvent&);

 public:
  // Paints the rows that meet the box, then the caret.
  void Paint(wxDC& dc, const wxRect& box);

 private:
  void Paint_Line(wxDC& dc, int x, int y, const ShownLine& line);
  static void Draw_AttrLine(wxDC& dc, int x, int y, const ShownLine& line);
  void PaintRow(wxDC& dc, int64_t r, const PaintState& k);
  void PaintGutter(wxDC& dc, int64_t l, int y, int face, const PSEditDisplaySettings& s);

  Viewport* view_;
  bool closing_ = false;
  bool focused_ = false;
  int keyNesting_ = 0;
  int64_t wheelSum_ = 0;
  wxRect caretBox_;
  wxTimer blink_;        // the focused caret's blinking
  bool blinkOn_ = true;  // the bar is shown in this phase
  LineCache cache_;
  wxDECLARE_DYNAMIC_CLASS(TeXEdit);
};
wxIMPLEMENT_DYNAMIC_CLASS(TeXEdit, wxControl);

void TeXEdit::PaintRow(wxDC& dc, int64_t r, const PaintState& k) {
  PSEditBuffer* b = view_->buffer;
  const SourceCells& c = g_cells;
  int64_t l = static_cast<int64_t>(view_->top) + r;
  int y = static_cast<int>(r * c.height);
  int width = view_->winWidth;
  // Right of the text: the blended colour on the lines the X region runs through, else the
  // window's background; the gutter's face part, or the X region's colour where a line begins
  // inside it.
  bool xLine = k.xregion && l >= k.xa.line && l < k.xz.line;
  const wxColour& rest = xLine ? g_colours[21] : g_colours[17];
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(rest));
  dc.DrawRectangle(0, y, width, c.height);
  int face = std::max(c.margin - c.half, 0);
  bool xBegins = k.xregion && ((l == k.xa.line && k.xa.col == 0) || (l > k.xa.line && l < k.xz.line) ||
                               (l > k.xa.line && l == k.xz.line && k.xz.col > 0));
  wxColour faceColour = wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE);
  if (xBegins) {
    dc.SetBrush(wxBrush(g_colours[21]));
    dc.DrawRectangle(0, y, face, c.height);
    dc.SetBrush(wxBrush(faceColour));
    dc.DrawRectangle(std::max(face - 1, 0), y, 1, c.height);
  } else {
    dc.SetBrush(wxBrush(faceColour));
    dc.DrawRectangle(0, y, face, c.height);
  }
  if (l < 0 || l > b->lineCount) return;
  if (l == b->lineCount) {
    const char* eof = "<EOF>";
    int skip = static_cast<int>(std::clamp<int64_t>(view_->left, 0, 5));
    dc.SetBrush(wxBrush(g_colours[17]));
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(eof + skip, &tw, &th);
    dc.DrawRectangle(c.margin, y, tw, c.height);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(g_colours[22]);
    dc.DrawText(wxString(eof + skip), c.margin, y);
    return;
  }
  LineBody* body = BufferLine(b, l);
  PaintGutter(dc, l, y, face, k.s);
  // The characters with their attributes: the scanner's colours (times 4) with highlighting,
  // else 64 (colour 16 on the window's background); then the X region (background 1) and the
  // selection (background 1 keeping the colour for a region type other than 0, else 74).
  LineLayout layout = Layout_Line(b, l);
  const uint8_t* text = LineText(body);
  int length = std::max<int>(body->length, 0);
  const uint8_t* scanned = k.highlight ? Scan_TeXLineShown(text, length, k.spellMarks) : nullptr;
  size_t scannedCount = scanned ? static_cast<size_t>(std::max(WordScan_LineLength(), 0)) : 0;
  size_t n = layout.cells.size();
  std::vector<uint8_t> attrs(n, 64);
  for (size_t i = 0; i < n; i++) {
    if (scanned && i < scannedCount) attrs[i] = static_cast<uint8_t>(std::min<int>(scanned[i], 25) * 4);
    int64_t col = layout.cells[i].col;
    if (k.xregion && !PosBefore(l, col, k.xa.line, k.xaCol) && PosBefore(l, col, k.xz.line, k.xzCol))
      attrs[i] = static_cast<uint8_t>(attrs[i] | 1);
    if (k.selection && !PosBefore(l, col, k.a.line, k.aCol) && PosBefore(l, col, k.z.line, k.zCol))
      attrs[i] = k.type != 0 ? static_cast<uint8_t>((attrs[i] | 1) & ~2) : 74;
  }
  bool proportional = Proportional();
  int64_t left = view_->left, cols = static_cast<int64_t>(view_->cols) + 1;
  ShownLine shown;
  if (proportional) {
    int64_t origin = layout.XOfChar(left, c.width);
    for (size_t i = static_cast<size_t>(std::max<int64_t>(left, 0)); i < n; i++) {
      int64_t x = layout.cells[i].x - origin;
      if (x > width) break;
      shown.chars.push_back(layout.cells[i].ch);
      shown.attrs.push_back(attrs[i]);
      shown.xs.push_back(static_cast<int>(x));
    }
    if (!shown.xs.empty()) {
      size_t last = static_cast<size_t>(std::max<int64_t>(left, 0)) + shown.xs.size();
      shown.xs.push_back(static_cast<int>(layout.XOfChar(static_cast<int64_t>(last), c.width) - origin));
    }
  } else {
    for (size_t i = 0; i < n && static_cast<int64_t>(shown.chars.size()) < cols; i++) {
      const Cell& ch = layout.cells[i];
      int64_t next = i + 1 < n ? layout.cells[i + 1].cell : layout.endCell;
      for (int64_t cell = std::max(ch.cell, left); cell < next && static_cast<int64_t>(shown.chars.size()) < cols; cell++) {
        shown.chars.push_back(cell == ch.cell ? ch.ch : L' ');
        shown.attrs.push_back(attrs[i]);
      }
    }
  }
  if (!shown.chars.empty()) Paint_Line(dc, c.margin, y, shown);
  // The line-break mark of a wrapped buffer, right after the text.
  int mark = (b->flags & BUF_WRAP) ? (body->cont ? k.s.softMark : k.s.hardMark) : 0;
  if (mark > 0 && mark <= 0xFFFF) {
    int64_t x = proportional ? c.margin + layout.endX - layout.XOfChar(left, c.width)
                             : c.margin + (layout.endCell - left) * static_cast<int64_t>(c.width);
    if (x >= c.margin && x < width) {
      int64_t end = layout.Columns();
      wxColour back = g_colours[17];
      if (k.selection && k.z.line == l && k.zCol == end) back = g_colours[17];
      else if (k.selection && k.a.line == l && k.aCol == end) back = g_colours[19];
      else if (!attrs.empty()) back = Background(attrs.back());
      int w = proportional ? CharWidth(static_cast<wchar_t>(mark)) : c.width;
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(back));
      dc.DrawRectangle(static_cast<int>(x), y, w, c.height);
      dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
      dc.SetTextForeground(g_colours[22]);
      dc.DrawText(wxString(wxUniChar(static_cast<unsigned>(mark))), static_cast<int>(x), y);
    }
  }
}

// The gutter of a buffer line: a marker's box, else a continuation dash, else the line number.
void TeXEdit::PaintGutter(wxDC& dc, int64_t l, int y, int face, const PSEditDisplaySettings& s) {
  PSEditBuffer* b = view_->buffer;
  const SourceCells& c = g_cells;
  LineBody* body = BufferLine(b, l);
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
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(boxColour));
    dc.DrawRoundedRectangle(1, y, w, c.height, 4);
    dc.SetTextForeground(label);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxString text(labels[marker]);
    wxSize ts = dc.GetTextExtent(text);
    dc.DrawText(text, 1 + (w - ts.x) / 2, y + (c.height - ts.y) / 2);
  } else if (prev && prev->cont) {
    dc.SetPen(*wxTRANSPARENT_PEN);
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
    dc.SetFont(g_font);
  }
}

// Runs of equal attribute bytes: one background rectangle a run, its text in the run's colour.
// A run of Latin text is drawn as one string when the font's advance is the cell (checked when
// the cells are computed); other text one character a cell, so that every character keeps its
// cell whatever glyph the font system substitutes.
void TeXEdit::Draw_AttrLine(wxDC& dc, int x, int y, const ShownLine& line) {
  const SourceCells& c = g_cells;
  size_t n = line.chars.size();
  bool proportional = !line.xs.empty();
  auto at = [&](size_t i) -> int {
    return proportional ? x + line.xs[i] : static_cast<int>(x + static_cast<int64_t>(i) * c.width);
  };
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  for (size_t i = 0; i < n;) {
    size_t j = i;
    uint8_t attr = line.attrs[i];
    while (j < n && line.attrs[j] == attr) j++;
    dc.SetBrush(wxBrush(Background(attr)));
    dc.DrawRectangle(at(i), y, at(j) - at(i), c.height);
    dc.SetTextForeground(g_colours[std::min(attr / 4, 25)]);
    for (size_t m = i; m < j;) {
      if (line.chars[m] == L' ') {
        m++;
        continue;
      }
      size_t e = m + 1;
      if (!proportional && g_exactRuns && CellExtend() == 1)
        while (e < j && line.chars[e] < 0x250) e++;
      if (line.chars[m] >= 0x250) e = m + 1;
      wxString run(line.chars.data() + m, e - m);
      dc.DrawText(run, at(m), y);
      m = e;
    }
    i = j;
  }
}

// Through the line cache: an unchanged line is one comparison and one copy of its bitmap row.
void TeXEdit::Paint_Line(wxDC& dc, int x, int y, const ShownLine& line) {
  PSEditDisplaySettings s = PSEdit_DisplaySettings();
  if (!s.cacheEnabled || CellExtend() < 1 || !line.xs.empty()) {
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
    ShownLine part{sl.chars, sl.attrs, {}};
    Draw_AttrLine(memory, 0, slot * g_cells.height, part);
    Source_LineCacheCounts.draws++;
  }
  k.used.push_front(slot);
  dc.Blit(x, y, static_cast<int>(n * static_cast<size_t>(g_cells.width)), g_cells.height, &memory, 0, slot * g_cells.height);
}

void TeXEdit::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  Paint(dc, GetUpdateRegion().GetBox());
}

void TeXEdit::Paint(wxDC& dc, const wxRect& box) {
  dc.SetFont(g_font);
  if (!view_) {
    Log("ERROR: ", "NO data associated with window", 3);
    return;
  }
  if (!view_->buffer) {
    Log("ERROR: ", "NO buffer associated with view", 3);
    return;
  }
  PaintState k;
  k.s = PSEdit_DisplaySettings();
  // Spelling marks only where the script asked for them in source windows (bit 0 of SpellTarget).
  k.spellMarks = (k.s.spellTarget & 1) != 0;
  k.highlight = g_highlighting && !(view_->buffer->flags & BUF_PLAINTEXT);
  UpdateViewSize();
  view_->paintedTop = view_->top;
  view_->paintedLeft = view_->left;
  view_->paintedStart = view_->regStart;
  view_->paintedEnd = view_->regEnd;
  view_->paintedType = view_->regionType;
  PSEditBuffer* b = view_->buffer;
  auto order = [b](EditPos p, EditPos q, EditPos* a, EditPos* z, int64_t* aCol, int64_t* zCol) {
    if (PosBefore(q.line, q.col, p.line, p.col)) std::swap(p, q);
    *a = p, *z = q;
    *aCol = Byte2CharCol(b, p.line, p.col);
    *zCol = Byte2CharCol(b, q.line, q.col);
    return PosBefore(p.line, p.col, q.line, q.col);
  };
  int64_t rows = std::max<int64_t>(view_->rows, 0) + 1, top = view_->top;
  auto meets = [&](const EditPos& a, const EditPos& z) { return z.line >= top && a.line < top + rows; };
  k.selection = order(view_->regStart, view_->regEnd, &k.a, &k.z, &k.aCol, &k.zCol) && meets(k.a, k.z);
  k.xregion = order(view_->xStart, view_->xEnd, &k.xa, &k.xz, &k.xaCol, &k.xzCol) && meets(k.xa, k.xz);
  k.type = view_->regionType;
  int64_t first = std::max(box.y, 0) / g_cells.height;
  int64_t last = (static_cast<int64_t>(box.y) + box.height + g_cells.height - 1) / g_cells.height;
  for (int64_t r = first; r < last; r++) PaintRow(dc, r, k);
  // The caret last: a bar while focused (blinking), the frame of a box one pixel larger on each
  // side in the inverse of colour 24 without the focus.  Nothing is drawn in XOR: each paint draws the text
  // afresh (or copies it from the line cache) and the caret over it.
  caretBox_ = CaretBox();
  CaretPlace p = Source_CaretPlace(view_);
  dc.SetPen(*wxTRANSPARENT_PEN);
  if (focused_) {
    if (blinkOn_) {
      dc.SetBrush(wxBrush(g_colours[16]));
      dc.DrawRectangle(p.x, p.y, p.w, p.h);
    }
  } else {
    // The box's frame only: the character under the caret stays readable.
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
  int64_t col = Byte2CharCol(v->buffer, v->cursor.line, v->cursor.col);
  if (v->cursor.col < 0) col = v->cursor.col;
  LineLayout layout = Layout_Line(v->buffer, v->cursor.line);
  int64_t x = 0;
  if (Proportional()) {
    // The widths of the line's characters before the cursor, the first (left column) left out.
    p.col = col - v->left;
    x = g_cells.margin + layout.XOfChar(col, g_cells.width) - layout.XOfChar(v->left, g_cells.width);
  } else {
    p.col = layout.CellOf(col) - v->left;
    x = g_cells.margin + p.col * g_cells.width;
  }
  // Clamped into the window (setcursor takes any values): one cell beyond each edge at most.
  int64_t y = p.row * g_cells.height;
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
  int64_t line = static_cast<int64_t>(v->top) + *row;
  LineLayout layout = v->buffer ? Layout_Line(v->buffer, line) : LineLayout();
  int64_t count = static_cast<int64_t>(layout.cells.size());
  if (Proportional()) {
    // Characters after the first (left column) ones are passed until their widths reach x.
    int64_t origin = layout.XOfChar(v->left, g_cells.width), reach = x - g_cells.margin;
    int64_t passed = 0;
    for (int64_t i = std::max<int64_t>(v->left, 0); i < count; i++, passed++)
      if (layout.cells[static_cast<size_t>(i)].x + CharWidth(layout.cells[static_cast<size_t>(i)].ch) - origin > reach) break;
    *col = passed;
    return;
  }
  // The column whose cells hold x, counted from the column shown at the left edge.
  auto columnAt = [&](int64_t cell) {
    for (int64_t i = 0; i < count; i++) {
      int64_t next = i + 1 < count ? layout.cells[static_cast<size_t>(i + 1)].cell : layout.endCell;
      if (cell < next) return layout.cells[static_cast<size_t>(i)].col;
    }
    return layout.Columns() + (cell - layout.endCell);
  };
  int64_t cell = static_cast<int64_t>(v->left) + (x - g_cells.margin) / g_cells.width;
  *col = columnAt(cell) - (v->left > 0 ? columnAt(v->left) : 0);
}

int Source_CharWidth(wchar_t ch) { return CharWidth(ch); }

bool Source_PaintInto(wxWindow* window, wxImage& picture) {
  auto* w = dynamic_cast<TeXEdit*>(window);
  wxSize size = window ? window->GetClientSize() : wxSize();
  if (!w || size.x <= 0 || size.y <= 0) return false;
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    w->Paint(dc, wxRect(size));
  }
  picture = bitmap.ConvertToImage();
  return picture.IsOk();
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
