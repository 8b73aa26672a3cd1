// The windows of setup: the package manager, Choose, Progress, Welcome and the integrity check
// as dialogs, the background window of a first installation, the download window and the tray
// icon of the download server.  The rules are those of dialogs.h and setupmode.h; boxes go
// through platform::MessageBox, whose hook here shows a real one.
#include "wxforms.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/imaglist.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/radiobut.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/button.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include "dialogs.h"
#include "platform/msgbox.h"
#include "seam.h"
#include "setupmode.h"
#include "vrp/groups.h"
#include "vrp/index.h"
#include "vrp/install.h"
#include "vrp/setuplog.h"
#include "vrp/wget.h"

namespace setupui {

namespace {

// The window that new dialogs, message boxes and the download window take as their owner.
// Setup_Dialog::ShowModal sets and restores it and Background_Open sets it; null means they open
// without an owner.
wxWindow* g_current = nullptr;

// Decodes an embedded PNG from memory. It needs the image handlers that Start_Windows registers.
// An unknown name gives an invalid image, which the window icon and the background window test
// with IsOk before use.
wxImage Image_Of(const char* name) {
  size_t size = 0;
  const unsigned char* bytes = Setup_Image(name, &size);
  if (!bytes) return wxImage();
  wxMemoryInputStream stream(bytes, size);
  return wxImage(stream, wxBITMAP_TYPE_PNG);
}

// The window's large icon: "AppIcon".
void Set_Window_Icon(wxTopLevelWindow* window) {
  wxImage image = Image_Of("AppIcon");
  if (!image.IsOk()) return;
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(image));
  window->SetIcon(icon);
}

// The state images of the package and group trees, in the order of vrp::Tree_Image.
wxImageList* Tree_Images() {
  auto* list = new wxImageList(16, 16, true, 6);
  // Add numbers the images in call order, so "Open" is 0 and "CheckedUpd" is 5. These numbers are
  // the item states passed to SetItemState, so inserting a name in the middle would shift the
  // states after it.
  for (const char* name : {"Open", "Unchecked", "Checked", "Unchecked2", "Checked2", "CheckedUpd"})
    list->Add(wxBitmap(Image_Of(name)));
  return list;
}

// What a tree item carries: the position of its package in the index, or of its group in
// Group_Paths, and -1 for an inner name. The tree control owns the object and deletes it with the
// item.
struct Item_Index : wxTreeItemData {
  explicit Item_Index(int n) : index(n) {}
  int index;
};

// The tree holds only a picture of the marks. After entry `n` has been toggled this must run again
// for its item, or the old image and weight stay on screen.
void Apply_State(wxTreeCtrl* tree, const wxTreeItemId& item, int n) {
  vrp::Item_State state = vrp::Set_Item_State(n);
  tree->SetItemState(item, state.image);
  tree->SetItemBold(item, state.bold);
}

// Inserts a path of names separated by ">" below `parent`: inner names are found (without regard
// to case) or appended expanded; the last one becomes a leaf with the index `n` and its state.
wxTreeItemId Insert_Tree_Path(wxTreeCtrl* tree, const std::string& path, wxTreeItemId parent, int n) {
  size_t at = 0;
  // Each ">" closes one inner name. For "A>B>c" the first pass takes "A" (at 0, cut 1), the second
  // "B" (at 2, cut 3), and the loop ends with `at` 4, which leaves "c" for the leaf. A path
  // without ">" skips the loop and becomes a leaf directly below `parent`.
  for (size_t cut; (cut = path.find('>', at)) != std::string::npos; at = cut + 1) {
    // Inner names are compared and shown with at most 127 bytes; the leaf's name is not cut.
    std::string name = path.substr(at, cut - at).substr(0, 127);
    wxTreeItemIdValue cookie;
    wxTreeItemId found;
    // Only the direct children of `parent` are searched. A leaf with the same text matches too, so
    // a package can itself become the parent of others; with several matches the last one is
    // taken, as the loop runs to the end.
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie))
      if (strcasecmp(tree->GetItemText(c).utf8_str().data(), name.c_str()) == 0) found = c;
    if (!found.IsOk()) {
      // Index -1 marks a name that stands for no entry of its own; PM_Frame_Dialog::Selected
      // ignores such items.
      found = tree->AppendItem(parent, wxString::FromUTF8(name), -1, -1, new Item_Index(-1));
      tree->SetItemState(found, vrp::kImageOpen);
    }
    parent = found;
  }
  // The leaf is appended without a search, so two equal paths give two leaves, each with its own
  // index. The order of the calls is therefore the order on screen.
  wxTreeItemId leaf = tree->AppendItem(parent, wxString::FromUTF8(path.substr(at)), -1, -1, new Item_Index(n));
  Apply_State(tree, leaf, n);
  return leaf;
}

// Expands everything below `item`, depth first, but not `item` itself, which suits the hidden root
// that Choose_Dialog passes. It must run after the items are in, because a node without children
// is skipped.
void Expand_Inner(wxTreeCtrl* tree, const wxTreeItemId& item) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie)) {
    if (tree->ItemHasChildren(c)) {
      tree->Expand(c);
      Expand_Inner(tree, c);
    }
  }
}

// The caret item's index, after the three boxes of a click on nothing.
bool Caret_Index(wxTreeCtrl* tree, int& index) {
  // The focused item goes first and the selection is the fallback. Both Double_Click methods
  // repeat this order to repaint the item whose index was read here, so the three places must stay
  // alike.
  wxTreeItemId item = tree->GetFocusedItem();
  if (!item.IsOk()) item = tree->GetSelection();
  if (!item.IsOk()) {
    Tree_Error("No selected item");
    return false;
  }
  // The cast relies on Item_Index being the only data type put into these trees. The root is added
  // without data and gives null. An inner name passes with index -1, so callers can receive that
  // value.
  auto* data = static_cast<Item_Index*>(tree->GetItemData(item));
  if (!data) {
    Tree_Error("Can't retrive selected item");
    return false;
  }
  index = data->index;
  return true;
}

