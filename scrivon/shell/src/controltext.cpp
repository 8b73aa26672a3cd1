// Control values and texts: setcontroltext, getcontroltext, addcontroltext and controltextforall
// over the controls of every bar and dialog, the status fields of the frame, and the static
// tooltip table of a dialog.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <wx/aui/aui.h>
#include <wx/aui/auibar.h>
#include <wx/bookctrl.h>
#include <wx/clrpicker.h>
#include <wx/generic/statbmpg.h>
#include <wx/html/htmlwin.h>
#include <wx/htmllbox.h>
#include <wx/notebook.h>
#include <wx/treectrl.h>
#include <wx/wx.h>

#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/dlgtemplate.h"
#include "shell/frame.h"
#include "shell/guimap.h"
#include "shell/icons.h"
#include "shell/psdialog.h"
#include "shell/runview.h"
#include "shell/shell.h"
#include "shell/toolbars.h"
#include "shell/vrlbutton.h"

namespace {

void Log(const char* prefix, const std::string& text, int level) { Shell_Log(prefix, text.c_str(), level); }


// The temporary buffer from utf8_str lives only until the end of this expression, so the text is
// copied into the returned std::string here. Keeping the bare pointer instead would leave it
// dangling. The copy stops at the first zero character.
std::string Utf8(const wxString& s) { return s.utf8_str().data(); }

// An icon description's picture, or an invalid bitmap.
wxBitmap Picture(const std::string& description) {
  wxImage image;
  Get_IconBitmap(image, "Icon", description.c_str());
  return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

// Selects the item equal to text, else the first that begins with it; false when none.
bool SelectMatching(wxItemContainer* items, const wxString& text, int* chosen) {
  // Two passes let an exact match win over an earlier item that merely begins with the text: with
  // items "10pt" and "10", the text "10" gives index 1. An empty text is a prefix of everything,
  // so it falls to item 0 unless some item is itself empty. On failure *chosen keeps its old
  // value.
  int n = static_cast<int>(items->GetCount());
  for (int i = 0; i < n; i++) {
    if (items->GetString(static_cast<unsigned>(i)) == text) {
      *chosen = i;
      return true;
    }
  }
  for (int i = 0; i < n; i++) {
    if (items->GetString(static_cast<unsigned>(i)).StartsWith(text)) {
      *chosen = i;
      return true;
    }
  }
  return false;
}

// CurrentDialog is an untyped pointer, so the static_cast holds only if it was stored as a
// wxWindow*. The dynamic_cast then gives null for no dialog and for a window that is not a
// PSDialog.
PSDialog* CurrentPSDialog() { return dynamic_cast<PSDialog*>(static_cast<wxWindow*>(CurrentDialog)); }

// A null dialog gives null, so callers that get an entry know that the dialog exists too.
const PSDialog::TipEntry* FindTip(PSDialog* dialog, int id) {
  if (!dialog) return nullptr;
  int n = 0;
  for (const PSDialog::TipEntry& e : dialog->staticTips) {
    // An entry with id 0 ends the table, and at most 1024 entries are examined. The id test comes
    // first, so the terminator is never returned, even for a request for id 0.
    if (e.id == 0 || ++n > 1024) break;
    if (e.id == id) return &e;
  }
  return nullptr;
}

// A table entry's 16-bit codes as bytes: a code above 255 gives two, high byte first.
std::string TipBytes(const std::u16string& units) {
  std::string out;
  for (char16_t u : units) {
    if (u > 255) out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xff);
  }
  return out;
}

}  // namespace

// ---- Trees ---------------------------------------------------------------------------------------

