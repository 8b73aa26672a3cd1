// The menu-path builders, the context-menu table, the lookups by id, the dump lines and the
// in-memory menu model.
#include "shell/menus.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "shell/controlbars.h"
#include "shell/events.h"
#include "shell/guimap.h"
#include "shell/shell.h"

// Turns menu paths such as File>Open into menus and finds, lists and places them again.
// Add_MenuItem looks up the first element in the menu bar, Get_ContextMenu looks it up in the
// table of named popups, and both hand the rest to Build_MenuPath, which walks or creates one
// level per element. All of them work through the MenuBackend set with Menu_SetBackend, or through
// the in-memory MenuModel when none is set. Handles belong to the backend that made them, so
// changing it also empties the popup table and forgets the last tracked menu.
std::string PendingMenuIcon;

namespace {

// Built on first use, so the builders work before a backend is set. The same model, with its
// contents, comes back whenever the backend is set to null again.
MenuModel& DefaultModel() {
  static MenuModel model;
  return model;
}
// Not owned here; null selects DefaultModel.
MenuBackend* g_backend = nullptr;

struct ContextEntry {
  std::u16string name;
  MenuHandle menu;
};
// Kept in order of creation, which is also the order of the index functions, the id search and the
// dump.
std::vector<ContextEntry> g_context;
MenuHandle g_lastTracked = nullptr;

std::string Utf8(const std::u16string& text) { return ControlToLocal(text); }

// A decimal number as the C library reads one (blanks, a sign, digits; none gives 0), saturated.
long Number(const std::u16string& text, size_t from, size_t to) {
  size_t i = from;
  while (i < to && (text[i] == u' ' || text[i] == u'\t')) i++;
  bool negative = false;
  // Either sign is stepped over, but only a minus makes the result negative.
  if (i < to && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long value = 0;
  for (; i < to && text[i] >= u'0' && text[i] <= u'9'; i++) value = std::min<long>(value * 10 + (text[i] - u'0'), INT_MAX);
  return negative ? -value : value;
}

// "@" followed by a number (an optional sign and at least one digit) and nothing else.
bool IsPositionElement(const std::u16string& e) {
  // So @3 and @-1 qualify, while @, @+ and @3x are ordinary labels.
  if (e.size() < 2 || e[0] != u'@') return false;
  size_t i = 1;
  if (e[i] == u'-' || e[i] == u'+') i++;
  if (i == e.size()) return false;
  for (; i < e.size(); i++)
    if (e[i] < u'0' || e[i] > u'9') return false;
  return true;
}

// Without a TAB, find gives npos and substr returns the whole string.
std::u16string BeforeTab(const std::u16string& s) { return s.substr(0, s.find(u'\t')); }

// The pointer leads into PendingMenuIcon and holds only until that string changes, so it is
// fetched anew for each insertion.
const char* PendingIcon() { return PendingMenuIcon.empty() ? nullptr : PendingMenuIcon.c_str(); }

// Cuts at the first separator: a>b>c leaves a in path and b>c in rest. Without a separator it
// returns false and changes neither string.
bool Split(std::u16string& path, char16_t separator, std::u16string* rest) {
  size_t at = path.find(separator);
  if (at == std::u16string::npos) return false;
  *rest = path.substr(at + 1);
  path.resize(at);
  return true;
}

}  // namespace

MenuHandle Menu_LastTracked() { return g_lastTracked; }
void Menu_SetLastTracked(MenuHandle menu) { g_lastTracked = menu; }

// The table and the last tracked menu hold handles of the old backend, which the new one would
// cast to its own menu type, so they must go with it.
void Menu_SetBackend(MenuBackend* backend) {
  g_backend = backend;
  g_context.clear();
  g_lastTracked = nullptr;
}
MenuBackend& Menu_Backend() { return g_backend ? *g_backend : DefaultModel(); }

// One line feed anywhere makes it the separator of the whole path, so that labels may then contain
// the > character.
char16_t Menu_Separator(const std::u16string& path) {
  return path.find(u'\n') != std::u16string::npos ? u'\n' : u'>';
}

// Returns 1 when a bar menu was added and 0 when the title was already there. The position after @
// counts only for a new menu; an existing one stays where it is.
int Add_MenuItem(std::u16string path, int id, int depth, char16_t separator) {
  MenuBackend& b = Menu_Backend();
  std::u16string rest;
  bool hasRest = Split(path, separator, &rest);
  long position = 1000;
  size_t at = path.find(u'@');
  // The title is cut at its first @ before the lookup, so Tools@2 finds or creates Tools.
  if (at != std::u16string::npos) {
    position = Number(path, at + 1, path.size());
    path.resize(at);
  }
  int index = b.FindBarMenu(path);
  if (index < 0) {
    Shell_Log("INFO: Added menu: ", Utf8(path).c_str(), 2);
    int count = b.BarCount();
    // With four menus, Tools@2 goes in at index 2, while Tools@9, Tools@-1 and plain Tools, whose
    // position stays 1000, are appended.
    MenuHandle menu = b.InsertBarMenu(position >= 0 && position < count ? static_cast<int>(position) : count, path);
    if (hasRest) Build_MenuPath(menu, rest, id, depth, separator);
    return 1;
  }
  MenuHandle menu = b.BarMenu(index);
  if (hasRest) {
    Build_MenuPath(menu, rest, id, depth, separator);
  } else {
    // A path of just a title empties the existing menu but keeps it in the bar.
    b.Clear(menu);
  }
  return 0;
}

// Returns 1 when the popup exists afterwards and 0 when the table is full. The name is taken as it
// stands, without the @ position that Add_MenuItem reads.
int Get_ContextMenu(std::u16string path, int id, int depth, char16_t separator) {
  MenuBackend& b = Menu_Backend();
  std::u16string rest;
  bool hasRest = Split(path, separator, &rest);
  MenuHandle menu = Find_ContextMenu(path);
  if (!menu) {
    // The limit is tested only for a new name, so popups already in the table can still be
    // extended when it is full.
    if (g_context.size() >= CONTEXT_MENUS_MAX) {
      Shell_Log("ERROR: Too many context menus ", "...", 5);
      return 0;
    }
    menu = b.NewPopup();
    g_context.push_back({path, menu});
  }
  if (hasRest) {
    Build_MenuPath(menu, rest, id, depth, separator);
  } else {
    b.Clear(menu);
  }
  return 1;
}

// A loop rather than recursion: a path read from an 8-bit string may have thousands of levels.
MenuHandle Build_MenuPath(MenuHandle menu, std::u16string path, int id, int depth, char16_t separator) {
  MenuBackend& b = Menu_Backend();
  for (;;) {
    depth--;  // the nesting value of each level; it limits nothing
    std::u16string rest;
    bool hasRest = Split(path, separator, &rest);
    // An alias of path: cutting the position out of e below changes path itself, and the
    // assignment at the end of the loop replaces both.
    std::u16string& e = path;
    int n = b.Count(menu);
    int match = -1;
    if (IsPositionElement(e)) {
      long k = Number(e, 1, e.size());
      // An index outside the menu matches nothing, and the element is then treated as a new entry.
      if (k >= 0 && k < n) match = static_cast<int>(k);
    } else {
      // The label up to its TAB against the element up to its TAB, so that an item given again
      // with its accelerator replaces itself rather than coming twice.
      std::u16string key = BeforeTab(e);
      // The first match wins, and separators are passed over. Mnemonic marks are part of the
      // comparison here, unlike in FindBarMenu.
      for (int i = 0; i < n && match < 0; i++)
        if (b.Kind(menu, i) != MENU_SEPARATOR && BeforeTab(b.Label(menu, i)) == key) match = i;
    }
    if (match >= 0) {
      MenuHandle sub = b.Submenu(menu, match);
      if (!sub) {
        if (!hasRest) {
          // Deleting first and inserting at the same index lets the new item take the old one's
          // place, with the new id and icon.
          b.Delete(menu, match);
          b.InsertItem(menu, match, id, e, MENU_ITEM, PendingIcon());
          return menu;
        }
        // A plain item that must now hold further levels becomes a submenu. The new entry pushes
        // the old one to match + 1, which is why that index is deleted.
        MenuHandle fresh = b.InsertSubmenu(menu, match, e);
        b.Delete(menu, match + 1);
        menu = fresh;
      } else if (hasRest) {
        menu = sub;
      } else {
        Shell_Log("WARNING: Replacing submenu by simple item isn't supported. Just erase menu.", "", 1);
        // The emptied submenu itself is returned here; the other leaf cases return the menu that
        // holds the new item.
        b.Clear(sub);
        return sub;
      }
    } else {
      int position = n;
      // The last @ counts, so earlier ones stay in the label.
      size_t at = e.rfind(u'@');
      if (at != std::u16string::npos) {
        // The number ends at the TAB, so the accelerator survives: Open@2 TAB Ctrl+O becomes Open
        // TAB Ctrl+O at position 2.
        size_t end = e.find(u'\t', at);
        if (end == std::u16string::npos) end = e.size();
        long k = Number(e, at + 1, end);
        e.erase(at, end - at);
        // Limited to the entry count, since a backend may not insert past the end: Open@9 in a
        // menu of three goes to index 3. A negative number leaves the entry at the end.
        if (k >= 0) position = static_cast<int>(std::min<long>(k, n));
      }
      if (hasRest) {
        menu = b.InsertSubmenu(menu, position, e);
      } else {
        // Only a last element that starts with a minus is a separator; it loses its text, id and
        // icon. With further levels after it, the same element names a submenu.
        bool separatorLeaf = !e.empty() && e[0] == u'-';
        b.InsertItem(menu, position, separatorLeaf ? 0 : id, separatorLeaf ? std::u16string() : e,
                     separatorLeaf ? MENU_SEPARATOR : MENU_ITEM, separatorLeaf ? nullptr : PendingIcon());
        return menu;
      }
    }
    // Reached only when there is a rest, because each case for a last element returns above. The
    // rest is shorter each time, so the loop ends.
    path = rest;
  }
}

MenuHandle Find_ContextMenu(const std::u16string& name) {
  for (const ContextEntry& c : g_context)
    if (c.name == name) return c.menu;
  return nullptr;
}
int ContextMenuCount() { return static_cast<int>(g_context.size()); }
// The index is not checked here or in ContextMenu; it must lie below ContextMenuCount.
const std::u16string& ContextMenuName(int index) { return g_context[index].name; }
MenuHandle ContextMenu(int index) { return g_context[index].menu; }

// Returns the first entry with this id, or an empty reference. Submenu entries and separators
// never match, whatever id they carry.
MenuItemRef Find_MenuItem(MenuHandle root, int id) {
  MenuBackend& b = Menu_Backend();
  // An explicit stack, because menus may be nested too deeply for recursion.
  std::vector<MenuHandle> pending{root};
  while (!pending.empty()) {
    MenuHandle menu = pending.back();
    pending.pop_back();
    int n = b.Count(menu);
    // Submenus are searched in order after the entries of their menu, depth first.
    std::vector<MenuHandle> subs;
    for (int i = 0; i < n; i++) {
      if (MenuHandle sub = b.Submenu(menu, i)) {
        subs.push_back(sub);
      } else if (b.Kind(menu, i) != MENU_SEPARATOR && b.Id(menu, i) == id) {
        return {menu, i};
      }
    }
    // Pushed in reverse so that the first submenu is popped first: with A and B, everything under
    // A is searched before B.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) pending.push_back(*it);
  }
  return {};
}

MenuItemRef Find_BarItem(int id) {
  MenuBackend& b = Menu_Backend();
  for (int m = 0; m < b.BarCount(); m++)
    if (MenuItemRef r = Find_MenuItem(b.BarMenu(m), id)) return r;
  return {};
}

// The bar comes before the popups, so an id used in both gives the bar's item.
MenuItemRef Find_AnyItem(int id) {
  if (MenuItemRef r = Find_BarItem(id)) return r;
  for (const ContextEntry& c : g_context)
    if (MenuItemRef r = Find_MenuItem(c.menu, id)) return r;
  return {};
}

// Picks the corner for a popup from PopupAnchor. On false, x and y are left untouched and the
// caller has no position.
bool Menu_TrackPosition(int mouseX, int mouseY, int* x, int* y) {
  const PopupAnchorRecord& a = PopupAnchor;
  switch (a.mode) {
    case POPUP_BELOW:
      *x = a.left, *y = a.bottom;
      return true;
    case POPUP_ABOVE:
    case POPUP_LEFT:
      *x = a.left, *y = a.top;
      return true;
    case POPUP_RIGHT:
      *x = a.right, *y = a.top;
      return true;
    default:
      // Without a fixed side the anchor counts only if the mouse is within it, edges included. For
      // an anchor from 10,20 to 60,40 a mouse at 30,25 gives 30,40, and one at 70,25 gives false.
      if (a.left <= mouseX && mouseX <= a.right && a.top <= mouseY && mouseY <= a.bottom) {
        *x = mouseX, *y = a.bottom;
        return true;
      }
      return false;
  }
}

namespace {

// Line feeds are written as a backslash and n, so that each menu entry stays on one dump line.
std::string Quote(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

void DumpMenu(std::string& out, MenuHandle menu, const std::string& path, int depth) {
  // Indexed by the kind of the entry, so the order must follow the MENU_ constants.
  static const char* const kKinds[] = {"item", "check", "separator", "submenu", "item"};
  MenuBackend& b = Menu_Backend();
  // Bounds the recursion; levels below this depth are left out of the dump.
  if (depth > 1000) return;
  int n = b.Count(menu);
  for (int i = 0; i < n; i++) {
    std::u16string label = b.Label(menu, i);
    size_t tab = label.find(u'\t');
    std::string text = Utf8(label.substr(0, tab)), accel = tab == std::u16string::npos ? "" : Utf8(label.substr(tab + 1));
    MenuHandle sub = b.Submenu(menu, i);
    int kind = sub ? MENU_SUBMENU : b.Kind(menu, i);
    char line[96];
    // Only numbers and a kind name go through the fixed buffer; labels of unlimited length are
    // appended to the string.
    snprintf(line, sizeof line, " %d %d %s ", i, sub ? 0 : b.Id(menu, i), kKinds[kind]);
    out += "menu " + path + line + "\"" + Quote(text) + "\" \"" + Quote(accel) + "\" " +
           (b.Checked(menu, i) ? "1 " : "0 ") + b.BitmapSize(menu, i) + "\n";
    if (sub) DumpMenu(out, sub, path + ">" + text, depth + 1);
  }
}

}  // namespace

std::string Menu_DumpLines() {
  MenuBackend& b = Menu_Backend();
  std::string out;
  for (int m = 0; m < b.BarCount(); m++) DumpMenu(out, b.BarMenu(m), Utf8(b.BarTitle(m)), 0);
  for (const ContextEntry& c : g_context) {
    // The leading > tells popups from bar menus in the dump.
    std::string title = ">";
    title += Utf8(c.name);
    DumpMenu(out, c.menu, title, 0);
  }
  return out;
}

void Menu_Command(int id, void* view) { ScrEvent(view, "Menu", 1, id); }

// ---- The in-memory model ------------------------------------------------------------------------

namespace {

// Declared ahead because entries and menus contain each other.
struct ModelMenu;
struct ModelEntry {
  int kind = MENU_ITEM;
  int id = 0;
  std::u16string label;
  bool checked = false, enabled = true;
  // Set only for submenus. The entry owns the whole tree below it, so erasing the entry ends every
  // handle into that tree.
  std::unique_ptr<ModelMenu> sub;
};
struct ModelMenu {
  std::vector<ModelEntry> entries;
};
// An unchecked cast: the handle must come from this model.
ModelMenu* M(MenuHandle h) { return static_cast<ModelMenu*>(h); }

// Gives the title as shown: &File becomes File, && becomes one &, a lone & at the end stays, and
// everything from a TAB on is dropped.
std::u16string StripMnemonics(const std::u16string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == u'&' && i + 1 < s.size()) i++;
    if (s[i] == u'\t') break;
    out += s[i];
  }
  return out;
}

}  // namespace

