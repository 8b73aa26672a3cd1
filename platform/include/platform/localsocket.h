// Named Unix-domain sockets of the runtime folder (system.h) for request/answer services between
// programs of the suite (the DDE services of the graphical programs): where a service's socket
// lives, what stands at that path before a server takes it, and who the peer of a connection is.
//
// A server takes a name only after LocalSocket_Probe: a path that holds anything but a socket is
// never removed (that is somebody's file), a socket a server answers on means the name is taken,
// and a socket nobody answers on is left behind by a dead server and may be removed.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The socket path of a service: the runtime folder, "/", the name.  False (with `error`) when
// there is no trusted runtime folder, or the name is empty, holds '/', is "." or "..", or the
// path is too long for a socket address.
bool LocalSocket_ServicePath(const std::string& service, std::string& path, std::string& error);

enum class LocalSocketState {
  Absent,     // nothing at the path
  NotSocket,  // a file, folder, link or anything else that is not a socket
  Answering,  // a server accepts connections on it
  Stale,      // a socket that nobody listens on
};
LocalSocketState LocalSocket_Probe(const std::string& path);
// Removes the socket at the path when it is (still) one that nobody answers on; true when the
// path is free afterwards.
bool LocalSocket_RemoveStale(const std::string& path);

// The user id of the process at the other end of a connected Unix-domain socket; false when the
// descriptor is no such socket.
bool LocalSocket_PeerUid(int fd, uint32_t& uid);
// This process's real user id.
uint32_t CurrentUserId();

}  // namespace platform
