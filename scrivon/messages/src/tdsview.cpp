// TDSView: the message list view.
#include "messages/tdsview.h"

#include <algorithm>
#include <cstring>

#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "Parvex.h"
#include "shell/guimap.h"

using messages::Rgb;

namespace {

constexpr int kTimerMs = 10;
// Also the size of the default font, so a fresh view starts at the smallest size the zoom allows.
constexpr int kMinPoints = 10;
constexpr int kMaxPoints = 100;
constexpr int kTextRunMax = 1023;  // bytes one text run draws at most

void Log(const char* text, const char* extra, int kind) {
  std::string line = std::string(text) + (extra ? extra : "");
  TNSMessage("Messages: ", line.c_str(), kind);
}

// The inverse of ToRgb: 0x804040 becomes red 128, green 64, blue 64.
wxColour ToColour(Rgb rgb) { return wxColour((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255); }
Rgb ToRgb(const wxColour& c) { return (Rgb(c.Red()) << 16) | (Rgb(c.Green()) << 8) | c.Blue(); }

// Bytes of the local code page as the GUI library's text: UTF-8, other bytes as Latin-1, so that
// no byte of a message is lost (a slot may end inside a character).
wxString LocalText(const char* bytes, size_t length) {
  std::string valid = ControlToLocal(LocalToControl(reinterpret_cast<const uint8_t*>(bytes), length));
  return wxString::FromUTF8(valid.data(), valid.size());
}

wxFont DefaultFont() { return wxFont(wxFontInfo(kMinPoints).Family(wxFONTFAMILY_TELETYPE)); }

// Keeps a dumped row on one line and its closing quote unambiguous: a"b becomes a\"b and a newline
// becomes the two characters \n.
std::string Quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The first successful call installs the configuration globally, and later calls return that same
// object. Null means there is no folder to keep it in, and callers then go on without settings.
wxConfigBase* Messages_Config() {
  // False keeps the library from creating a default configuration of its own when none is
  // installed.
  if (wxConfigBase* config = wxConfigBase::Get(false)) return config;
  const char* ini = TNSINIFile(1);
  wxString folder = ini && ini[0] ? wxFileName(wxString::FromUTF8(ini)).GetPath() : wxString();
  if (folder.empty()) return nullptr;
  // The full flag creates missing parent folders too and accepts a folder that already exists.
  if (!wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL)) return nullptr;
  wxString file = folder + "/Messages.conf";
  auto* config = new wxFileConfig("Messages", "Varnel", file, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  wxConfigBase::Set(config);
  return config;
}

std::string Messages_AboutText(const char* supportPage) {
  std::string text =
      "Lgsigq HbV Messages Window\n\nThis program shows all messages collected from all programs of Lgsigq HbV.\n\n"
      "In case of problems you can save messages displayed in this window into a file\n"
      "and send to Lgsigq HbV technical support to get most qualified assistance.\n\nTechnical support: ";
  text += supportPage && supportPage[0] ? supportPage : "none (no [Messages] SupportPage is set)";
  return text;
}

// Returns the width drawn in pixels, which Paint needs to know where the rest of the row begins.
int Draw_TextRun(wxDC& dc, int x, int y, const char* text, int length) {
  if (!text || length <= 0) return 0;
  wxString s = LocalText(text, static_cast<size_t>(std::min(length, kTextRunMax)));
  dc.DrawText(s, x, y);
  return dc.GetTextExtent(s).x;
}

// ---- construction and settings ----------------------------------------------------------------

TDSView::TDSView(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, id, pos, size, wxVSCROLL | wxHSCROLL | wxWANTS_CHARS | wxBORDER_NONE) {
  // Tells the library that the paint handler draws the background itself, so nothing is erased
  // beforehand and repaints do not flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Taken once and kept for the life of the view; a store source set later does not change these
  // counters.
  counters_ = messages::Store_Counters();
  wheelRest_ = 0;
  charWidth_ = lineHeight_ = marginWidth_ = 10;
  colourCount_ = 0;
  // Must come before Load_Settings, which reads as many colours as colourCount_ says and leaves a
  // default in place wherever nothing is stored.
  Init_Colors();
  font_ = DefaultFont();
  Load_Settings();
  Calc_FontMetrics();
  postedSeen_ = heldSeen_ = 0;

  Bind(wxEVT_PAINT, &TDSView::OnPaintEvent, this);
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});  // the paint covers the whole area
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    Update_ScrollBars(true);
    e.Skip();
  });
  // These all end in OnScrollEvent, which tells them apart by event type.
  for (const auto& t : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                        wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                        wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
    Bind(t, &TDSView::OnScrollEvent, this);
  Bind(wxEVT_KEY_DOWN, &TDSView::OnKeyDownEvent, this);
  Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
    HandleWheel(e.GetWheelRotation(), e.GetWheelDelta(), e.GetLinesPerAction(), e.ControlDown());
  });
  for (const auto& t : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_MIDDLE_DOWN,
                        wxEVT_MIDDLE_UP, wxEVT_MOTION, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DCLICK})
    Bind(t, &TDSView::OnMouseEvent, this);
  Bind(wxEVT_MENU, &TDSView::OnCommand, this);

  timer_.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); });
  // Polling starts last, when the handlers, metrics and counters it relies on are in place.
  timer_.Start(kTimerMs);
}

