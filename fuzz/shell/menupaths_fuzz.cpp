// Menu paths on the in-memory menu model: each line of the input is one setmenuitem path (a first
// byte of 1 makes it a context menu's), then the lookups by id, checking, deleting and the dump.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/guimap.h"
#include "shell/menus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MenuModel model;
  Menu_SetBackend(&model);
  size_t start = 0;
  int id = 1;
  for (size_t i = 0; i <= size; i++) {
    if (i < size && data[i] != 0) continue;
    std::u16string path = LocalToControl(data + start, i - start);
    if (path.size() > 127) path.resize(127);
    start = i + 1;
    char16_t separator = Menu_Separator(path);
    if (!path.empty() && path[0] == separator) {
      Get_ContextMenu(path.substr(1), id, 10, separator);
    } else {
      Add_MenuItem(path, id, 10, separator);
    }
    id = (id * 7 + 3) % 50;
  }
  if (ContextMenuCount() > CONTEXT_MENUS_MAX) abort();
  for (int k = 0; k < 50; k++) {
    MenuItemRef r = Find_AnyItem(k);
    if (r && (r.position < 0 || r.position >= model.Count(r.menu) || model.Id(r.menu, r.position) != k)) abort();
    if (r && k % 3 == 0) model.Delete(r.menu, r.position);
  }
  std::string dump = Menu_DumpLines();
  Menu_SetBackend(nullptr);
  return dump.size() > 1u << 30 ? 1 : 0;
}
