// Setup groups: packages that the user installs together, read from a module's or a
// distribution's group description INI, and the sizes the dialogs show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrp {

constexpr int kMaxGroups = 1024;
constexpr int kInstalledInfoChains = 15991;

struct Setup_Group {
  std::string section;    // the group's section (a key of [Groups])
  std::string component;  // the key of the line in that section
  std::string packages;   // names separated by ','
  bool required = false;  // the value began with '*'
  bool complete = false;  // every package is installed
  bool selected = true;
  bool update = false;    // complete, and a package is installed below its revision
};

struct Installed_Info {
  int32_t installed = 0;
  int32_t revision = 0;
  float size = 0;
  std::string path;  // at most 7 characters
  std::string name;
};

const std::vector<Setup_Group>& Group_Table();
// The same for the dialogs that change a group's selection.
std::vector<Setup_Group>& Group_Table_Mutable();
bool Groups_In_Use();
const std::string& Installation_Title();

void Load_Group_Description(const std::string& ini);
void Add_Group_Packages(const std::string& list, const std::string* ini, int group);
void Clear_Installed_Info();
Installed_Info& Find_Installed_Info(const std::string& name);
// Forgets groups, title and installed-info (for tests and fuzzers).
void Reset_Groups();

int64_t Selected_Size_KiB();
// Free KiB on the file system of Setup().installDir (any absolute folder), at most
// 2,000,000,000; 0 for a relative folder or when the system cannot tell.
int64_t Free_Target_KiB();
double Free_Target_MiB();
// "%d KiB", "%7.3f MiB", ... without leading blanks; the buffer is reused by the next call.
const char* Format_KiB(int64_t kib);

// The free space record of a file system (statvfs); sectorsPerCluster is -1 after a failure.
struct Drive_Space {
  int64_t freeClusters = 0;
  int64_t totalClusters = 0;
  int32_t bytesPerSector = 0;
  int32_t sectorsPerCluster = -1;
};
void Disk_Free_Space(const std::string& folder, Drive_Space& space);

}  // namespace vrp
