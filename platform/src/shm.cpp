/*
 * Opens per-user files in the runtime folder and builds on them what processes share by name:
 * mapped memory, a mutex, and a lock held either shared or alone. Each takes its descriptor from
 * RuntimeFile_Open, so the same checks cover them all. Both locks rest on flock, which belongs to
 * the open file and not to a thread; the mutex therefore adds a lock inside the process and a
 * depth count.
 */
#include "platform/shm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/system.h"

namespace platform {

int RuntimeFile_Open(const std::string& name, std::string& error) {
  std::string dir;
  if (!RuntimeDir(dir, error)) return -1;
  if (name.find('/') != std::string::npos) {
    error = "object name holds '/': " + name;
    return -1;
  }
  std::string path = dir + "/" + name;
  // O_NOFOLLOW makes a symbolic link at this name fail. O_CLOEXEC keeps the descriptor out of
  // programs started later, where a copy would go on holding its flock.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = strerror(errno);
    return -1;
  }
  struct stat st;
  // Checked on the open descriptor, not the path, so the file tested is the file used.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    error = path + ": not a private file of this user";
    return -1;
  }
  return fd;
}

bool RuntimeFile_Empty(const std::string& name, std::string& error) {
  int fd = RuntimeFile_Open(name, error);
  if (fd < 0) return false;
  // At length 0 the next SharedMemory_Open with a nonzero size reports created. No process may
  // still use a mapping of the file: touching pages past its end raises SIGBUS.
  bool emptied = ftruncate(fd, 0) == 0;
  if (!emptied) error = strerror(errno);
  close(fd);
  return emptied;
}

bool SharedMemory_Open(SharedMemory& shm, const std::string& name, size_t size, std::string& error) {
  int fd = RuntimeFile_Open(name, error);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = strerror(errno);
    close(fd);
    return false;
  }
  // A file that is too short counts as created: 100 bytes opened with size 4096 grow with zeros,
  // and the first 100 stay. A longer file isn't cut.
  shm.created = static_cast<size_t>(st.st_size) < size;
  if (shm.created && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    error = strerror(errno);
    close(fd);
    return false;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    error = strerror(errno);
    close(fd);
    return false;
  }
  shm.base = base;
  shm.size = size;
  shm.fd = fd;
  return true;
}

void SharedMemory_Close(SharedMemory& shm) {
  if (shm.base) munmap(shm.base, shm.size);
  if (shm.fd >= 0) close(shm.fd);
  shm.base = nullptr;
  shm.fd = -1;
  shm.size = 0;
}

static void FlockRetry(int fd, int operation) {
  while (flock(fd, operation) != 0 && errno == EINTR) {
  }
}

bool NamedMutex_Open(NamedMutex& mutex, const std::string& name, std::string& error) {
  mutex.fd = RuntimeFile_Open(name, error);
  mutex.depth = 0;
  return mutex.fd >= 0;
}

void NamedMutex_Lock(NamedMutex& mutex) {
  mutex.local.lock();
  // The depth is changed under the local lock. Locking twice gives depth 2 but one flock, taken at
  // the outermost level.
  if (mutex.depth++ == 0 && mutex.fd >= 0) FlockRetry(mutex.fd, LOCK_EX);
}

bool NamedMutex_TryLockFor(NamedMutex& mutex, int milliseconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (!mutex.local.try_lock_until(until)) return false;
  if (mutex.depth > 0 || mutex.fd < 0) {
    mutex.depth++;
    return true;
  }
  for (;;) {
    if (flock(mutex.fd, LOCK_EX | LOCK_NB) == 0) {
      mutex.depth = 1;
      return true;
    }
    // flock has no timeout, so the lock is polled every 5 ms. The deadline is tested after a try,
    // so even 0 ms gets one attempt.
    if ((errno != EINTR && errno != EWOULDBLOCK) || std::chrono::steady_clock::now() >= until) break;
    usleep(5000);
  }
  mutex.local.unlock();
  return false;
}

void NamedMutex_Unlock(NamedMutex& mutex) {
  if (mutex.depth <= 0) return;  // not held: an unbalanced unlock is ignored
  // The file lock goes before the local one. The other way round, another thread could take the
  // flock on this same descriptor and then lose it to this LOCK_UN.
  if (--mutex.depth == 0 && mutex.fd >= 0) FlockRetry(mutex.fd, LOCK_UN);
  mutex.local.unlock();
}

void NamedMutex_Close(NamedMutex& mutex) {
  if (mutex.fd >= 0) close(mutex.fd);
  mutex.fd = -1;
}

bool UsersLock_Open(UsersLock& lock, const std::string& name, std::string& error) {
  lock.fd = RuntimeFile_Open(name, error);
  return lock.fd >= 0;
}

bool UsersLock_TryAlone(UsersLock& lock) {
  if (lock.fd < 0) return false;
  for (;;) {
    if (flock(lock.fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void UsersLock_Share(UsersLock& lock) {
  // On a descriptor that already holds the lock alone, flock converts it to shared; otherwise this
  // waits until no other holder has it alone.
  if (lock.fd >= 0) FlockRetry(lock.fd, LOCK_SH);
}

void UsersLock_Close(UsersLock& lock) {
  if (lock.fd >= 0) close(lock.fd);
  lock.fd = -1;
}

}  // namespace platform
