// Control bars on the GUI library: the slots' windows, toolbars from templates and dictionaries,
// showing and hiding, the control operators, the deferred dialog bars, the saved layout's
// toolbar sizes and the font faces.
#include "shell/toolbars.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include <wx/aui/aui.h>
#include <wx/aui/auibar.h>
#include <wx/fontenum.h>
#include <wx/wx.h>

#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/dialogcore.h"
#include "shell/dictdialog.h"
#include "shell/dlgtemplate.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "shell/guimap.h"
#include "shell/guiset.h"
#include "shell/icons.h"
#include "shell/menus.h"
#include "shell/psdialog.h"
#include "shell/shell.h"
#include "shell/vrlbutton.h"

namespace {

// Turns bar definitions into windows: SetBar takes a binary template, SetBar_Dict a dictionary,
// and the result is an AUI toolbar or a PSDialog kept in the bar's ControlBars slot.
// BeginDefinition empties the slot, a builder makes the window and FinishDefinition shows it again
// if it replaced one. Dialog bars defined before the frame is shown wait for Create_ControlBars.
// Clicks return through Toolbar_Command and ControlBar_Event as script events. AutoUpdateBars is
// held at 0 while a bar is redefined or two are toggled, so that the layout is done once.
const DialogKeyIds& K = DialogKeys;

void Log(const char* prefix, const char* text, int level) { Shell_Log(prefix, text, level); }
void LogBar(const char* prefix, int bar, int level) {
  char text[32];
  snprintf(text, sizeof text, "#%d", bar);
  Log(prefix, text, level);
}

wxString Local(const std::string& bytes) {
  return Dialog_Text(LocalToControl(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

wxString TipText(const std::string& bytes) { return Local(bytes); }

// False when no usable picture came back; the callers then drop the element, or in the dictionary
// form fall back to a button with the label.
bool IconImage(const char* description, wxImage& image) {
  Get_IconBitmap(image, "Icon", description);
  return image.IsOk();
}

wxFrame* Frame() { return Shell_Frame(); }
bool FrameShown() { return Frame() && Frame()->IsShown(); }

void UpdateLayout() {
  if (wxAuiManager* mgr = Frame_Manager()) mgr->Update();
}

// Slots hold untyped pointers, so the cast goes to wxWindow first and only then asks for the real
// class. A dialog bar or an empty slot gives null.
wxAuiToolBar* AsToolbar(void* window) { return dynamic_cast<wxAuiToolBar*>(static_cast<wxWindow*>(window)); }

// A toolbar's window that was given up: out of the manager, then gone.
void DestroyToolbar(wxAuiToolBar* toolbar) {
  if (!toolbar) return;
  if (wxAuiManager* mgr = Frame_Manager()) {
    // GetPane answers an unknown window with an empty pane, hence the IsOk test. Detaching has to
    // come before Destroy, or the manager would keep a pointer to a window that is gone and use it
    // at its next Update.
    if (mgr->GetPane(toolbar).IsOk()) mgr->DetachPane(toolbar);
  }
  // The slot is cleared here and not left to the destroy handler, so that no lookup finds the
  // toolbar from this point on.
  for (ControlBarSlot& slot : ControlBars)
    if (slot.window == toolbar) slot.window = nullptr;
  toolbar->Destroy();
}

// The toolbar a window belongs to: itself, or the toolbar its parent is.
wxAuiToolBar* ToolbarOf(wxWindow* w) {
  // Looks one level up only: a control placed directly in the toolbar is found, a window nested
  // inside such a control is not.
  if (!w) return nullptr;
  if (auto* t = dynamic_cast<wxAuiToolBar*>(w)) return t;
  return dynamic_cast<wxAuiToolBar*>(w->GetParent());
}

void OnRightClick(wxAuiToolBarEvent& e) {
  auto* toolbar = ToolbarOf(dynamic_cast<wxWindow*>(e.GetEventObject()));
  char text[160];
  wxPoint at = e.GetClickPoint();
  snprintf(text, sizeof text, "OnRightClick(%p,%d) id=%d, x=%d, y=%d", e.GetEventObject(), e.GetId(), e.GetToolId(),
           at.x, at.y);
  Log("INFO: ", text, 2);
  if (!toolbar) return;
  wxRect r = toolbar->GetScreenRect();
  // The anchor is the whole toolbar, not the tool that was hit. GetRight and GetBottom name the
  // last pixel inside, so 1 is added: a toolbar at x 10 and 100 wide has GetRight 109 and gets
  // right = 110.
  PopupAnchor.left = r.x;
  PopupAnchor.top = r.y;
  PopupAnchor.right = r.GetRight() + 1;
  PopupAnchor.bottom = r.GetBottom() + 1;
  // The offset sets a right click apart from a plain one: a tool with id 120 is reported here with
  // 620, while Toolbar_Command reports 120.
  ControlBar_Event(toolbar, e.GetId() + 500);
}

// The toolbar's own events: its tools, and the command events of the controls placed in it.
void BindToolbar(wxAuiToolBar* toolbar) {
  // AUI tools have no window of their own and report as menu commands, so an event without a
  // source window is taken as the toolbar's.
  toolbar->Bind(wxEVT_MENU, [toolbar](wxCommandEvent& e) {
    wxWindow* source = dynamic_cast<wxWindow*>(e.GetEventObject());
    if (!Toolbar_Command(source ? source : toolbar, e.GetId())) e.Skip();
  });
  // Command events climb from child to parent, so the parent test lets through only controls
  // standing directly in this toolbar. Everything else is skipped and goes on to the next handler.
  auto control = [toolbar](wxCommandEvent& e) {
    wxWindow* source = dynamic_cast<wxWindow*>(e.GetEventObject());
    if (!source || source->GetParent() != toolbar || !Toolbar_Command(source, e.GetId())) e.Skip();
  };
  toolbar->Bind(wxEVT_BUTTON, control);
  toolbar->Bind(wxEVT_CHOICE, control);
  toolbar->Bind(wxEVT_COMBOBOX, control);
  toolbar->Bind(wxEVT_CHECKBOX, control);
  toolbar->Bind(wxEVT_TEXT, control);
  toolbar->Bind(wxEVT_AUITOOLBAR_RIGHT_CLICK, OnRightClick);
}

// A new AUI toolbar of the frame with 24 x 24 tools, or null after its line.
wxAuiToolBar* NewToolbar(wxWindow* parent, long style, const char* who) {
  auto* toolbar = new wxAuiToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style);
  if (!toolbar->GetHandle()) {
    Log(who, "new wxAuiToolBar failed.", 5);
    delete toolbar;
    return nullptr;
  }
  toolbar->SetToolBitmapSize(wxSize(24, 24));
  BindToolbar(toolbar);
  // The slot forgets a toolbar that goes with its frame.
  toolbar->Bind(wxEVT_DESTROY, [toolbar](wxWindowDestroyEvent& e) {
    // Destroy events also climb from the child controls, so without this test the loss of one
    // button would make the slot forget a toolbar that still lives.
    if (e.GetEventObject() == toolbar)
      for (ControlBarSlot& slot : ControlBars)
        if (slot.window == toolbar) slot.window = nullptr;
    e.Skip();
  });
  return toolbar;
}

// Measures the window's own font to get the pixel base for dialog units: the average character
// width of the sample text and the line height. A sample 364 pixels wide gives 364 / 52 = 7. Both
// divisions of work depend on it: template sizes here and the layout context of dictionary
// controls.
void BaseUnits(wxWindow* w, int* xBase, int* yBase) {
  wxClientDC dc(w);
  dc.SetFont(w->GetFont());
  wxCoord tw = 0, th = 0;
  dc.GetTextExtent(kDlg_BaseUnitText, &tw, &th);
  *xBase = tw / 52;
  *yBase = th;
}

// Works against Refilled: with the refill flag off the old toolbar is destroyed here, with it on
// it is left for Refilled to empty and return. After this call, old may be used only in refill
// mode.
void ReplaceOld(wxAuiToolBar* old, const char* who) {
  if (!old || Toolbar_BuildMode.refill) return;
  Log(who, "DESTROY PREVIOUS TOOLBAR", 3);
  DestroyToolbar(old);
}

// The old toolbar emptied for filling again (ToolbarBuildMode.refill), or null.
wxAuiToolBar* Refilled(wxAuiToolBar* old) {
  if (!old || !Toolbar_BuildMode.refill) return nullptr;
  old->ClearTools();
  // Lifts the size limit of the former contents, which would otherwise bound the new ones.
  old->SetMaxSize(wxDefaultSize);
  return old;
}

// The last part of a bar definition (both forms): the window shown again, the layout, the log.
void FinishDefinition(int bar, bool redefined, int remembered, const char* who) {
  ControlBarSlot& slot = ControlBars[bar];
  if (slot.window) {
    // Runs while AutoUpdateBars is still 0 for a redefined bar, so ShowBar only marks the pane and
    // the single layout pass follows after the value is restored.
    if (redefined) ShowBar(bar);
    AutoUpdateBars = remembered;
    if (AutoUpdateBars && redefined) UpdateLayout();
    Log(who, "End.", 1);
  } else {
    AutoUpdateBars = remembered;
    Log("ERROR: ", "Control bar was not created ...", 1);
  }
}

// What a redefinition does first: the old bar hidden, the old toolbar handed back for replacing.
wxAuiToolBar* BeginDefinition(int bar, bool* redefined) {
  ControlBarSlot& slot = ControlBars[bar];
  *redefined = slot.window || slot.templateCopy;
  if (*redefined) {
    AutoUpdateBars = 0;
    // Hidden while the slot still points at the window, since HideBar finds it through the slot.
    HideBar(bar);
  }
  delete[] slot.templateCopy;
  slot.templateCopy = nullptr;
  slot.templateLength = 0;
  slot.dictionary = nullptr;
  // The toolbar is returned instead of destroyed, because in refill mode the builder fills the
  // same window again.
  wxAuiToolBar* old = slot.kind != BAR_DIALOG ? AsToolbar(slot.window) : nullptr;
  // A dialog bar that is defined again goes (after the event that may run in it: a top-level
  // window is destroyed in the idle time).
  if (!old && slot.window) {
    if (auto* dialog = dynamic_cast<PSDialog*>(static_cast<wxWindow*>(slot.window)); dialog && !dialog->IsModal())
      dialog->Destroy();
  }
  slot.window = nullptr;
  return old;
}

}  // namespace

// ---- Lookups -----------------------------------------------------------------------------------

wxWindow* Bar_Window(int bar) {
  if (bar < 0) return static_cast<wxWindow*>(CurrentDialog);
  if (bar < CONTROLBAR_SLOTS) return static_cast<wxWindow*>(ControlBars[bar].window);
  return nullptr;
}

// Finds real child windows only. A tool drawn by the AUI toolbar is no window, so the operators
// that come through here do nothing for it; ShowOrEnable handles tools by itself.
wxWindow* Bar_Control(int bar, int id) {
  wxWindow* window = Bar_Window(bar);
  return window ? window->FindWindow(Dlg_MapId(id)) : nullptr;
}

// ---- Toolbars ----------------------------------------------------------------------------------

ToolbarBuildMode Toolbar_BuildMode;

// The pane is added hidden, and FinishDefinition or ShowBar brings it up. Its name, such as
// toolbar_3, is what a saved layout matches panes by, so changing the format would cut old layouts
// off from their bars.
void Add_ToolbarPane(wxFrame* frame, wxAuiToolBar* toolbar, int bar, bool bottom) {
  if (!Toolbar_BuildMode.pane) return;
  wxAuiManager* mgr = frame ? wxAuiManager::GetManager(frame) : nullptr;
  // Falls back to the main frame's manager when the given frame has none; with no manager at all
  // the toolbar exists but is in no layout.
  if (!mgr) mgr = Frame_Manager();
  if (!mgr || !toolbar) return;
  wxAuiPaneInfo info;
  info.Name(wxString::Format("toolbar_%d", bar)).Caption(wxString::Format("User toolbar %d", bar)).ToolbarPane();
  info.LeftDockable(true).RightDockable(true);
  if (bottom) {
    info.Bottom();
  } else {
    // The slot number serves as the row, so bars with different numbers start in rows of their
    // own, the lower numbers nearer the top edge.
    info.Top().Row(bar);
  }
  mgr->AddPane(toolbar, info);
  mgr->GetPane(toolbar).Hide();
  mgr->Update();
}

namespace {

// The template items as toolbar elements (the counter: the elements added).
int Build_ToolbarItems(wxAuiToolBar* toolbar, const std::vector<DlgItem>& items, int bar, int* helpToolId) {
  int xBase = 0, yBase = 0;
  BaseUnits(toolbar, &xBase, &yBase);
  int count = 0;
  for (const DlgItem& item : items) {
    std::string cls = Dlg_ClassName(item), title = Wide2Bytes(item.title);
    int id = item.id < 0 ? wxID_ANY : Dlg_MapId(item.id);
    wxSize size(Dlg_UnitsX(item.cx, xBase), Dlg_UnitsY(item.cy, yBase));
    std::string tip = Get_ControlBarTip(bar, id);
    wxControl* control = nullptr;
    unsigned char first = title.empty() ? 0 : static_cast<unsigned char>(title[0]);
    if (strcasecmp(cls.c_str(), "VRL:Button") == 0) {
      // The text after 'B' names the icon and ends at the first line break or dot: "BOpen.x" asks
      // for the icon "Open" and also shows "Open" as the label.
      if (first == 'B') {
        std::string rest = title.substr(1);
        rest = rest.substr(0, rest.find('\n'));
        rest = rest.substr(0, rest.find('.'));
        // A Help item makes no tool on the bar. Its id goes back to the caller, which puts the
        // entry in the overflow menu.
        if (rest == "Help" || rest.rfind("Help;", 0) == 0) {
          *helpToolId = item.id;
          continue;
        }
        wxImage image;
        if (IconImage(rest.c_str(), image)) {
          toolbar->AddTool(id, Local(rest), wxBitmap(image), TipText(tip));
          count++;
        }
        continue;
      }
      // The text after the letter becomes the label: "TClose" gives a button "Close". The bare
      // forms "T*" and "t*", and titles with other first letters, add nothing.
      if ((first == 'T' || first == 't') && title != "T*" && title != "t*")
        control = new wxButton(toolbar, id, Local(title.substr(1)));
      if (!control) continue;
    } else if (strcasecmp(cls.c_str(), "Static") == 0) {
      // A static item serves as a divider. Before the first element there is nothing to divide, so
      // it is dropped there.
      if (count > 0) toolbar->AddSeparator();
      continue;
    } else if (strcasecmp(cls.c_str(), "Edit") == 0) {
      uint32_t s = item.style;
      // This bit turns the edit field into plain text on the bar, and none of the style bits below
      // apply to it.
      if (s & 0x0800) {
        control = new wxStaticText(toolbar, id, Local(title), wxDefaultPosition, size);
      } else {
        long style = 0;
        if (s & 2) style |= wxTE_RIGHT;
        if (s & 1) style |= wxTE_CENTRE;
        if (s & 4) style |= wxTE_MULTILINE;
        if (s & 0x20) style |= wxTE_PASSWORD;
        if (s & 0x100) style |= wxTE_NOHIDESEL;
        if (s & 0x1000) style |= wxTE_PROCESS_ENTER;
        control = new wxTextCtrl(toolbar, id, Local(title), wxDefaultPosition, size, style);
      }
    } else if (strcasecmp(cls.c_str(), "Button") == 0) {
      // The low four bits select the kind of button, and several values share one control: 2 and 3
      // both give a two-state box, 5 and 6 a three-state one. Values not listed leave control
      // null, so the item is dropped.
      unsigned type = item.style & 0xF;
      switch (type) {
        case 0:
        case 1:
          control = new wxButton(toolbar, id, Local(title), wxDefaultPosition, size);
          break;
        case 2:
        case 3:
          control = new wxCheckBox(toolbar, id, Local(title), wxDefaultPosition, size, wxCHK_2STATE);
          break;
        case 5:
        case 6:
          control = new wxCheckBox(toolbar, id, Local(title), wxDefaultPosition, size,
                                   wxCHK_3STATE | wxCHK_ALLOW_3RD_STATE_FOR_USER);
          break;
        case 4:
        case 9:
          control = new wxRadioButton(toolbar, id, Local(title), wxDefaultPosition, size);
          break;
        case 7:
          control = new wxStaticBox(toolbar, id, Local(title), wxDefaultPosition, size);
          break;
        case 8:
        case 11:
          if (first == 'B' || first == 'b') {
            wxImage image;
            // The break leaves the whole switch with control still null, so a button without its
            // picture is dropped.
            if (!IconImage(title.c_str() + 1, image)) break;
            control = new wxBitmapButton(toolbar, id, wxBitmap(image), wxDefaultPosition, wxDefaultSize,
                                         first == 'b' ? wxBORDER_NONE : wxBU_AUTODRAW);
          } else {
            control = new wxButton(toolbar, id, Local(title), wxDefaultPosition, size);
          }
          break;
        default:
          break;
      }
    } else if (strcasecmp(cls.c_str(), "ComboBox") == 0) {
      // The height in the template is not used: a base height of 16 gives 16 * 3 / 2 = 24 pixels.
      // The list starts empty.
      control = new wxChoice(toolbar, id, wxDefaultPosition, wxSize(size.x, yBase * 3 / 2));
    } else {
      Log("ERROR: Ignored Toolbar element of class ", cls.c_str(), 5);
      continue;
    }
    if (!control) continue;
    if (!tip.empty()) control->SetToolTip(TipText(tip));
    toolbar->AddControl(control, wxString());
    count++;
  }
  return count;
}

}  // namespace

// Builds a toolbar from a binary dialog template, or returns null when the template is missing or
// cannot be parsed. The frame is the parent when none is given. Unlike the dictionary form, it
// does not ask for at least one element: a template without usable items still gives an empty
// toolbar.
wxAuiToolBar* wxCreateToolbarIndirect(wxWindow* parent, wxAuiToolBar* old, const uint8_t* templ, int length, int bar,
                                      bool bottom) {
  // The old toolbar goes whatever becomes of the new one: the slot forgets it.
  ReplaceOld(old, "INFO: wxCreateToolbarIndirect - ");
  if (!templ || length <= 0) return nullptr;
  DlgLog log;
  DlgTemplate parsed;
  bool ok = Parse_DlgTemplate(templ, static_cast<size_t>(length), &parsed, &log);
  Dialog_LogLines(log);
  if (!ok) return nullptr;
  if (!parent) parent = Frame();
  wxAuiToolBar* toolbar = Refilled(old);
  if (!toolbar) {
    if (!parent) return nullptr;
    toolbar = NewToolbar(parent, wxAUI_TB_OVERFLOW, "ERROR: wxCreateToolbarIndirect - ");
  }
  if (!toolbar) return nullptr;
  int helpToolId = 0;
  Build_ToolbarItems(toolbar, parsed.items, bar, &helpToolId);
  // The overflow menu gets a separator in each case and the help entry only when an item asked for
  // it. Nothing is put before the hidden tools.
  wxAuiToolBarItemArray prepend, append;
  wxAuiToolBarItem separator;
  separator.SetKind(wxITEM_SEPARATOR);
  append.Add(separator);
  if (helpToolId != 0) {
    wxAuiToolBarItem help;
    help.SetKind(wxITEM_NORMAL);
    help.SetId(helpToolId);
    help.SetLabel("About this toolbar...");
    wxImage image;
    Get_IconBitmap(image, "Icon", "Help");
    if (image.IsOk()) help.SetBitmap(wxBitmap(image));
    append.Add(help);
  }
  toolbar->SetCustomOverflowItems(prepend, append);
  // Realize computes the sizes from the elements added so far, so it comes after the last one and
  // before the pane takes over the toolbar.
  toolbar->Realize();
  Add_ToolbarPane(Frame(), toolbar, bar, bottom);
  return toolbar;
}

// Builds a toolbar from a dictionary whose Childs array lists the elements. It needs at least one
// tool or control: separators, labels and spacers are not counted, so a bar made of those alone is
// given up. Failures are logged and return null.
wxAuiToolBar* wxPS_AuiToolbar(const PSDict* dict, wxWindow* parent, wxAuiToolBar* old, int bar, bool bottom) {
  static const char kWho[] = "ERROR: wxPS_AuiToolbar - ";
  // The key names have to be interned before the first lookup, because the keys are compared as
  // name numbers and not as text.
  Intern_DialogKeys();
  if (!parent) parent = Frame();
  ReplaceOld(old, "INFO: wxPS_AuiToolbar - ");
  if (!dict) return nullptr;
  wxAuiToolBar* toolbar = Refilled(dict ? old : nullptr);
  const bool reused = toolbar != nullptr;
  if (!toolbar) {
    if (!parent) return nullptr;
    // Used when the dictionary has no Style entry; a Style given there takes the place of this
    // default and does not add to it.
    int style = wxAUI_TB_OVERFLOW;
    Dlg_Int(dict, K.Style, &style);
    toolbar = NewToolbar(parent, Dlg_Bits(style), kWho);
  }
  if (!toolbar) return nullptr;
  const PSObject* childs = Dlg_Get(dict, K.Childs);
  if (!childs) {
    Log(kWho, "Childs key missed", 5);
    toolbar->Destroy();
    return nullptr;
  }
  if (PS_type(childs) != PS_ARRAY && PS_type(childs) != PS_PACKEDARRAY) {
    Log(kWho, "Invalid type of Childs", 5);
    toolbar->Destroy();
    return nullptr;
  }
  int xBase = 0, yBase = 0;
  BaseUnits(toolbar, &xBase, &yBase);
  if (childs->length == 0) {
    Log("ERROR: wxPS_AuiToolbar - ", "Fail End", 4);
    toolbar->Destroy();
    return nullptr;
  }
  // Ids 1 and 2 become the dialog's OK and Cancel ids, and any other stays: 5 remains 5. A tool
  // without an ID entry keeps -1.
  auto mapped = [](int id) { return id == 1 ? DLG_ID_OK : id == 2 ? DLG_ID_CANCEL : id; };
  int count = 0;
  for (int i = 0; i < childs->length; i++) {
    const PSObject& e = childs->value.elements[i];
    int type = PS_type(&e);
    // The type of the array element decides what it becomes: a name, whatever its text, is a
    // separator, a string a label, an integer a space and a dictionary a tool or control.
    if (type == PS_NAME) {
      toolbar->AddSeparator();
    } else if (type == PS_STRING) {
      std::string text(reinterpret_cast<const char*>(e.value.bytes), e.length);
      toolbar->AddLabel(wxID_ANY, Dialog_Text(Make_ControlString(text.data(), text.size(), 0)));
    } else if (type == PS_INTEGER) {
      int m = e.value.i;
      // One integer carries two meanings: 12 is a fixed gap of 12 pixels, while 2500 is a
      // stretching space of proportion 2, as the division drops the rest.
      if (m >= 1000) {
        toolbar->AddStretchSpacer(m / 1000);
      } else {
        toolbar->AddSpacer(m);
      }
    } else if (type == PS_DICT) {
      const PSDict* item = e.value.dict;
      const PSObject* t = Dlg_Get(item, K.Type);
      // A missing Type, or one that is not a name, means a tool. The other branch can therefore
      // rely on a Type that is a name.
      bool tool = !t || PS_type(t) != PS_NAME || t->value.u == K.Tool;
      if (tool) {
        int id = -1;
        Dlg_Int(item, K.ID, &id);
        id = mapped(id);
        std::string label, tip, icon;
        Dlg_String(item, K.Label, &label);
        Dlg_String(item, K.Tip, &tip);
        bool hasIcon = Dlg_String(item, K.Icon, &icon);
        wxImage image;
        wxString wlabel = Dialog_Text(Make_ControlString(label.data(), label.size(), 0));
        wxString wtip = Dialog_Text(Make_ControlString(tip.data(), tip.size(), 0));
        // The icon has precedence. Without a usable one the label makes an ordinary button, and
        // with neither the element is logged and left out.
        if (hasIcon && IconImage(icon.c_str(), image)) {
          toolbar->AddTool(id, wlabel, wxBitmap(image), wtip);
          count++;
        } else if (!label.empty()) {
          auto* button = new wxButton(toolbar, id, wlabel);
          if (!button->GetHandle()) {
            Log("ERROR: wxPS_AuiToolbar - can't create button with label ", label.c_str(), 5);
            delete button;
            continue;
          }
          if (!tip.empty()) button->SetToolTip(wtip);
          toolbar->AddControl(button, wlabel);
          count++;
        } else {
          Log("ERROR: wxPS_AuiToolbar - no icon ", icon.c_str(), 5);
        }
      } else {
        LayoutContext ctx{xBase, yBase, 0, 0, 0, 0, 0};
        const char* typeName = PS_namestring(t->value.u);
        // Other types go through the control maker used for dictionaries, with the toolbar as
        // parent and its base units for the sizes.
        wxWindow* made = wxPS_Control(item, toolbar, &ctx);
        if (!made) {
          Log("ERROR: wxPS_AuiToolbar - can't create child: ", typeName, 5);
        } else if (auto* control = dynamic_cast<wxControl*>(made)) {
          toolbar->AddControl(control, wxString());
          count++;
        } else {
          Log("ERROR: wxPS_AuiToolbar - not wxControl child ", typeName, 5);
          // AddControl takes only a wxControl. Another kind of window already is a child of the
          // toolbar and has to be removed, or it would stay there outside the arrangement.
          made->Destroy();
        }
      }
    } else {
      Log("WARNING: wxPS_AuiToolbar - ", "skip item of invalid type", 4);
    }
  }
  if (count < 1) {
    Log("ERROR: wxPS_AuiToolbar - ", "Fail End", 4);
    toolbar->Destroy();
    return nullptr;
  }
  // Extension is optional and fills the overflow menu: a name gives a separator, a dictionary an
  // entry. The entries follow the hidden tools, as prepend stays empty.
  if (const PSObject* ext = Dlg_Array(dict, K.Extension)) {
    wxAuiToolBarItemArray prepend, append;
    for (int i = 0; i < ext->length; i++) {
      const PSObject& e = ext->value.elements[i];
      wxAuiToolBarItem entry;
      if (PS_type(&e) == PS_NAME) {
        entry.SetKind(wxITEM_SEPARATOR);
      } else if (PS_type(&e) == PS_DICT) {
        const PSDict* item = e.value.dict;
        int id = -1;
        Dlg_Int(item, K.ID, &id);
        std::string label, tip, icon;
        Dlg_String(item, K.Label, &label);
        Dlg_String(item, K.Tip, &tip);
        entry.SetKind(wxITEM_NORMAL);
        entry.SetId(mapped(id));
        entry.SetLabel(Dialog_Text(Make_ControlString(label.data(), label.size(), 0)));
        entry.SetShortHelp(Dialog_Text(Make_ControlString(tip.data(), tip.size(), 0)));
        wxImage image;
        if (Dlg_String(item, K.Icon, &icon) && IconImage(icon.c_str(), image)) entry.SetBitmap(wxBitmap(image));
      } else {
        Log("WARNING: wxPS_AuiToolbar - ", "skip item of invalid type", 4);
        continue;
      }
      append.Add(entry);
    }
    toolbar->SetCustomOverflowItems(prepend, append);
  }
  toolbar->Realize();
  if (!reused) Log("INFO: wxPS_AuiToolbar - ", "AddToolBar", 3);
  Add_ToolbarPane(Frame(), toolbar, bar, bottom);
  return toolbar;
}

// Maps the window back to its slot number and raises the script event with the id and that number.
// A window in no slot raises nothing. SetBar and SetBar_Dict fill the slot only after the builder
// returns, so events that controls send while a toolbar is being built do not reach the script.
void ControlBar_Event(wxWindow* window, int id) {
  if (!window) return;
  for (int b = 0; b < CONTROLBAR_SLOTS; b++) {
    if (ControlBars[b].window != window) continue;
    ScrEvent(nullptr, "ControlBar", 2, Dlg_UnmapId(id), b);
    return;
  }
}

// Returns false only when the source belongs to no toolbar, and the handler then passes the event
// on. Otherwise the command counts as handled, even if no slot holds the toolbar.
bool Toolbar_Command(wxWindow* source, int id) {
  wxAuiToolBar* toolbar = ToolbarOf(source);
  if (!toolbar) return false;
  char text[160];
  snprintf(text, sizeof text, "OnToolbarAction(%p,%d);", static_cast<void*>(source), id);
  Log("INFO: ", text, 2);
  wxFrame* frame = Frame();
  snprintf(text, sizeof text, "wxTheFrame = %p, ->GetMenuBar() = %p, Last_Menu=%p", static_cast<void*>(frame),
           frame ? static_cast<void*>(frame->GetMenuBar()) : nullptr, Menu_LastTracked());
  Log("INFO: ", text, 2);
  // The tool's rectangle is relative to the toolbar and is moved to screen coordinates: an origin
  // at x 100 and a tool at x 30, 24 wide, give left 130 and right 154.
  wxRect tool = toolbar->GetToolRect(id);
  wxPoint origin = toolbar->GetScreenPosition();
  PopupAnchor.left = origin.x + tool.x;
  PopupAnchor.top = origin.y + tool.y;
  PopupAnchor.right = PopupAnchor.left + tool.width;
  PopupAnchor.bottom = PopupAnchor.top + tool.height;
  // Stands for a floating toolbar or one without a pane. For a docked one, the switch picks the
  // side that faces into the frame, so a bar on the right opens its popups to the left.
  PopupAnchor.mode = POPUP_BELOW;
  if (wxAuiManager* mgr = Frame_Manager()) {
    wxAuiPaneInfo& pane = mgr->GetPane(toolbar);
    if (pane.IsOk() && !pane.IsFloating()) {
      switch (pane.dock_direction) {
        case wxAUI_DOCK_TOP: PopupAnchor.mode = POPUP_BELOW; break;
        case wxAUI_DOCK_RIGHT: PopupAnchor.mode = POPUP_LEFT; break;
        case wxAUI_DOCK_BOTTOM: PopupAnchor.mode = POPUP_ABOVE; break;
        case wxAUI_DOCK_LEFT: PopupAnchor.mode = POPUP_RIGHT; break;
        default: break;
      }
    }
  }
  ControlBar_Event(toolbar, id);
  // The placement holds only while the script handles this command; a popup opened later must not
  // be tied to this tool.
  PopupAnchor.mode = POPUP_NONE;
  return true;
}

// ---- Bars ----------------------------------------------------------------------------------------

void SetBar(int bar, const uint8_t* templ, int length) {
  if (bar < 0 || bar >= CONTROLBAR_SLOTS) return;
  Log("INFO: SetBar ", "Begin.", 1);
  // Read before BeginDefinition, which may set it to 0; read afterwards, the old value would be
  // lost and automatic layout would stay off.
  int remembered = AutoUpdateBars;
  bool redefined = false;
  wxAuiToolBar* old = BeginDefinition(bar, &redefined);
  ControlBarSlot& slot = ControlBars[bar];
  if (templ && length > 0) {
    // The slot owns this copy until the next definition, where BeginDefinition frees it.
    // Create_ControlBars may need the bytes long after this call.
    slot.templateCopy = new uint8_t[static_cast<size_t>(length)];
    memcpy(slot.templateCopy, templ, static_cast<size_t>(length));
    slot.templateLength = length;
  }
  DlgLog log;
  DlgHeader header;
  // Only the header is read at this point, as it is enough to choose the form. A result of 0 means
  // there is no readable header, and the bar then counts as a dialog.
  size_t first = slot.templateCopy ? Parse_DlgHeader(slot.templateCopy, static_cast<size_t>(length), &header, &log) : 0;
  Dialog_LogLines(log);
  slot.kind = BAR_DIALOG;
  if (first && (header.style & DLG_WS_CHILD)) {
    slot.kind = BAR_TOOLBAR;
    // The bits are taken out of the parsed header: the script's string is its own.
    if (header.style & DLG_WS_GROUP) {
      slot.kind = BAR_TOOLBAR_BOTTOM;
      Log("WARNING: ", "Force Bar Adjustment by WS_GROUP", 1);
      header.style &= ~DLG_WS_GROUP;
    }
    if (header.style & DLG_DS_LOCALEDIT) {
      Log("WARNING: ", "Force Bar Alignment by DS_LOCALEDIT", 1);
      header.style &= ~DLG_DS_LOCALEDIT;
    }
  }
  if (slot.kind != BAR_DIALOG) {
    slot.window = wxCreateToolbarIndirect(Frame(), old, slot.templateCopy, slot.templateLength, bar,
                                          slot.kind == BAR_TOOLBAR_BOTTOM);
  } else {
    // A dialog bar does not replace an old toolbar: that one goes now.
    if (old) DestroyToolbar(old);
    // Before the frame is shown the template just stays in the slot, and Create_ControlBars makes
    // the dialog from it. The log then says that no bar was created, which is expected at that
    // stage.
    if (FrameShown() && slot.templateCopy) {
      PSObject none = PS_makenull();
      auto* dialog = new PSDialog(Frame(), slot.templateCopy, slot.templateLength, none, none);
      if (dialog->made) {
        slot.window = dialog;
        Set_ToolTips(bar);
      } else {
        delete dialog;
      }
    }
  }
  FinishDefinition(bar, redefined, remembered, "INFO: SetBar ");
}

// The dictionary counterpart of SetBar. Is_ToolbarDict decides the form, and a null dictionary is
// ignored without touching the bar, whereas null bytes in SetBar empty it.
void SetBar_Dict(int bar, const PSDict* dict) {
  if (bar < 0 || bar >= CONTROLBAR_SLOTS || !dict) return;
  Log("INFO: SetBar_Dict ", "Begin.", 1);
  int remembered = AutoUpdateBars;
  bool redefined = false;
  wxAuiToolBar* old = BeginDefinition(bar, &redefined);
  ControlBarSlot& slot = ControlBars[bar];
  slot.kind = Is_ToolbarDict(dict) ? BAR_TOOLBAR : BAR_DIALOG;
  // Only a dictionary that no restore can take away is kept for later rebuilding.
  bool lasting = dict->savelevel == 0;
  // A dictionary at a deeper save level is used for building right now but is not remembered,
  // because a restore could free it while the slot still pointed there.
  if (lasting) slot.dictionary = const_cast<PSDict*>(dict);
  if (slot.kind == BAR_TOOLBAR) {
    slot.window = wxPS_AuiToolbar(dict, Frame(), old, bar, false);
  } else {
    if (old) DestroyToolbar(old);
    if (FrameShown()) {
      auto* dialog = new PSDialog(Frame(), dict, PS_makenull(), true);
      if (dialog->made) {
        slot.window = dialog;
      } else {
        delete dialog;
      }
    } else if (!lasting) {
      char text[64];
      snprintf(text, sizeof text, "#%d (save level %d)", bar, dict->savelevel);
      Log("ERROR: SetBar_Dict - a dialog bar's dictionary made after save is refused: ", text, 5);
    }
  }
  FinishDefinition(bar, redefined, remembered, "INFO: SetBar_Dict ");
}

void ShowBar(int bar) {
  wxFrame* frame = Frame();
  // Numbers from CONTROLBAR_SLOTS upwards mean the status bar. It is no AUI pane, so the frame is
  // sent a size event to make room for it.
  if (bar >= CONTROLBAR_SLOTS) {
    if (wxStatusBar* status = Frame_StatusBar()) {
      status->Show();
      if (frame) frame->SendSizeEvent();
    }
    if (AutoUpdateBars) UpdateLayout();
    return;
  }
  if (bar < 0) return;
  wxWindow* window = Bar_Window(bar);
  if (!window) {
    LogBar("ERROR: Undefined control bar ", bar, 5);
    return;
  }
  if (auto* toolbar = dynamic_cast<wxAuiToolBar*>(window)) {
    if (wxAuiManager* mgr = Frame_Manager()) {
      wxAuiPaneInfo& pane = mgr->GetPane(toolbar);
      // Show only marks the pane; the change is seen after the manager's Update. With
      // AutoUpdateBars at 0, the caller has to do that.
      if (pane.IsOk()) pane.Show();
    }
    if (AutoUpdateBars) UpdateLayout();
    return;
  }
  LogBar("INFO: Show+Raise Generic dialog ", bar, 2);
  bool shown;
  auto* dialog = dynamic_cast<PSDialog*>(window);
  if (dialog) {
    shown = ShowWithAdjust(dialog, true);
  } else {
    shown = window->Show();
    LogBar("ERROR: Can't access dialog class, use wxControl ..., ", bar, 5);
  }
  if (!shown) LogBar("ERROR: Control bar -> Show(1) returns FALSE, ", bar, 5);
  // A dialog bar may already be open behind other windows, so it is brought to the front even if
  // Show changed nothing.
  window->Raise();
  window->Refresh();
  if (!window->IsShown()) LogBar("ERROR: Control bar was not shown", bar, 5);
  if (dialog && dialog->IsIconized()) LogBar("ERROR: Control bar was Iconized", bar, 5);
  if (window->IsFrozen()) {
    LogBar("ERROR: Control bar was frozen", bar, 5);
    window->Thaw();
  }
}

// Unlike ShowBar, it accepts a negative number, meaning the current dialog. For toolbars only the
// pane is hidden; the window and its slot stay, so ShowBar can bring the bar back.
void HideBar(int bar) {
  if (bar < 0) {
    auto* current = static_cast<wxWindow*>(CurrentDialog);
    if (!current) return;
    auto* dialog = dynamic_cast<wxDialog*>(current);
    if (dialog && dialog->IsModal()) {
      // Hiding a modal dialog ends its loop, and ShowModal returns 1 to whoever opened it.
      dialog->EndModal(1);
    } else {
      current->Hide();
    }
    return;
  }
  if (bar >= CONTROLBAR_SLOTS) {
    if (wxStatusBar* status = Frame_StatusBar()) {
      status->Hide();
      if (Frame()) Frame()->SendSizeEvent();
    }
  } else {
    wxWindow* window = Bar_Window(bar);
    if (!window) return;
    if (auto* toolbar = dynamic_cast<wxAuiToolBar*>(window)) {
      if (wxAuiManager* mgr = Frame_Manager()) {
        wxAuiPaneInfo& pane = mgr->GetPane(toolbar);
        if (pane.IsOk()) pane.Hide();
      }
    } else {
      window->Hide();
    }
  }
  if (AutoUpdateBars) UpdateLayout();
}

// Swaps two toolbars in one layout pass. Both must exist and be toolbars, otherwise nothing
// changes. The hiding comes last, so the same number given twice ends hidden.
void ToggleBar(int show, int hide) {
  bool ok = show >= 0 && show < CONTROLBAR_SLOTS && hide >= 0 && hide < CONTROLBAR_SLOTS &&
            AsToolbar(ControlBars[show].window) && AsToolbar(ControlBars[hide].window);
  if (!ok) {
    Log("ERROR: ToggleBar failed, because of undefined one of them", "", 5);
    return;
  }
  int remembered = AutoUpdateBars;
  AutoUpdateBars = 0;
  ShowBar(show);
  HideBar(hide);
  AutoUpdateBars = remembered;
  if (AutoUpdateBars) UpdateLayout();
}

// Makes the dialog bars that were defined before the frame was shown. Slots that have a window are
// passed over, so a second run makes only what is still missing, including dialogs that failed the
// first time.
void Create_ControlBars() {
  for (int bar = 0; bar < CONTROLBAR_SLOTS; bar++) {
    ControlBarSlot& slot = ControlBars[bar];
    if (slot.kind != BAR_DIALOG || slot.window) continue;
    PSDialog* dialog = nullptr;
    if (slot.templateCopy) {
      PSObject none = PS_makenull();
      dialog = new PSDialog(Frame(), slot.templateCopy, slot.templateLength, none, none);
    } else if (slot.dictionary) {
      dialog = new PSDialog(Frame(), slot.dictionary, PS_makenull(), true);
    }
    if (!dialog) continue;
    if (dialog->made) {
      slot.window = dialog;
    } else {
      delete dialog;
    }
  }
}

void Load_WindowConfig(wxFrame* frame, const std::string& perspective) {
  wxAuiManager* mgr = frame ? wxAuiManager::GetManager(frame) : nullptr;
  if (!mgr) return;
  // Passing false holds the layout back until the sizes below are corrected; the Update at the end
  // then applies everything together.
  mgr->LoadPerspective(wxString::FromUTF8(perspective.c_str()), false);
  for (int bar = 0; bar < CONTROLBAR_SLOTS; bar++) {
    auto* toolbar = AsToolbar(ControlBars[bar].window);
    if (!toolbar || ControlBars[bar].kind == BAR_DIALOG) continue;
    wxSize best = toolbar->GetBestSize(), least = toolbar->GetMinSize();
    if (best == least) continue;
    char text[96];
    snprintf(text, sizeof text, "%d: %d x %d -> %d x %d", bar, best.x, best.y, least.x, least.y);
    Log("INFO: Adjust size fo toolbar ", text, 2);
    wxAuiPaneInfo& pane = mgr->GetPane(toolbar);
    // The loaded layout carries its own best size for each pane. Where the toolbar's best and
    // minimum sizes differ, the minimum replaces it: with best 300 x 28 and minimum 260 x 28, the
    // pane gets 260 x 28.
    if (pane.IsOk()) pane.BestSize(least);
  }
  mgr->Update();
}

// ---- The control operators ---------------------------------------------------------------------

namespace {

void SetControlFocus(int bar, int id) {
  if (bar < 0 || bar >= CONTROLBAR_SLOTS) return;
  if (wxWindow* control = Bar_Control(bar, id)) control->SetFocus();
}

// One body for two operators, with visibility choosing between showing and enabling. For a toolbar
// that flag makes no difference.
void ShowOrEnable(int bar, int id, bool on, bool visibility) {
  wxWindow* window = Bar_Window(bar);
  if (!window) return;
  if (auto* toolbar = dynamic_cast<wxAuiToolBar*>(window)) {
    // A toolbar's tool is disabled, never hidden; its id is the script's as it stands.
    toolbar->EnableTool(id, on);
    // EnableTool changes only the stored state of the tool; the repaint makes it visible.
    toolbar->Refresh();
    return;
  }
  wxWindow* control = window->FindWindow(Dlg_MapId(id));
  if (!control) return;
  if (visibility) {
    control->Show(on);
  } else {
    control->Enable(on);
  }
}

void SetControlCheck(int bar, int id, int state) {
  wxWindow* control = Bar_Control(bar, id);
  if (auto* check = dynamic_cast<wxCheckBox*>(control)) {
    if (check->Is3State()) {
      // A three-state box takes 0 as clear, 1 as checked and any other value as undetermined. A
      // two-state box or radio button takes any value but 0 as set, so a 2 written there is read
      // back as 1.
      check->Set3StateValue(state == 0 ? wxCHK_UNCHECKED : state == 1 ? wxCHK_CHECKED : wxCHK_UNDETERMINED);
    } else {
      check->SetValue(state != 0);
    }
  } else if (auto* radio = dynamic_cast<wxRadioButton*>(control)) {
    radio->SetValue(state != 0);
  }
}

// Gives 0 for a clear control, and also when the control is missing or is of another kind, so the
// result alone does not show that it exists.
int GetControlCheck(int bar, int id) {
  wxWindow* control = Bar_Control(bar, id);
  if (auto* check = dynamic_cast<wxCheckBox*>(control)) {
    if (check->Is3State()) {
      switch (check->Get3StateValue()) {
        case wxCHK_CHECKED: return 1;
        case wxCHK_UNDETERMINED: return 2;
        default: return 0;
      }
    }
    return check->GetValue() ? 1 : 0;
  }
  if (auto* radio = dynamic_cast<wxRadioButton*>(control)) return radio->GetValue() ? 1 : 0;
  return 0;
}

void SetControlTip(int bar, int id, const void* bytes, int length, int wide) {
  wxWindow* control = Bar_Control(bar, id);
  if (!control) return;
  wxString text = Dialog_Text(Make_ControlString(bytes, static_cast<size_t>(length), wide));
  Log("INFO: Setting tooltip: ", text.utf8_str().data(), 2);
  control->UnsetToolTip();
  control->SetToolTip(text);
}

// Fits a dialog to its contents after they changed. A toolbar is no top-level window and gets only
// the Layout call.
void AdjustControlSizes(int bar) {
  wxWindow* window = Bar_Window(bar);
  if (!window) return;
  window->Layout();
  auto* top = dynamic_cast<wxTopLevelWindow*>(window);
  if (!top || !window->GetSizer()) return;
  wxSize fit = window->GetSizer()->ComputeFittingClientSize(window);
  // The minimum is set even for a maximized window, which keeps its present size but cannot be
  // made smaller than its contents once restored.
  window->SetMinClientSize(fit);
  if (!top->IsMaximized()) window->SetClientSize(fit);
}

// Squeezes a window id into the interpreter's 32-bit integer, with 0 for no window. The synthetic
// id 0x100000005 becomes 0x80000005, which the script sees as -2147483643.
int32_t ControlWindow(int bar) {
  wxWindow* window = Bar_Window(bar);
  if (!window) return 0;
  uint64_t id = Shell_WindowId(window);
  // The synthetic ids lie above 2^32: their low bits with the top bit set, never 0.
  if (id >> 32) return static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(id & 0x7fffffffu));
  return static_cast<int32_t>(id);
}

// Calls the procedure once for each face name, with the name on the operand stack. The list is
// complete before the first call. A full stack or a nonzero result from the procedure ends the
// loop and goes back to the caller.
int FontFaceForAll(const PSObject* proc, bool fixedPitch, PSExecFrame* frame) {
  wxArrayString faces = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, fixedPitch);
  for (const wxString& face : faces) {
    std::string name = face.utf8_str().data();
    if (PS_pushstring(name.c_str(), 1)) return static_cast<int>(PS_Errors.stackoverflow);
    int r = PS_exec(proc->value.elements, proc->length, frame);
    if (r) return r;
  }
  return 0;
}

}  // namespace

