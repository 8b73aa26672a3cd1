// The console view: display, keys, scrolling, the context menu, copy and save, settings and the
// properties dialog, over the line store and the process side.
#include "shell/runview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <wx/caret.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/clrpicker.h>
#include <wx/config.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/fontpicker.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/wx.h>

#include "platform/msgbox.h"
#include "shell/archive.h"
#include "shell/controlbars.h"
#include "shell/fileops.h"
#include "shell/frame.h"
#include "shell/shell.h"

wxIMPLEMENT_DYNAMIC_CLASS(RUNView, wxControl);

namespace {

// The default font has 10 points, the lower limit, so it can grow but not shrink.
constexpr int kMinPoints = 10, kMaxPoints = 100;
// The order is that of the colour slots: slot 0 is the background, and a line's class is used
// directly as its slot. The index is also part of the saved key "/RUNView/Color%d", so a new order
// would change the meaning of stored settings.
const char* const kColourNames[ConsoleLines::kNamedColours] = {
    "Window background color",          "Common messages color",
    "Command highlighting color",       "End process highlighting color",
    "Warning messages highlighting color", "Error messages highlighting color",
};
const char kTerminationCaption[] = "Varnel Console Termination Warning";

// The view made last by Make_ConsoleView, or null; it is not owned here, and the view's destructor
// clears it.
RUNView* g_console = nullptr;

// Colours are stored as 0xRRGGBB: 0xFF8000 is red 255, green 128, blue 0. ToRgb is the inverse.
wxColour FromRgb(uint32_t rgb) { return wxColour((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255); }
uint32_t ToRgb(const wxColour& c) { return (uint32_t(c.Red()) << 16) | (uint32_t(c.Green()) << 8) | c.Blue(); }

// A fixed-pitch face is needed because the caret and the horizontal scrolling count in columns of
// one width. The teletype family guides the choice where the named face is not installed.
wxFont DefaultFont() {
  return wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE).FaceName("DejaVu Sans Mono"));
}

}  // namespace

// The dynamic class macro needs a default constructor. This one does not run Init, so such an
// object has no process side, no running timer and no handlers.
RUNView::RUNView() { Shell_Log("ERROR: RUNView default constructor failed.", "", 5); }

// wxWANTS_CHARS lets keys such as Enter and Tab reach the view instead of being used for dialog
// navigation.
RUNView::RUNView(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, id, pos, size, wxVSCROLL | wxHSCROLL | wxWANTS_CHARS | wxBORDER_NONE) {
  Init();
}

// The order matters: the default font is set before LoadSettings may replace it, the metrics are
// measured from the final font, and the caret takes its height from them.
void RUNView::Init() {
  made_ = true;
  // wxAutoBufferedPaintDC in OnPaint needs this style; it also stops the background from being
  // erased before each paint, which would flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  font_ = DefaultFont();
  LoadSettings();
  ComputeMetrics();
  process_ = std::make_unique<ConsoleProcess>(lines_);
  bool ok = process_->Initialize();
  timer_.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // An exception is stopped here and logged, so it does not pass into the event loop and the
    // next tick still comes.
    try {
      OnTick();
    } catch (...) {
      Shell_Log("ERROR: *Captured exception in the console's timer", "", 5);
    }
  });
  if (ok) timer_.Start(10);
  else OnTick();  // the reason on screen at once
  SetCaret(new wxCaret(this, 2, lineHeight_));
  PlaceCaret();
  // The caret shows where typed input goes: only while the view has the focus (a blinking caret
  // of the GUI library's own drawing also redraws over the screen while the view is elsewhere).
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    // wxCaret counts its Show and Hide calls. Testing IsVisible first, here and on losing the
    // focus, keeps that count at 0 or 1, so one Hide is enough to remove the caret.
    if (GetCaret() && !GetCaret()->IsVisible()) GetCaret()->Show();
    e.Skip();
  });
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    if (GetCaret() && GetCaret()->IsVisible()) GetCaret()->Hide();
    e.Skip();
  });
  Bind(wxEVT_PAINT, &RUNView::OnPaint, this);
  Bind(wxEVT_SIZE, &RUNView::OnSize, this);
  Bind(wxEVT_SCROLLWIN_TOP, &RUNView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_BOTTOM, &RUNView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEUP, &RUNView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEDOWN, &RUNView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEUP, &RUNView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEDOWN, &RUNView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBTRACK, &RUNView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &RUNView::OnScroll, this);
  Bind(wxEVT_KEY_DOWN, &RUNView::OnKeyDown, this);
  Bind(wxEVT_CHAR, &RUNView::OnChar, this);
  Bind(wxEVT_MOUSEWHEEL, &RUNView::OnWheel, this);
  Bind(wxEVT_RIGHT_UP, &RUNView::OnRightUp, this);
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    SetFocus();
    e.Skip();
  });
  Bind(wxEVT_MENU, &RUNView::OnCommand, this);
  Bind(wxEVT_SHOW, &RUNView::OnShow, this);
  UpdateScrollbars();
}

