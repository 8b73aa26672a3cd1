// The mount-table reader on any text: every line that parses has an absolute mount point, and
// the lookup of a path in whatever table came out gives an entry that holds the path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<platform::MountEntry> table = platform::ParseMountInfo(text);
  for (const platform::MountEntry& e : table) {
    if (e.mountPoint.empty() || e.mountPoint[0] != '/') abort();
    platform::DriveTypeOf(e);
  }
  for (const char* path : {"/", "/home/user/x", "/tmp", "/a b/c"}) {
    platform::MountEntry found;
    if (!platform::FindMount(table, path, 0x801, found)) continue;
    std::string p = path, m = found.mountPoint;
    bool holds = m == "/" || (p.compare(0, m.size(), m) == 0 && (p.size() == m.size() || p[m.size()] == '/'));
    if (!holds) abort();
  }
  platform::VolumePath(std::string(text));
  return 0;
}