// A label that keeps its width when its text changes. Labels filled later through Set_Label start
// out empty and so need an explicit `width`; with -1 the initial text decides the size.
wxStaticText* Text(wxWindow* parent, int id, const wxString& text, int width = -1) {
  auto* t = new wxStaticText(parent, id, text, wxDefaultPosition, wxSize(width, -1), wxST_NO_AUTORESIZE);
  t->SetToolTip("Ha Ha Ha");
  return t;
}

// The id given here is what each dialog binds its click handler to, so it has to be distinct
// within the dialog.
wxButton* Button(wxWindow* parent, int id, const wxString& text) {
  auto* b = new wxButton(parent, id, text);
  b->SetToolTip("Ha Ha Ha");
  return b;
}

// Finds the control by id among all descendants of `parent`, hidden ones included; an id that is
// not there is ignored.
void Set_Label(wxWindow* parent, int id, const std::string& text) {
  if (wxWindow* w = parent->FindWindow(id)) w->SetLabel(wxString::FromUTF8(text));
}

// A dialog of setup: it is the current window while it runs, and a close request (SIGTERM)
// ends it with 0.
class Setup_Dialog : public wxDialog {
 public:
  Setup_Dialog(wxWindow* owner, const wxString& title)
      : wxDialog(owner, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE), timer_(this) {
    // Font and colours are set before the derived constructors create their controls, since
    // children take over the parent's font when they are made.
    SetFont(wxFont(wxFontInfo(9).FaceName("Arial")));
    SetBackgroundColour(*wxWHITE);
    Set_Window_Icon(this);
    // The request flag is only polled, every 50 ms, so the dialog ends from the GUI thread's own
    // event handling. While work is busy or the dialog is not modal the request stays pending. The
    // flag is cleared before EndModal, so one request ends one dialog and not the ones beneath it
    // as well.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (Dialogs().closeRequested && IsModal() && !Dialogs().busy) {
        Dialogs().closeRequested = 0;
        EndModal(0);
      }
    });
    // Closing does not destroy the window. A modal dialog is destroyed by Windows::Run after
    // ShowModal returns; a modeless one such as Check_Dialog is merely hidden, because its owner
    // still holds the pointer and updates it.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
      if (IsModal()) EndModal(0);
      else Hide();
    });
    timer_.Start(50);
  }
  // Dialogs can nest, so the previous window is kept on the stack and restored afterwards. With
  // Choose open and a second dialog above it, ending the second makes Choose current again and
  // dialogOpen stays 1. A background window counts as a previous window here too.
  int ShowModal() override {
    wxWindow* before = g_current;
    g_current = this;
    Dialogs().dialogOpen = 1;
    int result = wxDialog::ShowModal();
    Dialogs().dialogOpen = before ? 1 : 0;
    g_current = before;
    return result;
  }

 private:
  wxTimer timer_;
};

// ---- PM_Frame ---------------------------------------------------------------------------------