wxTreeItemId AddTreePath(wxTreeCtrl* tree, const std::string& path, const wxTreeItemId& parent, int state) {
  // Walks the path one '>' segment at a time, with "at" as the parent for the next one. "A>B>C"
  // reuses or creates A, then B below it, and appends C. The last segment is appended without a
  // search, so adding the same path twice gives two leaves under one shared branch.
  wxTreeItemId at = parent;
  size_t start = 0;
  for (;;) {
    size_t gt = path.find('>', start);
    std::string head = path.substr(start, gt == std::string::npos ? std::string::npos : gt - start);
    wxString whead = wxString::FromUTF8(head.c_str());
    if (gt != std::string::npos) {
      wxTreeItemIdValue cookie;
      wxTreeItemId found;
      for (wxTreeItemId c = tree->GetFirstChild(at, cookie); c.IsOk(); c = tree->GetNextChild(at, cookie)) {
        // The false argument makes the comparison ignore case: "fonts>X" goes below an existing
        // "Fonts", whose spelling and state stay as they were.
        if (tree->GetItemText(c).IsSameAs(whead, false)) {
          found = c;
          break;
        }
      }
      if (found.IsOk()) {
        at = found;
        start = gt + 1;
        continue;
      }
    }
    // Counted before the append, since afterwards the tree would no longer be empty. The first
    // item ever added becomes the selection; later ones cause their parent's children to be sorted
    // instead.
    bool firstItem = tree->GetChildrenCount(tree->GetRootItem(), true) == 0;
    wxTreeItemId added = tree->AppendItem(at, whead);
    // Each item created on the way gets the state, intermediate branches included, not just the
    // leaf.
    tree->SetItemState(added, state);
    if (firstItem) {
      tree->SelectItem(added);
    } else {
      tree->SortChildren(at);
    }
    if (gt == std::string::npos) return added;
    at = added;
    start = gt + 1;
  }
}

// Labels are collected from the selected item up to the root and joined in reverse. The root's own
// label takes part: under the empty-labelled root that AddBarText makes, item B below A gives
// ">A>B". No selection gives an empty string.
std::string TreeSelectionPath(wxTreeCtrl* tree) {
  wxTreeItemId item = tree->GetSelection();
  if (!item.IsOk()) return "";
  std::vector<std::string> parts;
  for (; item.IsOk(); item = tree->GetItemParent(item)) parts.push_back(Utf8(tree->GetItemText(item)));
  std::string out;
  for (size_t i = parts.size(); i-- > 0;) {
    out += parts[i];
    if (i) out += '>';
  }
  return out;
}

// Runs the procedure once per item below the root, with the item's path pushed as a string first.
// For A with children B and C, followed by D, the order is A, A>B, A>C, D. The first non-zero
// result ends the walk and is returned; a tree without a root counts as success.
int TreeTextForAll(wxTreeCtrl* tree, const PSObject* proc, PSExecFrame* frame) {
  wxTreeItemId root = tree->GetRootItem();
  if (!root.IsOk()) return 0;
  // Depth first with an explicit stack of (item, prefix); children pushed in reverse order.
  std::vector<std::pair<wxTreeItemId, std::string>> stack;
  auto pushChildren = [&](const wxTreeItemId& parent, const std::string& prefix) {
    std::vector<wxTreeItemId> children;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie))
      children.push_back(c);
    // Reversed because the stack hands back the last entry first; pushed in display order,
    // siblings would be visited backwards.
    for (size_t i = children.size(); i-- > 0;) stack.push_back({children[i], prefix});
  };
  pushChildren(root, "");
  while (!stack.empty()) {
    auto [item, prefix] = stack.back();
    stack.pop_back();
    std::string body = prefix.empty() ? std::string() : prefix + ">";
    body += Utf8(tree->GetItemText(item));
    // The leading '>' marks an item whose state is above 0, the same form AddBarText accepts for
    // adding one. It goes only into the pushed text; body stays unmarked, so the mark does not
    // leak into the paths of the children.
    std::string text = (tree->GetItemState(item) > 0 ? ">" : "") + body;
    if (PS_pushstring(text.c_str(), 1)) return static_cast<int>(PS_Errors.stackoverflow);
    int r = PS_exec(proc->value.elements, proc->length, frame);
    if (r) return r;
    // Children are read after the procedure has run, so items it adds below this one are visited
    // as well.
    pushChildren(item, body);
  }
  return 0;
}

// ---- Values ----------------------------------------------------------------------------------------

