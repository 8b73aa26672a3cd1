/*
 * Carries setup requests between processes of one user over a Unix packet socket in the runtime
 * folder, with one fixed-size record in both directions. The server opens the socket; for a
 * connection it takes, it sends a ready record, reads the request, and later answers with a
 * completion record and closes. A requester keeps step: connect, wait for ready, send, then finish
 * once the socket is readable. Sockets do not block, so waits go through poll, and both ends
 * compare the peer's user id with their own. A lock file keeps two starting servers apart.
 */
#include "platform/setupchannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/shm.h"
#include "platform/system.h"

namespace platform {

namespace {

// A requester that connected must send its request at once; one that does not is dropped so
// that it cannot hold the server.
constexpr int kRequestTimeoutMs = 10000;

bool SocketAddress(sockaddr_un& address, std::string& path, std::string& error) {
  std::string dir;
  if (!RuntimeDir(dir, error)) return false;
  path = dir + "/" + kSetupServerName;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // sun_path must hold the ending zero too: with the 108 bytes Linux gives it, 107 characters
  // still fit.
  if (path.size() >= sizeof address.sun_path) {
    error = path + ": path too long for a socket";
    return false;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsUs(int fd, int* pid) {
  struct ucred cred;
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  if (pid) *pid = cred.pid;
  return cred.uid == getuid();
}

bool SendRecord(int fd, const TNSSetupRequest& record) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a peer that has gone into an error instead of a SIGPIPE that would end
    // the process.
    n = send(fd, &record, sizeof record, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof record);
}

// 1 a whole record, 0 nothing yet, -1 the peer went away or sent something else.
int ReceiveRecord(int fd, TNSSetupRequest& record) {
  ssize_t n;
  do {
    // MSG_TRUNC makes recv return the packet's real length, so one longer than a record fails the
    // size test below instead of passing as a cut one. A closed peer gives 0 and so -1.
    n = recv(fd, &record, sizeof record, MSG_DONTWAIT | MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (n != static_cast<ssize_t>(sizeof record) || record.size != kSetupRequestSize) return -1;
  record.item[sizeof record.item - 1] = 0;
  return 1;
}

bool Readable(int fd, int timeoutMs) {
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  // A hang-up also makes poll return above 0; the ReceiveRecord that follows then reports the lost
  // peer.
  return r > 0;
}

// 1 connected, 0 nobody listens, 2 a server listens but its queue is full, -1 failure.
int TryConnect(int fd, const sockaddr_un& address, std::string& error) {
  int r;
  do {
    r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return 1;
  if (errno == ECONNREFUSED || errno == ENOENT) return 0;
  // On a non-blocking Unix socket EAGAIN means that the listen queue is full, so a server is
  // there. ECONNREFUSED above is a socket file with no listener behind it.
  if (errno == EAGAIN) return 2;
  error = std::string(address.sun_path) + ": " + strerror(errno);
  return -1;
}

int NewSocket() { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

}  // namespace

// ---- requester side ----

bool SetupServer_Running() {
  sockaddr_un address;
  std::string path, error;
  if (!SocketAddress(address, path, error)) return false;
  int fd = NewSocket();
  if (fd < 0) return false;
  int r = TryConnect(fd, address, error);
  close(fd);
  return r == 1 || r == 2;
}

// Returns 1 also when the queue is full: connected then stays false, and SetupRequest_WaitReady
// connects later and makes the user check. 0 means no server, -1 another failure.
int SetupRequest_Connect(SetupConnection& connection, std::string& error) {
  connection = SetupConnection{};
  sockaddr_un address;
  std::string path;
  if (!SocketAddress(address, path, error)) return -1;
  int fd = NewSocket();
  if (fd < 0) {
    error = strerror(errno);
    return -1;
  }
  int r = TryConnect(fd, address, error);
  if (r <= 0) {
    close(fd);
    if (r == 0) error = path + ": no download server answers";
    return r;
  }
  connection.fd = fd;
  connection.connected = r == 1;
  if (connection.connected && !PeerIsUs(fd, &connection.serverPid)) {
    SetupRequest_Close(connection);
    error = path + ": the server belongs to another user";
    return -1;
  }
  return 1;
}

int SetupRequest_WaitReady(SetupConnection& connection, int timeoutMs) {
  if (connection.fd < 0) return -1;
  if (connection.ready) return 1;
  if (!connection.connected) {
    // Queued behind a full backlog: try again now and then until the server takes us.
    sockaddr_un address;
    std::string path, error;
    if (!SocketAddress(address, path, error)) return -1;
    int r = TryConnect(connection.fd, address, error);
    if (r == 0 || r < 0) return -1;
    if (r == 2) {
      // An unconnected socket has nothing to poll for, so the wait is a sleep: 200 ms becomes
      // 200000 microseconds.
      usleep(static_cast<useconds_t>(timeoutMs > 0 ? timeoutMs : 0) * 1000);
      return 0;
    }
    connection.connected = true;
    if (!PeerIsUs(connection.fd, &connection.serverPid)) return -1;
  }
  if (!Readable(connection.fd, timeoutMs)) return 0;
  TNSSetupRequest record;
  int r = ReceiveRecord(connection.fd, record);
  if (r <= 0) return r == 0 ? 0 : -1;
  connection.ready = true;
  return 1;
}

bool SetupRequest_Send(SetupConnection& connection, int32_t window, const char* item) {
  if (connection.fd < 0 || !connection.ready) return false;
  TNSSetupRequest record;
  // Zeroed first so that the unused tail of item carries no stray memory to the peer.
  memset(&record, 0, sizeof record);
  record.size = kSetupRequestSize;
  record.serverPid = connection.serverPid;
  record.window = window;
  snprintf(record.item, sizeof record.item, "%s", item ? item : "");
  return SendRecord(connection.fd, record);
}

int SetupRequest_Finish(SetupConnection& connection) {
  if (connection.fd < 0) return -1;
  TNSSetupRequest record;
  int r = ReceiveRecord(connection.fd, record);
  if (r == 0) {
    // Readable but nothing whole yet cannot last; look once more before giving up.
    if (!Readable(connection.fd, 1000)) return -1;
    r = ReceiveRecord(connection.fd, record);
  }
  return r == 1 ? 1 : -1;
}

void SetupRequest_Close(SetupConnection& connection) {
  if (connection.fd >= 0) close(connection.fd);
  connection = SetupConnection{};
}

// ---- server side ----

bool SetupServer_Open(SetupServer& server, std::string& error) {
  server = SetupServer{};
  sockaddr_un address;
  std::string path;
  if (!SocketAddress(address, path, error)) return false;
  // Two servers starting at once must not both take a dead server's socket over.
  int lock = RuntimeFile_Open(std::string(kSetupServerName) + ".lock", error);
  if (lock < 0) return false;
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  int fd = NewSocket();
  bool ok = fd >= 0;
  if (!ok) error = strerror(errno);
  // At most two binds: the first may meet a leftover socket file, which is removed below, and a
  // second EADDRINUSE is an error.
  for (int attempt = 0; ok; attempt++) {
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (errno != EADDRINUSE || attempt > 0) {
      error = path + ": " + strerror(errno);
      ok = false;
      break;
    }
    int probe = NewSocket();
    std::string why;
    int answer = probe >= 0 ? TryConnect(probe, address, why) : -1;
    if (probe >= 0) close(probe);
    // Nothing but 0, nobody listening, marks the socket as dead. A full queue (2) or an unclear
    // failure (-1) counts as a live server.
    if (answer != 0) {
      error = path + ": a download server is already running";
      ok = false;
      break;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid() || unlink(path.c_str()) != 0) {
      error = path + ": left behind and cannot be taken over";
      ok = false;
    }
  }
  // listen must come before the lock is dropped: a bound socket that does not listen refuses
  // connections, and a second starting server would take it for a dead one and unlink it.
  if (ok && listen(fd, 64) != 0) {
    error = path + ": " + strerror(errno);
    ok = false;
  }
  close(lock);  // drops the flock
  if (!ok) {
    if (fd >= 0) close(fd);
    return false;
  }
  server.fd = fd;
  server.path = path;
  return true;
}

// Returns 0 alike for a timeout, another user's process or a connection without a request, so the
// caller can just call again. 1 hands over an open requester that SetupServer_Complete closes.
int SetupServer_Next(SetupServer& server, SetupConnection& requester, TNSSetupRequest& request, int timeoutMs) {
  requester = SetupConnection{};
  if (server.fd < 0 || !Readable(server.fd, timeoutMs)) return 0;
  int fd = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return 0;
  int pid = 0;
  if (!PeerIsUs(fd, &pid)) {
    close(fd);
    return 0;
  }
  TNSSetupRequest ready;
  memset(&ready, 0, sizeof ready);
  ready.size = kSetupRequestSize;
  ready.serverPid = getpid();
  if (!SendRecord(fd, ready) || !Readable(fd, kRequestTimeoutMs) || ReceiveRecord(fd, request) != 1) {
    close(fd);  // a probe, or a requester that left
    return 0;
  }
  requester.fd = fd;
  requester.connected = requester.ready = true;
  requester.serverPid = pid;  // here: the requester's process
  return 1;
}

void SetupServer_Complete(SetupConnection& requester, const TNSSetupRequest& request) {
  if (requester.fd >= 0) {
    TNSSetupRequest done = request;
    done.size = kSetupRequestSize;
    SendRecord(requester.fd, done);
  }
  SetupRequest_Close(requester);
}

void SetupServer_Close(SetupServer& server) {
  // A server whose open failed has no fd here and must not remove the socket file of the one that
  // runs.
  if (server.fd >= 0) {
    close(server.fd);
    unlink(server.path.c_str());
  }
  server = SetupServer{};
}

}  // namespace platform
