// The editor's start-up on the GUI library: configuration, splash, frame, registration, DDE
// server, interpreter and start-up script, layout, timer and activation.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "corvane/app.h"
#include "corvane/corvane.h"
#include "corvane/frame.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/events.h"
#include "shell/shell.h"

namespace corvane {

namespace {

std::vector<std::string> g_arguments;
std::string g_cwd;
// Set only when MakeConfig creates the object. Null means that there is nothing for DropConfig to
// let go.
wxFileConfig* g_config = nullptr;
wxTimer* g_timer = nullptr;
constexpr int kTimerId = 4;

void Log(const char* prefix, const char* text, int level = 2) { Shell_Log(prefix, text, level); }

// A search result counts as a path only when it is non-null, non-empty and does not begin with
// "[".
bool Found(const char* path) { return path && path[0] && path[0] != '['; }

// "Lorvane.conf" in the folder of the user's TEXMF.INI, default values recorded.
void MakeConfig() {
  // A configuration object that is already installed is kept. g_config then stays null, so
  // DropConfig leaves that object alone.
  if (wxConfigBase::Get(false)) return;
  const char* ini = TNSINIFile(1);
  // GetPath drops the file name: an ini of /home/u/tex/TEXMF.INI gives /home/u/tex/Lorvane.conf.
  // Without an ini path the home folder is used.
  wxString folder = ini && ini[0] ? wxFileName(wxString::FromUTF8(ini)).GetPath() : wxGetHomeDir();
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  wxString file = folder + "/" + kAppName + ".conf";
  g_config = new wxFileConfig(kAppName, "Varnel", file, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  g_config->SetRecordDefaults(true);
  wxConfigBase::Set(g_config);
}

// A failed start keeps no settings: the configuration is let go unwritten.
void DropConfig() {
  if (!g_config) return;
  // The destructor of wxFileConfig flushes pending changes, so this must come before the delete.
  // The global pointer is cleared first too, so that wxConfigBase::Get cannot return a deleted
  // object.
  g_config->DisableAutoSave();
  wxConfigBase::Set(nullptr);
  delete g_config;
  g_config = nullptr;
}

// Steps 14 and 15: the interpreter and the prolog.  False: the start failed (logged).
bool RunPrologue() {
  if (!PS_init(kFrameName, Corvane_Sets(), 0)) return false;
  EventLock++;  // every event is refused while the prolog runs
  const char* path = TNSearch("VM", kScript);
  if (!Found(path)) {
    PS_message("ERROR: Can't locate prolog: ", (std::string("'<VM>") + kScript + "'").c_str());
    EventLock--;
    return false;
  }
  const std::string file = path;
  PS_message("Execute StartUp file: ", file.c_str());
  PS_resetcustomstacks();
  int error = PS_exec_File(file.c_str());
  // Flushed before the error is handled, so that the script's own output comes ahead of the error
  // report.
  PS_flushconsole();
  if (error) {
    PS_handleerror(error);
    PS_flushconsole();
    PS_message("ERROR: Problems with execution of prolog: ", file.c_str());
    EventLock--;
    return false;
  }
  EventLock--;
  return true;
}

}  // namespace

void Set_StartArguments(const std::string& cwd, const std::vector<std::string>& arguments) {
  g_cwd = cwd;
  g_arguments = arguments;
}

int Corvane_Start() {
  const ShellDescription& d = Corvane_Description();
  {
    wxLogNull quiet;
    // Static because the destructor of wxLocale puts the previous locale back; this one has to
    // outlast the block.
    static wxLocale locale;
    locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
    // Must follow Init, which sets every locale category to the user's language. Under a German
    // locale, for example, 0.5 would otherwise be printed as "0,5".
    setlocale(LC_NUMERIC, "C");  // numbers are read and written in the C locale
  }
  Log("INFO: Lorvane Started: ", "GO...");
  wxTheApp->SetVendorName("Varnel");
  wxTheApp->SetAppName(kAppName);
  MakeConfig();
  wxInitAllImageHandlers();
  wxWindow* splash = Splash_Screen_Create(d.programName, d.splashText);
  wxTheApp->Yield(true);
  Register_Options();
  // A line another start forwards while the prolog runs waits for this start's own line.
  Shell_HoldCommandLines();

  wxFrame* frame = Create_EditorFrame(kTitle);
  Shell_SetFrame(frame);
  // The process id stands in for a window handle; the shell, the frame registry and the
  // environment variable all get this same number.
  const uint64_t handle = static_cast<uint64_t>(getpid());
  Shell_SetMainWindowHandle(handle);
  if (!RegisterFrame(kFrameName, handle)) Log("ERROR: The frame registry is full: ", kFrameName, 5);
  setenv("VARNELMASTERWINDOW", std::to_string(handle).c_str(), 1);
  Shell_SetServiceNameText(kService);
  if (Shell_StartHooks.StartDDEServer) Shell_StartHooks.StartDDEServer(kService);

  const std::string line = Command_Line(g_cwd, g_arguments);
  Log("INFO: Command_Line - ", line.c_str());
  PS_setmessagehook(App_MessageHook);
  PS_message("Command: ", line.c_str());
  Clamp_SaveDelays();
  Shell_AutoSaveElapsed = Shell_IdleElapsed = 0;
  Set_MessageCounters(nullptr);
  PS_message("Init PS: ", kFrameName);
  if (Shell_StartHooks.InitSourceDisplay) Shell_StartHooks.InitSourceDisplay();
  bool ok = false;
  try {
    ok = RunPrologue();
  } catch (...) {
    Log("ERROR: *Captured exception in the start-up", "", 5);
  }
  if (!ok) {
    // The held lines are released and the settings dropped before the box waits for an answer. The
    // frame goes last.
    Shell_ReleaseCommandLines(false);
    DropConfig();
    Shell_StartFailedBox(d);
    if (splash) splash->Destroy();
    Destroy_EditorFrame();
    return 1;
  }
  // Recorded before Load_StoredLayout, so that Reset_Perspective returns to the layout the
  // start-up made and not to the user's stored one.
  Save_DefaultPerspective();
  Shell_ReleaseCommandLines(true, &line);
  Load_StoredLayout();
  if (splash) splash->Destroy();
  frame->Show();
  if (frame->IsIconized()) frame->Iconize(false);
  if (frame->IsFrozen()) frame->Thaw();
  App_Ready = 1;
  if (Shell_StartHooks.CreateControlBars) Shell_StartHooks.CreateControlBars();

  Set_MessageCounters(TNSMsgInfo());
  // Cleared a second time so that time counted during the prolog does not bring the first
  // automatic save forward.
  Shell_AutoSaveElapsed = Shell_IdleElapsed = 0;
  delete g_timer;
  g_timer = new wxTimer(wxTheApp, kTimerId);
  // The timer's owner is the application object, so its events arrive here, matched by kTimerId.
  wxTheApp->Bind(wxEVT_TIMER, [](wxTimerEvent&) { Timer_Tick(); }, kTimerId);
  wxTheApp->Bind(wxEVT_ACTIVATE_APP, [](wxActivateEvent& e) {
    Activate(e.GetActive());
    // Lets other handlers of the activation event run as well.
    e.Skip();
  });
  g_timer->Start(kTimerMs);
  return -1;
}

void Stop_Timer() {
  // The timer object is kept and only stopped; before a completed start there is none and the call
  // does nothing.
  if (g_timer) g_timer->Stop();
}

}  // namespace corvane
