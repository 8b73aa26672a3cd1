/*
 * Builds a modal dialog from the caller's texts in a single constructor. Controls enter a vertical
 * sizer in the order they are read, and a horizontal sizer around it adds the side margins.
 * Show_About keeps the dialog on the stack, so it lives exactly as long as its modal loop.
 */
#include "quorvel/about.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "quorvel/bitmap.h"

AboutDlg::AboutDlg(wxWindow* parent, const AboutText& text)
    : wxDialog(parent, wxID_ANY, "About ...", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  wxFont font(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
  // Set before any control exists, because children take their parent's font when they are
  // created.
  SetFont(font);
  auto* column = new wxBoxSizer(wxVERTICAL);
  if (!text.logo.empty()) {
    wxImage image = Load_Found_Image("Logo", text.logo.c_str());
    // A logo that does not load leaves logo_ null and adds no spacer, just as an empty name does.
    if (image.IsOk()) {
      column->AddSpacer(12);
      logo_ = new wxStaticBitmap(this, wxID_ANY, wxBitmap(image), wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
      column->Add(logo_, 0, wxALIGN_CENTER_HORIZONTAL);
    }
  }
  column->AddSpacer(12);
  auto* title = new wxStaticText(this, wxID_ANY, text.title, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  title->SetFont(font.Bold());
  title->SetForegroundColour(wxColour(128, 0, 128));
  column->Add(title, 0, wxALIGN_CENTER_HORIZONTAL);
  for (const auto& group : text.groups) {
    for (const wxString& line : group)
      column->Add(new wxStaticText(this, wxID_ANY, line, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL), 0,
                  wxALIGN_CENTER_HORIZONTAL);
    column->AddSpacer(12);
  }
  column->AddSpacer(24);
  column->Add(new wxButton(this, wxID_CANCEL, "Close"), 0, wxALIGN_CENTER_HORIZONTAL);
  column->AddSpacer(12);
  auto* outer = new wxBoxSizer(wxHORIZONTAL);
  outer->AddSpacer(12);
  // Spacer and border add up: 12 + 12 leaves 24 pixels on each side.
  outer->Add(column, 1, wxEXPAND | wxALL, 12);
  outer->AddSpacer(12);
  SetSizerAndFit(outer);
  CentreOnParent();
}

void Show_About(wxWindow* parent, const AboutText& text) {
  AboutDlg dialog(parent, text);
  dialog.ShowModal();
}