// The timer is stopped first so that no tick comes during destruction. A running child is killed
// here only when AutoKillChild is set.
RUNView::~RUNView() {
  timer_.Stop();
  if (g_console == this) g_console = nullptr;
  if (process_ && process_->Running() && AutoKillChild) process_->Kill();
}

// The notify window and command are handed to the process side and come back in a later Tick,
// where OnTick posts them. Running OnTick through CallAfter means that the caller has returned
// before the command is started.
void RUNView::Execute_Signalled(const std::string& command, int notifyWindow, int notifyCommand) {
  if (!process_) return;
  process_->Execute(command, notifyWindow, notifyCommand);
  // An idle console starts the command at once rather than on the next tick.
  if (!process_->Running() && !process_->Disabled()) CallAfter([this] { OnTick(); });
}

// ---- font, colours, metrics -----------------------------------------------------------------

void RUNView::ComputeMetrics() {
  wxClientDC dc(this);
  dc.SetFont(font_);
  wxSize m = dc.GetTextExtent("M");
  // Both sizes are at least 1 because they are used as divisors for the rows and columns.
  charWidth_ = std::max(1, m.x);
  lineHeight_ = std::max(1, m.y);
  margin_ = charWidth_ / 2 + 2;
  // Init measures once before the caret exists, hence the test.
  if (GetCaret()) GetCaret()->SetSize(2, lineHeight_);
}

// An invalid font is ignored and the old one stays. The metrics must be renewed before the
// scrollbars, whose row and column counts are derived from them.
void RUNView::SetViewFont(const wxFont& font) {
  if (!font.IsOk()) return;
  font_ = font;
  int points = font_.GetPointSize();
  if (points < kMinPoints || points > kMaxPoints) font_.SetPointSize(std::clamp(points, kMinPoints, kMaxPoints));
  ComputeMetrics();
  UpdateScrollbars();
  Refresh();
}

void RUNView::ChangeFontSize(int delta) {
  wxFont f = font_;
  f.SetPointSize(std::clamp(f.GetPointSize() + delta, kMinPoints, kMaxPoints));
  SetViewFont(f);
}

void RUNView::SetNamedColour(int slot, const wxColour& colour) {
  if (slot < 0 || slot >= ConsoleLines::kNamedColours || !colour.IsOk()) return;
  lines_.SetColour(slot, ToRgb(colour));
  Refresh();
}

wxColour RUNView::NamedColour(int slot) const { return FromRgb(lines_.Colour(slot)); }

int RUNView::Set_History(int lines) {
  int n = lines_.SetHistory(lines);
  UpdateScrollbars();
  Refresh();
  return n;
}

// ---- settings -------------------------------------------------------------------------------

void RUNView::LoadSettings() {
  // With false no configuration object is created on demand: if the program has set none, the
  // defaults apply and SaveSettings writes nothing.
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config) {
    Set_History(ConsoleLines::kDefaultHistory);
    return;
  }
  wxString desc;
  if (config->Read("/RUNView/Font", &desc) && !desc.empty()) {
    wxFont f;
    // A description that cannot be turned into a font leaves the default set by Init.
    if (f.SetNativeFontInfo(desc) && f.IsOk()) {
      font_ = f;
      font_.SetPointSize(std::clamp(font_.GetPointSize(), kMinPoints, kMaxPoints));
    }
  }
  for (int i = 0; i < ConsoleLines::kNamedColours; i++) {
    long rgb;
    // The mask keeps the 24 colour bits; a slot without a saved value keeps the colour it has.
    if (config->Read(wxString::Format("/RUNView/Color%d", i), &rgb)) lines_.SetColour(i, static_cast<uint32_t>(rgb) & 0xFFFFFF);
  }
  lines_.SetHistory(static_cast<int>(config->ReadLong("/RUNView/History", ConsoleLines::kDefaultHistory)));
  AutoKillChild = config->ReadLong("/RUNView/AutoKillChild", 1) ? 1 : 0;
  CloseOnExit = config->ReadLong("/RUNView/CloseOnExit", 1) ? 1 : 0;
}