class PM_Frame_Dialog : public Setup_Dialog {
 public:
  PM_Frame_Dialog(wxWindow* owner, bool updateMode) : Setup_Dialog(owner, "Lgsigq HbV Package Manager") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* filterRow = new wxBoxSizer(wxHORIZONTAL);
    filterRow->Add(Text(this, wxID_ANY, "Show packages:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    filter_ = new wxChoice(this, kIdFilter);
    // The position of a text in this list is the number that Refill hands to Filtered_Packages, so
    // both must follow the same order.
    for (const char* text : kFilterTexts) filter_->Append(text);
    filter_->SetToolTip("Ha Ha Ha");
    filterRow->Add(filter_, 1);
    top->Add(filterRow, 0, wxEXPAND | wxALL, 6);
    auto* middle = new wxBoxSizer(wxHORIZONTAL);
    tree_ = new wxTreeCtrl(this, kIdTree, wxDefaultPosition, wxSize(260, 240),
                           wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_SINGLE | wxTR_NO_LINES);
    tree_->SetStateImageList(Tree_Images());
    middle->Add(tree_, 1, wxEXPAND | wxRIGHT, 6);
    auto* details = new wxFlexGridSizer(2, 4, 6);
    const char* labels[] = {"Name:", "Download:", "Required:", "Packaged:", "Installed:"};
    // The value fields get the ids kIdName to kIdName + 4. Selected addresses them by their own
    // ids, so those five must be consecutive and in the order of these labels.
    for (int i = 0; i < 5; i++) {
      labels_[i] = Text(this, wxID_ANY, labels[i]);
      details->Add(labels_[i]);
      details->Add(Text(this, kIdName + i, "", 170));
    }
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(details);
    hint_ = Text(this, kIdHint, updateMode ? kUpdateHint : kPackageHint, 240);
    hint_->Wrap(240);
    right->Add(hint_, 1, wxEXPAND | wxTOP, 6);
    middle->Add(right, 0, wxEXPAND);
    top->Add(middle, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);
    auto* space = new wxFlexGridSizer(4, 4, 8);
    space->Add(Text(this, wxID_ANY, "Space required:"));
    space->Add(Text(this, kIdRequired, "", 100));
    space->Add(Text(this, wxID_ANY, "Space available:"));
    space->Add(Text(this, kIdAvailable, "", 100));
    top->Add(space, 0, wxALL, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(Button(this, kIdMarkDocuments, "Mark all documents to install"), 0, wxRIGHT, 4);
    buttons->Add(Button(this, kIdMarkPackages, "Mark all packages to install"), 0, wxRIGHT, 4);
    buttons->AddStretchSpacer();
    buttons->Add(Button(this, kIdOk, "&OK"), 0, wxRIGHT, 4);
    buttons->Add(Button(this, kIdCancel, "&Cancel"), 0, wxRIGHT, 4);
    buttons->Add(Button(this, kIdApply, "&Apply"));
    top->Add(buttons, 0, wxEXPAND | wxALL, 6);
    SetSizerAndFit(top);
    // Escape acts as a click on Cancel. With no affirmative id, the dialog ends with 1 solely
    // through Process.
    SetEscapeId(kIdCancel);
    SetAffirmativeId(wxID_NONE);
    // The rows are hidden only after the window has been fitted, so its size already has room for
    // the details and the hint together. Hiding them earlier would leave too little space when a
    // package is selected.
    Show_Details(false);

    // SetSelection sends no event, so the tree has to be filled by the explicit Refill below.
    // Update mode starts with the fourth filter, otherwise the first one is chosen.
    filter_->SetSelection(updateMode ? 3 : 0);
    refreshKey_ = -1;
    Refill();
    Show_Space();
    Show_Buttons();

    Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Refill(); }, kIdFilter);
    Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& e) { Selected(e.GetItem()); }, kIdTree);
    Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent&) { Double_Click(); }, kIdTree);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Mark(false); }, kIdMarkPackages);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Mark(true); }, kIdMarkDocuments);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Process(true); }, kIdOk);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Process(false); }, kIdApply);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(0); }, kIdCancel);
  }

  // Fills the tree anew when the filter differs from the one it was filled with.
  void Refill() {
    // The tree is rebuilt only when the filter changed. Code that changes marks sets refreshKey_
    // to -1 first, which matches neither filter position, and so forces a rebuild.
    int selection = filter_->GetSelection();
    if (selection == refreshKey_) return;
    // Deleting and adding items can send selection events. While this flag is set Selected and
    // Double_Click return at once and do not act on a half-built tree.
    filling_ = true;
    tree_->Freeze();
    tree_->DeleteAllItems();
    wxTreeItemId root = tree_->AddRoot("");
    const auto& packages = vrp::Index().packages;
    std::vector<int> shown = Filtered_Packages(selection);
    // Sorts positions, not packages, so each leaf still carries its place in the index.
    // Insert_Tree_Path appends, hence this order is the one shown. Names that differ only in case
    // keep the order Filtered_Packages gave them.
    std::stable_sort(shown.begin(), shown.end(),
                     [&](int a, int b) { return strcasecmp(packages[a].name.c_str(), packages[b].name.c_str()) < 0; });
    for (int n : shown) Insert_Tree_Path(tree_, packages[n].name, root, n);
    tree_->Thaw();
    filling_ = false;
    refreshKey_ = selection;
  }

  // Both texts are computed anew on each call; Double_Click, Mark and Process call this after they
  // have changed the marks.
  void Show_Space() {
    Set_Label(this, kIdRequired, Space_Required_Text());
    Set_Label(this, kIdAvailable, Space_Available_Text());
  }

  // Whether marking everything is offered is asked again after each toggle, since
  // Show_Mark_All_Packages decides it and not this dialog.
  void Show_Buttons() {
    FindWindow(kIdMarkPackages)->Show(Show_Mark_All_Packages());
    FindWindow(kIdMarkDocuments)->Show(false);
  }

  // The hint and the detail rows take turns in the right column. Showing or hiding a control does
  // not move its neighbours, so Layout must follow.
  void Show_Details(bool show) {
    hint_->Show(!show);
    for (int i = 0; i < 5; i++) {
      labels_[i]->Show(show);
      FindWindow(kIdName + i)->Show(show);
    }
    Layout();
  }

  void Selected(const wxTreeItemId& item) {
    if (filling_ || !item.IsOk()) return;
    auto* data = static_cast<Item_Index*>(tree_->GetItemData(item));
    // Inner names and items without data leave the details of the last package on screen. Once a
    // package has been selected the hint does not come back in this dialog.
    if (!data || data->index < 0) return;
    Package_Details d = Details_Of(data->index);
    Set_Label(this, kIdName, d.name);
    Set_Label(this, kIdDownload, d.download);
    // The field kIdPacked takes the required size, whatever the id's name suggests.
    Set_Label(this, kIdPacked, d.required);
    Set_Label(this, kIdPackaged, d.packaged);
    Set_Label(this, kIdInstalled, d.installed);
    Show_Details(true);
  }

  // The toggling rules lie in Toggle_Package; only its result 1 makes the item be repainted. The
  // space texts and the button are refreshed in either case.
  void Double_Click() {
    if (filling_) return;
    int index;
    if (!Caret_Index(tree_, index)) return;
    if (Toggle_Package(index) == 1) {
      wxTreeItemId item = tree_->GetFocusedItem();
      if (!item.IsOk()) item = tree_->GetSelection();
      Apply_State(tree_, item, index);
    }
    Show_Space();
    Show_Buttons();
  }

  // Marking all can change many items at once, so the whole tree is rebuilt instead of repainting
  // one item. The filter is unchanged, which is why the key has to be reset first.
  void Mark(bool documents) {
    Mark_All(documents);
    Show_Space();
    refreshKey_ = -1;
    Refill();
  }

  // Shared by OK and Apply. The marks are carried out first, so that the rebuilt tree and the
  // space texts show the state afterwards. OK then ends the dialog with 1, while Apply leaves it
  // open for further choices.
  void Process(bool ok) {
    Apply_Marks();
    refreshKey_ = -1;
    Refill();
    Show_Space();
    if (ok) EndModal(1);
  }

  wxChoice* filter_;
  wxTreeCtrl* tree_;
  wxStaticText* hint_;
  wxStaticText* labels_[5];
  // The filter position the tree was last filled for; -1 stands for none and forces the next
  // Refill.
  int refreshKey_ = -1;
  // True only while Refill rebuilds the tree; it mutes the tree's event handlers.
  bool filling_ = false;
};

