// console-window: the console's window (started by console, which holds the instance lock and
// hands it over with --instance-fd N): runs command lines as child processes, one after another,
// and takes further ones from the DDE service.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/config.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "console/console.h"
#include "console/frame.h"
#include "platform/ipc.h"
#include "shell/wxprogram.h"
#include "shell/dde.h"
#include "shell/forward.h"
#include "shell/runview.h"
#include "shell/shell.h"

namespace {

// Fills the last field of kDescription, which wants a function; its null result stands for no
// operator sets.
PSOperatorSet* NoSets() { return nullptr; }

// What the shell's log lines say of this program (it runs no interpreter).
const ShellDescription kDescription = {
    "Console", "console", "CONSOLE", "Varnel", "", console::kFrameTitle, "", "Lgsigq HbV Console Error", "",
    "", "Console", console::kService, 800, 600, NoSets,
};

// Set by main from the leading words, read by the close handler and by PollSignals.
bool g_dumpWindows = false;
// Written by OnSignal and cleared by PollSignals, hence the type that a signal handler may store
// to.
volatile sig_atomic_t g_sigterm = 0, g_sigusr1 = 0;
// Main fills this before the application runs; OnInit executes it once the view exists.
std::string g_commandLine;
bool g_lineRefused = false;
// At file scope, so that a lock taken by main in a start by hand lasts as long as the process.
platform::InstanceLock g_instanceLock;

void Log(const char* prefix, const std::string& text, int level) { Shell_Log(prefix, text.c_str(), level); }

// Prints one block for a reading program: the frame's numbers, whether the view is not embedded,
// then "end" as the mark where a reader stops. The flush is needed because stdout into a pipe is
// buffered, and the reader would otherwise wait.
void DumpWindows() {
  console::MyFrame* f = console::Console_Frame();
  if (!f) return;
  wxRect r = f->GetRect();
  printf("frame %d %d %d %d %d %d %d\n", r.x, r.y, r.width, r.height, f->IsMaximized() ? 1 : 0,
         f->IsIconized() ? 1 : 0, f->IsShown() ? 1 : 0);
  printf("view %d\n", f->View() && f->View()->Embedded == 0 ? 1 : 0);
  printf("end\n");
  fflush(stdout);
}

class ConsoleApp : public wxApp {
 public:
  // The order matters: the frame must be set before commands come in, since Queue_Command drops a
  // text while there is no frame, and the execute handler is set before the server that delivers
  // to it starts.
  bool OnInit() override {
    Log("INFO: Console Started: ", "GO...", 2);
    SetVendorName("Varnel");
    SetAppName("Console");
    console::Console_Config();
    auto* frame = new console::MyFrame(console::kFrameTitle);
    console::Console_SetFrame(frame);
    SetTopWindow(frame);
    // The number registered under the frame's name is the process id, not a window handle.
    RegisterFrame(console::kFrameName, static_cast<TNSWindow>(getpid()));
    // Put into the environment before the first command line is executed, so that child processes
    // can inherit it.
    setenv("VARNELMASTERWINDOW", std::to_string(getpid()).c_str(), 1);
    // wxWidgets calls the handler bound last first, so this dump comes before the frame's own
    // handler stores its place. Without Skip neither that handler nor the default one, which
    // destroys the frame, would run.
    frame->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) {
      if (g_dumpWindows) DumpWindows();
      e.Skip();
    });
    DDE_SetExecuteHandler(console::Queue_Command);
    server_ = Start_DDEServer(console::kService);  // without it the console works alone
    frame->Show();
    // Main found the line too long before there was a window; the view is the first place where
    // the user can be shown it.
    if (g_lineRefused) {
      frame->View()->Lines().AppendText("ERROR: the command line is longer than 1023 bytes and was not run\n", 5);
    } else if (!g_commandLine.empty()) {
      Log("INFO: MyFrame::Queue_Command - ", g_commandLine, 2);
      frame->View()->Execute(g_commandLine);
    }
    signals_.SetOwner(this, kSignalTimer);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PollSignals(); }, kSignalTimer);
    signals_.Start(50);
    return true;
  }
  // Set(nullptr) detaches the configuration from wxWidgets and hands it over, so it is flushed and
  // deleted here exactly once.
  int OnExit() override {
    signals_.Stop();
    Stop_DDEServer(server_);
    server_ = nullptr;
    if (wxConfigBase* config = wxConfigBase::Set(nullptr)) {
      config->Flush();
      delete config;
    }
    return 0;
  }

 private:
  static constexpr int kSignalTimer = wxID_HIGHEST + 1;
  // Runs every 50 ms on the GUI thread and does what the signal handler must not do itself. Each
  // flag is cleared before its work, so a signal that arrives during the work is seen at the next
  // tick; several within one tick count as one.
  void PollSignals() {
    if (g_sigusr1) {
      g_sigusr1 = 0;
      if (g_dumpWindows) DumpWindows();
    }
    if (g_sigterm) {
      g_sigterm = 0;
      // Close sends the usual close event, so SIGTERM also dumps and stores the frame's place;
      // without a frame only the main loop is left to end.
      if (console::MyFrame* f = console::Console_Frame()) f->Close(true);
      else ExitMainLoop();
    }
  }
  wxTCPServer* server_ = nullptr;
  wxTimer signals_;
};

// Only sets flags, because printing or closing windows is not allowed inside a signal handler.
void OnSignal(int sig) {
  if (sig == SIGTERM) g_sigterm = 1;
  if (sig == SIGUSR1) g_sigusr1 = 1;
}

// Must give the same name as the function in console, or the two programs would take different
// locks. A user without a passwd entry gets the numeric id.
std::string LoginName() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(getuid());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The lock taken by console, inherited: kept open (and so held) to the end, never passed on.
  int lockFd = -1;
  if (arguments.size() >= 2 && arguments[0] == "--instance-fd") {
    lockFd = atoi(arguments[1].c_str());
    arguments.erase(arguments.begin(), arguments.begin() + 2);
    // A word that is no number gives 0 and is turned down with the standard descriptors 0 to 2;
    // fcntl fails for a descriptor that is not open. Either way the lock is taken below instead.
    if (lockFd < 3 || fcntl(lockFd, F_SETFD, FD_CLOEXEC) != 0) lockFd = -1;
  }
  // Stops at the first word without "-", as the join does: in "--dump-windows tex -z" only the
  // first word is looked at.
  for (const std::string& a : arguments) {
    if (a.empty() || a[0] != '-') break;
    if (a == "--dump-windows") g_dumpWindows = true;
  }
  Shell_SetDescription(&kDescription);
  g_commandLine = console::Console_CommandLine(arguments);
  // The first start of console opens the window even for a refused line, so the length is tested
  // again here.
  if (g_commandLine.size() > kMaxCommandLine) {
    g_lineRefused = true;
    g_commandLine.clear();
  }
  if (lockFd < 0) {
    // Started by hand: the check of console, without the forwarding.
    std::string error;
    switch (g_instanceLock.Take(TNSToolCacheKey(), console::kInstancePrefix + LoginName(), error)) {
      case platform::InstanceLock::State::Running:
        fprintf(stderr, "console-window: a console runs already; use console to hand it a command line\n");
        return 1;
      // A failed check only warns; the window opens without the guarantee of being the only one.
      case platform::InstanceLock::State::Unknown:
        Log("WARNING: No single-instance check: ", error, 4);
        break;
      case platform::InstanceLock::State::First:
        break;
    }
  }

  return WxProgram_Run(new ConsoleApp, argv[0], OnSignal) == 0 ? 0 : 1;
}
