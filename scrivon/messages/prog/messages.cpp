// messages: the window that shows the shared message store of all programs of the suite.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/apptrait.h>
#include <wx/config.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "messages/frame.h"
#include "platform/ipc.h"
#include "shell/wxprogram.h"

namespace {

bool g_dumpWindows = false;
// Written in signal context and read by the GUI thread's timer, hence volatile sig_atomic_t. A
// flag holds no count, so several signals between two polls are handled as one.
volatile sig_atomic_t g_sigterm = 0, g_sigusr1 = 0;
// One window per user and installation, held until the process ends.
platform::InstanceLock g_instanceLock;
constexpr int kSignalTimerId = wxID_HIGHEST + 1;

// `extra` may be null and then adds nothing; `text` may not. `kind` uses the store's values, such
// as 2 for information and 4 for a warning.
void Log(const char* text, const char* extra, int kind) {
  std::string line = std::string(text) + (extra ? extra : "");
  TNSMessage("Messages: ", line.c_str(), kind);
}

void Usage(FILE* out) {
  fputs(
      "Usage: messages [--dump-windows] [-v]\n"
      "Shows the messages that every program of this installation logs, newest at the bottom;\n"
      "while the window has the focus it acknowledges them (the posted, warning and error counts\n"
      "go back to 0).  One window per user: a second start only ends.\n"
      "\n"
      "  --dump-windows  print the window lines, the painted rows, the scroll bars and the tools\n"
      "                  at exit and on SIGUSR1\n"
      "  -v, --verbose   accepted (no effect)\n"
      "  -h, --help      this text\n",
      out);
}

// The GUI library's own log lines go to the message store.
class MessagesLog : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    // wx numbers its levels downwards with severity, so `<= wxLOG_Error` takes in fatal errors
    // too. Levels past the warning share the last prefix and kind 3.
    const char* prefix = level <= wxLOG_Error ? "Messages-WX-ERROR: " : level == wxLOG_Warning ? "Messages-WX-WARNING: " : "Messages-WX-INFO: ";
    int kind = level <= wxLOG_Error ? 5 : level == wxLOG_Warning ? 4 : 3;
    // The UTF-8 buffer is a temporary that lives until this call returns, so its pointer must not
    // be kept in a variable.
    TNSMessage(prefix, msg.utf8_str().data(), kind);
  }
};

class MessagesTraits : public wxGUIAppTraits {
 public:
  wxLog* CreateLogTarget() override { return new MessagesLog; }
  // Puts the assertion text in the store in place of a modal box. Returning false tells wx to go
  // on reporting later assertions.
  bool ShowAssertDialog(const wxString& msg) override {
    TNSMessage("Messages-Assert: ", msg.utf8_str().data(), 260);
    return false;
  }
};

class MyApp : public wxApp {
 public:
  // The frame's constructor reads its geometry from the configuration and loads pictures, so the
  // configuration and the image handlers come before it. Returning true lets wx enter the event
  // loop.
  bool OnInit() override {
    SetVendorName("Varnel");
    SetAppName("Messages");
    Messages_Config();
    wxInitAllImageHandlers();
    frame_ = new messages::MyFrame(messages::kFrameTitle);
    SetTopWindow(frame_);
    RegisterFrame(messages::kFrameName, static_cast<TNSWindow>(getpid()));
    // Dumps while the windows still exist, then stops the signal poll. Without Skip the default
    // handler would not run and the frame would stay open.
    frame_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
      if (g_dumpWindows) messages::Messages_DumpWindows(stdout, frame_);
      signals_.Stop();
      e.Skip();
    });
    // Destroy events of child windows propagate up to the frame as well, so only the frame's own
    // event may clear the pointer that PollSignals tests.
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == frame_) frame_ = nullptr;
      e.Skip();
    });
    frame_->Show();
    // The view takes the keyboard focus: a window the user opens to look at the messages
    // acknowledges them.
    frame_->Raise();
    frame_->View()->SetFocus();
    signals_.SetOwner(this, kSignalTimerId);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PollSignals(); }, kSignalTimerId);
    signals_.Start(50);
    return true;
  }
  // wx calls this after the windows are destroyed, so the geometry written by the frame's
  // destructor is already in the configuration. Set(nullptr) detaches the object and hands it
  // over, which makes the delete ours.
  int OnExit() override {
    if (wxConfigBase* config = wxConfigBase::Set(nullptr)) {
      config->Flush();
      delete config;
    }
    return 0;
  }
  wxAppTraits* CreateTraits() override { return new MessagesTraits; }

 private:
  // Each flag is cleared before its work, so a signal that arrives during a dump causes another
  // dump at a later tick. With both flags set the dump comes first, since closing stops the timer.
  void PollSignals() {
    if (g_sigusr1) {
      g_sigusr1 = 0;
      if (g_dumpWindows && frame_) messages::Messages_DumpWindows(stdout, frame_);
    }
    if (g_sigterm) {
      g_sigterm = 0;
      if (frame_) frame_->Close(true);  // as the close box
      else ExitMainLoop();
    }
  }

  messages::MyFrame* frame_ = nullptr;
  wxTimer signals_;
};

// Only sets flags, because GUI calls and stdio are not allowed in a signal handler; PollSignals
// does the work within about 50 ms.
void OnSignal(int sig) {
  if (sig == SIGTERM) g_sigterm = 1;
  if (sig == SIGUSR1) g_sigusr1 = 1;
}

}  // namespace

// Arguments are read before the lock is taken, so the help text also comes while a window runs.
// They are judged in order: "-h -x" prints the help and returns 0, "-x -h" returns 2.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      Usage(stdout);
      return 0;
    }
    if (!strcmp(argv[i], "--dump-windows")) {
      g_dumpWindows = true;
    } else if (strcmp(argv[i], "-v") != 0 && strcmp(argv[i], "--verbose") != 0) {
      fprintf(stderr, "messages: unknown argument \"%s\"\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }

  std::string error;
  std::string name = std::string(messages::kInstancePrefix) + wxGetUserId().utf8_str().data();
  // Taken before any GUI start, so a second start opens no window. A lock that can't be checked
  // costs only a warning, and the window still opens.
  switch (g_instanceLock.Take(TNSToolCacheKey(), name, error)) {
    case platform::InstanceLock::State::Running:
      // The running window raises itself only when told: focus rules keep another process from
      // raising it, and this program takes no command lines.  The second start only ends.
      Log("INFO: Messages window already runs: ", FindFrame(messages::kFrameName) ? "found" : "not registered", 2);
      return 0;
    case platform::InstanceLock::State::Unknown:
      Log("WARNING: No single-instance check: ", error.c_str(), 4);
      break;
    case platform::InstanceLock::State::First:
      break;
  }

  // Any failing result becomes 1, which keeps 2 for a wrong argument.
  return WxProgram_Run(new MyApp, argv[0], OnSignal) == 0 ? 0 : 1;
}
