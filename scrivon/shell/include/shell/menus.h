// Menus: the builders that walk a menu path, the table of named context menus, the lookups of the
// menu operators and the menu list of --dump-windows, all over a MenuBackend: the GUI library's
// menus in the program (the frame installs them), or MenuModel, an in-memory model with no
// display (tests, fuzz targets, benchmarks).
//
// A menu path is 16-bit text of elements between separators: the line feed when the text holds
// one, else ">".  A path that begins with the separator names a context menu first, otherwise a
// menu-bar title; then submenus, then the item.
//   title[@pos]            the first "@" gives the title's insertion position (default: the end)
//   label[\tAccel][@pos]   an item or submenu; the last "@" up to a TAB gives the position
//   @n                     the existing entry at position n (0 first)
//   -...                   a leaf beginning with "-" is a separator
// A negative position appends; "@n" with a negative n matches nothing.  Items get the caller's
// id; entries that open submenus report id 0.
//
// GUI thread only; the table and the backend live as long as the process.
#pragma once

#include <memory>
#include <string>
#include <vector>

using MenuHandle = void*;

enum MenuKind { MENU_ITEM = 0, MENU_CHECK = 1, MENU_SEPARATOR = 2, MENU_SUBMENU = 3, MENU_RADIO = 4 };

// What the builders and operators ask of a menu system.  Positions are 0-based and valid unless
// said otherwise; an insertion position equal to the count appends.
class MenuBackend {
 public:
  virtual ~MenuBackend() = default;
  // The menu bar.
  virtual int BarCount() = 0;
  virtual MenuHandle BarMenu(int index) = 0;
  virtual std::u16string BarTitle(int index) = 0;
  // The index of the title, comparing without mnemonic "&" marks; -1 when none.
  virtual int FindBarMenu(const std::u16string& title) = 0;
  virtual MenuHandle InsertBarMenu(int position, const std::u16string& title) = 0;
  virtual MenuHandle NewPopup() = 0;
  // Entries.
  virtual int Count(MenuHandle menu) = 0;
  virtual int Kind(MenuHandle menu, int i) = 0;
  virtual int Id(MenuHandle menu, int i) = 0;
  virtual std::u16string Label(MenuHandle menu, int i) = 0;  // "&" marks and "\tAccel" included
  virtual MenuHandle Submenu(MenuHandle menu, int i) = 0;    // null when the entry opens none
  virtual bool Checked(MenuHandle menu, int i) = 0;
  virtual bool Enabled(MenuHandle menu, int i) = 0;
  virtual std::string BitmapSize(MenuHandle menu, int i) = 0;  // "WxH", or "-" without bitmap
  virtual void Delete(MenuHandle menu, int i) = 0;
  virtual void Clear(MenuHandle menu) = 0;
  // kind MENU_ITEM, MENU_CHECK or MENU_SEPARATOR; icon: an icon description for the item, or null.
  virtual void InsertItem(MenuHandle menu, int position, int id, const std::u16string& label, int kind,
                          const char* icon) = 0;
  virtual MenuHandle InsertSubmenu(MenuHandle menu, int position, const std::u16string& label) = 0;
  virtual void SetChecked(MenuHandle menu, int i, bool on) = 0;
  virtual void SetEnabled(MenuHandle menu, int i, bool on) = 0;
  virtual void SetLabel(MenuHandle menu, int i, const std::u16string& label) = 0;
  // The icon description's image as the item's bitmap; false when it gives none (unchanged).
  virtual bool SetBitmap(MenuHandle menu, int i, const char* icon) = 0;

  // trackmenu's side (the model: a mouse at 0,0, always active, nothing shown, no choice).
  virtual void MousePosition(int* x, int* y) { *x = *y = 0; }
  virtual bool AppActive() { return true; }
  // Drops the key events waiting for the owner until the menu shows (each one logged).
  virtual void FlushKeys() {}
  // Shows the popup modally at the screen position (or at the mouse); the chosen id, or -1.
  virtual int Track(MenuHandle, bool /*atPosition*/, int /*x*/, int /*y*/) { return -1; }
};

