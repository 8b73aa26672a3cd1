/*
 * Builds per-user paths for service sockets and lock files, and uses flock on a lock file to tell
 * a first instance from a later one. Both kinds of path go through PlacedPath, which has
 * Ipc_Folder create and check the key's folder before Place forms the file name.
 * InstanceLock::Take holds an exclusive lock through the descriptor it keeps in fd_, while
 * InstanceLock_Held only probes the same file and never creates it.
 */
#include "platform/ipc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/cachekey.h"
#include "platform/system.h"

namespace platform {

namespace {

// The key becomes part of a folder name, so a slash or a zero byte must not pass.
bool PlainKey(const std::string& key) {
  if (key.empty() || key == "." || key == ".." || key.size() > 64) return false;
  for (char c : key)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

// The name as one path component below `folder`, with `suffix`, or its hashed form when it
// cannot stand as it is; empty when even that does not fit.
std::string Place(const std::string& folder, const std::string& name, const char* suffix) {
  // The slash and the suffix count too: a folder of 20 bytes with ".lock" leaves kIpcMaxSocketPath
  // - 26 bytes for the name.
  const size_t fixed = folder.size() + 1 + strlen(suffix);
  bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
               name.find('\0') == std::string::npos && fixed + name.size() <= kIpcMaxSocketPath;
  std::string file = plain ? name : Ipc_HashedName(name);
  // A hashed name still takes 34 bytes, so a long folder can make even that form too long.
  if (fixed + file.size() > kIpcMaxSocketPath) return std::string();
  return folder + "/" + file + suffix;
}

bool PlacedPath(const std::string& key, const std::string& name, const char* suffix, std::string& path,
                std::string& error) {
  if (name.empty()) {
    error = "an empty name";
    return false;
  }
  std::string folder;
  if (!Ipc_Folder(key, folder, error)) return false;
  path = Place(folder, name, suffix);
  if (path.empty()) {
    error = folder + ": the folder's path is too long for a socket";
    return false;
  }
  return true;
}

}  // namespace

std::string Ipc_HashedName(const std::string& name) {
  uint8_t digest[16];
  Md5(name.data(), name.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out = "h-";
  // High half first, so the byte 0xAF becomes "af"; 16 bytes give 32 digits after "h-".
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool Ipc_Folder(const std::string& key, std::string& folder, std::string& error) {
  if (!PlainKey(key)) {
    error = "not an installation key: " + key;
    return false;
  }
  std::string runtime;
  if (!RuntimeDir(runtime, error)) return false;
  folder = runtime + "/ipc-" + key;
  // EEXIST is no failure, since an earlier call may have made the folder; what really stands there
  // is checked below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = folder + ": " + strerror(errno);
    return false;
  }
  // Judged by what is opened, never by a name that may change meanwhile.
  FileHandle fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
    error = folder + ": not a folder (" + strerror(errno) + ")";
    return false;
  }
  // No bit for group or others may be set: 0700 passes, 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    error = folder + ": not a private folder of this user, left alone";
    return false;
  }
  return true;
}

bool Ipc_ServicePath(const std::string& key, const std::string& service, std::string& path, std::string& error) {
  return PlacedPath(key, service, "", path, error);
}

bool Ipc_LockPath(const std::string& key, const std::string& name, std::string& path, std::string& error) {
  return PlacedPath(key, name, ".lock", path, error);
}

InstanceLock::State InstanceLock::Take(const std::string& key, const std::string& name, std::string& error) {
  std::string path;
  if (!Ipc_LockPath(key, name, path, error)) return State::Unknown;
  // Without O_CLOEXEC a program started by exec would inherit the descriptor and could keep the
  // lock after this process ends.
  FileHandle fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    error = path + ": " + strerror(errno);
    return State::Unknown;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    error = path + ": not a file of this user";
    return State::Unknown;
  }
  // InstanceLock_Held probes with a shared lock for a moment: a start that meets such a probe
  // tries again a few times before it counts the lock as taken.
  for (int attempt = 0;; attempt++) {
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      error = path + ": " + strerror(errno);
      return State::Unknown;
    }
    // Attempts 0 to 2 sleep 2 ms each, so a lock still taken at attempt 3 belongs to a running
    // instance.
    if (attempt >= 3) return State::Running;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The lock lasts as long as the open descriptor, so it has to outlive this call.
  fd_ = std::move(fd);
  return State::First;
}

// False also covers every failure, such as a bad key or a lock file that does not exist yet.
bool InstanceLock_Held(const std::string& key, const std::string& name) {
  std::string path, error;
  if (!Ipc_LockPath(key, name, path, error)) return false;
  FileHandle fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) return false;
  int r;
  do {
    // Shared locks do not conflict with each other, so two probes at once cannot mistake one
    // another for an instance.
    r = flock(fd.Get(), LOCK_SH | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return false;  // free: the descriptor's close lets go of the probe at once
  return errno == EWOULDBLOCK;
}

}  // namespace platform
