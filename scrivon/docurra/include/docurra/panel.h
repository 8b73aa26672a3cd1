// The organiser's main panel (library docurra_gui, on the GUI library): a splitter with the
// document tree on the left and the index pane on the right (search control, word list, target
// list, Go To, and the Help, Internet and About buttons whose clicks travel up to the frame).
//
// The panel's logic is the model of command.h (docurra::Panel: search text, word selection,
// target list); the handlers change the model and then bring the controls in step with it
// (Sync), so the command language and the window behave alike.  Texts from the catalogue and the
// index are shown as plain text.  GUI thread only.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <wx/splitter.h>
#include <wx/treectrl.h>

#include "quorvel/listbox.h"

#include "docurra/command.h"
#include "docurra/titletree.h"
#include "docurra/wordlist.h"

class wxSearchCtrl;
class wxListBox;
class wxButton;
class wxCommandEvent;
class wxTreeEvent;
class wxSplitterEvent;
class wxConfigBase;

namespace docurra {

// Window ids.
enum : int {
  kIdSplitter = 6000,
  kIdTree = 6001,
  kIdSearch = 6004,
  kIdWords = 6005,
  kIdTargets = 6006,
  kIdGoTo = 6007,
  kIdInternet = 6008,
};

// The word list: the bibliography editor's list box made to show every word of the open Word
// Index, drawn on demand; one row unit for every row.  Its class name is "QListBox".
class QListBox : public QListBoxBase {
 public:
  QListBox();
  QListBox(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize);
  // Loads the words (Fill_WordIndex), then makes the window; true when the window was made.
  bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize);
  // Takes words loaded before (Preload_Catalogue) in place of the next Fill_WordIndex.
  void Adopt_Words(WordList&& words) {
    words_ = std::move(words);
    adopted_ = true;
  }
  // 1 when the words of the process's Word Index were loaded, 0 when none is open.
  int Fill_WordIndex();
  // Word n; an empty text outside the list.
  wxString OnGetItem(size_t n) const override;
  int Find_Prefix(const std::string& text, bool exact) const { return words_.Find_Prefix(text, exact); }
  const WordList& Words() const { return words_; }

 protected:
  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;

 private:
  WordList words_;
  bool adopted_ = false;
  wxDECLARE_DYNAMIC_CLASS(QListBox);
};

// The panel's document tree as a TitleTree, for Fill_Tree.
class TreeCtrlTitles : public TitleTree {
 public:
  explicit TreeCtrlTitles(wxTreeCtrl* tree) : tree_(tree) {}
  Item Root() override;
  Item AppendChild(Item parent, const std::string& text) override;
  Item FirstChild(Item parent) const override;
  Item NextSibling(Item item) const override;
  std::string Text(Item item) const override;

 private:
  wxTreeCtrl* tree_;
};

// Opens a document: name (with "#target" when target is null), target or null.  The frame gives
// Open_File with its progress dialog.
using Open_Function = std::function<int(const std::string& name, const char* target)>;

class Docurra : public wxSplitterWindow {
 public:
  // `words`: a word list loaded before, taken over (null: the list loads the Word Index itself).
  Docurra(wxWindow* parent, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
          WordList* words = nullptr);
  // Stores the sash position ("/MainWindow/Splitter", device-independent pixels).
  ~Docurra() override;

  void SetOpen(Open_Function open) { open_ = std::move(open); }

  // Rebuilds the tree from the catalogue's documents (each record's TreeItem).
  void Fill_Tree();
  // Lists the targets of a word; with open, a keyword with exactly one target is opened.
  void Show_Topic(const std::string& word, bool open);
  // Marks (selects, bold) the tree item of the target's document; nothing when it has none.
  void Select_Target_Document(const std::string& entry);
  // Opens the document of a tree leaf (logged as an error for a group node or a null item).
  void Open_Document(const wxTreeItemId& item, const char* target);
  // One command of the command language (command.h).
  void Docurra_Command(const std::string& text, bool exact);

  // The dump lines of --dump-windows: tree, search, words, target and goto.
  void DumpLines(FILE* out) const;

  wxTreeCtrl* Tree() const { return tree_; }
  wxSearchCtrl* Search() const { return search_; }
  QListBox* Words() const { return words_; }
  wxListBox* Targets() const { return targets_; }
  wxButton* GoTo() const { return goto_; }
  wxButton* InternetButton() const { return internet_; }
  wxTreeItemId Highlighted() const { return bold_; }
  const Panel& Model() const { return model_; }

 private:
  void OnTreeActivate(wxTreeEvent& event);
  void OnIndexChanged(wxCommandEvent& event);
  void OnSearch(wxCommandEvent& event);
  void OnTargetChanged(wxCommandEvent& event);
  void OnTargetActivate(wxCommandEvent& event);
  void OnGotoTarget(wxCommandEvent& event);
  void OnSashMOve(wxSplitterEvent& event);
  // Brings the controls in step with the model.
  void Sync();
  int Open(const std::string& name, const char* target);
  void Unhighlight();

  wxTreeCtrl* tree_ = nullptr;
  wxSearchCtrl* search_ = nullptr;
  QListBox* words_ = nullptr;
  wxListBox* targets_ = nullptr;
  wxButton* goto_ = nullptr;
  wxButton* internet_ = nullptr;
  wxTreeItemId bold_;
  Panel model_;
  int shownTopics_ = 0;
  Open_Function open_;
  wxDECLARE_EVENT_TABLE();
};

// A button with the picture of the icon `icon` ("Icon" search of the library), else a text
// button with the label; the tooltip when it is not empty.
wxButton* Make_Icon_Button(wxWindow* parent, wxWindowID id, const wxString& label, const char* icon,
                           const wxString& tooltip, const wxSize& size);

// The program's configuration "Docurra.conf" beside the user's TEXMF.INI (vendor "Varnel",
// application "Docurra"), made on first use; null when there is no folder for it.
wxConfigBase* Docurra_Config();

}  // namespace docurra
