/*
 * Forms the paths of local stream sockets and finds out, by connecting, whether a server listens
 * on one. LocalSocket_RemoveStale relies on LocalSocket_Probe and unlinks only a socket that
 * refused the connection. The user id of a connected peer comes from the kernel, for comparison
 * with CurrentUserId.
 */
#include "platform/localsocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/filehandle.h"
#include "platform/system.h"

namespace platform {

namespace {

bool Address(const std::string& path, sockaddr_un& address) {
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well, so a path exactly as long as sun_path is refused.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool LocalSocket_ServicePath(const std::string& service, std::string& path, std::string& error) {
  if (service.empty() || service == "." || service == ".." || service.find('/') != std::string::npos ||
      service.find('\0') != std::string::npos) {
    error = "not a service name: " + service;
    return false;
  }
  std::string dir;
  if (!RuntimeDir(dir, error)) return false;
  path = dir + "/" + service;
  sockaddr_un address;
  if (!Address(path, address)) {
    error = path + ": path too long for a socket";
    return false;
  }
  return true;
}

LocalSocketState LocalSocket_Probe(const std::string& path) {
  struct stat st;
  // lstat judges the entry itself, so a link to a socket counts as NotSocket.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? LocalSocketState::Absent : LocalSocketState::NotSocket;
  if (!S_ISSOCK(st.st_mode)) return LocalSocketState::NotSocket;
  sockaddr_un address;
  if (!Address(path, address)) return LocalSocketState::NotSocket;
  FileHandle fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return LocalSocketState::NotSocket;
  int r;
  do {
    r = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  // A full backlog (EAGAIN) still means a server is there.
  if (r == 0 || errno == EAGAIN) return LocalSocketState::Answering;
  // A refused connection means the socket file is there but nobody listens; other errors prove
  // nothing, so they must not lead to removal.
  return errno == ECONNREFUSED ? LocalSocketState::Stale : LocalSocketState::NotSocket;
}

bool LocalSocket_RemoveStale(const std::string& path) {
  LocalSocketState state = LocalSocket_Probe(path);
  if (state == LocalSocketState::Absent) return true;
  if (state != LocalSocketState::Stale) return false;
  // ENOENT means the entry vanished after the probe, which is the wanted outcome too.
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool LocalSocket_PeerUid(int fd, uint32_t& uid) {
  struct ucred cred;
  socklen_t length = sizeof cred;
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  uid = cred.uid;
  return true;
}

uint32_t CurrentUserId() { return static_cast<uint32_t>(getuid()); }

}  // namespace platform
