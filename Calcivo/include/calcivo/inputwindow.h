// The input window that stands in for the handwriting control: the user types or pastes MathML
// (from a web page, an office program, ...) and inserts it.  Library calcivo_gui (wxWidgets).
//
// Events: "Insert" (the default button; Ctrl+Return) hands the text to the sink's Insert;
// "Close", Escape and the close box run the sink's Close, which hides the window and ends the
// run (the window is destroyed, and with it the GUI library's main loop).  GUI thread only.
#pragma once

#include <wx/frame.h>

#include "calcivo/calcivo.h"

class wxTextCtrl;

namespace calcivo {

class InputWindow : public wxFrame {
 public:
  // The window titled kCaption; the sink must outlive it.
  explicit InputWindow(MICEventHandler& sink);

  // Its frame's rectangle on the screen, and a move there.
  Rect Placement() const;
  void Place(const Rect& where);

  wxTextCtrl* Text() const { return text_; }

 private:
  void DoInsert();
  void DoClose();

  MICEventHandler& sink_;
  wxTextCtrl* text_ = nullptr;
};

}  // namespace calcivo
