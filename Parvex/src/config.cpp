// The process's section list and the configuration reload.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ini.h"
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

static void RestartUnguarded();

// The configuration reload: drops every record made after the first-user initialisation (values,
// formats and their answers, databases, mirrors) and builds the fixed part again; formats are
// built again on demand.
void Restart() {
  try {
    RestartUnguarded();
  } catch (...) {
    // Out of the process's own memory: what was built so far stays, the rest is missing.
    Log("ERROR: Memory Allocation problem", nullptr);
  }
}

static void RestartUnguarded() {
  CacheLock lock;
  const char* commonIni = StringAt(GetSlot(kSlotCommonIni));
  std::vector<std::string> imports = commonIni ? platform::Ini_Keys(commonIni, "ImportEnvironment")
                                               : std::vector<std::string>();
  SetSlot(kSlotModeration, imports.empty() ? 0 : 1);
  Log("Moderation of environment variable import is switched ", imports.empty() ? "OFF" : "ON");

  SetSlot(kSlotArenaTop, GetSlot(kSlotArenaSaved));
  for (int slot : {kSlotCommonTable, kSlotSectionTable, kSlotRootList, kSlotLsrTable, kSlotAliasTable, kSlotRoots,
                   kSlotMirrors, kSlotNetIndex})
    SetSlot(slot, 0);

  SetSlot(kSlotRootList, NewList("[root]"));
  g_process.commonIni = StringAt(GetSlot(kSlotCommonIni));
  const char* userIni = StringAt(GetSlot(kSlotUserIni));
  g_process.userIni = userIni ? userIni : "Varnel.INI";

  int32_t sections = NewTable(31);
  int32_t common = NewTable(711);
  SetSlot(kSlotSectionTable, sections);
  SetSlot(kSlotCommonTable, common);
  TableAdd(sections, "Common", common);
  if (g_process.commonIni) {
    std::string folder = g_process.commonIni;
    size_t slash = folder.find_last_of('/');
    folder.resize(slash == std::string::npos ? 0 : slash);
    TableAdd(common, "SELFAUTOPARENT", AllocString(folder.c_str()));
  }
  if (int32_t profile = GetSlot(kSlotProfile)) TableAdd(common, "APPDATA", profile);

  LoadDatabases();
  LoadMirrors();
}

}  // namespace tns

extern "C" int TNSReady(const char* sections) {
  return tns::Guarded("TNSReady", 0, [&] {
    tns::SetSectionList(sections);
    return 1;
  });
}
