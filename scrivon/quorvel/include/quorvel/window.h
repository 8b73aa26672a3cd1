// The editor's window on wxWidgets: the entry list with type-ahead (QListBox), the bitmap
// buttons, the main panel `Quorvel` (a splitter: the list, and the entry pane, the add pane or
// the open pane) and the main frame `MyFrame` with its toolbar, key table and status bar.
// The panel holds the PanelModel (command.h) whose commands it runs.  GUI thread only.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/splitter.h>

#include "quorvel/command.h"
#include "quorvel/edit.h"
#include "quorvel/listbox.h"

class wxChoice;
class wxComboBox;
class wxPanel;
class wxSearchCtrl;
class wxStaticText;
class wxTextCtrl;
class wxToolBar;
class wxButton;
class wxConfigBase;
class wxDialog;

namespace quorvel {

// Window and command ids.
enum : int {
  kIdOpen = 5000,
  kIdSave = 5003,
  kIdHelp = 5009,
  kIdAbout = 5014,
  kIdPanel = 6000,
  kIdFind = 6001,
  kIdList = 6002,
  kIdTypeChoice = 6004,
  kIdStrings = 6006,
  kIdPreamble = 6007,
  kIdMessages = 6008,
  kIdCite = 6009,
  kIdNewEntry = 6010,
  kIdRemoveEntry = 6011,
  kIdRenameEntry = 6012,
  kIdEditEntry = 6013,
  kIdDone = 6014,
  kIdNewField = 6016,
  kIdAddFieldCombo = 6017,
  kIdRenameField = 6018,
  kIdRemoveField = 6019,
  kIdEditField = 6020,
  kIdFieldButton0 = 6023,
};
constexpr int kFieldRows = 16;

class Quorvel;

// The entry list: one row per listed entry, "KEY (BASENAME)", sorted by key.
class QListBox : public QListBoxBase {
 public:
  QListBox();
  QListBox(PanelModel* owner, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);
  bool Create(PanelModel* owner, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

  // Rebuilds the rows (see command.h Build_Index), selects row 0 and then the row of `keep`;
  // logs the time.  1 when rebuilt, 0 without owner or files (the list then empty).
  int Update_Index(const BibEntry* keep, const std::string& search);
  wxString OnGetItem(size_t n) const override;
  int Find_Prefix(const std::string& prefix) const;
  void Show_Prefix(const std::string& text, bool bell);
  // The row's item, or null.
  const Index_Item* Item(int n) const;
  const std::vector<Index_Item>& Items() const { return items_; }
  const std::string& Prefix() const { return prefix_; }

  // Type-ahead (public for tests that hand it key events with their own time stamps).
  void OnChar(wxKeyEvent& event);

 private:
  PanelModel* owner_ = nullptr;
  std::vector<Index_Item> items_;
  long lastKeyTime_ = 0;
  int prefixSelection_ = -1;
  std::string prefix_;  // at most 30 bytes
  wxDECLARE_DYNAMIC_CLASS(QListBox);
  wxDECLARE_EVENT_TABLE();
};

// A bitmap button that never takes the keyboard focus.
class xBitmapButton : public wxBitmapButton {
 public:
  using wxBitmapButton::wxBitmapButton;
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }
};

// An xBitmapButton with the icon when "Icon" finds it, else a text button with the label.
wxButton* Make_Bitmap_Button(wxWindow* parent, int id, const char* label, const char* bitmap, const char* tooltip,
                             const wxSize& size);
// Stored bytes (selected code page, macro marks) as the controls show them, and back.
wxString Shown_Text(const std::string& bytes);
std::string Stored_Text(const wxString& text);

// The panel's message boxes (text as stored bytes; style as wxMessageDialog's): the answer
// wxID_OK, wxID_CANCEL, wxID_YES or wxID_NO.  With an answerer set (tests), it answers instead
// of a box.
using Box_Answerer = std::function<int(const std::string& text, const std::string& caption, long style)>;
void Set_Box_Answerer(Box_Answerer answerer);
int Show_Box(wxWindow* parent, const std::string& text, const std::string& caption, long style);
// A dialog's modal run (with --dump-windows its lines are written once it shows); a runner set
// (tests) runs it instead.
int Run_Dialog(wxDialog& dialog);
using Dialog_Runner = std::function<int(wxDialog&)>;
void Set_Dialog_Runner(Dialog_Runner runner);

// Field 0 of the top frame's status bar, and the bell; nothing when the top is no frame.
void Status_Bell(wxWindow* window, const wxString& text);
// A tool of the top frame's toolbar on or off; nothing without one.
void Enable_Tool(wxWindow* window, int id, bool enable);

enum class RowKind { Own, Inherited, Crossref };

class Quorvel : public wxSplitterWindow {
 public:
  Quorvel(wxWindow* parent, const std::string& command, const wxPoint& pos, const wxSize& size);
  ~Quorvel() override;

