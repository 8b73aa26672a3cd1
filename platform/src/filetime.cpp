// File stamps from fstat.
#include "platform/filetime.h"

#include <sys/stat.h>

namespace platform {

bool File_Stamp(int fd, FileStamp* out) {
  struct stat st;
  if (fd < 0 || !out || fstat(fd, &st) != 0) return false;
  // Nanoseconds in one number: 2 s and 5 ns give 2000000005. The cast makes the product 64-bit.
  out->mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out->size = static_cast<int64_t>(st.st_size);
  return true;
}

}  // namespace platform
