// The main panel: the document tree, the word list, the target list and their handlers.
#include "docurra/panel.h"

#include <wx/bmpbuttn.h>
#include <wx/config.h>
#include <wx/dcclient.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>

#include "Parvex.h"
#include "docurra/catalogue.h"
#include "docurra/download.h"
#include "docurra/log.h"
#include "docurra/open.h"
#include "docurra/window.h"
#include "docurra/wordindex.h"
#include "quorvel/bitmap.h"
#include "quorvel/sash.h"
#include "shell/app.h"

namespace docurra {

namespace {

// Texts of the catalogue and the index are UTF-8 (the local code page); bytes that are not are
// shown as Latin-1 rather than as nothing.
wxString ToWx(const std::string& text) {
  wxString s = wxString::FromUTF8(text.c_str(), text.size());
  // FromUTF8 gives an empty string for malformed input, so an empty result from non-empty text is
  // the sign of failure. The lone byte 0xE9, for example, fails as UTF-8 and is shown as "é".
  if (s.empty() && !text.empty()) s = wxString(text.c_str(), wxConvISO8859_1, text.size());
  return s;
}
// The string is built from a C string pointer, so the text ends at its first NUL character. The
// temporary UTF-8 buffer lives until the end of the statement, long enough for the copy.
std::string FromWx(const wxString& text) { return std::string(text.utf8_str().data()); }

// The panel's own lines: "KIND: Docurra::OPERATION TEXT" at level 3 (information), 4 or 5.
void Info(const char* operation, const std::string& text) {
  Log_Text(3, std::string("INFO: Docurra::") + operation + " ", text);
}
void Warning(const char* operation, const std::string& text) {
  Log_Text(4, std::string("WARNING: Docurra::") + operation + " ", text);
}
void Error(const char* operation, const std::string& text) {
  Log_Text(5, std::string("ERROR: Docurra::") + operation + " ", text);
}

}  // namespace

// ---- the word list --------------------------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(QListBox, wxVListBox);

QListBox::QListBox() { Set_BaseUnit(); }

QListBox::QListBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) : QListBox() {
  Create(parent, id, pos, size);
}

bool QListBox::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
  // The words must be in place before SetItemCount below, because the list draws on demand and
  // learns its number of rows only from that count.
  Fill_WordIndex();
  const bool made = wxVListBox::Create(parent, id, pos, size, 0, wxListBoxNameStr);
  SetItemCount(static_cast<size_t>(words_.Count()));
  Set_BaseUnit();
  return made;
}

int QListBox::Fill_WordIndex() {
  // Adopted words stand in for one load only: the flag is cleared here, so a later call reads the
  // Word Index again and replaces them.
  if (adopted_) {
    adopted_ = false;
    // The conditional binds more loosely than ||, so this gives 1 when there are words or the
    // index is open. An open index without words still counts as loaded.
    return words_.Count() > 0 || The_WordIndex().IsOpen() ? 1 : 0;
  }
  return words_.Fill_WordIndex(The_WordIndex()) ? 1 : 0;
}

wxString QListBox::OnGetItem(size_t n) const {
  // The count is checked on each request because the control asks by row number; a row past the
  // end gives an empty text instead of reading outside the list.
  return n < static_cast<size_t>(words_.Count()) ? ToWx(words_.OnGetItem(static_cast<int>(n))) : wxString();
}

void QListBox::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
  // The base list has drawn the selection's background; the text keeps the device context's
  // colours except on it, where the theme's selected text colour keeps it legible.
  if (n < GetItemCount() && IsSelected(n)) dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
  QListBoxBase::OnDrawItem(dc, rect, n);
}

// ---- the tree control as a title tree --------------------------------------------------------

TitleTree::Item TreeCtrlTitles::Root() {
  wxTreeItemId root = tree_->GetRootItem();
  // Fill_Tree deletes every item, the root included, so the root is made again on demand. Its
  // empty text does not show, because the tree is created with wxTR_HIDE_ROOT.
  if (!root.IsOk()) root = tree_->AddRoot(wxString());
  return root.GetID();
}

TitleTree::Item TreeCtrlTitles::AppendChild(Item parent, const std::string& text) {
  return tree_->AppendItem(wxTreeItemId(parent), ToWx(text)).GetID();
}

TitleTree::Item TreeCtrlTitles::FirstChild(Item parent) const {
  // The cookie is dropped, since walking on goes through NextSibling rather than GetNextChild.
  // With no child the id is invalid and its GetID is null, which marks the end for the caller.
  wxTreeItemIdValue cookie;
  return tree_->GetFirstChild(wxTreeItemId(parent), cookie).GetID();
}

