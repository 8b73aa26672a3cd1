// The launcher's question: the dialog "Frame" with the kind's texts, the two program buttons, the
// check box and Cancel, titled by the file's path.  GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxStaticText;

namespace startiva {

class LaunchDialog : public wxDialog {
 public:
  // `kind` 1 to 3 (Texts_For); the buttons the kind does not offer are disabled.
  LaunchDialog(wxWindow* parent, const std::string& path, int kind);

  // The button that ended the dialog: 10, 20, or 2 (Cancel, Escape, the close box).
  int Choice() const { return choice_; }
  bool Checked() const;
  std::string CommentText() const;
  wxButton* Button(int id);
  wxCheckBox* CheckBox() { return check_; }

 private:
  void Finish(int choice);
  void OnCheck();

  int kind_;
  int choice_ = 2;
  wxStaticText* comment_ = nullptr;
  wxCheckBox* check_ = nullptr;
  wxButton* editor_ = nullptr;
  wxButton* wordProcessor_ = nullptr;
  wxButton* cancel_ = nullptr;
};

}  // namespace startiva
