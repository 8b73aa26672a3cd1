// What tells that a file changed: its modification time (to the nanosecond) and its size, taken
// from a descriptor that is held open, so that they belong to the file that was read.
#pragma once

#include <cstdint>

namespace platform {

struct FileStamp {
  int64_t mtime = 0;  // modification time, nanoseconds since the epoch
  int64_t size = 0;   // bytes
  bool operator==(const FileStamp&) const = default;
};

// The stamp of an open descriptor; false when it cannot be had (out is left as it was).
bool File_Stamp(int fd, FileStamp* out);

}  // namespace platform
