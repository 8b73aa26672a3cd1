// The menu rows of the GUI set: building, checking, enabling, deleting, relabelling and popping up
// menu items, reading labels and giving items bitmaps.  The menus are the backend's (menus.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "pskernel/pskernel.h"
#include "shell/guimap.h"
#include "shell/guiset.h"
#include "shell/menus.h"
#include "shell/shell.h"

namespace {

// Carries out the script operators that build, change, query and pop up menus. Each one reads its
// operands from PS_VStack, drops them and then works on the menus through Menu_Backend. Items are
// found by id as a pair of menu and position, which tests false when nothing matches; a missing
// item is logged or passed over, not raised as an error. Texts go through LocalToControl on the
// way in and ControlToLocal on the way out, and are cut only at character boundaries where UTF-8
// has to fit a limit.
constexpr size_t kWidePathUnits = 127;
constexpr size_t kTrackNameBytes = 63;

// Does no depth check: k must be below PS_VStackCount, or the pointer lies under the stack.
PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
int Err(uint32_t error) { return static_cast<int>(error); }
bool IsText(const PSObject* o) { return PS_type(o) == PS_STRING || PS_type(o) == PS_UNICODESTRING; }

// The length of the longest start of the UTF-8 text within limit bytes that ends at a character
// boundary (a continuation byte is never the first one left out).
size_t Utf8Cut(const uint8_t* bytes, size_t length, size_t limit) {
  // bytes[limit] may be read below because length is greater than limit from here on. For 61 C3 A9
  // with limit 2, bytes[2] is a continuation byte, so n falls to 1 and the C3 is left out with it.
  if (length <= limit) return length;
  size_t n = limit;
  while (n > 0 && (bytes[n] & 0xc0) == 0x80) n--;
  return n;
}

// Only the 16-bit form is bounded, at kWidePathUnits; a byte string is converted at its full
// length.
std::u16string PathText(const PSObject* o) {
  if (PS_type(o) == PS_UNICODESTRING) {
    size_t n = std::min<size_t>(o->length, kWidePathUnits);
    return std::u16string(reinterpret_cast<const char16_t*>(o->value.units), n);
  }
  return LocalToControl(o->value.bytes, o->length);
}

void LogId(const char* prefix, const char* format, int a, int b = 0) {
  // snprintf cuts a longer message to 63 characters. A format with a single %d simply ignores b.
  char text[64];
  snprintf(text, sizeof text, format, a, b);
  Shell_Log(prefix, text, 4);
}

void MenuLog(const char* prefix, const char* text) {
  if (Menu_LogHook)
    Menu_LogHook(prefix, text);
  else
    Shell_Log(prefix, text, 1);
}

}  // namespace

// While this is null, MenuLog writes to Shell_Log instead.
void (*Menu_LogHook)(const char* prefix, const char* text) = nullptr;

// text id -> -, or text id icon -> -
int GUI_SetMenuItem(PSExecFrame*, const PSObject*) {
  int n = PS_VStackCount;
  if (n < 2) return Err(PS_Errors.stackunderflow);
  // A string on top can only be the icon, since the short form ends with the integer id; k then
  // shifts the other operands down by one.
  int k = PS_type(Top(0)) == PS_STRING ? 1 : 0;
  if (n < k + 2) return Err(PS_Errors.stackunderflow);
  if (PS_type(Top(k)) != PS_INTEGER || !IsText(Top(k + 1))) return Err(PS_Errors.typecheck);
  // The icon reaches the menu code through this global, not as an argument. It is set for every
  // call, to empty in the short form, and cleared afterwards so that a later item does not inherit
  // it.
  PendingMenuIcon = k ? std::string(reinterpret_cast<const char*>(Top(0)->value.bytes), Top(0)->length) : "";
  int id = Top(k)->value.i;
  std::u16string path = PathText(Top(k + 1));
  // Dropped only after all checks have passed and the texts are copied, so an error leaves the
  // operands in place.
  PS_drop(k + 2);
  char16_t separator = Menu_Separator(path);
  // A leading separator marks a context menu. If the separator is '/', "/Edit/Copy" goes to
  // Get_ContextMenu as "Edit/Copy", while "Edit/Copy" goes to Add_MenuItem.
  if (!path.empty() && path[0] == separator) {
    Get_ContextMenu(path.substr(1), id, 10, separator);
  } else {
    Add_MenuItem(path, id, 10, separator);
  }
  PendingMenuIcon.clear();
  return 0;
}

