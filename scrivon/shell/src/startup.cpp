// The interpreter's start, the start-up script, the instance lock and the frame's registration,
// and the word processor's description with its list of operator sets.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Parvex.h"
#include "editor/psedit.h"
#include "fonts/fontmanagement.h"
#include "pkfont/pkfilter.h"
#include "platform/shm.h"
#include "platform/system.h"
#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "shell/events.h"
#include "shell/fileops.h"
#include "shell/guiset.h"
#include "shell/shell.h"
#include "texview/outline.h"
#include "texview/texrun.h"

ShellOptions Shell_Options;
PSOperatorSet Shell_PageViewSet = {};
int Shell_IdleElapsed = 0;
ShellStartHooks Shell_StartHooks;
int Shell_AutoSaveElapsed = 0;

namespace {

constexpr PSOperatorRow kEmptyRows[] = {PS_OPERATOR_END};
PS_OPERATOR_TABLE(EmptySlot, kEmptyRows);
// A place kept in the list for a set still to come, so that no operator code moves meanwhile.
const PSOperatorSet kEmptySet = {EmptySlot_Names, nullptr, EmptySlot_Dispatch, nullptr, nullptr, nullptr};

platform::NamedMutex g_instanceMutex;
bool g_instanceLocked = false;
std::string g_frameName;
uint64_t g_mainWindow = 0;
int g_viewStopPoint = -2;
std::string g_serviceName;

// The editor's part of the event bridge: current view and buffer, one undo group per event, and
// the after-event refresh of the view; the editor's own Update hook is the shell's.
void Shell_ConnectEditor() {
  Shell_EventHooks.SetCurrentView = [](void* v) { PSEdit_SetCurrentView(static_cast<Viewport*>(v)); };
  Shell_EventHooks.ViewBufferFlags = [](void* v) { return PSEdit_ViewBufferFlags(static_cast<Viewport*>(v)); };
  Shell_EventHooks.BeginViewEvent = [](void* v) { PSEdit_BeginViewEvent(static_cast<Viewport*>(v)); };
  Shell_EventHooks.GroupUndoCurrent = PSEdit_GroupUndoCurrent;
  Shell_EventHooks.AnyBufferHasView = PSEdit_AnyBufferHasView;
  Shell_EventHooks.UpdateView = [](void* v) { return PSEdit_UpdateView(static_cast<Viewport*>(v)); };
  Edit_Hooks.Update = [](Viewport* v) { Update(v); };
}

}  // namespace

PSOperatorSet* Scrivon_Sets() {
  static PSOperatorSet sets[11];
  static bool made = false;
  if (!made) {
    sets[0] = {};               // the kernel's, filled by PS_init
    sets[1] = TeX_Set();        // the TeX engine set (scrivon/texview)
    // The page view set (scrivon/texview's window library) when the program installed it.
    sets[2] = Shell_PageViewSet.names ? Shell_PageViewSet : kEmptySet;
    sets[3] = Outline_Set;      // scrivon/texview
    sets[4] = PSWin_Set();      // the Windows shell set PSWin
    sets[5] = GUI_Set;
    sets[SCRIVON_SET_EDITOR] = PSEdit_Set();  // scrivon/editor
    Shell_ConnectEditor();
    sets[7] = PSGraph_Set;
    sets[8] = TeXPKDecode_Set;
    sets[9] = FontManagement_Set();
    sets[10] = {};              // the end of the list
    made = true;
  }
  return sets;
}

const ShellDescription Scrivon_Description = {
    "Scrivon",
    "scrivon",
    "SCRIVON",
    "Varnel",
    "Scrivon/StartUp.ctr",
    "Varnel Scrivon - prototype",
    "Loading Varnel Scrivon - True WYSIWYG LaTeX Editor.",
    "Varnel Scrivon Initialization Error",
    "There is an error in initialization of Varnel Scrivon.\n"
    "The problem is in startup prologs or unaccessible resources.\n"
    "In this reason, running of the program is impossible.\n"
    "To show more information about an error press [YES] button.\n\n"
    "Do you want to see more information about a problem ?",
    "Varnel Scrivon Lock-0",
    "Scrivon-%d",
    "Varnel.DDE.SV%d",
    1000,
    700,
    Scrivon_Sets,
};

void Shell_RegisterOptions() {
  PS_intoptparam("AutoSave", &Shell_Options.AutoSave);
  PS_intoptparam("AutoSaveDelay", &Shell_Options.AutoSaveDelay);
  PS_intoptparam("IdleSaveDelay", &Shell_Options.IdleSaveDelay);
  PS_intoptparam("AutoReload", &Shell_Options.AutoReload);
  Shell_Options.AutoReload = 0;
}

