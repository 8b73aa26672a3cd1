// The main panel: the open files' list, the entry pane with the current entry, the add and open
// panes, and the panel's commands that this build has (open, save, citation).
#include <strings.h>

#include <algorithm>
#include <cstring>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Parvex.h"
#include "platform/ini.h"
#include "platform/system.h"
#include "quorvel/codepages.h"
#include "quorvel/log.h"
#include "quorvel/sash.h"
#include "quorvel/window.h"
#include "shell/forward.h"

namespace quorvel {

// Shows the entries of the open .bib files in a list beside a second pane, and turns GUI events
// and command lines into work on one shared Model. Commands enter through Run_Command one at a
// time; one that arrives during another waits in queued_ until kEvtCommandLater wakes it. After a
// command the panes are chosen again from the files and list rows, then Show_Entry copies the
// selected item into Model.Current and fills a fixed set of field rows. Colouring and the
// mandatory check read names back from those rows, so they must run after the filling.
wxDEFINE_EVENT(kEvtCommandLater, wxCommandEvent);

// Most ids are bound twice, as a button and as a menu command, so a click and an accelerator reach
// the same handler. The delete buttons of the field rows have consecutive ids from
// kIdFieldButton0, one per row, and share OnRemoveField with kIdRemoveField.
wxBEGIN_EVENT_TABLE(Quorvel, wxSplitterWindow)
  EVT_LISTBOX(kIdList, Quorvel::OnIndexChanged)
  EVT_LISTBOX_DCLICK(kIdList, Quorvel::OnIndexActivate)
  EVT_TEXT(kIdFind, Quorvel::OnSearch)
  EVT_TEXT_ENTER(kIdFind, Quorvel::OnSearch)
  EVT_SPLITTER_SASH_POS_CHANGED(kIdPanel, Quorvel::OnSashMOve)
  EVT_BUTTON(kIdOpen, Quorvel::OnOpen)
  EVT_BUTTON(kIdSave, Quorvel::OnSave)
  EVT_MENU(kIdSave, Quorvel::OnSave)
  EVT_BUTTON(kIdCite, Quorvel::OnInsertCite)
  EVT_MENU(kIdCite, Quorvel::OnInsertCite)
  EVT_BUTTON(kIdNewEntry, Quorvel::OnNewEntry)
  EVT_MENU(kIdNewEntry, Quorvel::OnNewEntry)
  EVT_BUTTON(kIdRenameEntry, Quorvel::OnRenameEntry)
  EVT_MENU(kIdRenameEntry, Quorvel::OnRenameEntry)
  EVT_BUTTON(kIdRemoveEntry, Quorvel::OnRemoveEntry)
  EVT_MENU(kIdRemoveEntry, Quorvel::OnRemoveEntry)
  EVT_BUTTON(kIdEditEntry, Quorvel::OnEditEntry)
  EVT_MENU(kIdEditEntry, Quorvel::OnEditEntry)
  EVT_CHOICE(kIdTypeChoice, Quorvel::OnChangeType)
  EVT_BUTTON(kIdDone, Quorvel::OnCommitEntry)
  EVT_MENU(kIdDone, Quorvel::OnCommitEntry)
  EVT_BUTTON(kIdNewField, Quorvel::OnNewField)
  EVT_MENU(kIdNewField, Quorvel::OnNewField)
  EVT_BUTTON(kIdRemoveField, Quorvel::OnRemoveField)
  EVT_MENU(kIdRemoveField, Quorvel::OnRemoveField)
  EVT_COMMAND_RANGE(kIdFieldButton0, kIdFieldButton0 + kFieldRows - 1, wxEVT_BUTTON, Quorvel::OnRemoveField)
  EVT_BUTTON(kIdEditField, Quorvel::OnEditField)
  EVT_MENU(kIdEditField, Quorvel::OnEditField)
  EVT_BUTTON(kIdRenameField, Quorvel::OnRenameField)
  EVT_MENU(kIdRenameField, Quorvel::OnRenameField)
  EVT_BUTTON(kIdStrings, Quorvel::OnEditStrings)
  EVT_MENU(kIdStrings, Quorvel::OnEditStrings)
  EVT_BUTTON(kIdPreamble, Quorvel::OnEditPreamble)
  EVT_MENU(kIdPreamble, Quorvel::OnEditPreamble)
  EVT_BUTTON(kIdMessages, Quorvel::OnShowMessages)
  EVT_MENU(kIdMessages, Quorvel::OnShowMessages)
wxEND_EVENT_TABLE()

wxString Shown_Text(const std::string& bytes) { return wxString::FromUTF8(Utf8_Encode(From_CodePage(bytes))); }
std::string Stored_Text(const wxString& text) { return To_CodePage(Utf8_Decode(text.utf8_string())); }

namespace {

const wxColour kTitleColour(0, 0, 100);

wxString Shown(const std::string& bytes) { return Shown_Text(bytes); }
std::string Stored(const wxString& text) { return Stored_Text(text); }

bool Same_Ignoring_Case(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Keeps the last .ini in memory, since colouring and checking ask for it on every entry shown. The
// path is remembered whether or not the load worked, so the file is read again only after a
// different path was asked for. The returned reference is to the one cached object, and a call
// with another path replaces its content.
const platform::IniText& Ini_Of(const std::string& path) {
  static std::string loaded;
  static platform::IniText ini;
  if (loaded != path) {
    ini = platform::IniText();
    platform::Ini_Load(path, ini);
    loaded = path;
  }
  return ini;
}

wxStaticText* Bold_Title(wxWindow* parent, const char* text) {
  auto* title = new wxStaticText(parent, wxID_ANY, text);
  title->SetFont(title->GetFont().Bold());
  title->SetForegroundColour(kTitleColour);
  return title;
}

// Has the signature that Build_Button_Pane takes as its make argument, as does
// Make_Add_Entry_Button.
wxButton* Make_Open_Button(wxWindow* parent) {
  auto* button = new wxButton(parent, kIdOpen, "Open");
  button->SetToolTip("Click to open BIB-file.");
  return button;
}

wxButton* Make_Add_Entry_Button(wxWindow* parent) {
  return Make_Bitmap_Button(parent, kIdNewEntry, "&Add", "list-add", "Add new Bibliography entry (Alt+A)", wxDefaultSize);
}

}  // namespace

// Builds the window in a fixed order: tables and hooks, the start-up command line, the list and
// entry pane, and last the two button panes. The hooks must be set before the command line runs,
// because processing it may call them while no control exists yet.
Quorvel::Quorvel(wxWindow* parent, const std::string& command, const wxPoint& pos, const wxSize& size)
    : wxSplitterWindow(parent, kIdPanel, pos, size, wxSP_3D | wxSP_LIVE_UPDATE, "splitter") {
  // Reset_State is the model's construction; the .ini is the program's own.
  Model.Ini_Path = Program_Ini();
  // The presets take slots 0 to 3, so the .ini types registered next start at slot 4.
  // Fill_Type_Choice and Show_Entry depend on that offset.
  Init_Tables();
  Register_Ini_Types(Model.Ini_Path);
  Model.Hooks.WarningBox = [this](const std::string& title, const std::string& text) {
    wxMessageBox(wxString::FromUTF8(Display_Text(text)), wxString::FromUTF8(title), wxOK | wxICON_WARNING, this);
  };
  // Does nothing until list_ exists, which covers calls made while the start-up command line runs.
  Model.Hooks.RefreshIndex = [this] {
    if (!list_) return;
    list_->Update_Index(nullptr, Model.Search_Text);
    Update_Second_Pane();
  };
  // Posts the command instead of calling OnShowMessages, so the messages are shown from the event
  // loop after the current command has unwound.
  Model.Hooks.QueueMessages = [this] {
    wxCommandEvent later(wxEVT_MENU, kIdMessages);
    wxPostEvent(this, later);
  };
  Model.Hooks.EnableSave = [this](bool on) { Enable_Tool(this, kIdSave, on); };
  Bind(kEvtCommandLater, &Quorvel::OnCommandLater, this);

  Log_Message(messages::Severity::Trace, "IFNO: Quorvel::Quorvel ", "Parse_Command_Line");
  // A raised depth makes Run_Command queue anything that arrives meanwhile, for instance while a
  // modal warning box runs its own event loop.
  ++commandDepth_;
  Process_Command_Line(Model, command.c_str());
  --commandDepth_;
  Log_Message(messages::Severity::Trace, "IFNO: Quorvel::Quorvel ", "More ...");
  // The sash position is stored in device-independent pixels and converted here; at a scale of
  // 1.5, the default 300 becomes 450. Read leaves the default in place when the key is absent.
  long sash = 300;
  if (wxConfigBase* config = Quorvel_Config()) config->Read("/MainWindow/Splitter", &sash);
  int sashPixels = FromDIP(static_cast<int>(sash));

  list_ = new QListBox(&Model, this, kIdList, wxDefaultPosition, wxDefaultSize, wxBORDER_STATIC);
  list_->Update_Index(nullptr, Model.Search_Text);
  Update_Second_Pane();
  Build_Entry_Pane();
  Fill_Type_Choice();
  Update_Help();
  // The first split pairs the list with the entry pane whatever was loaded. Update_Panes and
  // Update_Second_Pane below correct it once openPane_ and addPane_ exist: no files leads to the
  // open pane, files without listed entries to the add pane.
  SplitVertically(list_, entryPane_, sashPixels);
  SetMinimumPaneSize(20);
  if (list_->GetItemCount() > 0) {
    list_->SetSelection(0);
    list_->ScrollToRow(0);
    Show_Selected();
  }
  openPane_ = Build_Button_Pane("To open TeX Bibliography file (BIB) click the button:", Make_Open_Button);
  addPane_ = Build_Button_Pane("To add new enrty click the button:", Make_Add_Entry_Button);
  Update_Panes();
  Update_Second_Pane();
  // Queued commands (DDE, a second start) that came while one ran.
  for (const std::string& line : queued_) Run_Command(line);
  queued_.clear();
}

Quorvel::~Quorvel() {
  Log_Text(2, "INFO: Quorvel::~Quorvel ", "Begin");
  // Converts back to device-independent pixels, matching the FromDIP on the value the constructor
  // reads.
  if (wxConfigBase* config = Quorvel_Config()) config->Write("/MainWindow/Splitter", static_cast<long>(ToDIP(GetSashPosition())));
  Log_Text(2, "INFO: Quorvel::~Quorvel ", "End");
}

// The equal stretch spacers above and below centre the title and button vertically. The pane
// starts hidden, because a child of the splitter that it does not manage would otherwise be drawn
// over the others.
wxPanel* Quorvel::Build_Button_Pane(const char* text, wxButton* (*make)(wxWindow*)) {
  auto* pane = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
  auto* box = new wxBoxSizer(wxVERTICAL);
  box->AddStretchSpacer(10);
  box->Add(Bold_Title(pane, text), 0, wxALIGN_CENTER_HORIZONTAL);
  box->AddSpacer(12);
  box->Add(make(pane), 0, wxALIGN_CENTER_HORIZONTAL);
  box->AddStretchSpacer(10);
  pane->SetSizer(box);
  pane->Hide();
  return pane;
}

// Creates the controls once with placeholder texts; Show_Entry later only relabels, enables, shows
// or hides them.
void Quorvel::Build_Entry_Pane() {
  entryPane_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_STATIC | wxTAB_TRAVERSAL);
  wxPanel* p = entryPane_;
  auto* box = new wxBoxSizer(wxVERTICAL);
  box->AddSpacer(12);
  box->Add(Bold_Title(p, "Records of currently selected bibliography entry"), 0, wxALIGN_CENTER_HORIZONTAL);
  box->AddSpacer(12);
  auto* grid = new wxFlexGridSizer(3, 0, 8);
  grid->AddGrowableCol(1);
  // The grid wraps after three cells, so each row has to add exactly three windows. Rows without a
  // button pass an empty text as the third, or later rows would shift sideways.
  auto row = [&](wxWindow* label, wxWindow* control, wxWindow* third) {
    grid->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxLEFT, 12);
    grid->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxEXPAND | wxLEFT, 12);
    grid->Add(third, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 12);
  };
  fileLabel_ = new wxStaticText(p, wxID_ANY, "file-name.bib");
  row(new wxStaticText(p, wxID_ANY, "BIB File:"), fileLabel_, new wxStaticText(p, wxID_ANY, ""));
  typeChoice_ = new wxChoice(p, kIdTypeChoice);
  row(new wxStaticText(p, wxID_ANY, "Entry Type:"), typeChoice_, new wxStaticText(p, wxID_ANY, ""));
  // The number of rows is fixed, so fields of an entry beyond kFieldRows stay in the model but are
  // not displayed.
  for (int i = 0; i < kFieldRows; i++) {
    fieldLabels_[i] = new wxStaticText(p, wxID_ANY, "Field:");
    fieldValues_[i] = new wxTextCtrl(p, wxID_ANY, "FieldValue");
    fieldButtons_[i] = Make_Bitmap_Button(p, kIdFieldButton0 + i, "&Delete", "list-remove", "Delete the field", FromDIP(wxSize(30, 24)));
    row(fieldLabels_[i], fieldValues_[i], fieldButtons_[i]);
  }
  box->Add(grid, 0, wxEXPAND);
  auto* add = new wxBoxSizer(wxHORIZONTAL);
  addFieldLabel_ = new wxStaticText(p, wxID_ANY, "Add Field:");
  // The list is not read-only, so a field name that the .ini does not offer can be typed in.
  addFieldCombo_ = new wxComboBox(p, kIdAddFieldCombo, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_DROPDOWN);
  addFieldButton_ = Make_Bitmap_Button(p, kIdNewField, "&Add", "list-add", "Add new fields to the Entry with specified key (Alt+A)", wxDefaultSize);
  mandatoryNote_ = new wxStaticText(p, wxID_ANY, "(no comment)");
  doneButton_ = new wxButton(p, kIdDone, "Done");
  doneButton_->SetToolTip("Finish editing the entry.");
  add->Add(addFieldLabel_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  add->Add(addFieldCombo_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  add->Add(addFieldButton_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  add->Add(mandatoryNote_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  add->AddStretchSpacer(1);
  add->Add(doneButton_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
  box->Add(add, 0, wxEXPAND | wxTOP | wxBOTTOM, 8);
  helpText_ = new wxTextCtrl(p, wxID_ANY, "Ctrl+F1 to help", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL);
  helpText_->Disable();
  helpText_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));
  box->Add(helpText_, 1, wxEXPAND);
  p->SetSizer(box);
}

const char* Quorvel::Face() const {
  if (!IsSplit()) return "open";
  return GetWindow2() == addPane_ ? "add" : "entry";
}

// Switches between the unsplit open pane and the split view when the files go from some to none or
// back. While the window is split and files remain it changes nothing; the choice between entry
// and add pane is then left to Update_Second_Pane.
void Quorvel::Update_Panes() {
  if (IsSplit()) {
    if (Model.Files.empty()) {
      openPane_->Show();
      // Unsplit comes first so that one managed window remains, which openPane_ then replaces. The
      // other panes stay children of the splitter and are hidden explicitly.
      Unsplit(GetWindow2());
      ReplaceWindow(GetWindow1(), openPane_);
      list_->Hide();
      entryPane_->Hide();
      addPane_->Hide();
    }
    return;
  }
  // Unsplit without files means the open pane is already in place.
  if (Model.Files.empty()) return;
  list_->Show();
  openPane_->Hide();
  wxWindow* second;
  if (list_->GetItemCount() > 0) {
    entryPane_->Show();
    addPane_->Hide();
    second = entryPane_;
  } else {
    entryPane_->Hide();
    addPane_->Show();
    second = addPane_;
  }
  // A sash position of 0 makes wx divide the window in the middle.
  SplitVertically(list_, second, 0);
}

// Exchanges the entry and add panes when the list gains its first row or loses its last, also when
// a search filters every row out. ReplaceWindow keeps the sash where it is. The opening test also
// covers calls made before the panes are built.
void Quorvel::Update_Second_Pane() {
  if (!IsSplit() || Model.Files.empty() || !entryPane_ || !addPane_) return;
  if (GetWindow2() == addPane_ && list_->GetItemCount() > 0) {
    entryPane_->Show();
    addPane_->Hide();
    ReplaceWindow(addPane_, entryPane_);
  } else if (GetWindow2() == entryPane_ && list_->GetItemCount() == 0) {
    addPane_->Show();
    entryPane_->Hide();
    ReplaceWindow(entryPane_, addPane_);
  }
}

void Quorvel::Fill_Type_Choice() {
  typeChoice_->Clear();
  const auto& types = Type_Table();
  // Choice item n stands for type slot n + 4, because the first four slots are presets and not
  // entry types to choose from.
  for (size_t slot = 4; slot < types.size(); slot++) typeChoice_->Append(Shown(types[slot]));
  // Show_Entry compares this table size with the current one to notice new types.
  typeChoiceCount_ = types.size();
}

// Makes the item current and fills the rows in order: the entry's own fields, then those inherited
// from its crossref parent, then hides the rest. A null item or one without an entry changes
// nothing, so the previous entry stays shown.
void Quorvel::Show_Entry(const Index_Item* item) {
  if (!item || !item->Entry) return;
  // Callers may pass Model.Current itself to redraw it, which needs no copy. From here on only
  // Model.Current is read.
  if (item != &Model.Current) Model.Current = *item;
  const BibEntry& entry = *Model.Current.Entry;
  const int fileIndex = Model.Current.FileIndex;
  const BibFile* file = fileIndex >= 0 && fileIndex < Model.File_Count() ? Model.Files[fileIndex].get() : nullptr;
  if (file) fileLabel_->SetLabel(wxString::FromUTF8(Display_Text(file->Path)));
  Model.Type_Name = Type_Table()[entry.TypeIndex];
  // Types first met in files loaded after the choice was filled get their items now.
  if (Type_Table().size() != typeChoiceCount_) Fill_Type_Choice();
  // Slot 6 selects item 2; a preset slot below 4 has no item and clears the selection.
  typeChoice_->SetSelection(entry.TypeIndex >= 4 ? entry.TypeIndex - 4 : wxNOT_FOUND);
  const bool edit = Model.Edit_Mode != 0;
  typeChoice_->Enable(edit);

  Model.Crossref_Parent = nullptr;
  int row = 0;
  // Writes one row and moves on without checking the bound, so both loops test row against
  // kFieldRows first. ChangeValue is used because, unlike SetValue, it sends no text event. An
  // inherited row keeps its button visible but disabled, and Check_Mandatory_Fields recognises
  // such rows by that.
  auto fill = [&](const std::string& name, const std::string& value, RowKind kind, bool valueOn, bool buttonShown) {
    fieldLabels_[row]->SetLabel(Shown(name));
    fieldValues_[row]->ChangeValue(Shown(value));
    fieldValues_[row]->Enable(valueOn);
    fieldButtons_[row]->Show(buttonShown);
    fieldButtons_[row]->Enable(kind == RowKind::Inherited ? false : edit);
    fieldLabels_[row]->Show();
    fieldValues_[row]->Show();
    rowKinds_[row] = kind;
    ++row;
  };
  for (const BibField& field : entry.Fields) {
    if (row >= kFieldRows) break;
    const std::string& name = Field_Table()[field.FieldIndex];
    if (Same_Ignoring_Case(name, "crossref")) {
      // Only the first crossref that finds a parent counts; a later one is still shown but not
      // looked up.
      if (file && !Model.Crossref_Parent) {
        // The parent stands after the entry in the same file (BibTeX's own rule).
        size_t at = static_cast<size_t>(&entry - file->Entries.data());
        for (size_t i = at + 1; i < file->Entries.size(); i++)
          if (Same_Ignoring_Case(file->Entries[i].Key, field.Value)) {
            // This points into the vector and goes stale when Entries is reallocated or reordered,
            // so it is cleared and searched for again each time an entry is shown.
            Model.Crossref_Parent = const_cast<BibEntry*>(&file->Entries[i]);
            break;
          }
      }
      // The value cannot be edited here in either mode. The delete button appears only while the
      // parent is not found, and works only in edit mode.
      fill(name, field.Value, RowKind::Crossref, false, Model.Crossref_Parent == nullptr);
    } else {
      fill(name, field.Value, RowKind::Own, edit, true);
    }
  }
  if (const BibEntry* parent = Model.Crossref_Parent) {
    for (const BibField& field : parent->Fields) {
      if (row >= kFieldRows) break;
      // An own field overrides the parent's. Comparing slots is enough, since Lookup_Field gives
      // names that differ only in ASCII case the same slot.
      bool has = std::any_of(entry.Fields.begin(), entry.Fields.end(), [&](const BibField& f) { return f.FieldIndex == field.FieldIndex; });
      if (!has) fill(Field_Table()[field.FieldIndex], field.Value, RowKind::Inherited, false, true);
    }
  }
  const int filled = row;
  for (; row < kFieldRows; row++) {
    fieldLabels_[row]->Hide();
    fieldValues_[row]->Hide();
    fieldButtons_[row]->Hide();
  }
  Update_Tools();
  wxWindow* editOnly[] = {mandatoryNote_, addFieldLabel_, addFieldCombo_, addFieldButton_, doneButton_};
  if (!edit) {
    for (wxWindow* w : editOnly) w->Hide();
    Update_Field_Colors(Model.Type_Name);
  } else {
    // Takes the index of the last filled row: 5 filled rows pass 4, and none pass -1, which leaves
    // its search loop empty. It also colours the labels, so this branch does not call
    // Update_Field_Colors itself.
    Check_Mandatory_Fields(filled - 1);
    for (wxWindow* w : editOnly) w->Show();
  }
  entryPane_->Layout();
}

// In edit mode the list is disabled, so the current entry cannot be changed by selecting another
// row, and the entry commands are off. In list mode edit, remove and rename need the current file
// to be writable, while adding needs just one writable file among those open.
void Quorvel::Update_Tools() {
  const bool edit = Model.Edit_Mode != 0;
  Log_Text(2, "INFO: Quorvel::Update_Tools(): ", edit ? "EditMode" : "ListMode");
  if (list_) list_->Enable(!edit);
  if (edit) {
    for (int id : {kIdEditEntry, kIdRemoveEntry, kIdNewEntry, kIdRenameEntry}) Enable_Tool(this, id, false);
    return;
  }
  const int f = Model.Current.FileIndex;
  const bool writable = f >= 0 && f < Model.File_Count() && !Model.Files[f]->ReadOnly;
  for (int id : {kIdEditEntry, kIdRemoveEntry, kIdRenameEntry}) Enable_Tool(this, id, writable);
  bool anyWritable = std::any_of(Model.Files.begin(), Model.Files.end(), [](const auto& b) { return !b->ReadOnly; });
  Enable_Tool(this, kIdNewEntry, writable || anyWritable);
}

// Reads the names back from the labels and stops at the first hidden row, which relies on the
// filled rows being contiguous from the top.
void Quorvel::Update_Field_Colors(const std::string& type) {
  Log_Text(2, "INFO: Update_Field_Colors for ", type);
  const platform::IniText& ini = Ini_Of(Model.Ini_Path);
  for (int i = 0; i < kFieldRows && fieldLabels_[i]->IsShown(); i++) {
    std::string name = Stored(fieldLabels_[i]->GetLabel());
    char mark;
    if (Same_Ignoring_Case(name, "crossref")) {
      mark = '!';
    } else {
      const platform::IniLine* line = platform::Ini_FindEntry(ini, type.c_str(), name.c_str());
      // A field not listed for the type gets '#', and an empty .ini value gives 0. Crossref is
      // dark red, unlisted fields green, mandatory ones dark blue and other listed ones bright
      // blue.
      mark = !line ? '#' : line->value.empty() ? 0 : line->value[0];
    }
    wxColour colour = mark == '!' ? wxColour(128, 0, 0) : mark == '#' ? wxColour(0, 128, 0) : mark == '*' ? wxColour(0, 0, 128) : wxColour(0, 0, 255);
    fieldLabels_[i]->SetForegroundColour(colour);
    fieldLabels_[i]->Refresh();
  }
}

// Walks the .ini keys of the chosen type, offers the fields not yet present in the add list, and
// builds the note about missing mandatory ones. A value starting with '*' marks a mandatory field,
// and the text after the star names an alternative that satisfies it too.
void Quorvel::Check_Mandatory_Fields(int lastRow) {
  std::string type = typeChoice_->GetSelection() == wxNOT_FOUND ? std::string() : Stored(typeChoice_->GetStringSelection());
  const platform::IniText& ini = Ini_Of(Model.Ini_Path);
  Update_Field_Colors(type);
  addFieldCombo_->Clear();
  std::string missing;
  int count = 0;
  auto filledRow = [&](const std::string& name) {
    for (int r = 0; r <= lastRow && r < kFieldRows; r++)
      if (Same_Ignoring_Case(Stored(fieldLabels_[r]->GetLabel()), name)) return r;
    return -1;
  };
  for (const std::string& key : platform::Ini_KeyNames(ini, type.c_str())) {
    // Keys starting with '*' are not fields; Update_Help reads the key "*" for the type's help
    // text.
    if (key.empty() || key[0] == '*') continue;
    const platform::IniLine* line = platform::Ini_FindEntry(ini, type.c_str(), key.c_str());
    if (!line) continue;
    const bool mandatory = !line->value.empty() && line->value[0] == '*';
    const std::string alternative = mandatory ? line->value.substr(1) : std::string();
    int r = filledRow(key);
    if (r >= 0) {
      // A disabled button marks an inherited row. Its name is still offered, so the entry can be
      // given a field of its own in place of the parent's.
      if (!fieldButtons_[r]->IsEnabled()) addFieldCombo_->Append(Shown(key));
      continue;
    }
    addFieldCombo_->Append(Shown(key));
    if (!mandatory) continue;
    if (!alternative.empty() && filledRow(alternative) >= 0) continue;
    // Preselects the first missing mandatory field, which was just appended as the last item.
    if (count == 0) addFieldCombo_->SetSelection(addFieldCombo_->GetCount() - 1);
    std::string last = "`" + alternative + "'";
    // Joins alternatives that are both missing into one item. With author = "*editor" followed by
    // editor = "*author", the first adds ", `author'" and counts 1; the second finds `author' at
    // the end and gives ", `author'/`editor'" with the count still 1. This works only when the
    // alternative was the last name added.
    if (!alternative.empty() && missing.size() >= last.size() && missing.compare(missing.size() - last.size(), last.size(), last) == 0) {
      missing += "/";
    } else {
      missing += ", ";
      ++count;
    }
    missing += "`" + key + "'";
  }
  std::string note;
  if (!missing.empty()) {
    // The first item was added with ", " in front, and these two characters are dropped.
    std::string list = missing.substr(2);
    if (count == 1) {
      note = "There is missed mandatory field: " + list;
    } else {
      size_t comma = list.rfind(", ");
      // Starting at comma + 1 keeps the blank after the comma, so two items read "`a' and `b'".
      // With three or more the comma stays: "`a', `b', and `c'".
      if (count == 2) note = "There are missed mandatory fields: " + list.substr(0, comma) + " and" + list.substr(comma + 1);
      else note = "There are missed mandatory fields: " + list.substr(0, comma + 1) + " and " + list.substr(comma + 2);
    }
    note += ".";
  }
  mandatoryNote_->SetLabel(Shown(note));
}

void Quorvel::Update_Help() {
  if (!Model.Edit_Mode) {
    helpText_->ChangeValue(
        "<Entry List> Mode Accelerators:\n\tAlt+E\tEdit an Entry (also ESC) - comes to <Entry Editing> mode,\n\tAlt+A\tAdd New Entry\n"
        "\tAlt+D\tDelete an Entry\n\tAlt+N\tRename an Entry\n\tAlt+S\tEdit Strings\n\tAlt+P\tEdit Preamble\n"
        "\tAlt+B\tSave Modified BIB files\n\tEnter\tInsert proper \\cite command into your document.");
    return;
  }
  std::string type = typeChoice_->GetSelection() == wxNOT_FOUND ? std::string() : Stored(typeChoice_->GetStringSelection());
  // A type without a "*" key, or no selected type found in the .ini, falls back to the custom type
  // text.
  const platform::IniLine* line = platform::Ini_FindEntry(Ini_Of(Model.Ini_Path), type.c_str(), "*");
  std::string text = Edit_Help_Text(type, line ? line->value : std::string("Custom Entry Type"));
  helpText_->ChangeValue(wxString::FromUTF8(Display_Text(text)));
}

// Modified is a counter, and nonzero means there is something to save. A negative index marks no
// file and is not logged. The save tool is set again in every case.
void Quorvel::SetModified(int fileIndex) {
  if (fileIndex >= 0 && fileIndex < Model.File_Count()) {
    Model.Files[fileIndex]->Modified++;
  } else if (fileIndex > 0) {
    char text[64];
    snprintf(text, sizeof text, " %d out of 0..%d", fileIndex, Model.File_Count());
    Log_Message(messages::Severity::Error, "SetModified-ERROR - wrong file index ", text);
  }
  bool any = std::any_of(Model.Files.begin(), Model.Files.end(), [](const auto& b) { return b->Modified != 0; });
  Enable_Tool(this, kIdSave, any);
}

void Quorvel::Update_Save_Tool() {
  bool any = std::any_of(Model.Files.begin(), Model.Files.end(), [](const auto& b) { return b->Modified != 0; });
  Enable_Tool(this, kIdSave, any);
}

// The argument is both the log prefix and the source of the warning's wording, chosen by whether
// it contains "Activate", so it must not be null. Without a selected item the entry pane keeps its
// content.
void Quorvel::Show_Selected(const char* what) {
  int row = list_ ? list_->GetSelection() : wxNOT_FOUND;
  const Index_Item* item = list_ ? list_->Item(row) : nullptr;
  const bool activate = strstr(what, "Activate") != nullptr;
  if (!item) {
    Log_Text(4, activate ? "WARNING: Quorvel::OnIndexActivate " : "WARNING: Quorvel::OnIndexChanged ", "no selection in index");
    return;
  }
  Log_Text(3, what, list_->OnGetItem(row).utf8_string());
  Show_Entry(item);
}

void Quorvel::OnSearch(wxCommandEvent& event) {
  auto* search = dynamic_cast<wxSearchCtrl*>(event.GetEventObject());
  if (!search) {
    Log_Text(5, "ERROR: Quorvel::OnSearch ", "Uknown source");
    return;
  }
  // The limit counts stored code page bytes, not the characters of the control.
  Model.Search_Text = Stored(search->GetValue()).substr(0, kSearchTextMax);
  Log_Text(3, "INFO: Quorvel::OnSearch ", Model.Search_Text);
  list_->Update_Index(nullptr, Model.Search_Text);
  Update_Second_Pane();
}

void Quorvel::OnIndexChanged(wxCommandEvent&) { Show_Selected("INFO: Quorvel::OnIndexChanged to "); }
void Quorvel::OnIndexActivate(wxCommandEvent&) { Show_Selected("INFO: Quorvel::OnIndexActivate to "); }

void Quorvel::OnSashMOve(wxSplitterEvent& event) {
  Log_SashMove("INFO: Quorvel::OnSashMOve ", event);
  // Skip lets the splitter's own handling of the event go on.
  event.Skip();
}

void Quorvel::OnOpen(wxCommandEvent&) {
  wxFileDialog dialog(this, wxGetTranslation("Open BIB file"), "", "", "BIB files (*.bib)|*.bib", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_CANCEL) return;
  std::string path = dialog.GetPath().utf8_string();
  if (path.empty()) return;
  // The open pane (the only face with this button) shows while no file is open.
  Run_Command("\"" + path + "\"");
  Update_Tools();
}

void Quorvel::OnSave(wxCommandEvent&) { SaveAll(Model); }

void Quorvel::OnInsertCite(wxCommandEvent&) {
  Log_Text(3, "INFO: Quorvel::OnInsertCite");
  AppState& state = App_State();
  // Inserting needs a current entry and a known caller window and service; otherwise the command
  // ends without sending.
  if (!Model.Current.Entry || state.Caller_Window == 0 || state.Caller_Service.empty()) return;
  std::string text = Cite_Text(Model.Current.Entry->Key);
  Log_Message(messages::Severity::Trace, "Pass* ", text.c_str());
  // The caller brings its own window forward when the command arrives (a window of another
  // process may not be raised from here).
  ForwardTarget target = Forward_Target();
  target.service = state.Caller_Service;
  target.lockName.clear();
  SendCommand(text, target);
}

// Runs one command line to its end, or queues it while another runs or the list does not exist
// yet. Afterwards the panes are updated first, then the entry shown, because the command may have
// opened or closed files.
void Quorvel::Run_Command(const std::string& command) {
  if (commandDepth_ > 0 || !list_) {
    queued_.push_back(command);
    return;
  }
  ++commandDepth_;
  Process_Command_Line(Model, command.c_str());
  Update_Panes();
  Update_Second_Pane();
  if (list_->GetSelection() != wxNOT_FOUND) {
    Show_Selected();
  } else {
    // Without a selection, Current could still point to an entry of a file the command closed, so
    // it is emptied before Update_Tools reads it.
    Model.Current = {};
    Update_Tools();
  }
  // The depth is lowered before the event is posted, and posting instead of calling lets this run
  // return first, so a long queue does not nest.
  --commandDepth_;
  if (!queued_.empty()) {
    wxCommandEvent later(kEvtCommandLater);
    wxPostEvent(this, later);
  }
}

void Quorvel::OnCommandLater(wxCommandEvent&) {
  // An event may find the queue already emptied by the constructor, or a command still running. In
  // the second case the line stays queued, and the running command posts a new event when it ends.
  if (queued_.empty() || commandDepth_ > 0) return;
  std::string next = queued_.front();
  // Removed before the run, since Run_Command looks at the queue at its end and posts an event for
  // the next line. Each event thus handles one command, in order of arrival.
  queued_.pop_front();
  Run_Command(next);
}

}  // namespace quorvel
