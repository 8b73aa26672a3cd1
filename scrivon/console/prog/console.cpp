// console: runs command lines as child processes in one window, one after another; later starts
// of the same user and installation hand their command lines to it.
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
#include "shell/dde.h"
#include "shell/forward.h"
#include "shell/runview.h"
#include "shell/shell.h"

namespace {

PSOperatorSet* NoSets() { return nullptr; }

// What the shell's log lines say of this program (it runs no interpreter).
const ShellDescription kDescription = {
    "Console", "console", "CONSOLE", "Varnel", "", console::kFrameTitle, "", "Lgsigq HbV Console Error", "",
    "", "Console", console::kService, 800, 600, NoSets,
};

bool g_dumpWindows = false;
volatile sig_atomic_t g_sigterm = 0, g_sigusr1 = 0;
std::string g_commandLine;
bool g_lineRefused = false;
platform::InstanceLock g_instanceLock;

void Log(const char* prefix, const std::string& text, int level) { Shell_Log(prefix, text.c_str(), level); }

void Usage(FILE* out) {
  fputs(
      "Usage: console [-OPTION...] [COMMAND [ARG...]]\n"
      "Runs COMMAND with its ARGs in the console window, without a shell: the words are joined\n"
      "into one command line (an argument with a blank or a double quote is quoted) and split\n"
      "again by the Windows C run-time rules.  Later command lines run one after another.\n"
      "One console per user and installation: a second start hands its command line to the\n"
      "running console (service Varnel.DDE.Console) and ends without opening a window.  Leading\n"
      "words that begin with \"-\" are no part of the command.  A command line may have at most\n"
      "1023 bytes; a longer one is refused whole.\n"
      "\n"
      "  --dump-windows  (a leading word) print the frame's place at exit and on SIGUSR1:\n"
      "                  frame X Y W H MAXIMISED ICONISED SHOWN, then view CLOSE-IN-MENU\n"
      "  -h, --help      (alone) this text\n"
      "\n"
      "Exit status: 0, or 1 when the console cannot start or a command line cannot be handed\n"
      "to the running console.  SIGTERM closes the window as its close box does.\n",
      out);
}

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
  bool OnInit() override {
    Log("INFO: Console Started: ", "GO...", 2);
    SetVendorName("Varnel");
    SetAppName("Console");
    console::Console_Config();
    auto* frame = new console::MyFrame(console::kFrameTitle);
    console::Console_SetFrame(frame);
    SetTopWindow(frame);
    RegisterFrame(console::kFrameName, static_cast<TNSWindow>(getpid()));
    setenv("VARNELMASTERWINDOW", std::to_string(getpid()).c_str(), 1);
    frame->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) {
      if (g_dumpWindows) DumpWindows();
      e.Skip();
    });
    DDE_SetExecuteHandler(console::Queue_Command);
    server_ = Start_DDEServer(console::kService);  // without it the console works alone
    frame->Show();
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
  void PollSignals() {
    if (g_sigusr1) {
      g_sigusr1 = 0;
      if (g_dumpWindows) DumpWindows();
    }
    if (g_sigterm) {
      g_sigterm = 0;
      if (console::MyFrame* f = console::Console_Frame()) f->Close(true);
      else ExitMainLoop();
    }
  }
  wxTCPServer* server_ = nullptr;
  wxTimer signals_;
};

void OnSignal(int sig) {
  if (sig == SIGTERM) g_sigterm = 1;
  if (sig == SIGUSR1) g_sigusr1 = 1;
}

std::string LoginName() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(getuid());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))) {
    Usage(stdout);
    return 0;
  }
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (const std::string& a : arguments) {
    if (a.empty() || a[0] != '-') break;
    if (a == "--dump-windows") g_dumpWindows = true;
  }
  Shell_SetDescription(&kDescription);
  g_commandLine = console::Console_CommandLine(arguments);
  Log("INFO: Command_Line - ", g_commandLine, 2);
  if (g_commandLine.size() > kMaxCommandLine) {
    Log("ERROR: Command_Line - the command line is too long, refused: ", std::to_string(g_commandLine.size()) + " bytes", 5);
    fprintf(stderr, "console: the command line has %zu bytes, at most %zu are taken; nothing is run\n",
            g_commandLine.size(), kMaxCommandLine);
    g_lineRefused = true;
    g_commandLine.clear();
  }

  const std::string key = TNSToolCacheKey();
  const std::string lockName = console::kInstancePrefix + LoginName();
  std::string error;
  switch (g_instanceLock.Take(key, lockName, error)) {
    case platform::InstanceLock::State::Running: {
      // Forwarding opens no display: the GUI library's base is enough for its client.
      if (g_lineRefused) return 1;
      wxInitializer base;
      if (!base.IsOk()) return 1;
      ForwardTarget target;
      target.key = key;
      target.service = console::kService;
      target.lockName = lockName;
      Forward_SetTarget(target);
      bool sent = SendCommand(g_commandLine);
      // Raising the running window is its own part: it restores and raises itself on receipt.
      Log("INFO: Console already runs: ", FindFrame(console::kFrameName) ? "frame found" : "frame not registered", 2);
      if (!sent) fprintf(stderr, "console: the running console does not answer; the command line was not handed over\n");
      return sent ? 0 : 1;
    }
    case platform::InstanceLock::State::Unknown:
      Log("WARNING: No single-instance check: ", error, 4);
      break;
    case platform::InstanceLock::State::First:
      break;
  }

  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) {
    Log("ERROR: Console: ", "no display (DISPLAY is not set)", 5);
    fprintf(stderr, "console: no display to open the window on (DISPLAY is not set)\n");
    return 1;
  }
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  wxApp::SetInstance(new ConsoleApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  int r = wxEntry(wxArgc, wxArgv);
  return r == 0 ? 0 : 1;
}
