/*
 * Replaces a file so that its name leads to the old contents or to the whole new ones, not to a
 * half-written mix. Begin opens a temporary file in the target's folder, Write gathers bytes in a
 * buffer that Flush empties into it, and Commit syncs it, keeps the old file under a backup name
 * if asked, and renames it over the target. A failed step sets a flag that makes later Writes and
 * the Commit fail until the next Begin. Abort, which Begin and the destructor also run, closes and
 * deletes an unfinished temporary file.
 */
#include "platform/savefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/filehandle.h"

namespace platform {

namespace {

constexpr size_t kBufferSize = 1 << 16;

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Syncing a file covers its data; syncing the folder makes a new or renamed entry last through a
// crash. Failure is not reported.
void SyncFolder(const std::string& folder) {
  FileHandle dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) fsync(dir.Get());
}

// Temporary files are named ".<name>.<pid>-<n>.save": the process id tells whether the save that
// made one still runs.
std::string TempPrefix(const std::string& base) { return "." + base + "."; }

void RemoveDeadTemps(const std::string& folder, const std::string& base) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::string prefix = TempPrefix(base);
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() <= prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 5, 5, ".save") != 0)
      continue;
    // The 5 is the length of ".save": for base "a.txt", ".a.txt.123-0.save" leaves "123-0". For
    // base "a" the same name leaves "txt.123-0", whose part before the dash is not all digits, so
    // another file's temporary is left alone.
    std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    bool digits = true;
    for (size_t i = 0; i < dash; i++) digits = digits && rest[i] >= '0' && rest[i] <= '9';
    if (!digits) continue;
    long pid = strtol(rest.c_str(), nullptr, 10);
    if (pid <= 0) continue;
    // Signal 0 delivers nothing and just tests for the process; EPERM means it exists but belongs
    // to another user, so its file stays.
    if (pid != getpid() && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
}

// A finished copy of `from` under the new name `to` (made under a temporary name, then linked).
bool CopyWhole(const std::string& from, const std::string& to, std::string& error) {
  FileHandle in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) {
    error = "cannot read " + from + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(in.Get(), &st) != 0) {
    error = strerror(errno);
    return false;
  }
  std::string temp = FolderOf(to) + "/" + TempPrefix(BaseOf(to)) + std::to_string(getpid()) + "-b.save";
  unlink(temp.c_str());
  FileHandle out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777));
  if (!out.Valid()) {
    error = "cannot make " + temp + ": " + strerror(errno);
    return false;
  }
  char buffer[kBufferSize];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out.Get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok) ok = fsync(out.Get()) == 0;
  if (!out.Close()) ok = false;
  // Unlike rename, link fails when the new name exists, so an older backup is not overwritten. The
  // fsync comes first so that the name appears with its data on disk.
  if (ok && link(temp.c_str(), to.c_str()) != 0) ok = false;
  if (!ok) error = "cannot copy " + from + " to " + to + ": " + strerror(errno);
  unlink(temp.c_str());
  return ok;
}

}  // namespace

SaveFile::~SaveFile() { Abort(); }

// Reads errno for the message, so callers must come here before another call can change it.
bool SaveFile::Fail(const std::string& what) {
  error_ = what + ": " + strerror(errno);
  failed_ = true;
  return false;
}

bool SaveFile::Begin(const std::string& path) {
  Abort();
  error_.clear();
  failed_ = false;
  buffer_.clear();
  target_ = path;
  char resolved[PATH_MAX];
  struct stat st;
  // A rename over a symbolic link would replace the link, so the save goes to the file it leads
  // to. A dangling link does not resolve and stays the target itself.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), resolved)) target_ = resolved;
  std::string folder = FolderOf(target_), base = BaseOf(target_);
  RemoveDeadTemps(folder, base);
  mode_t mode = 0666;
  bool exists = stat(target_.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) {
      errno = EISDIR;
      return Fail("not a regular file: " + target_);
    }
    mode = st.st_mode & 07777;
  } else {
    // The umask can be read just by setting it, so it is put back at once. With 022 a new file
    // gets 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  for (int n = 0; n < 100; n++) {
    std::string temp = folder + "/" + TempPrefix(base) + std::to_string(getpid()) + "-" + std::to_string(n) + ".save";
    // Opened as 0600, so other users cannot read it before fchmod gives the final mode. O_EXCL
    // makes a taken name fail with EEXIST, and the loop tries the next number.
    fd_ = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      temp_ = temp;
      break;
    }
    if (errno != EEXIST) return Fail("cannot make a file in " + folder);
  }
  if (fd_ < 0) return Fail("cannot make a file in " + folder);
  // The new file takes the old one's mode (and owner, where this process may give it).
  if (fchmod(fd_, mode) != 0) return Fail("cannot set the mode of " + temp_);
  if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
      // Not ours to give: the file keeps this process's owner.
    }
  }
  buffer_.reserve(kBufferSize);
  return true;
}

bool SaveFile::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t w = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      buffer_.clear();
      return Fail("cannot write " + temp_);
    }
    done += static_cast<size_t>(w);
  }
  buffer_.clear();
  return true;
}

bool SaveFile::Write(const void* bytes, size_t n) {
  if (failed_ || fd_ < 0) return false;
  // With 60000 bytes held, 10000 more would pass 65536, so the 60000 go out first. A block of
  // 65536 or more is written at once.
  if (buffer_.size() + n > kBufferSize && !Flush()) return false;
  if (n >= kBufferSize) {
    buffer_.assign(static_cast<const char*>(bytes), n);
    return Flush();
  }
  buffer_.append(static_cast<const char*>(bytes), n);
  return true;
}

bool SaveFile::Commit(const std::string& backup) {
  if (fd_ < 0) {
    if (error_.empty()) error_ = "no save begun";
    return false;
  }
  bool ok = !failed_ && Flush();
  if (ok && fsync(fd_) != 0) ok = Fail("cannot flush " + temp_);
  int fd = fd_;
  // Cleared before close, so that a later Abort cannot close the same number again.
  fd_ = -1;
  if (close(fd) != 0 && ok) ok = Fail("cannot close " + temp_);
  // The backup must be made before the rename, while the target name still leads to the old file.
  // A hard link needs no copying; where it fails for a reason other than a taken name, CopyWhole
  // makes a real copy.
  if (ok && !backup.empty() && PathExists(target_)) {
    if (link(target_.c_str(), backup.c_str()) != 0) {
      if (errno == EEXIST) {
        ok = Fail("the backup exists already: " + backup);
      } else {
        std::string why;
        if (!CopyWhole(target_, backup, why)) {
          error_ = why;
          ok = false;
        }
      }
    }
    if (ok) SyncFolder(FolderOf(backup));
  }
  if (ok && rename(temp_.c_str(), target_.c_str()) != 0) ok = Fail("cannot rename " + temp_ + " to " + target_);
  if (!ok) {
    unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  SyncFolder(FolderOf(target_));
  return true;
}

void SaveFile::Abort() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

bool IsWritable(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

bool FileTimeSize(const std::string& path, int64_t* seconds, uint64_t* size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *seconds = st.st_mtim.tv_sec;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void LocalTime(int64_t seconds, int out[6]) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  localtime_r(&t, &tm);
  out[0] = tm.tm_year + 1900;
  out[1] = tm.tm_mon + 1;
  out[2] = tm.tm_mday;
  out[3] = tm.tm_hour;
  out[4] = tm.tm_min;
  out[5] = tm.tm_sec;
}

}  // namespace platform

namespace platform {
// With the signal ignored, a write past the file size limit fails with EFBIG, which Flush reports,
// instead of ending the process.
void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }
}  // namespace platform