// ---- Choose -----------------------------------------------------------------------------------

class Choose_Dialog : public Setup_Dialog {
 public:
  explicit Choose_Dialog(wxWindow* owner) : Setup_Dialog(owner, "Lgsigq HbV INSTALLATION") {
    // The fixed caption from the constructor call stays when the distribution supplies no title.
    if (!vrp::Installation_Title().empty()) SetTitle(wxString::FromUTF8(vrp::Installation_Title()));
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(Image_Of("Install"))), 0, wxALL, 8);
    auto* right = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 4, 8);
    grid->Add(Text(this, wxID_ANY, "Destination:"));
    grid->Add(Text(this, kIdDestination, wxString::FromUTF8(vrp::Setup().installDir), 300));
    grid->Add(Text(this, wxID_ANY, "Space available:"));
    grid->Add(Text(this, kIdAvailable, "", 160));
    grid->Add(Text(this, wxID_ANY, "Space required:"));
    grid->Add(Text(this, kIdRequired, "", 160));
    right->Add(grid, 0, wxBOTTOM, 6);
    right->Add(Text(this, wxID_ANY, "Choose desired components:"));
    tree_ = new wxTreeCtrl(this, kIdTree, wxDefaultPosition, wxSize(380, 200),
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
    tree_->SetStateImageList(Tree_Images());
    right->Add(tree_, 1, wxEXPAND | wxTOP | wxBOTTOM, 4);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(Text(this, kIdSource, wxString::FromUTF8(vrp::Setup().sourcePath), 220), 1, wxALIGN_CENTER_VERTICAL);
    auto* install = Button(this, kIdInstall, "&Install");
    // As the default button, Install is also triggered by Enter.
    install->SetDefault();
    buttons->Add(install, 0, wxRIGHT, 4);
    buttons->Add(Button(this, kIdChooseCancel, "&Cancel"));
    right->Add(buttons, 0, wxEXPAND);
    top->Add(right, 1, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    SetEscapeId(kIdChooseCancel);
    SetAffirmativeId(wxID_NONE);

    wxTreeItemId root = tree_->AddRoot("");
    std::vector<std::string> paths = Group_Paths();
    // The loop position becomes the index that Double_Click later hands to Toggle_Group, so the
    // paths must be inserted under their own positions in Group_Paths.
    for (size_t i = 0; i < paths.size(); i++) Insert_Tree_Path(tree_, paths[i], root, static_cast<int>(i));
    // Expanding waits until all groups are in, since an item can be opened only once it has
    // children.
    Expand_Inner(tree_, root);
    Show_Space();

    Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent&) { Double_Click(); }, kIdTree);
    // The dialog closes whatever Choose_Install returns; Windows::Run then passes on 1 as 1 and
    // turns any other value into 0.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(Choose_Install()); }, kIdInstall);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(0); }, kIdChooseCancel);
  }

  void Show_Space() {
    Set_Label(this, kIdRequired, Space_Required_Text());
    Set_Label(this, kIdAvailable, Space_Available_Text());
  }

  // Works like the package manager's double click, but on groups: a result of 1 repaints the one
  // item, and the space texts are refreshed either way.
  void Double_Click() {
    int index;
    if (!Caret_Index(tree_, index)) return;
    if (Toggle_Group(index) == 1) {
      wxTreeItemId item = tree_->GetFocusedItem();
      if (!item.IsOk()) item = tree_->GetSelection();
      Apply_State(tree_, item, index);
    }
    Show_Space();
  }

  wxTreeCtrl* tree_;
};

// ---- Progress ---------------------------------------------------------------------------------

class Progress_Dialog;
// The progress callback is a plain function without an object argument, so it finds its dialog
// here. The pointer is set only while Start runs the installation.
Progress_Dialog* g_progress = nullptr;

