/*
 * Locks a whole file for writing through an open file description, so the lock belongs to the
 * descriptor kept in fd_ rather than to the process. FileLock_Held only asks and takes nothing.
 */
#include "platform/filelock.h"

#include <errno.h>
#include <fcntl.h>

namespace platform {

namespace {
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however the file grows
  return lock;
}
}  // namespace

bool FileLock::Take(const std::string& path) {
  fd_.Reset();
  FileHandle fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return false;
  struct flock lock = WholeFile(F_WRLCK);
  if (fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0) {
    // Both codes mean a conflicting lock; callers see EAGAIN, kept across Reset.
    int error = errno == EACCES ? EAGAIN : errno;
    fd.Reset();
    errno = error;
    return false;
  }
  fd_ = std::move(fd);
  return true;
}

bool FileLock_Held(const std::string& path) {
  FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return false;
  struct flock lock = WholeFile(F_WRLCK);
  if (fcntl(fd.Get(), F_OFD_GETLK, &lock) != 0) return false;
  // F_OFD_GETLK writes F_UNLCK here when nothing conflicts.
  return lock.l_type != F_UNLCK;
}

}  // namespace platform
