// The DDE command server on the GUI library's IPC classes.
#include "shell/dde.h"

#include <set>
#include <string>

#include <wx/datetime.h>
#include <wx/ipc.h>
#include <wx/wx.h>

#include "ParvexTools.h"
#include "platform/ipc.h"
#include "platform/localsocket.h"
#include "shell/events.h"
#include "shell/shell.h"

namespace {

// Runs a command server on the GUI library's IPC classes: a client connects on the topic below and
// its Execute text goes to the installed handler or else to Received_CommandLine.
// Install_DDEServer puts start and stop functions into Shell_StartHooks, and these keep the
// running server in g_mainServer. Starting works out a socket path from the service name, checks
// that it is free and then creates the server there. The server tracks its live connections, and
// each connection checks its peer's user id before it runs a command, answers a request or starts
// an advise loop.
constexpr const char* kTopic = "CommandLine";
uint32_t g_servedUser = platform::CurrentUserId();
// Set once DDE_SetServedUser has chosen a user, so that Install_DDEServer doesn't put the current
// user back.
bool g_servedUserSet = false;
wxTCPServer* g_mainServer = nullptr;
void (*g_executeHandler)(const std::string& text) = nullptr;

std::string Utf8(const wxString& s) { return s.utf8_str().data(); }
void Log(const char* prefix, const std::string& text, int level) { Shell_Log(prefix, text.c_str(), level); }

class MyServer;

// One client's connection. It is created in OnAcceptConnection and deleted either by its own
// OnDisconnect or by the server's destructor; both ways run the destructor, which takes it out of
// the server's set.
class MyConnection : public wxConnection {
 public:
  explicit MyConnection(MyServer* server) : server_(server) {}
  ~MyConnection() override;

  bool OnExec(const wxString&, const wxString& data) override {
    // A refused peer gets false before its text is logged or run.
    if (!PeerServed()) return false;
    std::string text = Utf8(data);
    Log("INFO: DDE server Execute ", text, 2);
    if (g_executeHandler) g_executeHandler(text);
    else Received_CommandLine(text);
    return true;
  }

  const void* OnRequest(const wxString&, const wxString& item, size_t* size, wxIPCFormat) override {
    *size = 0;
    if (!PeerServed()) return nullptr;
    const std::string name = Utf8(item);
    if (name == "Date") {
      // The text is kept in a member because the caller receives a bare pointer, which must
      // outlive this call.
      answer_ = Utf8(wxDateTime::Now().Format());
      *size = wxNO_LEN;  // a text ended by its NUL
    } else if (name == "Date+len") {
      wxDateTime now = wxDateTime::Now();
      // The size set here counts the closing NUL, so a 17-character text is reported as 18 bytes,
      // while bytes[3] below reports its three characters without one.
      answer_ = Utf8(now.FormatTime()) + " " + Utf8(now.FormatDate());
      *size = answer_.size() + 1;
    } else if (name == "bytes[3]") {
      answer_ = "123";
      *size = 3;
    } else {
      Log("ERROR: DDE server Unknown requestOnExecute ", name, 2);
      return nullptr;
    }
    Log("INFO: DDE server ", "OnRequest...", 2);
    return answer_.c_str();
  }

  // Poked data is refused for every item; the call is just logged.
  bool OnPoke(const wxString&, const wxString&, const void*, size_t, wxIPCFormat) override {
    Log("INFO: DDE server ", "OnPoke...", 2);
    return false;
  }

  bool OnStartAdvise(const wxString&, const wxString& item) override {
    if (!PeerServed()) return false;
    advise_ = Utf8(item);
    Log("INFO: DDE server OnStartAdvise ", advise_, 2);
    return true;
  }

  bool OnStopAdvise(const wxString&, const wxString& item) override {
    Log("INFO: DDE server OnStopAdvise ", Utf8(item), 2);
    advise_.clear();
    return true;
  }

  // The client went away (or said goodbye): the connection is freed now.
  bool OnDisconnect() override;

 protected:
  bool DoAdvise(const wxString& item, const void* data, size_t size, wxIPCFormat format) override {
    Log("INFO: DDE server Advice ", Utf8(item), 2);
    return wxConnection::DoAdvise(item, data, size, format);
  }

 private:
  // The peer's credentials, looked at once the connection has its socket (the GUI library hands
  // the socket over only after OnAcceptConnection).
  bool PeerServed() {
    // The verdict is reached once per connection and kept, so a later DDE_SetServedUser doesn't
    // change it for a connection already checked.
    if (peerChecked_ == 0) {
      uint32_t uid = 0;
      // A missing socket or a failed credential lookup leaves known false, which refuses the peer
      // just as a different user id does.
      bool known = m_sock && platform::LocalSocket_PeerUid(static_cast<int>(m_sock->GetSocket()), uid);
      peerChecked_ = known && uid == g_servedUser ? 1 : -1;
      if (peerChecked_ < 0) Log("ERROR: DDE server ", "peer of another user refused", 5);
    }
    return peerChecked_ > 0;
  }

