// The input window on wxWidgets.
#include "calcivo/inputwindow.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace calcivo {

InputWindow::InputWindow(MICEventHandler& sink)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(kCaption), wxDefaultPosition, wxSize(560, 300)), sink_(sink) {
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(new wxStaticText(panel, wxID_ANY, "MathML (or TeX) to insert:"), 0, wxLEFT | wxRIGHT | wxTOP, 8);
  text_ = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_DONTWRAP);
  // Proportion 1 gives the text box all the spare height; the button row below, with 0, keeps its
  // own.
  column->Add(text_, 1, wxEXPAND | wxALL, 8);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* insert = new wxButton(panel, wxID_OK, "Insert");
  auto* close = new wxButton(panel, wxID_CLOSE, "Close");
  buttons->AddStretchSpacer();
  buttons->Add(insert, 0, wxRIGHT, 8);
  buttons->Add(close, 0);
  column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  panel->SetSizer(column);
  insert->SetDefault();
  text_->SetFocus();

  insert->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { DoInsert(); });
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { DoClose(); });
  // Keys the multi-line box would take for itself are looked at first.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE && e.GetModifiers() == wxMOD_NONE) {
      DoClose();
    } else if ((e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) &&
               e.GetModifiers() == wxMOD_CONTROL) {
      DoInsert();
    } else {
      // Without this the other keys, plain Return included, would not reach the text box.
      e.Skip();
    }
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { DoClose(); });
  // Lets the sink hide the window when it closes itself, as an insert with -c does.
  sink_.hide = [this] { Hide(); };
}

Rect InputWindow::Placement() const {
  wxRect r = GetScreenRect();
  return Rect{r.x, r.y, r.width, r.height};
}

// Only the position is used; the size in where is ignored.
void InputWindow::Place(const Rect& where) { Move(where.x, where.y); }

void InputWindow::DoInsert() {
  if (sink_.Done()) return;
  const wxString value = text_->GetValue();
  sink_.Insert(value.utf8_string());
  // The sink closed itself during the insert, which only hid the window; DoClose also destroys it.
  if (sink_.Done()) {
    DoClose();
    return;
  }
  // With everything selected, the next paste or typing replaces the text just inserted.
  text_->SelectAll();
  text_->SetFocus();
}

// Also runs after the sink has closed itself, when Close does nothing. The hook is cleared after
// Close, which needs it to hide the window, and before Destroy, because it captures this window.
void InputWindow::DoClose() {
  sink_.Close();
  sink_.hide = nullptr;
  Destroy();
}

}  // namespace calcivo