// bool id -> -
int GUI_CheckMenuItem(PSExecFrame*, const PSObject*) {
  int id = Top(0)->value.i;
  bool on = Top(1)->value.i != 0;
  PS_drop(2);
  MenuBackend& b = Menu_Backend();
  MenuItemRef r = Find_AnyItem(id);
  if (!r) {
    LogId("WARNING: checkmeuitem can't find menu item in MenuBar, MenuItem ", "ID=%d", id);
    return 0;
  }
  // An item that is already a check item only changes its state; any other kind is replaced by a
  // check item below.
  if (b.Kind(r.menu, r.position) == MENU_CHECK) {
    b.SetChecked(r.menu, r.position, on);
    return 0;
  }
  int position = -1;
  // Runs from the end, so the last plain item with this id in the menu is taken. Submenus and
  // separators are skipped even if their id matches.
  for (int i = b.Count(r.menu) - 1; i >= 0 && position < 0; i--)
    if (!b.Submenu(r.menu, i) && b.Kind(r.menu, i) != MENU_SEPARATOR && b.Id(r.menu, i) == id) position = i;
  if (position < 0) {
    Shell_Log("WARNING: checkmenuitem can't find menu item in SubMenu ...", "", 4);
    return 0;
  }
  // The label must be read before Delete, because the new item is built from it at the same
  // position with the same id.
  std::u16string label = b.Label(r.menu, position);
  b.Delete(r.menu, position);
  b.InsertItem(r.menu, position, id, label, MENU_CHECK, nullptr);
  b.SetChecked(r.menu, position, on);
  return 0;
}

// int id -> -: the menu bar only.
int GUI_EnableMenuItem(PSExecFrame*, const PSObject*) {
  int id = Top(0)->value.i, flag = Top(1)->value.i;
  PS_drop(2);
  if (MenuItemRef r = Find_BarItem(id)) {
    // Any nonzero flag enables the item; 0 disables it.
    Menu_Backend().SetEnabled(r.menu, r.position, flag != 0);
  } else {
    LogId("WARNING: attempt to enable item which doesn't exist ", "id=%d, flag=%d", id, flag);
  }
  return 0;
}

// id -> -: from the menu bar and from every context menu that holds it.
int GUI_DeleteMenuItem(PSExecFrame*, const PSObject*) {
  int id = Top(0)->value.i;
  PS_drop(1);
  MenuLog("INFO: UNTESTED Deleting menu", "");
  MenuBackend& b = Menu_Backend();
  if (MenuItemRef r = Find_BarItem(id)) b.Delete(r.menu, r.position);
  // One reference is looked up per context menu, so at most one item goes from each. The count is
  // asked for again on every pass.
  for (int c = 0; c < ContextMenuCount(); c++) {
    if (MenuItemRef r = Find_MenuItem(ContextMenu(c), id)) {
      MenuLog("INFO: Delete one in PopUp Menu", "");
      b.Delete(r.menu, r.position);
    }
  }
  return 0;
}

// string id -> -: the menu bar only.
int GUI_ModifyMenuItem(PSExecFrame*, const PSObject*) {
  int id = Top(0)->value.i;
  const PSObject* text = Top(1);
  // Both copies are made before the drop: the raw bytes for the log, the converted text for the
  // label.
  std::string local(reinterpret_cast<const char*>(text->value.bytes), text->length);
  std::u16string label = LocalToControl(text->value.bytes, text->length);
  PS_drop(2);
  MenuLog("INFO: UNTESTED Modifying menu to ", local.c_str());
  if (MenuItemRef r = Find_BarItem(id)) Menu_Backend().SetLabel(r.menu, r.position, label);
  return 0;
}

