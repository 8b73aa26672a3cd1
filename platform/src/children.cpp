// The direct children of a process from /proc, and signals through pidfds.
#include "platform/children.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

int Pidfd_Open(int pid) {
#ifdef SYS_pidfd_open
  if (pid <= 0) return -1;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

bool Signal_Pidfd(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  if (pidfd < 0) return false;
  return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
  (void)pidfd;
  (void)signal;
  return false;
#endif
}

namespace {

// PPid and Name of /proc/PID/status; false when the process is gone.
bool ReadStatus(int pid, int& ppid, std::string& name) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char line[512];
  ppid = -1;
  while (fgets(line, sizeof line, f)) {
    if (!strncmp(line, "Name:", 5)) {
      const char* p = line + 5;
      while (*p == ' ' || *p == '\t') p++;
      name.assign(p, strcspn(p, "\n"));
    } else if (!strncmp(line, "PPid:", 5)) {
      ppid = atoi(line + 5);
      break;
    }
  }
  fclose(f);
  return ppid >= 0;
}

}  // namespace

bool DirectChildren(int parent, std::vector<ChildRef>& children) {
  children.clear();
  DIR* d = opendir("/proc");
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    int ppid;
    std::string name;
    if (!ReadStatus(static_cast<int>(pid), ppid, name) || ppid != parent) continue;
    ChildRef ref;
    ref.pid = static_cast<int>(pid);
    ref.name = name;
    ref.pidfd = Pidfd_Open(ref.pid);
    // The descriptor names whoever had the id when it was opened: check that this is still the
    // child we read (the id could have been taken again between the read and the open).
    int again;
    std::string name2;
    if (ref.pidfd >= 0 && (!ReadStatus(ref.pid, again, name2) || again != parent)) {
      close(ref.pidfd);
      continue;
    }
    children.push_back(ref);
  }
  closedir(d);
  return true;
}

void CloseChildRefs(std::vector<ChildRef>& children) {
  for (ChildRef& c : children)
    if (c.pidfd >= 0) close(c.pidfd);
  children.clear();
}

}  // namespace platform
