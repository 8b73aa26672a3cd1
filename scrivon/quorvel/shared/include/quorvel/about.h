// AboutDlg: the About dialog of the bibliography editor, the documentation organiser and the
// messages window, each with its own texts.
//
// One centred column inside 12-pixel spacers and a 12-pixel border: the program's logo (when the
// library's "Logo" search finds the logo name; a ".bmp" shows its grey 192, 192, 192 as
// transparent) after a 12-pixel spacer; a 12-pixel spacer; the title in the bold dialog font,
// coloured 128, 0, 128; the groups of lines with a 12-pixel spacer after each group; a 24-pixel
// spacer; the button "Close" (wxID_CANCEL, which ends the modal dialog); a 12-pixel spacer.
// Caption "About ...", the default dialog style, the default font family at 10 points; fitted
// to its contents and centred on its parent.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>

struct AboutText {
  std::string logo;                              // name under "Logo" (e.g. "Quorvel"); "" for none
  wxString title;                                // e.g. "QUORvel"
  std::vector<std::vector<wxString>> groups;     // lines, in groups
};

class AboutDlg : public wxDialog {
 public:
  AboutDlg(wxWindow* parent, const AboutText& text);
  // The logo shown, or null when the dialog has none.
  wxWindow* Logo() const { return logo_; }

 private:
  wxWindow* logo_ = nullptr;
};

// Shows the dialog modally with `parent` as its parent and destroys it when it ends (the result
// is not used): the About command of each program's frame.
void Show_About(wxWindow* parent, const AboutText& text);
