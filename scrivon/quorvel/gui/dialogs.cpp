// The panel's dialogs and the commands that open them (see dialogs.h); the decisions are the
// model's (edit.h).
#include "quorvel/dialogs.h"

#include <strings.h>

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Parvex.h"
#include "platform/ini.h"
#include "quorvel/app.h"
#include "quorvel/log.h"

namespace quorvel {

namespace {

// Two replaceable hooks, both empty at start. While one is set, Show_Box or Run_Dialog hands its
// work to it and no modal loop is started here. Their results are used exactly like those of
// ShowModal, so a hook has to answer with ids such as wxID_OK, wxID_YES or wxID_CANCEL; the
// callers compare against these.
Box_Answerer g_answerer;
Dialog_Runner g_runner;

// Compares without regard to letter case, so "Author" and "AUTHOR" count as one name. OnNewField,
// OnChangeType and the field rename depend on this to recognise a name typed in another case.
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

wxFont Dialog_Font() { return wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL); }

// A two-column grid with 12-pixel gaps, the second column growing.
wxFlexGridSizer* Grid() {
  auto* grid = new wxFlexGridSizer(2, 12, 12);
  grid->AddGrowableCol(1);
  return grid;
}
// Adds exactly two cells, the label and then the control. The grid fills row by row with two
// columns, so adding a single cell between two calls would shift all later labels into the control
// column.
void Grid_Row(wxFlexGridSizer* grid, wxWindow* label, wxWindow* control) {
  grid->Add(label, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  grid->Add(control, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
}

// Turns a file index into a pointer and gives null for one outside the list. Callers rely on this
// with negative values: -1 stands for no file, and the strings dialog uses negative selections for
// choices that aren't a single file.
BibFile* File_At(Quorvel* panel, int index) {
  return index >= 0 && index < panel->Model.File_Count() ? panel->Model.Files[index].get() : nullptr;
}

// The current entry's index in its file's entries, or -1.
int Current_Index(const PanelModel& model) {
  const Index_Item& c = model.Current;
  // The file index is checked before it is used below, so a cleared or outdated Current gives -1
  // and not an access past Files.
  if (!c.Entry || c.FileIndex < 0 || c.FileIndex >= model.File_Count()) return -1;
  // The entry is found by its address, not its key, so two entries with the same key stay
  // distinct. This works while Current.Entry points into this very vector; after an insert or
  // erase Current has to be set anew.
  const auto& entries = model.Files[c.FileIndex]->Entries;
  for (size_t i = 0; i < entries.size(); i++)
    if (&entries[i] == c.Entry) return static_cast<int>(i);
  return -1;
}

// The file choice of the entry dialogs: the writable files, the current one selected.
void Fill_Writable_Files(Quorvel* panel, wxChoice* choice, std::vector<int>& indexes) {
  const PanelModel& model = panel->Model;
  for (int f = 0; f < model.File_Count(); f++) {
    // Skipping read-only files makes item numbers differ from file indexes, and indexes maps one
    // to the other. With files 0 and 2 writable and 1 read-only it becomes {0, 2}, so item 1 means
    // file 2. If the current file is read-only, nothing is selected here.
    if (model.Files[f]->ReadOnly) continue;
    choice->Append(Shown_Text(model.Files[f]->BaseName));
    indexes.push_back(f);
    if (f == model.Current.FileIndex) choice->SetSelection(static_cast<int>(indexes.size()) - 1);
  }
  if (indexes.empty()) TNSMessage("ERROR: There is no editable BIB files", "", 5);
}

void Fill_Types(Quorvel* panel, wxChoice* choice) {
  const auto& types = Type_Table();
  // The choice starts at slot 4 of the type table, so an item number is the type index less 4.
  // Whoever changes this start must change the subtraction below as well.
  for (size_t slot = 4; slot < types.size(); slot++) choice->Append(Shown_Text(types[slot]));
  const Index_Item& c = panel->Model.Current;
  // A current entry with TypeIndex 6 selects item 2. Without a current entry the first item is
  // taken. An index below 4 gives a negative item, and one past the list fails the range check;
  // both fall back to the first item.
  int item = c.Entry && c.FileIndex >= 0 ? c.Entry->TypeIndex - 4 : 0;
  if (item >= 0 && item < static_cast<int>(choice->GetCount())) choice->SetSelection(item);
  else if (choice->GetCount() > 0) choice->SetSelection(0);
}

// The common ending of the new-entry and rename dialogs. It has to run after all rows are in the
// grid, since SetSizerAndFit computes the window size from what the sizers hold, and centring
// needs that final size.
void Finish_Entry_Dialog(wxDialog* dialog, wxBoxSizer* box, wxFlexGridSizer* grid, wxTextCtrl* key) {
  box->Add(grid, 0, wxEXPAND | wxALL, 12);
  // The margin around the buttons follows the font: the width of one digit plus 2 pixels, so a
  // digit 7 pixels wide gives 9.
  int border = dialog->GetTextExtent("2").x + 2;
  box->Add(dialog->CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, border);
  dialog->SetSizerAndFit(box);
  key->SetFocus();
  dialog->CentreOnParent(wxBOTH);
}

// A name typed into a control: stored bytes without bytes up to 32.
std::string Typed_Name(const wxString& text) { return Read_Key(Stored_Text(text)); }

}  // namespace

void Set_Box_Answerer(Box_Answerer answerer) { g_answerer = std::move(answerer); }

// All message boxes of these dialogs go through here. A set answerer gets the text as passed in,
// before Display_Text; the real box shows the converted text. The caption isn't run through
// Display_Text in either case, so it must already be valid UTF-8.
int Show_Box(wxWindow* parent, const std::string& text, const std::string& caption, long style) {
  if (g_answerer) return g_answerer(text, caption, style);
  wxMessageDialog box(parent, wxString::FromUTF8(Display_Text(text)), wxString::FromUTF8(caption), style);
  return box.ShowModal();
}

void Set_Dialog_Runner(Dialog_Runner runner) { g_runner = std::move(runner); }

// Runs a dialog that the caller has built and still owns; the callers here keep it on the stack,
// so it lives until the call returns. The result is the id that the dialog gave to EndModal, or
// whatever the runner answers.
int Run_Dialog(wxDialog& dialog) {
  if (g_runner) return g_runner(dialog);
  // ShowModal doesn't return until the dialog closes, so the dump is queued beforehand and runs
  // from the dialog's own event loop, when the window is up.
  if (Dumping_Windows()) dialog.CallAfter([] { Dump_Windows(stdout, Main_Frame()); });
  return dialog.ShowModal();
}

// ---- the new-entry and rename dialogs --------------------------------------------------------

wxBEGIN_EVENT_TABLE(Quorvel_NewEntry, wxDialog)
  EVT_BUTTON(wxID_OK, Quorvel_NewEntry::OnOK)
wxEND_EVENT_TABLE()

Quorvel_NewEntry::Quorvel_NewEntry(Quorvel* panel)
    : wxDialog(panel, wxID_ANY, "Creating New Bibliography Entry"), panel_(panel) {
  SetFont(Dialog_Font());
  auto* box = new wxBoxSizer(wxVERTICAL);
  auto* grid = Grid();
  // The controls are created in the order File, Key, Type, Crossref, which is also the order in
  // which the Tab key visits them, since wxWidgets takes it from the creation order.
  File_Choice = new wxChoice(this, kIdDlgFile);
  Key_Text = new wxTextCtrl(this, kIdDlgKey, "");
  Type_Choice = new wxChoice(this, kIdDlgType);
  Crossref_Box = new wxCheckBox(this, kIdDlgCrossref, "");
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "Add Entry to BIB-file:"), File_Choice);
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "Entry Key:"), Key_Text);
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "Entry Type:"), Type_Choice);
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "Create 'crossref':"), Crossref_Box);
  Fill_Writable_Files(panel, File_Choice, File_Indexes);
  // Fill_Writable_Files selects nothing when the current entry lies in a read-only file or there
  // is none. The first writable file is taken then, so that OK has a file to work with.
  if (!File_Indexes.empty() && File_Choice->GetSelection() == wxNOT_FOUND) File_Choice->SetSelection(0);
  Fill_Types(panel, Type_Choice);
  const BibEntry* current = panel->Model.Current.Entry;
  const int crossref = Lookup_Field("crossref");
  // A cross reference needs a current entry to point to, and that entry must not have a crossref
  // field itself. Otherwise the box is disabled, and OnOK treats a disabled box as unchecked.
  bool enable = current && std::none_of(current->Fields.begin(), current->Fields.end(),
                                        [&](const BibField& f) { return f.FieldIndex == crossref; });
  Crossref_Box->Enable(enable);
  Finish_Entry_Dialog(this, box, grid, Key_Text);
}

