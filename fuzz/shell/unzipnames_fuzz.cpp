// The checks of zip entry names for arbitrary names: an accepted name is relative, has no "..",
// "." or empty part and no "\", and flattened it is one part; below-checks agree with prefixes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int flags = data[0] & 1;
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string path;
  bool folder = false;
  UnzipName r = Unzip_EntryPath(name, flags, path, folder);
  if (r != UnzipName::Ok) {
    if (!path.empty()) abort();
    return 0;
  }
  if (path.empty() || path[0] == '/' || path.back() == '/') abort();
  if (path.find('\\') != std::string::npos || path.find("//") != std::string::npos) abort();
  std::string parts = "/" + path + "/";
  if (parts.find("/../") != std::string::npos || parts.find("/./") != std::string::npos) abort();
  if (!flags && path.size() >= 2 && path[1] == ':') {
    char c = static_cast<char>(path[0] | 0x20);
    if (c >= 'a' && c <= 'z') abort();
  }
  if (flags && path.find('/') != std::string::npos) abort();
  std::string root = "/target/folder";
  if (!Unzip_Below(root, root + "/" + path)) abort();
  if (Unzip_Below(root, root + "x/" + path)) abort();
  return 0;
}
