/*
 * Makes the file of each marked package that needs installing available, from a local distribution
 * when a matching copy lies there, else by download into a private cache folder. The transfer
 * itself is done by the fetcher, which must be set beforehand, since without one every download
 * counts as failed. A downloaded file is accepted by its size, its CRC and then Matches_Index, and
 * a failure moves on to the next base address of the index. The first package that cannot be had
 * ends the whole pass.
 */
#include "vrp/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "platform/folders.h"
#include "vrp/address.h"
#include "vrp/index.h"
#include "vrp/install.h"
#include "vrp/select.h"
#include "vrp/setuplog.h"

namespace vrp {

namespace {

Package_Fetcher g_fetcher = nullptr;

bool File_Size(const std::string& path, int64_t& size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = st.st_size;
  return true;
}

}  // namespace

void Set_Package_Fetcher(Package_Fetcher fetcher) { g_fetcher = fetcher; }

// Returns the folder for downloads, or an empty string when it cannot be had. The mkdir results
// are ignored because a folder may already exist; the open and the checks on its descriptor
// decide.
std::string Download_Folder() {
  std::string cache = platform::ShellFolder(platform::kCsidlInternetCache);
  if (cache.empty()) return {};
  std::string folder = cache + "/varnel";
  // The cache folder itself may be missing on a fresh account.
  for (size_t at = 1; at <= cache.size(); at++)
    if (at == cache.size() || cache[at] == '/') mkdir(cache.substr(0, at).c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  // O_NOFOLLOW refuses a link in place of the folder, and owner and mode are then tested and
  // changed on the descriptor, so they concern the very folder that was opened.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 077)) ok = fchmod(fd, 0700) == 0;
  close(fd);
  if (!ok) {
    Report_Error("The download folder '" + folder + "' is not the user's own");
    return {};
  }
  return folder;
}

// Returns how many packages are ready, or -1 on the first failure or an interrupt. Packages
// already installed at the index's revision or a later one are not counted.
int Download_Marked_Packages() {
  Package_Index& ix = Index();
  const std::string& root = Find_Dist_Root();
  if (!root.empty()) {
    Log_Printf("Using Local Distribution at: '%s'\n", root.c_str());
    Log_Flush();
  }
  int ready = 0;
  for (auto& p : ix.packages) {
    if (!p.mark || p.installed >= p.revision) {
      Log_Flush();
      continue;
    }
    if (Run().abort) {
      Report_Error("Interrupted.");
      return -1;
    }
    std::string relative = p.path.empty() ? p.name : p.path + "/" + p.name;
    for (char& c : relative)
      if (c == '\\') c = '/';
    if (!root.empty()) {
      std::string copy = Find_Name_Any_Case(root, relative);
      // A copy is at hand only when it is the file the index describes, not merely as long.
      if (!copy.empty() && Matches_Index(copy, p)) {
        ready++;
        continue;
      }
    }
    // A package taken from the "Auto" folder is not tried on the network, so a missing or
    // differing copy ends the pass.
    if (p.fromAuto) {
      Report_Error("Can't find file:\n" + root + relative + "\n\nIt is probably download error.");
      return -1;
    }
    std::string folder = Download_Folder();
    if (folder.empty()) return -1;
    // The file is stored under its bare name in this folder, where the installation later looks
    // for it as its source.
    Setup().sourcePath = folder;
    // Counted before the download, which is harmless because every failure below returns -1
    // instead of the count.
    ready++;
    std::string local = folder + "/" + p.name;
    uint32_t crc = 0;
    int status = 0;
    int64_t size = -1;
    bool good = false;
    std::set<std::string> tried;
    for (;;) {
      tried.insert(ix.currentBase);
      std::string url = ix.currentBase + "/" + relative;
      for (char& c : url)
        if (c == '\\') c = '/';
      // Removes what an earlier attempt left, so that the size measured afterwards belongs to this
      // one; -1 stands for no file.
      unlink(local.c_str());
      size = -1;
      if (Address_Allowed(url, !p.sha256.empty())) {
        Log_Printf("WGet '%s', size=%d\nto '%s'\n", url.c_str(), p.archiveSize, local.c_str());
        status = g_fetcher ? g_fetcher(url, local, p.archiveSize, !p.sha256.empty(), &crc) : 1;
        if (!File_Size(local, size)) {
          Log_Printf("ERROR: Failed download(ST=%d) of the file '%s'\n", status, local.c_str());
        } else if (size != p.archiveSize) {
          Log_Printf("ERROR: Incomplete download(ST=%d) of the file '%s'\n actual size (%d) != valid size (%d)\n",
                          status, local.c_str(), static_cast<int>(size), p.archiveSize);
        } else if (crc != p.crc) {
          Log_Printf("ERROR: Mismatched checksum download(ST=%d) of the file '%s'\n actual crc (%x) != valid crc (%x)\n",
                          status, local.c_str(), crc, p.crc);
        } else if (!Matches_Index(local, p)) {
          Log_Printf("ERROR: Mismatched SHA-256 of the download '%s'\n", local.c_str());
        } else {
          good = true;
          break;
        }
      }
      // The next older base, each base once for this package.
      int at = -1;
      for (int i = 0; i < kBaseSlots; i++)
        if (!ix.bases[i].empty() && ix.bases[i] == ix.currentBase) {
          at = i;
          break;
        }
      std::string next;
      // Only slots after the current one are searched. With bases A, B, B, C and A failing, B is
      // tried next, then C, as the second B is already in the set. A current base found in no slot
      // ends the search at once.
      for (int i = at < 0 ? kBaseSlots : at + 1; i < kBaseSlots; i++)
        if (!ix.bases[i].empty() && !tried.count(ix.bases[i])) {
          next = ix.bases[i];
          break;
        }
      if (next.empty()) break;
      if (Run().abort) {
        Report_Error("Interrupted.");
        return -1;
      }
      // The change outlasts this package: the following ones start from the base reached here.
      ix.currentBase = next;
      Log_Printf("ReTry download from '%s'\n", next.c_str());
    }
    if (good) {
      Log_Flush();
      continue;
    }
    if (Run().abort) {
      Report_Error("Interrupted.");
      return -1;
    }
    char text[1200];
    // With no file there is nothing to compare and the log already tells of the failure or
    // refusal, so only the error count rises.
    if (size < 0) {
      Run().errors++;
    } else if (size != p.archiveSize) {
      snprintf(text, sizeof text, "Invalid size of file '%s'\n actual size (%d) != valid size (%d)", local.c_str(),
               static_cast<int>(size), p.archiveSize);
      Report_Error(text);
    } else if (crc != p.crc) {
      snprintf(text, sizeof text, "Incorrect checksum of file '%s'\n actual crc (%x) != valid crc (%x)", local.c_str(), crc,
               p.crc);
      Report_Error(text);
    } else {
      Report_Error("Incorrect SHA-256 of file '" + local + "'");
    }
    return -1;
  }
  return ready;
}

}  // namespace vrp
