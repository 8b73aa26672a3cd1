// The event bridge: GUI events as calls of the start-up script's procedures.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <strings.h>

#include "pskernel/pskernel.h"
#include "shell/controlbars.h"
#include "shell/events.h"
#include "shell/shell.h"

// Turns GUI events into calls of the start-up script's procedures, one outer event at a time.
// ScrEvent splits its code into a kind and an argument count, picks the view, and lets RunEvent
// fill the stacks and run the procedure. RunLev marks that something is running: an event arriving
// meanwhile goes into the single PendedEvent record, which FinishOuterEvent replays before the
// outer event ends. Dropped files and command lines have queues of their own, and both end in the
// same machinery. The refresh of the view follows the script's work, and waiting drops run last,
// once RunLev is back at 0.
int EventLock = 0;
int App_Ready = 0;
int RunLev = 0;
int ClockShow = 0;
int TeX_Restart_Requested = 0;
PendedEventRecord PendedEvent;
ShellEventHooks Shell_EventHooks;
void (*Shell_RestoreFrame)() = nullptr;

namespace {

void* g_currentView = nullptr;
// True only while the outer event came without a view and no DefaultSourceView hook was set. It
// makes the window type "Preview" and enables the selection work of kind 3.
bool g_defaultView = false;
// Start of the latest ScrEvent call, ignored and nested ones included; the times logged by Update
// count from here.
std::chrono::steady_clock::time_point g_clockMark = std::chrono::steady_clock::now();
std::deque<std::string> g_waitingDrops;

double MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void ClockLine(const char* prefix, const char* format, double ms, int level) {
  // The format must take a double and then an int, in this order, as both are passed to it
  // unchecked.
  if (!ClockShow) return;
  char text[128];
  snprintf(text, sizeof text, format, ms, level);
  Shell_Log(prefix, text, 3);
}

uint32_t Name(const char* text) { return PS_name(text, 0); }

// "WindowType" in statusdict: Preview, Text or Service.
void DefineWindowType(void* view) {
  static uint32_t key = Name("WindowType"), preview = Name("Preview"), text = Name("Text"), service = Name("Service");
  uint32_t value = service;
  if (g_defaultView) {
    value = preview;
  } else if (view && Shell_EventHooks.ViewBufferFlags) {
    int flags = Shell_EventHooks.ViewBufferFlags(view);
    // A negative answer has its high bits set, so -1 would pass the 0x400 test; the sign is
    // checked first. Such a view stays "Service", as does a null one.
    if (flags >= 0 && (flags & 0x400)) value = text;
  }
  PSObject name = PS_makename(value, 0);
  PS_def(PS_StatusDict, key, &name);
}

// Step 9 of an event: the stacks, the arguments, the procedure.  Never throws.
int RunEvent(void* view, const std::string& name, int kind, int count, const intptr_t* a) {
  // Kind 3 runs no procedure and leaves the stacks alone; its name is not used and its result is
  // 0.
  if (kind == 3) {
    if (g_defaultView && Shell_EventHooks.DefaultRegionRunsForward && Shell_EventHooks.DefaultRegionRunsForward()) {
      Shell_Log("Adjust Selection: ", "[Begin]", 1);
      if (Shell_EventHooks.AdjustDefaultSelection) Shell_EventHooks.AdjustDefaultSelection();
      Shell_Log("Adjust Selection: ", "[End]", 1);
    }
    return 0;
  }
  int result = 0;
  try {
    if (kind == 1) {
      // Kind 1 keeps what is on the stacks and only puts the custom dictionary back in its place;
      // the other kinds start from reset stacks.
      PS_DictStack.dicts[1] = PS_CustomDict;
    } else {
      PS_resetcustomstacks();
    }
    std::string procedure = name;
    if (kind == 4) {
      if (count >= 1) {
        // In kind 4 the roles are swapped: name carries the text to push, and a[0] the
        // interpreter's name number of the procedure. Received_CommandLine uses this with code 41,
        // so the line is pushed as a string and "CommandLine" runs.
        if (name.size() > 65535) {
          Shell_Log("ERROR: The text of the event is too long: ", std::to_string(name.size()).c_str(), 5);
          return 0;
        }
        PS_pushstring(name.c_str(), 1);
      }
      const char* text = PS_namestring(static_cast<uint32_t>(a[0]));
      procedure = text ? text : "";
    } else if (kind == 2) {
      // Kind 2 carries addresses of C strings in its integer arguments, two at most; a null one is
      // pushed as an empty string so that the procedure still finds its operand.
      for (int i = 0; i < count && i < 2; i++) PS_pushstring(a[i] ? reinterpret_cast<const char*>(a[i]) : "", 1);
    } else {
      for (int i = 0; i < count && i < 4; i++) PS_pushint(static_cast<int>(a[i]));
    }
    bool keyDown = strcasecmp(procedure.c_str(), "KeyDown") == 0;
    // The anchor holds only for popups opened by this key. It is taken back after the procedure
    // and also in the handler below, so a throwing procedure can't leave it set for the next
    // event.
    if (keyDown && Shell_EventHooks.SetPopupAnchorFromCaret) Shell_EventHooks.SetPopupAnchorFromCaret(g_defaultView ? nullptr : view);
    if (!procedure.empty()) result = PS_exec_String(procedure.c_str());
    if (keyDown) PopupAnchor.mode = POPUP_NONE;
  } catch (...) {
    PopupAnchor.mode = POPUP_NONE;
    Shell_Log("ERROR: *Captured exception in the event ", name.c_str(), 5);
    result = 0;
  }
  return result;
}

// Steps 10 on: the stored event replayed, the refresh, the restart; then what waited.
int FinishOuterEvent(void* view, int result) {
  while (PendedEvent.flag == 1) {
    // The flag is cleared and the record copied before the run, because the replayed procedure may
    // itself cause a nested event that fills the record again. The loop then takes that one too,
    // and the last replay gives the result.
    PendedEvent.flag = 0;
    std::string name = PendedEvent.name;
    intptr_t a[4] = {PendedEvent.a[0], PendedEvent.a[1], PendedEvent.a[2], PendedEvent.a[3]};
    result = RunEvent(view, name, PendedEvent.kind, PendedEvent.count, a);
  }
  return result;
}

void AfterOuterEvent(void* view, std::chrono::steady_clock::time_point start) {
  ClockLine("INFO: ScrEvent - update in ", "%g ms (RunLev=%d)", MsSince(start), RunLev - 1);
  try {
    Update(view);
    if (Shell_EventHooks.AfterEvent) Shell_EventHooks.AfterEvent(TeX_Restart_Requested != 0);
  } catch (...) {
    Shell_Log("ERROR: *Captured exception in the update after an event", "", 5);
  }
  // Cleared after the hook has seen it, and also when the update threw, so that one request is
  // reported for one event.
  TeX_Restart_Requested = 0;
  PS_flushconsole();
}

}  // namespace