void Shell_ClampSaveDelays() {
  if (Shell_Options.AutoSaveDelay < 20) Shell_Options.AutoSaveDelay = 20;
  if (Shell_Options.IdleSaveDelay < 1) Shell_Options.IdleSaveDelay = 1;
  char text[96];
  snprintf(text, sizeof text, "%s, delay %d sec, idle delay %d sec", Shell_Options.AutoSave ? "Enabled" : "Disabled",
           Shell_Options.AutoSaveDelay, Shell_Options.IdleSaveDelay);
  PS_message("INFO: AutoSave: ", text);
}

const std::string& Shell_ServiceName() { return g_serviceName; }
void Shell_SetServiceName(uint64_t handle) {
  char name[96];
  snprintf(name, sizeof name, Shell_Description().ddeFormat, static_cast<int>(handle));
  g_serviceName = name;
}

void Shell_SetServiceNameText(const std::string& name) { g_serviceName = name; }

void Set_ViewStopPoint(int index) { g_viewStopPoint = index; }
int Get_ViewStopPoint() { return g_viewStopPoint; }

uint64_t Get_MainWindowHandle() { return g_mainWindow; }
void Shell_SetMainWindowHandle(uint64_t handle) { g_mainWindow = handle; }

namespace {

// The script: a path as given, else the library's search in the format "VM".
std::string FindScript(const std::string& name, bool isPath) {
  if (isPath) return platform::FileExists(name) ? name : std::string();
  const char* found = TNSearch("VM", name.c_str());
  if (found && found[0] && found[0] != '[' && platform::FileExists(found)) return found;
  return std::string();
}

int StartInterpreter(const std::string& commandLine, const std::string& prolog) {
  const ShellDescription& d = Shell_Description();
  PS_setmessagehook(App_MessageHook);
  Shell_Log("Command: ", commandLine.c_str(), 1);
  Set_ViewStopPoint(-2);
  Shell_Log("Init PS: ", d.name, 1);
  if (Shell_StartHooks.InitSourceDisplay) Shell_StartHooks.InitSourceDisplay();
  PS_intoptparam("AutoHotKey.Comp", &Shell_Options.AutoHotKeyComp);
  if (!PS_init(d.name, d.sets(), 1)) return 0;
  PSObject custom = PS_makedict(PS_CustomDict);
  PS_def(PS_SystemDict, PS_name("customdict", 0), &custom);

  // The description's script is a name in the format "VM"; a prolog given in its place is a path
  // when it holds '/'.
  std::string name = prolog.empty() ? d.startupScript : prolog;
  bool isPath = !prolog.empty() && prolog.find('/') != std::string::npos;
  EventLock++;
  std::string path = FindScript(name, isPath);
  if (path.empty()) {
    std::string shown = isPath ? "'" + name + "'" : "'<VM>" + name + "'";
    Shell_Log("ERROR: Can't locate prolog: ", shown.c_str(), 1);
    EventLock--;
    return 0;
  }
  Shell_Log("Execute StartUp file: ", path.c_str(), 1);
  PS_resetcustomstacks();
  int r = PS_exec_File(path.c_str());
  PS_flushconsole();
  EventLock--;
  if (r == 0) return 1;
  // PS_exec_File has run the error handler already.
  Shell_Log("ERROR: Problems with execution of prolog: ", path.c_str(), 1);
  return 0;
}

}  // namespace

int Init_PostScript(const std::string& commandLine, const std::string& prolog) {
  int lock = EventLock;
  try {
    return StartInterpreter(commandLine, prolog);
  } catch (...) {
    EventLock = lock;
    Shell_Log("ERROR: *Captured exception in the start-up", "", 5);
    return 0;
  }
}

int Register_Instance(int, uint64_t handle) {
  const ShellDescription& d = Shell_Description();
  std::string error;
  if (platform::NamedMutex_Open(g_instanceMutex, d.lockName, error)) {
    platform::NamedMutex_Lock(g_instanceMutex);
    g_instanceLocked = true;
  } else {
    Shell_Log("ERROR: Can't create an Mutex ", d.lockName, 5);
  }
  g_frameName.clear();
  for (int i = 0; i < 10; i++) {
    char name[64];
    snprintf(name, sizeof name, d.frameNameFormat, i);
    if (FindFrame(name)) continue;
    if (RegisterFrame(name, handle)) g_frameName = name;
    break;
  }
  setenv("VARNELMASTERWINDOW", std::to_string(handle).c_str(), 1);
  return 1;
}

void Unlock_Instance() {
  if (!g_instanceLocked) return;
  g_instanceLocked = false;
  platform::NamedMutex_Unlock(g_instanceMutex);
}

const std::string& Shell_FrameName() { return g_frameName; }