// Connects the functions to the operator, start-up and frame tables, through which other code
// calls them. Lambdas stand where the table's signature differs or a fixed argument is needed:
// showing and enabling a control share ShowOrEnable and differ in its last argument.
void Install_ControlBars() {
  GUI_Workers.SetBarTemplate = SetBar;
  // Takes the dictionary out of the object without looking at its type, so the caller must pass a
  // dictionary object.
  GUI_Workers.SetBarDict = [](int bar, const PSObject* dict) { SetBar_Dict(bar, dict->value.dict); };
  GUI_Workers.GetControlText = GetControlText;
  GUI_Workers.FontFaceForAll = FontFaceForAll;
  GUI_Bars.ShowBar = ShowBar;
  GUI_Bars.HideBar = HideBar;
  GUI_Bars.UpdateLayout = UpdateLayout;
  GUI_Bars.UpdateBar = [](int bar) {
    if (wxWindow* w = Bar_Window(bar)) w->Update();
  };
  GUI_Bars.ToggleBar = ToggleBar;
  GUI_Bars.ControlWindow = ControlWindow;
  GUI_Bars.AdjustControlSizes = AdjustControlSizes;
  GUI_Bars.SetControlFocus = SetControlFocus;
  GUI_Bars.SetControlVisible = [](int bar, int id, bool show) { ShowOrEnable(bar, id, show, true); };
  GUI_Bars.EnableControl = [](int bar, int id, bool on) { ShowOrEnable(bar, id, on, false); };
  GUI_Bars.SetControlCheck = SetControlCheck;
  GUI_Bars.GetControlCheck = GetControlCheck;
  GUI_Bars.SetControlTip = SetControlTip;
  GUI_Bars.SetControlText = SetControlText;
  GUI_Bars.AddBarText = AddBarText;
  GUI_Bars.BarTextForAll = BarTextForAll;
  Shell_StartHooks.CreateControlBars = Create_ControlBars;
  Frame_Hooks.ToggleBar = ToggleBar;
  Frame_Hooks.ToolbarCommand = Toolbar_Command;
}
