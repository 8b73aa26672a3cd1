// The DDE client of command forwarding on the GUI library's IPC client.
#include "shell/forward.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <wx/ipc.h>
#include <wx/log.h>
#include <wx/string.h>

#include "Parvex.h"
#include "platform/ipc.h"
#include "platform/localsocket.h"

namespace {

constexpr const char* kHost = "localhost";
constexpr const char* kTopic = "CommandLine";

ForwardTarget g_target;
std::string g_sender = "Forward: ";

// The client needs no GUI library and no interpreter: it logs to the store itself.
void Log(const char* prefix, const std::string& text, int level) {
  std::string line = std::string(prefix) + text;
  TNSMessage(g_sender.c_str(), line.c_str(), level);
}

// The client side of one conversation: only log lines over the library's own transactions.
class CmdConnection : public wxConnection {
 public:
  const void* Request(const wxString& item, size_t* size, wxIPCFormat format) override {
    const void* data = wxConnection::Request(item, size, format);
    Log("INFO: DDE client ", "Request...", 2);
    return data;
  }
  bool OnAdvise(const wxString&, const wxString&, const void*, size_t, wxIPCFormat) override {
    Log("INFO: DDE client ", "OnAdvise...", 2);
    return true;
  }
  // The server went away: logged only; the client deletes the connection.
  bool OnDisconnect() override {
    Log("INFO: DDE client ", "OnDisconnect()", 2);
    return true;
  }

 protected:
  bool DoExecute(const void* data, size_t size, wxIPCFormat format) override {
    Log("INFO: DDE client ", "Execute...", 2);
    bool ok = wxConnection::DoExecute(data, size, format);
    if (!ok) Log("ERROR: DDE client ", "Execute failed!", 5);
    return ok;
  }
  bool DoPoke(const wxString& item, const void* data, size_t size, wxIPCFormat format) override {
    Log("INFO: DDE client ", "Poke...", 2);
    return wxConnection::DoPoke(item, data, size, format);
  }
};

class MyClient : public wxClient {
 public:
  ~MyClient() override {
    if (connection_) {
      connection_->Disconnect();
      delete connection_;
      connection_ = nullptr;
      Log("INFO: DDE client ", "disconnected from server", 2);
    }
  }
  wxConnectionBase* OnMakeConnection() override { return new CmdConnection; }

  // One attempt; the connection is kept in the client.
  bool Connect(const std::string& path) {
    wxConnectionBase* made = MakeConnection(kHost, wxString::FromUTF8(path), kTopic);
    connection_ = dynamic_cast<CmdConnection*>(made);
    if (made && !connection_) delete made;
    return connection_ != nullptr;
  }
  CmdConnection* Connection() { return connection_; }

 private:
  CmdConnection* connection_ = nullptr;
};

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Overlong two-byte forms and leads past U+10FFFF are no UTF-8.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xc2) || c > 0xf4) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

void Forward_SetTarget(const ForwardTarget& target) { g_target = target; }
void Forward_SetSender(const std::string& sender) { g_sender = sender; }
const ForwardTarget& Forward_Target() { return g_target; }

bool SendCommand(const std::string& text) { return SendCommand(text, g_target); }

bool SendCommand(const std::string& text, const ForwardTarget& target) {
  Log("INFO: SendCommand ", text, 2);
  if (text.size() > kMaxCommandLine) {
    char size[64];
    snprintf(size, sizeof size, "%zu bytes (at most %zu)", text.size(), kMaxCommandLine);
    Log("ERROR: SendCommand: the command line is too long, not sent: ", size, 5);
    return false;
  }
  if (!ValidUtf8(text)) {
    Log("ERROR: SendCommand: ", "the command line is not UTF-8 text, not sent", 5);
    return false;
  }
  std::string path, error;
  if (!platform::Ipc_ServicePath(target.key, target.service, path, error)) {
    Log("ERROR: SendCommand: ", error, 5);
    return false;
  }
  MyClient client;
  bool connected = false;
  {
    // A failed attempt shows nothing of the library's own.
    wxLogNull quiet;
    Log("INFO: DDE client ", "is connecting...", 2);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(target.waitMs);
    for (bool waited = false;;) {
      // The library deletes nothing when it only connects; a socket nobody answers on is skipped.
      if (platform::LocalSocket_Probe(path) == platform::LocalSocketState::Answering && client.Connect(path)) {
        connected = true;
        break;
      }
      // The instance is still starting while its lock is held and it does not answer yet.
      if (target.lockName.empty() || std::chrono::steady_clock::now() >= end ||
          !platform::InstanceLock_Held(target.key, target.lockName))
        break;
      if (!waited) Log("INFO: DDE client ", "waits for the starting instance...", 2);
      waited = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(target.retryMs > 0 ? target.retryMs : 100));
    }
  }
  char line[1200];
  snprintf(line, sizeof line, "Client host=\"%s\" port=\"%s\" topic=\"%s\" %s", kHost, target.service.c_str(), kTopic,
           connected ? "connected" : "failed to connect");
  Log("INFO: Connection ", line, 2);
  if (!connected) return false;
  client.Connection()->Execute(wxString::FromUTF8(text));
  return true;
}