// The installation runs on the GUI thread, inside the handler of the Start button. The window
// repaints and Cancel works only because On_Progress lets events through between the steps.
class Progress_Dialog : public Setup_Dialog {
 public:
  explicit Progress_Dialog(wxWindow* owner) : Setup_Dialog(owner, "Lgsigq HbV INSTALLATION Progress") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 4, 8);
    grid->Add(Text(this, kIdDestinationLabel, "Destination:"));
    grid->Add(Text(this, kIdDestination, "To start installation click [Start] button.", 380));
    grid->Add(Text(this, kIdSourceLabel, "Source:"));
    grid->Add(Text(this, kIdSource, wxString::FromUTF8(vrp::Setup().sourcePath), 380));
    top->Add(grid, 0, wxALL, 8);
    overall_ = new wxGauge(this, kIdOverall, 100, wxDefaultPosition, wxSize(440, 14));
    file_ = new wxGauge(this, kIdFile, 100, wxDefaultPosition, wxSize(440, 14));
    top->Add(overall_, 0, wxLEFT | wxRIGHT, 8);
    top->Add(file_, 0, wxALL, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(Text(this, wxID_ANY, "Required:"), 0, wxRIGHT, 4);
    row->Add(Text(this, kIdRequired, "", 100), 0, wxRIGHT, 8);
    row->Add(Text(this, wxID_ANY, "Available:"), 0, wxRIGHT, 4);
    row->Add(Text(this, kIdAvailable, "", 100), 1);
    start_ = Button(this, kIdOk, "&Start");
    row->Add(start_, 0, wxRIGHT, 4);
    row->Add(Button(this, kIdCancel, "&Cancel"));
    top->Add(row, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    // Escape is switched off here, so leaving by keyboard takes the Cancel button itself and a
    // stray key does not break off an installation.
    SetEscapeId(wxID_NONE);
    SetAffirmativeId(wxID_NONE);

    // A need of zero or less is raised to 1 in the shared state, so the label starts at 1 MB: 1 *
    // 1024 = 1024 KiB goes to Format_KiB, and 3 MB would give 3072.
    if (Dialogs().requiredMB <= 0) Dialogs().requiredMB = 1;
    Set_Label(this, kIdRequired, vrp::Format_KiB(static_cast<int64_t>(Dialogs().requiredMB * 1024)));
    Set_Label(this, kIdAvailable, Space_Available_Text());
    // Until Start is pressed the field beside this label holds the prompt and not a destination,
    // so the label is shown only by Start.
    FindWindow(kIdDestinationLabel)->Hide();
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Start(); }, kIdOk);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); }, kIdCancel);
    // Start ends with EndModal, which needs a dialog that is already modal. CallAfter puts the
    // call off until the event loop of ShowModal is running.
    if (Dialogs().autoStart) CallAfter([this] { Start(); });
  }

  void Start() {
    // Clicks are still delivered while the installation yields; a disabled button keeps Start from
    // being entered a second time.
    start_->Disable();
    FindWindow(kIdDestinationLabel)->Show();
    Set_Label(this, kIdDestination, "");
    if (Dialogs().busy) {
      platform::MessageBox("Installation stopped.\nPress Button to continue.", "Lgsigq HbV INSTALLATION Error", 0, 0,
                           platform::IconError);
      return;
    }
    // With no pending work the space check is skipped and the run goes ahead.
    if (Pending_Work() > 0 && !Enough_Space()) {
      Set_Label(this, kIdDestination, "There is not enought disk space to install all selected packages");
      return;  // only Cancel remains
    }
    start_->SetLabel("Pause");
    // The pointer is set before the callback is registered and cleared after it is removed, so the
    // callback has its dialog for as long as it can be called.
    g_progress = this;
    vrp::Set_Install_Progress(&Progress_Dialog::On_Progress);
    Run_Installation();
    vrp::Set_Install_Progress(nullptr);
    g_progress = nullptr;
    start_->SetLabel("Continue");
    // The 1 says that a run was made; how it went is not part of the dialog's result.
    EndModal(1);
  }

  void Cancel() {
    // During a run this click arrives from the Yield in On_Progress, with Start still on the
    // stack. So the dialog is not ended here: Ask_Cancel puts the question, and Start closes the
    // window once Run_Installation has returned.
    if (Dialogs().busy) {
      Ask_Cancel();
      return;
    }
    EndModal(0);
  }

  // The copy's progress: the bars, then the pending events (Cancel among them).
  static void On_Progress(int runPercent, int packagePercent) {
    if (!g_progress) return;
    // A gauge accepts only values within its range of 0 to 100, so figures outside it are cut to
    // the nearest end.
    g_progress->overall_->SetValue(std::clamp(runPercent, 0, 100));
    g_progress->file_->SetValue(std::clamp(packagePercent, 0, 100));
    // Handles repainting and clicks that wait while the copy holds the GUI thread. The argument
    // true makes a call from within another Yield return quietly instead of raising an assertion.
    wxTheApp->Yield(true);
  }

  wxGauge* overall_;
  wxGauge* file_;
  wxButton* start_;
};

// ---- Welcome ----------------------------------------------------------------------------------

