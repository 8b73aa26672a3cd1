// The window program: the single-instance check and forwarding, the application object, the DDE
// server, activation, signals and exit.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <wx/apptrait.h>
#include <wx/config.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "platform/ipc.h"
#include "quorvel/app.h"
#include "quorvel/codepages.h"
#include "quorvel/log.h"
#include "quorvel/window.h"
#include "shell/dde.h"
#include "shell/forward.h"
#include "shell/messageline.h"
#include "shell/wxprogram.h"

namespace quorvel {

namespace {

// Runs the window program from its command line to its exit. Quorvel_Window works out the start
// command and takes the instance lock; if another instance holds it, the line is forwarded and no
// window opens, otherwise MyApp creates the frame with that command. Later commands arrive as DDE
// Executes and go through Execute_Command to the frame's panel. Signals just set flags, which a
// timer in MyApp polls. The globals carry values from Quorvel_Window into MyApp and must be set
// before WxProgram_Run.
bool g_dumpWindows = false;
// Set by On_Signal and cleared by PollSignals; a signal that arrives twice between two polls
// counts once.
volatile sig_atomic_t g_sigterm = 0, g_sigusr1 = 0;
// Taken in Quorvel_Window and held while the program runs, until OnExit.
platform::InstanceLock g_instanceLock;
std::string g_startCommand;
// Lies above the library's own ids, so the timer handler is not mixed up with them.
constexpr int kSignalTimerId = wxID_HIGHEST + 1;

std::string Login_Name() {
  struct passwd* pw = getpwuid(getuid());
  // An account without an entry gives its number as text, so the lock name still differs from user
  // to user.
  return pw && pw->pw_name ? pw->pw_name : std::to_string(getuid());
}

// The GUI library's own log lines go to the message store.
class QuorvelLog : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    // In wxWidgets a lower level is more severe, so the first test takes in fatal errors as well.
    const char* prefix = level <= wxLOG_Error ? "Quorvel-WX-ERROR: " : level == wxLOG_Warning ? "Quorvel-WX-WARNING: " : "Quorvel-WX-INFO: ";
    int kind = level <= wxLOG_Error ? 5 : level == wxLOG_Warning ? 4 : 3;
    TNSMessage(prefix, msg.utf8_str().data(), kind);
  }
};

class QuorvelTraits : public wxGUIAppTraits {
 public:
  wxLog* CreateLogTarget() override { return new QuorvelLog; }
  bool ShowAssertDialog(const wxString& msg) override {
    TNSMessage("Quorvel-Assert: ", msg.utf8_str().data(), 260);
    // False lets the program run on and keeps later asserts coming in too.
    return false;
  }
};

// A DDE Execute: the frame brings itself forward (another process may not raise it) and runs
// the line as its own command, after the one running now when there is one.
void On_Execute(const std::string& text) {
  Log_Text(2, "INFO: DDE server Execute ", text);
  MyFrame* frame = Main_Frame();
  // Before the frame exists, or after it has gone, the line is dropped.
  if (!frame) return;
  if (frame->IsIconized()) frame->Iconize(false);
  frame->Raise();
  Execute_Command(frame, text);
}

class MyApp : public wxApp {
 public:
  bool OnInit() override {
    AppState& state = App_State();
    wxInitAllImageHandlers();
    SetVendorName("Varnel");
    SetAppName("Quorvel");
    Log_Message(messages::Severity::Trace, "Quorvel::OnInit --- ", "pConfig");
    Quorvel_Config();
    Log_Message(messages::Severity::Trace, "Quorvel::OnInit --- ", "Frame ...");
    // Not deleted here: a top-level window of wxWidgets deletes itself when it is closed.
    auto* frame = new MyFrame("Varnel Quorvel", g_startCommand);
    SetTopWindow(frame);
    // The process id stands in for a window handle; a second instance looks the frame up by
    // Instance_Name.
    RegisterFrame(state.Instance_Name.c_str(), static_cast<TNSWindow>(getpid()));
    setenv("VARNELMASTERWINDOW", std::to_string(getpid()).c_str(), 1);
    frame->Bind(wxEVT_DESTROY, [this, frame](wxWindowDestroyEvent& e) {
      // Destroy events of child windows travel up to the frame as well, so the timer stops just
      // for the frame itself.
      if (e.GetEventObject() == frame) signals_.Stop();
      e.Skip();
    });
    // Set before the server starts, so the first Execute already finds its handler.
    DDE_SetExecuteHandler(On_Execute);
    server_ = Start_DDEServer(state.Service_Name.c_str());
    if (server_) {
      Log_Text(2, "INFO: DDE server started ", state.Service_Name);
      Log_Text(2, "INFO: DDE server ", "uses DDE");
    } else {
      // The program goes on without the server; it then cannot take commands over DDE.
      Log_Text(5, "ERROR: DDE server failed to start ", state.Service_Name);
    }
    Bind(wxEVT_ACTIVATE_APP, &MyApp::OnActivateApp, this);
    frame->Show();
    signals_.SetOwner(this, kSignalTimerId);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PollSignals(); }, kSignalTimerId);
    // A signal is acted on about 50 ms after it arrives, while the event loop runs.
    signals_.Start(50);
    return true;
  }
  int OnExit() override {
    Log_Text(2, "INFO: MyApp:OnExit ", "Begin");
    // Set(nullptr) hands back the current configuration and leaves none in its place, so nothing
    // can reach it once it is deleted.
    if (wxConfigBase* config = wxConfigBase::Set(nullptr)) {
      config->Flush();
      delete config;
    }
    g_instanceLock.Release();
    Stop_DDEServer(server_);
    server_ = nullptr;
    Log_Text(2, "INFO: MyApp:OnExit ", "End");
    return 0;
  }
  wxAppTraits* CreateTraits() override { return new QuorvelTraits; }

 private:
  void OnActivateApp(wxActivateEvent& event) {
    Log_Text(2, "INFO: Quorvel is now+ ", event.GetActive() ? "Activated" : "Disactivated");
    // Leaving the program saves the model's files; the event can come while there is no frame or
    // panel.
    if (!event.GetActive())
      if (MyFrame* frame = Main_Frame(); frame && frame->Panel()) SaveAll(frame->Panel()->Model);
    event.Skip();
  }
  void PollSignals() {
    if (g_sigusr1) {
      // Cleared before the work, so a signal that arrives during the dump brings another one.
      g_sigusr1 = 0;
      if (g_dumpWindows) Dump_Windows(stdout, Main_Frame());
    }
    if (g_sigterm) {
      g_sigterm = 0;
      // true means that the close handler may not refuse.
      if (MyFrame* frame = Main_Frame()) frame->Close(true);  // as the close box
      else ExitMainLoop();
    }
  }

  wxTCPServer* server_ = nullptr;
  wxTimer signals_;
};