// The keys must stay the same as those in LoadSettings. Flush writes them out now instead of when
// the configuration object is destroyed.
void RUNView::SaveSettings() {
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config) return;
  config->Write("/RUNView/Font", font_.GetNativeFontInfoDesc());
  for (int i = 0; i < ConsoleLines::kNamedColours; i++)
    config->Write(wxString::Format("/RUNView/Color%d", i), static_cast<long>(lines_.Colour(i)));
  config->Write("/RUNView/History", static_cast<long>(lines_.History()));
  config->Write("/RUNView/AutoKillChild", static_cast<long>(AutoKillChild));
  config->Write("/RUNView/CloseOnExit", static_cast<long>(CloseOnExit));
  config->Flush();
}

// ---- scrolling ------------------------------------------------------------------------------

int RUNView::Rows() const { return std::max(1, GetClientSize().y / lineHeight_); }

void RUNView::UpdateScrollbars() {
  int range = lines_.Shown(), thumb = Rows();
  // The view goes to the bottom at each call, also after a resize or a font change: with 120 lines
  // and 25 rows vpos_ becomes 95, the index from the oldest line of the one in the top row.
  vpos_ = std::max(0, range - thumb);
  SetScrollbar(wxVERTICAL, vpos_, thumb, range, true);
  int columns = std::max(1, GetClientSize().x / charWidth_);
  // The horizontal range is a fixed 100 columns: with 80 visible, hpos_ can be at most 20.
  hpos_ = std::clamp(hpos_, 0, std::max(0, 100 - columns));
  SetScrollbar(wxHORIZONTAL, hpos_, columns, 100, true);
  PlaceCaret();
}

// Callers may pass a position outside the range, as End does with Shown(), since it is clamped
// here. An unchanged position causes no repaint.
void RUNView::ScrollTo(int position) {
  int range = lines_.Shown(), thumb = Rows();
  if (range < 2) return;
  position = std::clamp(position, 0, std::max(0, range - thumb));
  if (position == vpos_) return;
  vpos_ = position;
  SetScrollPos(wxVERTICAL, vpos_, true);
  Refresh();
  PlaceCaret();
}

void RUNView::ScrollLinesBy(int lines) { ScrollTo(vpos_ + lines); }

// Horizontal events are handled in place, with a page of half the visible columns; vertical ones
// go through ScrollTo. The last else of both branches takes the thumb events, which carry their
// own position.
void RUNView::OnScroll(wxScrollWinEvent& e) {
  wxEventType t = e.GetEventType();
  if (e.GetOrientation() == wxHORIZONTAL) {
    int columns = std::max(1, GetClientSize().x / charWidth_);
    int h = hpos_;
    if (t == wxEVT_SCROLLWIN_LINEUP) h--;
    else if (t == wxEVT_SCROLLWIN_LINEDOWN) h++;
    else if (t == wxEVT_SCROLLWIN_PAGEUP) h -= columns / 2;
    else if (t == wxEVT_SCROLLWIN_PAGEDOWN) h += columns / 2;
    else if (t == wxEVT_SCROLLWIN_TOP) h = 0;
    else if (t == wxEVT_SCROLLWIN_BOTTOM) h = 100;
    else h = e.GetPosition();
    hpos_ = std::clamp(h, 0, std::max(0, 100 - columns));
    SetScrollPos(wxHORIZONTAL, hpos_, true);
    Refresh();
    PlaceCaret();
    return;
  }
  if (t == wxEVT_SCROLLWIN_TOP) ScrollTo(0);
  else if (t == wxEVT_SCROLLWIN_BOTTOM) ScrollTo(lines_.Shown());
  else if (t == wxEVT_SCROLLWIN_LINEUP) ScrollLinesBy(-1);
  else if (t == wxEVT_SCROLLWIN_LINEDOWN) ScrollLinesBy(1);
  else if (t == wxEVT_SCROLLWIN_PAGEUP) ScrollLinesBy(-Rows());
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN) ScrollLinesBy(Rows());
  else ScrollTo(e.GetPosition());
}

