// Judged opens: the judgement is made on what is held open, never on a name that may change.
#include "platform/judgedopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace platform {

namespace {

JudgedResult FromErrno(int e) {
  return e == ENOENT || e == ENOTDIR ? JudgedResult::Missing : JudgedResult::Failed;
}

// The parent folder of a path, opened (links before the last name are followed: the opened
// folder is judged by its real path), and the last name.  False for a path without a last name
// that may be made or removed ("", "x/", ".", "..").
class Parent {
 public:
  explicit Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
      result_ = JudgedResult::Refused;
      return;
    }
    fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      result_ = FromErrno(errno);
      return;
    }
    std::string real = DescriptorPath(fd_);
    if (real.empty()) {
      result_ = JudgedResult::Failed;
      return;
    }
    real_ = real == "/" ? "/" + leaf_ : real + "/" + leaf_;
    result_ = JudgedResult::Ok;
  }
  ~Parent() {
    if (fd_ >= 0) close(fd_);
  }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;

  // Ok when the folder is open and the judge allows writing its entry.
  JudgedResult Judge(PathJudge judge, void* context) const {
    if (result_ != JudgedResult::Ok) return result_;
    return judge && !judge(real_, true, context) ? JudgedResult::Refused : JudgedResult::Ok;
  }
  int fd() const { return fd_; }
  const char* leaf() const { return leaf_.c_str(); }

 private:
  int fd_ = -1;
  std::string leaf_, real_;
  JudgedResult result_ = JudgedResult::Failed;
};

bool ClearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int Fail(int fd, JudgedResult why, JudgedResult& result) {
  if (fd >= 0) close(fd);
  result = why;
  return -1;
}

int OpenForReading(const std::string& path, PathJudge judge, void* context, JudgedResult& result) {
  // Non-blocking, so that a pipe does not hold the open up before it is judged.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Fail(-1, FromErrno(errno), result);
  std::string real = DescriptorPath(fd);
  if (real.empty()) return Fail(fd, JudgedResult::Refused, result);
  if (judge && !judge(real, false, context)) return Fail(fd, JudgedResult::Refused, result);
  if (!ClearNonBlocking(fd)) return Fail(fd, JudgedResult::Failed, result);
  result = JudgedResult::Ok;
  return fd;
}

int OpenForWriting(const std::string& path, bool append, PathJudge judge, void* context, JudgedResult& result) {
  Parent parent(path);
  if (JudgedResult r = parent.Judge(judge, context); r != JudgedResult::Ok) return Fail(-1, r, result);
  int mode = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (append ? O_APPEND : 0);
  int fd = openat(parent.fd(), parent.leaf(), mode | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    result = JudgedResult::Ok;
    return fd;
  }
  if (errno != EEXIST) return Fail(-1, FromErrno(errno), result);
  // An existing file: never through a link, never a device or pipe, never a file that has a
  // name elsewhere too (a hard link would change that other file).
  fd = openat(parent.fd(), parent.leaf(), mode | O_NONBLOCK);
  if (fd < 0) return Fail(-1, errno == ELOOP || errno == ENXIO ? JudgedResult::Refused : FromErrno(errno), result);
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(fd, JudgedResult::Failed, result);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return Fail(fd, JudgedResult::Refused, result);
  if (!append && ftruncate(fd, 0) != 0) return Fail(fd, JudgedResult::Failed, result);
  if (!ClearNonBlocking(fd)) return Fail(fd, JudgedResult::Failed, result);
  result = JudgedResult::Ok;
  return fd;
}

}  // namespace

std::string DescriptorPath(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink(link, buffer, PATH_MAX);
  if (n <= 0 || buffer[0] != '/') return std::string();
  std::string real(buffer, static_cast<size_t>(n));
  static const std::string kDeleted = " (deleted)";
  if (real.size() > kDeleted.size() && real.compare(real.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    // Either a removed file or one whose name really ends so: tell them apart by the name.
    struct stat byName, byFd;
    if (stat(real.c_str(), &byName) != 0 || fstat(fd, &byFd) != 0 || byName.st_dev != byFd.st_dev ||
        byName.st_ino != byFd.st_ino)
      return std::string();
  }
  return real;
}

int Open_Judged(const std::string& path, JudgedAccess access, PathJudge judge, void* context,
                JudgedResult& result) {
  if (path.empty() || path.find('\0') != std::string::npos) return Fail(-1, JudgedResult::Missing, result);
  if (access == JudgedAccess::Read) return OpenForReading(path, judge, context, result);
  return OpenForWriting(path, access == JudgedAccess::Append, judge, context, result);
}

JudgedResult Remove_Judged(const std::string& path, PathJudge judge, void* context) {
  Parent parent(path);
  if (JudgedResult r = parent.Judge(judge, context); r != JudgedResult::Ok) return r;
  return unlinkat(parent.fd(), parent.leaf(), 0) == 0 ? JudgedResult::Ok : FromErrno(errno);
}

JudgedResult MakeDir_Judged(const std::string& path, PathJudge judge, void* context) {
  Parent parent(path);
  if (JudgedResult r = parent.Judge(judge, context); r != JudgedResult::Ok) return r;
  return mkdirat(parent.fd(), parent.leaf(), 0777) == 0 ? JudgedResult::Ok : FromErrno(errno);
}

JudgedResult Rename_Judged(const std::string& from, const std::string& to, PathJudge judge, void* context) {
  Parent source(from), target(to);
  if (JudgedResult r = source.Judge(judge, context); r != JudgedResult::Ok) return r;
  if (JudgedResult r = target.Judge(judge, context); r != JudgedResult::Ok) return r;
  return renameat(source.fd(), source.leaf(), target.fd(), target.leaf()) == 0 ? JudgedResult::Ok
                                                                                : FromErrno(errno);
}

}  // namespace platform
