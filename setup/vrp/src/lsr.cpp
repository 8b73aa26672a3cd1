/*
 * Writes the listing of a folder tree into a filename database that lies at the top of that tree.
 * Both forms of Generate_LsR turn backslashes into slashes, cut the folder from the path and let
 * List_Directory_Tree walk it, with one set of device and inode pairs carried through the whole
 * recursion. The first form writes straight into the target. The second collects the text in
 * memory, writes it to a temporary name beside the target and renames it into place, handing the
 * caller's judge to each removal, open and rename.
 */
#include "vrp/lsr.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/dirscan.h"
#include "platform/judgedopen.h"
#include "vrp/setuplog.h"

namespace vrp {

void List_Directory_Tree(const std::string& name, const std::string& folder, FILE* out,
                         std::set<std::pair<uint64_t, uint64_t>>& entered) {
  platform::FolderListing listing;
  if (platform::ListFolder(folder, listing) != platform::ListResult::Ok) return;
  // The insert is also the test: a folder whose device and inode are already in the set returns
  // here, before its heading is printed.
  if (!entered.insert({listing.stamp.device, listing.stamp.inode}).second) return;
  fprintf(out, "\n%s:\n", name.c_str());
  for (const auto& e : listing.entries) fprintf(out, "%s\n", e.name.c_str());
  for (const auto& e : listing.entries) {
    if (e.kind != platform::EntryKind::Folder) continue;
    // `name` is the path printed in the headings, `folder` the path used on disk. Starting from
    // "./", a folder "fonts" becomes "./fonts" and its child "tfm" becomes "./fonts/tfm".
    std::string below = name;
    if (below.empty() || below.back() != '/') below += '/';
    // A folder reached again (a link back up the tree) is listed above but not entered.
    platform::FolderStamp stamp;
    if (platform::StampFolder(folder + "/" + e.name, stamp) != platform::ListResult::Ok) continue;
    if (entered.count({stamp.device, stamp.inode})) continue;
    List_Directory_Tree(below + e.name, folder + "/" + e.name, out, entered);
  }
}

int Generate_LsR(const std::string& given) {
  std::string path = given;
  for (char& c : path)
    if (c == '\\') c = '/';
  FILE* out = fopen(path.c_str(), "we");
  if (!out) {
    Log_Printf("ERROR: can't open to update ls-R file: '%s'\n", path.c_str());
    return 1;
  }
  Log_Printf("Generating %s ...\n", path.c_str());
  fputs("% ls-R -- filename database for kpathsea; do not change this line.\n", out);
  fputs("/dev/null\n\n", out);
  size_t cut = path.find_last_of('/');
  // "a/b/ls-R" gives "a/b", a bare "ls-R" gives "." and "/ls-R" gives "/", where a plain substr
  // would give an empty name.
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  std::set<std::pair<uint64_t, uint64_t>> entered;
  List_Directory_Tree("./", folder, out, entered);
  Log_Printf("Updated %s.\n", folder.c_str());
  // Buffered text may reach the disk only now, so a late write error shows up in this result.
  bool ok = fclose(out) == 0;
  return ok ? 0 : 1;
}

int Generate_LsR(const std::string& given, bool (*judge)(const std::string&, bool, void*), void* context) {
  std::string path = given;
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t cut = path.find_last_of('/');
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  // Listed first, so that the temporary file does not list itself.
  char* listing = nullptr;
  size_t length = 0;
  FILE* memory = open_memstream(&listing, &length);
  if (!memory) return 1;
  fputs("% ls-R -- filename database for kpathsea; do not change this line.\n", memory);
  fputs("/dev/null\n\n", memory);
  std::set<std::pair<uint64_t, uint64_t>> entered;
  List_Directory_Tree("./", folder, memory, entered);
  // The buffer and its length are final only after the close, and the buffer then belongs to this
  // function, which copies and frees it.
  fclose(memory);
  std::string text(listing, length);
  free(listing);
  std::string temp = folder + "/.ls-R." + std::to_string(getpid());
  platform::Remove_Judged(temp, judge, context);
  platform::JudgedResult result;
  int fd = platform::Open_Judged(temp, platform::JudgedAccess::Write, judge, context, result);
  if (fd < 0) {
    Log_Printf("ERROR: can't open to update ls-R file: '%s'\n", path.c_str());
    return 1;
  }
  Log_Printf("Generating %s ...\n", path.c_str());
  bool ok = true;
  // write may take fewer bytes than it was offered, so the loop goes on from where it stopped.
  for (size_t at = 0; ok && at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) ok = false;
    else at += static_cast<size_t>(n);
  }
  // The call stands left of `&& ok` here and in the close below, so both run even after a failed
  // write and the descriptor is released.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = platform::Rename_Judged(temp, path, judge, context) == platform::JudgedResult::Ok;
  if (!ok) {
    platform::Remove_Judged(temp, judge, context);
    Log_Printf("ERROR: can't open to update ls-R file: '%s'\n", path.c_str());
    return 1;
  }
  Log_Printf("Updated %s.\n", folder.c_str());
  return 0;
}

}  // namespace vrp
