// The console view RUNView: a window that runs command lines one after another as child
// processes (consoleproc.h), shows their output from the line store (consolelines.h) in a
// teletype font with classes and colours, passes typed keys to them and cancels or kills them.
// The frame's pane "Console" is one; the console program and dialogs can make more.
//
// The display: a control with both scroll bars, a 10 ms timer (the process tick, then a repaint
// of what changed), a caret after the last character, Ctrl and +/- or the wheel for the font
// size (10 to 100 points), a context menu (cancel, reset input, kill, copy, save, properties)
// and the properties dialog.  Settings live under "/RUNView" of the GUI library's configuration.
//
// GUI thread, except the reader thread of the process side, which only appends to the store.
#pragma once

#include <memory>
#include <string>

#include <wx/control.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "shell/consolelines.h"
#include "shell/consoleproc.h"

class wxCheckBox;
class wxDC;
class wxColourPickerCtrl;
class wxFontPickerCtrl;
class wxSpinCtrl;

enum RUNViewCommandId {
  kRunCancel = 5101,
  kRunResetInput = 5111,
  kRunKill = 5038,
  kRunCopy = 5032,
  kRunSaveAs = 5004,
  kRunProperties = 5041,
  kRunAbout = 5014,
  kRunClose = 5001,
};

class RUNView : public wxControl {
 public:
  RUNView();  // for dynamic creation: an empty view (logged as an error)
  RUNView(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
          const wxSize& size = wxDefaultSize);
  ~RUNView() override;

  void Execute(const std::string& command) { Execute_Signalled(command, 0, 0); }
  void Execute_Signalled(const std::string& command, int notifyWindow, int notifyCommand);

  ConsoleLines& Lines() { return lines_; }
  ConsoleProcess& Process() { return *process_; }

  // The font: its size clamped to 10..100 points; metrics, caret and scroll bars follow.
  void SetViewFont(const wxFont& font);
  const wxFont& ViewFont() const { return font_; }
  void ChangeFontSize(int delta);
  int CharWidth() const { return charWidth_; }
  int LineHeight() const { return lineHeight_; }
  void SetNamedColour(int slot, const wxColour& colour);
  wxColour NamedColour(int slot) const;

  int Set_History(int lines);
  int AutoKillChild = 1, CloseOnExit = 1, Embedded = 1;

  // All shown lines, oldest first: into a file (each line with a line feed; false when it
  // cannot be written), or the clipboard text (lines joined with CR LF).
  bool Copy_Lines(const std::string& path);
  std::string ClipboardText();
  void CopyToClipboard();
  void SaveAs();

  void LoadSettings();
  void SaveSettings();

  // The vertical scroll position (0 .. range - rows) and the rows of the window.
  int ScrollPosition() const { return vpos_; }
  int Rows() const;
  void ScrollTo(int position);
  void ScrollLinesBy(int lines);

  // The process tick and the display part (the 10 ms timer calls it; tests may too).
  void OnTick();
  // Keys as the handlers get them (for tests that send no real events).
  bool HandleKeyDown(int keyCode, bool control, int unicode);
  void HandleChar(int code, bool alt);
  void HandleWheel(int rotation, int delta, int linesPerAction, bool control);

  // Paints the rows for a client area of that size (the paint handler's work; tests draw into
  // a bitmap with it).
  void Draw(wxDC& dc, wxSize client);

  // The properties dialog, made and run modally (command 5041).
  void ShowProperties();

 private:
  void Init();
  void ComputeMetrics();
  void UpdateScrollbars();
  void PlaceCaret();
  void OnPaint(wxPaintEvent& e);
  void OnSize(wxSizeEvent& e);
  void OnScroll(wxScrollWinEvent& e);
  void OnKeyDown(wxKeyEvent& e);
  void OnChar(wxKeyEvent& e);
  void OnWheel(wxMouseEvent& e);
  void OnRightUp(wxMouseEvent& e);
  void OnCommand(wxCommandEvent& e);
  void OnShow(wxShowEvent& e);

  ConsoleLines lines_;
  std::unique_ptr<ConsoleProcess> process_;
  wxTimer timer_;
  wxFont font_;
  int charWidth_ = 8, lineHeight_ = 16, margin_ = 6;
  int vpos_ = 0, hpos_ = 0;
  int wheel_ = 0;
  bool pendingLines_ = false;  // lines added and not yet painted
  wxLongLong lastFullPaint_ = 0;
  bool made_ = false;

  wxDECLARE_DYNAMIC_CLASS(RUNView);
};

// The properties dialog: font and colour pickers, the history and the two behaviours.  Font and
// colours apply at once; Cancel puts the ones of the opening back, OK keeps them, applies the
// history and the check boxes and saves the settings.
class RUNViewProperties : public wxDialog {
 public:
  explicit RUNViewProperties(RUNView* view);
  void ChooseFont(const wxFont& font);
  void ChooseColour(int slot, const wxColour& colour);
  void Accept();
  void Revert();
  wxSpinCtrl* History() { return history_; }
  wxCheckBox* AutoKill() { return autoKill_; }
  wxCheckBox* CloseOnExit() { return closeOnExit_; }

 private:
  RUNView* view_;
  wxFont keptFont_;
  wxColour keptColours_[ConsoleLines::kNamedColours];
  wxFontPickerCtrl* font_ = nullptr;
  wxSpinCtrl* history_ = nullptr;
  wxCheckBox* autoKill_ = nullptr;
  wxCheckBox* closeOnExit_ = nullptr;
};

// The frame's console (null without one) and the services the GUI rows reach it by.
RUNView* Frame_Console();
RUNView* Make_ConsoleView(wxWindow* parent);
void Install_ConsoleServices();
// shellhost --dump-console: "console CLASS TEXT" for each line of the frame's console.
void Console_Dump(FILE* out);
