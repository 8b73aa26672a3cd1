// The application object, the main frame, the GUI library's log sink and the start-up order.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <wx/dnd.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/apptrait.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "psgraph/pswin32.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/wxprogram.h"
#include "shell/apptimer.h"
#include "shell/dde.h"
#include "shell/download.h"
#include "shell/outlinetree.h"
#include "shell/psdialog.h"
#include "shell/controlbars.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "shell/guiset.h"
#include "shell/runview.h"
#include "shell/shell.h"
#include "shell/toolbars.h"
#include "shell/watcher.h"

namespace {

// Brings the GUI program up and takes it down again. Shell_Main hands a MyApp to the GUI library,
// whose OnInit runs either the program's own start function or Shell_Start. That one installs the
// hooks in Shell_Prepare, then StartUp makes the configuration, splash window, frame and
// interpreter in that order. Once the event loop runs, one timer polls the flags set by signals
// and another drives App_TimerTick. Shell_Quit ends the loop, and OnExit then stops the timers and
// writes the configuration. The globals below carry the state between these stages.
ShellRunOptions g_options;
wxFrame* g_frame = nullptr;
wxWindow* g_splash = nullptr;
wxFileConfig* g_config = nullptr;
bool g_startFailed = false;
bool g_startInOnInit = false;  // the program entry's application starts the shell itself
int g_ownStatus = -1;          // the exit status a program's own start-up ended with
bool g_quitting = false;
int* g_messageCounters = nullptr;
wxTimer* g_appTimer = nullptr;
wxTimer* g_signalTimer = nullptr;
// Set by the signal handler and cleared by PollSignals. This type is the one the language allows
// for such an exchange.
volatile sig_atomic_t g_sigterm = 0, g_sigusr1 = 0;

constexpr int kAppTimerId = 4;
// App_TimerTick adds APP_TIMER_MS for each tick, so the save delays are right only while that
// constant equals this period.
constexpr int kAppTimerMs = 500;

std::string Prefix() { return std::string(Shell_Description().upperName); }

// ---- The GUI library's log lines and assertions ------------------------------------------------

class MyLogGui : public wxLog {
 protected:
  // The line as the library wrote it: the prefix says its level, the store keeps the time.
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    // The library numbers its levels upwards from fatal errors, so the comparison takes fatal
    // errors and errors together, and whatever lies beyond a warning counts as information. A
    // warning becomes "WX-WARNING: " at store level 4.
    const char* kind = level <= wxLOG_Error ? "WX-ERROR: " : level == wxLOG_Warning ? "WX-WARNING: " : "WX-INFO: ";
    int store = level <= wxLOG_Error ? 5 : level == wxLOG_Warning ? 4 : 3;
    std::string prefix = Prefix() + "-" + kind;
    TNSMessage(prefix.c_str(), msg.utf8_str().data(), store);
  }
};

class MyAppTraits : public wxGUIAppTraits {
 public:
  wxLog* CreateLogTarget() override { return new MyLogGui; }
  bool ShowAssertDialog(const wxString& msg) override {
    std::string prefix = Prefix() + "-Assert: ";
    TNSMessage(prefix.c_str(), msg.utf8_str().data(), 260);
    // False lets the library go on reporting later assertions; true would suppress them.
    return false;
  }
};

// ---- Boxes and waits -----------------------------------------------------------------------------

int BatchBox(const char* text, const char* caption, int yesNo, int cancel, int) {
  fprintf(stderr, "%s: %s\n", caption, text);
  fflush(stderr);
  // Nobody is there to answer, so a yes/no question gets No (0), even when it also offers Cancel.
  // An OK/Cancel box gets Cancel (-1), and only a plain notice gets 1.
  if (yesNo) return 0;
  if (cancel) return -1;
  return 1;
}