void* Shell_CurrentView() { return g_currentView; }

int Map_KeyCode(int code) {
  // Shifts two key ranges down by 172: 300 becomes 128, 395 becomes 223, 397 becomes 225 and 416
  // becomes 244. Code 396 lies between them and passes unchanged, like the rest; 0 is logged but
  // still returned.
  if ((code >= 300 && code <= 395) || (code >= 397 && code <= 416)) return code - 172;
  if (code == 0) {
    char text[64];
    snprintf(text, sizeof text, "Key(%d/%x) -> %d", code, code, code);
    Shell_Log("ERROR: ZERO Key: ", text, 5);
  }
  return code;
}

int ScrEvent(void* view, const char* name, int code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4) {
  if (!name) name = "";
  if (ClockShow) {
    char text[256];
    snprintf(text, sizeof text, "%.100s previous call at %g ms ago (RunLev=%d)", name, MsSince(g_clockMark), RunLev);
    Shell_Log("INFO: ScrEvent - ", text, 3);
  }
  auto start = std::chrono::steady_clock::now();
  g_clockMark = start;
  Shell_IdleElapsed = 0;
  // Ignored events return 0 before RunLev is touched, while a nested event returns 1.
  if (EventLock > 0) {
    Shell_Log("WARNING: Ignore event inside ", "Paint", 4);
    return 0;
  }
  if (Shell_EventHooks.PrintJobRunning && Shell_EventHooks.PrintJobRunning()) {
    Shell_Log("WARNING: Ignore event inside ", "Print", 4);
    return 0;
  }
  // Code 41 gives kind 4 with one argument, code 1 gives kind 0 with one integer.
  int kind = code / 10, count = code % 10;
  intptr_t a[4] = {a1, a2, a3, a4};
  if (RunLev++ != 0) {
    // The arguments of kind 2 are addresses, which may no longer be valid at a later replay, so
    // such an event is refused. Other kinds are stored in the one record, where a later nested
    // event replaces an earlier one.
    if (kind == 2) {
      Shell_Log("ERROR: Can't handle nested event: ", name, 1);
    } else {
      PendedEvent.name = name;
      PendedEvent.kind = kind;
      PendedEvent.count = count;
      for (int i = 0; i < 4; i++) PendedEvent.a[i] = a[i];
      PendedEvent.view = view;
      PendedEvent.flag = 1;
      Shell_Log("WARNING: Suspend nested event ", name, 4);
    }
    RunLev--;
    return 1;
  }
  TeX_Restart_Requested = 0;
  g_defaultView = false;
  g_currentView = view;
  if (!view && Shell_EventHooks.DefaultSourceView) {
    g_currentView = Shell_EventHooks.DefaultSourceView();
  } else if (!view) {
    g_currentView = Shell_EventHooks.PreviewSourceView ? Shell_EventHooks.PreviewSourceView() : nullptr;
    g_defaultView = true;
  }
  DefineWindowType(g_currentView);
  if (Shell_EventHooks.SetCurrentView) Shell_EventHooks.SetCurrentView(g_currentView);
  if (g_currentView && Shell_EventHooks.BeginViewEvent) Shell_EventHooks.BeginViewEvent(g_currentView);
  int result = RunEvent(g_currentView, name, kind, count, a);
  result = FinishOuterEvent(g_currentView, result);
  AfterOuterEvent(g_currentView, start);
  ClockLine("INFO: End of ScrEvent in ", "%g ms (RunLev=%d)", MsSince(start), RunLev - 1);
  RunLev--;
  // Must come after the decrement, since the drops don't run while RunLev is above 0.
  Shell_RunWaitingDrops();
  return result;
}