class Welcome_Dialog : public Setup_Dialog {
 public:
  explicit Welcome_Dialog(wxWindow* owner) : Setup_Dialog(owner, wxString::FromUTF8(setupmode::Title())) {
    setupmode::Install_Mode& m = setupmode::Mode();
    auto* top = new wxBoxSizer(wxVERTICAL);
    hint_ = Text(this, kIdWelcomeHint, wxString::FromUTF8(setupmode::Welcome_Hint()), 420);
    top->Add(hint_, 0, wxALL, 8);
    top->Add(Text(this, kIdSource, wxString::FromUTF8(m.source), 420), 0, wxLEFT | wxRIGHT, 8);
    auto* kinds = new wxFlexGridSizer(2, 4, 16);
    // wxRB_GROUP opens a new group and the following buttons join it, so the order of creation
    // decides the groups: Single with All, Basic with Full. The order in the sizer below differs
    // and affects only the layout.
    single_ = new wxRadioButton(this, kIdSingleUser, "Single User", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    all_ = new wxRadioButton(this, kIdAllUsers, "All Users");
    basic_ = new wxRadioButton(this, kIdBasic, "Basic", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    full_ = new wxRadioButton(this, kIdFull, "Full");
    kinds->Add(single_);
    kinds->Add(basic_);
    kinds->Add(all_);
    kinds->Add(full_);
    top->Add(kinds, 0, wxALL, 8);
    // This pair needs its own wxRB_GROUP, or it would join Basic and Full and setting it would
    // clear their choice. It stays hidden, and Options leaves win64 at its default of false.
    auto* win32 = new wxRadioButton(this, kIdWin32, "Win32", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    auto* win64 = new wxRadioButton(this, kIdWin64, "Win64");
    win32->SetValue(true);
    win32->Hide();
    win64->Hide();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(Text(this, wxID_ANY, "Destination:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    field_ = new wxTextCtrl(this, kIdDestinationField, "", wxDefaultPosition, wxSize(300, -1));
    // The field takes more than the 31 characters a destination may have, so a name that is too
    // long gets the rule's message instead of being cut off while typing.
    field_->SetMaxLength(64);
    row->Add(field_, 1);
    top->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    icons_ = new wxCheckBox(this, kIdIcons, "Create icons in Start Menu");
    top->Add(icons_, 0, wxALL, 8);
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->Add(Text(this, wxID_ANY, "Space available:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    bottom->Add(Text(this, kIdFree, "", 140), 1, wxALIGN_CENTER_VERTICAL);
    bottom->Add(Button(this, kIdInstall, "&Next >"), 0, wxRIGHT, 4);
    bottom->Add(Button(this, kIdChooseCancel, "&Cancel"));
    top->Add(bottom, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    SetEscapeId(kIdChooseCancel);
    SetAffirmativeId(wxID_NONE);

    // The kind of user follows from the rights of the process: an administrator installs for all
    // users, anyone else for himself, and the other button is disabled.
    if (m.admin) {
      all_->SetValue(true);
      single_->Disable();
    } else {
      single_->SetValue(true);
      all_->Disable();
    }
    // An installation module offers only the basic kind.
    if (m.fromModule) full_->Disable();
    basic_->SetValue(true);
    icons_->SetValue(vrp::Read_Setup_Int("CreateIcons", 1) != 0);
    // ChangeValue sends no text event, and the handlers are not bound yet. The explicit Changed
    // below therefore sets the hint, the free space and the state of Next for the first proposal.
    field_->ChangeValue(wxString::FromUTF8(setupmode::Default_Destination(m.admin)));
    Changed();

    Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Changed(); }, kIdDestinationField);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Propose(); }, kIdSingleUser);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Propose(); }, kIdAllUsers);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Next(); }, kIdInstall);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      Current_Form().Background_Close();
      EndModal(0);
    }, kIdChooseCancel);
  }

  // Reads the controls at the moment of the call, so Next works with what the user sees.
  setupmode::Welcome_Options Options() const {
    setupmode::Welcome_Options o;
    // The converted buffer lives only until the end of this statement; the assignment copies it
    // into the string in time.
    o.destination = field_->GetValue().utf8_str().data();
    o.allUsers = all_->GetValue();
    o.full = full_->GetValue();
    o.icons = icons_->GetValue();
    return o;
  }

  // Runs on each edit. The hint doubles as the error line: "tex", without a leading "/", puts the
  // broken rule there and disables Next, while a valid folder brings the normal hint back. The
  // free space is shown in both cases.
  void Changed() {
    std::string destination = field_->GetValue().utf8_str().data();
    std::string rule = setupmode::Check_Destination(destination);
    hint_->SetLabel(wxString::FromUTF8(rule.empty() ? setupmode::Welcome_Hint() : rule));
    FindWindow(kIdInstall)->Enable(rule.empty());
    Set_Label(this, kIdFree, setupmode::Welcome_Free_Text(destination));
  }

  // Replaces whatever was typed with the proposal for the chosen kind of user. SetValue, unlike
  // ChangeValue, sends the text event, so Changed checks the new folder without a call from here.
  void Propose() { field_->SetValue(wxString::FromUTF8(setupmode::Default_Destination(all_->GetValue()))); }

  // A result of 0 matches neither branch: the dialog stays open after the box so that the entries
  // can be corrected. A negative result ends it like a cancel.
  void Next() {
    int result = setupmode::Welcome_Next(Options());
    if (result == 1) EndModal(1);
    if (result < 0) EndModal(0);
  }

  wxStaticText* hint_;
  wxRadioButton *single_, *all_, *basic_, *full_;
  wxTextCtrl* field_;
  wxCheckBox* icons_;
};

// ---- the background window --------------------------------------------------------------------

class Background_Frame : public wxFrame {
 public:
  Background_Frame()
      : wxFrame(nullptr, wxID_ANY, "Lgsigq HbV Setup", wxDefaultPosition, wxSize(800, 600), wxBORDER_NONE) {
    // Paint covers the whole client area itself. This style stops the system from erasing it
    // first, which would flicker, and wxAutoBufferedPaintDC requires it.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Set_Window_Icon(this);
    // An image that cannot be loaded leaves its brush invalid; Paint then falls back to black for
    // the background and leaves out the band.
    wxImage background = Image_Of("Background"), splash = Image_Of("Splash");
    if (background.IsOk()) background_ = wxBrush(wxBitmap(background));
    if (splash.IsOk()) band_ = wxBrush(wxBitmap(splash));
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) { Paint(); });
  }

  void Paint() {
    wxAutoBufferedPaintDC dc(this);
    wxSize client = GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(background_.IsOk() ? background_ : *wxBLACK_BRUSH);
    dc.DrawRectangle(0, 0, client.x, client.y);
    // The bitmap brush repeats its picture, so the top 150 pixels are filled across any screen
    // width.
    if (band_.IsOk()) {
      dc.SetBrush(band_);
      dc.DrawRectangle(0, 0, client.x, 150);
    }
    // The text height follows the window: a client height of 1080 gives letters of 108 pixels. The
    // width 0 leaves the proportion to the font.
    wxFont font(wxFontInfo(wxSize(0, client.y / 10)).FaceName("Arial"));
    dc.SetFont(font);
    dc.SetBackgroundMode(wxTRANSPARENT);
    // Eight copies, each one pixel further up and left and a little brighter, give the text depth.
    // The first is at (115, 31) with green 16 + 127 = 143, the last at (108, 24) with 128 + 127 =
    // 255. The brightest must come last to lie on top.
    for (int i = 1; i <= 8; i++) {
      dc.SetTextForeground(wxColour(0, static_cast<unsigned char>((16 * i + 127) % 256), 0));
      dc.DrawText("Lgsigq HbV Setup", 116 - i, 32 - i);
    }
  }

 private:
  wxBrush background_, band_;
};

// ---- the download window ----------------------------------------------------------------------