// Results use the same scale as BatchBox: 1 for yes or OK, 0 for no, -1 for cancel. Callers
// therefore need not know which of the two is installed.
int DialogBox(const char* text, const char* caption, int yesNo, int cancel, int icon) {
  long style = yesNo ? wxYES_NO : wxOK;
  if (cancel) style |= wxCANCEL;
  static const long icons[] = {0, wxICON_ERROR, wxICON_QUESTION, wxICON_WARNING, wxICON_INFORMATION};
  // An icon number outside 1..4 leaves the style without an icon and never reaches the table.
  if (icon >= 1 && icon <= 4) style |= icons[icon];
  wxMessageDialog box(nullptr, wxString::FromUTF8(text), wxString::FromUTF8(caption), style);
  switch (box.ShowModal()) {
    case wxID_YES:
    case wxID_OK:
      return 1;
    case wxID_CANCEL:
      return -1;
    default:
      return 0;
  }
}

int WaitPump(unsigned) {
  // A wait can begin inside a handler that an outer yield is running; with true the nested call
  // returns quietly instead of raising an assertion.
  if (wxTheApp) wxTheApp->Yield(true);
  return 0;
}

uint64_t MainWindowHandle() { return Get_MainWindowHandle(); }

// ---- The frame ---------------------------------------------------------------------------------

class DropTarget : public wxFileDropTarget {
 public:
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override {
    std::vector<std::string> list;
    for (const wxString& n : names) list.emplace_back(n.utf8_str().data());
    Shell_DropFiles(list, x, y);
    return true;
  }
};

// The main frame (frame.cpp) with the drop target; the shell forgets it when it goes.
wxFrame* MakeFrame(const ShellDescription& d) {
  wxFrame* frame = Create_MainFrame(d.title);
  wxImage logo;
  if (Splash_LoadLogo(d.programName, logo)) {
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(logo));
    frame->SetIcon(icon);
  }
  // The frame owns the drop target and deletes it.
  frame->SetDropTarget(new DropTarget);
  frame->Bind(wxEVT_DESTROY, [frame](wxWindowDestroyEvent& e) {
    // Destroy events of child windows propagate up to the frame too, so the sender is checked. The
    // second test keeps an old frame's late destruction from clearing a newer g_frame.
    if (e.GetEventObject() == frame && g_frame == frame) {
      g_frame = nullptr;
      Shell_SetMainWindowHandle(0);
    }
    e.Skip();
  });
  return frame;
}

// A forwarded command line brings the frame to the user: the forwarding process may not raise
// another program's window (focus rules), so the receiver restores, shows and presents its own.
void RestoreFrame() {
  if (!g_frame) return;
  if (g_frame->IsIconized()) g_frame->Iconize(false);
  if (!g_frame->IsShown()) g_frame->Show();
  g_frame->Raise();
}

void DisplayDensity(int* x, int* y) {
  // A density the library can't tell comes back as zero; the caller's value for that axis then
  // stays.
  wxSize ppi = wxGetDisplayPPI();
  if (ppi.x > 0) *x = ppi.x;
  if (ppi.y > 0) *y = ppi.y;
}

void Bell() { wxBell(); }

}  // namespace

// Optional addition to the window dump, called after Shell_DumpWindows on SIGUSR1 and again when
// the shell quits. Null means nothing more is written.
void (*Shell_DumpMore)(FILE* out) = nullptr;

