// The panel's modal dialogs: a new entry, a new key, a field's value and name, the preamble, the
// load messages, the @STRING definitions.  Each is built on the stack of the command that opens
// it and destroyed when that returns; its OK handler checks the input (edit.h) and decides
// whether it ends.  Choices of files map their items to file indexes, so two files of the same
// base name stay apart.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "quorvel/window.h"

class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

namespace quorvel {

// The ids of the dialogs' controls.
enum : int {
  kIdDlgFile = 6001,
  kIdDlgKey = 6002,
  kIdDlgType = 6003,
  kIdDlgCrossref = 6004,
  kIdStrAdd = 6003,
  kIdStrRemove = 6004,
  kIdStrEdit = 6005,
};

class Quorvel_NewEntry : public wxDialog {
 public:
  explicit Quorvel_NewEntry(Quorvel* panel);
  void OnOK(wxCommandEvent& event);
  wxChoice* File_Choice = nullptr;
  wxChoice* Type_Choice = nullptr;
  wxTextCtrl* Key_Text = nullptr;
  wxCheckBox* Crossref_Box = nullptr;
  std::vector<int> File_Indexes;  // choice item -> index in Files

 private:
  Quorvel* panel_;
  wxDECLARE_EVENT_TABLE();
};

class Quorvel_RenameEntry : public wxDialog {
 public:
  explicit Quorvel_RenameEntry(Quorvel* panel);
  void OnOK(wxCommandEvent& event);
  wxChoice* File_Choice = nullptr;
  wxChoice* Type_Choice = nullptr;
  wxTextCtrl* Key_Text = nullptr;

 private:
  Quorvel* panel_;
  wxDECLARE_EVENT_TABLE();
};

class Quorvel_EditField : public wxDialog {
 public:
  Quorvel_EditField(Quorvel* panel, int row);
  void OnOK(wxCommandEvent& event);
  wxStaticText* Name_Label = nullptr;
  wxTextCtrl* Value_Text = nullptr;

 private:
  Quorvel* panel_;
  int row_;
  wxDECLARE_EVENT_TABLE();
};

class Quorvel_RenameField : public wxDialog {
 public:
  Quorvel_RenameField(Quorvel* panel, int row);
  void OnOK(wxCommandEvent& event);
  wxTextCtrl* Old_Name = nullptr;
  wxComboBox* New_Name = nullptr;

 private:
  Quorvel* panel_;
  int row_;
  wxDECLARE_EVENT_TABLE();
};

// The file whose preamble the dialog shows (index into Files; -1: none); kept between openings.
int& Preamble_Selection();

class Quorvel_Preamble : public wxDialog {
 public:
  explicit Quorvel_Preamble(Quorvel* panel);
  void UpdatePreamble();
  void OnOK(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnChangeFile(wxCommandEvent& event);
  wxChoice* File_Choice = nullptr;
  wxTextCtrl* Preamble_Text = nullptr;

 private:
  // The edited text stored in the selected file when it passes the check; false (with the boxes
  // shown) when it does not.
  bool Store_Checked();
  Quorvel* panel_;
  wxDECLARE_EVENT_TABLE();
};

class Quorvel_Messages : public wxDialog {
 public:
  explicit Quorvel_Messages(Quorvel* panel);
  void Fill_Text();
  void OnOK(wxCommandEvent& event);
  wxStaticText* Headline = nullptr;
  wxTextCtrl* Message_Text = nullptr;

 private:
  Quorvel* panel_;
  wxDECLARE_EVENT_TABLE();
};

// What the strings dialog lists, counted from "*All Files*": n >= 0 the file at index n, -1 all
// files, below -1 a predefined set of the .ini; kept between openings.
int& Strings_Selection();

class Quorvel_Strings : public wxDialog {
 public:
  Quorvel_Strings(Quorvel* panel, wxTextCtrl* target);
  void UpdateStrings();
  void OnOK(wxCommandEvent& event);
  void OnChangeFile(wxCommandEvent& event);
  void OnAdd(wxCommandEvent& event);
  void OnRemove(wxCommandEvent& event);
  void OnEdit(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  Quorvel* Panel() const { return panel_; }
  // The file the list shows when it is one that may be changed, else null.
  BibFile* Writable_File() const;
  wxChoice* File_Choice = nullptr;
  wxListBox* String_List = nullptr;
  wxTextCtrl* Target = nullptr;
  int Set_Count = 0;

 private:
  std::string Selected_Key() const;
  Quorvel* panel_;
  wxDECLARE_EVENT_TABLE();
};

class Quorvel_Strings_Edit : public wxDialog {
 public:
  // `node`: the index of the definition in the file's Strings, or -1 for a new one.
  Quorvel_Strings_Edit(Quorvel_Strings* strings, const wxString& title, int node);
  void OnOK(wxCommandEvent& event);
  wxTextCtrl* Key_Text = nullptr;
  wxTextCtrl* Value_Text = nullptr;

 private:
  Quorvel_Strings* strings_;
  int node_;
  wxDECLARE_EVENT_TABLE();
};

}  // namespace quorvel