class Download_Frame : public wxFrame {
 public:
  Download_Frame() : wxFrame(Current_Window(), wxID_ANY, "Downloading Files from Internet") {
    SetFont(wxFont(wxFontInfo(9).FaceName("Arial")));
    Set_Window_Icon(this);
    auto* panel = new wxPanel(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(panel, 101, "Downloading:"), 0, wxRIGHT, 6);
    name_ = new wxStaticText(panel, 201, "<Currently Downloaded file name>", wxDefaultPosition, wxSize(280, -1),
                             wxST_NO_AUTORESIZE);
    row->Add(name_);
    top->Add(row, 0, wxALL, 8);
    bar_ = new wxGauge(panel, 4, 100, wxDefaultPosition, wxSize(380, 12));
    top->Add(bar_, 0, wxLEFT | wxRIGHT, 8);
    auto* row2 = new wxBoxSizer(wxHORIZONTAL);
    row2->Add(new wxStaticText(panel, 102, "Transfered:"), 0, wxRIGHT, 6);
    transferred_ = new wxStaticText(panel, 202, "Initializing ...", wxDefaultPosition, wxSize(280, -1), wxST_NO_AUTORESIZE);
    row2->Add(transferred_);
    top->Add(row2, 0, wxALL, 8);
    top->Add(new wxStaticText(panel, 103, "To start downloading click [Start] button."), 0, wxLEFT, 8);
    panel->FindWindow(103)->Hide();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* start = new wxButton(panel, 1, "Start");
    start->Disable();  // the transfer has started at once
    buttons->Add(start, 0, wxRIGHT, 4);
    buttons->Add(new wxButton(panel, 2, "Cancel"));
    top->Add(buttons, 0, wxEXPAND | wxALL, 8);
    panel->SetSizer(top);
    top->SetSizeHints(this);
    Centre();
    // Cancel only passes the request to the transfer; the window stays until
    // Window_Download_View::End removes it.
    Bind(wxEVT_BUTTON, [](wxCommandEvent&) { vrp::WGet_Cancel(); }, 2);
    // The event is not passed on, so the default handling does not destroy the frame. The view
    // still holds a pointer to it and the worker may still post to it.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent&) { vrp::WGet_Cancel(); });
  }
  wxStaticText* name_;
  wxStaticText* transferred_;
  wxGauge* bar_;
};

// The download window: made on the GUI thread when a download begins; the worker only posts to
// it (CallAfter), the GUI thread handles its events until the worker is done.
class Window_Download_View : public vrp::Download_View {
 public:
  void Begin(const std::string& name) override {
    frame_ = new Download_Frame();
    frame_->name_->SetLabel(wxString::FromUTF8(name));
    frame_->Show();
  }
  void Progress(int64_t position, const std::string& transferred) override {
    // The frame, the text and the value are copied into the posted call, because it runs later on
    // the GUI thread, when this function's arguments are gone. The worker itself touches no
    // control.
    Download_Frame* frame = frame_;
    wxString text = wxString::FromUTF8(transferred);
    int value = static_cast<int>(std::clamp<int64_t>(position, 0, 100));
    frame->CallAfter([frame, text, value] {
      frame->bar_->SetValue(value);
      frame->transferred_->SetLabel(text);
    });
  }
  // Holds the caller on the GUI thread but keeps handling events, which is what carries out the
  // worker's posts and lets Cancel be clicked. The pause of 10 ms keeps the loop from using a full
  // processor.
  void Wait(const std::atomic<bool>& done) override {
    while (!done.load()) {
      wxTheApp->Yield(true);
      wxMilliSleep(10);
    }
  }
  void End() override {
    wxTheApp->Yield(true);  // the posts of the worker land before the window goes
    if (frame_) frame_->Destroy();
    frame_ = nullptr;
  }

 private:
  Download_Frame* frame_ = nullptr;
};

// ---- the tray icon of the download server -----------------------------------------------------

class Tray_Icon : public wxTaskBarIcon {
 public:
  Tray_Icon() {
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(Image_Of("AppIcon")));
    SetIcon(icon, "Lgsigq HbV - Setup - Download Daemon");
    // The dialog is modal, so the event handling that delivered this click does not return until
    // the package manager is closed.
    Bind(wxEVT_MENU, [](wxCommandEvent&) {
      // "Restart": the package manager inside the server.
      Current_Form().PM_Frame(false);
    }, 101);
    // Only leaves a note; the server learns of it through Server_Exit and closes down in its own
    // order.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { exit_ = true; }, 102);
  }
  // wxWidgets asks for the menu at each click and deletes it after use, so a new one must be made
  // every time. The first entry is disabled and serves as a heading.
  wxMenu* CreatePopupMenu() override {
    auto* file = new wxMenu;
    file->Append(100, "Lgsigq HbV - Setup - Download Daemon")->Enable(false);
    file->AppendSeparator();
    file->Append(101, "Restart");
    file->AppendSeparator();
    file->Append(102, "Exit");
    return file;
  }
  bool exit_ = false;
};

// ---- message boxes ----------------------------------------------------------------------------

int Window_Box(const char* text, const char* caption, int yesNo, int cancel, int icon) {
  long style = wxCENTRE;
  // The position is the box's icon number: 1 error, 2 question, 3 warning, 4 information. With 0
  // or a number outside the table the box gets no icon flag.
  static const long kIcons[] = {0, wxICON_ERROR, wxICON_QUESTION, wxICON_WARNING, wxICON_INFORMATION};
  if (icon > 0 && icon < 5) style |= kIcons[icon];
  // `yesNo` wins over `cancel`: when both are set the box has Yes and No and no Cancel button.
  if (yesNo) style |= wxYES_NO;
  else if (cancel) style |= wxOK | wxCANCEL;
  else style |= wxOK;
  // Logged before the box opens, so the text is on record even if nobody answers it. Null texts
  // count as empty here and below.
  vrp::Log_Printf("%s: %s\n", caption ? caption : "", text ? text : "");
  wxMessageDialog box(Current_Window(), wxString::FromUTF8(text ? text : ""), wxString::FromUTF8(caption ? caption : ""),
                      style);
  if (cancel && !yesNo) box.SetOKCancelLabels("&Retry", "&Cancel");
  int answer = box.ShowModal();
  // 1 stands for Yes, OK or Retry, 0 for No, and -1 for any other ending, Cancel among them.
  if (answer == wxID_YES || answer == wxID_OK) return 1;
  if (answer == wxID_NO) return 0;
  return -1;
}