// Checks the typed key, adds the entry to the model and refreshes the panel. Every plain return
// leaves the dialog open with the input in place; only the path that reaches EndModal closes it.
void Quorvel_NewEntry::OnOK(wxCommandEvent&) {
  const char* caption = "Adding New Entry";
  PanelModel& model = panel_->Model;
  std::string key = Typed_Name(Key_Text->GetValue());
  const bool crossref = Crossref_Box->IsEnabled() && Crossref_Box->GetValue();
  int file = -1;
  if (crossref) {
    // With a cross reference the new entry goes into the current entry's own file and the file
    // choice is ignored.
    file = model.Current.FileIndex;
  } else {
    // The item number is translated back through File_Indexes. With no selection, file stays -1,
    // and Check_New_Key has to judge that.
    int item = File_Choice->GetSelection();
    if (item >= 0 && item < static_cast<int>(File_Indexes.size())) file = File_Indexes[item];
  }
  switch (Check_New_Key(model, file, key)) {
    case KeyVerdict::Empty:
      Show_Box(this, "Please enter key of the new bibliography entry.", caption, wxOK | wxICON_WARNING);
      return;
    case KeyVerdict::InvalidChars:
      if (Show_Box(this, "The key includes invalid characters.\nWe will remove them from key and continue.", caption,
                   wxOK | wxCANCEL | wxICON_WARNING) == wxID_OK) {
        // The cleaned key is only put back into the control. The dialog stays open, and the next
        // OK runs all checks again on the new text, so a key that filtering emptied or made a
        // duplicate is still caught.
        Filter_Key(key);
        Key_Text->SetValue(Shown_Text(key));
      }
      return;
    case KeyVerdict::NoFile:
      Show_Box(this, "I can't locate selected bibliography file.", caption, wxOK | wxICON_WARNING);
      return;
    case KeyVerdict::InFile:
      Show_Box(this, "Specified Key is already present in the BIB file.", caption, wxOK | wxICON_WARNING);
      return;
    case KeyVerdict::InOther:
      if (Show_Box(this,
                   "Specified Key is already present in another BIB files.\nAre you shure that you want to add "
                   "duplication in your BIB-File ?",
                   caption, wxYES_NO | wxICON_QUESTION) != wxID_YES)
        return;
      break;
    case KeyVerdict::Ok:
    case KeyVerdict::Unchanged:
      break;
  }
  std::string type = Stored_Text(Type_Choice->GetStringSelection());
  // The parent's key is copied into a string of its own before Add_Entry runs, because adding can
  // move the entries and the current entry with them.
  std::string parentKey = crossref && model.Current.Entry ? model.Current.Entry->Key : std::string();
  BibEntry* entry = Add_Entry(model, file, key, type, parentKey);
  // On a null result Current is left as it was and the dialog stays open, so another type can
  // still be chosen.
  if (!entry) {
    Show_Box(this, "The entry can't be added: the table of entry types or field names is full.", caption, wxOK | wxICON_WARNING);
    return;
  }
  // The new entry moved the file's other entries.
  model.Current = {entry, file};
  // The remembered parent belongs to the entry shown before and may have moved with the insertion,
  // so it is dropped before the refresh reads the model.
  model.Crossref_Parent = nullptr;
  panel_->Refresh_After_Change(entry);
  EndModal(wxID_OK);
}

wxBEGIN_EVENT_TABLE(Quorvel_RenameEntry, wxDialog)
  EVT_BUTTON(wxID_OK, Quorvel_RenameEntry::OnOK)
wxEND_EVENT_TABLE()

Quorvel_RenameEntry::Quorvel_RenameEntry(Quorvel* panel)
    : wxDialog(panel, wxID_ANY, "Renaming Bibliography Entry"), panel_(panel) {
  SetFont(Dialog_Font());
  auto* box = new wxBoxSizer(wxVERTICAL);
  auto* grid = Grid();
  File_Choice = new wxChoice(this, kIdDlgFile);
  const BibEntry* current = panel->Model.Current.Entry;
  // The old key is offered as the starting text, so small corrections don't need the whole key
  // typed again.
  Key_Text = new wxTextCtrl(this, kIdDlgKey, current ? Shown_Text(current->Key) : wxString());
  Type_Choice = new wxChoice(this, kIdDlgType);
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "Entry in BIB-file:"), File_Choice);
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "New Key for the Entry:"), Key_Text);
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "Entry Type:"), Type_Choice);
  // The index map is needed just for the fill call. Unlike the new-entry dialog, OnOK here takes
  // the file from Model.Current and doesn't read the choice.
  std::vector<int> indexes;
  Fill_Writable_Files(panel, File_Choice, indexes);
  Fill_Types(panel, Type_Choice);
  // File and type are shown for information; a rename changes neither, so both controls are
  // disabled once filled.
  File_Choice->Disable();
  Type_Choice->Disable();
  Finish_Entry_Dialog(this, box, grid, Key_Text);
}

// Looks up the current entry by its position, checks the new key against the model and renames it
// in place. Some verdicts close the dialog without a change, while others leave it open for
// another try.
void Quorvel_RenameEntry::OnOK(wxCommandEvent&) {
  const char* caption = "Renaming Entry";
  PanelModel& model = panel_->Model;
  const int file = model.Current.FileIndex;
  const int index = Current_Index(model);
  // The order of the two tests matters: a negative index also covers an invalid file number, so
  // Files[file] is read only when Current_Index has shown it to be in range.
  if (index < 0 || model.Files[file]->ReadOnly) {
    EndModal(wxID_OK);
    return;
  }
  std::string key = Typed_Name(Key_Text->GetValue());
  switch (Check_Rename(model, file, *model.Current.Entry, key)) {
    case KeyVerdict::Empty:
      Show_Box(this, "Please enter new key for the bibliography entry.", caption, wxOK | wxICON_WARNING);
      EndModal(wxID_OK);
      return;
    case KeyVerdict::InvalidChars:
      if (Show_Box(this, "The key includes invalid characters.\nWe will remove them from key and continue.", caption,
                   wxOK | wxCANCEL | wxICON_WARNING) == wxID_OK) {
        Filter_Key(key);
        Key_Text->SetValue(Shown_Text(key));
      }
      return;
    // The key is the same as before, so there is nothing to do; the dialog stays open without a
    // message until another key is typed or it is cancelled.
    case KeyVerdict::Unchanged:
      return;
    case KeyVerdict::InFile:
      Show_Box(this, "Specified New Key is already present in the BIB file.", caption, wxOK | wxICON_WARNING);
      return;
    case KeyVerdict::InOther:
      if (Show_Box(this,
                   "Specified New Key is already present in another BIB files.\nAre you shure that you want to add "
                   "duplication in your BIB-File ?",
                   caption, wxYES_NO | wxICON_QUESTION) != wxID_YES)
        return;
      break;
    case KeyVerdict::NoFile:
      EndModal(wxID_OK);
      return;
    case KeyVerdict::Ok:
      break;
  }
  Rename_Entry(model, file, static_cast<size_t>(index), key);
  panel_->Refresh_After_Change(model.Current.Entry);
  EndModal(wxID_OK);
}

// ---- the entry commands ---------------------------------------------------------------------

void Quorvel::Refresh_After_Change(const BibEntry* keep) {
  // Brings the panel in line with the model after entries were added, renamed or removed. The
  // index is rebuilt first with keep as the entry to stay on, because the selection read below
  // comes from the new rows. Keep must point into the model as it is now, not as it was before the
  // change, and may be null.
  list_->Update_Index(keep, Model.Search_Text);
  Update_Second_Pane();
  Update_Save_Tool();
  int row = list_->GetSelection();
  if (const Index_Item* item = list_->Item(row)) {
    Show_Entry(item);
  } else {
    // No row is left to show, for example when the last entry was removed. Current and the parent
    // are cleared, so that later commands don't follow pointers to an entry that is gone.
    Model.Current = {};
    Model.Crossref_Parent = nullptr;
    Update_Tools();
  }
  list_->Refresh();
}

void Quorvel::OnNewEntry(wxCommandEvent&) {
  // Adding an entry moves others in memory while the field rows still hold unsaved edits of the
  // current one, so the command does nothing in edit mode. Rename and remove keep to the same
  // rule.
  if (Model.Edit_Mode) return;
  // The dialog lists writable files only, so with none it would open with an empty choice; the
  // bell and status text come instead.
  bool any = std::any_of(Model.Files.begin(), Model.Files.end(), [](const auto& b) { return !b->ReadOnly; });
  if (!any) {
    Status_Bell(this, "ERROR: You can't add entries to readonly BIB-files.");
    return;
  }
  Quorvel_NewEntry dialog(this);
  Run_Dialog(dialog);
}

