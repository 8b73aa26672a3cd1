// The menus of the GUI library behind the menu builders: the frame's menu bar and the popup menus
// of the context-menu table, trackmenu's popup and its flush of waiting keys.
#include <memory>
#include <vector>

#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/wx.h>
#include <wx/caret.h>

#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "shell/icons.h"
#include "shell/menus.h"
#include "shell/psdialog.h"
#include "shell/shell.h"

namespace {


// Carries out the menu operations of the builders on wxWidgets menus, a MenuHandle being a wxMenu
// pointer. Menu_InstallFrame creates the WxMenus of a frame and makes it the backend; from then on
// the path builders act on the frame's menu bar and on popups kept here. For a tracked popup,
// FlushKeys names a window in g_flushOwner and delivers the waiting input, while Menu_FilterKey
// drops that window's keys. Track ends this state when the menu opens, or at the latest when it
// returns. Set_PopupAnchor_FromCaret supplies the anchor from which a popup's position is worked
// out.
wxMenu* Menu(MenuHandle h) { return static_cast<wxMenu*>(h); }

// The window whose key events trackmenu drops until its menu shows, or null.
wxWindow* g_flushOwner = nullptr;

// Climbs the parent chain, so the owner itself and everything inside it count. An object that is
// no window gives false.
bool WithinOwner(wxObject* object, const wxWindow* owner) {
  for (auto* w = dynamic_cast<wxWindow*>(object); w; w = w->GetParent())
    if (w == owner) return true;
  return false;
}

// Gives an invalid bitmap when no image was loaded; callers must test IsOk.
wxBitmap MenuBitmap(const char* icon) {
  wxImage image;
  Get_IconBitmap(image, "MenuIcon", icon);
  return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

// Ownership is split: the menu bar owns its menus, an item owns its submenu, and popups_ owns the
// context menus.
class WxMenus : public MenuBackend {
 public:
  explicit WxMenus(wxFrame* frame) : frame_(frame) {}
  wxMenuBar* Bar() { return frame_->GetMenuBar(); }

  // A frame without a menu bar counts as empty, so loops up to this count never reach the calls
  // that need the bar.
  int BarCount() override { return Bar() ? static_cast<int>(Bar()->GetMenuCount()) : 0; }
  MenuHandle BarMenu(int index) override { return Bar()->GetMenu(index); }
  std::u16string BarTitle(int index) override { return Dialog_Units(Bar()->GetMenuLabel(index)); }
  int FindBarMenu(const std::u16string& title) override {
    if (!Bar()) return -1;
    // Both sides are compared without mnemonics, so File finds &File.
    wxString key = wxMenuItem::GetLabelText(Dialog_Text(title));
    for (size_t i = 0; i < Bar()->GetMenuCount(); i++)
      if (Bar()->GetMenuLabelText(i) == key) return static_cast<int>(i);
    return -1;
  }
  MenuHandle InsertBarMenu(int position, const std::u16string& title) override {
    // The bar is created with its first menu.
    if (!Bar()) frame_->SetMenuBar(new wxMenuBar);
    auto* menu = new wxMenu;
    if (position < static_cast<int>(Bar()->GetMenuCount())) {
      Bar()->Insert(position, menu, Dialog_Text(title));
    } else {
      Bar()->Append(menu, Dialog_Text(title));
    }
    return menu;
  }
  // The popup lives as long as this backend; only its contents are ever cleared.
  MenuHandle NewPopup() override {
    popups_.push_back(std::make_unique<wxMenu>());
    return popups_.back().get();
  }
  int Count(MenuHandle m) override { return static_cast<int>(Menu(m)->GetMenuItemCount()); }
  wxMenuItem* Item(MenuHandle m, int i) { return Menu(m)->FindItemByPosition(i); }
  int Kind(MenuHandle m, int i) override {
    wxMenuItem* item = Item(m, i);
    // Asked first, because a submenu entry is created as wxITEM_NORMAL and would otherwise pass
    // for a plain item.
    if (item->IsSubMenu()) return MENU_SUBMENU;
    switch (item->GetKind()) {
      case wxITEM_SEPARATOR: return MENU_SEPARATOR;
      case wxITEM_CHECK: return MENU_CHECK;
      case wxITEM_RADIO: return MENU_RADIO;
      default: return MENU_ITEM;
    }
  }
  int Id(MenuHandle m, int i) override {
    wxMenuItem* item = Item(m, i);
    // Submenus and separators carry ids of the library, which must not be taken for command ids.
    return item->IsSubMenu() || item->IsSeparator() ? 0 : item->GetId();
  }
  std::u16string Label(MenuHandle m, int i) override { return Dialog_Units(Item(m, i)->GetItemLabel()); }
  MenuHandle Submenu(MenuHandle m, int i) override { return Item(m, i)->GetSubMenu(); }
  bool Checked(MenuHandle m, int i) override { return Item(m, i)->IsCheckable() && Item(m, i)->IsChecked(); }
  bool Enabled(MenuHandle m, int i) override { return Item(m, i)->IsEnabled(); }
  std::string BitmapSize(MenuHandle m, int i) override {
    const wxBitmap& b = Item(m, i)->GetBitmap();
    if (!b.IsOk()) return "-";
    return std::to_string(b.GetWidth()) + "x" + std::to_string(b.GetHeight());
  }
  // Destroy also deletes the item, and its submenu with it, so handles to that submenu end here.
  void Delete(MenuHandle m, int i) override { Menu(m)->Destroy(Item(m, i)); }
  // The item at position 0 goes each time, since the others move up.
  void Clear(MenuHandle m) override {
    while (Menu(m)->GetMenuItemCount() > 0) Menu(m)->Destroy(Item(m, 0));
  }
  void InsertItem(MenuHandle m, int position, int id, const std::u16string& label, int kind, const char* icon) override {
    if (kind == MENU_SEPARATOR) {
      Menu(m)->Insert(position, new wxMenuItem(Menu(m), wxID_SEPARATOR));
      return;
    }
    // Every kind but a check item becomes a normal item here. The menu owns the item once it is
    // inserted.
    auto* item = new wxMenuItem(Menu(m), id, Dialog_Text(label), wxString(),
                                kind == MENU_CHECK ? wxITEM_CHECK : wxITEM_NORMAL);
    // A menu item of this platform has one bitmap, and only a plain one; it is given before the
    // item joins its menu.
    if (icon && kind == MENU_ITEM) {
      wxBitmap bitmap = MenuBitmap(icon);
      // An icon that can't be loaded leaves the item without a picture; the item is still added.
      if (bitmap.IsOk()) item->SetBitmap(bitmap);
    }
    Menu(m)->Insert(position, item);
  }
  MenuHandle InsertSubmenu(MenuHandle m, int position, const std::u16string& label) override {
    auto* sub = new wxMenu;
    // The library chooses the id, as nothing looks a submenu up by it and Id reports 0 for it.
    Menu(m)->Insert(position, new wxMenuItem(Menu(m), wxID_ANY, Dialog_Text(label), wxString(), wxITEM_NORMAL, sub));
    return sub;
  }
  void SetChecked(MenuHandle m, int i, bool on) override {
    if (Item(m, i)->IsCheckable()) Item(m, i)->Check(on);
  }
  void SetEnabled(MenuHandle m, int i, bool on) override { Item(m, i)->Enable(on); }
  void SetLabel(MenuHandle m, int i, const std::u16string& label) override {
    Item(m, i)->SetItemLabel(Dialog_Text(label));
  }
  bool SetBitmap(MenuHandle m, int i, const char* icon) override {
    wxMenuItem* item = Item(m, i);
    if (item->GetKind() != wxITEM_NORMAL || item->IsSubMenu()) return false;
    wxBitmap bitmap = MenuBitmap(icon);
    // Tested before the item leaves the menu, so a failed load changes nothing.
    if (!bitmap.IsOk()) return false;
    // The platform's item takes its picture when it joins the menu: out and in again.
    Menu(m)->Remove(item);
    item->SetBitmap(bitmap);
    // Remove hands the item back without deleting it, and index i puts it where it was.
    Menu(m)->Insert(i, item);
    return true;
  }

  void MousePosition(int* x, int* y) override {
    wxPoint p = wxGetMousePosition();
    *x = p.x, *y = p.y;
  }
  bool AppActive() override { return wxTheApp && wxTheApp->IsActive(); }
  // An open dialog comes before the frame, both for the keys to drop and as the parent of the
  // popup.
  wxWindow* Owner() {
    return CurrentDialog ? static_cast<wxWindow*>(CurrentDialog) : static_cast<wxWindow*>(frame_);
  }
  void FlushKeys() override {
    // Must be set before the yield below, or the waiting keys would reach their window.
    g_flushOwner = Owner();
    // The input that waits is delivered now, and the filter drops the owner's keys.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> temporary;
    if (!loop && wxTheApp && wxTheApp->GetTraits()) {
      // Without a running loop a temporary one does the yield; the unique_ptr frees it on return.
      temporary.reset(wxTheApp->GetTraits()->CreateEventLoop());
      loop = temporary.get();
    }
    // Limited to user input, so that timers and other events aren't handled in the middle of the
    // call.
    if (loop) loop->YieldFor(wxEVT_CATEGORY_USER_INPUT);
  }
  int Track(MenuHandle m, bool atPosition, int x, int y) override {
    wxWindow* owner = Owner();
    // The popup call takes client coordinates, while x and y are screen coordinates. The default
    // position means the mouse pointer.
    wxPoint at = atPosition ? owner->ScreenToClient(wxPoint(x, y)) : wxDefaultPosition;
    // Kept in a variable because Unbind finds a functor by its address; a second, equal lambda
    // would not be removed.
    auto opened = [](wxMenuEvent& e) {
      g_flushOwner = nullptr;
      e.Skip();
    };
    Menu(m)->Bind(wxEVT_MENU_OPEN, opened);
    int chosen = owner->GetPopupMenuSelectionFromUser(*Menu(m), at);
    Menu(m)->Unbind(wxEVT_MENU_OPEN, opened);
    // Cleared again in case the menu never opened; otherwise the owner would go on losing its
    // keys.
    g_flushOwner = nullptr;
    // The choice reaches the script through the frame's menu handler, after this operator.
    if (chosen != wxID_NONE && frame_) frame_->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, chosen));
    return chosen == wxID_NONE ? -1 : chosen;
  }

