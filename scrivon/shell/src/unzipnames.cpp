// The checks of zip entry names.
#include <string>
#include <vector>

#include "shell/archive.h"

// Turns entry names into relative paths or a reason for refusal, and tests whether a path lies
// under a root; GUI_Unzip is null until other code sets it.
int (*GUI_Unzip)(const std::string& archive, const std::string& folder, int flags) = nullptr;

UnzipName Unzip_EntryPath(std::string_view name, int flags, std::string& relative, bool& isFolder) {
  relative.clear();
  std::string n(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  isFolder = !n.empty() && n.back() == '/';
  if (!n.empty() && n[0] == '/') return UnzipName::Absolute;
  if (n.size() >= 2 && n[1] == ':' && ((n[0] | 0x20) >= 'a' && (n[0] | 0x20) <= 'z')) return UnzipName::Absolute;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= n.size()) {
    size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    std::string part = n.substr(start, end - start);
    // Refused even where the path would stay inside, as in "a/../b".
    if (part == "..") return UnzipName::Parent;
    if (part.find('\0') != std::string::npos) return UnzipName::Empty;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return UnzipName::Empty;
  // A drive letter also after "." parts ("./C:x").
  const std::string& first = parts.front();
  if (first.size() >= 2 && first[1] == ':' && ((first[0] | 0x20) >= 'a' && (first[0] | 0x20) <= 'z'))
    return UnzipName::Absolute;
  if (flags & 1) {
    if (isFolder) return UnzipName::Empty;  // all entries land in the folder itself
    // Folders are dropped: "docs/./a.txt" gives "a.txt" here and "docs/a.txt" in the loop below.
    relative = parts.back();
    return UnzipName::Ok;
  }
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) relative += '/';
    relative += parts[i];
  }
  return UnzipName::Ok;
}

bool Unzip_Below(const std::string& root, const std::string& path) {
  if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) return true;
  // The slash test keeps siblings out: for root "/a/b", "/a/bc" has 'c' at index 4 and fails,
  // while "/a/b/c" passes. A root of "/" already ends in the slash.
  return root.back() == '/' || path[root.size()] == '/';
}