void Quorvel::OnRenameEntry(wxCommandEvent&) {
  if (Model.Edit_Mode || !Model.Current.Entry) return;
  BibFile* file = File_At(this, Model.Current.FileIndex);
  if (!file || file->ReadOnly) {
    Status_Bell(this, "ERROR: You can't rename entry of ReadOnly file.");
    return;
  }
  Quorvel_RenameEntry dialog(this);
  Run_Dialog(dialog);
}

// Removes the selected index row's entry after a question. All checks and questions come before
// the first change to the model, so that each early return leaves the entries as they were.
void Quorvel::OnRemoveEntry(wxCommandEvent&) {
  Log_Text(3, "INFO: Quorvel::OnRemoveEntry ", "...");
  if (Model.Edit_Mode || !list_) return;
  const int row = list_->GetSelection();
  if (row == wxNOT_FOUND) {
    Log_Text(4, "WARNING: Quorvel::OnRemoveEntry ", "no selection in index");
    return;
  }
  const Index_Item* item = list_->Item(row);
  if (!item || !item->Entry) {
    Log_Message(messages::Severity::Trace, "DELETEENTRY: ", "There is no current entry");
    return;
  }
  // The selected row becomes the current entry before anything else, because Current_Index further
  // down looks for Model.Current and not for the row.
  Model.Current = *item;
  BibFile* file = File_At(this, item->FileIndex);
  if (!file || file->ReadOnly) {
    Status_Bell(this, "ERROR: You can't remove entry of ReadOnly file.");
    return;
  }
  const std::string rowText = list_->OnGetItem(row).utf8_string();
  Log_Text(3, "INFO: Quorvel::OnRemoveEntry ", rowText);
  // The question's text is the index row itself, so the user sees which entry is about to go.
  if (Show_Box(this, rowText, "Removing Entry", wxYES_NO | wxICON_NONE) != wxID_YES) return;
  Log_Message(messages::Severity::Trace, "Delete Entry: ", item->Entry->Key);
  const int index = Current_Index(Model);
  if (index < 0) {
    Log_Message(messages::Severity::Trace, "DELETEENTRY: ", "Current entry not found.");
    return;
  }
  // Current_Index has confirmed the position by now. A non-empty text from Removal_Refusal is the
  // reason shown to the user, and the removal ends there; an empty one lets it go on.
  std::string refusal = Removal_Refusal(*file, static_cast<size_t>(index));
  if (!refusal.empty()) {
    Show_Box(this, refusal, "Removing Bibliography Entry", wxOK | wxICON_WARNING);
    return;
  }
  // The entry to keep: the next row, else the one before; as file and place, since removing
  // moves the entries after it.
  const auto& items = list_->Items();
  // With rows 0 to 4 and row 2 selected, row 3 is kept; with row 4 selected, row 3 again. When the
  // index has a single row this gives -1, and no entry is kept.
  int keepRow = row + 1 < static_cast<int>(items.size()) ? row + 1 : row - 1;
  int keepFile = -1;
  long keepIndex = -1;
  if (keepRow >= 0) {
    keepFile = items[keepRow].FileIndex;
    const auto& entries = Model.Files[keepFile]->Entries;
    // Entry points into the file's vector, so subtracting its start gives the position. It must be
    // computed before the erase, while the pointers in the index rows still match the vector.
    keepIndex = items[keepRow].Entry - entries.data();
    // An entry behind the removed one in the same file moves down by one: removing 2 and keeping 3
    // makes the kept place 2. Entries of other files, and those before the removed one, keep their
    // place.
    if (keepFile == item->FileIndex && keepIndex > index) --keepIndex;
  }
  const int removedFile = item->FileIndex;
  file->Entries.erase(file->Entries.begin() + index);
  // After the erase the old pointers name shifted entries or the vector's end. They are cleared at
  // once, and the index rows stay outdated until Refresh_After_Change rebuilds them.
  Model.Current = {};
  Model.Crossref_Parent = nullptr;
  SetModified(removedFile);
  // The pointer is taken anew from file and position, after the erase, so it is right for the
  // vector as it stands now.
  const BibEntry* keep = keepFile >= 0 ? &Model.Files[keepFile]->Entries[static_cast<size_t>(keepIndex)] : nullptr;
  Refresh_After_Change(keep);
}

// Enters edit mode for the selected row. From here until OnCommitEntry the edits live in the field
// controls, and the model's entry stays untouched.
void Quorvel::OnEditEntry(wxCommandEvent&) {
  if (!list_) return;
  // From edit mode the Done command leaves (this one would drop the edits unasked).
  if (Model.Edit_Mode) return;
  const int row = list_->GetSelection();
  const Index_Item* item = list_->Item(row);
  if (!item || !item->Entry) {
    Log_Text(4, "WARNING: Quorvel::OnEditEntry ", "no selection in index");
    return;
  }
  Log_Text(3, "INFO: Quorvel::OnEditEntry to ", list_->OnGetItem(row).utf8_string());
  BibFile* file = File_At(this, item->FileIndex);
  if (!file || file->ReadOnly) {
    Status_Bell(this, "ERROR: You can't edit records in readonly BIB-file");
    Log_Text(4, "WARNING: Quorvel::OnEditEntry ", "locked editing file opened in of readonly mode.");
    return;
  }
  // The mode is switched on before Show_Entry is called, so the entry is shown with edit mode
  // already set. The list is disabled so that the user can't select another row while the controls
  // hold uncommitted edits.
  Model.Edit_Mode = 1;
  list_->Enable(false);
  // Show_Entry gets a copy of the row, so what it reads doesn't depend on the list's own storage.
  Index_Item shown = *item;
  Show_Entry(&shown);
  typeChoice_->SetFocus();
  Update_Help();
}

void Quorvel::OnChangeType(wxCommandEvent&) {
  std::string name = Stored_Text(typeChoice_->GetStringSelection());
  Log_Text(3, "INFO: Quorvel::OnChangeType to ", "...");
  Log_Text(3, "INFO: Quorvel::OnChangeType to ", name);
  if (!Model.Edit_Mode) return;
  // Choosing the same type again does nothing. A new one can require other fields, so the rows are
  // checked again. The argument is the index of the last shown row: 5 shown rows give 4, and none
  // gives -1.
  if (!Same(name, Model.Type_Name)) {
    Model.Type_Name = name;
    Check_Mandatory_Fields(Shown_Rows() - 1);
  }
  Update_Help();
}

// Counts the shown rows up to the first hidden one. This relies on rows being shown without gaps
// from 0 on, which OnNewField keeps by using the first hidden row and OnRemoveField by moving
// later rows up.
int Quorvel::Shown_Rows() const {
  int n = 0;
  while (n < kFieldRows && fieldLabels_[n]->IsShown()) ++n;
  return n;
}

// Collects the rows that belong to the entry itself, as stored text. An enabled button marks such
// a row; inherited rows have theirs disabled and are left out, so values of the parent aren't
// counted or written as the entry's own on commit.
std::vector<EditRow> Quorvel::Own_Rows() const {
  std::vector<EditRow> rows;
  for (int i = 0; i < kFieldRows && fieldLabels_[i]->IsShown(); i++)
    if (fieldButtons_[i]->IsEnabled())
      rows.push_back({Stored_Text(fieldLabels_[i]->GetLabel()), Stored_Text(fieldValues_[i]->GetValue())});
  return rows;
}

// Finds the row whose value control has the keyboard focus and gives -1 without a current entry or
// when none of the searched rows has it. An entry may have more fields than there are controls,
// hence the limit to kFieldRows.
int Quorvel::Focused_Row() const {
  if (!Model.Current.Entry) return -1;
  const int count = std::min(static_cast<int>(Model.Current.Entry->Fields.size()), kFieldRows);
  wxWindow* focus = wxWindow::FindFocus();
  for (int i = 0; i < count; i++)
    if (fieldValues_[i] == focus) return i;
  return -1;
}