  PanelModel Model;

  void Update_Panes();
  void Update_Second_Pane();
  void Show_Entry(const Index_Item* item);
  void Update_Tools();
  void Update_Field_Colors(const std::string& type);
  void Check_Mandatory_Fields(int lastRow);
  void Fill_Type_Choice();
  void SetModified(int fileIndex);
  void Update_Help();
  // The Save tool after a change of some file's Modified.
  void Update_Save_Tool();
  // The list rebuilt keeping `keep`, the second pane, and the selected row shown.
  void Refresh_After_Change(const BibEntry* keep);
  // The own rows of edit mode (name and value as stored bytes), in row order.
  std::vector<EditRow> Own_Rows() const;
  // The row whose value has the focus among the current entry's own fields, or -1.
  int Focused_Row() const;
  int Shown_Rows() const;
  // Shows the selected row as a change of the selection does.
  void Show_Selected(const char* what = "INFO: Quorvel::OnIndexChanged to ");
  // Runs a command line (the program's, a DDE Execute, Open): queued while another runs (its
  // message boxes run a nested event loop), run once that one has ended.
  void Run_Command(const std::string& command);
  bool Running_Command() const { return commandDepth_ > 0; }

  QListBox* List() const { return list_; }
  wxPanel* Entry_Pane() const { return entryPane_; }
  wxPanel* Add_Pane() const { return addPane_; }
  wxPanel* Open_Pane() const { return openPane_; }
  wxStaticText* File_Label() const { return fileLabel_; }
  wxChoice* Type_Choice() const { return typeChoice_; }
  wxStaticText* Field_Label(int i) const { return fieldLabels_[i]; }
  wxTextCtrl* Field_Value(int i) const { return fieldValues_[i]; }
  wxButton* Field_Button(int i) const { return fieldButtons_[i]; }
  RowKind Field_Kind(int i) const { return rowKinds_[i]; }
  void Set_Field_Kind(int i, RowKind kind) { rowKinds_[i] = kind; }
  wxComboBox* Add_Field_Combo() const { return addFieldCombo_; }
  wxStaticText* Mandatory_Note() const { return mandatoryNote_; }
  wxTextCtrl* Help_Text() const { return helpText_; }
  // The face: "open", "entry" or "add".
  const char* Face() const;

 private:
  void Build_Entry_Pane();
  wxPanel* Build_Button_Pane(const char* text, wxButton* (*make)(wxWindow*));
  void OnSearch(wxCommandEvent& event);
  void OnIndexChanged(wxCommandEvent& event);
  void OnIndexActivate(wxCommandEvent& event);
  void OnSashMOve(wxSplitterEvent& event);
  void OnOpen(wxCommandEvent& event);
  void OnSave(wxCommandEvent& event);
  void OnInsertCite(wxCommandEvent& event);
  void OnCommandLater(wxCommandEvent& event);
  void OnNewEntry(wxCommandEvent& event);
  void OnRenameEntry(wxCommandEvent& event);
  void OnRemoveEntry(wxCommandEvent& event);
  void OnEditEntry(wxCommandEvent& event);
  void OnChangeType(wxCommandEvent& event);
  void OnCommitEntry(wxCommandEvent& event);
  void OnNewField(wxCommandEvent& event);
  void OnRemoveField(wxCommandEvent& event);
  void OnEditField(wxCommandEvent& event);
  void OnRenameField(wxCommandEvent& event);
  void OnEditStrings(wxCommandEvent& event);
  void OnEditPreamble(wxCommandEvent& event);
  void OnShowMessages(wxCommandEvent& event);