// name int -> -
int GUI_TrackMenu(PSExecFrame*, const PSObject*) {
  const PSObject* nameObject = Top(1);
  // The lookup uses the shortened name too, so a context menu is found only by a name of at most
  // 63 bytes.
  size_t length = Utf8Cut(nameObject->value.bytes, nameObject->length, kTrackNameBytes);
  std::string name(reinterpret_cast<const char*>(nameObject->value.bytes), length);
  PS_drop(2);
  MenuBackend& b = Menu_Backend();
  int mx = 0, my = 0, x = 0, y = 0;
  b.MousePosition(&mx, &my);
  bool atPosition = Menu_TrackPosition(mx, my, &x, &y);
  MenuLog("Searching PopUp Menu: ", name.c_str());
  MenuHandle menu = Find_ContextMenu(LocalToControl(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  // Happens even when no menu was found; the test for that comes after the flush and the activity
  // message.
  b.FlushKeys();
  if (!b.AppActive()) Shell_Log("ERROR: displaying popup menu of inactive application ", Shell_Description().name, 5);
  if (!menu) return 0;
  MenuLog("Tracking PopUp Menu: ", name.c_str());
  // Set before Track, so the record already names this menu when tracking begins.
  Menu_SetLastTracked(menu);
  b.Track(menu, atPosition, x, y);
  MenuLog("Tracking PopUp Menu Finished - ", name.c_str());
  return 0;
}

// id text -> text
int GUI_GetMenuItem(PSExecFrame*, const PSObject*) {
  PSObject text = *Top(0);
  int id = Top(1)->value.i;
  // Checked before the drop, since the label is written into the operand's own storage.
  if (text.tag & PS_NOWRITE) return Err(PS_Errors.invalidaccess);
  PS_drop(2);
  MenuBackend& b = Menu_Backend();
  std::u16string label;
  if (MenuItemRef r = Find_BarItem(id)) label = b.Label(r.menu, r.position);
  // The menu bar comes first. An empty label counts as not found, so the search goes on through
  // the context menus until one yields text.
  for (int c = 0; label.empty() && c < ContextMenuCount(); c++)
    if (MenuItemRef r = Find_MenuItem(ContextMenu(c), id)) label = b.Label(r.menu, r.position);
  size_t written = 0;
  if (label.empty()) {
    // nothing to write
  } else if (PS_type(&text) == PS_STRING) {
    std::string local = ControlToLocal(label);
    written = Utf8Cut(reinterpret_cast<const uint8_t*>(local.data()), local.size(), text.length);
    memcpy(text.value.bytes, local.data(), written);
    Shell_Log("INFO: getmenuitem retruns ", local.c_str(), 3);
  } else {
    written = std::min<size_t>(label.size(), text.length);
    // A surrogate pair is never cut in two.
    if (written < label.size() && written > 0 && label[written - 1] >= 0xd800 && label[written - 1] < 0xdc00) written--;
    memcpy(text.value.units, label.data(), written * sizeof(char16_t));
  }
  // The result is the operand's object with a new length over the same storage. written never
  // exceeds the old length, so the cast loses nothing; with no label the result is an empty
  // string.
  text.length = static_cast<uint16_t>(written);
  PS_push(&text);
  return 0;
}

// icon id -> -: the menu bar only.
int GUI_SetMenuBitmap(PSExecFrame*, const PSObject*) {
  int id = Top(0)->value.i;
  std::string icon(reinterpret_cast<const char*>(Top(1)->value.bytes), Top(1)->length);
  PS_drop(2);
  // An id that is not in the menu bar is passed over without a message.
  if (MenuItemRef r = Find_BarItem(id)) Menu_Backend().SetBitmap(r.menu, r.position, icon.c_str());
  return 0;
}
