// The launcher's dialog on wxWidgets: the resource's places in dialog units.
#include "startiva/dialog.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "Parvex.h"
#include "startiva/startiva.h"

namespace startiva {

namespace {

// An icon of the given size: the program's logo when the installation has one, else a stock
// picture.
wxBitmap ProgramIcon(const char* logo, const wxSize& size) {
  // A null or empty answer, or one that starts with '[', counts as no logo; Launch_Editor puts the
  // same test to a program's path. The null check has to come first, since found[0] is read right
  // after it.
  const char* found = TNSearch("Logo", logo);
  wxImage image;
  if (found && found[0] && found[0] != '[' && wxFileExists(wxString::FromUTF8(found)) &&
      image.LoadFile(wxString::FromUTF8(found)) && image.IsOk())
    return wxBitmap(image.Scale(size.x, size.y, wxIMAGE_QUALITY_HIGH));
  return wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, size);
}

}  // namespace

LaunchDialog::LaunchDialog(wxWindow* parent, const std::string& path, int kind)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(path)), kind_(kind) {
  // Dialog units are measured from the dialog's font, so the font is set before the first use of
  // du or dus. Set later, the places and sizes below would be computed from another font.
  SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS).FaceName("Arial")));
  const KindTexts* t = Texts_For(kind);
  // A kind without texts, such as plain TeX, gets empty labels and both editor buttons disabled,
  // which leaves Cancel as the only answer.
  static const KindTexts kNone = {"", "", "", "", false, false};
  if (!t) t = &kNone;
  auto du = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto dus = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  SetClientSize(dus(200, 112));
  // Controls in the resource's order, which is also the order of Tab.
  new wxStaticText(this, 100, wxString::FromUTF8(t->title), du(4, 4), dus(192, 10));
  new wxStaticText(this, 200, wxString::FromUTF8(t->prompt), du(4, 16), dus(192, 10));
  new wxStaticBitmap(this, wxID_ANY, ProgramIcon("scrivon", dus(18, 20)), du(8, 28), dus(18, 20));
  wordProcessor_ = new wxButton(this, kButtonWordProcessor, "&Scrivon - WYSIWYG LaTeX Editor", du(28, 30), dus(150, 14));
  new wxStaticBitmap(this, wxID_ANY, ProgramIcon("corvane", dus(18, 20)), du(8, 46), dus(18, 20));
  editor_ = new wxButton(this, kButtonSourceEditor, "Corvane - &Text Editor", du(28, 48), dus(150, 14));
  comment_ = new wxStaticText(this, 250, wxString::FromUTF8(t->comment), du(28, 68), dus(168, 24));
  check_ = new wxCheckBox(this, 300, wxString::FromUTF8(t->check), du(6, 96), dus(142, 12));
  // Escape and the close box answer Cancel.
  cancel_ = new wxButton(this, wxID_CANCEL, "&Cancel", du(154, 96), dus(42, 12));
  SetEscapeId(wxID_CANCEL);
  wordProcessor_->Enable(t->offersWordProcessor);
  editor_->Enable(t->offersSourceEditor);
  // The buttons, Escape and the close box all end in Finish, so choice_ is set whichever way the
  // user leaves.
  wordProcessor_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(kButtonWordProcessor); });
  editor_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(kButtonSourceEditor); });
  cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(kButtonCancel); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Finish(kButtonCancel); });
  check_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnCheck(); });
  (t->offersWordProcessor ? wordProcessor_ : editor_)->SetFocus();
  CentreOnScreen();
}

bool LaunchDialog::Checked() const { return check_->GetValue(); }

std::string LaunchDialog::CommentText() const { return comment_->GetLabel().utf8_str().data(); }

// Any id other than the two editors' gives the Cancel button, so the result is not null for an
// unknown id.
wxButton* LaunchDialog::Button(int id) {
  switch (id) {
    case kButtonSourceEditor: return editor_;
    case kButtonWordProcessor: return wordProcessor_;
    default: return cancel_;
  }
}

// Only the kinds that offer both programs get the hint about resuming; AmS-TeX keeps its own
// explanation of why Scrivon is disabled.
void LaunchDialog::OnCheck() {
  const KindTexts* t = Texts_For(kind_);
  if (t && t->offersSourceEditor && t->offersWordProcessor) comment_->SetLabel(wxString::FromUTF8(kResumeComment));
}

// choice_ is stored before the dialog goes away, so it can be read after either branch. EndModal
// is valid only inside a modal loop; a dialog shown without one is just hidden.
void LaunchDialog::Finish(int choice) {
  choice_ = choice;
  if (IsModal()) EndModal(choice == kButtonCancel ? wxID_CANCEL : choice);
  else Hide();
}

}  // namespace startiva
