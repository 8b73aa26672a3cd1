// The single-instance lock file.
#include "messages/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/filehandle.h"
#include "platform/system.h"

namespace messages {

namespace {
// Held until the process ends: the lock goes with the descriptor.
platform::FileHandle g_lock;
}  // namespace

// Opens a lock file in the user's runtime folder and tries to lock it. First means this process
// now holds the lock, Running that another holder has it, Unknown that the question could not be
// settled.
InstanceState Take_InstanceLock(const std::string& name, std::string& error) {
  std::string folder;
  if (!platform::RuntimeDir(folder, error)) return InstanceState::Unknown;
  std::string file = name;
  // A slash would turn the name into a path: "a/b" becomes "a_b".
  for (char& c : file)
    if (c == '/') c = '_';
  std::string path = folder + "/" + file;
  platform::FileHandle fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    error = path + ": " + strerror(errno);
    return InstanceState::Unknown;
  }
  struct stat st {};
  // Checked on the open descriptor, not the path, so the answer concerns the very file locked
  // below.
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    error = path + ": not a file of this user";
    return InstanceState::Unknown;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for its holder.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return InstanceState::Running;
    error = path + ": " + strerror(errno);
    return InstanceState::Unknown;
  }
  g_lock = std::move(fd);
  return InstanceState::First;
}

}  // namespace messages
