// Unpacking zip archives for the script's wxunzip: the checks of entry names (text only, in
// shell_text) and the unpacking itself (shell_gui, on the GUI library's zip stream).
//
// Archives are untrusted input.  An entry's separators become "/" first; then an absolute name
// (a leading "/" or a drive letter) or a ".." part is refused, "." and empty parts are dropped.
// Files are written through judged opens (platform/judgedopen.h) whose judge keeps every real
// path below the target folder's real path, so a link already in the folder cannot lead out.
#pragma once

#include <string>
#include <string_view>

enum class UnzipName {
  Ok,
  Absolute,  // "/x", "\x", "C:x"
  Parent,    // a ".." part
  Empty,     // nothing left of the name (or, flattened, a folder entry)
};

// The path below the folder for entry `name` (flags bit 0: its last part only), and whether the
// entry is a folder (its name ends with a separator).
UnzipName Unzip_EntryPath(std::string_view name, int flags, std::string& relative, bool& isFolder);

// True when `path` (a real path) is the folder `root` (a real path) or lies below it.
bool Unzip_Below(const std::string& root, const std::string& path);

// Unpacks the archive into the folder: the number of entries written (files written whole and
// folders made).  An empty folder, an archive that cannot be read: 0.  Refused names and
// write errors are logged.  (shell_gui; the row reaches it through GUI_Unzip.)
int wxUnzip(const std::string& archive, const std::string& folder, int flags);
extern int (*GUI_Unzip)(const std::string& archive, const std::string& folder, int flags);
