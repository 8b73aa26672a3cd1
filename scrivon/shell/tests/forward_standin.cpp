// forward_standin: a stand-in for a running instance, for the forwarding tests.  It takes the
// instance lock, waits, starts the shell's DDE server under the service (of the installation it
// belongs to: copy it beside that installation's libParvex.so) and prints every Execute it gets as
// "EXEC <bytes> <hex>" on its own line; "ready" once it serves.  Ends on SIGTERM.
//
//   forward_standin SERVICE LOCKNAME DELAY_MS
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/ipc.h>
#include <wx/timer.h>

#include "ParvexTools.h"
#include "platform/ipc.h"
#include "shell/dde.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnTerm(int) { g_stop = 1; }

void Print(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  printf("EXEC %zu %s\n", text.size(), hex.c_str());
  fflush(stdout);
}

class StandIn : public wxAppConsole {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    wxTCPServer* server = Start_DDEServer(service.c_str());
    if (!server) {
      printf("no server\n");
      fflush(stdout);
      return 1;
    }
    printf("ready\n");
    fflush(stdout);
    wxTimer stop(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (g_stop) ExitMainLoop();
    });
    stop.Start(20);
    int r = MainLoop();
    Stop_DDEServer(server);
    return r;
  }
  std::string service;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: forward_standin SERVICE LOCKNAME DELAY_MS\n");
    return 2;
  }
  signal(SIGTERM, OnTerm);
  platform::InstanceLock lock;
  std::string error;
  if (argv[2][0] && lock.Take(TNSToolCacheKey(), argv[2], error) != platform::InstanceLock::State::First) {
    printf("lock not taken %s\n", error.c_str());
    return 1;
  }
  printf("locked\n");
  fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[3])));
  DDE_SetExecuteHandler(Print);
  auto* app = new StandIn;
  app->service = argv[1];
  wxApp::SetInstance(app);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  return wxEntry(wxArgc, wxArgv);
}
