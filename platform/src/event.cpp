/*
 * Builds named events on FIFOs in the runtime folder: bytes waiting in the pipe mean set, an empty
 * pipe means reset. Creating accepts a FIFO that is already there, while opening an existing one
 * first probes that some process holds it; both then go through the same checked open. A
 * successful wait drains the pipe, so several sets before it count as one wake-up.
 */
#include "platform/event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace platform {

namespace {

bool EventPath(const std::string& name, std::string& path, std::string& error) {
  std::string dir;
  if (!RuntimeDir(dir, error)) return false;
  if (name.empty() || name.find('/') != std::string::npos) {
    error = "bad event name: " + name;
    return false;
  }
  path = dir + "/" + name;
  return true;
}

// Opens the FIFO for reading and writing, without following a link, and checks what it is.
bool OpenFifo(NamedEvent& event, const std::string& path, std::string& error) {
  // Holding both ends keeps an empty pipe from reading as end of file or hang-up when other
  // processes close theirs, and O_NONBLOCK lets the drain in NamedEvent_Reset stop instead of
  // blocking.
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  // Judges the opened descriptor, not the path, so a later rename cannot change what was checked.
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    error = path + ": not a private event of this user";
    return false;
  }
  event.fd = fd;
  return true;
}

}  // namespace

bool NamedEvent_Create(NamedEvent& event, const std::string& name, std::string& error) {
  event.fd = -1;
  std::string path;
  if (!EventPath(name, path, error)) return false;
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    error = path + ": " + strerror(errno);
    return false;
  }
  return OpenFifo(event, path, error);
}

bool NamedEvent_OpenExisting(NamedEvent& event, const std::string& name, std::string& error) {
  event.fd = -1;
  std::string path;
  if (!EventPath(name, path, error)) return false;
  // Opening a FIFO for writing alone fails with ENXIO when nobody has it open for reading,
  // which is exactly "no process holds the event".
  int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (probe < 0) {
    error = path + ": " + (errno == ENXIO ? std::string("no process holds the event") : strerror(errno));
    return false;
  }
  close(probe);
  return OpenFifo(event, path, error);
}

void NamedEvent_Set(NamedEvent& event) {
  if (event.fd < 0) return;
  char byte = 1;
  // A full pipe means it is set already.
  while (write(event.fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void NamedEvent_Reset(NamedEvent& event) {
  if (event.fd < 0) return;
  char buffer[256];
  // Three sets leave 3 bytes: one read takes them, the next fails with EAGAIN and ends the loop.
  for (;;) {
    ssize_t n = read(event.fd, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

bool NamedEvent_Wait(NamedEvent& event, int timeoutMs) {
  if (event.fd < 0) return false;
  struct pollfd p = {event.fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  NamedEvent_Reset(event);
  return true;
}

void NamedEvent_Close(NamedEvent& event) {
  if (event.fd >= 0) close(event.fd);
  event.fd = -1;
}

}  // namespace platform
