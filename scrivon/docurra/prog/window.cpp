// docurra-window: the organiser's window (started by docurra, which holds the instance lock and
// hands it over with --instance-fd N): the document tree, the index and its targets; commands
// from later starts and other programs arrive on the DDE service "Varnel.DDE.Docurra".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <wx/apptrait.h>
#include <wx/config.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "docurra/catalogue.h"
#include "docurra/frame.h"
#include "docurra/log.h"
#include "docurra/panel.h"
#include "docurra/window.h"
#include "platform/ipc.h"
#include "quorvel/log.h"
#include "shell/dde.h"
#include "shell/forward.h"
#include "shell/shell.h"
#include "shell/wxprogram.h"

namespace {

PSOperatorSet* NoSets() { return nullptr; }

// What the shell's log lines (the DDE server's) say of this program; it runs no interpreter.
const ShellDescription kDescription = {
    "Docurra", "docurra", "DOCURRA", "Varnel", "", docurra::kFrameTitle, "", "Varnel Docurra Error", "",
    "", "Docurra", docurra::kService, 800, 600, NoSets,
};

bool g_dumpWindows = false;
bool g_closeWhenReady = false;
volatile sig_atomic_t g_sigterm = 0, g_sigusr1 = 0;
std::string g_commandLine;
bool g_lineRefused = false;
platform::InstanceLock g_instanceLock;
docurra::Preloaded g_preloaded;
std::thread g_preload;
constexpr int kSignalTimerId = wxID_HIGHEST + 1;

void Step(const char* name) { docurra::Log_Message(messages::Severity::Trace, "Docurra::OnInit --- ", name); }

// The GUI library's own log lines and assertion texts go to the message store.
class DocurraLog : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    const char* prefix = level <= wxLOG_Error ? "WX-ERROR: " : level == wxLOG_Warning ? "WX-WARNING: " : "WX-INFO: ";
    docurra::Log_Text(level <= wxLOG_Error ? 5 : level == wxLOG_Warning ? 4 : 2, prefix, msg.utf8_str().data());
  }
};

class DocurraTraits : public wxGUIAppTraits {
 public:
  wxLog* CreateLogTarget() override { return new DocurraLog; }
  bool ShowAssertDialog(const wxString& msg) override {
    docurra::Log_Text(5, "WX-ASSERT: ", msg.utf8_str().data());
    return false;
  }
};

class MyApp : public wxApp {
 public:
  bool OnInit() override {
    Step("Start");
    wxInitAllImageHandlers();
    Step("Names");
    SetVendorName("Varnel");
    SetAppName("Docurra");
    Step("pConfig");
    docurra::Docurra_Config();
    Step("Command_Line");
    // The catalogue was made while the GUI library started.
    if (g_preload.joinable()) g_preload.join();
    Step("Frame ...");
    frame_ = new docurra::MyFrame(docurra::kFrameTitle, &g_preloaded);
    SetTopWindow(frame_);
    RegisterFrame(docurra::kFrameName, static_cast<TNSWindow>(getpid()));
    setenv("VARNELMASTERWINDOW", std::to_string(getpid()).c_str(), 1);
    frame_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
      if (g_dumpWindows && frame_) frame_->DumpWindows(stdout);
      e.Skip();
    });
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == frame_) frame_ = nullptr;
      e.Skip();
    });
    DDE_SetExecuteHandler(docurra::Docurra_Execute);
    server_ = Start_DDEServer(docurra::kService);  // without it the organiser works alone
    frame_->Show();
    Step("Parse_Command_Line");
    if (frame_->IsIconized()) frame_->Iconize(false);
    if (g_lineRefused)
      docurra::Log_Text(5, "ERROR: Docurra::OnInit --- ", "the command line is longer than 1023 bytes and was not run");
    else
      frame_->Panel()->Docurra_Command(g_commandLine, true);
    signals_.SetOwner(this, kSignalTimerId);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PollSignals(); }, kSignalTimerId);
    signals_.Start(50);
    if (g_closeWhenReady) CallAfter([this] {
        if (frame_) frame_->Close(true);
      });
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
  wxAppTraits* CreateTraits() override { return new DocurraTraits; }

 private:
  void PollSignals() {
    if (g_sigusr1) {
      g_sigusr1 = 0;
      if (g_dumpWindows && frame_) frame_->DumpWindows(stdout);
    }
    if (g_sigterm) {
      g_sigterm = 0;
      if (frame_) frame_->Close(true);  // as the close box
      else ExitMainLoop();
    }
  }

  docurra::MyFrame* frame_ = nullptr;
  wxTCPServer* server_ = nullptr;
  wxTimer signals_;
};