// Does no more than set flags, because very little may be called inside a signal handler.
void On_Signal(int sig) {
  if (sig == SIGTERM) g_sigterm = 1;
  if (sig == SIGUSR1) g_sigusr1 = 1;
}

}  // namespace

void Execute_Command(MyFrame* frame, const std::string& command) {
  // Without a frame or panel the command is dropped silently.
  if (frame && frame->Panel()) frame->Panel()->Run_Command(command);
}

bool Dumping_Windows() { return g_dumpWindows; }

// Gives 0 when the line went to a running instance or the program ended normally, and 1 when the
// library or the program failed.
int Quorvel_Window(const std::vector<std::string>& arguments, bool dumpWindows, const char* argv0) {
  g_dumpWindows = dumpWindows;
  AppState& state = App_State();
  Log_Message(messages::Severity::Trace, "Quorvel::OnInit --- ", "Start");
  Log_Message(messages::Severity::Trace, "TNS Control: ", TNSFind("!NoMake"));
  Log_Message(messages::Severity::Trace, "TNS Control: ", TNSFind("!AutoDownload=OFF"));
  Select_Encoding("CP1252");
  Log_Message(messages::Severity::Trace, "Quorvel::OnInit --- ", "Command_Line");
  std::string line = Command_Line(arguments);
  g_startCommand = Start_Command(line, state);
  Log_Message(messages::Severity::Trace, "Quorvel::OnInit --- ", "Names");

  ForwardTarget target;
  target.key = TNSToolCacheKey() ? TNSToolCacheKey() : "";
  target.service = state.Service_Name;
  Forward_SetSender("Quorvel: ");
  // Without a base folder there is no lock, and several instances may run side by side.
  if (!state.Base_Dir.empty()) {
    std::string name = Instance_Lock_Name(state, Login_Name());
    Log_Text(2, "INFO: Quorvel::Single ", name);
    target.lockName = name;
    std::string error;
    switch (g_instanceLock.Take(target.key, name, error)) {
      case platform::InstanceLock::State::Running: {
        // The running instance takes the whole line, its -d word included, and raises itself
        // (a window of another process may not be raised from here).  Forwarding opens no
        // display: the GUI library's base is enough for the client.
        wxInitializer base;
        if (!base.IsOk()) return 1;
        Forward_SetTarget(target);
        bool sent = SendCommand(line, target);
        Log_Text(2, "INFO: Quorvel already runs: ", FindFrame(state.Instance_Name.c_str()) ? "frame found" : "frame not registered");
        if (!sent) fprintf(stderr, "quorvel: the running instance does not answer; the command line was not handed over\n");
        return 0;
      }
      case platform::InstanceLock::State::Unknown:
        // When the lock cannot be judged, the program starts anyway.
        Log_Text(4, "WARNING: No single-instance check: ", error);
        break;
      case platform::InstanceLock::State::First:
        break;
    }
  }
  // The lock name served for reaching another instance; from here on this process runs the window
  // itself.
  target.lockName.clear();
  Forward_SetTarget(target);
  return WxProgram_Run(new MyApp, argv0, On_Signal) == 0 ? 0 : 1;
}

}  // namespace quorvel
