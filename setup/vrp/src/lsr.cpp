#include "vrp/lsr.h"

#include "platform/dirscan.h"
#include "vrp/setuplog.h"

namespace vrp {

void List_Directory_Tree(const std::string& name, const std::string& folder, FILE* out,
                         std::set<std::pair<uint64_t, uint64_t>>& entered) {
  platform::FolderListing listing;
  if (platform::ListFolder(folder, listing) != platform::ListResult::Ok) return;
  if (!entered.insert({listing.stamp.device, listing.stamp.inode}).second) return;
  fprintf(out, "\n%s:\n", name.c_str());
  for (const auto& e : listing.entries) fprintf(out, "%s\n", e.name.c_str());
  for (const auto& e : listing.entries) {
    if (e.kind != platform::EntryKind::Folder) continue;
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
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  std::set<std::pair<uint64_t, uint64_t>> entered;
  List_Directory_Tree("./", folder, out, entered);
  Log_Printf("Updated %s.\n", folder.c_str());
  bool ok = fclose(out) == 0;
  return ok ? 0 : 1;
}

}  // namespace vrp
