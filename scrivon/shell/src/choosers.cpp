// The choosers' dialogs on the GUI library: files, folders and colours, each owned by the shown
// CurrentDialog or the frame, with the keyboard focus given back afterwards.
#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/colordlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/wx.h>

#include "shell/app.h"
#include "shell/controlbars.h"
#include "platform/msgbox.h"
#include "pskernel/psutil.h"
#include "shell/guiset.h"
#include "shell/paste.h"

namespace {

// Puts modal dialogs behind the GUI_Choosers services, which Install_Choosers fills, or leaves
// empty in batch mode. The file, folder and colour choosers take their parent from Owner, while
// the paste dialog belongs to the main frame. Each service declares a FocusKeeper before its
// dialog, so the dialog is destroyed first and the focus returns last. Any answer but OK gives
// false and leaves the caller's output untouched. PasteGra reads the clipboard once, while it is
// built, and writes the file from its OK handler.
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
  // Borrowed, so the window has to outlive the keeper.
  wxWindow* focus_;
};

std::string Utf8(const wxString& s) { return std::string(s.utf8_str().data()); }

bool ChooseFile(const ChooserRequest& r, std::vector<std::string>* paths) {
  long style;
  // A style of zero or more is passed on as it is, and open and overwritePrompt are then ignored.
  // With -1, a save request with the prompt gives wxFD_SAVE | wxFD_OVERWRITE_PROMPT.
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
  // GetPaths needs wxFD_MULTIPLE, which the style built above does not include; a caller that
  // wants several files passes it in r.style. The paths are appended to what the list already
  // holds.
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
  // Fills the custom colours with a grey ramp from 0 to 240 in steps of 16.
  for (int i = 0; i < 16; i++) data.SetCustomColour(i, wxColour(16 * i, 16 * i, 16 * i));
  FocusKeeper keep;
  // A hidden CurrentDialog is accepted as parent here, unlike in the file and folder choosers.
  wxColourDialog dialog(Owner(true), &data);
  if (dialog.ShowModal() != wxID_OK) return false;
  wxColour c = dialog.GetColourData().GetColour();
  rgb[0] = c.Red(), rgb[1] = c.Green(), rgb[2] = c.Blue();
  return true;
}

}  // namespace


// ---- The paste dialog ----------------------------------------------------------------------------

