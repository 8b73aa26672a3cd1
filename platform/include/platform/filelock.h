// A write lock on a whole file, held while a program edits it, so that a second editor of the
// suite refuses the same file.  The lock is an open-file-description lock (fcntl F_OFD_SETLK) on a
// descriptor kept open: it belongs to this descriptor alone, so other descriptors of the same
// file that the process opens and closes (reading it, saving it) leave it alone, and the kernel
// lets go of it when the holder ends, however it ends.
//
// Advisory: programs that do not ask for the lock still read and write the file.  A save that
// replaces the file (a new file renamed over the path) leaves the lock on the old one; the holder
// takes it again on the path afterwards.
#pragma once

#include <string>

#include "platform/filehandle.h"

namespace platform {

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the file for reading and writing (an existing file only; links followed) and takes
  // the write lock without waiting.  False with errno set when the file cannot be opened or
  // another holder has a lock on it (EAGAIN); nothing is held then.  A lock already held by this
  // object is let go first.
  bool Take(const std::string& path);
  void Release() { fd_.Reset(); }
  bool Held() const { return fd_.Valid(); }

 private:
  FileHandle fd_;
};

// Whether some holder has a lock on the file now (false when it cannot be opened).  Changes
// nothing.
bool FileLock_Held(const std::string& path);

}  // namespace platform