void OnSignal(int sig) {
  if (sig == SIGTERM) g_sigterm = 1;
  if (sig == SIGUSR1) g_sigusr1 = 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help")) {
    fputs("Usage: docurra-window [--instance-fd N] [--dump-windows] [--close-when-ready] [-v] [COMMAND...]\n"
          "The documentation organiser's window; docurra starts it (see docurra -h), handing it the\n"
          "instance lock it holds as descriptor N.  Started by hand it takes the lock itself and ends\n"
          "with status 1 when an organiser runs already.\n",
          stdout);
    return 0;
  }
  // The lock taken by docurra, inherited: kept open (and so held) to the end, never passed on.
  int lockFd = -1;
  if (arguments.size() >= 2 && arguments[0] == "--instance-fd") {
    lockFd = atoi(arguments[1].c_str());
    arguments.erase(arguments.begin(), arguments.begin() + 2);
    if (lockFd < 3 || fcntl(lockFd, F_SETFD, FD_CLOEXEC) != 0) lockFd = -1;
  }
  bool verbose = false;
  while (!arguments.empty()) {
    if (arguments[0] == "--dump-windows") g_dumpWindows = true;
    else if (arguments[0] == "--close-when-ready") g_closeWhenReady = true;
    else if (arguments[0] == "-v") verbose = true;
    else break;
    arguments.erase(arguments.begin());
  }
  Shell_SetDescription(&kDescription);
  quorvel::Set_Log_Sender("Docurra: ");
  docurra::Set_Log_Observer([verbose](const std::string& line, int level) {
    if (verbose || level >= 4) fprintf(stderr, "Docurra: %s\n", line.c_str());
  });
  g_commandLine = docurra::Docurra_CommandLine(arguments);
  docurra::Log_Text(2, "INFO: Command_Line - ", g_commandLine);
  if (g_commandLine.size() > kMaxCommandLine) {
    g_lineRefused = true;
    g_commandLine.clear();
  }
  if (lockFd < 0) {
    // Started by hand: the check of docurra, without the hand-over.
    std::string error;
    const std::string name = std::string(docurra::kInstancePrefix) + wxGetUserId().utf8_str().data();
    switch (g_instanceLock.Take(TNSToolCacheKey(), name, error)) {
      case platform::InstanceLock::State::Running:
        fprintf(stderr, "docurra-window: the organiser runs already; use docurra to hand it a command\n");
        return 1;
      case platform::InstanceLock::State::Unknown:
        docurra::Log_Text(4, "WARNING: No single-instance check: ", error);
        break;
      case platform::InstanceLock::State::First:
        break;
    }
  }
  // The catalogue, the Word Index and the word list take about as long as the GUI library's start,
  // and need nothing of it: they are made meanwhile.  The GUI library sets the character type's
  // locale as it starts; it is set here first, so that it does not change under the thread.
  setlocale(LC_CTYPE, "");
  g_preload = std::thread([] { docurra::Preload_Catalogue(g_preloaded); });
  const int result = WxProgram_Run(new MyApp, argv[0], OnSignal);
  if (g_preload.joinable()) g_preload.join();  // the GUI library did not start
  return result == 0 ? 0 : 1;
}
