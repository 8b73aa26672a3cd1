// The application shell that the graphical programs share: one description per program (its
// name, operator sets, start-up script, title and texts), the interpreter's message hook, the
// command line handed to the script, and the start-up of the interpreter.
//
// All of it runs on the GUI thread.  This header needs no GUI library: the start-up's GUI side
// (application object, frame, splash) is app.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pskernel/psmessage.h"
#include "pskernel/psopsets.h"
#include "shell/messageline.h"

// What makes one program of the family: everything the shell says of itself comes from here.
struct ShellDescription {
  const char* name;           // "Scrivon": application name, message prefix, frame names
  const char* programName;    // "scrivon": the splash logo's name in the format "Logo"
  const char* upperName;      // "SCRIVON": prefix of the GUI library's own log lines
  const char* vendor;         // "Varnel"
  const char* startupScript;  // "Scrivon/StartUp.ctr", in the format "VM"
  const char* title;          // the main frame's title
  const char* splashText;     // the splash window's message
  const char* errorCaption;   // the box of a failed start-up
  const char* errorText;
  const char* lockName;       // the instance mutex, "Varnel Scrivon Lock-0"
  const char* frameNameFormat;  // "Scrivon-%d", tried with 0 to 9
  const char* ddeFormat;      // "Varnel.DDE.SV%d" with the frame's handle
  int frameWidth, frameHeight;
  // The program's operator sets, entry 0 left for the kernel, ended by a null names pointer;
  // made on first call and kept for the process.
  PSOperatorSet* (*sets)();
};

// The word processor.  Its set list, in the order that fixes operator codes (set x 256 + index):
// 1 TeX engine (scrivon/texview: TeX_Set), 2 page view (Shell_PageViewSet), 3 outline, 4 Windows shell (empty), 5 GUI,
// 6 editor (PSEdit), 7 graphics, 8 PK font filter, 9 font tools.
extern const ShellDescription Scrivon_Description;
// Slot 2, set by the page view's window library before the sets are first asked for (empty: a
// place kept, every code unregistered).
extern PSOperatorSet Shell_PageViewSet;
PSOperatorSet* Scrivon_Sets();
enum { SCRIVON_SET_EDITOR = 6 };

// The program that runs now (set by Shell_SetDescription before anything else of the shell).
const ShellDescription& Shell_Description();
void Shell_SetDescription(const ShellDescription* description);

// ---- Messages ----------------------------------------------------------------------------------

// One line into the message store: sender "<name>: ", text prefix + text, at that level.
void Shell_Log(const char* prefix, const char* text, int level);

// The interpreter's message sink.  The line is prefix and text joined and cut to 255 bytes; a
// colour escape (ESC, decimal numbers separated by commas, a letter) anywhere in it is removed,
// and with the letter 'C' and three numbers r, g, b the level is ((r*256+g)*256+b)*256 + 255;
// each number saturates at 255.  Without a colour the level is the report's severity, which the
// interpreter reads from a text without one by messages::kShellMarks (2 when the line holds "Run"
// or "INFO", else 4 for "WARNING", else 5 for "ERROR", else 1).  Console lines (prefix ": ", the
// output of print and its kin) go to the console sink when one is set.
extern const PSReportSink App_MessageHook;
// Where printed text goes instead of the message store (shellhost: standard output); null: store.
void Shell_SetConsoleSink(void (*sink)(const char* line));

// ---- The interpreter -------------------------------------------------------------------------

// Option parameters of the application object, bound with setoptparam by the start-up script.
struct ShellOptions {
  int AutoSave = 0;
  int AutoSaveDelay = 0;   // seconds
  int IdleSaveDelay = 0;   // seconds
  int AutoReload = 0;
  int AutoHotKeyComp = 0;  // "AutoHotKey.Comp"
};
extern ShellOptions Shell_Options;
// Milliseconds since the last GUI event and since the last auto-save (the application timer's).
extern int Shell_IdleElapsed;
extern int Shell_AutoSaveElapsed;
// Registers AutoSave, AutoSaveDelay, IdleSaveDelay and AutoReload (AutoReload set to 0).
void Shell_RegisterOptions();
// After a successful start: AutoSaveDelay at least 20, IdleSaveDelay at least 1, and the line
// "INFO: AutoSave: " "Enabled|Disabled, delay %d sec, idle delay %d sec" through PS_message.
void Shell_ClampSaveDelays();

// Starts the interpreter with the program's sets and runs the start-up script (EventLock raised
// for its time).  prolog: a path (when it holds '/') or a name in the format "VM" in place of the
// description's script; empty: the description's.  1 on success, 0 on failure (logged).
int Init_PostScript(const std::string& commandLine, const std::string& prolog);

// The instance lock and the frame's registration: waits for the named mutex (logged and skipped
// when it cannot be made), registers `handle` under the first free frame name 0..9 and sets
// VARNELMASTERWINDOW.  Returns 1.  Unlock_Instance releases the mutex.
int Register_Instance(int unused, uint64_t handle);
void Unlock_Instance();
// The frame name Register_Instance took, or empty when all ten were taken.
const std::string& Shell_FrameName();

// What later parts do at fixed points of the start-up; null hooks are skipped.
struct ShellStartHooks {
  // The DDE server under the service name; false: the program goes on without DDE.
  bool (*StartDDEServer)(const char* service);
  void (*StopDDEServer)();
  // After "CommandLine": the default pane layout recorded and the saved one restored.
  void (*RestoreLayout)();
  // After the script: the control bars it defined get their windows.
  void (*CreateControlBars)();
  // With the instance mutex released: the TeX cancel thread.
  void (*StartCancelThread)();
  // Every 500 ms on the GUI thread: auto-save, idle-save, the message state.
  void (*OnAppTimer)();
  // Before the interpreter starts: the source windows' colours, font and cells.
  void (*InitSourceDisplay)();
};
extern ShellStartHooks Shell_StartHooks;

// The DDE service name of this instance ("Varnel.DDE.SV%d" with the frame's handle), empty
// before the frame exists.
const std::string& Shell_ServiceName();
void Shell_SetServiceName(uint64_t handle);
// A service name of a program's own making (the DVI viewer's, from its instance id).  Set it
// before the interpreter starts: IPC-Service-Name hands scripts a view of this storage.
void Shell_SetServiceNameText(const std::string& name);

// The main window's id (the process id while a frame exists), 0 without one.
uint64_t Get_MainWindowHandle();
void Shell_SetMainWindowHandle(uint64_t handle);

// The page view's stop-point index (-2 none).
void Set_ViewStopPoint(int index);
int Get_ViewStopPoint();