 private:
  wxFrame* frame_;
  std::vector<std::unique_ptr<wxMenu>> popups_;
};

// Owns the backend, of which Menu_SetBackend keeps only a pointer.
std::unique_ptr<WxMenus> g_menus;

}  // namespace

// Without a window or a visible caret of some size it returns early, and PopupAnchor keeps its
// former values.
void Set_PopupAnchor_FromCaret(void* view) {
  wxWindow* window = nullptr;
  if (view) {
    window = Frame_ViewHooks.GetWindow ? Frame_ViewHooks.GetWindow(view) : nullptr;
  } else {
    window = Frame_PageView();
  }
  if (!window) return;
  wxCaret* caret = window->GetCaret();
  if (!caret || !caret->IsVisible()) return;
  wxSize size = caret->GetSize();
  if (size.x == 0 || size.y == 0) return;
  // The caret position is relative to the window, the anchor to the screen. A caret of 2 by 16 at
  // screen 100,200 gives the anchor 100,200 to 102,216, so the menu opens at 100,216.
  wxPoint at = window->ClientToScreen(caret->GetPosition());
  PopupAnchor.left = at.x;
  PopupAnchor.top = at.y;
  PopupAnchor.right = at.x + size.x;
  PopupAnchor.bottom = at.y + size.y;
  PopupAnchor.mode = POPUP_BELOW;
}

