// Where the programs of one installation meet: the folder of their service sockets and instance
// locks, and the single-instance lock of a program.
//
// Every name lives in "<runtime folder>/ipc-<key>" (system.h's RuntimeDir; the key is the
// installation's cache key, cachekey.h), so that two installations of one user never meet: each
// has its own console, its own messages window and its own services.  The folder is made 0700 and
// refused unless it is a real folder of this user that no one else may enter.
//
// A name that holds '/' or NUL, is "." or "..", or would make a path that does not fit a socket
// address (107 bytes and the NUL) stands as "h-" and 32 lower-case hex digits of its MD5 digest, so
// that every process (the server, the client, a later program) derives the same path from it.
#pragma once

#include <string>

#include "platform/filehandle.h"

namespace platform {

// Longest socket path (sockaddr_un's sun_path less its NUL).
constexpr size_t kIpcMaxSocketPath = 107;

// "h-" and the 32 hex digits of the name's MD5 digest.
std::string Ipc_HashedName(const std::string& name);

// The meeting folder of the installation with this key, made when missing.  False (with
// `error`) when the key is empty or not a plain word, when there is no trusted runtime folder, or
// when the path is a link, no folder, another user's, or open to group or others (left as it is).
bool Ipc_Folder(const std::string& key, std::string& folder, std::string& error);

// The socket path of a service: the folder, "/", the name (or its hashed form, see above).  False
// (with `error`) when the folder is refused, the service is empty, or even the hashed name does
// not fit (a very long runtime folder).
bool Ipc_ServicePath(const std::string& key, const std::string& service, std::string& path, std::string& error);

// The lock file of an instance name: the folder, "/", the name (or its hashed form) and ".lock".
bool Ipc_LockPath(const std::string& key, const std::string& name, std::string& path, std::string& error);

// One instance per user and installation: a non-blocking exclusive flock on the lock file
// (created 0600 with O_NOFOLLOW and O_CLOEXEC; refused unless a regular file of this user), held
// while the object lives (programs keep theirs until they end).  The kernel lets go of it when the
// holder ends, however it ends, so a killed instance never blocks the next start and no process id
// is trusted.
class InstanceLock {
 public:
  enum class State {
    First,    // this object holds the lock
    Running,  // a live process holds it
    Unknown,  // no trustworthy lock file (see `error`): the caller goes on without the check
  };

  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State Take(const std::string& key, const std::string& name, std::string& error);
  bool Held() const { return fd_.Valid(); }
  // The descriptor that holds the lock (-1 when none): a program that hands the lock to the
  // program it executes clears its close-on-exec flag.
  int Descriptor() const { return fd_.Get(); }
  // Lets go of the lock (tests; a program keeps it to its end).
  void Release() { fd_.Reset(); }

 private:
  FileHandle fd_;
};

// Whether a live process holds the instance lock now (false when the file is missing or cannot
// be trusted).  Changes nothing.
bool InstanceLock_Held(const std::string& key, const std::string& name);

}  // namespace platform
