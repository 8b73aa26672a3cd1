// TDSView_Props: the properties dialog of the message list view.
#include <algorithm>

#include <wx/button.h>
#include <wx/clrpicker.h>
#include <wx/fontpicker.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "messages/tdsview.h"

// Choices go straight into the view, so they show while the dialog is open. The font and colours
// copied here are what Revert puts back.
TDSView_Props::TDSView_Props(TDSView* view)
    : wxDialog(view ? view->GetParent() : nullptr, wxID_ANY, "Messages Window - Properties", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      view_(view) {
  SetFont(wxFont(wxFontInfo(10)));
  keptFont_ = view_->ViewFont();
  for (int i = 0; i < messages::kColourCount; i++) {
    wxColour c = view_->Colour(i);
    // Packed as 0xRRGGBB, the layout Revert unpacks: 128, 64, 64 becomes 0x804040.
    keptColours_.colours[i] = (messages::Rgb(c.Red()) << 16) | (messages::Rgb(c.Green()) << 8) | c.Blue();
  }

  // Spacing follows the dialog font: a digit 8 wide and 20 high gives u = 8 and v = 28, so 14
  // between rows.
  wxSize two = GetTextExtent("2");
  int u = std::max(1, two.x);
  int v = std::max(1, two.y * 14 / 10);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->AddSpacer(v / 2);
  auto addRow = [&](const wxString& label, wxWindow* picker) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(u);
    row->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    // The stretch takes the spare width, which lines the pickers up on the right whatever the
    // label lengths.
    row->AddStretchSpacer(1);
    row->AddSpacer(u);
    row->Add(picker, 0, wxALIGN_CENTER_VERTICAL);
    row->AddSpacer(u);
    column->Add(row, 0, wxEXPAND);
    column->AddSpacer(v / 2);
  };
  fontPicker_ = new wxFontPickerCtrl(this, kTdsFontPicker, view_->ViewFont());
  fontPicker_->Bind(wxEVT_FONTPICKER_CHANGED, [this](wxFontPickerEvent& e) { ChooseFont(e.GetFont()); });
  addRow("Text Font:", fontPicker_);
  for (int i = 0; i < view_->ColourCount(); i++) {
    colourPickers_[i] = new wxColourPickerCtrl(this, kTdsFirstColourPicker + i, view_->Colour(i));
    // The index is captured by value because the loop variable is gone by the time the event
    // arrives.
    colourPickers_[i]->Bind(wxEVT_COLOURPICKER_CHANGED,
                            [this, i](wxColourPickerEvent& e) { ChooseColour(i, e.GetColour()); });
    addRow(wxString::FromUTF8(messages::Colour_Label(i)), colourPickers_[i]);
  }
  column->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, u);
  SetSizerAndFit(column);

  // OK and Cancel end the dialog as the GUI library's standard buttons do; whoever runs it
  // applies the answer (Accept or Revert).  The close box and Escape answer Cancel.
}

void TDSView_Props::ChooseFont(const wxFont& font) {
  if (!font.IsOk()) return;
  view_->SetViewFont(font);  // metrics and scroll bars follow
}

void TDSView_Props::ChooseColour(int index, const wxColour& colour) { view_->SetColour(index, colour); }

// The view already holds the chosen values; this only writes them to the configuration.
void TDSView_Props::Accept() { view_->Save_Settings(); }

// Goes through the view's setters, so metrics, scroll bars and repaint follow. Restoring the font
// also brings the view back to the newest messages.
void TDSView_Props::Revert() {
  view_->SetViewFont(keptFont_);
  for (int i = 0; i < view_->ColourCount(); i++) {
    messages::Rgb c = keptColours_.colours[i];
    view_->SetColour(i, wxColour((c >> 16) & 255, (c >> 8) & 255, c & 255));
  }
}