// A new height changes the number of rows, so the scroll position is computed again.
void RUNView::OnSize(wxSizeEvent& e) {
  UpdateScrollbars();
  Refresh();
  e.Skip();
}

// ---- painting -------------------------------------------------------------------------------

void RUNView::PlaceCaret() {
  wxCaret* caret = GetCaret();
  if (!caret) return;
  // With 120 lines, 25 rows and vpos_ 95, base is 0 and the caret is in the bottom row. Scrolled
  // up to 85, base is 10 and row is -10, which puts y below the window, so the caret is out of
  // sight.
  int base = std::max(0, lines_.Shown() - Rows()) - vpos_;  // the line in the bottom row
  int row = -base;                                           // line 0's row from the bottom
  std::string zero;
  {
    // TextLocked is called with the mutex held; the text is copied so that the lock ends before
    // the caret is moved.
    std::lock_guard<std::recursive_mutex> lock(lines_.Mutex());
    zero = lines_.TextLocked(0);
  }
  int h = GetClientSize().y;
  int x = margin_ + (static_cast<int>(zero.size()) - hpos_) * charWidth_;
  int y = h - lineHeight_ * (row + 1);
  caret->Move(x, y);
}

void RUNView::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  Draw(dc, GetClientSize());
}

// Rows are counted upwards from the bottom edge, row 0 being the lowest. The background is painted
// over the whole area first, since the texts are drawn transparently.
void RUNView::Draw(wxDC& dc, wxSize client) {
  dc.SetFont(font_);
  dc.SetBackgroundMode(wxTRANSPARENT);
  // The rows' texts and colours are taken under the lock, drawn without it: the reader goes on
  // meanwhile.
  struct Row {
    std::string text;
    uint32_t rgb;
  };
  std::vector<Row> rows;
  uint32_t background;
  {
    std::lock_guard<std::recursive_mutex> lock(lines_.Mutex());
    background = lines_.Colour(0);
    int base = std::max(0, lines_.Shown() - Rows()) - vpos_;
    // A row cut by the top edge is still included: with a height of 100 and lines of 16, rows 0 to
    // 6 are taken.
    for (int row = 0; client.y - lineHeight_ * row > 0; row++) {
      int index = base + row;
      Row r{std::string(), 0};
      if (index >= 0 && index < std::max(1, lines_.Shown())) {
        r.rgb = lines_.Colour(lines_.ClassLocked(index));
        std::string text = lines_.TextLocked(index);
        // The columns scrolled off to the left are cut away; a line that ends before hpos_ stays
        // empty and is not drawn.
        if (static_cast<int>(text.size()) > hpos_) r.text = text.substr(static_cast<size_t>(hpos_), 1023);
      }
      rows.push_back(std::move(r));
    }
  }
  dc.SetBrush(wxBrush(FromRgb(background)));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(0, 0, client.x, client.y);
  for (size_t row = 0; row < rows.size(); row++) {
    if (rows[row].text.empty()) continue;
    dc.SetTextForeground(FromRgb(rows[row].rgb));
    dc.DrawText(wxString::FromUTF8(rows[row].text.data(), rows[row].text.size()), margin_,
                client.y - lineHeight_ * (static_cast<int>(row) + 1));
  }
}

// The process side runs first, so that what it adds to the store is among the changes taken below
// and reaches the screen in the same tick.
void RUNView::OnTick() {
  if (!process_) return;
  ConsoleProcess::Tick t = process_->OnTick(GetParent() != nullptr, CloseOnExit != 0);
  if (t.notifyWindow) {
    // The window is looked up by id only now, because it may have closed while the command ran.
    // The event is queued, so its handler runs after this tick and not inside it.
    if (wxWindow* w = wxWindow::FindWindowById(t.notifyWindow)) {
      wxQueueEvent(w->GetEventHandler(), new wxCommandEvent(wxEVT_MENU, t.notifyCommand));
    } else {
      Shell_Log("WARNING-RUNView: Signalled window was already closed.", "", 5);
    }
  }
  if (t.state && GetParent()) wxQueueEvent(GetParent()->GetEventHandler(), new wxCommandEvent(wxEVT_MENU, t.state));
  ConsoleLines::Changes c = lines_.TakeChanges();
  if (c.layout) UpdateScrollbars();
  // While lines stream in, the whole view is painted at most every 40 ms (what is held back
  // is painted with the next tick's changes); a growing line alone repaints only its row.
  wxLongLong now = wxGetLocalTimeMillis();
  if (c.lines || c.layout) pendingLines_ = true;
  // After a full paint at 0 ms, lines arriving at 10 and 20 ms wait for the first tick at or after
  // 40 ms. Once the process has ended there is no wait, so its last lines appear at once.
  if (pendingLines_ && (now - lastFullPaint_ >= 40 || !process_->Running())) {
    pendingLines_ = false;
    lastFullPaint_ = now;
    Refresh();
  } else if (c.chars && !pendingLines_) {
    wxSize client = GetClientSize();
    RefreshRect(wxRect(0, client.y - lineHeight_, client.x, lineHeight_));
  }
  if (c.lines || c.chars || c.layout) PlaceCaret();
}

