// The outline tree of the frame's "Outline" pane.
#include "shell/outlinetree.h"

#include <wx/treectrl.h>
#include <wx/wx.h>

#include "shell/app.h"
#include "shell/guimap.h"
#include "shell/shell.h"
#include "texview/outline.h"

// Shows the document outline as a tree and jumps to the destination of an activated item.
// Outline_RefreshHook, set by Install_OutlineTree, refills the tree from Outline_Root; each tree
// item carries its destination in a MyTreeItemData, which OnTreeActivate passes to
// Goto_Label_Hook. All functions share g_tree, which is null before Create_OutlineTree and after
// the window is destroyed, so they test it first.
void (*Goto_Label_Hook)(const char* destination) = nullptr;

namespace {

wxTreeCtrl* g_tree = nullptr;

// The destination of an item, as the outline holds it (UTF-8).
class MyTreeItemData : public wxTreeItemData {
 public:
  explicit MyTreeItemData(const char* destination) : destination_(destination ? destination : "") {}
  const std::string& Destination() const { return destination_; }

 private:
  std::string destination_;
};

wxString ItemText(const OutlineItem* item) {
  return wxString::FromUTF8(ControlToLocal(Outline_TitleText(item->title, item->title_length)));
}

void AppendItems(wxTreeCtrl* tree, const wxTreeItemId& parent, const OutlineItem* item) {
  // Siblings along the chain, children by recursion: the outline is at most 32 levels deep.
  for (; item; item = item->next_sibling) {
    // The tree owns the data object and deletes it with the item.
    wxTreeItemId id = tree->AppendItem(parent, ItemText(item), -1, -1, new MyTreeItemData(item->destination));
    if (item->first_child) AppendItems(tree, id, item->first_child);
  }
}

void OnTreeActivate(wxTreeEvent& event) {
  Shell_Log("INFO: MyFrame::OnTreeActivate ", "", 3);
  wxTreeItemId id = event.GetItem();
  if (!id.IsOk() || !g_tree) {
    Shell_Log("ERROR: MyFrame::OnTreeActivate ", "invalid wxTreeItemId", 5);
    return;
  }
  // Null when the item has no data of this type, as with the root.
  auto* data = dynamic_cast<MyTreeItemData*>(g_tree->GetItemData(id));
  if (!data) {
    Shell_Log("ERROR: MyFrame::OnTreeActivate ", "can't retrieve item data", 5);
    return;
  }
  // A copy: the jump may refill the tree and free the item's data.
  const std::string destination = data->Destination();
  Shell_Log("INFO: MyFrame::OnTreeActivate Dest = ", destination.c_str(), 3);
  if (Goto_Label_Hook) {
    Goto_Label_Hook(destination.c_str());
  } else {
    Shell_Log("INFO: Goto_Label ", destination.c_str(), 2);
  }
}

void DumpItems(FILE* out, wxTreeCtrl* tree, const wxTreeItemId& parent, int depth) {
  wxTreeItemIdValue cookie;
  // The cookie holds the place among the siblings, so each level of the recursion needs its own.
  for (wxTreeItemId id = tree->GetFirstChild(parent, cookie); id.IsOk(); id = tree->GetNextChild(parent, cookie)) {
    auto* data = dynamic_cast<MyTreeItemData*>(tree->GetItemData(id));
    fprintf(out, "item %d \"%s\" \"%s\"\n", depth, Shell_QuoteLabel(tree->GetItemText(id).utf8_str().data()).c_str(),
            Shell_QuoteLabel(data ? data->Destination() : std::string()).c_str());
    DumpItems(out, tree, id, depth + 1);
  }
}

}  // namespace

wxTreeCtrl* Create_OutlineTree(wxWindow* frame) {
  g_tree = new wxTreeCtrl(frame, wxID_ANY, wxDefaultPosition, frame->FromDIP(wxSize(160, 250)),
                          wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT);
  g_tree->Bind(wxEVT_TREE_ITEM_ACTIVATED, OnTreeActivate);
  wxTreeCtrl* self = g_tree;
  g_tree->Bind(wxEVT_DESTROY, [self](wxWindowDestroyEvent& e) {
    // Destroy events of child windows can arrive here too, and a newer tree may have taken over
    // g_tree, so both are compared before the pointer is cleared.
    if (e.GetEventObject() == self && g_tree == self) g_tree = nullptr;
    e.Skip();
  });
  return g_tree;
}

wxTreeCtrl* Outline_Tree() { return g_tree; }

void Fill_OutlineTree(const OutlineItem* first) {
  if (!g_tree) return;
  // Refilling can move the keyboard focus, so it is noted here and given back at the end.
  wxWindow* focus = wxWindow::FindFocus();
  // No redrawing until Thaw, so the tree doesn't flicker while it is rebuilt.
  g_tree->Freeze();
  g_tree->DeleteAllItems();
  wxTreeItemId root = g_tree->GetRootItem();
  // The root is hidden and only holds the top-level items; it is added again if the deletion took
  // it away.
  if (!root.IsOk()) root = g_tree->AddRoot("Root");
  // A null first item adds nothing and leaves an empty tree.
  AppendItems(g_tree, root, first);
  // ExpandAll would expand the hidden root too, which the GTK tree refuses.
  wxTreeItemIdValue cookie;
  for (wxTreeItemId id = g_tree->GetFirstChild(root, cookie); id.IsOk(); id = g_tree->GetNextChild(root, cookie))
    g_tree->ExpandAllChildren(id);
  g_tree->Thaw();
  if (focus && wxWindow::FindFocus() != focus) focus->SetFocus();
}

void Install_OutlineTree() {
  Outline_RefreshHook = [] { Fill_OutlineTree(Outline_Root()); };
}

void Outline_DumpLines(FILE* out) {
  if (!g_tree) return;
  wxTreeItemId root = g_tree->GetRootItem();
  // Starts below the hidden root, so top-level titles have depth 0.
  if (root.IsOk()) DumpItems(out, g_tree, root, 0);
}