std::u16string Control_Value(wxWindow* w, bool* has) {
  *has = true;
  if (auto* book = dynamic_cast<wxNotebook*>(w)) {
    int page = book->GetSelection();
    auto* dialog = dynamic_cast<PSDialog*>(wxGetTopLevelParent(w));
    // While the notebook's dialog is the current one, a pageSelection of 0 or more overrides the
    // page the notebook itself reports. The value is the page's tab text, not its number.
    if (dialog && dialog == CurrentDialog && dialog->pageSelection >= 0) page = dialog->pageSelection;
    return page >= 0 && page < static_cast<int>(book->GetPageCount()) ? Dialog_Units(book->GetPageText(page))
                                                                       : std::u16string();
  }
  if (auto* tree = dynamic_cast<wxTreeCtrl*>(w)) {
    std::string path = TreeSelectionPath(tree);
    return LocalToControl(reinterpret_cast<const uint8_t*>(path.data()), path.size());
  }
  // wxComboBox must be tested before wxChoice: in wxGTK it derives from wxChoice, and the later
  // branch would return the selected item instead of the text typed into the field.
  if (auto* combo = dynamic_cast<wxComboBox*>(w)) return Dialog_Units(combo->GetValue());
  if (auto* choice = dynamic_cast<wxChoice*>(w)) return Dialog_Units(choice->GetStringSelection());
  if (auto* list = dynamic_cast<wxListBox*>(w)) return Dialog_Units(list->GetStringSelection());
  if (auto* html = dynamic_cast<wxSimpleHtmlListBox*>(w)) {
    int sel = html->GetSelection();
    return sel >= 0 ? Dialog_Units(html->GetString(static_cast<unsigned>(sel))) : std::u16string();
  }
  if (auto* text = dynamic_cast<wxTextCtrl*>(w)) return Dialog_Units(text->GetValue());
  if (auto* button = dynamic_cast<VRLButton*>(w)) return Dialog_Units(button->DrawingText());
  if (auto* picker = dynamic_cast<wxColourPickerCtrl*>(w)) {
    wxColour c = picker->GetColour();
    char rgb[48];
    // Decimal components such as "255,128,0", a form that SetControlText accepts back for a colour
    // picker.
    snprintf(rgb, sizeof rgb, "%d,%d,%d", c.Red(), c.Green(), c.Blue());
    Log("INFO: wxColourPickerCtrl - returns value: ", rgb, 2);
    return std::u16string(rgb, rgb + strlen(rgb));
  }
  // A wxAuiToolBar is a wxControl by inheritance, so it has to be excluded by name. The label is
  // still returned when *has is false; GetControlText uses it, while Control_DumpValue prints
  // nothing.
  if (dynamic_cast<wxAuiToolBar*>(w) || !dynamic_cast<wxControl*>(w)) *has = false;
  return Dialog_Units(w->GetLabel());
}