namespace {

// Runs in signal context, where logging, allocation and GUI calls are not allowed. It only raises
// a flag, and PollSignals does the work on the GUI thread.
void OnSignal(int sig) {
  if (sig == SIGTERM) g_sigterm = 1;
  if (sig == SIGUSR1) g_sigusr1 = 1;
}

void PollSignals() {
  if (g_sigusr1) {
    // Cleared before the dump, so a signal that arrives while it is being written asks for another
    // one.
    g_sigusr1 = 0;
    Shell_DumpWindows(stdout);
    if (Shell_DumpMore) Shell_DumpMore(stdout);
    fflush(stdout);
  }
  if (g_sigterm) {
    g_sigterm = 0;
    Shell_Quit();
  }
}

// The GUI library's configuration: "<name>.conf" in the folder of the user's TEXMF.INI, made
// before its first use.
void MakeConfig(const ShellDescription& d) {
  // False asks for the current configuration without making one. If another exists, g_config stays
  // null, and neither DropConfig nor OnExit deletes an object that was not made here.
  if (wxConfigBase::Get(false)) return;
  const char* ini = TNSINIFile(1);
  // Without an INI path the file goes into the home folder.
  wxString folder = ini && ini[0] ? wxFileName(wxString::FromUTF8(ini)).GetPath() : wxGetHomeDir();
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  wxString file = folder + "/" + wxString::FromUTF8(d.name) + ".conf";
  if (!wxFileExists(file)) {
    // Append mode creates the file but can't truncate one that appeared since the test.
    FILE* f = fopen(file.utf8_str().data(), "a");
    if (f) fclose(f);
  }
  g_config = new wxFileConfig(wxString::FromUTF8(d.name), wxString::FromUTF8(d.vendor), file, wxEmptyString,
                              wxCONFIG_USE_LOCAL_FILE);
  g_config->SetRecordDefaults(true);
  wxConfigBase::Set(g_config);
}

// The configuration let go without writing it (a failed start saves no settings).
void DropConfig() {
  if (!g_config) return;
  // Deleting a wxFileConfig normally flushes it to disk, so this has to come before the delete.
  g_config->DisableAutoSave();
  wxConfigBase::Set(nullptr);
  delete g_config;
  g_config = nullptr;
}

void StartFailed(const ShellDescription& d) {
  DropConfig();
  // Only a Yes launches the messages program. In batch mode BatchBox answers 0 to a yes/no
  // question, so a failed batch start launches nothing.
  if (platform::MessageBox(d.errorText, d.errorCaption, true, false, platform::IconError) == 1) {
    const char* found = TNSearch("Program", "messages");
    // A result that is empty or begins with "[" counts as not found.
    if (found && found[0] && found[0] != '[') {
      Shell_Log("INFO: Launch ", found, 2);
      platform::ChildProcess child;
      platform::SpawnOptions spawn;
      std::string error;
      if (platform::Spawn({found}, spawn, child, error)) {
        platform::Process_Wait(child, 2000);
        platform::Process_Close(child);
      } else {
        Shell_Log("ERROR: Can't launch messages app: ", error.c_str(), 5);
      }
    } else {
      Shell_Log("ERROR: ", "Can't locate messages app", 5);
    }
  }
  if (g_splash) g_splash->Hide();
}

// Runs from the event loop after StartUp has returned, so the default command line meets a
// finished frame and interpreter. With quitAfterStartup the shell ends as soon as that event has
// been handled.
void OnPendedEvent() {
  Shell_Log("INFO: MyApp::OnPendedEvent", "", 2);
  ScrEvent(nullptr, "DefaultCommandLine", 0);
  if (g_options.quitAfterStartup) Shell_Quit();
}

bool StartUp(const ShellDescription& d) {
  {
    wxLogNull quiet;
    wxLocale locale;
    locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
    // Numbers are read and written in the C locale whatever the user's.
    setlocale(LC_NUMERIC, "C");
  }
  PS_setmessagehook(App_MessageHook);
  Shell_Log("INFO: Scrivon Started: ", "GO...", 2);
  wxTheApp->SetVendorName(wxString::FromUTF8(d.vendor));
  wxTheApp->SetAppName(wxString::FromUTF8(d.name));
  MakeConfig(d);
  wxInitAllImageHandlers();

  g_splash = Splash_Screen_Create(d.programName, d.splashText);
  // Lets the splash window paint before the long steps that follow.
  wxTheApp->Yield(true);

  Shell_RegisterOptions();
  // Lines other instances forward while the start-up runs wait for its end.
  Shell_HoldCommandLines();
  g_frame = MakeFrame(d);
  // The process id stands in for a window handle. It also names the service, and the environment
  // variable passes it on to child processes.
  uint64_t handle = static_cast<uint64_t>(getpid());
  Shell_SetMainWindowHandle(handle);
  setenv("VARNELMASTERWINDOW", std::to_string(handle).c_str(), 1);
  Shell_SetServiceName(handle);
  // A missing hook is no error, and a server that fails to start is only logged; the start-up goes
  // on.
  if (Shell_StartHooks.StartDDEServer && !Shell_StartHooks.StartDDEServer(Shell_ServiceName().c_str()))
    Shell_Log("ERROR: The DDE server does not start: ", Shell_ServiceName().c_str(), 5);
  Register_Instance(0, handle);

  std::string commandLine = Command_Line(g_options.arguments);
  Shell_Log("INFO: Command_Line - ", commandLine.c_str(), 2);
  // On failure the held command lines and the instance lock are released first, because
  // StartFailed shows a box that blocks until it is answered.
  if (!Init_PostScript(commandLine, g_options.prolog)) {
    Shell_ReleaseCommandLines(false);
    Unlock_Instance();
    StartFailed(d);
    return false;
  }
  if (g_splash) {
    g_splash->Destroy();
    // Cleared so that Shell_Quit does not destroy the splash window a second time.
    g_splash = nullptr;
  }
  g_frame->Show();
  Shell_ClampSaveDelays();
  Shell_IdleElapsed = Shell_AutoSaveElapsed = 0;
  Shell_ReleaseCommandLines(true, &commandLine);
  if (Shell_StartHooks.RestoreLayout) Shell_StartHooks.RestoreLayout();
  App_Ready = 1;
  if (Shell_StartHooks.CreateControlBars) Shell_StartHooks.CreateControlBars();
  if (Shell_StartHooks.StartCancelThread) Shell_StartHooks.StartCancelThread();
  Unlock_Instance();
  g_messageCounters = TNSMsgInfo();
  Shell_IdleElapsed = Shell_AutoSaveElapsed = 0;
  // A start in a process that started before (tests) replaces the timer and binds nothing twice.
  delete g_appTimer;
  g_appTimer = new wxTimer(wxTheApp, kAppTimerId);
  App_SetMessageCounters(g_messageCounters);
  static wxApp* bound = nullptr;
  // The handlers belong to the application object, so they are bound once for each one. A second
  // start under the same application replaces only the timer, whose events still arrive through
  // the same id.
  if (bound != wxTheApp) {
    bound = wxTheApp;
    wxTheApp->Bind(wxEVT_TIMER, [](wxTimerEvent&) {
      App_TimerTick();
      if (Shell_StartHooks.OnAppTimer) Shell_StartHooks.OnAppTimer();
    }, kAppTimerId);
    wxTheApp->Bind(wxEVT_ACTIVATE_APP, [](wxActivateEvent& e) {
      App_Activate(e.GetActive());
      e.Skip();
    });
  }
  // The watcher, when the script asked for one, as soon as the event loop runs.
  wxTheApp->CallAfter([] {
    // Queued before OnPendedEvent and therefore run before it. The frame is tested again because
    // it may be gone by then.
    if (Shell_Options.AutoReload && g_frame) Frame_CreateWatcher(g_frame);
  });
  g_appTimer->Start(kAppTimerMs);
  wxTheApp->CallAfter([] { OnPendedEvent(); });
  return true;
}

class MyApp : public wxApp {
 public:
  bool OnInit() override {
    g_signalTimer = new wxTimer(this, wxID_HIGHEST + 1);
    Bind(wxEVT_TIMER, [](wxTimerEvent&) { PollSignals(); }, wxID_HIGHEST + 1);
    g_signalTimer->Start(50);
    // An application from Shell_NewApp gets only the signal timer here; its owner calls
    // Shell_Start or sets things up itself.
    if (!g_startInOnInit) return true;
    if (g_options.start) {
      Shell_Prepare(Shell_Description(), g_options);
      int status = -1;
      try {
        status = g_options.start();
      } catch (...) {
        Shell_Log("ERROR: *Captured exception in the start-up", "", 5);
        status = 1;
      }
      // A negative status means the start worked and the event loop should run. Zero or more ends
      // the program: a start function that returns 3 makes OnInit fail, and Shell_Main then
      // returns 3.
      if (status < 0) return true;
      g_ownStatus = status;
      return false;
    }
    if (Shell_Start(Shell_Description(), g_options)) return true;
    g_startFailed = true;
    return false;
  }
  // The library calls this only when OnInit succeeded; a failed StartUp has already dropped its
  // configuration through StartFailed.
  int OnExit() override {
    if (Shell_StartHooks.StopDDEServer) Shell_StartHooks.StopDDEServer();
    if (g_signalTimer) g_signalTimer->Stop();
    if (g_appTimer) g_appTimer->Stop();
    App_SetMessageCounters(nullptr);
    if (g_config) {
      // Unset first, so the library keeps no pointer to the deleted object. The delete itself
      // writes the settings, unlike in DropConfig.
      wxConfigBase::Set(nullptr);
      delete g_config;
      g_config = nullptr;
    }
    return 0;
  }
  // The timers have this application as their owner, so they go with it, also when OnInit failed
  // and OnExit was not called.
  ~MyApp() override {
    delete g_appTimer;
    g_appTimer = nullptr;
    delete g_signalTimer;
    g_signalTimer = nullptr;
  }
  wxAppTraits* CreateTraits() override { return new MyAppTraits; }

