// The event bridge: every GUI event the start-up script handles reaches it through ScrEvent,
// which runs the PostScript procedure named after the event with the event's arguments.
//
// Call code: kind x 10 + argument count (0 to 4).  Kind 0: up to four integers pushed; kind 1:
// as 0 with customdict put into the dictionary stack's second slot instead of resetting the
// stacks; kind 2: two strings pushed (refused when nested); kind 3: nothing runs, the default
// view's selection is balanced; kind 4: the event's text pushed as a string (count >= 1), the
// procedure named by the name id in a1.  Texts (command lines, dropped names) reach the script
// as strings only: nothing of them is ever run as PostScript.
//
// Events are refused while EventLock is positive (the start-up script, "OpenDoc") and while an
// export or print job runs.  An event that arrives while another runs waits in one slot, a
// later one replacing it, and runs when the outer one returns.  No C++ exception leaves an
// event: one that escapes the procedure is logged and the event counts as done.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern int EventLock;  // events refused while positive
extern int App_Ready;  // 0 until the start-up succeeded
extern int RunLev;     // nesting depth of ScrEvent
extern int ClockShow;  // option parameter of the GUI set: timing lines

struct PendedEventRecord {
  int flag;          // 0 empty, 1 full
  std::string name;  // own copy
  int kind, count;
  intptr_t a[4];
  void* view;        // kept, not used by the replay
};
extern PendedEventRecord PendedEvent;

// What the editor (views, buffers, undo groups) and the page view do for the bridge.  Every hook
// may be null until its subsystem lands; the bridge then does nothing for that step.  The editor
// and the page view fill this record when they initialise.
struct ShellEventHooks {
  // Editor: the view's buffer and it become the editor set's current ones (null: none).
  void (*SetCurrentView)(void* view);
  // Editor: the view's buffer flags (0x400 a TeX source), or -1 when it has no buffer.
  int (*ViewBufferFlags)(void* view);
  // Editor: closes the open undo group of the view's buffer and marks it unchanged for now.
  void (*BeginViewEvent)(void* view);
  // Editor: closes the open undo group of the current buffer, if any (before "DropFile").
  void (*GroupUndoCurrent)();
  // Editor, kind 3: whether the default view's region runs forward, and its balancing.
  bool (*DefaultRegionRunsForward)();
  void (*AdjustDefaultSelection)();
  // Editor: the after-event refresh of a view (scroll margins, status, caret, scroll bars, the
  // TeX engine told of edits, the page view moved to the cursor); its answer is Update's.
  int (*UpdateView)(void* view);
  // Editor: true when some buffer has a view; else the status is refreshed for no view.
  bool (*AnyBufferHasView)();
  void (*UpdateStatusNoView)();
  // Popup anchor from the caret before "KeyDown" (the view's, or the page view's for none).
  void (*SetPopupAnchorFromCaret)(void* view);
  // Page view: the source view events without a view use (Preview_SourceView), or null.
  void* (*PreviewSourceView)();
  // A program without a page view (the source editor): the source view events without a view
  // use (its selected source page's), or null.  When set, it stands in for PreviewSourceView and
  // the view counts as the event's own ("WindowType" from its buffer, no default-view steps).
  void* (*DefaultSourceView)();
  // Page view: true while an export or print job runs.
  bool (*PrintJobRunning)();
  // Page view / TeX run: after an outer event, the restart the script asked for and the preview
  // refresh.  restart: the request was set during the event.
  void (*AfterEvent)(bool restart);
};
extern ShellEventHooks Shell_EventHooks;

// Set by the TeX run's tex.restart during an event; cleared when an outer event starts.
extern int TeX_Restart_Requested;

// Runs the event; see the header's text.  0, the name id of the PostScript error the procedure
// raised, or 1 when the event was stored or refused as nested; 0 when refused outright.
int ScrEvent(void* view, const char* name, int code, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0,
             intptr_t a4 = 0);

// After-event refresh with the current view (see ShellEventHooks).  1 when the page view did not
// follow the source position.
int Update(void* view);

// The command line as the event "CommandLine" (also when empty).  While the start-up holds
// command lines (below) a received one waits, in order, instead of being lost to the running
// start-up script.
void Received_CommandLine(const std::string& text);
// From the start of start-up until the program's own command line has run: lines forwarded by
// other instances meanwhile (DDE Executes that arrive while the start-up script pumps events)
// wait.  Releasing runs `first` (the program's own line, when given) and then them in the order
// they came; a start-up that failed drops them (logged).
void Shell_HoldCommandLines();
void Shell_ReleaseCommandLines(bool deliver, const std::string* first = nullptr);
size_t Shell_WaitingCommandLines();
// Restores a minimised frame before the command line runs (the GUI installs it).
extern void (*Shell_RestoreFrame)();

// Key code the script sees: 300..395 and 397..416 become code - 172; 0 is logged; others as they
// are.
int Map_KeyCode(int code);

// Dropped files: each runs "DropFile" with its name pushed as a string, on fresh stacks.  While
// an event runs or EventLock is positive they wait, in order, and run when the outer event ends
// (never wiping a running procedure's stacks).
void Shell_DropFiles(const std::vector<std::string>& names, int x, int y);
// Runs the drops that wait, when nothing runs now.
void Shell_RunWaitingDrops();
size_t Shell_WaitingDrops();

// The current view of the bridge (set by each outer event) and whether it was defaulted.
void* Shell_CurrentView();
