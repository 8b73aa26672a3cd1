// Command forwarding: a program that finds an instance of itself running hands its command line
// to that instance (one DDE Execute on the topic "CommandLine" of its service) and ends.  This is
// the client side, on the GUI library's IPC client over the installation's service sockets
// (platform/ipc.h); the server side is dde.h.
//
// The client needs only the GUI library's base: a forwarding process calls it before any display
// is opened.  GUI thread (or the main thread before the GUI); SendCommand blocks until the
// conversation (connect, Execute, disconnect) is over.
#pragma once

#include <cstddef>
#include <string>

// The longest command line that is joined, sent or received: a longer one is refused whole,
// never cut (a cut line can name another file or run another command).
constexpr size_t kMaxCommandLine = 1023;

// Where a program's forwarded lines go: the running instance's DDE service in the installation's
// folder, and that instance's lock.  While a live process holds the lock and nothing answers on
// the service yet (the instance is still starting), SendCommand tries again every `retryMs` for
// up to `waitMs`; without a lock name it tries once.
struct ForwardTarget {
  std::string key;       // the installation key (TNSToolCacheKey())
  std::string service;   // "Varnel.DDE.Console", ...
  std::string lockName;  // the instance lock of platform::InstanceLock, "" for none
  int waitMs = 10000;
  int retryMs = 100;
};

// The sender prefix of the client's log lines ("Forward: " until set; programs give their own,
// such as "Console: ").  The client links only the GUI library's base and the library (Parvex).
void Forward_SetSender(const std::string& sender);

// The program's target (its DDE service-name buffer), used by SendCommand(text).
void Forward_SetTarget(const ForwardTarget& target);
const ForwardTarget& Forward_Target();

// Sends the text (UTF-8, the local code page) as one Execute: true when a connection was made and
// the Execute was sent, false when none could be made, or (with an "ERROR: " line) when the text
// is longer than kMaxCommandLine bytes or is not UTF-8.  Logs "INFO: SendCommand " with the text,
// "INFO: DDE client " "is connecting..." and "INFO: Connection " with the host, service, topic and
// the outcome.  No connection outlives the call.
bool SendCommand(const std::string& text);
bool SendCommand(const std::string& text, const ForwardTarget& target);
