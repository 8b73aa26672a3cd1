// The requester's side of the setup-request channel, and the waits of a download.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/msgbox.h"
#include "platform/system.h"
#include "platform/setupchannel.h"
#include "tns.h"

namespace tns {

namespace {

int g_waitPassMsg = 0;

// Milliseconds per readiness check in Send_SetupRequest, so with a GUI also the delay before the
// box comes back after a retry.
constexpr int kReadyStepMs = 100;
constexpr const char* kNotReadyText = "Download Server isn't ready...\nYou can retry or cancel operation ...";
constexpr const char* kNotReadyCaption = "Lgsigq HbV Downloading problem";
constexpr const char* kServerGone = "ERROR: Server terminated prematurelly ...";

// Only for the log: a nonzero mask without the kWakePaint bit turns "Event+Process+MSG" into
// "Event+Process+MSG-WM_PAINT".
std::string MaskText(const char* base, unsigned mask) {
  std::string text = base;
  if (mask && !(mask & platform::kWakePaint)) text += "-WM_PAINT";
  return text;
}

}  // namespace

int GetWaitPassMSG() { return g_waitPassMsg; }
void SetWaitPassMSG(int word) { g_waitPassMsg = word; }

TNSWindow ParentWindow() {
  const char* text = getenv("VARNELMASTERWINDOW");
  if (!text || !*text || strlen(text) > 128) return 0;
  char* end = nullptr;
  unsigned long long id = strtoull(text, &end, 10);
  // The whole text must be digits: "12ab" stops at 'a' and gives 0. A leading sign is refused
  // because strtoull accepts "-1" and wraps it to a huge number.
  if (*end || text[0] == '-' || text[0] == '+') return 0;
  // A main frame's window is its process: the window lives while that process does.
  return platform::Process_Exists(static_cast<long long>(id)) ? id : 0;
}

unsigned WakeMask(TNSWindow parent) {
  int word = g_waitPassMsg;
  if (word >= 1) return static_cast<unsigned>(word);
  // Only AUTO gets this far with a chance of a mask; a word of -1 falls through to 0, which makes
  // Send_SetupRequest wait without pumping input.
  if (word == 0 && parent != 0 && parent == static_cast<TNSWindow>(platform::CurrentProcessId()) &&
      platform::GetWaitPumpHook())
    return platform::kWakeAllInput;
  return 0;
}

bool SetupServerRunning() { return platform::SetupServer_Running(); }

int LoopForMultipleObjects(int count, platform::WaitItem* items, unsigned mask) {
  Log("INFO: LoopForMultipleObjects ... ", (mask & platform::kWakePaint) ? "" : "Work around WM_PAINT");
  int r = platform::WaitForAny(items, count, mask, -1);
  // Every negative result is folded into kWaitQuit, so a caller needs just one test before using
  // the result as an index.
  return r >= 0 ? r : platform::kWaitQuit;
}

int Send_SetupRequest(TNSWindow window, const char* item, unsigned mask) {
  platform::SetupConnection connection;
  std::string error;
  int connected = platform::SetupRequest_Connect(connection, error);
  if (connected <= 0) {
    Log("ERROR: ", error.c_str());
    return 0;
  }

  // Without a GUI nobody can answer the box: it is shown once, and the wait goes on until the
  // server is ready or gone.
  bool gui = platform::GetWaitPumpHook() != nullptr;
  bool asked = false;
  for (;;) {
    // Positive means ready, negative means the server is gone, and 0 means this step ran out,
    // which leads to the box or another round.
    int ready = platform::SetupRequest_WaitReady(connection, kReadyStepMs);
    if (ready > 0) break;
    if (ready < 0) {
      Log(kServerGone, nullptr);
      platform::SetupRequest_Close(connection);
      return 0;
    }
    if (gui || !asked) {
      asked = true;
      // A negative answer cancels; any other goes round the loop again.
      if (platform::MessageBox(kNotReadyText, kNotReadyCaption, 0, 1, platform::IconWarning) < 0) {
        platform::SetupRequest_Close(connection);
        return 0;
      }
    }
  }

  // The channel carries 32 bits of the window, so an id of 4294967301 would go out as 5.
  if (!platform::SetupRequest_Send(connection, static_cast<int32_t>(window & 0xffffffffu), item)) {
    Log(kServerGone, nullptr);
    platform::SetupRequest_Close(connection);
    return 0;
  }

  platform::WaitItem reply;
  reply.fd = connection.fd;
  int r;
  if (mask) {
    Log("INFO: Waiting server responce ... ", MaskText("Event+Process+MSG", mask).c_str());
    r = LoopForMultipleObjects(1, &reply, mask);
  } else {
    Log("INFO: Waiting server responce ... ", "Event+Process");
    r = platform::WaitForAny(&reply, 1, 0, -1);
  }
  int result = 0;
  // Tested before r < 0 so that a quit is never logged as a lost server, whatever the sign of
  // kWaitQuit. SetupRequest_Finish runs only once the reply item has fired.
  if (r == platform::kWaitQuit) {
    // The server goes on with the request; only we stop waiting for it.
    Log("WARNING: Wait for the download server ended by a quit request", nullptr);
  } else if (r < 0 || platform::SetupRequest_Finish(connection) != 1) {
    Log(kServerGone, nullptr);
  } else {
    result = 1;
  }
  // The three outcomes above meet here; the earlier returns after a successful connect close the
  // connection themselves, and a new one must too.
  platform::SetupRequest_Close(connection);
  return result;
}

}  // namespace tns

extern "C" TNSWaitHook TNSSetWaitHook(TNSWaitHook hook) {
  // Handed back so the caller can reinstall it later. A null hook makes WakeMask and
  // Send_SetupRequest act as if there were no GUI.
  TNSWaitHook previous = platform::GetWaitPumpHook();
  platform::SetWaitPumpHook(hook);
  return previous;
}
