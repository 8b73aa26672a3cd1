// The context menus without a main frame: kept in the shell's menu model, shown by trackmenu as a
// popup of the GUI library built from the model, on the running modal dialog or, with none, on a
// small window of its own at the pointer.  A choice reaches the script's "Menu" procedure after
// the operator, as a frame's menu command would.
#include <memory>

#include <wx/evtloop.h>
#include <wx/wx.h>

#include "pskernel/psmessage.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/menus.h"
#include "shell/psdialog.h"
#include "shell/shell.h"
#include "orvast/app.h"

namespace orvast {

namespace {

// The model's menu as a menu of the GUI library.
void Fill(wxMenu* out, MenuBackend& model, MenuHandle menu) {
  for (int i = 0; i < model.Count(menu); i++) {
    const int kind = model.Kind(menu, i);
    const wxString label = Dialog_Text(model.Label(menu, i));
    wxMenuItem* item = nullptr;
    if (MenuHandle sub = model.Submenu(menu, i)) {
      auto* inner = new wxMenu;
      Fill(inner, model, sub);
      item = out->AppendSubMenu(inner, label);
    } else if (kind == MENU_SEPARATOR) {
      out->AppendSeparator();
      continue;
    } else if (kind == MENU_CHECK) {
      item = out->AppendCheckItem(model.Id(menu, i), label);
      item->Check(model.Checked(menu, i));
    } else if (kind == MENU_RADIO) {
      item = out->AppendRadioItem(model.Id(menu, i), label);
      item->Check(model.Checked(menu, i));
    } else {
      item = out->Append(model.Id(menu, i), label);
    }
    item->Enable(model.Enabled(menu, i));
  }
}

// Drops the key events of one window (and its children) until the menu shows, each one logged,
// so that the key that asked for the menu does not also act inside it.
class KeyFlush : public wxEventFilter {
 public:
  explicit KeyFlush(wxWindow* owner) : owner_(owner) {}
  int FilterEvent(wxEvent& event) override { return Menu_FlushKey(event, owner_) ? Event_Processed : Event_Skip; }

 private:
  wxWindow* owner_;
};

class PopupMenus : public MenuModel {
 public:
  void MousePosition(int* x, int* y) override {
    const wxPoint p = wxGetMousePosition();
    *x = p.x, *y = p.y;
  }
  bool AppActive() override { return wxTheApp && wxTheApp->IsActive(); }

  void FlushKeys() override {
    auto* dialog = static_cast<wxWindow*>(CurrentDialog);
    if (!dialog) return;
    flush_ = std::make_unique<KeyFlush>(dialog);
    wxEvtHandler::AddFilter(flush_.get());
    // The input that waits is delivered now, to the filter.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_USER_INPUT);
  }

  int Track(MenuHandle menu, bool atPosition, int x, int y) override {
    wxPoint at = atPosition ? wxPoint(x, y) : wxGetMousePosition();
    wxWindow* owner = static_cast<wxWindow*>(CurrentDialog);
    wxFrame* own = nullptr;
    if (!owner) {
      // A window of one pixel under the point, shown only while the menu is.
      own = new wxFrame(nullptr, wxID_ANY, "Orvast menu", at, wxSize(1, 1),
                        wxFRAME_NO_TASKBAR | wxFRAME_TOOL_WINDOW | wxSTAY_ON_TOP | wxBORDER_NONE);
      own->Show();
      owner = own;
      if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
    }
    wxMenu popup;
    Fill(&popup, *this, menu);
    auto opened = [this](wxMenuEvent& e) {
      EndFlush();
      e.Skip();
    };
    popup.Bind(wxEVT_MENU_OPEN, opened);
    const int chosen = owner->GetPopupMenuSelectionFromUser(popup, owner->ScreenToClient(at));
    popup.Unbind(wxEVT_MENU_OPEN, opened);
    EndFlush();
    // After the operator: the script's command, then the window of the menu goes (until then it
    // keeps the program, which ends with its last window, alive).
    wxTheApp->CallAfter([chosen, own] {
      if (chosen != wxID_NONE) Menu_Command(chosen, nullptr);
      if (own) own->Destroy();
    });
    return chosen == wxID_NONE ? -1 : chosen;
  }

 private:
  void EndFlush() {
    if (!flush_) return;
    wxEvtHandler::RemoveFilter(flush_.get());
    flush_.reset();
  }
  std::unique_ptr<KeyFlush> flush_;
};

PopupMenus g_menus;

}  // namespace

void Install_PopupMenus() {
  Menu_SetBackend(&g_menus);
  // The menu rows' lines of level 1 take the level of their words, as the interpreter's lines do.
  Menu_LogHook = [](const char* prefix, const char* text) { PS_message(prefix, text); };
}

}  // namespace orvast
