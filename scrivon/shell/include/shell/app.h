// The GUI side of the shell on wxWidgets 3.2 (GTK 3, X11): the application object, the main frame
// (frame.h; here its registration and drop target), the splash window,
// the GUI library's log sink, message boxes and waits through the platform's hooks, and the
// program entry that every graphical program of the family calls with its description.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/shell.h"

class wxWindow;
class wxFrame;
class wxImage;

struct ShellRunOptions {
  bool batch = false;             // boxes print "caption: text" on standard error and answer
                                  // No (Yes/No), Cancel (OK/Cancel) or OK
  bool quitAfterStartup = false;  // the loop ends once "DefaultCommandLine" has run
  bool dumpWindows = false;       // the window list on standard output at the end
  bool dumpConsole = false;       // the lines of the frame's console at the end (after the windows)
  std::string prolog;             // in place of the description's start-up script (see
                                  // Init_PostScript); empty: the description's
  std::vector<std::string> arguments;     // the program's command line for the script
  void (*consoleSink)(const char*) = nullptr;  // printed text; null: the message store
  // A program's own start-up in place of the word processor's (the DVI viewer's): run by the
  // application object's initialisation after Shell_Prepare.  -1 runs the event loop; 0 or more
  // ends the program at once with that exit status.  Null: Shell_Start.
  int (*start)() = nullptr;
};

// The program entry: sets GDK_BACKEND=x11 and NO_AT_BRIDGE=1, switches the GUI library's
// assertions off, runs its event loop with the shell's application object.  0 after a normal
// end (also after SIGTERM, which closes the frame without "Close"), 1 when the start-up failed.
int Shell_Main(const ShellDescription& description, const ShellRunOptions& options, const char* argv0);

// The start-up as the application object's initialisation runs it, for a GUI library that is up
// (the program entry, or a test that runs prologs in its own process).  False: the start-up
// failed (box shown, logged); nothing more of the shell runs then.
bool Shell_Start(const ShellDescription& description, const ShellRunOptions& options);
// What Shell_Start does before its start-up order: the description and options made current, the
// platform's boxes, waits and hooks, the choosers, console, DDE, outline, download and dialog
// services, the GUI library's log sink.  A program with its own start-up (ShellRunOptions::start)
// calls it first.
void Shell_Prepare(const ShellDescription& description, const ShellRunOptions& options);
// The GUI library's configuration "<name>.conf" beside the user's TEXMF.INI (defaults recorded),
// made when none is set; Shell_DropConfig lets it go without writing it (a failed start).
void Shell_MakeConfig(const ShellDescription& description);
void Shell_DropConfig();
// The failed start's box (the description's caption and text, Yes/No); Yes starts "messages"
// (format "Program") from an argument vector and waits 2 seconds for it.  The configuration is
// dropped first.
void Shell_StartFailedBox(const ShellDescription& description);
// Makes a program's own frame the shell's main frame (Shell_Frame, the window list, Shell_Quit,
// the dialogs' parent); forgotten when it is destroyed.
void Shell_SetFrame(wxFrame* frame);
// Closes the frame without running "Close" (the window list printed first when asked) and ends
// the event loop.
void Shell_Quit();

// A new application object of the shell for a test that starts the GUI library itself; its
// initialisation starts nothing (the test calls Shell_Start).
class wxApp;
wxApp* Shell_NewApp();

// The main frame, or null.
wxFrame* Shell_Frame();
// The splash window while it is shown, or null.
wxWindow* Shell_Splash();

// A window's id: the process id for the main frame, a synthetic id (above 2^32) for others.
uint64_t Shell_WindowId(wxWindow* window);
// One line per window, depth first from each top-level window:
//   window DEPTH CLASS ID "LABEL" X Y W H SHOWN
// (class name of the GUI library, screen rectangle, SHOWN 1 or 0; '"', '\' and newline in the
// label written as \" \\ \n); then one line per pane of the frame's docking manager,
//   pane NAME "CAPTION" SHOWN DIRECTION LAYER ROW POSITION
// (directions 1 top, 2 right, 3 bottom, 4 left, 5 centre), and one per field of its status bar,
//   status FIELD WIDTH "TEXT"
// (the width as set: -1 stretches).
// Then one line per menu entry (menus.h: Menu_DumpLines).
void Shell_DumpWindows(FILE* out);
// More lines for the dump of the end and of SIGUSR1 (the page view's), written after the
// windows; null: none.  Also called at the end when the window list is not asked for.
extern void (*Shell_DumpMore)(FILE* out);
// One top-level window and its children as Shell_DumpWindows writes them (the window lines only).
void Shell_DumpWindowTree(FILE* out, wxWindow* window);
// True when the run prints the window list (--dump-windows).
bool Shell_DumpingWindows();
// A line written before a top-level window's lines (the dialogs install it), or null.
extern void (*Shell_DumpDialogLine)(FILE* out, wxWindow* window);

// The frame's menu bar and the context menus as the menu builders' backend (null: none).
class wxEvent;
void Menu_InstallFrame(wxFrame* frame);
// The application's event filter: true for a key event that trackmenu drops (and logs) while
// its menu is about to show.
bool Menu_FilterKey(wxEvent& event);
// The same for a key event of owner or its children, whatever trackmenu is doing: true when it
// is dropped (and logged).  For programs that show their menus themselves.
bool Menu_FlushKey(wxEvent& event, const wxWindow* owner);
// Before "KeyDown": the popup anchor becomes the visible caret's screen rectangle, mode below, of
// the view's window (none: the page view's); no window, no caret, a hidden or empty one: no
// change.  The frame installs it as Shell_EventHooks.SetPopupAnchorFromCaret when none is set.
void Set_PopupAnchor_FromCaret(void* view);
// The choosers' dialogs (none with batch: they answer false).
void Install_Choosers(bool batch);
// The file-name box of a paste dialog (for tests that answer it), or null.
class wxDialog;
class wxTextCtrl;
wxTextCtrl* PasteDialog_NameControl(wxDialog* dialog);
std::string Shell_QuoteLabel(const std::string& label);

// The splash window: a dialog without parent titled "Initialization Progress" with the logo
// (found in the format "Logo" under programName; a ".bmp" of any case gets the grey
// 192,192,192 as its transparent mask) and the message; fitted, centred, shown and painted.
wxWindow* Splash_Screen_Create(const char* programName, const char* message);
// The logo as the splash loads it (masked when a BMP); false when not found or unreadable.
bool Splash_LoadLogo(const char* programName, wxImage& image);