  // The wheel scrolls the window under the pointer, not the one with the focus.
  int FilterEvent(wxEvent& event) override {
    if (Menu_FilterKey(event)) return Event_Processed;
    if (event.GetEventType() != wxEVT_MOUSEWHEEL) return Event_Skip;
    auto* mouse = dynamic_cast<wxMouseEvent*>(&event);
    if (!mouse) {
      Shell_Log("ERROR: MyApp::FilterEvent ", "mevent == NULL", 5);
      return Event_Skip;
    }
    wxWindow* target = wxFindWindowAtPoint(wxGetMousePosition());
    if (!target) {
      Shell_Log("WARNING: MyApp::FilterEvent ", "TargetWindow == NULL", 4);
      return Event_Processed;
    }
    // Besides the ordinary case, this ends the redirection: the copy queued below passes this
    // filter again, now with the target as its sender, and goes through.
    if (target == event.GetEventObject()) return Event_Skip;
    // QueueEvent takes ownership and delivers later, so it needs a heap copy. The original is
    // reported as processed and does not scroll the focused window as well.
    wxMouseEvent* copy = static_cast<wxMouseEvent*>(mouse->Clone());
    copy->SetEventObject(target);
    copy->SetId(target->GetId());
    target->GetEventHandler()->QueueEvent(copy);
    return Event_Processed;
  }

