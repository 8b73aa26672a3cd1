// The choosers' dialogs on the GUI library: files, folders and colours, each owned by the shown
// CurrentDialog or the frame, with the keyboard focus given back afterwards.
#include <wx/colordlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/wx.h>

#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/guiset.h"

namespace {

wxWindow* Owner(bool evenHidden) {
  auto* dialog = static_cast<wxWindow*>(CurrentDialog);
  if (dialog && (evenHidden || dialog->IsShown())) return dialog;
  return Shell_Frame();
}

// The window with the focus before a dialog gets it back after.
class FocusKeeper {
 public:
  FocusKeeper() : focus_(wxWindow::FindFocus()) {}
  ~FocusKeeper() {
    if (focus_ && wxWindow::FindFocus() != focus_) focus_->SetFocus();
  }

 private:
  wxWindow* focus_;
};

std::string Utf8(const wxString& s) { return std::string(s.utf8_str().data()); }

bool ChooseFile(const ChooserRequest& r, std::vector<std::string>* paths) {
  long style;
  if (r.style >= 0) {
    style = r.style;
  } else {
    style = r.open ? (wxFD_OPEN | wxFD_FILE_MUST_EXIST) : wxFD_SAVE;
    if (r.overwritePrompt) style |= wxFD_OVERWRITE_PROMPT;
  }
  FocusKeeper keep;
  wxFileDialog dialog(Owner(false), wxString::FromUTF8(r.title), wxString(), wxString(),
                      r.filter.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : wxString::FromUTF8(r.filter), style);
  if (dialog.ShowModal() != wxID_OK) return false;
  if (r.several) {
    wxArrayString chosen;
    dialog.GetPaths(chosen);
    for (const wxString& p : chosen) paths->push_back(Utf8(p));
  } else {
    paths->push_back(Utf8(dialog.GetPath()));
  }
  return true;
}

bool ChooseFolder(const std::string& title, std::string* path) {
  FocusKeeper keep;
  wxDirDialog dialog(Owner(false), wxString::FromUTF8(title), wxString(), wxDD_DEFAULT_STYLE);
  if (dialog.ShowModal() != wxID_OK) return false;
  *path = Utf8(dialog.GetPath());
  return true;
}

bool ChooseColor(int rgb[3]) {
  wxColourData data;
  data.SetColour(wxColour(rgb[0], rgb[1], rgb[2]));
  for (int i = 0; i < 16; i++) data.SetCustomColour(i, wxColour(16 * i, 16 * i, 16 * i));
  FocusKeeper keep;
  wxColourDialog dialog(Owner(true), &data);
  if (dialog.ShowModal() != wxID_OK) return false;
  wxColour c = dialog.GetColourData().GetColour();
  rgb[0] = c.Red(), rgb[1] = c.Green(), rgb[2] = c.Blue();
  return true;
}

}  // namespace

void Install_Choosers(bool batch) {
  if (batch) {
    GUI_Choosers = GuiChooserServices{};
  } else {
    GUI_Choosers = {ChooseFile, ChooseFolder, ChooseColor};
  }
}
