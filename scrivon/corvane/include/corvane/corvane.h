// The source editor `corvane` without its windows: its fixed names, the joined command line, its
// list of operator sets (the order fixes every operator's code: set x 256 + index) with its builds
// of the GUI and graphics sets, and the event side that needs no GUI library: the after-event
// update with the status bar's texts and the script's status handlers, the application timer's
// tick (automatic saving, the messages state) and the activation.
//
// GUI thread only.  The core tests and the program's front use this alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pskernel/psopsets.h"
#include "pskernel/psoptable.h"

struct ShellDescription;
struct Viewport;

namespace corvane {

// ---- Names ---------------------------------------------------------------------------------------

constexpr const char kFrameName[] = "Corvane";         // frame registry, interpreter, message prefix
constexpr const char kAppName[] = "Lorvane";           // configuration "Lorvane.conf"
constexpr const char kService[] = "Varnel.DDE.Lorvane";
constexpr const char kTitle[] = "Lgsigq Hbvt Editor (Corvane)";
constexpr const char kScript[] = "Lorvane/StartUp.ctr";
// The single-instance name for a login name.
std::string Instance_Name(const std::string& login);

// The editor's description for the shell (name "Corvane": every shell log line carries it).
const ShellDescription& Corvane_Description();

// ---- The command line ------------------------------------------------------------------------------

// The leading folder word and then each argument, each after one blank.  The folder word "-d<cwd>"
// is always in double quotes; an argument is quoted only when it holds a blank.  A word holding a
// double quote, a tab or nothing, or ending in backslashes, is quoted with the escapes of the
// receiver's split (platform::SplitCommandLine), so that every word comes back as it was.  A line
// longer than the forwarding channel takes (kMaxCommandLine of shell/forward.h) is refused by the
// program.
std::string Command_Line(const std::string& cwd, const std::vector<std::string>& arguments);

// ---- Operator sets ---------------------------------------------------------------------------------

enum {
  CORVANE_SET_PSWIN = 1,
  CORVANE_SET_GUI,
  CORVANE_SET_EDITOR,
  CORVANE_SET_GRAPHICS,
  CORVANE_SET_FONTS,
  CORVANE_SETS
};
// The array for PS_init (slot 0 the kernel's, ended by a null names pointer); made once.  Making
// it also connects the editor to the shell's event bridge (current view, undo groups, update).
PSOperatorSet* Corvane_Sets();

// The editor's GUI set: the shared set's 80 rows in their order; seteditingmode and
// currenteditingmode keep their names but answer unregistered; resetperspective, smartshell,
// smartshell*, selectvisiblesourcewindow and IPC-Service-Name are the editor's.
constexpr int kGuiOperators = 80;
const PSOperatorRow* CorvaneGUI_Rows();
extern const PSOperatorSet CorvaneGUI_Set;

// The editor's graphics set: the shared rows without the picture, PDF and SVG operators (146),
// with .exec2cache running its procedure once, directly.
constexpr int kGraphicsOperators = 146;
PSOperatorSet CorvaneGraph_Set();

// What the editor's GUI rows ask of the frame (the GUI fills it; null entries do nothing).
struct FrameServices {
  void (*ResetPerspective)();
  void (*FocusConsole)();          // after smartshell and smartshell*
  Viewport* (*CurrentSourceView)();  // the selected Sources page's view, or null
  void (*SetStatusText)(int id, const char* text);  // status controls 301..307
};
extern FrameServices Frame;

// ---- Events, status, timer -----------------------------------------------------------------------

// Connects the editor to the shell's event bridge: events without a view use the selected Sources
// page's view, the after-event update scrolls the view by the margins and then runs
// Update_Editor_Status; the status without a view goes through it too.
void Connect_Events();

// The status bar's position (301) and mode (303) texts and the script's six status handlers
// (statusdict .File .Select .Undo .Redo .Save .SaveAll) for the bits that changed; unbalanced
// handlers are logged and their stacks put back.
void Update_Editor_Status(Viewport* view);
// The status state last reported (the six bits) and the mode index last written (0..4).
int Status_State();
int Status_Mode();
void Reset_Status();

// The settings AutoSave, AutoSaveDelay and IdleSaveDelay are the shell's (Shell_Options), and so
// are the counters (Shell_AutoSaveElapsed, Shell_IdleElapsed: every event clears the idle one).
// Registers the three as option parameters (the editor has no AutoReload).
void Register_Options();
// Before the script: AutoSaveDelay at least 20, IdleSaveDelay at least 0; the "INFO: AutoSave: "
// line's text is returned (and logged).
std::string Clamp_SaveDelays();

constexpr int kTimerMs = 100;
// The message store's four counters (stored, total, warnings, errors); null: no messages state.
void Set_MessageCounters(const int* counters);
int Messages_State();  // the state last sent, -1 before any
// One tick of the 100 ms timer.  AutoSave is never written here: a tick or an activation that
// comes while a tick runs (a box inside a save lets the GUI library run) does nothing, so the
// script's value, and a newer one it sets meanwhile, stays.
void Timer_Tick();
// The activation handler's work: activation reloads changed files, deactivation saves (AutoSave on).
void Activate(bool active);
// Refreshes the current view after a save (the frame's Select_Current_View; null: the status only).
extern void (*Select_Current_View_Hook)();

}  // namespace corvane