  QListBox* list_ = nullptr;
  wxPanel* entryPane_ = nullptr;
  wxPanel* addPane_ = nullptr;
  wxPanel* openPane_ = nullptr;
  wxStaticText* fileLabel_ = nullptr;
  wxChoice* typeChoice_ = nullptr;
  wxStaticText* fieldLabels_[kFieldRows] = {};
  wxTextCtrl* fieldValues_[kFieldRows] = {};
  wxButton* fieldButtons_[kFieldRows] = {};
  RowKind rowKinds_[kFieldRows] = {};
  wxStaticText* addFieldLabel_ = nullptr;
  wxComboBox* addFieldCombo_ = nullptr;
  wxButton* addFieldButton_ = nullptr;
  wxStaticText* mandatoryNote_ = nullptr;
  wxButton* doneButton_ = nullptr;
  wxTextCtrl* helpText_ = nullptr;
  size_t typeChoiceCount_ = 0;  // the type slots Type_Choice lists (4 to this - 1)
  int commandDepth_ = 0;
  std::deque<std::string> queued_;
  wxDECLARE_EVENT_TABLE();
};

class MyFrame : public wxFrame {
 public:
  MyFrame(const wxString& title, const std::string& command);
  ~MyFrame() override;

  Quorvel* Panel() const { return panel_; }
  wxToolBar* Tools() const { return tools_; }
  wxSearchCtrl* Search() const { return search_; }
  int ToolSize() const { return toolSize_; }
  // The key table on one key (code, modifiers as wxMOD_*): the command queued to the panel, or 0
  // when the key goes on to the focused control.
  int Key_Command(int keyCode, int modifiers);
  void OnClose(wxCloseEvent& event);
  void StoreGeometry();

 private:
  void Place_From_Config();
  void Make_Toolbar();
  void OnCharHook(wxKeyEvent& event);
  void Forward_Command(wxCommandEvent& event);
  void OnSearch(wxCommandEvent& event);
  void OnHelp(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);

  Quorvel* panel_ = nullptr;
  wxToolBar* tools_ = nullptr;
  wxSearchCtrl* search_ = nullptr;
  int toolSize_ = 16;
  bool stored_ = false;
};

// The frame of the process (null before it exists and after it is destroyed).
MyFrame* Main_Frame();
void Set_Main_Frame(MyFrame* frame);

// A command line for the frame: Process_Command_Line on its panel, Update_Panes, and the
// selected row shown (queued while another command runs).
void Execute_Command(MyFrame* frame, const std::string& command);

// The frame's geometry from its stored values (device-independent pixels) and the virtual
// screen (device-independent pixels): width at least 800 (else 800) and at most the screen's,
// height likewise with 600; negative x, y become 0; moved back inside the right and bottom edges.
wxRect Frame_Geometry(const wxRect& stored, const wxRect& screen);
// The tool bitmaps' side: 16, or TOOLSIZE + 4 when that is a number above 16.
int Tool_Size(const char* value);

// The configuration of the program: Quorvel.conf in the folder of the user's TEXMF.INI.
wxConfigBase* Quorvel_Config();

// --dump-windows: the window lines, then list, entry, row, note, pane, tool and status lines and
// "end"; flushed.
void Dump_Windows(FILE* out, MyFrame* frame);

}  // namespace quorvel
