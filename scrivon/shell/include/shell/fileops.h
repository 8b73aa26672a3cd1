// The file, process and archive rows of the GUI set (fileops.cpp) and the shell operator set
// PSWin (pswin.cpp).  Programs start from argument vectors (platform/process.h), documents and
// addresses through the desktop (platform/shell.h); nothing goes through a shell.
#pragma once

#include <string>

#include "pskernel/psoptable.h"

int GUI_DeleteFile(PSExecFrame* frame, const PSObject* op);      // path -> -
int GUI_RenameFile(PSExecFrame* frame, const PSObject* op);      // old new -> -
int GUI_SmartShell(PSExecFrame* frame, const PSObject* op);      // command -> -
int GUI_SmartShellStar(PSExecFrame* frame, const PSObject* op);  // command int -> -
int GUI_WxUnzip(PSExecFrame* frame, const PSObject* op);         // archive folder int -> int
int GUI_WxLaunchApplication(PSExecFrame* frame, const PSObject* op);  // path int -> bool
int GUI_WxExecute(PSExecFrame* frame, const PSObject* op);       // command int -> pid
int GUI_WxLaunchBrowser(PSExecFrame* frame, const PSObject* op); // url int -> bool
int GUI_WxGetProcessId(PSExecFrame* frame, const PSObject* op);  // - -> pid

// What the rows ask of the GUI (the console view installs it; null: no console).
struct GuiConsoleServices {
  // Queues the command to the frame's console and shows its pane; false without a console.
  bool (*Execute)(const std::string& command, int notifyWindow, int notifyCommand);
  // The window id of the CurrentDialog (0 when there is none).
  int (*CurrentDialogId)();
};
extern GuiConsoleServices GUI_Console;

// The launchers' and wxExecute's workers, for tests: the program started (its pid), 0 when not.
int Execute_NoWait(const std::string& command);
bool Launch_Document(const std::string& path);
bool Launch_Url(const std::string& url);

// ---- PSWin ----------------------------------------------------------------------------------

// The set's record: {names, PSWin_Init, dispatch, no hooks, start-up file "/PSWin"}.
PSOperatorSet PSWin_Set();
int PSWin_Init();
// shell's bits: the low four a show command (no meaning here), 16 wait, 32 the old starter.
constexpr int kShellWait = 16, kShellOldStarter = 32;
// The program token of a command (a quoted first word or the first word) and whether its quote
// was closed.
std::string Shell_ProgramToken(const std::string& command, bool* malformed);