void SetControlText(int bar, int id, const void* bytes, int length, int wide) {
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  std::u16string units = Make_ControlString(bytes, n, wide);
  wxString text = Dialog_Text(units);
  // Numbers from CONTROLBAR_SLOTS up address the frame's status fields, with id as the field. An
  // empty text returns without touching the field.
  if (bar >= CONTROLBAR_SLOTS) {
    if (!units.empty()) Status_FieldText(id, ControlToLocal(units).c_str());
    return;
  }
  wxWindow* w = Bar_Control(bar, id);
  std::string local = Utf8(text);
  if (!w) {
    // Only a negative bar falls back to tooltips; for a real bar a missing control ends the call
    // silently.
    if (bar >= 0) return;
    // The static tooltip table of the dialog that runs: 8-bit texts in the local code page.
    PSDialog* dialog = CurrentPSDialog();
    std::string tip = wide ? ControlToLocal(units) : std::string(static_cast<const char*>(bytes), n);
    if (!FindTip(dialog, id)) {
      Log("WARNING: Not static for tooltip: ", tip, 2);
      return;
    }
    // Tooltip ids lie 1000 above the id of their control: 1005 names the tip of the control with
    // id 5. FindTip has already shown that dialog is not null.
    wxWindow* target = dialog->FindWindow(Dlg_MapId(id - 1000));
    if (!target) {
      Log("WARNING: Not found ID for tooltip: ", tip, 2);
      return;
    }
    Log("INFO: Setting tooltip: ", tip, 2);
    target->UnsetToolTip();
    target->SetToolTip(wxString::FromUTF8(tip.c_str()));
    return;
  }
  if (auto* combo = dynamic_cast<wxComboBox*>(w)) {
    combo->SetValue(text);
    // A read-only combo box accepts only the text of one of its items, so the value is read back.
    // If it did not take, the first item beginning with the text is selected; exact matches need
    // no pass of their own, as SetValue has handled them.
    if (combo->GetValue() != text) {
      int chosen = -1;
      bool found = false;
      for (unsigned i = 0; i < combo->GetCount() && !found; i++) {
        if (combo->GetString(i).StartsWith(text)) {
          chosen = static_cast<int>(i);
          found = true;
        }
      }
      if (found) {
        combo->SetSelection(chosen);
      } else {
        Log("ERROR: ComboBox Not Set Value ", local, 5);
      }
    }
    return;
  }
  if (auto* choice = dynamic_cast<wxChoice*>(w)) {
    int chosen = -1;
    if (SelectMatching(choice, text, &chosen)) {
      choice->SetSelection(chosen);
    } else {
      Log("ERROR: wxChoice Not Set Value ", local, 5);
    }
    return;
  }
  if (auto* list = dynamic_cast<wxListBox*>(w)) {
    int chosen = -1;
    if (SelectMatching(list, text, &chosen)) {
      list->SetSelection(chosen);
    } else {
      Log("ERROR: wxListBox Not Set Value: ", local, 5);
    }
    return;
  }
  if (auto* html = dynamic_cast<wxSimpleHtmlListBox*>(w)) {
    int chosen = -1;
    if (SelectMatching(html, text, &chosen)) {
      html->SetSelection(chosen);
    } else {
      Log("ERROR: wxSimpleHtmlListBox Not Set Value ", local, 5);
    }
    return;
  }
  if (auto* book = dynamic_cast<wxBookCtrlBase*>(w)) {
    for (size_t i = 0; i < book->GetPageCount(); i++) {
      // Page titles must match in full, with no prefix fallback as in the lists. SetSelection
      // sends the page change events, so their handlers run during this call.
      if (book->GetPageText(i) == text) {
        book->SetSelection(i);
        return;
      }
    }
    Log("ERROR: wxBookCtrlBase Not Set Value ", local, 5);
    return;
  }
  if (auto* field = dynamic_cast<wxTextCtrl*>(w)) {
    // A leading character with code 3 is a request, not text: it is stripped and the caret goes to
    // the end with nothing selected. Code 3 followed by "abc" leaves "abc" with the caret at 3.
    if (!text.empty() && text[0] == wxUniChar(3)) {
      field->SetValue(text.Mid(1));
      field->SetInsertionPointEnd();
      long end = field->GetLastPosition();
      field->SetSelection(end, end);
    } else {
      field->SetValue(text);
    }
    return;
  }
  if (auto* button = dynamic_cast<VRLButton*>(w)) {
    button->Set_Text(text);
    return;
  }
  if (auto* generic = dynamic_cast<wxGenericStaticBitmap*>(w)) {
    // SetBitmap can resize the control to fit the new picture, so the size is saved and restored
    // to keep the layout.
    wxSize keep = generic->GetSize();
    generic->SetBitmap(Picture(ControlToLocal(units)));
    generic->SetSize(keep);
    return;
  }
  if (auto* picture = dynamic_cast<wxStaticBitmap*>(w)) {
    picture->SetBitmap(Picture(ControlToLocal(units)));
    return;
  }
  if (auto* bitmapButton = dynamic_cast<wxBitmapButton*>(w)) {
    bitmapButton->SetBitmap(Picture(ControlToLocal(units)), wxLEFT);
    return;
  }
  if (auto* console = dynamic_cast<RUNView*>(w)) {
    // Text set on a console is handed over as a command to execute, not displayed as a label.
    console->Execute(ControlToLocal(units));
    return;
  }
  if (auto* page = dynamic_cast<wxHtmlWindow*>(w)) {
    page->SetPage(text);
    return;
  }
  if (auto* picker = dynamic_cast<wxColourPickerCtrl*>(w)) {
    wxString named = text;
    // A short text starting with a digit is taken as bare components: "255,128,0" becomes
    // "rgb(255,128,0)", which wxColour can parse. Other texts, such as colour names, go through
    // unchanged, and one that cannot be parsed leaves the picker's colour alone.
    if (!text.empty() && text.length() < 16 && text[0] >= '0' && text[0] <= '9') {
      named = "rgb(" + text + ")";
      Log("INFO: wxColourPickerCtrl - adjust color to: ", Utf8(named), 2);
    }
    wxColour c;
    if (c.Set(named)) picker->SetColour(c);
    return;
  }
  w->SetLabel(text);
}

