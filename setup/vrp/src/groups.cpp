/*
 * Turns a setup description INI into a list of selectable groups and tells how much space a
 * selection needs and how much the target has. Load_Group_Description reads the group lines and
 * hands each package list to Add_Group_Packages, which marks records in the shared table of
 * Index() and can append new ones, filled from a hash table of known sizes and revisions. The
 * marks are a common scratch area, so loading a group and summing a selection both clear them
 * first. Reset_Groups forgets the groups, the title and the hash table.
 */
#include "vrp/groups.h"

#include <strings.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/msgbox.h"
#include "vrp/index.h"
#include "vrp/profile.h"
#include "vrp/setuplog.h"

namespace vrp {

namespace {

std::vector<Setup_Group> g_groups;
std::string g_title;
std::vector<std::vector<std::unique_ptr<Installed_Info>>> g_chains;
// Set once the table has been filled from a description; later groups reuse it, and Reset_Groups
// makes the next new package fill it again.
bool g_infoFilled = false;
int64_t g_freeKiB = 0;

// Case is folded because Lookup compares with strcasecmp: names that differ only in case must land
// in the same chain. The modulo in each step keeps the result a valid index.
int Chain(const std::string& name) {
  unsigned h = 0;
  for (unsigned char c : name) h = (2 * h + static_cast<unsigned>(toupper(c))) % kInstalledInfoChains;
  return static_cast<int>(h);
}

Installed_Info* Lookup(const std::string& name) {
  if (g_chains.empty()) return nullptr;
  for (auto& r : g_chains[Chain(name)])
    if (strcasecmp(r->name.c_str(), name.c_str()) == 0) return r.get();
  return nullptr;
}

std::vector<std::string> SectionLines(const char* section, const std::string& ini, size_t room) {
  // The two extra zero bytes keep the list terminated even when the section fills the whole room.
  std::vector<char> buffer(room + 2, 0);
  size_t n = Read_Profile_Section(section, buffer.data(), room, ini);
  return Split_Zero_List(buffer.data(), n);
}

// The installed-info table: [Installed] of the control INI, then the description's sections.
void FillInstalledInfo(const std::string& ini) {
  Clear_Installed_Info();
  for (const auto& line : SectionLines("Installed", Setup().controlIni, 65536)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    float mb = 0;
    int revision = 0;
    // The value has the form size,revision: "1.5,3" gives revision 3, while "1.5" leaves 0, which
    // is raised to 1 below, since 0 stands for not installed.
    sscanf(line.c_str() + eq + 1, "%g,%d", &mb, &revision);
    Find_Installed_Info(line.substr(0, eq)).installed = revision < 1 ? 1 : revision;
  }
  // The order matters: FileInfo comes last and overwrites size, revision and path from the three
  // single-value sections. A line "3,0.5,tex" there sets revision 3, size 0.5 and path tex; fields
  // left out become 0 or empty.
  static const char* kSections[] = {"FileSize", "FileVersion", "DiskMap", "FileInfo"};
  for (int s = 0; s < 4; s++) {
    for (const auto& line : SectionLines(kSections[s], ini, 65536)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      Installed_Info& r = Find_Installed_Info(line.substr(0, eq));
      const char* value = line.c_str() + eq + 1;
      if (s == 0) r.size = strtof(value, nullptr);
      if (s == 1) r.revision = atoi(value);
      // Seven characters, the same limit that %7s sets for a FileInfo path.
      if (s == 2) r.path = std::string(value).substr(0, 7);
      if (s == 3) {
        int revision = 0;
        float size = 0;
        char path[8] = "";
        sscanf(value, "%d,%f,%7s", &revision, &size, path);
        r.revision = revision;
        r.size = size;
        r.path = path;
      }
      if (r.revision < 1) r.revision = 1;
    }
  }
  g_infoFilled = true;
}

}  // namespace

const std::vector<Setup_Group>& Group_Table() { return g_groups; }
std::vector<Setup_Group>& Group_Table_Mutable() { return g_groups; }
bool Groups_In_Use() { return !g_groups.empty(); }
const std::string& Installation_Title() { return g_title; }

void Reset_Groups() {
  g_groups.clear();
  g_title.clear();
  g_chains.clear();
  g_infoFilled = false;
}

void Clear_Installed_Info() {
  g_chains.clear();
  g_chains.resize(kInstalledInfoChains);
}

// Finds a record or creates one at the head of its chain. Records live on the heap, so the
// returned reference survives later insertions, but not Clear_Installed_Info or Reset_Groups.
Installed_Info& Find_Installed_Info(const std::string& name) {
  if (g_chains.empty()) Clear_Installed_Info();
  if (Installed_Info* r = Lookup(name)) return *r;
  auto record = std::make_unique<Installed_Info>();
  record->name = name;
  auto& chain = g_chains[Chain(name)];
  chain.insert(chain.begin(), std::move(record));
  return *chain.front();
}

// Marks the packages of a comma list, matching each name with or without ".vrp" and ignoring case.
// With an INI, an unknown name becomes a new marked record; with a null one it is only logged, so
// the table does not grow. Marks already set stay, so callers clear them when they want this list
// alone.
void Add_Group_Packages(const std::string& list, const std::string* ini, int group) {
  (void)group;
  auto& packages = Index().packages;
  size_t at = 0;
  // The bound is inclusive, and the last item moves the position past it: for "a,b" the items
  // start at 0 and 2, then 4 ends the loop.
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(at, comma - at).substr(0, 63);
    at = comma + 1;
    if (name.empty()) continue;
    bool found = false;
    for (auto& p : packages) {
      if (strcasecmp(p.name.c_str(), name.c_str()) == 0 || strcasecmp(p.name.c_str(), (name + ".vrp").c_str()) == 0) {
        p.mark = 1;
        found = true;
        break;
      }
    }
    if (found) continue;
    if (!ini) {
      Log_Printf("ERROR: Can't add file `%s'\n", name.c_str());
      continue;
    }
    if (static_cast<int>(packages.size()) >= kMaxPackages) {
      Log_Printf("ERROR: Can't add file `%s'\n", name.c_str());
      continue;
    }
    if (!g_infoFilled) FillInstalledInfo(*ini);
    Package_Record r;
    r.name = name;
    // Lookup rather than Find_Installed_Info, so that an undefined name does not create an empty
    // table entry.
    if (Installed_Info* info = Lookup(name)) {
      r.installed = info->installed;
      r.revision = info->revision;
      r.size = info->size;
      r.path = info->path;
    } else {
      r.revision = 1;
      char text[128];
      snprintf(text, sizeof text, "Undefined module '%s'", name.c_str());
      platform::MessageBox(text, "Lgsigq HbV INSTALLATION Error", 0, 0, platform::IconInformation);
    }
    r.mark = 1;
    packages.push_back(std::move(r));
  }
}