// Ends edit mode. Changes are counted against the stored entry first; with none, no question is
// asked. Cancel keeps editing, No leaves and drops the edits, and Yes checks the rows, builds a
// new entry and puts it in the old one's place.
void Quorvel::OnCommitEntry(wxCommandEvent&) {
  Log_Text(3, "INFO: Quorvel::OnCommitEntry");
  if (!Model.Edit_Mode) return;
  const char* caption = "Commit of Bibliography Entry - Question";
  BibEntry* entry = Model.Current.Entry;
  BibFile* file = File_At(this, Model.Current.FileIndex);
  if (entry && file && !file->ReadOnly) {
    // No type chosen (a type that the choice does not list yet): the entry keeps its own.
    const int newType = typeChoice_->GetSelection() == wxNOT_FOUND ? -1 : Lookup_Type(Stored_Text(typeChoice_->GetStringSelection()).c_str());
    std::vector<EditRow> rows = Own_Rows();
    CommitChanges changes = Count_Changes(*entry, rows, newType);
    if (changes.Any()) {
      int answer = Show_Box(this, Commit_Question(changes), caption, wxYES_NO | wxCANCEL | wxICON_QUESTION);
      if (answer == wxID_CANCEL) return;
      if (answer == wxID_YES) {
        // Only the type differs, so just that is written and the fields stay as they are, without
        // being rebuilt from the text of the controls.
        if (!changes.Added && !changes.Modified && !changes.Removed) {
          entry->TypeIndex = newType;
          SetModified(Model.Current.FileIndex);
        } else {
          std::vector<std::string> findings = Commit_Findings(rows);
          // Each finding gets its own box, and then edit mode goes on with the rows as typed, so
          // they can be corrected and committed again.
          for (const std::string& box : findings) Show_Box(this, box, caption, wxOK | wxICON_WARNING);
          if (!findings.empty()) return;
          // The new entry is built aside from the old one. If building fails, the stored entry is
          // still whole and edit mode continues.
          BibEntry built;
          if (!Build_Committed(*entry, rows, newType, built)) return;
          const int index = Current_Index(Model);
          if (index < 0) {
            Log_Message(messages::Severity::Error, "ERROR: Can't locate our entry inside BIB-file data");
          } else {
            // The assignment goes into the same vector slot, so no other entry moves and
            // Model.Current.Entry still points to this entry when the index is updated below.
            file->Entries[static_cast<size_t>(index)] = std::move(built);
            SetModified(Model.Current.FileIndex);
          }
        }
      }
    }
  }
  // Edit mode ends before the index update and Show_Entry, so the rows are filled again from the
  // model; after No this replaces the dropped edits. The list is enabled before it gets the focus,
  // since a disabled window can't take it.
  Model.Edit_Mode = 0;
  list_->Enable(true);
  list_->Update_Index(Model.Current.Entry, Model.Search_Text);
  Update_Second_Pane();
  if (const Index_Item* item = list_->Item(list_->GetSelection())) Show_Entry(item);
  list_->SetFocus();
  Update_Help();
}

// ---- the field commands ---------------------------------------------------------------------

void Quorvel::OnNewField(wxCommandEvent&) {
  // Adds a field row in edit mode, or turns an inherited row into the entry's own. Only the
  // controls change here; the model gets the field when OnCommitEntry builds the entry.
  Log_Text(3, "INFO: Quorvel::OnNewField");
  if (!Model.Edit_Mode) return;
  const char* caption = "Adding New Field";
  std::string name = Typed_Name(addFieldCombo_->GetValue());
  if (name.empty()) {
    Show_Box(this, "Field key is undefined.\nPlease enter key name or choose some standard value in list of combo box.", caption,
             wxOK | wxICON_WARNING);
    return;
  }
  if (Has_Key_Chars(name)) {
    if (Show_Box(this, "Specified field key includes wrong characters.\nWe will remove them from key and continue.", caption,
                 wxOK | wxCANCEL | wxICON_WARNING) == wxID_OK) {
      // The filtered name goes back into the combo box for the user to see, and nothing is added
      // yet; the command has to be given again.
      Filter_Key(name);
      addFieldCombo_->SetValue(Shown_Text(name));
    }
    return;
  }
  Log_Message(messages::Severity::Trace, "Adding field: ", name);
  // After the loop n is the number of shown rows and also the index of the first hidden one, while
  // last is the latest row with this name. With 6 rows shown, n is 6 and row 6 is free.
  int n = 0, matches = 0, last = -1;
  for (; n < kFieldRows && fieldLabels_[n]->IsShown(); n++)
    if (Same(Stored_Text(fieldLabels_[n]->GetLabel()), name)) {
      ++matches;
      last = n;
    }
  if (matches == 0) {
    // The rows are a fixed set of controls, so when all are in use there is no place for another
    // field.
    if (n >= kFieldRows) {
      Show_Box(this, "Sorry, you can't add more fields because of limitation", caption, wxOK | wxICON_WARNING);
      return;
    }
    fieldLabels_[n]->SetLabel(Shown_Text(name));
    // ChangeValue empties the control without sending a text event, unlike SetValue. A hidden row
    // can still hold the text of a field removed earlier, so it has to be emptied.
    fieldValues_[n]->ChangeValue("");
    fieldLabels_[n]->Show();
    fieldValues_[n]->Show();
    // The control may have been left disabled by an inherited field that used this row before, so
    // value and button are enabled explicitly. The enabled button is what makes Own_Rows include
    // the row.
    fieldValues_[n]->Enable();
    fieldButtons_[n]->Show();
    fieldButtons_[n]->Enable();
    rowKinds_[n] = RowKind::Own;
    entryPane_->Layout();
    // The new row n is now the last shown one. In the branch for inherited fields no row is added,
    // so the last one there is n - 1.
    Check_Mandatory_Fields(n);
    return;
  }
  if (Model.Crossref_Parent && !fieldButtons_[last]->IsEnabled()) {
    // The inherited field becomes the entry's own, starting with the inherited value.
    fieldValues_[last]->Enable();
    fieldButtons_[last]->Enable();
    rowKinds_[last] = RowKind::Own;
    Check_Mandatory_Fields(n - 1);
    return;
  }
  Show_Box(this, "Field with specified key is already exists.", caption, wxOK | wxICON_WARNING);
}

// Takes a field out of the shown rows. The command comes either from a row's own button, whose id
// gives the row, or from the general remove command, which uses the row with the focus. If the
// crossref parent has the field too, the row isn't removed but goes back to the inherited value.
void Quorvel::OnRemoveField(wxCommandEvent& event) {
  const char* prefix = "INFO: Quorvel::OnRemoveField ";
  const int id = event.GetId();
  char text[96];
  snprintf(text, sizeof text, "id=%d(%d..%d)", id, kIdFieldButton0, kIdFieldButton0 + kFieldRows);
  Log_Text(3, prefix, text);
  if (!Model.Edit_Mode || !Model.Current.Entry) return;
  int row;
  const int count = static_cast<int>(Model.Current.Entry->Fields.size());
  if (id >= kIdFieldButton0 && id < kIdFieldButton0 + kFieldRows) {
    // The button ids run on from kIdFieldButton0 in row order, so kIdFieldButton0 + 3 means row 3.
    row = id - kIdFieldButton0;
  } else if (id == kIdRemoveField) {
    row = Focused_Row();
    // Without a focused row the count is used as row number, which the range check below refuses,
    // so nothing is removed.
    if (row < 0) row = count;
  } else {
    Log_Text(3, prefix, "unknown target");
    return;
  }
  if (row >= count || row >= kFieldRows) {
    Log_Text(3, prefix, "unknown target2");
    return;
  }
  const std::string name = Stored_Text(fieldLabels_[row]->GetLabel());
  snprintf(text, sizeof text, "k=%d, name=", row);
  Log_Text(3, prefix, text + name);
  // Fields are matched by their index in the field table, not by text. Without a match in the
  // parent, the loop ends and the row is removed as usual.
  if (const BibEntry* parent = Model.Crossref_Parent) {
    const int slot = Lookup_Field(name.c_str());
    for (const BibField& f : parent->Fields) {
      if (f.FieldIndex != slot) continue;
      // The focus is moved away before the control is disabled, so that keyboard input has an
      // active control to go to.
      if (wxWindow::FindFocus() == fieldValues_[row]) typeChoice_->SetFocus();
      fieldValues_[row]->Disable();
      fieldButtons_[row]->Disable();
      fieldValues_[row]->ChangeValue(Shown_Text(f.Value));
      rowKinds_[row] = RowKind::Inherited;
      // The name is offered again in the combo box, because adding it through OnNewField makes the
      // inherited field the entry's own once more.
      addFieldCombo_->Append(Shown_Text(name));
      return;
    }
  }
  Log_Message(messages::Severity::Warning, "WARNING, removing the field: ", name);
  int r = row;
  // Each later row moves up by one, with label, value, enabled state, button and kind, so that no
  // gap appears. With 5 rows shown and row 2 removed, 3 goes to 2 and 4 to 3, and r ends at 4, the
  // row to hide. The bound keeps r + 1 inside the arrays.
  for (; r < kFieldRows - 1 && fieldLabels_[r + 1]->IsShown(); r++) {
    fieldLabels_[r]->SetLabel(fieldLabels_[r + 1]->GetLabel());
    fieldValues_[r]->ChangeValue(fieldValues_[r + 1]->GetValue());
    fieldValues_[r]->Enable(fieldValues_[r + 1]->IsEnabled());
    fieldButtons_[r]->Enable(fieldButtons_[r + 1]->IsEnabled());
    fieldButtons_[r]->Show(fieldButtons_[r + 1]->IsShown());
    rowKinds_[r] = rowKinds_[r + 1];
  }
  if (wxWindow::FindFocus() == fieldValues_[r]) typeChoice_->SetFocus();
  fieldLabels_[r]->Hide();
  fieldValues_[r]->Hide();
  fieldButtons_[r]->Hide();
  entryPane_->Layout();
  // Row r has just been hidden, so the last shown row is the one before it.
  Check_Mandatory_Fields(r - 1);
  // The removed name stays at hand (after the proposals were renewed).
  addFieldCombo_->SetValue(Shown_Text(name));
}

