// Named shared memory and named locks between processes of one user.
//
// A name is a plain text ("Varnel-TeX Cache-Memory-<key>"); the object is a file of that name in
// the runtime folder (see system.h), made 0600 with O_NOFOLLOW and checked to belong to the user.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace platform {

struct SharedMemory {
  void* base = nullptr;
  size_t size = 0;
  int fd = -1;
  bool created = false;  // the backing file did not exist or was shorter than `size`
};

// Opens (or creates) the named mapping of `size` bytes and maps all of it read and write.
// On failure returns false with `error` holding the system's reason.
bool SharedMemory_Open(SharedMemory& shm, const std::string& name, size_t size, std::string& error);
void SharedMemory_Close(SharedMemory& shm);

// A named mutex: an exclusive flock on a lock file, plus a per-process recursive mutex so that
// the threads of one process take turns and the owning thread may lock again.  The kernel drops
// the flock when its holder dies, which is what an abandoned mutex is.
struct NamedMutex {
  int fd = -1;
  std::recursive_timed_mutex local;
  int depth = 0;  // nesting of the owning thread; the flock is held while depth > 0
};

bool NamedMutex_Open(NamedMutex& mutex, const std::string& name, std::string& error);
void NamedMutex_Lock(NamedMutex& mutex);
// Tries for up to `milliseconds` (0: once); true when the caller now holds the mutex.
bool NamedMutex_TryLockFor(NamedMutex& mutex, int milliseconds);
void NamedMutex_Unlock(NamedMutex& mutex);
void NamedMutex_Close(NamedMutex& mutex);

// The users lock of a mapping: every attached process holds it shared; the process that can
// take it exclusively (while it holds the mapping's mutex) is alone.
struct UsersLock {
  int fd = -1;
};

bool UsersLock_Open(UsersLock& lock, const std::string& name, std::string& error);
// True when no other process holds the lock; the caller then holds it exclusively.
bool UsersLock_TryAlone(UsersLock& lock);
// Holds the lock shared (after TryAlone, whatever it answered).
void UsersLock_Share(UsersLock& lock);
void UsersLock_Close(UsersLock& lock);

// Opens a file in the runtime folder under the safety rules above; -1 with `error` on failure.
int RuntimeFile_Open(const std::string& name, std::string& error);

// Cuts the named runtime file (made when missing) to no bytes, so that a mapping opened on it next
// starts from zeros.  False with `error` on failure.
bool RuntimeFile_Empty(const std::string& name, std::string& error);

}  // namespace platform