// ---- keys, wheel, menu ----------------------------------------------------------------------

bool RUNView::HandleKeyDown(int key, bool control, int unicode) {
  // True means that the key is used up. On false OnKeyDown skips the event, and the character
  // event that follows brings the key to OnChar as input. The scrolling keys work with or without
  // Ctrl.
  switch (key) {
    case WXK_END: ScrollTo(lines_.Shown()); return true;
    case WXK_HOME: ScrollTo(0); return true;
    case WXK_UP: ScrollLinesBy(-1); return true;
    case WXK_DOWN: ScrollLinesBy(1); return true;
    case WXK_PAGEUP: ScrollLinesBy(-Rows()); return true;
    case WXK_PAGEDOWN: ScrollLinesBy(Rows()); return true;
    case WXK_LEFT:
    case WXK_RIGHT: {
      // The arrow keys build a horizontal scroll event, so they share the column limits in
      // OnScroll.
      wxScrollWinEvent e(key == WXK_LEFT ? wxEVT_SCROLLWIN_LINEUP : wxEVT_SCROLLWIN_LINEDOWN, 0, wxHORIZONTAL);
      OnScroll(e);
      return true;
    }
    default: break;
  }
  char text[64];
  snprintf(text, sizeof text, "%d(uni=%d),Ctrl=%d", key, unicode, control ? 1 : 0);
  Shell_Log("INFO: RUNView:OnKeyDown ", text, 2);
  if (!control) return false;
  // Letters are compared in upper case, so 'c' (99) becomes 'C' (67).
  int k = key >= 'a' && key <= 'z' ? key - 32 : key;
  if (k == 'C') {
    process_->Cancel();
    return true;
  }
  if (k == 'Z' || k == 'D') {
    process_->ResetInput();
    return true;
  }
  // '=' is accepted because on many keyboards '+' is that key with Shift; the unicode test covers
  // layouts where '+' is elsewhere.
  if (k == '+' || k == '=' || k == WXK_NUMPAD_ADD || unicode == '+') {
    Shell_Log("INFO: RUNView:OnKeyDown ", "Ctrl++", 2);
    ChangeFontSize(1);
    return true;
  }
  if (k == '-' || k == WXK_NUMPAD_SUBTRACT) {
    Shell_Log("INFO: RUNView:OnKeyDown ", "Ctrl+-", 2);
    ChangeFontSize(-1);
    return true;
  }
  return false;
}

void RUNView::OnKeyDown(wxKeyEvent& e) {
  if (!HandleKeyDown(e.GetKeyCode(), e.ControlDown(), static_cast<int>(e.GetUnicodeKey()))) e.Skip();
}

void RUNView::HandleChar(int code, bool alt) {
  if (alt && code == ' ') return;
  if (!process_->Running()) {
    Shell_Log("WARNING: Keyboard Input: ", "[NO PROCESS]", 4);
    Beep();
    return;
  }
  // These are the control characters of Ctrl+C, Ctrl+D and Ctrl+Z, with the same effect as the
  // keys in HandleKeyDown.
  if (code == 3) return process_->Cancel();
  if (code == 4 || code == 26) return process_->ResetInput();
  // This must come before the range test below: the key code of the numeric Enter is above 0x80
  // and would otherwise be sent as a character.
  if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) code = 13;
  if (code < 0x80) {
    process_->KeyInput(code);
    return;
  }
  // Other characters go as their UTF-8 bytes.
  wxString s(static_cast<wxUniChar>(code));
  wxScopedCharBuffer utf8 = s.utf8_str();
  // U+00E9, for example, is sent as two calls, 0xC3 and 0xA9. The cast keeps such bytes positive
  // where char is signed.
  for (size_t i = 0; i < utf8.length(); i++) process_->KeyInput(static_cast<unsigned char>(utf8.data()[i]));
}

