/*
 * Reads the package index into one shared table and answers questions about it: which packages are
 * installed or outdated, which are fixed, and how each item is shown. Load_TEXMFNET_Index splits
 * the file into "%" directives and ":" package lines, and AddPackage turns each of the latter into
 * a record joined with its installed state. The marks, revisions and listing offsets set here are
 * what the installation run later works from. The name checks guard texts that become file paths,
 * and the last functions test for running programs and write the trace file of an archive.
 */
#include "vrp/index.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cachekey.h"
#include "platform/ini.h"
#include "platform/shm.h"
#include "vrp/groups.h"
#include "vrp/profile.h"
#include "vrp/setuplog.h"

namespace vrp {

namespace {

void CutTrailing(char* text) {
  size_t n = strlen(text);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') text[--n] = 0;
}

// Keeps the bases newest first. The last slot is emptied after the shift, so at most kBaseSlots -
// 1 of them are remembered.
void SetBase(const char* value) {
  Package_Index& ix = Index();
  ix.currentBase.assign(value, strnlen(value, kBaseMax));
  for (int i = kBaseSlots - 1; i > 0; i--) ix.bases[i] = ix.bases[i - 1];
  ix.bases[0] = ix.currentBase;
  ix.bases[kBaseSlots - 1].clear();
}

bool IsHex64(const char* text) {
  if (strlen(text) != 64) return false;
  for (const char* p = text; *p; p++)
    if (!isxdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

// Builds one record from a line such as ":name:folder:size:revision:bytes:crc:requires:sha256".
// The leading colon makes field 0 empty, so the name is field 1. The offset must be the position
// just after this line, because the package's file listing is read from there.
void AddPackage(char* line, long offset) {
  Package_Index& ix = Index();
  CutTrailing(line);
  char* f[kMaxFields];
  int count = Split_Fields(line, f, kMaxFields);
  // Fields the line does not have read as empty text, so short lines yield zeros instead of
  // reading past the split.
  auto field = [&](int i) -> const char* { return i < count ? f[i] : ""; };
  std::string name = field(1), folder = field(2);
  if (!Is_Valid_Package_Name(name) || !Is_Valid_Package_Folder(folder)) {
    Log_Printf("ERROR: package line with a bad name or folder skipped: '%s:%s'\n", name.c_str(), folder.c_str());
    return;
  }
  Package_Record r;
  r.name = name + ".vrp";
  r.path = folder;
  r.revision = atoi(field(4));
  if (r.revision < 1) r.revision = 1;
  char installed[64];
  installed[0] = 0;
  // The installed state comes either from the package's own trace file or from [Installed] of the
  // control INI. Both hold size,revision, the form Commit_Package writes as Version.
  if (ix.installedFromVestiges) {
    std::string vestiges = Setup().installDir + "/Update/Vestiges/" + r.name + ".Vestiges";
    struct stat st;
    if (stat(vestiges.c_str(), &st) == 0)
      platform::Ini_ReadString(vestiges, "Info", "Version", "", installed, sizeof installed);
  } else {
    Read_Profile_String("Installed", r.name.c_str(), "", installed, sizeof installed, Setup().controlIni);
  }
  if (installed[0]) {
    float mb = 0;
    int revision = 0;
    sscanf(installed, "%g,%d", &mb, &revision);
    r.installed = revision < 1 ? 1 : revision;
    if (r.revision > r.installed) {
      Log_Printf("Updated module '%s' from revision %d(%s) to %d\n", r.name.c_str(), r.installed, installed, r.revision);
      ix.updates++;
    }
  }
  // Installed packages start out marked, because the run removes a package that is installed but
  // unmarked.
  r.mark = r.installed > 0 ? 1 : 0;
  r.size = strtof(field(3), nullptr);
  r.archiveSize = static_cast<int32_t>(strtol(field(5), nullptr, 10));
  unsigned high = 0, low = 0;
  // The checksum is written as two hexadecimal halves: "1a2b-3c4d" becomes 0x1a2b3c4d.
  sscanf(field(6), "%x-%x", &high, &low);
  r.crc = (high << 16) | (low & 0xFFFF);
  r.listingOffset = static_cast<int32_t>(offset);
  if (count >= 8) r.requiresList = field(7);
  if (count >= 9 && *field(8)) {
    if (IsHex64(field(8))) {
      r.sha256 = field(8);
      // Lower case, because Sha256_Hex writes lower case and the two texts are compared exactly.
      for (char& c : r.sha256) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    } else {
      Log_Printf("WARNING: bad SHA-256 of '%s' ignored\n", r.name.c_str());
    }
  }
  ix.packages.push_back(std::move(r));
}

}  // namespace

// The one table of the program, built on first use; callers change it through the reference.
Package_Index& Index() {
  static Package_Index index;
  return index;
}

// Cuts the line in place, so the fields point into it and live as long as it does. ":a:b" gives
// "", "a" and "b"; text after the colon that ends field number max is dropped.
int Split_Fields(char* line, char** fields, int max) {
  int count = 0;
  char* p = line;
  while (count < max) {
    fields[count++] = p;
    char* colon = strchr(p, ':');
    if (!colon) break;
    *colon = 0;
    p = colon + 1;
  }
  return count;
}

// Returns the number of updates, or -1 when the index cannot be opened, in which case the earlier
// table stays.
int Load_TEXMFNET_Index() {
  Package_Index& ix = Index();
  const std::string& path = Setup().indexPath;
  FILE* in = fopen(path.c_str(), "rbe");
  if (!in) {
    Log_Printf("ERROR: can't open TEXMFNET Index: '%s'\n", path.c_str());
    return -1;
  }
  ix.loaded = true;
  for (auto& b : ix.bases) b.clear();
  ix.packages.clear();
  ix.updates = 0;
  char line[kIndexLineRoom];
  // The size test comes first, so no line is read once the table is full.
  while (static_cast<int>(ix.packages.size()) < kMaxPackages && fgets(line, sizeof line, in)) {
    if (line[0] == '%') {
      if (strncmp(line, "%base=", 6) == 0) {
        CutTrailing(line);
        SetBase(line + 6);
      } else if (strncmp(line, "%mandatory=", 11) == 0) {
        Add_Fixed_Files(line + 11, kFixedMandatory);
      } else if (strncmp(line, "%critical=", 10) == 0) {
        Add_Fixed_Files(line + 10, kFixedCritical);
      }
    } else if (line[0] == ':') {
      AddPackage(line, ftell(in));
    }
  }
  fclose(in);
  Log_Printf("Loaded %d packages, %d requires update\n", static_cast<int>(ix.packages.size()), ix.updates);
  Log_Flush();
  return ix.updates;
}

void Add_Fixed_Files(const char* list, int kind) {
  Package_Index& ix = Index();
  // Critical files are ignored unless the index state allows them.
  if (kind == kFixedCritical && !ix.criticalAllowed) return;
  std::string text = list;
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    // The extension is added because records from the index carry it in their names and
    // Is_Fixed_Package compares whole names.
    std::string item = text.substr(at, comma - at) + ".vrp";
    at = comma + 1;
    // Left to us past the list's bounds: longer names and names beyond the 1024th are logged.
    if (item.size() > kFixedNameMax || static_cast<int>(ix.fixed.size()) >= kMaxFixed) {
      Log_Printf("ERROR: fixed file '%s' not added\n", item.c_str());
      continue;
    }
    Log_Printf("Add Fixed Files('%s',%d)\n", item.c_str(), kind);
    ix.fixed.emplace_back(item, kind);
  }
}

int Is_Fixed_Package(int index) {
  Package_Index& ix = Index();
  if (index < 0 || index >= static_cast<int>(ix.packages.size())) return 0;
  for (const auto& f : ix.fixed)
    if (strcasecmp(f.first.c_str(), ix.packages[index].name.c_str()) == 0) return 1;
  return 0;
}

void Clear_Marks() {
  for (auto& p : Index().packages) p.mark = 0;
}

int Is_Valid_Entry_Name(const char* name, size_t length) {
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!isalnum(c) && !strchr("_-.!=+ \\", c)) return 0;
    // strchr also finds the terminating zero of its set, so a zero byte passes the test above and
    // has to be refused here.
    if (c == 0) return 0;
  }
  return 1;
}