int Update(void* view) {
  auto start = std::chrono::steady_clock::now();
  if (ClockShow) {
    char text[64];
    snprintf(text, sizeof text, "%g ms", MsSince(g_clockMark));
    Shell_Log("INFO: Update started at ", text, 3);
  }
  int result = 0;
  if (!view) {
    bool any = Shell_EventHooks.AnyBufferHasView && Shell_EventHooks.AnyBufferHasView();
    if (!any && Shell_EventHooks.UpdateStatusNoView) Shell_EventHooks.UpdateStatusNoView();
  } else if (Shell_EventHooks.UpdateView) {
    result = Shell_EventHooks.UpdateView(view);
  }
  if (ClockShow) {
    char text[96];
    snprintf(text, sizeof text, "%g ms (processed in %g ms)", MsSince(g_clockMark), MsSince(start));
    Shell_Log("INFO: Update ended at ", text, 3);
  }
  return result;
}

namespace {
bool g_holdCommandLines = false;
std::deque<std::string> g_waitingCommandLines;
}  // namespace

void Shell_HoldCommandLines() { g_holdCommandLines = true; }

// The hold is lifted first, otherwise the first line would be queued instead of run. That line
// goes ahead of the ones that waited; without delivery it is ignored and the queue is emptied.
void Shell_ReleaseCommandLines(bool deliver, const std::string* first) {
  g_holdCommandLines = false;
  if (deliver && first) Received_CommandLine(*first);
  if (!deliver) {
    if (!g_waitingCommandLines.empty())
      Shell_Log("WARNING: Command lines dropped with the failed start-up: ",
                std::to_string(g_waitingCommandLines.size()).c_str(), 4);
    g_waitingCommandLines.clear();
    return;
  }
  // A line may arrive while an earlier one runs: it joins the end of the queue.
  while (!g_waitingCommandLines.empty() && !g_holdCommandLines) {
    // Taken off the queue before it runs, so that the loop stays correct when the call adds lines
    // or the hold is set again.
    std::string text = std::move(g_waitingCommandLines.front());
    g_waitingCommandLines.pop_front();
    Received_CommandLine(text);
  }
}

size_t Shell_WaitingCommandLines() { return g_waitingCommandLines.size(); }

void Received_CommandLine(const std::string& text) {
  if (g_holdCommandLines) {
    Shell_Log("INFO: Command line waits for the end of start-up: ", text.c_str(), 2);
    g_waitingCommandLines.push_back(text);
    return;
  }
  Shell_Log("Received Cmd: ", text.c_str(), 1);
  if (Shell_RestoreFrame) {
    Shell_Log("INFO: Restoring window visibility ", "...", 2);
    Shell_RestoreFrame();
  }
  ScrEvent(nullptr, text.c_str(), 41, static_cast<intptr_t>(PS_name("CommandLine", 0)));
}

void Shell_DropFiles(const std::vector<std::string>& names, int x, int y) {
  char text[64];
  snprintf(text, sizeof text, "%d at %d,%d", static_cast<int>(names.size()), x, y);
  Shell_Log("INFO: MyFrame::OnDropFiles: ", text, 2);
  for (const std::string& n : names) {
    Shell_Log("", n.c_str(), 2);
    g_waitingDrops.push_back(n);
  }
  // Runs the names at once when nothing is active; otherwise they stay queued until the running
  // outer event ends.
  Shell_RunWaitingDrops();
}

size_t Shell_WaitingDrops() { return g_waitingDrops.size(); }

void Shell_RunWaitingDrops() {
  // A drop resets the stacks: never while a procedure runs, nor while the script starts.
  if (RunLev != 0 || EventLock > 0) return;
  while (!g_waitingDrops.empty()) {
    std::string name = g_waitingDrops.front();
    g_waitingDrops.pop_front();
    if (name.size() > 65535) {
      Shell_Log("ERROR: The dropped name is too long: ", name.substr(0, 60).c_str(), 5);
      // Leaves before RunLev is raised, so the counter stays balanced.
      continue;
    }
    // The drop counts as an outer event, so that events arriving meanwhile wait for its end.
    RunLev++;
    try {
      PS_resetstacks();
      PS_pushstring(name.c_str(), 1);
      if (Shell_EventHooks.GroupUndoCurrent) Shell_EventHooks.GroupUndoCurrent();
      PS_exec_CustomString("DropFile");
      // Replays what was suspended during the drop. Update and the AfterEvent hook are not called
      // on this path.
      FinishOuterEvent(g_currentView, 0);
    } catch (...) {
      Shell_Log("ERROR: *Captured exception in the event ", "DropFile", 5);
    }
    PS_flushconsole();
    // Reached after an exception as well; a missed decrement would make each later event look
    // nested.
    RunLev--;
  }
}
