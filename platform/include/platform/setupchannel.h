// The setup-request channel between a program that needs a package and the package manager's
// download server.
//
// The server listens on a Unix-domain socket of the runtime folder (see system.h) named after the
// server's window class, "Lgsigq HbV Setup Command Window": "is a download server running" means
// "does a server answer on it".  Every message is one 272-byte TNSSetupRequest record:
//
//   server -> requester  ready:      {272, server's process id, 0, ""}     (the server is free)
//   requester -> server  request:    {272, server's process id, window, item}
//   server -> requester  completion: the request record sent back           (the request is done)
//
// then the server closes the connection and takes the next one.  One request is served at a time;
// a requester that connects while the server works waits for its ready record.  A server that
// dies closes every connection, so its requesters see it at once, and a later server takes the
// socket over: nothing of a dead server stays behind to block the channel.  A requester that goes
// away after sending its request does not disturb the server.
//
// Usable by programs that link no library of the suite.
#pragma once

#include <cstdint>
#include <string>

extern "C" {

// The record, as laid out by every program of the suite.
struct TNSSetupRequest {
  int32_t size;       // 272
  int32_t serverPid;  // the download server's process id
  int32_t window;     // the requester's window (its low 32 bits), 0 for none
  char item[260];     // zero-terminated: the package to fetch
};

}  // extern "C"

static_assert(sizeof(TNSSetupRequest) == 272, "the setup-request record is 272 bytes");

namespace platform {

constexpr int32_t kSetupRequestSize = 272;
constexpr const char* kSetupServerName = "Lgsigq HbV Setup Command Window";
constexpr const char* kSetupCompletionEvent = "Lgsigq HbV Setup Command Completion Event";

// ---- requester side ----

struct SetupConnection {
  int fd = -1;
  bool connected = false;
  bool ready = false;   // the server's ready record has come
  int serverPid = 0;    // the server process (from the socket, not from what it writes)
};

// True when a download server answers on the channel.
bool SetupServer_Running();

// Connects to the server: 1 connected (or queued behind a full backlog), 0 no server answers,
// -1 failure (with `error`).
int SetupRequest_Connect(SetupConnection& connection, std::string& error);

// Waits at most timeoutMs for the server's ready record: 1 ready, 0 not yet, -1 the server went
// away (or sent something that is no record).
int SetupRequest_WaitReady(SetupConnection& connection, int timeoutMs);

// Sends the request; false when the server is gone.  The item is cut to 259 bytes.
bool SetupRequest_Send(SetupConnection& connection, int32_t window, const char* item);

// Once connection.fd is readable after the request: 1 the server completed it, -1 it went away
// first.
int SetupRequest_Finish(SetupConnection& connection);

void SetupRequest_Close(SetupConnection& connection);

// ---- server side ----

struct SetupServer {
  int fd = -1;  // readable when a requester waits; may be waited on with WaitForAny
  std::string path;
};

// Takes the channel as server.  Fails when another server answers on it; a socket left behind
// by a server that died is taken over.
bool SetupServer_Open(SetupServer& server, std::string& error);

// Waits at most timeoutMs (negative: without limit) for the next request: 1 with the request
// (its item zero-terminated) and its requester, 0 when none came (a requester that left before
// sending counts as none).
int SetupServer_Next(SetupServer& server, SetupConnection& requester, TNSSetupRequest& request, int timeoutMs);

// Tells the requester that its request is done and lets the connection go.
void SetupServer_Complete(SetupConnection& requester, const TNSSetupRequest& request);

void SetupServer_Close(SetupServer& server);

}  // namespace platform