int GetControlText(int bar, int id, void* buffer, int capacity, int wide) {
  size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  if (bar >= CONTROLBAR_SLOTS) {
    std::string field = Status_FieldText(id, nullptr);
    return Put_ControlString(LocalToControl(reinterpret_cast<const uint8_t*>(field.data()), field.size()), buffer,
                             room, wide);
  }
  wxWindow* w = Bar_Control(bar, id);
  if (w) {
    bool has = false;
    return Put_ControlString(Control_Value(w, &has), buffer, room, wide);
  }
  if (bar >= 0) return 0;
  PSDialog* dialog = CurrentPSDialog();
  const PSDialog::TipEntry* entry = FindTip(dialog, id);
  // With no room the call must end here: bytes - 1 below is unsigned and would wrap to a huge
  // count. A null entry also covers the case of no current dialog.
  if (!entry || room == 0) return 0;
  std::string text;
  wxWindow* target = dialog->FindWindow(Dlg_MapId(id - 1000));
  // The live tooltip comes first because SetControlText changes only that, never the static table;
  // the table's text serves when no tooltip is set or it is empty.
  if (target && target->GetToolTip() && !target->GetToolTipText().empty()) {
    text = Utf8(target->GetToolTipText());
  } else {
    text = TipBytes(entry->Text());
  }
  // 8-bit text whatever the buffer: at most capacity - 1 bytes and a zero byte.
  size_t bytes = wide ? room * 2 : room;
  size_t n = std::min(text.size(), bytes - 1);
  memcpy(buffer, text.data(), n);
  static_cast<char*>(buffer)[n] = 0;
  return static_cast<int>(n);
}

void AddBarText(int bar, int id, const void* bytes, int length, int wide) {
  if (bar >= CONTROLBAR_SLOTS) return;
  wxWindow* w = Bar_Control(bar, id);
  if (!w) return;
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  std::u16string units = Make_ControlString(bytes, n, wide);
  wxString text = Dialog_Text(units);
  // Empty text means "remove everything" rather than "append nothing"; a zero or negative length
  // therefore clears the control.
  bool clear = units.empty();
  if (auto* combo = dynamic_cast<wxComboBox*>(w)) {
    if (clear) {
      combo->Clear();
    } else {
      combo->Append(text);
      // The first item added also becomes the current value, so a freshly filled combo box does
      // not start blank; the choice below does the same.
      if (combo->GetCount() == 1) combo->SetValue(text);
    }
  } else if (auto* choice = dynamic_cast<wxChoice*>(w)) {
    if (clear) {
      choice->Clear();
    } else {
      choice->Append(text);
      if (choice->GetCount() == 1) choice->SetSelection(0);
    }
  } else if (auto* list = dynamic_cast<wxListBox*>(w)) {
    if (clear) {
      list->Clear();
    } else {
      list->Append(text);
    }
  } else if (auto* html = dynamic_cast<wxSimpleHtmlListBox*>(w)) {
    if (clear) {
      html->Clear();
    } else {
      html->Append(text);
    }
  } else if (auto* tree = dynamic_cast<wxTreeCtrl*>(w)) {
    if (clear) {
      tree->DeleteAllItems();
      return;
    }
    // The root is made on first use with an empty label, and again after a clear, since
    // DeleteAllItems removes it too.
    if (!tree->GetRootItem().IsOk()) tree->AddRoot(wxString());
    std::string path = wide ? ControlToLocal(units) : std::string(static_cast<const char*>(bytes), n);
    // Three forms: ">" alone attaches the check images, ">A>B" adds B below A with state 1, and
    // "A>B" adds it with state 0. The lone ">" is tested first, or it would be added as an item
    // without a name.
    if (path == ">") {
      // SetStateImageList does not take ownership, so the image list has to outlive the tree.
      if (wxImageList* images = MenuCheckImages()) tree->SetStateImageList(images);
    } else if (path[0] == '>') {
      AddTreePath(tree, path.substr(1), tree->GetRootItem(), 1);
    } else {
      AddTreePath(tree, path, tree->GetRootItem(), 0);
    }
  } else if (auto* field = dynamic_cast<wxTextCtrl*>(w)) {
    if (clear) {
      field->Clear();
    } else {
      field->AppendText(text);
    }
  } else if (auto* page = dynamic_cast<wxHtmlWindow*>(w)) {
    if (clear) {
      page->SetPage(wxString());
    } else {
      page->AppendToPage(text);
    }
  } else {
    w->SetLabel(text);
    Log("ERROR: Unsupported AddBarText: ", Utf8(text), 2);
  }
}