// The backslash is excluded separately since entry names may contain it; a slash already fails the
// entry check.
bool Is_Valid_Package_Name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos &&
         Is_Valid_Entry_Name(name.data(), name.size());
}

// Accepts an empty folder or parts joined by either slash. An empty part is refused, which rules
// out "/tex", "tex/" and "tex//a".
bool Is_Valid_Package_Folder(const std::string& folder) {
  if (folder.empty()) return true;
  size_t at = 0;
  while (true) {
    size_t cut = folder.find_first_of("/\\", at);
    std::string part = folder.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (cut == std::string::npos) return true;
    at = cut + 1;
  }
}

// Returns null when nobody else uses the installation's cache, otherwise a reason or an error
// text, held in a static string until the next call. Trailing slashes are dropped first so that
// one folder gives one key.
const char* Check_Running_Programs() {
  static std::string answer;
  std::string root = Setup().installDir;
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  std::string key = platform::CacheKey(root + "/bin/");
  std::string memory = "Varnel-TeX Cache-Memory-" + key, error;
  platform::NamedMutex mutex;
  if (!platform::NamedMutex_Open(mutex, "Varnel-TeX Cache-Mutex-" + key, error)) {
    answer = "[Memory Sharing Error - " + error + "]";
    return answer.c_str();
  }
  // Under the cache's mutex, so that a program attaching meanwhile does not take our test for
  // a user of its cache.
  platform::NamedMutex_Lock(mutex);
  platform::UsersLock users;
  bool ok = platform::UsersLock_Open(users, memory + ".users", error);
  bool alone = ok && platform::UsersLock_TryAlone(users);
  platform::UsersLock_Close(users);
  platform::NamedMutex_Unlock(mutex);
  platform::NamedMutex_Close(mutex);
  if (!ok) {
    answer = "[Memory Sharing Error - " + error + "]";
    return answer.c_str();
  }
  if (alone) return nullptr;
  answer = "programs of the installation are running";
  return answer.c_str();
}