void RUNView::OnChar(wxKeyEvent& e) {
  if (e.AltDown() && e.GetKeyCode() == ' ') {
    e.Skip();
    return;
  }
  // Keys without a character report WXK_NONE as their Unicode value, so the plain key code is used
  // for them.
  int code = e.GetUnicodeKey() != WXK_NONE ? static_cast<int>(e.GetUnicodeKey()) : e.GetKeyCode();
  if (code == WXK_NONE || (code >= WXK_START && code != WXK_NUMPAD_ENTER)) {
    e.Skip();
    return;
  }
  HandleChar(code, e.AltDown());
}

// With Ctrl each event changes the font by one point, whatever its rotation.
void RUNView::HandleWheel(int rotation, int delta, int linesPerAction, bool control) {
  if (control) {
    ChangeFontSize(rotation > 0 ? 1 : -1);
    return;
  }
  if (delta == 0) return;  // a device that reports no step
  // Small rotations add up until they make a full step: with a delta of 120, three events of 40
  // scroll nothing, nothing, then one action upwards. The remainder stays in wheel_ for the next
  // event.
  wheel_ += rotation;
  int lines = -(wheel_ / delta);
  wheel_ %= delta;
  if (!lines) return;
  // wxWidgets reports scrolling by pages as the largest unsigned value, which is -1 as an int.
  if (linesPerAction == -1) ScrollLinesBy(lines * Rows());
  else ScrollLinesBy(lines * linesPerAction);
}

void RUNView::OnWheel(wxMouseEvent& e) {
  HandleWheel(e.GetWheelRotation(), e.GetWheelDelta(), e.GetLinesPerAction(), e.ControlDown());
}

// The chosen entry arrives in OnCommand as a menu event. Close has no case there, so it is passed
// on to the parent.
void RUNView::OnRightUp(wxMouseEvent& e) {
  wxMenu menu;
  menu.Append(kRunCancel, "C&ancel", "Sends Cancel event to running process");
  menu.Append(kRunResetInput, "&Reset Input (Send EOF)", "Send Ctrl+Z key to input indicating stdin EOF");
  menu.Append(kRunKill, "&Kill Process", "Kills currently running process");
  menu.AppendSeparator();
  menu.Append(kRunCopy, "&Copy", "Copies All messages into the Clipboard");
  menu.Append(kRunSaveAs, "&Save As...", "Saves All messages into a file");
  menu.AppendSeparator();
  menu.Append(kRunProperties, "&Properties...", "Customizing Console window");
  if (!Embedded) {
    menu.AppendSeparator();
    menu.Append(kRunClose, "&Close", "Closes Messages Window");
  }
  PopupMenu(&menu, e.GetPosition());
}

void RUNView::OnCommand(wxCommandEvent& e) {
  switch (e.GetId()) {
    case kRunCancel: process_->Cancel(); break;
    case kRunResetInput: process_->ResetInput(); break;
    case kRunKill: process_->Kill(); break;
    case kRunCopy: CopyToClipboard(); break;
    case kRunSaveAs: SaveAs(); break;
    case kRunProperties: ShowProperties(); break;
    case kRunAbout:
      platform::MessageBox(
          "This window shows the messages collected from all programs of the suite.\n"
          "They can be saved to a file and sent with a support request.",
          wxGetTranslation("About Lgsigq HbV Messages Window").utf8_str(), 0, 0, 4);
      break;
    default: e.Skip(); break;  // 5001 and others go to the parent
  }
}

// Acts only when the view is hidden while a process runs. With AutoKillChild set the process is
// killed without a question; otherwise only the answer 1 kills it, and any other leaves it running
// after a notice.
void RUNView::OnShow(wxShowEvent& e) {
  e.Skip();
  if (e.IsShown() || !process_ || !process_->Running()) return;
  if (!AutoKillChild) {
    int yes = platform::MessageBox(
        "There is running program under this window\n"
        "It is recomended that you exit the program with its quit or exit command.\n\n"
        "Do you wish to terminate this program now and lose any unsaved information in the program ?",
        kTerminationCaption, 1, 0, 3);
    if (yes != 1) {
      platform::MessageBox(
          "After closing this Console child process will still running\n"
          "You can access the process later via 'Window/Show Console' menu command.",
          kTerminationCaption, 0, 0, 4);
      return;
    }
  }
  process_->Kill();
}