  // No C++ exception leaves a handler or a timer (bound functors and methods alike come here).
  void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override {
    try {
      wxApp::CallEventHandler(handler, functor, event);
    } catch (...) {
      Shell_Log("ERROR: *Captured exception in a handler", "", 5);
    }
  }
  bool OnExceptionInMainLoop() override {
    Shell_Log("ERROR: *Captured exception in the event loop", "", 5);
    // True keeps the event loop running after the exception.
    return true;
  }
};

}  // namespace

wxApp* Shell_NewApp() { return new MyApp; }

wxFrame* Shell_Frame() { return g_frame; }
wxWindow* Shell_Splash() { return g_splash; }

void Shell_Prepare(const ShellDescription& description, const ShellRunOptions& options) {
  // A start in a process that ran the shell before (tests): the old timer must not tick over the
  // counters of a store that may be gone while this start yields to the GUI library.
  if (g_appTimer) g_appTimer->Stop();
  App_SetMessageCounters(nullptr);
  Shell_SetDescription(&description);
  g_options = options;
  Shell_SetConsoleSink(options.consoleSink);
  platform::SetMessageBoxHook(options.batch ? BatchBox : DialogBox);
  Install_Choosers(options.batch);
  Install_ConsoleServices();
  platform::SetWaitPumpHook(WaitPump);
  Win32_Hooks.Ask_RetryAlloc = Ask_RetryAlloc;
  Win32_Hooks.Get_MainWindowHandle = MainWindowHandle;
  Set_BeepHook(Bell);
  // A program that set its own layout hook before the start keeps it.
  if (!Shell_StartHooks.RestoreLayout) Shell_StartHooks.RestoreLayout = Frame_RestoreLayout;
  // Allows Shell_Quit to work again when a process starts the shell a second time.
  g_quitting = false;
  GUI_DisplayDensityHook = DisplayDensity;
  GUI_OsVersionHook = [](int* major, int* minor) { wxGetOsVersion(major, minor); };
  GUI_CheckImagesHook = Make_MenuCheckImages;
  Shell_RestoreFrame = RestoreFrame;
  Install_Watcher();
  Install_DDEServer();
  Install_OutlineTree();
  Install_Fetch();
  Install_Dialogs();
  Install_ControlBars();
  // The library's log lines go to the message store for the whole run, whoever made the target
  // before (the traits make the same one when the library asks first).
  if (!dynamic_cast<MyLogGui*>(wxLog::GetActiveTarget())) delete wxLog::SetActiveTarget(new MyLogGui);
}