void Quorvel::OnEditField(wxCommandEvent&) {
  if (!Model.Edit_Mode) return;
  // The focused row is read before the dialog opens, since the dialog takes the focus; from then
  // on it works with the number passed in. OnRenameField does the same.
  const int row = Focused_Row();
  if (row < 0) return;
  char text[48];
  snprintf(text, sizeof text, "k=%d, name=", row);
  Log_Text(3, "INFO: Editing Field: ", text + Stored_Text(fieldLabels_[row]->GetLabel()));
  Quorvel_EditField dialog(this, row);
  Run_Dialog(dialog);
}

void Quorvel::OnRenameField(wxCommandEvent&) {
  if (!Model.Edit_Mode) return;
  const int row = Focused_Row();
  if (row < 0) return;
  char text[48];
  snprintf(text, sizeof text, "k=%d, name=", row);
  Log_Text(3, "INFO: Renaming Field: ", text + Stored_Text(fieldLabels_[row]->GetLabel()));
  Quorvel_RenameField dialog(this, row);
  Run_Dialog(dialog);
}

wxBEGIN_EVENT_TABLE(Quorvel_EditField, wxDialog)
  EVT_BUTTON(wxID_OK, Quorvel_EditField::OnOK)
wxEND_EVENT_TABLE()

Quorvel_EditField::Quorvel_EditField(Quorvel* panel, int row)
    : wxDialog(panel, wxID_ANY, "Editing Field"), panel_(panel), row_(row) {
  SetFont(Dialog_Font());
  auto* box = new wxBoxSizer(wxVERTICAL);
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  line->Add(new wxStaticText(this, wxID_ANY, "Field Key:"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  Name_Label = new wxStaticText(this, kIdDlgFile, panel->Field_Label(row)->GetLabel());
  line->Add(Name_Label, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  box->Add(line, 0, wxEXPAND | wxTOP, 12);
  Value_Text = new wxTextCtrl(this, kIdDlgKey, "There is no editable field", wxDefaultPosition, FromDIP(wxSize(600, 200)), wxTE_MULTILINE);
  // The text comes from the row's control and not from the model, so edits made since edit mode
  // began are included.
  Value_Text->SetValue(panel->Field_Value(row)->GetValue());
  box->Add(Value_Text, 0, wxEXPAND | wxALL, 12);
  box->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxRIGHT, 12);
  box->AddSpacer(12);
  SetSizerAndFit(box);
  Value_Text->SetFocus();
  CentreOnParent(wxBOTH);
}

// Writes the text back into the panel's row and not into the model; like typing in the row itself,
// it takes effect on commit.
void Quorvel_EditField::OnOK(wxCommandEvent&) {
  Log_Text(3, "INFO: ", "Quorvel_EditField::OnOK");
  // A value is one line in the row: line breaks typed here become blanks.
  wxString value = Value_Text->GetValue();
  // The pair is replaced first, so that "a\r\nb" becomes "a b" with one blank. With the single
  // characters first it would get two.
  value.Replace("\r\n", " ");
  value.Replace("\n", " ");
  value.Replace("\r", " ");
  panel_->Field_Value(row_)->SetValue(value);
  EndModal(wxID_OK);
}

wxBEGIN_EVENT_TABLE(Quorvel_RenameField, wxDialog)
  EVT_BUTTON(wxID_OK, Quorvel_RenameField::OnOK)
wxEND_EVENT_TABLE()

Quorvel_RenameField::Quorvel_RenameField(Quorvel* panel, int row)
    : wxDialog(panel, wxID_ANY, "Renaming Field"), panel_(panel), row_(row) {
  SetFont(Dialog_Font());
  auto* box = new wxBoxSizer(wxVERTICAL);
  auto* grid = Grid();
  Old_Name = new wxTextCtrl(this, kIdDlgFile, panel->Field_Label(row)->GetLabel());
  Old_Name->Disable();
  wxComboBox* proposals = panel->Add_Field_Combo();
  // The proposals and the text typed so far are copied from the panel's add-field box, so a name
  // entered there can be used for the rename directly.
  New_Name = new wxComboBox(this, kIdDlgKey, proposals->GetValue(), wxDefaultPosition, wxDefaultSize, proposals->GetStrings(), wxCB_DROPDOWN);
  New_Name->SetValue(proposals->GetValue());
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "Old Field Name:"), Old_Name);
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "New Field Name:"), New_Name);
  // An empty label fills the first column, which puts the buttons under the name controls in the
  // second.
  grid->Add(new wxStaticText(this, wxID_ANY, ""));
  grid->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  box->Add(grid, 0, wxEXPAND | wxALL, 12);
  SetSizerAndFit(box);
  New_Name->SetFocus();
  CentreOnParent(wxBOTH);
}

// Renames the row's label alone; value and model stay as they are until the commit. An empty name
// closes the dialog without a change, while a name with wrong characters or one already shown
// keeps it open.
void Quorvel_RenameField::OnOK(wxCommandEvent&) {
  const char* caption = "Renaming Field";
  std::string name = Typed_Name(New_Name->GetValue());
  if (name.empty()) {
    EndModal(wxID_OK);
    return;
  }
  if (Has_Key_Chars(name)) {
    if (Show_Box(this, "Specified field key includes wrong characters.\nWe will remove them from key and continue.", caption,
                 wxOK | wxCANCEL | wxICON_WARNING) == wxID_OK) {
      Filter_Key(name);
      New_Name->SetValue(Shown_Text(name));
    }
    return;
  }
  // Inherited rows are compared as well as the entry's own, since the loop covers all shown
  // labels.
  for (int i = 0; i < kFieldRows && panel_->Field_Label(i)->IsShown(); i++)
    if (Same(Stored_Text(panel_->Field_Label(i)->GetLabel()), name)) {
      Show_Box(this, "Field with specified key is already exists.", caption, wxOK | wxICON_WARNING);
      return;
    }
  panel_->Field_Label(row_)->SetLabel(Shown_Text(name));
  panel_->Entry_Pane()->Layout();
  const BibEntry* entry = panel_->Model.Current.Entry;
  panel_->Check_Mandatory_Fields(entry ? static_cast<int>(entry->Fields.size()) - 1 : 0);
  EndModal(wxID_OK);
}

// ---- the preamble and the messages ----------------------------------------------------------

int& Preamble_Selection() {
  // The file index shown last, kept for the life of the process, so the dialog opens on the same
  // file again. It is returned by reference because the dialog's methods both read and set it.
  static int selection = 0;
  return selection;
}

wxBEGIN_EVENT_TABLE(Quorvel_Preamble, wxDialog)
  EVT_BUTTON(wxID_OK, Quorvel_Preamble::OnOK)
  EVT_BUTTON(wxID_CANCEL, Quorvel_Preamble::OnCancel)
  EVT_CHOICE(kIdDlgFile, Quorvel_Preamble::OnChangeFile)
wxEND_EVENT_TABLE()