// ---- copy and save --------------------------------------------------------------------------

std::string RUNView::ClipboardText() {
  // The breaks stand between the lines, so the text does not end with one.
  std::string text;
  std::vector<std::string> all = lines_.AllLines();
  for (size_t i = 0; i < all.size(); i++) {
    if (i) text += "\r\n";
    text += all[i];
  }
  return text;
}

void RUNView::CopyToClipboard() {
  if (!wxTheClipboard->Open()) {
    platform::MessageBox("Clipboard Locked by another application.\n Try again later.",
                         "Varnel Messages Window - Copy Tool - Error", 0, 0, 1);
    return;
  }
  std::string text = ClipboardText();
  // The clipboard takes over the data object, so it is not deleted here. Flush asks for the text
  // to stay available after the program ends.
  wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.data(), text.size())));
  wxTheClipboard->Flush();
  wxTheClipboard->Close();
}

// An existing file is emptied on opening, so a failure later on does not bring back its old
// content.
bool RUNView::Copy_Lines(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    Shell_Log("ERROR: Can't create the file: ", path.c_str(), 4);
    return false;
  }
  for (const std::string& l : lines_.AllLines()) fprintf(f, "%s\n", l.c_str());
  // Buffered output may fail only when it is written out, for instance on a full disk, so both
  // results count. fclose stands on the left of && so that the file is closed even after a failed
  // flush.
  bool ok = fflush(f) == 0;
  ok = fclose(f) == 0 && ok;
  if (!ok) Shell_Log("ERROR: Can't create the file: ", path.c_str(), 4);
  return ok;
}

void RUNView::SaveAs() {
  wxFileDialog dialog(this, "Choose file to save Messages", "", "", "Log Files (*.log)|*.log|All Files(*.*)|*.*",
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  std::string path = dialog.GetPath().utf8_str().data();
  if (path.empty()) {
    Shell_Log("ERROR: ", "Can't save images into blank file name", 4);
    return;
  }
  Shell_Log("INFO: Saving Messages to file: ", path.c_str(), 2);
  // A failure is reported only in the log, by Copy_Lines.
  Copy_Lines(path);
}

// ---- the properties dialog ------------------------------------------------------------------

RUNViewProperties::RUNViewProperties(RUNView* view)
    : wxDialog(view, wxID_ANY, "Lgsigq HbV - Console - Properties"), view_(view) {
  // The font and colours are kept before any picker can change them; Revert puts them back.
  keptFont_ = view->ViewFont();
  for (int i = 0; i < ConsoleLines::kNamedColours; i++) keptColours_[i] = view->NamedColour(i);
  auto* grid = new wxFlexGridSizer(2, wxSize(8, 6));
  grid->Add(new wxStaticText(this, wxID_ANY, "Text Font:"), 0, wxALIGN_CENTER_VERTICAL);
  font_ = new wxFontPickerCtrl(this, 6001, keptFont_, wxDefaultPosition, wxDefaultSize,
                               wxFNTP_FONTDESC_AS_LABEL | wxFNTP_USEFONT_FOR_LABEL);
  font_->Bind(wxEVT_FONTPICKER_CHANGED, [this](wxFontPickerEvent& e) { ChooseFont(e.GetFont()); });
  grid->Add(font_, 1, wxEXPAND);
  for (int i = 0; i < ConsoleLines::kNamedColours; i++) {
    grid->Add(new wxStaticText(this, wxID_ANY, kColourNames[i]), 0, wxALIGN_CENTER_VERTICAL);
    auto* picker = new wxColourPickerCtrl(this, 6004 + i, keptColours_[i]);
    // The slot number is captured by value, so each picker keeps its own slot after the loop has
    // moved on.
    picker->Bind(wxEVT_COLOURPICKER_CHANGED, [this, i](wxColourPickerEvent& e) { ChooseColour(i, e.GetColour()); });
    grid->Add(picker, 0);
  }
  grid->Add(new wxStaticText(this, wxID_ANY, "Screen Buffer Height:"), 0, wxALIGN_CENTER_VERTICAL);
  history_ = new wxSpinCtrl(this, 6000, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                            ConsoleLines::kMinHistory, ConsoleLines::kMaxHistory, view->Lines().History());
  grid->Add(history_, 0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 0, wxALL | wxEXPAND, 10);
  autoKill_ = new wxCheckBox(this, 6002, " Automatically kill running process at closing console");
  autoKill_->SetValue(view->AutoKillChild != 0);
  closeOnExit_ = new wxCheckBox(this, 6003, " Automatically close console at process exiting");
  closeOnExit_->SetValue(view->CloseOnExit != 0);
  top->Add(autoKill_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
  top->Add(closeOnExit_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
  top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
  SetSizerAndFit(top);
  // Skip lets wxDialog go on to close the dialog with the button's result. Its Escape key and
  // close box act as Cancel, so they also lead to Revert.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    Accept();
    e.Skip();
  }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    Revert();
    e.Skip();
  }, wxID_CANCEL);
  // At the mouse pointer, kept inside the display's client area.
  wxPoint at = wxGetMousePosition();
  // A pointer outside all displays gives wxNOT_FOUND, and display 0 is used.
  int d = wxDisplay::GetFromPoint(at);
  wxRect area = wxDisplay(d == wxNOT_FOUND ? 0u : static_cast<unsigned>(d)).GetClientArea();
  wxSize size = GetSize();
  // With an area from 0 to 1919, a dialog 400 wide at 1800 moves to 1519. The max keeps the left
  // edge visible if the dialog is wider than the area.
  if (at.x + size.x > area.GetRight()) at.x = std::max(area.x, area.GetRight() - size.x);
  if (at.y + size.y > area.GetBottom()) at.y = std::max(area.y, area.GetBottom() - size.y);
  Move(at);
}

