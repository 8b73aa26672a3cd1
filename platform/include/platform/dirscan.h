// Folder listings for depth-first scans of a file tree, and appending to a file.
//
// A scan follows links to folders, as the TeX trees rely on; the identity of each folder (its
// device and inode) lets the caller enter every folder once, so that a link that points back up
// the tree cannot make the scan run forever.  A folder's stamp (identity and the time of its last
// change, which every entry added, removed or renamed and every change of its permissions
// moves) lets a caller keep a listing and know when it has to list the folder again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class EntryKind {
  Folder,        // a folder, or a link to one
  Other,         // a file or anything else that is no folder
  Inaccessible,  // its kind cannot be told (a dangling link, no permission to look)
};

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

struct FolderStamp {
  uint64_t device = 0;  // the folder's identity, links followed
  uint64_t inode = 0;
  int64_t changedNs = 0;  // its last change, in nanoseconds of the system's clock
  bool operator==(const FolderStamp&) const = default;
};

struct FolderListing {
  FolderStamp stamp;  // as it was just before the entries were read
  int64_t startedNs = 0;  // the system's clock when the listing began
  std::vector<FolderEntry> entries;  // without "." and "..", in the order the system gives them
};

enum class ListResult {
  Ok,
  Absent,        // the path names nothing (or nothing this process may see)
  NotAFolder,    // the path names a file
  Unreadable,    // a folder whose entries this process may not list
};

// Lists the folder at `path` (links followed).  The listing is filled only for Ok.
ListResult ListFolder(const std::string& path, FolderListing& listing);

// The stamp of the folder at `path` (links followed): one status call, no listing.  Ok,
// Absent or NotAFolder.
ListResult StampFolder(const std::string& path, FolderStamp& stamp);

// A listing whose folder had not changed for this long when it began stays right as long as the
// folder's stamp stays the same, whatever the clock granularity of the file system (two seconds
// at worst): a later change always moves the stamp.
constexpr int64_t kSettledFolderNs = 2000000000;

// Appends `text` to the file at `path` with one write, so that appenders of several processes
// never interleave within a text.  The file must exist.  False (and `error` says why) otherwise.
bool AppendToFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace platform