TDSView::~TDSView() {
  if (timer_.IsRunning()) timer_.Stop();
}

void TDSView::Init_Colors() {
  messages::Init_Colors(colours_);
  colourCount_ = messages::kConfigurableColours;
}

// Whatever is missing or unreadable keeps its present value, so this can run over the defaults.
void TDSView::Load_Settings() {
  wxConfigBase* config = Messages_Config();
  if (!config) return;
  wxString desc;
  if (config->Read("/TDSView/Font", &desc)) {
    wxFont f;
    // The description is tried on a separate font, so a bad one cannot damage the font in use.
    if (f.SetNativeFontInfo(desc) && f.IsOk()) font_ = f;
  }
  for (int i = 0; i < colourCount_; i++) {
    long value;
    if (config->Read(wxString::Format("/TDSView/Color%d", i), &value))
      colours_.colours[i] = static_cast<Rgb>(value) & 0xFFFFFF;
  }
}

// Stores each colour as a plain number under the key Load_Settings reads, and flushes so that the
// file is written now and not at exit.
void TDSView::Save_Settings() {
  wxConfigBase* config = Messages_Config();
  if (!config) return;
  config->Write("/TDSView/Font", font_.GetNativeFontInfoDesc());
  for (int i = 0; i < colourCount_; i++)
    config->Write(wxString::Format("/TDSView/Color%d", i), static_cast<long>(colours_.colours[i]));
  config->Flush();
}

// Measures on a screen context, so no paint has to be under way. The floor of 1 protects the
// divisions by these values. A character width of 8 gives a margin of 6.
void TDSView::Calc_FontMetrics() {
  wxScreenDC dc;
  dc.SetFont(font_);
  wxSize m = dc.GetTextExtent("M");
  charWidth_ = std::max(1, m.x);
  lineHeight_ = std::max(1, m.y);
  marginWidth_ = charWidth_ / 2 + 2;
}

// The metrics must be renewed before the scroll bars, whose row and column counts are derived from
// them.
void TDSView::SetViewFont(const wxFont& font) {
  if (!font.IsOk()) return;
  font_ = font;
  Calc_FontMetrics();
  Update_ScrollBars(true);
}

// At either limit the size stays put: 10 points with step -1 is still 10.
void TDSView::Change_FontSize(int step) {
  wxFont f = font_;
  f.SetPointSize(std::clamp(f.GetPointSize() + step, kMinPoints, kMaxPoints));
  SetViewFont(f);
}

// Accepts the whole table, while SetColour accepts only the configurable entries. An index outside
// gives an invalid colour.
wxColour TDSView::Colour(int index) const {
  if (index < 0 || index >= messages::kColourCount) return wxColour();
  return ToColour(colours_.colours[index]);
}

void TDSView::SetColour(int index, const wxColour& colour) {
  if (index < 0 || index >= colourCount_ || !colour.IsOk()) return;
  colours_.colours[index] = ToRgb(colour);
  Refresh();
}

// ---- scroll bars and steps --------------------------------------------------------------------

void TDSView::Update_ScrollBars(bool refresh) {
  // Recomputes both axes from the window size and the number of messages held, and moves the view
  // to the newest message and the first column. Any scrolling back by the user is given up here.
  wxSize client = GetClientSize();
  int n = messages::Held_Count();
  heldSeen_ = counters_.Get(0);
  int rows = std::max(0, client.y / lineHeight_);
  // The platform clamps a negative position; the view keeps the clamped one.
  v_ = {std::max(0, n - rows), rows, n};
  SetScrollbar(wxVERTICAL, v_.pos, v_.thumb, v_.range, true);
  // The horizontal axis counts characters, not pixels: 400 pixels at a width of 10 make a thumb of
  // 40.
  h_ = {0, std::max(0, client.x / charWidth_), messages::kHorizontalRange};
  SetScrollbar(wxHORIZONTAL, h_.pos, h_.thumb, h_.range, true);
  if (refresh) Refresh();
}