TitleTree::Item TreeCtrlTitles::NextSibling(Item item) const { return tree_->GetNextSibling(wxTreeItemId(item)).GetID(); }

std::string TreeCtrlTitles::Text(Item item) const { return FromWx(tree_->GetItemText(wxTreeItemId(item))); }

// ---- the configuration and the icon buttons -------------------------------------------------

wxConfigBase* Docurra_Config() {
  // The argument false keeps wxWidgets from making a default configuration of its own. After the
  // first success the object set below is returned here, so callers share one configuration.
  if (wxConfigBase* config = wxConfigBase::Get(false)) return config;
  const char* ini = TNSINIFile(1);
  wxString folder = ini && ini[0] ? wxFileName(wxString::FromUTF8(ini)).GetPath() : wxString();
  // With wxPATH_MKDIR_FULL the missing parent folders are made too, and a folder that already
  // exists counts as success. Callers must expect null and go on without stored settings.
  if (folder.empty() || !wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL)) return nullptr;
  auto* config =
      new wxFileConfig("Docurra", "Varnel", folder + "/Docurra.conf", wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  wxConfigBase::Set(config);
  return config;
}

wxButton* Make_Icon_Button(wxWindow* parent, wxWindowID id, const wxString& label, const char* icon,
                           const wxString& tooltip, const wxSize& size) {
  // The size applies only to the picture button; the text button keeps its natural size so that
  // the label fits. The picture button does not get the label, so its tooltip is what names it.
  wxImage image = Load_Bitmap(icon);
  wxButton* button = image.IsOk()
                         ? new wxBitmapButton(parent, id, wxBitmap(image), wxDefaultPosition, size, wxBU_AUTODRAW)
                         : new wxButton(parent, id, label);
  if (!tooltip.empty()) button->SetToolTip(tooltip);
  return button;
}

// ---- the panel ------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(Docurra, wxSplitterWindow)
  EVT_TREE_ITEM_ACTIVATED(kIdTree, Docurra::OnTreeActivate)
  EVT_LISTBOX(kIdWords, Docurra::OnIndexChanged)
  EVT_TEXT(kIdSearch, Docurra::OnSearch)
  EVT_LISTBOX(kIdTargets, Docurra::OnTargetChanged)
  EVT_LISTBOX_DCLICK(kIdTargets, Docurra::OnTargetActivate)
  EVT_BUTTON(kIdGoTo, Docurra::OnGotoTarget)
  EVT_SPLITTER_SASH_POS_CHANGED(kIdSplitter, Docurra::OnSashMOve)
wxEND_EVENT_TABLE()