void Menu_InstallFrame(wxFrame* frame) {
  // The old backend is taken out before the next line destroys it, so no call can reach a freed
  // object. With a null frame the in-memory model stays in use.
  Menu_SetBackend(nullptr);
  g_menus = frame ? std::make_unique<WxMenus>(frame) : nullptr;
  Menu_SetBackend(g_menus.get());
  g_flushOwner = nullptr;
  // The source windows and the page view install their own when they need more.
  if (frame && !Shell_EventHooks.SetPopupAnchorFromCaret) Shell_EventHooks.SetPopupAnchorFromCaret = Set_PopupAnchor_FromCaret;
}

// True means that the key is to be dropped; outside a flush it is false for every event.
bool Menu_FilterKey(wxEvent& event) { return g_flushOwner && Menu_FlushKey(event, g_flushOwner); }

bool Menu_FlushKey(wxEvent& event, const wxWindow* owner) {
  wxEventType t = event.GetEventType();
  int message;
  // The top-level window's hook sees a key going down first; dropping it drops the key.
  if (t == wxEVT_KEY_DOWN || t == wxEVT_CHAR_HOOK) {
    message = 0x100;
  } else if (t == wxEVT_KEY_UP) {
    message = 0x101;
  } else if (t == wxEVT_CHAR) {
    message = 0x102;
  } else {
    return false;
  }
  if (!WithinOwner(event.GetEventObject(), owner)) return false;
  // The cast holds because only key event types get past the tests above.
  auto& key = static_cast<wxKeyEvent&>(event);
  char text[64];
  snprintf(text, sizeof text, "msg=%x, wParam=%x, lParam=%x", message, static_cast<unsigned>(key.GetKeyCode()),
           static_cast<unsigned>(key.GetRawKeyFlags()));
  Shell_Log("INFO: trackmenu flushed key: ", text, 2);
  return true;
}