// Keeps the axis and the bar on screen in step. It does not repaint; callers do that.
void TDSView::SetAxis(bool horizontal, int position) {
  messages::ScrollAxis& axis = horizontal ? h_ : v_;
  axis.pos = position;
  SetScrollPos(horizontal ? wxHORIZONTAL : wxVERTICAL, position, true);
}

void TDSView::Scroll_By(bool horizontal, int step, int n) {
  const messages::ScrollAxis& axis = horizontal ? h_ : v_;
  wxSize client = GetClientSize();
  // In a window lower than one line the vertical page is 0, so page steps do not move it.
  int page = horizontal ? messages::Horizontal_Page(client.x, charWidth_) : std::max(0, client.y / lineHeight_);
  // An absolute position repaints even if the axis turns out to be there already.
  if (step == 0) Refresh();
  int target = messages::Scroll_Target(axis, horizontal, step, n, page);
  if (target == axis.pos) return;
  // The rows are drawn straight from the store: moving the contents is a repaint of the view.
  SetAxis(horizontal, target);
  Refresh();
}

// Turns each event into a step for Scroll_By. Dragging and releasing the thumb fall to the last
// branch, which passes the position itself.
void TDSView::OnScrollEvent(wxScrollWinEvent& e) {
  bool horizontal = e.GetOrientation() == wxHORIZONTAL;
  wxEventType t = e.GetEventType();
  if (t == wxEVT_SCROLLWIN_LINEUP) Scroll_By(horizontal, -1, 1);
  else if (t == wxEVT_SCROLLWIN_LINEDOWN) Scroll_By(horizontal, 1, 1);
  else if (t == wxEVT_SCROLLWIN_PAGEUP) Scroll_By(horizontal, -2, 0);
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN) Scroll_By(horizontal, 2, 0);
  else if (t == wxEVT_SCROLLWIN_TOP) Scroll_By(horizontal, -3, 0);
  else if (t == wxEVT_SCROLLWIN_BOTTOM) Scroll_By(horizontal, 3, 0);
  else Scroll_By(horizontal, 0, e.GetPosition());
}

// ---- polling and painting ---------------------------------------------------------------------

void TDSView::OnTimer() {
  // Word 1 is compared with the value the last paint remembered, so an idle tick costs one read.
  if (counters_.Get(1) == postedSeen_) return;
  // If word 0 has not changed since the bars were last computed, a repaint is enough and the
  // scroll position survives. Otherwise the bars are recomputed, which jumps to the newest
  // message.
  if (counters_.Get(0) == heldSeen_) Refresh();
  else Update_ScrollBars(true);
  // Paints at once instead of waiting for the event queue to run empty.
  Update();
}

void TDSView::OnPaintEvent(wxPaintEvent&) {
  wxPaintDC dc(this);
  Paint(dc, GetClientSize(), HasFocus());
}

