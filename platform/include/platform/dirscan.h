// Folder listings for depth-first scans of a file tree, and appending to a file.
//
// A scan follows links to folders, as the TeX trees rely on; the identity of each folder (its
// device and inode) lets the caller enter every folder once, so that a link that points back up
// the tree cannot make the scan run forever.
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

struct FolderListing {
  uint64_t device = 0;  // the folder's identity, links followed
  uint64_t inode = 0;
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

// Appends `text` to the file at `path` with one write, so that appenders of several processes
// never interleave within a text.  The file must exist.  False (and `error` says why) otherwise.
bool AppendToFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace platform