namespace {

// The picture is kept from construction on, so the saved file matches the preview even if the
// clipboard changes meanwhile. Without a picture there is only a message and Cancel, and name_
// stays null.
class PasteGra : public wxDialog {
 public:
  PasteGra(wxWindow* parent, const std::string& ini)
      : wxDialog(parent, wxID_ANY, "Pasting an Image ...", wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    // The document folder is used only when no ini name is given.
    std::string folder = ini.empty() ? std::string(TeX_DocumentDir) : std::string();
    std::string proposal = Paste_FreeName(ini, folder);
    auto* rows = new wxBoxSizer(wxVERTICAL);
    auto* text = new wxStaticText(this, wxID_ANY,
                                  "The clipboard includes an image but not a text. This image is shown on the following "
                                  "picture.\nTo serve pasting the image into your document we can save the image to disk "
                                  "file and then insert \na command for importing this image into your document.");
    text->SetFont(text->GetFont().Bold());
    text->SetForegroundColour(wxColour(0, 0, 128));
    rows->Add(text, 0, wxALL | wxALIGN_CENTER, 12);
    wxString problem;
    if (wxTheClipboard->Open()) {
      if (wxTheClipboard->IsSupported(wxDF_BITMAP)) {
        wxBitmapDataObject data;
        if (wxTheClipboard->GetData(data)) picture_ = data.GetBitmap().ConvertToImage();
      }
      // Other programs can't use the clipboard while it is held open, so it is closed before the
      // controls are laid out.
      wxTheClipboard->Close();
      if (!picture_.IsOk()) problem = "No bitmap in clipboard";
    } else {
      problem = "Can't open clipboard";
    }
    if (picture_.IsOk()) {
      int w = std::max(1, text->GetBestSize().x);
      // The preview is as wide as the text and keeps the proportions: 800 x 400 under a text 600
      // wide gives 600 x 300. A very flat picture, 2000 x 1, would round down to height 0, so 1 is
      // the least.
      int h = std::max(1, static_cast<int>(static_cast<double>(picture_.GetHeight()) * w / picture_.GetWidth()));
      wxImage preview = picture_.Scale(w, h, wxIMAGE_QUALITY_HIGH);
      rows->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(preview), wxDefaultPosition, wxDefaultSize, wxBORDER_THEME), 0,
                wxALL | wxALIGN_CENTER, 12);
      rows->AddSpacer(12);
      rows->Add(new wxStaticText(this, wxID_ANY, "Save Image to the File:"), 0, wxLEFT | wxRIGHT, 12);
      name_ = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(proposal));
      rows->Add(name_, 0, wxALL | wxEXPAND, 12);
      auto* buttons = new wxStdDialogButtonSizer;
      auto* ok = new wxButton(this, kOk, "OK");
      ok->SetDefault();
      buttons->AddButton(ok);
      buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
      buttons->Realize();
      rows->Add(buttons, 0, wxALL | wxALIGN_CENTER, 12);
      // Bound only in this branch, so OnOk can count on a valid picture_ and name_.
      Bind(wxEVT_BUTTON, &PasteGra::OnOk, this, kOk);
    } else {
      auto* message = new wxStaticText(this, wxID_ANY, problem);
      message->SetFont(message->GetFont().Bold());
      message->SetForegroundColour(wxColour(200, 0, 0));
      rows->Add(message, 0, wxALL | wxALIGN_CENTER, 12);
      rows->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL | wxALIGN_CENTER, 12);
    }
    SetSizerAndFit(rows);
    Centre();
  }
  const std::string& FileName() const { return chosen_; }
  wxTextCtrl* NameControl() { return name_; }

  // The OK button: the picture saved under the name in the box (asking before an existing file
  // is replaced), else "Invalid file name" and the dialog stays.
  void OnOk(wxCommandEvent&) {
    std::string name = name_->GetValue().utf8_str().data();
    wxFileName file(wxString::FromUTF8(name));
    if (file.FileExists()) {
      std::string question = "The file " + name + " exists. Replace it?";
      if (platform::MessageBox(question.c_str(), "Pasting an Image ...", 1, 0, platform::IconQuestion) != 1) return;
    }
    bool saved = false;
    // The extension chooses the format, so a name without a known one is refused before anything
    // is written. The image handlers must have been registered, as StartUp does.
    if (!name.empty() && wxImage::FindHandler(file.GetExt(), wxBITMAP_TYPE_ANY)) {
      // The failure is shown in the name box, so the library's own error lines are kept quiet.
      wxLogNull quiet;
      saved = picture_.SaveFile(wxString::FromUTF8(name));
    }
    if (!saved) {
      name_->SetValue("Invalid file name");
      return;
    }
    chosen_ = name;
    // EndModal is valid only while ShowModal runs; a dialog used without it just records the
    // result.
    if (IsModal()) {
      EndModal(wxID_OK);
    } else {
      SetReturnCode(wxID_OK);
    }
  }

  // Not wxID_OK, which wxDialog answers itself by closing; this button closes the dialog only
  // through OnOk, after a successful save.
  static constexpr int kOk = 5100;

 private:
  wxImage picture_;
  wxTextCtrl* name_ = nullptr;
  std::string chosen_;
};

bool PasteImage(const std::string& ini, std::string* name) {
  FocusKeeper keep;
  PasteGra dialog(Shell_Frame(), ini);
  if (dialog.ShowModal() != wxID_OK || dialog.FileName().empty()) return false;
  *name = dialog.FileName();
  return true;
}

}  // namespace

// Null for a null dialog, for one of another class, and for a paste dialog that found no picture.
wxTextCtrl* PasteDialog_NameControl(wxDialog* dialog) {
  auto* paste = dynamic_cast<PasteGra*>(dialog);
  return paste ? paste->NameControl() : nullptr;
}

void Install_Choosers(bool batch) {
  if (batch) {
    GUI_Choosers = GuiChooserServices{};
  } else {
    // The functions are assigned by position and must follow the order of the fields in
    // GuiChooserServices.
    GUI_Choosers = {ChooseFile, ChooseFolder, ChooseColor, PasteImage};
  }
}