void TDSView::Paint(wxDC& dc, wxSize client, bool focused) {
  repaints_++;
  // Read before the messages are fetched, so one posted during the paint leaves the counter
  // different from what is remembered here.
  int posted = counters_.Get(1);
  if (posted != postedSeen_) postedSeen_ = posted;
  int w = client.x, h = client.y;
  wxColour background = ToColour(colours_.colours[0]);
  dc.SetFont(font_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
  dc.SetTextBackground(background);
  dc.SetBrush(wxBrush(background, wxBRUSHSTYLE_SOLID));
  // Rectangles are outlined with the pen, so it takes the background colour to keep borders from
  // showing.
  dc.SetPen(wxPen(background, 1, wxPENSTYLE_SOLID));

  // One copy serves the whole paint, so the rows cannot disagree if the store changes meanwhile.
  std::vector<messages::TDSMessage> held = messages::Read_Messages();
  int n = static_cast<int>(held.size());
  int hpos = h_.pos;
  lastPaint_.clear();
  // The scroll values may be older than the messages just read; the filled flag is computed from
  // n, which keeps the index below within the list.
  for (const messages::TDSRow& row : messages::Layout_Rows(n, h, lineHeight_, v_.range, v_.thumb, v_.pos)) {
    // Margin, text and remainder together cover the full width of each row. Nothing else clears
    // the area, so leaving one out would let old pixels show.
    dc.DrawRectangle(0, row.y, marginWidth_, lineHeight_);
    int x = marginWidth_;
    PaintedRow painted{row.index, std::string(), colours_.colours[0]};
    if (row.filled) {
      const messages::TDSMessage& m = held[static_cast<size_t>(row.index)];
      painted.colour = messages::Message_Colour(m, colours_);
      // Horizontal scrolling drops bytes from the front: at position 2 "abcdef" is drawn as
      // "cdef". A text no longer than the position draws nothing.
      if (hpos < static_cast<int>(m.text.size())) {
        painted.text = m.text.substr(static_cast<size_t>(hpos));
        dc.SetTextForeground(ToColour(painted.colour));
        x += Draw_TextRun(dc, x, row.y, painted.text.data(), static_cast<int>(painted.text.size()));
      }
    }
    if (x < w) dc.DrawRectangle(x, row.y, w - x, lineHeight_);
    // Kept for Dump, including empty rows, which carry the background colour.
    lastPaint_.push_back(std::move(painted));
  }
  // Only a paint with the focus counts as having been read. If word 1 was 7 at the start and Take
  // returns 7, 0 is remembered; if it returns 8, -1 is, which differs from the zeroed counter and
  // brings a repaint at the next tick.
  if (focused) {
    counters_.Clear(3);
    counters_.Clear(2);
    // The posted count goes to 0 and the view remembers 0: a message posted after this paint
    // makes the counter differ and is painted.  One posted while this paint ran (the counter
    // moved since its start) is painted at the next poll.
    postedSeen_ = counters_.Take(1) == posted ? 0 : -1;
  }
}

// ---- keys, wheel, mouse, commands -------------------------------------------------------------

bool TDSView::HandleKeyDown(int keyCode, bool control, int unicode) {
  switch (keyCode) {
    case WXK_UP: Scroll_By(false, -1, 1); return true;
    case WXK_DOWN: Scroll_By(false, 1, 1); return true;
    case WXK_PAGEUP: Scroll_By(false, -2, 0); return true;
    case WXK_PAGEDOWN: Scroll_By(false, 2, 0); return true;
    case WXK_HOME: Scroll_By(false, -3, 1); return true;
    case WXK_END: Scroll_By(false, 3, 1); return true;
    // With Control the arrows go to the first or last column instead of moving by one.
    case WXK_LEFT: Scroll_By(true, control ? -3 : -1, 1); return true;
    case WXK_RIGHT: Scroll_By(true, control ? 3 : 1, 1); return true;
    default: break;
  }
  // From here on only Control combinations count; false lets the caller pass the key on.
  if (!control) return false;
  // The equals sign is accepted too, so on keyboards where plus shares its key no Shift is needed.
  if (keyCode == '+' || keyCode == '=' || unicode == '+' || unicode == '=' || keyCode == WXK_NUMPAD_ADD) {
    Log("INFO: RUNView:OnKeyDown ", "Ctrl++", 2);
    Change_FontSize(1);
    return true;
  }
  if (keyCode == '-' || unicode == '-' || keyCode == WXK_NUMPAD_SUBTRACT) {
    Change_FontSize(-1);
    return true;
  }
  return false;
}

void TDSView::OnKeyDownEvent(wxKeyEvent& e) {
  if (!HandleKeyDown(e.GetKeyCode(), e.ControlDown(), static_cast<int>(e.GetUnicodeKey()))) e.Skip();
}

// With Control each event changes the font by one point, however far the wheel turned, and the
// saved rest is left alone.
void TDSView::HandleWheel(int rotation, int delta, int linesPerAction, bool control) {
  if (control) {
    Change_FontSize(rotation > 0 ? 1 : -1);
    return;
  }
  if (delta == 0) return;  // a device that reports no notch size
  // Fine wheels report parts of a notch, so the rest is carried over: with delta 120, three turns
  // of 50 give nothing, nothing, then one notch with 30 left. Backward turns work alike with a
  // negative rest.
  wheelRest_ += rotation;
  int notches = wheelRest_ / delta;
  wheelRest_ %= delta;
  if (!notches) return;
  int last = v_.Last();
  if (last < 2) return;
  int rows = std::max(1, GetClientSize().y / lineHeight_);
  // A value of -1 stands for a page per notch, here the number of rows in the window.
  int lines = linesPerAction == -1 ? notches * rows : notches * linesPerAction;
  // A positive turn leads to older messages, so it is subtracted: position 15 with one notch of 3
  // lines becomes 12.
  int target = std::clamp(v_.pos - lines, 0, last);
  if (target == v_.pos) return;
  SetAxis(false, target);
  Refresh();
}

void TDSView::OnMouseEvent(wxMouseEvent& e) {
  // Focus brings the keys here and also lets Paint reset the counters.
  if (e.GetEventType() == wxEVT_LEFT_DOWN) SetFocus();
  if (e.GetEventType() != wxEVT_RIGHT_UP) {
    e.Skip();
    return;
  }
  wxMenu menu;
  Fill_ContextMenu(menu);
  PopupMenu(&menu, e.GetPosition());
}

// The numbers given here come back through OnCommand, except Close, which is passed on to the
// parent.
void TDSView::Fill_ContextMenu(wxMenu& menu) {
  menu.Append(kTdsCopy, "&Copy", "Copies All messages into the Clipboard");
  menu.Append(kTdsSave, "&Save As...", "Saves All messages into a file");
  menu.AppendSeparator();
  menu.Append(kTdsProperties, "&Properties...", "Customizing Messages Window");
  menu.AppendSeparator();
  menu.Append(kTdsClose, "&Close", "Closes Messages Window");
}

void TDSView::OnCommand(wxCommandEvent& e) {
  switch (e.GetId()) {
    case kTdsCopy:
      Log("INFO: Copying Messages to the Clipboard", "", 2);
      Export_Messages(nullptr);
      break;
    case kTdsSave: OnSave(); break;
    case kTdsAbout:
      wxMessageBox(wxString::FromUTF8(Messages_AboutText(TNSValue("Messages", "SupportPage"))),
                   wxGetTranslation("About Lgsigq HbV Messages Window"), wxOK | wxICON_INFORMATION, nullptr);
      break;
    case kTdsProperties: {
      // The dialog has already changed the view by the time it ends, so each answer needs its
      // step: OK saves, anything else restores.
      TDSView_Props props(this);
      props.CentreOnParent(wxBOTH);
      if (props.ShowModal() == wxID_OK) props.Accept();
      else props.Revert();
      break;
    }
    default: e.Skip(); break;  // Close and the rest: the parent's
  }
}

// ---- export and saving ------------------------------------------------------------------------

bool TDSView::Export_Messages(FILE* file) {
  // Reads the store afresh, so the export holds all messages held now, not just the visible rows.
  std::string text = messages::Export_Text(messages::Read_Messages());
  // A file gets the bytes as they are; only the clipboard gets converted text. A short write
  // returns false.
  if (file) return fwrite(text.data(), 1, text.size(), file) == text.size();
  if (!wxTheClipboard->Open()) {
    wxMessageBox("Clipboard Locked by another application.\n Try again later.",
                 "Varnel Messages Window - Copy Tool - Error", wxOK | wxICON_ERROR);
    return false;
  }
  // The clipboard takes ownership of the data object, so it is not deleted here.
  wxTheClipboard->SetData(new wxTextDataObject(LocalText(text.data(), text.size())));
  // Asks the system to keep the text available after this program ends.
  wxTheClipboard->Flush();
  wxTheClipboard->Close();
  return true;
}

// An existing file is emptied on opening, before the messages are read, and a failed write leaves
// what was written so far.
bool TDSView::Save_To(const std::string& path) {
  if (path.empty()) {
    Log("ERROR: ", "Can't save images into blank file name", 4);
    return false;
  }
  Log("INFO: Saving Messages to file: ", path.c_str(), 2);
  FILE* file = fopen(path.c_str(), "w");
  if (!file) {
    Log("ERROR: Can't create the file: ", path.c_str(), 4);
    return false;
  }
  bool written = Export_Messages(file);
  // Buffered text may reach the disk only now, so a full disk can show up here first; a failed
  // close counts as a failed write.
  if (fclose(file) != 0) written = false;
  if (!written) Log("ERROR: Can't write the file: ", path.c_str(), 4);
  return written;
}

void TDSView::OnSave() {
  wxFileDialog dialog(this, "Choose file to save Messages", "", "", "Log Files (*.log)|*.log|All Files(*.*)|*.*",
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  // Cancelling writes nothing; the question about overwriting has been asked by the dialog itself.
  if (dialog.ShowModal() != wxID_OK) return;
  Save_To(std::string(dialog.GetPath().utf8_str().data()));
}

// ---- --dump-windows ---------------------------------------------------------------------------

void TDSView::Dump(FILE* out) const {
  // Reports the last paint, top row first, rather than the present store; before any paint only
  // the scroll line appears.
  for (const PaintedRow& row : lastPaint_)
    fprintf(out, "tdsrow %d \"%s\" #%06X\n", row.index, Quoted(row.text).c_str(), static_cast<unsigned>(row.colour));
  fprintf(out, "tdsscroll %d %d %d %d %d %d\n", v_.pos, v_.thumb, v_.range, h_.pos, h_.thumb, h_.range);
}