// Shown modeless with Show, so Setup_Dialog::ShowModal does not run and this window does not
// become the current one. Check_Progress writes to the label with id 3 and to the bar.
class Check_Dialog : public Setup_Dialog {
 public:
  Check_Dialog() : Setup_Dialog(nullptr, "Lgsigq HbV INSTALLATION") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(Text(this, 3, "I am checking Integrity of self installable archive...", 360), 0, wxALL, 10);
    bar_ = new wxGauge(this, 4, 100, wxDefaultPosition, wxSize(360, 12));
    top->Add(bar_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(top);
  }
  wxGauge* bar_;
};

// Carries out the Form calls with real windows. The four dialogs all go through Run and so block
// until they are closed; the check, background and server windows are opened and closed by
// separate calls, with the pointers kept here in between.
class Windows : public Form {
 public:
  bool Check_Open() override {
    check_ = new Check_Dialog();
    check_->Show();
    // The check that follows may hold this thread; handling the events now gets the window drawn
    // first.
    wxTheApp->Yield(true);
    return true;
  }
  void Check_Progress(const std::string& text, int64_t position, int64_t total) override {
    if (!check_) return;
    Set_Label(check_, 3, text);
    // The total is divided first, to get the size of one percent: position 125000 of 250000 gives
    // 125000 / 2500 = 50. Below 100 that step would be 0 and divide by zero, so the bar is left
    // alone. Rounding can overshoot, as 199 of 199 gives 199, hence the clamp.
    if (total >= 100) check_->bar_->SetValue(static_cast<int>(std::clamp<int64_t>(position / (total / 100), 0, 100)));
    wxTheApp->Yield(true);
  }
  void Check_Close() override {
    if (check_) check_->Destroy();
    check_ = nullptr;
  }
  void Background_Open() override {
    // A second call leaves the window that is already open in place.
    if (background_) return;
    background_ = New_Background();
    background_->ShowFullScreen(true);
    // From now on dialogs opened without another current window get the background as their owner
    // and stay in front of it.
    g_current = background_;
    wxTheApp->Yield(true);
  }
  void Background_Close() override {
    if (!background_) return;
    if (g_current == background_) g_current = nullptr;
    background_->Destroy();
    background_ = nullptr;
  }
  int Welcome() override { return Run(New_Welcome(Current_Window())); }
  int Choose() override { return Run(New_Choose(Current_Window())); }
  int PM_Frame(bool updateMode) override { return Run(New_PM_Frame(Current_Window(), updateMode)); }
  int Progress() override { return Run(New_Progress(Current_Window())); }
  void Server_Open() override {
    // On a desktop without a tray the pointer stays null, and Server_Exit then answers false.
    if (wxTaskBarIcon::IsAvailable()) tray_ = std::make_unique<Tray_Icon>();
  }
  void Server_Pump() override { wxTheApp->Yield(true); }
  bool Server_Exit() override { return tray_ && tray_->exit_; }
  void Server_Close() override {
    if (tray_) tray_->RemoveIcon();
    tray_.reset();
  }

 private:
  // The dialog must come from new, as Destroy deletes it. Its result is read before that, and the
  // Yield lets the window vanish from the screen before the caller goes on. Only 1 counts as done;
  // every other value becomes 0.
  static int Run(wxDialog* dialog) {
    int result = dialog->ShowModal();
    dialog->Destroy();
    wxTheApp->Yield(true);
    return result == 1 ? 1 : 0;
  }
  Check_Dialog* check_ = nullptr;
  wxFrame* background_ = nullptr;
  std::unique_ptr<Tray_Icon> tray_;
};

// No main window is created and no main loop is started here: events are handled inside ShowModal
// and by the Yield calls.
class Setup_App : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

// Can be called repeatedly: once the application object exists it returns true at once. False
// means that no display is named or that the toolkit did not start, and the caller has to do
// without windows.
bool Start_Windows() {
  if (wxTheApp) return true;
  // Checked before the toolkit is touched, so that a run without a display is reported by the
  // return value.
  const char* display = getenv("DISPLAY");
  if (!display || !*display) return false;
  // GTK reads these variables when it starts, so they must be set before wxEntryStart. The first
  // picks X11 even in a Wayland session, in line with the DISPLAY test above; the second keeps the
  // accessibility bridge from loading.
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  wxSetAssertHandler(nullptr);
  // The application object has to be in place before wxEntryStart, which uses the registered
  // instance.
  wxApp::SetInstance(new Setup_App);
  // These are static because the toolkit keeps the pointers to the arguments after this function
  // has returned.
  static int argc = 1;
  static char name[] = "setup";
  static char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) return false;
  wxLog::SetLogLevel(wxLOG_Info);
  // Without the handlers the PNG data in Image_Of could not be decoded, so this comes before any
  // window is made.
  wxInitAllImageHandlers();
  return wxTheApp->CallOnInit();
}

// These functions make the windows without showing them. The caller takes charge of the result and
// ends it with Destroy, as Windows::Run does.
wxDialog* New_PM_Frame(wxWindow* owner, bool updateMode) { return new PM_Frame_Dialog(owner, updateMode); }
wxDialog* New_Choose(wxWindow* owner) { return new Choose_Dialog(owner); }
wxDialog* New_Progress(wxWindow* owner) { return new Progress_Dialog(owner); }
wxDialog* New_Welcome(wxWindow* owner) { return new Welcome_Dialog(owner); }
wxFrame* New_Background() { return new Background_Frame(); }
wxWindow* Current_Window() { return g_current; }

// Null when the windows cannot be started, in which case neither hook is changed. The form and the
// download view are static because the pointers handed out here stay in use after the return;
// later calls give the same objects.
Form* Window_Form() {
  if (!Start_Windows()) return nullptr;
  static Windows windows;
  static Window_Download_View view;
  platform::SetMessageBoxHook(Window_Box);
  vrp::Set_Download_View(&view);
  return &windows;
}

}  // namespace setupui