bool Shell_Start(const ShellDescription& description, const ShellRunOptions& options) {
  Shell_Prepare(description, options);
  try {
    return StartUp(description);
  } catch (...) {
    // The same order of release as after a failed Init_PostScript, since the exception may have
    // come while the lock was held.
    Shell_Log("ERROR: *Captured exception in the start-up", "", 5);
    Shell_ReleaseCommandLines(false);
    Unlock_Instance();
    StartFailed(description);
    return false;
  }
}

void Shell_MakeConfig(const ShellDescription& description) { MakeConfig(description); }
void Shell_DropConfig() { DropConfig(); }
void Shell_StartFailedBox(const ShellDescription& description) { StartFailed(description); }

// Adopts a frame that StartUp did not make; null just forgets the current one. No window handle is
// published here, though the frame's destruction resets it.
void Shell_SetFrame(wxFrame* frame) {
  g_frame = frame;
  if (!frame) return;
  frame->Bind(wxEVT_DESTROY, [frame](wxWindowDestroyEvent& e) {
    if (e.GetEventObject() == frame && g_frame == frame) {
      g_frame = nullptr;
      Shell_SetMainWindowHandle(0);
    }
    e.Skip();
  });
}

bool Shell_DumpingWindows() { return g_options.dumpWindows; }

void Shell_Quit() {
  // A second request, such as a SIGTERM during the shutdown, does nothing.
  if (g_quitting) return;
  g_quitting = true;
  // The dump has to come before Destroy, while the windows still exist.
  if (g_options.dumpWindows) Shell_DumpWindows(stdout);
  if (Shell_DumpMore) Shell_DumpMore(stdout);
  fflush(stdout);
  if (g_appTimer) g_appTimer->Stop();
  App_SetMessageCounters(nullptr);
  if (g_options.dumpConsole) {
    Console_Dump(stdout);
    fflush(stdout);
  }
  if (g_frame) g_frame->Destroy();
  if (g_splash) g_splash->Destroy();
  g_splash = nullptr;
  if (wxTheApp) wxTheApp->ExitMainLoop();
}

int Shell_Main(const ShellDescription& description, const ShellRunOptions& options, const char* argv0) {
  Shell_SetDescription(&description);
  // OnInit reads these values inside WxProgram_Run, so they must be set before the call.
  g_options = options;
  g_startInOnInit = true;
  int r = WxProgram_Run(new MyApp, argv0, OnSignal);
  // The program's own status comes first, then a failed shell start. Any other nonzero result of
  // the event loop is reduced to 1.
  if (g_ownStatus >= 0) return g_ownStatus;
  if (g_startFailed) return 1;
  return r == 0 ? 0 : 1;
}