// The in-memory menu system: a tree of entries, with the same rules as the GUI library's menus.
class MenuModel : public MenuBackend {
 public:
  MenuModel();
  ~MenuModel() override;
  int BarCount() override;
  MenuHandle BarMenu(int index) override;
  std::u16string BarTitle(int index) override;
  int FindBarMenu(const std::u16string& title) override;
  MenuHandle InsertBarMenu(int position, const std::u16string& title) override;
  MenuHandle NewPopup() override;
  int Count(MenuHandle menu) override;
  int Kind(MenuHandle menu, int i) override;
  int Id(MenuHandle menu, int i) override;
  std::u16string Label(MenuHandle menu, int i) override;
  MenuHandle Submenu(MenuHandle menu, int i) override;
  bool Checked(MenuHandle menu, int i) override;
  bool Enabled(MenuHandle menu, int i) override;
  std::string BitmapSize(MenuHandle menu, int i) override;
  void Delete(MenuHandle menu, int i) override;
  void Clear(MenuHandle menu) override;
  void InsertItem(MenuHandle menu, int position, int id, const std::u16string& label, int kind,
                  const char* icon) override;
  MenuHandle InsertSubmenu(MenuHandle menu, int position, const std::u16string& label) override;
  void SetChecked(MenuHandle menu, int i, bool on) override;
  void SetEnabled(MenuHandle menu, int i, bool on) override;
  void SetLabel(MenuHandle menu, int i, const std::u16string& label) override;
  bool SetBitmap(MenuHandle menu, int i, const char* icon) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The menu system the builders and operators use; a new one empties the context-menu table (the
// old backend's menus are its own).  Initially a MenuModel.
void Menu_SetBackend(MenuBackend* backend);
MenuBackend& Menu_Backend();

enum { CONTEXT_MENUS_MAX = 128 };

// The icon description that the running setmenuitem carries (the builders give it to the leaf
// they make), or empty for none.
extern std::string PendingMenuIcon;

// The menu-bar form: 1 when the title was new, else 0.  The texts are copies the walk may cut.
int Add_MenuItem(std::u16string path, int id, int depth, char16_t separator);
// The context-menu form (path after the leading separator): 1, or 0 when the table is full.
int Get_ContextMenu(std::u16string path, int id, int depth, char16_t separator);
// The walker below the first element; the menu the leaf went into.
MenuHandle Build_MenuPath(MenuHandle menu, std::u16string path, int id, int depth, char16_t separator);
// The context menu of exactly that name (case-sensitive), or null.
MenuHandle Find_ContextMenu(const std::u16string& name);
// Where the menu rows' lines of level 1 go ("INFO: UNTESTED Deleting menu", "Searching PopUp
// Menu: " and the like): null, the message store at level 1; a program may set its own.
extern void (*Menu_LogHook)(const char* prefix, const char* text);

// The context menu that trackmenu popped up last, or null.
MenuHandle Menu_LastTracked();
void Menu_SetLastTracked(MenuHandle menu);
int ContextMenuCount();
const std::u16string& ContextMenuName(int index);
MenuHandle ContextMenu(int index);

// The separator of a path: the line feed when the text holds one, else ">".
char16_t Menu_Separator(const std::u16string& path);

// The item with the id below a menu (depth first, submenus included): its menu and position.
struct MenuItemRef {
  MenuHandle menu = nullptr;
  int position = -1;
  explicit operator bool() const { return menu != nullptr; }
};
MenuItemRef Find_BarItem(int id);
MenuItemRef Find_MenuItem(MenuHandle menu, int id);
// The menu bar first, then the context menus in table order.
MenuItemRef Find_AnyItem(int id);

// Where trackmenu opens a menu: true with a screen position from the popup anchor, false for the
// mouse position.
bool Menu_TrackPosition(int mouseX, int mouseY, int* x, int* y);

// The "menu PATH POS ID KIND "LABEL" "ACCEL" CHECKED BITMAP" lines of every entry, the menu bar
// first, then the context menus.
std::string Menu_DumpLines();

// A command of the menu bar or of a context menu: the script's "Menu" event with the id and the
// view of the source window with the keyboard focus (null: none).
void Menu_Command(int id, void* view);
