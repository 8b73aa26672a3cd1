// The splash window shown while the start-up runs.
#include <strings.h>

#include <wx/wx.h>

#include "Parvex.h"
#include "shell/app.h"

namespace {

// Puts up a small dialog with a logo and a line of text for a start-up that has yet to reach the
// event loop. Splash_Screen_Create builds the dialog, whose constructor asks Splash_LoadLogo for
// the picture and lays out the text alone when there is none.
class Splash_Screen : public wxDialog {
 public:
  Splash_Screen(const char* programName, const char* message)
      : wxDialog(nullptr, wxID_ANY, "Initialization Progress", wxDefaultPosition, wxDefaultSize, 0) {
    wxImage logo;
    bool haveLogo = Splash_LoadLogo(programName, logo);
    // Spacing follows the dialog's font: a digit 8 wide and 16 high gives side gaps of 16 and a
    // row at least 22 high (22.4 cut).
    int w = GetTextExtent("2").GetWidth();
    int h = static_cast<int>(GetTextExtent("2").GetHeight() * 1.4);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    column->Add(w, 2 * w);
    row->Add(2 * w, h);
    if (haveLogo) {
      row->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(logo)), 0, wxALIGN_CENTER_VERTICAL);
      row->Add(2 * w, h);
    }
    row->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(message)), 0, wxALIGN_CENTER_VERTICAL);
    row->Add(2 * w, h);
    column->Add(row, 1, wxALL | wxEXPAND, 2);
    column->Add(w, 2 * w);
    SetSizerAndFit(column);
    Centre(wxBOTH);
  }
};

}  // namespace

bool Splash_LoadLogo(const char* programName, wxImage& image) {
  const char* found = TNSearch("Logo", programName);
  if (!found || !found[0] || found[0] == '[' || !wxFileExists(wxString::FromUTF8(found))) {
    std::string prefix = "ERROR: not found splash image: ";
    TNSMessage((std::string(Shell_Description().name) + ": ").c_str(), (prefix + programName).c_str(), 5);
    return false;
  }
  std::string path = found;
  // Silences wxWidgets' own error messages until the function returns, so a damaged picture costs
  // only the logo.
  wxLogNull quiet;
  if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_ANY) || !image.IsOk()) return false;
  if (path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".bmp") == 0) image.SetMaskColour(192, 192, 192);
  return true;
}

wxWindow* Splash_Screen_Create(const char* programName, const char* message) {
  auto* splash = new Splash_Screen(programName, message);
  splash->Show();
  // Paints at once, without waiting for an event loop.
  splash->Update();
  return splash;
}