void Load_Group_Description(const std::string& ini) {
  if (g_title.empty()) {
    std::string product = Profile_String("Info", "Product", "Unknown", ini, 64);
    std::string version = Profile_String("Info", "Version", "0.0", ini, 64);
    std::string date = Profile_String("Info", "IssueDate", "1998", ini, 64);
    std::string target = Profile_String("Info", "Target", "for Lgsigq HbV", ini, 128);
    g_title = "Installation of the " + product + " " + version + " (" + date + ") " + target;
    Log_Printf("%s\n", g_title.c_str());
  }
  Log_Printf("Loading Setup Menu from `%s'\n", ini.c_str());
  char names[514] = {};
  // With no key given, the result is taken as the list of key names in [Groups], each naming a
  // section whose lines are groups.
  size_t n = Read_Profile_String("Groups", nullptr, "", names, 512, ini);
  for (const auto& section : Split_Zero_List(names, n)) {
    for (const auto& line : SectionLines(section.c_str(), ini, 65536)) {
      if (static_cast<int>(g_groups.size()) >= kMaxGroups) {
        Log_Printf("ERROR: too many setup groups, `%s' dropped\n", line.c_str());
        continue;
      }
      // Without this, packages marked for the previous group would count in the state worked out
      // below.
      Clear_Marks();
      Setup_Group g;
      g.section = section;
      size_t eq = line.find('=');
      g.component = line.substr(0, eq);
      std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      if (!value.empty() && value[0] == '*') {
        g.required = true;
        value.erase(0, 1);
      }
      g.packages = value;
      g_groups.push_back(g);
      Add_Group_Packages(value, &ini, static_cast<int>(g_groups.size()) - 1);
      // A group is complete when none of its packages has installed 0, and needs an update only if
      // it is complete as well. Installed 2 of revision 3 beside 1 of 1 gives both; one package
      // with installed 0 gives neither.
      bool complete = true, update = false;
      for (const auto& p : Index().packages) {
        if (!p.mark) continue;
        if (p.installed == 0) complete = false;
        if (p.installed < p.revision) update = true;
      }
      g_groups.back().complete = complete;
      g_groups.back().update = complete && update;
    }
  }
}

