// The start-up of `orvast` on the GUI library: the parent window, the interpreter and the prolog,
// the DDE server that only logs, the command line as "CommandLine", the dialogs' owner, icon and
// registration, and the end of the program with its last shown dialog.
#include "orvast/app.h"

#include <dlfcn.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/intl.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "platform/x11window.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/dde.h"
#include "shell/events.h"
#include "shell/guiset.h"
#include "shell/icons.h"
#include "shell/messageline.h"
#include "shell/psdialog.h"
#include "shell/shell.h"
#include "orvast/drawscript.h"
#include "orvast/orvast.h"

namespace orvast {

namespace {

StartState g_state;
std::string g_commandLine;       // the joined line; "CommandLine" gets a view of it
uint64_t g_ownerWindow = 0;      // its X11 window
bool g_startingUp = false;
bool g_started = false;          // the start-up is over: the program ends with its last dialog
bool g_registered = false;
std::set<wxWindow*> g_owned;     // dialogs made during the start-up while a parent was given

const char kOnInit[] = "Orvast::OnInit --- ";
// The timer that looks for a shown window after the start-up.
constexpr int kWatchTimerId = wxID_HIGHEST + 7;
constexpr int kWatchMs = 100;

void Step(const char* text) { PS_message(kOnInit, text); }

// A search answer that names a file still there (the installation's cache may remember one that
// went since).
bool Found(const char* path) { return path && path[0] && path[0] != '[' && access(path, R_OK) == 0; }

// A failed start: the line on standard error, the box (Yes starts the messages program).
int Failed(const char* line) {
  fprintf(stderr, "orvast: %s\n", line);
  fflush(stderr);
  Shell_StartFailedBox(Orvast_Description());
  return 1;
}

// Whether a frame of the registry carries the suite window id.
bool RegisteredWindow(uint64_t id) {
  if (id == 0) return false;
  char names[4096];
  int used = FrameList(names, sizeof names);
  for (int at = 0; at < used && names[at];) {
    const char* name = names + at;
    if (FindFrame(name) == id) return true;
    at += static_cast<int>(strlen(name)) + 1;
  }
  return false;
}

// The X11 window of a top-level window of ours (the toolkit's, found at run time: GTK on X11).
uint64_t NativeWindow(wxWindow* window) {
  using GetWindow = void* (*)(void*);
  using GetXid = unsigned long (*)(void*);
  using Flush = void (*)();
  static auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static auto getXid = reinterpret_cast<GetXid>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
  static auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "gdk_flush"));
  if (!window || !getWindow || !getXid || !window->GetHandle()) return 0;
  void* gdkWindow = getWindow(window->GetHandle());
  if (!gdkWindow) return 0;
  // The window must exist on the server before another connection names it.
  if (flush) flush();
  return getXid(gdkWindow);
}

void OpenedDialog(wxWindow* window) {
  PS_message("Orvast::OpenedDialog ", "...");
  if (g_registered || !window) return;
  // The window id a main frame would have: the process id.
  const uint64_t handle = static_cast<uint64_t>(getpid());
  if (!RegisterFrame(kFrameName, handle)) Shell_Log("ERROR: The frame registry is full: ", kFrameName, 5);
  g_registered = true;
  char text[32];
  snprintf(text, sizeof text, "%d", static_cast<int32_t>(static_cast<uint32_t>(handle)));
  setenv("VARNELMASTERWINDOW", text, 1);
}

void DialogMade(PSDialog* dialog, bool fromTemplate, bool parentGiven) {
  // The toolkit would otherwise own a modal dialog by the application's top window.
  dialog->SetWindowStyleFlag(dialog->GetWindowStyleFlag() | wxDIALOG_NO_PARENT);
  Shell_Log("INFO: PSDialog::MSWGetParent ", "Begin", 5);
  if (g_startingUp && g_ownerWindow) {
    char text[48];
    snprintf(text, sizeof text, "Parenting of %x", static_cast<unsigned>(Parent_Window() & 0xffffffffu));
    Shell_Log("INFO: PSDialog::MSWGetParent ", text, 5);
    g_owned.insert(dialog);
    dialog->Bind(wxEVT_DESTROY, [dialog](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == dialog) g_owned.erase(dialog);
      e.Skip();
    });
  }
  if (fromTemplate && !parentGiven) {
    wxImage image;
    Get_IconBitmap(image, "Icon", "orvast");
    if (image.IsOk()) {
      wxIcon icon;
      icon.CopyFromBitmap(wxBitmap(image));
      dialog->SetIcon(icon);
    } else {
      Shell_Log("WARNING: The program's icon was not found: ", "orvast", 4);
    }
  }
}

void DialogShown(PSDialog* dialog, bool shown) {
  Shell_Log("INFO: PSDialog::OnShow: ...", shown ? "Shown" : "Hidden", 2);
  if (!shown) return;
  if (g_owned.count(dialog)) {
    uint64_t window = NativeWindow(dialog);
    if (!window || !platform::X11_SetTransientFor(window, g_ownerWindow))
      Shell_Log("WARNING: The dialog could not be owned by the parent window", "", 4);
  }
  OpenedDialog(dialog);
}


// The DDE server's Execute (the server has logged "INFO: DDE server Execute "): logged, never run.
void OnExec(const std::string& text) { PS_message("Received Cmd: ", text.c_str()); }

bool AnyShown() {
  for (wxWindow* w : wxTopLevelWindows)
    if (w->IsShown() && !w->IsBeingDeleted()) return true;
  return false;
}