Quorvel_Preamble::Quorvel_Preamble(Quorvel* panel) : wxDialog(panel, wxID_ANY, "Editing Preamble"), panel_(panel) {
  SetFont(Dialog_Font());
  auto* box = new wxBoxSizer(wxVERTICAL);
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  line->Add(new wxStaticText(this, wxID_ANY, "Show Preamble of BIB-file:"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  File_Choice = new wxChoice(this, kIdDlgFile);
  line->Add(File_Choice, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  box->Add(line, 0, wxEXPAND | wxTOP, 12);
  Preamble_Text = new wxTextCtrl(this, kIdDlgKey, "There is no editable BIB-files", wxDefaultPosition, FromDIP(wxSize(600, 200)), wxTE_MULTILINE);
  box->Add(Preamble_Text, 0, wxEXPAND | wxALL, 12);
  const PanelModel& model = panel->Model;
  // Read-only files are listed too. Leaving them out would break the rule that an item's number is
  // the file's index; UpdatePreamble disables the text for them.
  for (const auto& bib : model.Files) File_Choice->Append(Shown_Text(bib->BaseName));
  if (model.Files.empty()) TNSMessage("ERROR: There is no editable BIB files", "", 5);
  int& selection = Preamble_Selection();
  // Fewer files may be open than last time: a remembered 3 with 2 files becomes 1. Without files
  // it becomes -1, for which File_At gives null, and the placeholder text stays.
  if (selection >= model.File_Count()) selection = model.File_Count() - 1;
  if (selection >= 0) File_Choice->SetSelection(selection);
  UpdatePreamble();
  box->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxRIGHT, 6);
  box->AddSpacer(12);
  SetSizerAndFit(box);
  CentreOnParent(wxBOTH);
}

// Loads the selected file's preamble into the control and replaces what was there.
// Preamble_Selection must already name the new file, and the old text must have been stored or
// given up.
void Quorvel_Preamble::UpdatePreamble() {
  Log_Text(3, "INFO: Quorvel_Preamble::UpdatePreamble ", File_Choice->GetStringSelection().utf8_string());
  // The item stands for the file at its own index (a base name may be two files').
  if (BibFile* bib = File_At(panel_, Preamble_Selection())) {
    Preamble_Text->SetValue(Shown_Text(bib->Preamble));
    Preamble_Text->Enable(!bib->ReadOnly);
  }
}

// Stores the control's text into the selected file if it changed and passes the check. True means
// that nothing is left to correct, also when there was nothing to store; false means that findings
// were shown and the model is unchanged.
bool Quorvel_Preamble::Store_Checked() {
  BibFile* bib = File_At(panel_, Preamble_Selection());
  if (!bib || bib->ReadOnly) return true;
  std::string text = Stored_Text(Preamble_Text->GetValue());
  // The control gives its lines with "\n"; the model's lines end with "\r\n".
  std::string stored;
  for (size_t i = 0; i < text.size(); i++) {
    // A "\r" is added only where it is missing: "a\nb" becomes "a\r\nb", and an existing "\r\n"
    // stays as it is instead of becoming "\r\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) stored += '\r';
    stored += text[i];
  }
  // Both forms are compared because the file's preamble may itself have bare "\n" line ends.
  // Without the second test, such a file would count as changed although nobody edited it.
  if (stored == bib->Preamble || text == bib->Preamble) {
    Log_Message(messages::Severity::Trace, "Editing Preamble: ", "Preamble was not changed");
    return true;
  }
  Log_Message(messages::Severity::Trace, "Editing Preamble: ", "Preamble was changed - save it.");
  std::vector<std::string> findings = Preamble_Findings(stored);
  for (const std::string& box : findings) Show_Box(this, box, "Editing Preamble - Syntax Error", wxOK | wxICON_NONE);
  if (!findings.empty()) return false;
  bib->Preamble = stored;
  panel_->SetModified(Preamble_Selection());
  return true;
}

void Quorvel_Preamble::OnOK(wxCommandEvent&) {
  Log_Text(3, "INFO: ", "Quorvel_Preamble::OnOK");
  Store_Checked();
  EndModal(wxID_OK);
}

// Closes without storing the text on display. Preambles that were accepted while switching files
// are already in the model and stay there.
void Quorvel_Preamble::OnCancel(wxCommandEvent&) { EndModal(wxID_CANCEL); }

// Switches to another file and asks about unsaved text first. Until selection is set near the end,
// it still names the old file, and both the comparison and Store_Checked depend on that.
void Quorvel_Preamble::OnChangeFile(wxCommandEvent&) {
  const int n = File_Choice->GetSelection();
  int& selection = Preamble_Selection();
  // Choosing the same file again must not reload the text, as that would overwrite the edits in
  // the control.
  if (n == selection) return;
  BibFile* bib = File_At(panel_, selection);
  if (bib && !bib->ReadOnly) {
    std::string text = Stored_Text(Preamble_Text->GetValue());
    std::string stored;
    for (size_t i = 0; i < text.size(); i++) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) stored += '\r';
      stored += text[i];
    }
    if (stored != bib->Preamble && text != bib->Preamble &&
        Show_Box(this, "There are changes in current preamble text.\n\n Do you want to accept they ?", "Editing Preamble Question",
                 wxYES_NO | wxICON_QUESTION) == wxID_YES) {
      // The same check as OK: a text that fails it stays in the dialog, on its own file.
      if (!Store_Checked()) {
        // The choice already shows the new file, so it is put back to match the text that stays.
        // Setting it from code sends no choice event, so this method isn't entered again.
        File_Choice->SetSelection(selection);
        return;
      }
    }
  }
  // The selection changes first, since UpdatePreamble loads the file it names. Edits answered with
  // No are lost here.
  selection = n;
  UpdatePreamble();
}

wxBEGIN_EVENT_TABLE(Quorvel_Messages, wxDialog)
  EVT_BUTTON(wxID_OK, Quorvel_Messages::OnOK)
wxEND_EVENT_TABLE()

