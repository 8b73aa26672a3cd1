/*
 * Wraps the system calls for environment, folders, processes and files, and reports failure
 * through return values. RuntimeDir picks the folder for per-user files and accepts it only if
 * PrivateFolderOk does. ProcessStartTime and ProcessAlive work as a pair: a process is identified
 * by its pid together with its start time. CopyFile writes a temporary file first and renames it
 * into place. Most folder lookups go through GetEnv, which treats an empty variable as unset.
 */
#include "platform/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

const char* GetEnv(const char* name) {
  const char* value = getenv(name);
  return (value && *value) ? value : nullptr;
}

static bool PrivateFolderOk(const std::string& dir, std::string& error) {
  // lstat doesn't follow a link in the last component, so a link to a folder is refused as not a
  // folder.
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    error = dir + ": " + strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = dir + ": not a folder";
    return false;
  }
  if (st.st_uid != getuid()) {
    error = dir + ": belongs to another user";
    return false;
  }
  // Any group or other bit refuses the folder: 0700 & 077 is 0, while 0755 & 077 leaves 055.
  if ((st.st_mode & 077) != 0) {
    error = dir + ": open to other users (mode must be 0700)";
    return false;
  }
  return true;
}

bool RuntimeDir(std::string& dir, std::string& error) {
  if (const char* xdg = GetEnv("XDG_RUNTIME_DIR")) {
    std::string why;
    if (PrivateFolderOk(xdg, why)) {
      dir = xdg;
      return true;
    }
  }
  // Reached when XDG_RUNTIME_DIR is unset or fails the check; the reason for the latter is
  // dropped. Other users can create names in /tmp, so a folder that already exists is accepted by
  // mkdir but must still pass PrivateFolderOk.
  dir = "/tmp/Varnel-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = dir + ": " + strerror(errno);
    return false;
  }
  return PrivateFolderOk(dir, error);
}

std::string ProgramPath() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = 0;
  return buffer;
}

std::string ModulePath(const void* address) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return {};
  return resolved;
}

uint64_t ProcessStartTime(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "re");
  if (!f) return 0;
  char buffer[1024];
  size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  buffer[n] = 0;
  // The command name (field 2) is in parentheses and may itself hold blanks and parentheses:
  // the fields after it start after the last ')'.
  char* p = strrchr(buffer, ')');
  if (!p) return 0;
  // Now on the blank before field 3. Each of the 19 rounds below moves one blank on, which ends at
  // the blank before field 22.
  p++;
  // Field 22 is the start time; after ')' come fields 3, 4, ...
  for (int field = 3; field < 22; field++) {
    p = strchr(p + 1, ' ');
    if (!p) return 0;
  }
  unsigned long long value = strtoull(p + 1, nullptr, 10);
  return value ? value : 1;  // a process that exists never reports 0
}

bool ProcessAlive(int pid, uint64_t startTime) {
  if (pid <= 0) return false;
  // Only ESRCH proves the process gone; EPERM means it exists under another user.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  uint64_t now = ProcessStartTime(pid);
  // The kernel reuses pids, so the start time must match too. A startTime of 0 matches nothing,
  // since 0 stands for unreadable.
  return now != 0 && now == startTime;
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  size_t slash = path.find_last_of('/');
  // Parents come first: "a/b/c" recurses to "a/b", then "a". A slash at position 0 ends the
  // recursion at the root.
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirectories(path.substr(0, slash))) return false;
  }
  // EEXIST is fine if a folder is there: another process may have made it meanwhile, or the path
  // ends in a slash and the recursion made it.
  return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(path));
}

CopyResult CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT ? CopyResult::NoSource : CopyResult::CannotRead;
  // Beside the target, so the rename stays within one folder and replaces the target in one step.
  // The pid keeps processes apart.
  std::string temp = to + ".tmp-" + std::to_string(getpid());
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    close(in);
    return CopyResult::CannotWrite;
  }
  CopyResult result = CopyResult::Ok;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = CopyResult::CannotRead;
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest is offered again. The break on failure
    // leaves just this loop; the test after it leaves the outer one.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        result = CopyResult::CannotWrite;
        break;
      }
      done += w;
    }
    if (result != CopyResult::Ok) break;
  }
  close(in);
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file. From here on the first error is kept, and a failure leaves the old target
  // alone.
  if (result == CopyResult::Ok && fsync(out) != 0) result = CopyResult::CannotWrite;
  if (close(out) != 0 && result == CopyResult::Ok) result = CopyResult::CannotWrite;
  if (result == CopyResult::Ok && rename(temp.c_str(), to.c_str()) != 0) result = CopyResult::CannotWrite;
  if (result != CopyResult::Ok) unlink(temp.c_str());
  return result;
}

std::string ProfileFolder() {
  if (const char* appdata = GetEnv("APPDATA")) return appdata;
  if (const char* xdg = GetEnv("XDG_CONFIG_HOME")) return xdg;
  const char* home = GetEnv("HOME");
  if (!home) {
    // pw_dir lies in storage that a later getpwuid call may overwrite; it is copied into a string
    // before returning.
    struct passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
  }
  if (!home) return {};
  return std::string(home) + "/.config";
}

std::string TemporaryFolder() {
  const char* dir = GetEnv("TMPDIR");
  return dir ? dir : "/tmp";
}

// F_GETFD fails on a descriptor that isn't open, so this tests descriptor 2 without writing to it.
bool HasStandardError() { return fcntl(2, F_GETFD) != -1; }

// _exit skips atexit handlers and static destructors and doesn't flush stdio buffers.
void ExitAtOnce(int code) { _exit(code); }

std::string SystemFolder() {
  if (const char* dir = GetEnv("VARNEL_SYSCONFDIR")) return dir;
  return "/etc/xdg/Varnel";
}

}  // namespace platform