// After the start-up the program ends once no window of it is shown: nothing could show one again.
// Looked at every kWatchMs by a timer, never inside a modal run.
void EndWithLastWindow() {
  if (!g_started) return;
  if (wxEventLoopBase::GetActive() != wxTheApp->GetMainLoop()) return;
  if (AnyShown()) return;
  g_started = false;
  PS_message(kOnInit, "no dialog is shown any more: ending");
  Shell_Quit();
}

void ScreenArea(int* w, int* h) {
  wxRect area = wxDisplay(0u).GetClientArea();
  *w = area.width;
  *h = area.height;
}

void SetDialogTitle(void* dialog, const char* text) {
  static_cast<wxWindow*>(dialog)->SetLabel(wxString::FromUTF8(text));
}

// Steps of the prolog: the interpreter, the file, its run.  0, or the failed start's status.
int RunPrologue() {
  if (!PS_init("Orvelan", Orvast_Sets(), 0)) return Failed("ERROR: Interpreter Initialization error.");
  const char* path = TNSearch("VM", kPrologName);
  if (!Found(path)) {
    PS_message("ERROR: Can't locate prolog 'Orvelan/StartUp.ctr' - ", "");
    return Failed("ERROR: Can't locate prolog 'Orvelan/StartUp.ctr'");
  }
  std::string file = path;
  EventLock++;
  PS_resetcustomstacks();
  int error = PS_exec_File(file.c_str());
  PS_flushconsole();
  EventLock--;
  if (error) {
    PS_handleerror(error);
    PS_flushconsole();
    PS_message("ERROR: Problems with execution of prolog: ", file.c_str());
    return Failed(("ERROR: Problems with execution of prolog: " + file).c_str());
  }
  return 0;
}

// A control event of a dialog without a handler (every control bar): the program has no event
// procedures, so a bar's event is only logged.
void EventWithoutHandler(PSDialog*, int, int bar) {
  if (bar >= 0) {
    Shell_Log("INFO: ScrEvent ", "ControlBar", 2);
  } else {
    Shell_Log("ERROR: ", "ControlBar - VOID...", 3);
  }
}

}  // namespace

void Set_StartState(const StartState& state) { g_state = state; }

int Orvast_Start() {
  const ShellDescription& d = Orvast_Description();
  {
    wxLogNull quiet;
    static wxLocale locale;
    locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
    setlocale(LC_NUMERIC, "C");
  }
  PS_setmessagehook(App_MessageHook);
  Step("Start");
  wxInitAllImageHandlers();
  Step("Names");
  wxTheApp->SetVendorName(wxString::FromUTF8(d.vendor));
  wxTheApp->SetAppName(wxString::FromUTF8(d.name));
  Step("pConfig");
  Shell_MakeConfig(d);
  Step("Command_Line");
  g_commandLine = Command_Line(g_state.arguments);
  Step("Parse_Command_Line");
  PS_message("Received Cmd: ", g_commandLine.c_str());

  ParentOption parent = Parent_Option(g_commandLine);
  if (parent.found) {
    PS_message("Orvast-INFO: Setting Parent Window ", parent.text.c_str());
    uint64_t id = parent.handle > 0 ? static_cast<uint64_t>(parent.handle) : 0;
    uint64_t window = RegisteredWindow(id) ? platform::X11_WindowOfSuiteId(id) : 0;
    if (window) {
      Set_ParentWindow(id);
      g_ownerWindow = window;
    } else {
      PS_message("Orvast-ERROR: Invalid Parent Window ", parent.text.c_str());
    }
  }

  Install_DrawScript();
  PSDialog_Hooks.Made = DialogMade;
  PSDialog_Hooks.NoHandler = EventWithoutHandler;
  PSDialog_Hooks.Shown = DialogShown;
  PSDialog_Hooks.editItemsAsText = true;
  GUI_Frame.ScreenSize = ScreenArea;
  GUI_Frame.SetDialogTitle = SetDialogTitle;
  Install_Bars();
  Install_PopupMenus();
  DDE_SetExecuteHandler(OnExec);

  g_startingUp = true;
  int failed = 0;
  try {
    failed = RunPrologue();
  } catch (...) {
    Shell_Log("ERROR: *Captured exception in the start-up", "", 5);
    failed = Failed("ERROR: the start-up failed");
  }
  if (failed) {
    g_startingUp = false;
    return failed;
  }
  if (g_state.checked && Shell_StartHooks.StartDDEServer) Shell_StartHooks.StartDDEServer(kServiceName);
  ScrEvent(nullptr, g_commandLine.c_str(), 41, static_cast<intptr_t>(PS_name("CommandLine", 0)));
  PS_flushconsole();
  g_startingUp = false;
  App_Ready = 1;

  if (!AnyShown()) {
    PS_message("Orvast::OnInit --- ERROR initilization ", "no any wxTopLevelWindow created.");
    Set_ParentWindow(0);
    g_ownerWindow = 0;
    fputs("orvast: the start-up prolog left no dialog open\n", stderr);
    fflush(stderr);
    Shell_StartFailedBox(d);
    return 1;
  }
  Set_ParentWindow(0);
    g_ownerWindow = 0;
  Step("Ending");
  g_started = true;
  static wxTimer* watch = nullptr;
  delete watch;
  watch = new wxTimer(wxTheApp, kWatchTimerId);
  wxTheApp->Bind(wxEVT_TIMER, [](wxTimerEvent&) { EndWithLastWindow(); }, kWatchTimerId);
  watch->Start(kWatchMs);
  return -1;
}

}  // namespace orvast