Docurra::Docurra(wxWindow* parent, const wxPoint& pos, const wxSize& size, WordList* preloaded)
    : wxSplitterWindow(parent, kIdSplitter, pos, size, wxSP_3DSASH | wxSP_LIVE_UPDATE, "splitter") {
  const wxColour menu = wxSystemSettings::GetColour(wxSYS_COLOUR_MENU);
  long sash = 300;
  if (wxConfigBase* config = Docurra_Config()) sash = config->ReadLong("/MainWindow/Splitter", 300);
  // The stored position is in device-independent pixels and is turned into this window's pixels:
  // where the platform scales by two, 300 becomes 600. The destructor converts back, so the value
  // survives a move to another display scale.
  sash = FromDIP(static_cast<int>(sash));

  tree_ = new wxTreeCtrl(this, kIdTree, wxDefaultPosition, wxSize(100, 100),
                         wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxCLIP_CHILDREN | wxBORDER_STATIC);
  tree_->SetBackgroundColour(menu);

  auto* pane = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_STATIC | wxTAB_TRAVERSAL);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->AddSpacer(12);
  auto* title = new wxStaticText(pane, wxID_ANY, "Index of (La)TeX Commands and Environments", wxDefaultPosition,
                                 wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  title->SetFont(title->GetFont().Bold());
  title->SetForegroundColour(wxColour(0, 0, 100));
  column->Add(title, 0, wxEXPAND);
  column->AddSpacer(12);
  column->Add(new wxStaticText(pane, wxID_ANY, "Type a &Word, or select one from the list."), 0, wxEXPAND | wxLEFT, 12);
  search_ = new wxSearchCtrl(pane, kIdSearch, wxEmptyString);
  column->Add(search_, 0, wxEXPAND | wxALL, 12);
  auto* words = new wxBoxSizer(wxHORIZONTAL);
  words_ = new QListBox();
  // This has to come before Create, which calls Fill_WordIndex and would otherwise load the words
  // from the index. The caller's list is moved from and should not be used for its words
  // afterwards.
  if (preloaded) words_->Adopt_Words(std::move(*preloaded));
  words_->Create(pane, kIdWords);
  words->Add(words_, 1, wxEXPAND | wxLEFT, 44);
  column->Add(words, 1, wxEXPAND | wxRIGHT, 12);
  column->AddSpacer(12);
  column->Add(new wxStaticText(pane, wxID_ANY, "Then select a Location from the list."), 0, wxEXPAND | wxLEFT, 12);
  targets_ = new wxListBox(pane, kIdTargets, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE | wxLB_NEEDED_SB);
  column->Add(targets_, 1, wxEXPAND | wxALL, 12);
  goto_ = new wxButton(pane, kIdGoTo, "&Go To");
  goto_->SetToolTip("Go to the selected destination");
  // The height of the Go To button sets both sides of the icon buttons, so the row at the bottom
  // lines up.
  const int h = goto_->GetSize().GetHeight();
  wxButton* help = Make_Icon_Button(pane, wxID_HELP, "&Help", "help-contents", "Help on using the program", wxSize(h, h));
  internet_ = Make_Icon_Button(pane, kIdInternet, "&Internet", "internet-web-browser",
                               "Go to internet based document collection.", wxSize(h, h));
  wxButton* about = Make_Icon_Button(pane, wxID_ABOUT, "&About", "help-about", "About Docurra", wxSize(h, h));
  // There is no built-in document server: without DOCSERVER there is nothing to go to.
  if (Get_DocServer().empty()) {
    internet_->Disable();
    internet_->SetToolTip("There is no document server (the setting DOCSERVER is not set).");
  }
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(internet_, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(about, 0, wxALIGN_CENTER_VERTICAL);
  row->AddStretchSpacer(1);
  row->Add(goto_, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(row, 0, wxEXPAND | wxALL, 12);
  pane->SetSizer(column);
  column->Fit(pane);

  // A minimum above zero keeps either pane from being dragged shut, which would unsplit the
  // window.
  SetMinimumPaneSize(20);
  SplitVertically(tree_, pane, static_cast<int>(sash));
  goto_->Disable();

  // The model keeps plain pointers to the list's words and to the process's index and owns
  // neither, so the word list control must stay alive as long as commands run on the model.
  model_.words = &words_->Words();
  model_.index = &The_WordIndex();
  // The function goes through Open, which looks at open_ on each call, so a function given to
  // SetOpen after construction is used as well.
  model_.open = [this](const std::string& name, const char* target) {
    // The list shows what the command settled on while the document opens.
    Sync();
    return Open(name, target);
  };
}

Docurra::~Docurra() {
  if (wxConfigBase* config = Docurra_Config()) {
    // This undoes the scaling done in the constructor, for instance 600 pixels at double scale
    // back to 300. Without a configuration the position is simply not kept.
    config->Write("/MainWindow/Splitter", static_cast<long>(ToDIP(GetSashPosition())));
    config->Flush();
  }
}

int Docurra::Open(const std::string& name, const char* target) {
  // Without a function from SetOpen the document is opened directly with default options, so a
  // download then reports no progress, and the outcome details are dropped.
  if (open_) return open_(name, target);
  Open_Options options;
  Open_Outcome outcome;
  return Open_File(name, target, options, outcome);
}

void Docurra::Unhighlight() {
  if (bold_.IsOk()) tree_->SetItemBold(bold_, false);
  bold_ = wxTreeItemId();
}

void Docurra::Sync() {
  const wxString search = ToWx(model_.search);
  // ChangeValue raises no text event, so this does not start OnSearch again. Writing only on a
  // difference leaves the insertion point alone while the user types.
  if (search_->GetValue() != search) search_->ChangeValue(search);
  // The row count is cast to int because the model's -1 for no selection would become a huge
  // number in an unsigned comparison. So -1 clears the selection, while an index past the end is
  // ignored.
  if (model_.selectedWord != words_->GetSelection() && model_.selectedWord < static_cast<int>(words_->GetItemCount())) {
    words_->SetSelection(model_.selectedWord);
  }
  // The counter is compared, not the entries, so listing the same word twice still redraws. If
  // nothing was refilled, the user's selection and the Go To state stay as they are.
  if (model_.topics != shownTopics_) {
    shownTopics_ = model_.topics;
    targets_->Freeze();
    targets_->Clear();
    wxArrayString entries;
    for (const std::string& t : model_.targets) entries.Add(ToWx(t));
    if (!entries.empty()) targets_->Append(entries);
    // A selection made here raises no event: Go To waits for the user's own choice.
    if (model_.selectedTarget >= 0 && model_.selectedTarget < static_cast<int>(targets_->GetCount()))
      targets_->SetSelection(model_.selectedTarget);
    targets_->Thaw();
    goto_->Disable();
    // The bold tree item belonged to a target of the previous list, so it is cleared with it.
    Unhighlight();
  }
}

void Docurra::Show_Topic(const std::string& word, bool open) {
  // The namespace is needed: inside the class the plain name finds this method, not the function
  // that works on the model. When that function opens a document, the model's open callback has
  // already run Sync before this one.
  docurra::Show_Topic(model_, word, open);
  Sync();
}

void Docurra::Docurra_Command(const std::string& text, bool exact) {
  docurra::Docurra_Command(model_, text, exact);
  Sync();
}

void Docurra::Fill_Tree() {
  // Redrawing is held back until Thaw, so the tree does not flicker while it is emptied and
  // rebuilt.
  tree_->Freeze();
  TreeCtrlTitles titles(tree_);
  tree_->DeleteAllItems();
  // The bold item has just been deleted, so the id is only forgotten; calling SetItemBold on it
  // would touch a dead item.
  bold_ = wxTreeItemId();
  std::vector<Doc_Record>& docs = Documents();
  // The stored pointers refer to deleted items. They are all cleared before any record gets a new
  // one, so no record holds a dangling pointer during the rebuild.
  for (Doc_Record& d : docs) d.TreeItem = nullptr;
  for (Doc_Record& d : docs) d.TreeItem = Add_Title_Path(titles, d.Label);
  tree_->Thaw();
}

void Docurra::Select_Target_Document(const std::string& entry) {
  // "pgf.pdf#page=12" gives "pgf.pdf". Without a "#", find returns npos and substr keeps the whole
  // entry.
  const std::string name = entry.substr(0, entry.find('#'));
  for (const Doc_Record& d : Documents()) {
    if (!Same_Title(d.fileName, name)) continue;
    if (!d.TreeItem) return;
    const wxTreeItemId item(d.TreeItem);
    // Selecting raises a selection event, but the event table listens only for activation, so
    // marking a document does not open it.
    tree_->SelectItem(item);
    tree_->EnsureVisible(item);
    // The old mark is removed before the new one is set, so at most one item is bold; bold_ must
    // follow every change for this to hold.
    if (bold_.IsOk() && bold_ != item) tree_->SetItemBold(bold_, false);
    tree_->SetItemBold(item, true);
    bold_ = item;
    return;
  }
}

void Docurra::Open_Document(const wxTreeItemId& item, const char* target) {
  if (!item.IsOk()) {
    Log_Text(5, "ERROR: Docurra::Open_Document ", "invalid wxTreeItemId");
    return;
  }
  for (const Doc_Record& d : Documents()) {
    // Items are matched by the pointer Fill_Tree stored. A group node belongs to no record and
    // falls through to the error after the loop; if two records shared an item, the first would be
    // opened.
    if (d.TreeItem != item.GetID()) continue;
    for (const std::string& line : Document_Lines(d)) Log_Text(2, "INFOR: Openning ", line);
    Open(d.fileName, target);
    return;
  }
  Log_Text(5, "ERROR: Docurra::Open_Document --- ", "Not found clicked document");
}

void Docurra::OnTreeActivate(wxTreeEvent& event) {
  Info("OnTreeActivate", "");
  if (!event.GetItem().IsOk()) {
    Error("OnTreeActivate", "invalid wxTreeItemId");
    return;
  }
  Open_Document(event.GetItem(), nullptr);
}

void Docurra::OnIndexChanged(wxCommandEvent&) {
  const int n = words_->GetSelection();
  if (n < 0) {
    Warning("OnIndexChanged", "no selection in index");
    return;
  }
  const std::string word = words_->Words().OnGetItem(n);
  Info("OnIndexChanged", "to " + word);
  // The model takes the new row before Show_Topic, because the Sync at its end would otherwise see
  // a difference and could move the list back to the old word.
  model_.selectedWord = n;
  Show_Topic(word, false);
}

void Docurra::OnSearch(wxCommandEvent&) {
  // The typed text goes into the model first, so the search runs on it and Sync finds the control
  // already in step.
  model_.search = FromWx(search_->GetValue());
  docurra::OnSearch(model_);
  Sync();
}

void Docurra::OnTargetChanged(wxCommandEvent&) {
  Info("OnTargetChanged", "");
  const int n = targets_->GetSelection();
  // The choice is recorded even when it is -1. No Sync is needed, since the control is where the
  // change came from.
  model_.selectedTarget = n;
  if (n < 0) {
    goto_->Disable();
    return;
  }
  // This is the one place that enables Go To; Sync disables it again whenever the list is
  // refilled.
  goto_->Enable();
  Select_Target_Document(FromWx(targets_->GetString(static_cast<unsigned>(n))));
}

void Docurra::OnTargetActivate(wxCommandEvent&) {
  Info("OnTargetActivate", "");
  const int n = targets_->GetSelection();
  if (n < 0) {
    Warning("OnTargetActivate", "no selection in index");
    return;
  }
  // The whole entry, such as "pgf.pdf#page=12", is passed with a null target, which tells the
  // opener to take the target from the name.
  Open(FromWx(targets_->GetString(static_cast<unsigned>(n))), nullptr);
}

void Docurra::OnGotoTarget(wxCommandEvent&) {
  const int n = targets_->GetSelection();
  // The list can have a selection made by Sync while Go To is still disabled, so the button's
  // state and the selection are separate things and the selection is checked here.
  if (n < 0) {
    Warning("OnGotoTarget", "no selection in index");
    return;
  }
  const std::string entry = FromWx(targets_->GetString(static_cast<unsigned>(n)));
  Info("OnGotoTarget", entry);
  Open(entry, nullptr);
}

void Docurra::OnSashMOve(wxSplitterEvent& event) {
  Log_SashMove("INFO: Docurra::OnSashMOve ", event);
  // Skip lets the event go on to further handlers. The position is only logged here; the
  // destructor stores it.
  event.Skip();
}

void Docurra::DumpLines(FILE* out) const {
  // depth first without recursion: (item, depth)
  std::vector<std::pair<wxTreeItemId, int>> stack;
  auto children = [this](const wxTreeItemId& parent) {
    std::vector<wxTreeItemId> kids;
    wxTreeItemIdValue cookie;
    // The same cookie has to serve the whole walk, as it holds the position among the children.
    for (wxTreeItemId c = tree_->GetFirstChild(parent, cookie); c.IsOk(); c = tree_->GetNextChild(parent, cookie))
      kids.push_back(c);
    return kids;
  };
  const wxTreeItemId root = tree_->GetRootItem();
  if (root.IsOk()) {
    std::vector<wxTreeItemId> top = children(root);
    // Items are pushed in reverse so that the first is popped first. With A holding B and C,
    // followed by D, the output is A 1, B 2, C 2, D 1. The hidden root is not printed, so the top
    // level has depth 1.
    for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back({*it, 1});
  }
  const wxTreeItemId selected = tree_->GetSelection();
  while (!stack.empty()) {
    // The binding copies the entry; a reference into the stack would be invalid after pop_back.
    auto [item, depth] = stack.back();
    stack.pop_back();
    // The fields are depth, label, bold and selected, so a marked second-level item reads: tree 2
    // "TikZ" 1 1.
    fprintf(out, "tree %d \"%s\" %d %d\n", depth, Shell_QuoteLabel(FromWx(tree_->GetItemText(item))).c_str(),
            tree_->IsBold(item) ? 1 : 0, selected.IsOk() && item == selected ? 1 : 0);
    std::vector<wxTreeItemId> kids = children(item);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  fprintf(out, "search \"%s\"\n", Shell_QuoteLabel(FromWx(search_->GetValue())).c_str());
  const int w = words_->GetSelection();
  fprintf(out, "words %d \"%s\"\n", static_cast<int>(words_->GetItemCount()),
          Shell_QuoteLabel(w >= 0 ? words_->Words().OnGetItem(w) : std::string()).c_str());
  // With nothing selected this is -1, which no row number equals, so every target line ends in 0.
  const int t = targets_->GetSelection();
  for (unsigned i = 0; i < targets_->GetCount(); ++i)
    fprintf(out, "target %u \"%s\" %d\n", i, Shell_QuoteLabel(FromWx(targets_->GetString(i))).c_str(),
            static_cast<int>(i) == t ? 1 : 0);
  fprintf(out, "goto %d\n", goto_->IsEnabled() ? 1 : 0);
}

}  // namespace docurra