int BarTextForAll(int bar, int id, const PSObject* proc, PSExecFrame* frame) {
  if (bar >= CONTROLBAR_SLOTS) return 0;
  wxWindow* w = Bar_Control(bar, id);
  if (!w) return 0;
  auto* tree = dynamic_cast<wxTreeCtrl*>(w);
  if (!tree) {
    Log("ERROR: BarTextForAll do not support other then TreeCtrl", "", 3);
    return 0;
  }
  return TreeTextForAll(tree, proc, frame);
}

// ---- The window list --------------------------------------------------------------------------

void Control_DumpValue(FILE* out, wxWindow* window) {
  bool has = false;
  std::u16string value = Control_Value(window, &has);
  if (!has) return;
  fprintf(out, "value \"%s\"\n", Shell_QuoteLabel(ControlToLocal(value)).c_str());
}

void Toolbar_DumpLines(FILE* out, wxAuiToolBar* toolbar) {
  wxPoint origin = toolbar->GetScreenPosition();
  for (size_t i = 0; i < toolbar->GetToolCount(); i++) {
    wxAuiToolBarItem* item = toolbar->FindToolByIndex(static_cast<int>(i));
    if (!item) continue;
    // The toolbar's own kinds follow the menu item kinds: control, label, spacer.
    const int kControl = wxITEM_MAX, kLabel = wxITEM_MAX + 1, kSpacer = wxITEM_MAX + 2;
    const char* kind = "tool";
    int k = item->GetKind();
    if (k == kControl) {
      kind = "control";
    } else if (k == kLabel) {
      kind = "label";
    } else if (k == wxITEM_SEPARATOR) {
      kind = "separator";
    } else if (k == kSpacer) {
      kind = item->GetProportion() > 0 ? "stretch" : "spacer";
    }
    wxRect r = toolbar->GetToolRect(item->GetId());
    // Items without an id of their own all share wxID_ANY, so a lookup by id cannot tell them
    // apart. Their rectangle comes from their own sizer item, or is empty when there is none.
    if (item->GetId() == wxID_ANY || r.IsEmpty()) {
      wxSizerItem* s = item->GetSizerItem();
      r = s ? s->GetRect() : wxRect();
    }
    // Positions are in screen coordinates: with the toolbar at 100,50, a tool at 4,2 is printed as
    // 104 52. The number before them is 1 for enabled and 0 for disabled.
    fprintf(out, "tool %d %s \"%s\" \"%s\" %d %d %d %d %d\n", item->GetId(), kind,
            Shell_QuoteLabel(Utf8(item->GetLabel())).c_str(), Shell_QuoteLabel(Utf8(item->GetShortHelp())).c_str(),
            (item->GetState() & wxAUI_BUTTON_STATE_DISABLED) ? 0 : 1, origin.x + r.x, origin.y + r.y, r.width, r.height);
  }
}