// A negative number is an image itself: -5 gives image 5. Otherwise it indexes the groups when
// there are any, else the packages; out of range leaves the default state.
Item_State Set_Item_State(int n) {
  Item_State s;
  if (n < 0) {
    s.image = -n;
    return s;
  }
  if (Groups_In_Use()) {
    const auto& groups = Group_Table();
    if (n >= static_cast<int>(groups.size())) return s;
    const Setup_Group& g = groups[n];
    s.image = g.complete ? kImageChecked2 : g.selected ? kImageChecked : kImageUnchecked;
    s.bold = g.required;
    // Overrides the choice above, so a pending update shows whether or not the group is selected.
    if (g.update) s.image = kImageCheckedUpd;
    return s;
  }
  const auto& packages = Index().packages;
  if (n >= static_cast<int>(packages.size())) return s;
  const Package_Record& p = packages[n];
  if (p.installed > 0)
    s.image = p.revision > p.installed ? kImageCheckedUpd : p.mark ? kImageChecked2 : kImageUnchecked2;
  else
    s.image = p.mark ? kImageChecked : kImageUnchecked;
  s.bold = Is_Fixed_Package(n) != 0;
  return s;
}

namespace {
std::string g_vestiges;
}

// The results of mkdir are not checked because the folders usually exist; a real failure shows
// when the INI is written and gives an empty name. "/a/x.vrp" is traced in "x.vrp.Vestiges".
std::string Make_Vestiges_File(const std::string& archivePath) {
  std::string update = Setup().installDir + "/Update";
  std::string folder = update + "/Vestiges";
  mkdir(update.c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  size_t cut = archivePath.find_last_of("\\/");
  std::string name = folder + "/" + (cut == std::string::npos ? archivePath : archivePath.substr(cut + 1)) + ".Vestiges";
  if (!platform::Ini_WriteString(name, "Info", "Source", archivePath.c_str())) {
    g_vestiges.clear();
    return {};
  }
  g_vestiges = name;
  return name;
}

const std::string& Current_Vestiges_File() { return g_vestiges; }

}  // namespace vrp
