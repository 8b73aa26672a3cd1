/*
 * Marks packages in the shared index and finds the distribution folder they come from. Mark_Module
 * marks a package and its requirements, Mark_Section does so for the keys of a control-file
 * section, and Mark_Dist_Files marks what is present with the right size; the latter two clear old
 * marks first. Find_Dist_Root tests mounted and media folders with Is_Dist_Root and stores the hit
 * in Setup(), where the marking code reads it. File names are matched without regard to case.
 */
#include "vrp/select.h"

#include <dirent.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/ini.h"
#include "vrp/index.h"
#include "vrp/setuplog.h"

namespace vrp {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Slashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

int Find_Package(const std::string& name) {
  auto& packages = Index().packages;
  for (size_t i = 0; i < packages.size(); i++)
    if (strcasecmp(packages[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Tries the exact path first, then matches part by part against the folder listings. With folder
// '/d/' and relative 'Auto/a.vrp', a disk holding 'auto/A.VRP' gives '/d/auto/A.VRP'. The folder
// needs its final '/' for the exact test, as the two are simply joined. The first matching entry
// is followed without trying others, and a failure gives an empty string.
std::string Find_Name_Any_Case(const std::string& folder, const std::string& relative) {
  std::string exact = folder + relative;
  if (Exists(exact)) return exact;
  std::string at = folder;
  size_t from = 0;
  while (from <= relative.size()) {
    size_t cut = relative.find('/', from);
    std::string part = relative.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    from = cut == std::string::npos ? relative.size() + 1 : cut + 1;
    if (part.empty()) continue;
    DIR* dir = opendir(at.empty() ? "." : at.c_str());
    if (!dir) return {};
    std::string found;
    while (dirent* e = readdir(dir)) {
      if (strcasecmp(e->d_name, part.c_str()) == 0) {
        found = e->d_name;
        break;
      }
    }
    closedir(dir);
    if (found.empty()) return {};
    at += (at.empty() || at.back() == '/' ? "" : "/") + found;
  }
  return at;
}

// Walks the requirements with an explicit stack and returns how many packages were newly marked,
// so 0 means already marked or not found. The mark is checked before requirements are pushed,
// which ends cycles.
int Mark_Module(const std::string& given, bool force) {
  Package_Index& ix = Index();
  std::vector<std::string> stack{given};
  int count = 0;
  while (!stack.empty()) {
    std::string name = stack.back();
    int n = Find_Package(name);
    if (n >= 0) {
      stack.pop_back();
      Package_Record& p = ix.packages[n];
      if (p.mark) continue;
      p.mark = 1;
      count++;
      // Used up by the first newly marked package whose count is above 0; the rest of the walk
      // leaves installed alone.
      if (force && p.installed > 0) {
        p.installed--;
        force = false;
      }
      if (!p.requiresList.empty()) {
        std::string list = p.requiresList.substr(0, 1023);
        // Pushed in list order, so the last item is looked at first, as the stack gives it.
        size_t at = 0;
        while (at <= list.size()) {
          size_t comma = list.find(',', at);
          if (comma == std::string::npos) comma = list.size();
          std::string item = list.substr(at, comma - at);
          at = comma + 1;
          if (item.empty()) continue;
          // Bounded: a requires list longer than the stack's room loses its further names.
          if (static_cast<int>(stack.size()) >= kMarkStack) {
            Log_Printf("ERROR: too many pending modules, '%s.vrp' not marked\n", item.c_str());
            continue;
          }
          stack.push_back(item + ".vrp");
        }
      }
      continue;
    }
    const std::string& root = Setup().distRoot;
    if (!root.empty() && !Setup().distRootFound && Is_Valid_Package_Name(name) && static_cast<int>(ix.packages.size()) < kMaxPackages) {
      Log_Printf("INFO: try to locate the module '%s' in '%sAuto'.\n", name.c_str(), root.c_str());
      std::string file = Find_Name_Any_Case(root, "Auto/" + name);
      struct stat st;
      // The limit keeps st_size within the int32_t archiveSize.
      if (!file.empty() && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (int64_t(1) << 31)) {
        Log_Printf("INFO: Found the file: '%s'\n", file.c_str());
        Package_Record r;
        r.name = name;
        r.path = "Auto";
        r.revision = 1;
        // Twice the packed size, in megabytes, as the unpacked size's estimate.
        r.size = static_cast<float>(2.0 * static_cast<double>(st.st_size) / (1024.0 * 1024.0));
        r.archiveSize = static_cast<int32_t>(st.st_size);
        r.fromAuto = true;
        // The name is still on the stack, so the next round finds this record and marks it.
        // push_back may move the records, but no reference to one is held here.
        ix.packages.push_back(std::move(r));
        continue;
      }
    }
    char text[600];
    snprintf(text, sizeof text, "Can't find the module '%s' in TEXMFNET Index.", name.c_str());
    Log_Printf("ERROR: %s\n", text);
    fprintf(stderr, "ERROR: %s\n", text);
    stack.pop_back();
  }
  return count;
}

int Mark_Section(const std::string& section, bool force) {
  Clear_Marks();
  char keys[16384];
  // A null key asks for the section's key names as a zero-separated list. They are looked up as
  // they stand, whereas names from a requires list get '.vrp' appended.
  size_t n = platform::Ini_ReadString(Setup().controlIni, section.c_str(), nullptr, "", keys, sizeof keys);
  int total = 0;
  for (size_t at = 0; at < n && keys[at];) {
    std::string key = keys + at;
    at += key.size() + 1;
    int marked = Mark_Module(key, force);
    if (marked == 0) Log_Printf("INFO: absent or already marked module: '%s'\n", key.c_str());
    total += marked;
  }
  if (total == 0) Log_Printf("ERROR: No packages marked from the section: '%s'\n", section.c_str());
  return total;
}

int Mark_Dist_Files(const std::string& endings) {
  Clear_Marks();
  const std::string& root = Setup().distRoot;
  if (root.empty()) return 0;
  int count = 0;
  for (auto& p : Index().packages) {
    size_t dot = p.name.find('.');
    // The part from the first dot is looked for inside endings, with case counting: 'a.vrp' passes
    // when endings contains '.vrp'. Names without a dot are not filtered, nor is anything when
    // endings is empty.
    if (dot != std::string::npos && !endings.empty() && endings.find(p.name.substr(dot)) == std::string::npos) continue;
    std::string relative = Slashes(p.path.empty() ? p.name : p.path + "/" + p.name);
    std::string file = Find_Name_Any_Case(root, relative);
    struct stat st;
    if (file.empty() || stat(file.c_str(), &st) != 0) {
      Log_Printf("Missed file '%s'\n", (root + relative).c_str());
      continue;
    }
    // The size must equal the indexed archiveSize, so a copy that was cut short stays unmarked.
    if (S_ISREG(st.st_mode) && st.st_size == p.archiveSize) {
      p.mark = 1;
      count++;
    } else {
      Log_Printf("ERROR: Invalid size of file:  %s\n", file.c_str());
      Log_Printf("ERROR: Invalid size of file: '%s'\n", file.c_str());
    }
    Log_Printf("File '%s', mark=%d\n", file.c_str(), p.mark);
  }
  if (count == 0)
    Log_Printf("WARNING: No packages marked in Dist_Root = '%s'\n", root.c_str());
  else
    Log_Printf("INFO: %d packages marked in Dist_Root = '%s'\n", count, root.c_str());
  return count;
}

// Accepts a folder that has autorun.inf plus update/ls-R.net and auto/setupall.ini, the last two
// either directly or under .varnel. root is rewritten only on success, to the folder holding that
// pair and with the final '/' that later path joins need. tested follows the current check so that
// the log names the missing file.
int Is_Dist_Root(std::string& root) {
  std::string folder = Slashes(root);
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::string tested = folder + "autorun.inf";
  auto fail = [&]() {
    Log_Printf("ERROR: Failed Is_Dist_Root('%s');\n ERROR: No file: '%s'\n", root.c_str(), tested.c_str());
    return 0;
  };
  if (Find_Name_Any_Case(folder, "autorun.inf").empty()) return fail();
  tested = folder + "update/ls-R.net";
  if (!Find_Name_Any_Case(folder, "update/ls-R.net").empty()) {
    tested = folder + "auto/setupall.ini";
    if (!Find_Name_Any_Case(folder, "auto/setupall.ini").empty()) {
      root = folder;
      return 1;
    }
  }
  tested = folder + ".varnel/update/ls-R.net";
  if (Find_Name_Any_Case(folder, ".varnel/update/ls-R.net").empty()) return fail();
  tested = folder + ".varnel/auto/setupall.ini";
  if (Find_Name_Any_Case(folder, ".varnel/auto/setupall.ini").empty()) return fail();
  root = folder + ".varnel/";
  return 1;
}

// Mounted removable and CD drives come first, then the folders under media and mnt; a folder met
// twice keeps its first place.
std::vector<std::string> Dist_Root_Candidates(const std::vector<platform::MountEntry>& table, const std::string& user,
                                              const std::string& top) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& folder) {
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  };
  for (const auto& entry : table) {
    int type = platform::DriveTypeOf(entry);
    if (type == platform::kDriveRemovable || type == platform::kDriveCdrom) add(entry.mountPoint);
  }
  std::string base = top.empty() || top.back() != '/' ? top + "/" : top;
  std::vector<std::string> folders;
  // The name becomes one path component; a slash, '.' or '..' would lead to some other folder.
  if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..")
    folders = {base + "media/" + user, base + "run/media/" + user};
  folders.push_back(base + "mnt");
  for (const auto& folder : folders) {
    std::error_code e;
    std::vector<std::string> names;
    // With an error code, a missing folder yields an empty range instead of an exception.
    // Directory order is unspecified, hence the sort.
    for (const auto& item : std::filesystem::directory_iterator(folder, e))
      if (item.is_directory(e)) names.push_back(item.path().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) add(name);
  }
  return out;
}

// A root that is already set is returned untested. A successful search also sets distRootFound,
// which turns off the Auto lookup in Mark_Module.
std::string Find_Dist_Root() {
  std::string& root = Setup().distRoot;
  if (!root.empty()) return root;
  const char* user = getenv("USER");
  std::string login = user ? user : "";
  if (login.empty()) {
    if (const passwd* pw = getpwuid(getuid())) login = pw->pw_name;
  }
  for (std::string candidate : Dist_Root_Candidates(platform::ReadMountTable(), login)) {
    if (Is_Dist_Root(candidate)) {
      root = candidate;
      Setup().distRootFound = true;
      Log_Printf("Find_Dist_Root() -> %s\n", root.c_str());
      return root;
    }
  }
  return std::string();
}

}  // namespace vrp
