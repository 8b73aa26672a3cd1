// The viewer's start-up on the GUI library (the application object's initialisation).
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/config.h>
#include <wx/intl.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/events.h"
#include "shell/messageline.h"
#include "shell/shell.h"
#include "vistrel/frame.h"
#include "vistrel/vistrel.h"

namespace vistrel {

namespace {

std::vector<std::string> g_arguments;

void Log(const char* prefix, const char* text, int level = 2) { Shell_Log(prefix, text, level); }

bool Found(const char* path) { return path && path[0] && path[0] != '['; }

// Steps 13 to 16: the interpreter and the prolog.  False: the start failed (logged).
bool RunPrologue(const InstanceNames& names) {
  if (!PS_init(names.frameName.c_str(), Vistrel_Sets(), 0)) return false;
  // Events are refused while the prolog runs.
  EventLock++;
  // The page view's set defines redrawpreview; until it does, the name stays as it is.
  PS_exec_String("systemdict /redrawpreview known { systemdict /redrawwindow /redrawpreview load put } if");
  const char* script = Vistrel_Description().startupScript;
  const char* path = TNSearch("VM", script);
  if (!Found(path)) {
    Log("ERROR: Can't locate prolog: <VM>", script, 5);
    EventLock--;
    return false;
  }
  std::string file = path;
  Log("Execute StartUp file: ", file.c_str(), 1);
  PS_resetcustomstacks();
  int error = PS_exec_File(file.c_str());
  PS_flushconsole();
  if (error) {
    PS_handleerror(error);
    PS_flushconsole();
    Log("ERROR: Problems with execution of prolog: ", file.c_str(), 5);
    EventLock--;
    return false;
  }
  EventLock--;
  return true;
}

// The command line as the event "CommandLine": its result (0, or the error's name id).
int DeliverCommandLine(const std::string& line, bool console) {
  Log("Received Cmd: ", line.c_str(), 1);
  if (!console && Viewer_Frame()) {
    wxFrame* f = Viewer_Frame();
    if (f->IsIconized()) f->Iconize(false);
    if (!f->IsShown()) f->Show();
  }
  int r = ScrEvent(nullptr, line.c_str(), 41, static_cast<intptr_t>(PS_name("CommandLine", 0)));
  PS_flushconsole();
  return r;
}

}  // namespace

void Set_StartArguments(const std::vector<std::string>& arguments) { g_arguments = arguments; }

int Vistrel_Start() {
  const InstanceNames& names = Current_Names();
  const ShellDescription& d = Vistrel_Description();
  {
    wxLogNull quiet;
    static wxLocale locale;
    locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
    setlocale(LC_NUMERIC, "C");
  }
  PS_setmessagehook(App_MessageHook);
  Log("INFO: VISTREL Started: ", "");
  if (names.console) Log("INFO: VISTREL is running in Console mode...", "");
  Log("INFO: VISTREL AppID: ", names.instanceName.c_str());
  Log("INFO: VISTREL Frame Name: ", names.frameName.c_str());
  Log("INFO: VISTREL Started: ", "GO...");
  wxTheApp->SetVendorName(wxString::FromUTF8(d.vendor));
  wxTheApp->SetAppName(wxString::FromUTF8(d.name));
  Shell_MakeConfig(d);
  wxInitAllImageHandlers();
  // A forwarded line that arrives while the prolog runs waits for the program's own line.
  Shell_HoldCommandLines();
  // The console run's frame is never shown, not even by a line that comes in.
  if (names.console) Shell_RestoreFrame = nullptr;

  wxFrame* frame = Create_ViewerFrame(d.title);
  Shell_SetFrame(frame);
  const uint64_t handle = static_cast<uint64_t>(getpid());
  Shell_SetMainWindowHandle(handle);
  if (!RegisterFrame(names.frameName.c_str(), handle)) Log("ERROR: The frame registry is full: ", names.frameName.c_str(), 5);
  setenv("VARNELMASTERWINDOW", std::to_string(handle).c_str(), 1);
  Shell_SetServiceNameText(names.service);
  if (!names.console && Shell_StartHooks.StartDDEServer) Shell_StartHooks.StartDDEServer(names.service.c_str());

  const std::string line = Command_Line(g_arguments);
  PS_message("Command: ", line.c_str());
  PS_message("Init PS: ", names.frameName.c_str());
  bool ok = false;
  try {
    ok = RunPrologue(names);
  } catch (...) {
    Log("ERROR: *Captured exception in the start-up", "", 5);
  }
  if (!ok) {
    Shell_ReleaseCommandLines(false);
    Shell_StartFailedBox(d);
    frame->Destroy();
    return 1;
  }
  Save_DefaultPerspective();
  Load_StoredLayout();
  if (!names.console) frame->Show();
  int result = DeliverCommandLine(line, names.console);
  App_Ready = 1;
  if (Shell_StartHooks.CreateControlBars) Shell_StartHooks.CreateControlBars();
  Shell_ReleaseCommandLines(true);
  if (names.console) {
    Close_ViewerFrame();
    return result ? 1 : 0;
  }
  wxTheApp->Bind(wxEVT_ACTIVATE_APP, [](wxActivateEvent& e) {
    Viewer_Activate(e.GetActive());
    e.Skip();
  });
  return -1;
}

}  // namespace vistrel