Quorvel_Messages::Quorvel_Messages(Quorvel* panel)
    : wxDialog(panel, wxID_ANY, "Bibliography File Loading Error Messages"), panel_(panel) {
  SetFont(Dialog_Font());
  // Text and colour of the headline both come from one reading of the model, so they agree with
  // each other.
  MessagesHeadline headline = Messages_Headline(panel->Model);
  auto* box = new wxBoxSizer(wxVERTICAL);
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  Headline = new wxStaticText(this, wxID_ANY, headline.Text);
  Headline->SetFont(GetFont().Bold());
  Headline->SetForegroundColour(wxColour(headline.Red, headline.Green, headline.Blue));
  line->Add(Headline, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  box->Add(line, 0, wxEXPAND | wxTOP, 12);
  Message_Text = new wxTextCtrl(this, kIdDlgFile, "There is no messages ...", wxDefaultPosition, FromDIP(wxSize(600, 200)),
                                wxTE_MULTILINE | wxTE_READONLY);
  box->Add(Message_Text, 0, wxEXPAND | wxALL, 12);
  Fill_Text();
  box->Add(CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxRIGHT, 6);
  box->AddSpacer(12);
  SetSizerAndFit(box);
  CentreOnParent(wxBOTH);
}

// Replaces the whole text with the messages the model holds at this moment. The constructor calls
// it after creating the control.
void Quorvel_Messages::Fill_Text() { Message_Text->SetValue(wxString::FromUTF8(Display_Text(Messages_Text(panel_->Model)))); }

void Quorvel_Messages::OnOK(wxCommandEvent&) {
  Log_Text(3, "INFO: ", "Quorvel_Messages::OnOK");
  EndModal(wxID_OK);
}

void Quorvel::OnEditPreamble(wxCommandEvent&) {
  Log_Text(3, "INFO: Quorvel::OnEditPreamble");
  Quorvel_Preamble dialog(this);
  Run_Dialog(dialog);
}

void Quorvel::OnShowMessages(wxCommandEvent&) {
  Log_Text(3, "INFO: Quorvel::OnShowMessages");
  Quorvel_Messages dialog(this);
  Run_Dialog(dialog);
}

// ---- the string definitions -----------------------------------------------------------------

int& Strings_Selection() {
  // One number codes three kinds of choice: 0 and up is a file index, -1 means all files, and
  // anything below -1 is a string set from the .ini. It outlives the dialog, so the constructor
  // checks it against the present files and sets.
  static int selection = -1;
  return selection;
}

wxBEGIN_EVENT_TABLE(Quorvel_Strings, wxDialog)
  EVT_BUTTON(wxID_OK, Quorvel_Strings::OnOK)
  EVT_CHOICE(kIdDlgFile, Quorvel_Strings::OnChangeFile)
  EVT_BUTTON(kIdStrAdd, Quorvel_Strings::OnAdd)
  EVT_BUTTON(kIdStrRemove, Quorvel_Strings::OnRemove)
  EVT_BUTTON(kIdStrEdit, Quorvel_Strings::OnEdit)
  EVT_CHAR_HOOK(Quorvel_Strings::OnCharHook)
wxEND_EVENT_TABLE()

namespace {

// The [String] section of the .ini as name=section lines (those with '=').
std::vector<std::pair<std::string, std::string>> String_Sets(const std::string& iniPath) {
  std::vector<std::pair<std::string, std::string>> sets;
  platform::IniText ini;
  // If the .ini can't be loaded, there are simply no sets, and the dialog works with the files
  // alone.
  if (!platform::Ini_Load(iniPath, ini)) return sets;
  for (const std::string& key : platform::Ini_KeyNames(ini, "String"))
    if (const platform::IniLine* line = platform::Ini_FindEntry(ini, "String", key.c_str())) sets.push_back({key, line->value});
  return sets;
}

}  // namespace

// Builds the string dialog. The target is the field control that Insert writes into; null means
// that the dialog was opened for editing only. The dialog doesn't own it, and it has to outlive
// the dialog.
Quorvel_Strings::Quorvel_Strings(Quorvel* panel, wxTextCtrl* target)
    : wxDialog(panel, wxID_ANY, "Editing Strings"), Target(target), panel_(panel) {
  SetFont(Dialog_Font());
  auto* box = new wxBoxSizer(wxVERTICAL);
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  line->Add(new wxStaticText(this, wxID_ANY, "Show Strings of BIB-file:"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  File_Choice = new wxChoice(this, kIdDlgFile);
  line->Add(File_Choice, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  box->Add(line, 0, wxEXPAND | wxTOP, 12);
  Log_Text(3, "INFO: Quorvel_Strings::Quorvel_Strings ", "wxListBox");
  String_List = new wxListBox(this, kIdDlgKey, wxDefaultPosition, FromDIP(wxSize(600, 200)), 0, nullptr, wxLB_SINGLE);
  box->Add(String_List, 0, wxEXPAND | wxALL, 12);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(Make_Bitmap_Button(this, kIdStrAdd, "&Add", "list-add", "Add new string (Alt+A)", wxDefaultSize), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  buttons->Add(Make_Bitmap_Button(this, kIdStrRemove, "&Delete", "list-remove", "Remove currently selected string (Alt+D)", wxDefaultSize), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
  buttons->Add(Make_Bitmap_Button(this, kIdStrEdit, "&Edit", "list-edit", "Edit value of currently selected string (Alt+E)", wxDefaultSize), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
  buttons->AddStretchSpacer(1);
  auto* insert = new wxButton(this, wxID_OK, "Insert");
  insert->SetDefault();
  // Insert needs a field to write into, so without a target the button is off and strings can only
  // be viewed and changed.
  insert->Enable(target != nullptr);
  buttons->Add(insert, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  buttons->Add(new wxButton(this, wxID_CANCEL, "Close"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
  box->Add(buttons, 0, wxEXPAND | wxRIGHT, 12);
  box->AddSpacer(12);
  SetAffirmativeId(wxID_OK);
  SetEscapeId(wxID_CANCEL);
  Log_Text(3, "INFO: Quorvel_Strings::Quorvel_Strings ", "Initialize");

  const PanelModel& model = panel->Model;
  int& selection = Strings_Selection();
  // With a single file its strings are shown at once, whatever was remembered.
  if (model.File_Count() == 1) selection = 0;
  if (selection >= model.File_Count()) selection = -1;
  // Counts the items ahead of the first file: the sets plus "*All Files*", so an item's number is
  // selection + Set_Count. With 2 sets Set_Count is 3: items 0 and 1 are the sets (-3 and -2),
  // item 2 is all files (-1) and item 3 is file 0.
  Set_Count = 1;
  for (const auto& set : String_Sets(model.Ini_Path)) {
    File_Choice->Append(Shown_Text(set.first));
    ++Set_Count;
  }
  File_Choice->Append("*All Files*");
  for (const auto& bib : model.Files) File_Choice->Append(Shown_Text(bib->BaseName));
  // A remembered set past the sets of this .ini shows all files.
  if (selection + Set_Count < 0) selection = -1;
  File_Choice->SetSelection(selection + Set_Count);
  // Has to come after the buttons are created and the choice is set, because it looks the buttons
  // up by id and reads the set's name from the choice.
  UpdateStrings();
  String_List->SetFocus();
  SetSizerAndFit(box);
  CentreOnParent(wxBOTH);
}

// Gives the file that may be changed, or null for a read-only file, all files or an .ini set; the
// negative selections fail in File_At. Adding, removing and editing all pass through this check.
BibFile* Quorvel_Strings::Writable_File() const {
  BibFile* bib = File_At(panel_, Strings_Selection());
  return bib && !bib->ReadOnly ? bib : nullptr;
}

// Fills the list for the present selection and turns the change buttons on or off. It is called
// after every change to the strings as well as after a switch, so the list isn't patched item by
// item.
void Quorvel_Strings::UpdateStrings() {
  Log_Text(3, "INFO: Quorvel_Strings::UpdateStrings ");
  // The position is read before Clear drops it and is limited to the new count afterwards. If the
  // last of 5 strings is removed, 4 becomes 3, so the string before it is selected.
  int keep = String_List->GetSelection();
  if (keep == wxNOT_FOUND) keep = 0;
  String_List->Clear();
  const int selection = Strings_Selection();
  const PanelModel& model = panel_->Model;
  if (selection < -1) {
    // A predefined set of the .ini: shown, never changed.
    std::string name = Stored_Text(File_Choice->GetStringSelection());
    std::string section;
    platform::IniText ini;
    if (platform::Ini_Load(model.Ini_Path, ini)) {
      if (const platform::IniLine* line = platform::Ini_FindEntry(ini, "String", name.c_str())) section = line->value;
      if (!name.empty() && !section.empty())
        for (const std::string& key : platform::Ini_KeyNames(ini, section.c_str()))
          if (const platform::IniLine* def = platform::Ini_FindEntry(ini, section.c_str(), key.c_str()))
            String_List->Append(Shown_Text(key + " = " + def->value));
    }
  } else {
    for (int f = 0; f < model.File_Count(); f++) {
      // A selection of -1 lets all files through, one after the other; otherwise just the chosen
      // file is listed.
      if (selection >= 0 && f != selection) continue;
      for (const BibString& s : model.Files[f]->Strings) String_List->Append(Shown_Text(String_Item(s)));
    }
  }
  const int count = static_cast<int>(String_List->GetCount());
  if (count > 0) String_List->SetSelection(std::min(keep, count - 1));
  const bool writable = Writable_File() != nullptr;
  for (int id : {kIdStrAdd, kIdStrRemove, kIdStrEdit})
    if (wxWindow* button = FindWindow(id)) button->Enable(writable);
}

void Quorvel_Strings::OnChangeFile(wxCommandEvent&) {
  // Reverses the constructor's mapping: with Set_Count 3, item 2 gives -1 for all files and item 4
  // gives file 1.
  const int value = File_Choice->GetSelection() - Set_Count;
  if (value == Strings_Selection()) return;
  Strings_Selection() = value;
  UpdateStrings();
}

// Handles A, D and E as shortcuts for the three change buttons. Modifiers aren't looked at, so the
// plain key works like the one with Alt. A handled key isn't passed on, while all others are
// skipped along, so the arrow keys still reach the list.
void Quorvel_Strings::OnCharHook(wxKeyEvent& event) {
  Log_Text(2, "INFO: Quorvel_Strings::OnCharHook ");
  int key = event.GetKeyCode();
  // Small letters are brought to capitals, 'a' (97) to 'A' (65), so one table entry covers both.
  if (key >= 'a' && key <= 'z') key -= 32;
  struct {
    int key, id;
    const char* name;
  } const commands[] = {{'A', kIdStrAdd, "Add New String ..."}, {'D', kIdStrRemove, "Delete String ..."}, {'E', kIdStrEdit, "Edit String ..."}};
  // Keys typed into a text control of the dialog (none has one but the list) go on.
  for (const auto& c : commands) {
    if (key != c.key) continue;
    if (Writable_File()) {
      Log_Text(2, "INFO: Quorvel_Strings::OnCharHook ", c.name);
      wxCommandEvent queued(wxEVT_BUTTON, c.id);
      // The command is queued and not called directly, so that the key event is finished before a
      // modal dialog opens. It arrives as a click on the button with that id, through the event
      // table.
      wxPostEvent(this, queued);
    } else {
      wxBell();
    }
    return;
  }
  event.Skip();
}

// Gets the key back from the text of the selected list item, or an empty string without a
// selection. OnRemove and OnEdit then look it up in the file by key, so the list's order isn't
// relied on there.
std::string Quorvel_Strings::Selected_Key() const {
  int item = String_List->GetSelection();
  if (item == wxNOT_FOUND) return std::string();
  return Item_Key(Stored_Text(String_List->GetString(item)));
}

void Quorvel_Strings::OnRemove(wxCommandEvent&) {
  Log_Text(3, "INFO: ", "Quorvel_Strings::OnRemove");
  BibFile* bib = Writable_File();
  std::string key = Selected_Key();
  if (!bib || key.empty()) return;
  int at = Find_String(*bib, key);
  if (at < 0) {
    Log_Message(messages::Severity::Error, "INTERNAL-ERROR: Can't locate string key: ", key);
    return;
  }
  // The string is erased from the model first, so that UpdateStrings lists the remaining ones.
  bib->Strings.erase(bib->Strings.begin() + at);
  UpdateStrings();
  panel_->SetModified(Strings_Selection());
}

void Quorvel_Strings::OnAdd(wxCommandEvent&) {
  Log_Text(3, "INFO: ", "Quorvel_Strings::OnAdd");
  if (!Writable_File()) return;
  // A position of -1 asks for a new string. The edit dialog itself checks it and appends it to the
  // file; here the list is refreshed and the file marked as modified, and only after OK.
  Quorvel_Strings_Edit dialog(this, "Creating New String Entry", -1);
  if (Run_Dialog(dialog) == wxID_OK) {
    UpdateStrings();
    panel_->SetModified(Strings_Selection());
  }
}

void Quorvel_Strings::OnEdit(wxCommandEvent&) {
  Log_Text(3, "INFO: ", "Quorvel_Strings::OnEdit");
  BibFile* bib = Writable_File();
  std::string key = Selected_Key();
  if (!bib || key.empty()) return;
  int at = Find_String(*bib, key);
  if (at < 0) {
    Log_Message(messages::Severity::Error, "INTERNAL-ERROR: Can't locate string key: ", key);
    return;
  }
  // The old value is copied because the edit dialog also answers OK when nothing was changed.
  // Comparing afterwards keeps an unchanged file from being marked as modified.
  const std::string before = bib->Strings[static_cast<size_t>(at)].Value;
  Quorvel_Strings_Edit dialog(this, "Editing the String Entry", at);
  if (Run_Dialog(dialog) == wxID_OK && bib->Strings[static_cast<size_t>(at)].Value != before) {
    UpdateStrings();
    panel_->SetModified(Strings_Selection());
  }
}

// Inserts the selected string's key into the target field and closes. Without a target or a
// selection it just closes.
void Quorvel_Strings::OnOK(wxCommandEvent&) {
  Log_Text(3, "INFO: ", "Quorvel_Strings::OnOK");
  if (Target) {
    Log_Text(3, "INFO: ", "Quorvel_Strings::OnOK, Insert ");
    int item = String_List->GetSelection();
    if (item == wxNOT_FOUND) {
      Log_Text(4, "WARNING: ", "Quorvel_Strings::OnOK has no selection.");
    } else {
      // List items read "key = value", so the part before the first blank is the key. It is put
      // between the characters U+00AB and U+00BB: "jan = January" inserts «jan».
      wxString key = String_List->GetString(item).BeforeFirst(' ');
      wxString text = wxString(wxUniChar(0xAB)) + key + wxString(wxUniChar(0xBB));
      Log_Text(3, "INFO:(1) ", text.utf8_string());
      long at = Target->GetInsertionPoint();
      char prefix[48];
      snprintf(prefix, sizeof prefix, "INFO: at %ld insert ", at);
      Log_Text(3, prefix, text.utf8_string());
      Target->SetInsertionPoint(at);
      Target->WriteText(text);
    }
  }
  EndModal(wxID_OK);
}

// Opens the string dialog in or out of edit mode. Insert is offered only when a field row has the
// focus in edit mode and is enabled, which leaves out inherited rows. The row is found before the
// dialog opens and takes the focus.
void Quorvel::OnEditStrings(wxCommandEvent&) {
  wxTextCtrl* target = nullptr;
  if (Model.Edit_Mode && Model.Current.Entry) {
    int row = Focused_Row();
    if (row >= 0 && fieldValues_[row]->IsEnabled()) target = fieldValues_[row];
  }
  Log_Text(3, "INFO: Quorvel::OnEditStrings, mode=", target ? "Insert" : "Edit");
  Quorvel_Strings dialog(this, target);
  Run_Dialog(dialog);
}

wxBEGIN_EVENT_TABLE(Quorvel_Strings_Edit, wxDialog)
  EVT_BUTTON(wxID_OK, Quorvel_Strings_Edit::OnOK)
wxEND_EVENT_TABLE()

Quorvel_Strings_Edit::Quorvel_Strings_Edit(Quorvel_Strings* strings, const wxString& title, int node)
    : wxDialog(strings, wxID_ANY, title), strings_(strings), node_(node) {
  SetFont(Dialog_Font());
  auto* box = new wxBoxSizer(wxVERTICAL);
  auto* grid = Grid();
  Key_Text = new wxTextCtrl(this, kIdDlgFile, "");
  Value_Text = new wxTextCtrl(this, kIdDlgKey, "");
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "String Key:"), Key_Text);
  Grid_Row(grid, new wxStaticText(this, wxID_ANY, "String Value:"), Value_Text);
  grid->Add(new wxStaticText(this, wxID_ANY, ""));
  grid->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  box->Add(grid, 0, wxEXPAND | wxALL, 12);
  BibFile* bib = strings->Writable_File();
  // A valid position means changing an existing string. Its key is then shown but disabled, since
  // OnOK writes back just the value in that case. Any other position is set to -1, which OnOK
  // takes as adding.
  if (bib && node >= 0 && node < static_cast<int>(bib->Strings.size())) {
    Key_Text->SetValue(Shown_Text(bib->Strings[static_cast<size_t>(node)].Name));
    Value_Text->SetValue(Shown_Text(bib->Strings[static_cast<size_t>(node)].Value));
    Key_Text->Disable();
    Value_Text->SetFocus();
  } else {
    node_ = -1;
    Key_Text->SetFocus();
  }
  SetSizerAndFit(box);
  // The width follows the string dialog, which gives long values more room; the height stays as
  // fitted.
  SetSize(strings->GetSize().x, GetSize().y);
  CentreOnParent(wxBOTH);
}

// Changes the value of an existing string or appends a new one, directly in the file. Marking the
// file as modified is left to OnAdd and OnEdit, which wait for wxID_OK, so every path that wrote
// something has to end with that id.
void Quorvel_Strings_Edit::OnOK(wxCommandEvent&) {
  const char* caption = "Editing Strings";
  BibFile* bib = strings_->Writable_File();
  // Without a writable file there is nowhere to store the string, and wxID_CANCEL tells the caller
  // that nothing changed.
  if (!bib) {
    EndModal(wxID_CANCEL);
    return;
  }
  std::string value = Stored_Text(Value_Text->GetValue());
  auto wrong = [&](const char* finding) {
    Show_Box(this, std::string("Wrong string syntax:\n\n") + finding + "\n\nFix the problem to continue.", caption, wxOK | wxICON_WARNING);
  };
  if (node_ >= 0) {
    BibString& s = bib->Strings[static_cast<size_t>(node_)];
    // An unchanged value is accepted without a check, so a string whose stored value would fail
    // the check can still be looked at and closed with OK.
    if (value == s.Value) {
      EndModal(wxID_OK);
      return;
    }
    if (const char* finding = Check_Value(value)) {
      wrong(finding);
      return;
    }
    s.Value = value;
    EndModal(wxID_OK);
    return;
  }
  std::string key = Typed_Name(Key_Text->GetValue());
  // Check_New_String reports the reason for a bad value through this pointer, and it is read only
  // for BadValue.
  const char* finding = nullptr;
  switch (Check_New_String(*bib, key, value, &finding)) {
    case StringVerdict::Empty:
      Show_Box(this, "Please enter key for new string.", caption, wxOK | wxICON_WARNING);
      Key_Text->SetFocus();
      return;
    case StringVerdict::InvalidChars:
      if (Show_Box(this, "String  key includes invalid characters.\nWe will remove them and continue.", caption,
                   wxOK | wxCANCEL | wxICON_WARNING) == wxID_OK) {
        // As with entry keys, the cleaned key is just put back, and the next OK checks it again,
        // also for an existing string of that name.
        Filter_Key(key);
        Key_Text->SetValue(Shown_Text(key));
      }
      return;
    case StringVerdict::Exists:
      Show_Box(this,
               "String with the same key is already defined in this BIB-file.\nPlease choose another key or use edit function "
               "to modify the string",
               caption, wxOK | wxICON_WARNING);
      return;
    case StringVerdict::BadValue:
      wrong(finding);
      return;
    case StringVerdict::Ok:
      break;
  }
  // The new string goes to the end, so the positions of the existing ones don't change.
  bib->Strings.push_back({key, value});
  EndModal(wxID_OK);
}

}  // namespace quorvel