  MyServer* server_;
  int peerChecked_ = 0;  // 0 not yet, 1 served, -1 refused
  std::string advise_;   // the item of the advise loop, empty when none
  std::string answer_;   // the last request's answer, alive until the next one
};

// Owns the accepted connections: whatever is still connected when the server is deleted is deleted
// with it.
class MyServer : public wxServer {
 public:
  ~MyServer() override {
    // Each connection's destructor takes itself out of the set.
    while (!connections_.empty()) {
      // Takes the first element afresh each time, because the delete erases it from the set
      // through Forget and would invalidate a loop iterator.
      delete *connections_.begin();
      Log("INFO: DDE server ", "Disconnected client", 2);
    }
  }

  wxConnectionBase* OnAcceptConnection(const wxString& topic) override {
    Log("INFO: DDE server OnAcceptConnection ", Utf8(topic), 2);
    // Returning null here turns the client away before any connection object exists.
    if (topic != kTopic) {
      Log("ERROR: DDE server ", "Unknown topic, connection refused", 5);
      return nullptr;
    }
    auto* connection = new MyConnection(this);
    connections_.insert(connection);
    last_ = connection;
    Log("INFO: DDE server ", "Connection accepted", 2);
    return connection;
  }

  // Called from the connection's destructor. It must clear last_ too, or that pointer would
  // outlive its object.
  void Forget(MyConnection* connection) {
    connections_.erase(connection);
    if (last_ == connection) last_ = nullptr;
  }
  int Count() const { return static_cast<int>(connections_.size()); }

  std::string path_;

 private:
  std::set<MyConnection*> connections_;
  MyConnection* last_ = nullptr;  // the connection accepted last
};

// Defined here and not in the class, since calling Forget needs the complete MyServer.
MyConnection::~MyConnection() {
  if (server_) server_->Forget(this);
}

bool MyConnection::OnDisconnect() {
  Log("INFO: DDE server ", "OnDisconnect()", 2);
  // No member may be touched after this line, as the object is gone.
  delete this;
  return true;
}

// Whether the path may be taken: free, or a dead server's socket (removed).
bool PathFree(const std::string& path) {
  switch (platform::LocalSocket_Probe(path)) {
    case platform::LocalSocketState::Absent:
      return true;
    case platform::LocalSocketState::Stale:
      // A stale socket counts as free only if its removal succeeds.
      if (platform::LocalSocket_RemoveStale(path)) return true;
      Log("ERROR: DDE server can't remove the stale socket ", path, 5);
      return false;
    case platform::LocalSocketState::Answering:
      Log("ERROR: DDE server name is taken: ", path, 5);
      return false;
    case platform::LocalSocketState::NotSocket:
      break;
  }
  Log("ERROR: DDE server path is not a socket, left alone: ", path, 5);
  return false;
}

}  // namespace

wxTCPServer* Start_DDEServer(const char* service) {
  const std::string name = service ? service : "";
  std::string path, error;
  auto* server = new MyServer;
  // An empty name stops the chain before a path is asked for, and gets its own error text on the
  // next line.
  bool ok = !name.empty() && platform::Ipc_ServicePath(TNSToolCacheKey(), name, path, error);
  if (name.empty()) error = "no service name";
  if (!ok) Log("ERROR: DDE server ", error, 5);
  // The GUI library deletes whatever stands at the path: it is asked only once the path is free.
  ok = ok && PathFree(path);
  if (ok) {
    // Silences the library's own log messages while Create runs; a failure is reported below
    // instead.
    wxLogNull quiet;
    ok = server->Create(wxString::FromUTF8(path));
  }
  if (!ok) {
    Log("ERROR: DDE server failed to start ", name, 5);
    // The server object was made before the checks, so every failure has to free it here.
    delete server;
    return nullptr;
  }
  server->path_ = path;
  Log("INFO: DDE server started ", name, 2);
  Log("INFO: DDE server ", "uses DDE", 2);
  return server;
}

void Stop_DDEServer(wxTCPServer* server) { delete server; }

std::string DDE_ServerPath(wxTCPServer* server) {
  // The cast gives null for a null pointer or another server class, and the answer is then an
  // empty path.
  auto* s = dynamic_cast<MyServer*>(server);
  return s ? s->path_ : std::string();
}

int DDE_ConnectionCount(wxTCPServer* server) {
  auto* s = dynamic_cast<MyServer*>(server);
  return s ? s->Count() : 0;
}

void DDE_SetServedUser(uint32_t uid) {
  g_servedUser = uid;
  g_servedUserSet = true;
}

wxTCPServer* DDE_MainServer() { return g_mainServer; }

void DDE_SetExecuteHandler(void (*handler)(const std::string& text)) { g_executeHandler = handler; }

void Install_DDEServer() {
  // Without an explicit choice the user id is read again at install time.
  if (!g_servedUserSet) g_servedUser = platform::CurrentUserId();
  Shell_StartHooks.StartDDEServer = [](const char* service) {
    // The old server goes first, so that a restart under the same service name finds its path
    // released. If the new start fails, g_mainServer becomes null and no server is left.
    Stop_DDEServer(g_mainServer);
    g_mainServer = Start_DDEServer(service);
    return g_mainServer != nullptr;
  };
  Shell_StartHooks.StopDDEServer = [] {
    Stop_DDEServer(g_mainServer);
    g_mainServer = nullptr;
  };
}