// With groups in use, the marks are rebuilt from the selected groups; otherwise the present marks
// count. Sizes are in MiB, so 1.5 adds 1536, and the sum is cut to whole KiB after each package.
int64_t Selected_Size_KiB() {
  if (!g_groups.empty()) {
    Clear_Marks();
    for (size_t i = 0; i < g_groups.size(); i++)
      if (g_groups[i].selected) Add_Group_Packages(g_groups[i].packages, nullptr, static_cast<int>(i));
  }
  int64_t sum = 0;
  for (const auto& p : Index().packages)
    if (p.mark) sum = static_cast<int64_t>(static_cast<double>(sum) + static_cast<double>(p.size) * 1024);
  return sum;
}

void Disk_Free_Space(const std::string& folder, Drive_Space& space) {
  // Stays -1 when statvfs fails; Free_Target_KiB tests this value.
  space.sectorsPerCluster = -1;
  struct statvfs st;
  if (statvfs(folder.c_str(), &st) != 0) return;
  // One "cluster" is one fragment; a sector is the whole fragment, so the product stays exact.
  space.freeClusters = static_cast<int64_t>(st.f_bavail);
  space.totalClusters = static_cast<int64_t>(st.f_blocks);
  space.bytesPerSector = static_cast<int32_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
  space.sectorsPerCluster = 1;
}

int64_t Free_Target_KiB() {
  const std::string& folder = Setup().installDir;
  g_freeKiB = 0;
  if (folder.empty() || folder[0] != '/') return 0;
  // The folder may not exist yet: measure the nearest existing folder above it.
  std::string probe = folder;
  Drive_Space space;
  // Climbs one folder per round, "/opt/a/b" to "/opt/a" to "/opt" to "/", and the root ends the
  // loop even if it cannot be measured.
  for (;;) {
    Disk_Free_Space(probe, space);
    if (space.sectorsPerCluster != -1 || probe == "/") break;
    size_t cut = probe.find_last_of('/');
    probe = cut == 0 ? "/" : probe.substr(0, cut);
  }
  if (space.sectorsPerCluster == -1) return 0;
  // Dividing by 256 and by 4 before multiplying makes up the 1024 and keeps the product small:
  // 4096-byte fragments with 1000 free give 16 * 250 = 4000 KiB.
  int64_t kib = (static_cast<int64_t>(space.bytesPerSector) * space.sectorsPerCluster / 256) * (space.freeClusters / 4);
  if (kib > 2000000000) kib = 2000000000;
  g_freeKiB = kib;
  return kib;
}

// Converts the last measurement without taking a new one, so Free_Target_KiB must run first.
double Free_Target_MiB() { return static_cast<double>(g_freeKiB) / 1024; }

// Returns a pointer into a static buffer, past the padding blanks, so the next call overwrites the
// text. 1536 gives "1.500 MiB".
const char* Format_KiB(int64_t n) {
  static char text[64];
  if (n < 1024)
    snprintf(text, sizeof text, "%d KiB", static_cast<int>(n));
  else if (n < 1048576)
    snprintf(text, sizeof text, "%7.3f MiB", static_cast<double>(n) / 1024);
  else if (n < 1073741824)
    snprintf(text, sizeof text, "%7.3f GiB", static_cast<double>(n / 1024) / 1024);
  else
    snprintf(text, sizeof text, "%7.3f TiB", static_cast<double>(n / 1048576) / 1024);
  const char* p = text;
  while (*p == ' ') p++;
  return p;
}

}  // namespace vrp