// Menus are held by pointer so that their handles stay valid when the vectors grow or shift.
struct MenuModel::Impl {
  std::vector<std::pair<std::u16string, std::unique_ptr<ModelMenu>>> bar;
  std::vector<std::unique_ptr<ModelMenu>> popups;
};

MenuModel::MenuModel() : impl_(new Impl) {}
MenuModel::~MenuModel() = default;
int MenuModel::BarCount() { return static_cast<int>(impl_->bar.size()); }
MenuHandle MenuModel::BarMenu(int index) { return impl_->bar[index].second.get(); }
std::u16string MenuModel::BarTitle(int index) { return impl_->bar[index].first; }
int MenuModel::FindBarMenu(const std::u16string& title) {
  std::u16string key = StripMnemonics(title);
  for (size_t i = 0; i < impl_->bar.size(); i++)
    if (StripMnemonics(impl_->bar[i].first) == key) return static_cast<int>(i);
  return -1;
}
// The position must lie between 0 and BarCount, which Add_MenuItem sees to.
MenuHandle MenuModel::InsertBarMenu(int position, const std::u16string& title) {
  auto it = impl_->bar.insert(impl_->bar.begin() + position, {title, std::make_unique<ModelMenu>()});
  return it->second.get();
}
MenuHandle MenuModel::NewPopup() {
  impl_->popups.push_back(std::make_unique<ModelMenu>());
  return impl_->popups.back().get();
}
int MenuModel::Count(MenuHandle menu) { return static_cast<int>(M(menu)->entries.size()); }
int MenuModel::Kind(MenuHandle menu, int i) { return M(menu)->entries[i].kind; }
int MenuModel::Id(MenuHandle menu, int i) { return M(menu)->entries[i].id; }
std::u16string MenuModel::Label(MenuHandle menu, int i) { return M(menu)->entries[i].label; }
MenuHandle MenuModel::Submenu(MenuHandle menu, int i) { return M(menu)->entries[i].sub.get(); }
bool MenuModel::Checked(MenuHandle menu, int i) { return M(menu)->entries[i].checked; }
bool MenuModel::Enabled(MenuHandle menu, int i) { return M(menu)->entries[i].enabled; }
std::string MenuModel::BitmapSize(MenuHandle, int) { return "-"; }
void MenuModel::Delete(MenuHandle menu, int i) { M(menu)->entries.erase(M(menu)->entries.begin() + i); }
void MenuModel::Clear(MenuHandle menu) { M(menu)->entries.clear(); }
void MenuModel::InsertItem(MenuHandle menu, int position, int id, const std::u16string& label, int kind, const char*) {
  ModelEntry e;
  e.kind = kind;
  e.id = id;
  e.label = label;
  M(menu)->entries.insert(M(menu)->entries.begin() + position, std::move(e));
}
MenuHandle MenuModel::InsertSubmenu(MenuHandle menu, int position, const std::u16string& label) {
  ModelEntry e;
  e.kind = MENU_SUBMENU;
  e.label = label;
  e.sub = std::make_unique<ModelMenu>();
  // Taken before the entry is moved into the vector; the move passes on ownership, but the menu
  // stays at its address.
  MenuHandle sub = e.sub.get();
  M(menu)->entries.insert(M(menu)->entries.begin() + position, std::move(e));
  return sub;
}
void MenuModel::SetChecked(MenuHandle menu, int i, bool on) {
  // Other kinds ignore the call, so Checked stays false for them.
  if (M(menu)->entries[i].kind == MENU_CHECK) M(menu)->entries[i].checked = on;
}
void MenuModel::SetEnabled(MenuHandle menu, int i, bool on) { M(menu)->entries[i].enabled = on; }
void MenuModel::SetLabel(MenuHandle menu, int i, const std::u16string& label) { M(menu)->entries[i].label = label; }
// Images need the GUI library: the model keeps no bitmaps.
bool MenuModel::SetBitmap(MenuHandle, int, const char*) { return false; }
