// TDSView: the control that shows the shared message store, one message a row, the newest at the
// bottom, each row in its kind's colour.  It polls the store's counters every 10 ms and repaints
// when a message arrived; while it has the keyboard focus each paint clears the posted, warnings
// and errors counters (the word processor's alarm goes off when the user looks).  It exports the
// messages to the clipboard or a file and has a properties dialog, TDSView_Props, for its font
// and its six colours (settings "/TDSView/Font" and "/TDSView/Color0" .. "Color5").
//
// Everything runs on the GUI thread.  The store's texts are copied out of their slots right after
// the library hands out their pointers (messages/store.h), so a text another process rewrites
// meanwhile can come out mixed but is never read out of bounds.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <wx/control.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/timer.h>

#include "messages/store.h"

class wxColourPickerCtrl;
class wxColourPickerEvent;
class wxConfigBase;
class wxDC;
class wxFontPickerCtrl;
class wxFontPickerEvent;
class wxMenu;

enum TDSCommandId {
  kTdsClose = 5001,
  kTdsSave = 5004,
  kTdsAbout = 5014,
  kTdsCopy = 5032,
  kTdsInternet = 5035,
  kTdsProperties = 5041,
  kTdsOk = 5100,
  kTdsCancel = 5101,
  kTdsFontPicker = 6001,
  kTdsFirstColourPicker = 6002,
};

// The messages program's configuration (Messages.conf beside the user's TEXMF.INI), made on first
// use when none is set; null when it cannot be made.
wxConfigBase* Messages_Config();

// The messages program's About text: the box of command 5014.  `supportPage` may be null.
std::string Messages_AboutText(const char* supportPage);

// Draws at most 1023 bytes of a text in the local code page (UTF-8; bytes that are not UTF-8
// are taken as Latin-1) at (x, y) and returns its width.
int Draw_TextRun(wxDC& dc, int x, int y, const char* text, int length);

class TDSView : public wxControl {
 public:
  TDSView(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
          const wxSize& size = wxDefaultSize);
  ~TDSView() override;

  void Init_Colors();
  void Load_Settings();
  void Save_Settings();
  void Calc_FontMetrics();
  void Update_ScrollBars(bool refresh);
  // One scroll step on an axis (see messages/store.h, Scroll_Target).
  void Scroll_By(bool horizontal, int step, int n);
  // All held messages, oldest first, each with a line feed: into an open file, or, with none, on
  // the clipboard (an error box when the clipboard cannot be opened).  False when nothing went out.
  bool Export_Messages(FILE* file);
  // The save dialog, then the export into the chosen file.
  void OnSave();
  // Saves into a path as the dialog's OK does (the log lines and failures of OnSave).
  bool Save_To(const std::string& path);
  // The font-size step: point size plus step, clamped to 10 .. 100.
  void Change_FontSize(int step);

  // The poll of the 10 ms timer (tests call it by hand too).
  void OnTimer();
  // The paint's work for a client area of that size; `focused` clears the counters at the end.
  void Paint(wxDC& dc, wxSize client, bool focused);
  // Keys and the wheel as their handlers get them.  True when the key was handled.
  bool HandleKeyDown(int keyCode, bool control, int unicode);
  void HandleWheel(int rotation, int delta, int linesPerAction, bool control);

  // The entries of the context menu that a right-button release pops up.
  static void Fill_ContextMenu(wxMenu& menu);

  // --dump-windows: "tdsrow I "TEXT" #RRGGBB" for the rows of the last paint, top to bottom, then
  // "tdsscroll VPOS VTHUMB VRANGE HPOS HTHUMB HRANGE".
  void Dump(FILE* out) const;

  const wxFont& ViewFont() const { return font_; }
  void SetViewFont(const wxFont& font);  // the font, then metrics and scroll bars
  wxColour Colour(int index) const;
  void SetColour(int index, const wxColour& colour);
  int ColourCount() const { return colourCount_; }
  int CharWidth() const { return charWidth_; }
  int LineHeight() const { return lineHeight_; }
  int MarginWidth() const { return marginWidth_; }
  const messages::ScrollAxis& Vertical() const { return v_; }
  const messages::ScrollAxis& Horizontal() const { return h_; }
  bool TimerRunning() const { return timer_.IsRunning(); }
  int Repaints() const { return repaints_; }

  // One row of the last paint, as --dump-windows shows it.
  struct PaintedRow {
    int index;
    std::string text;
    messages::Rgb colour;
  };
  const std::vector<PaintedRow>& LastPaint() const { return lastPaint_; }

 private:
  void OnPaintEvent(wxPaintEvent& e);
  void OnScrollEvent(wxScrollWinEvent& e);
  void OnKeyDownEvent(wxKeyEvent& e);
  void OnMouseEvent(wxMouseEvent& e);
  void OnCommand(wxCommandEvent& e);
  void SetAxis(bool horizontal, int position);

  int wheelRest_ = 0;
  wxTimer timer_;
  wxFont font_;
  int charWidth_ = 10, lineHeight_ = 10, marginWidth_ = 10;
  messages::Counters counters_;
  int postedSeen_ = 0, heldSeen_ = 0;
  int colourCount_ = 0;
  messages::ColourTable colours_;
  messages::ScrollAxis v_, h_;
  std::vector<PaintedRow> lastPaint_;
  int repaints_ = 0;
};

// The properties dialog: a font picker and one colour picker per configurable colour; choices
// apply to the view at once.  The view's command 5041 runs it modally and then applies the
// answer: OK saves the settings (Accept), anything else puts the opening font and colours back
// (Revert).
class TDSView_Props : public wxDialog {
 public:
  explicit TDSView_Props(TDSView* view);
  // What the pickers' events do (tests call them without a real picker event).
  void ChooseFont(const wxFont& font);
  void ChooseColour(int index, const wxColour& colour);
  void Accept();  // OK: the settings saved
  void Revert();  // Cancel: the copied font and colours back

 private:
  TDSView* view_;
  wxFont keptFont_;
  messages::ColourTable keptColours_;
  wxFontPickerCtrl* fontPicker_ = nullptr;
  wxColourPickerCtrl* colourPickers_[messages::kColourCount] = {};
};
