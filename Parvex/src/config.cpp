// The process's section list and the configuration reload.
#include <cstdio>
#include <cstring>
#include <string>

#include "tns.h"

namespace tns {

void SetSectionList(const char* sections) {
  if (!sections) sections = "";
  size_t length = strlen(sections);
  if (length < sizeof g_process.sections) {
    memcpy(g_process.sections, sections, length + 1);
    return;
  }
  // Too long: keep the whole names that fit.
  std::string kept(sections, sizeof g_process.sections - 1);
  size_t comma = sections[kept.size()] == ',' ? kept.size() : kept.find_last_of(',');
  if (comma != std::string::npos) kept.resize(comma);
  snprintf(g_process.sections, sizeof g_process.sections, "%s", kept.c_str());
  if (g_process.base) Log("WARNING: Section list too long, cut to: ", g_process.sections);
}

// The configuration reload: drops every record made after the first-user initialisation and
// makes the section table and the section "Common" with its built-in values.
void Restart() {
  CacheLock lock;
  SetSlot(kSlotArenaTop, GetSlot(kSlotArenaSaved));
  for (int slot : {kSlotCommonTable, kSlotSectionTable, kSlotRootList, kSlotLsrTable, kSlotAliasTable, kSlotRoots,
                   kSlotMirrors, kSlotModeration, kSlotNetIndex})
    SetSlot(slot, 0);
  int32_t sections = NewTable(31);
  int32_t common = NewTable(711);
  SetSlot(kSlotSectionTable, sections);
  SetSlot(kSlotCommonTable, common);
  TableAdd(sections, "Common", common);
  if (const char* ini = StringAt(GetSlot(kSlotCommonIni))) {
    std::string folder = ini;
    size_t slash = folder.find_last_of('/');
    folder.resize(slash == std::string::npos ? 0 : slash);
    TableAdd(common, "SELFAUTOPARENT", AllocString(folder.c_str()));
  }
  if (int32_t profile = GetSlot(kSlotProfile)) TableAdd(common, "APPDATA", profile);
}

}  // namespace tns

extern "C" int TNSReady(const char* sections) {
  tns::SetSectionList(sections);
  return 1;
}