void RUNViewProperties::ChooseFont(const wxFont& font) { view_->SetViewFont(font); }

void RUNViewProperties::ChooseColour(int slot, const wxColour& colour) { view_->SetNamedColour(slot, colour); }

// SaveSettings reads from the view, so the flags and the history must be set there first. The font
// and colours are already in place from the pickers.
void RUNViewProperties::Accept() {
  view_->AutoKillChild = autoKill_->GetValue() ? 1 : 0;
  view_->CloseOnExit = closeOnExit_->GetValue() ? 1 : 0;
  view_->Set_History(history_->GetValue());
  view_->SaveSettings();
}

// The flags and the history need no undoing, as they reach the view only through Accept.
void RUNViewProperties::Revert() {
  view_->SetViewFont(keptFont_);
  for (int i = 0; i < ConsoleLines::kNamedColours; i++) view_->SetNamedColour(i, keptColours_[i]);
}

void RUNView::ShowProperties() {
  RUNViewProperties dialog(this);
  dialog.ShowModal();
}

// ---- the frame's console --------------------------------------------------------------------

RUNView* Frame_Console() { return g_console; }

// The parent window owns the view and deletes it. If a second view is made, it becomes the
// console, and the end of the first leaves the pointer alone.
RUNView* Make_ConsoleView(wxWindow* parent) {
  auto* view = new RUNView(parent, wxID_ANY);
  g_console = view;
  return view;
}

void Console_Dump(FILE* out) {
  if (!g_console) return;
  ConsoleLines& lines = g_console->Lines();
  // The lock is held for the whole loop so that the indexes do not shift between calls while the
  // reader adds lines.
  std::lock_guard<std::recursive_mutex> lock(lines.Mutex());
  for (int i = lines.Shown() - 1; i >= 0; i--) {
    std::string text = lines.TextLocked(i);
    if (i == 0 && text.empty()) continue;
    int cls = lines.ClassLocked(i);
    fprintf(out, "console %d %s\n", cls, lines.TextLocked(i).c_str());
  }
}

// The services look up g_console at each call, so they can be installed before the console is
// made.
void Install_ConsoleServices() {
  GUI_Unzip = wxUnzip;
  GUI_Console.Execute = [](const std::string& command, int window, int id) {
    // False tells the caller that there is no console and the command was not taken.
    if (!g_console) return false;
    Show_Panel("Console", true);
    g_console->Execute_Signalled(command, window, id);
    return true;
  };
  GUI_Console.CurrentDialogId = [] {
    // 0 stands for no dialog, and OnTick takes a notify window of 0 as nobody to notify.
    return CurrentDialog ? static_cast<wxWindow*>(CurrentDialog)->GetId() : 0;
  };
}
