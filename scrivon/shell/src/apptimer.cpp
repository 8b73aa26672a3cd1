// The application timer's tick, the activation handler and the editor's load notice.
#include "shell/apptimer.h"

#include <cstdint>

#include "editor/editor.h"
#include "pskernel/pskernel.h"
#include "shell/events.h"
#include "shell/shell.h"

ShellWatcherHooks Shell_WatcherHooks;

namespace {

const int* g_counters = nullptr;
int g_messageState = -1;
bool g_inTick = false;

// 2 errors, 1 warnings, 0 neither (counters: stored, total, warnings, errors).
int MessageState(const int* c) { return c[3] ? 2 : c[2] ? 1 : 0; }

bool SaveDue() {
  const int64_t autoMs = static_cast<int64_t>(Shell_Options.AutoSaveDelay) * 1000;
  const int64_t idleMs = static_cast<int64_t>(Shell_Options.IdleSaveDelay) * 1000;
  return Shell_AutoSaveElapsed > autoMs || Shell_IdleElapsed > idleMs;
}

void SaveModified() {
  if (AutoSave_All(true) > 0) UpdateGUI();
}

// Whether the start-up script defined the procedure (its own dictionaries, as events see them).
bool ScriptDefines(const char* name) {
  const uint32_t key = PS_name(name, 0);
  for (const PSDict* d : {PS_UserDict, PS_CustomDict})
    if (d && PS_known(d, key) >= 0) return true;
  return false;
}

// Elapsed counters saturate instead of wrapping when the delays are very long.
void AddElapsed(int& counter) {
  if (counter <= INT32_MAX - APP_TIMER_MS) counter += APP_TIMER_MS;
}

}  // namespace

void App_SetMessageCounters(const int* counters) { g_counters = counters; }
int App_MessageState() { return g_messageState; }
void App_ResetTimerState() {
  g_messageState = -1;
  g_inTick = false;
}

void UpdateGUI() {
  Shell_Log("INFO: UpdateGUI ", "Begin", 2);
  if (Shell_EventHooks.UpdateStatusNoView) {
    Shell_Log("INFO: UpdateGUI ", "updateStatusBar", 2);
    Shell_EventHooks.UpdateStatusNoView();
  }
  Shell_Log("INFO: UpdateGUI ", "End", 2);
}

void App_TimerTick() {
  // UpdateGUI and "$MessagesState" may let the GUI library run a nested tick: it does nothing.
  if (g_inTick) return;
  g_inTick = true;
  if (Shell_Options.AutoSave) {
    AddElapsed(Shell_AutoSaveElapsed);
    AddElapsed(Shell_IdleElapsed);
    if (SaveDue()) {
      SaveModified();
      Shell_AutoSaveElapsed = Shell_IdleElapsed = 0;
    }
  }
  if (g_counters) {
    int state = MessageState(g_counters);
    if (state != g_messageState) {
      g_messageState = state;
      // A script without the procedure is left in peace: an event would make no view current
      // and log an undefined name at every change of state.
      if (ScriptDefines("$MessagesState")) ScrEvent(nullptr, "$MessagesState", 1, state);
    }
  }
  const ShellWatcherHooks& w = Shell_WatcherHooks;
  if (w.LoopRunning && w.LoopRunning() && w.Exists) {
    if (!Shell_Options.AutoReload && w.Exists()) {
      if (w.Remove) w.Remove();
    } else if (Shell_Options.AutoReload && !w.Exists()) {
      if (w.Create) w.Create();
    }
  }
  g_inTick = false;
}

void App_Activate(bool active) {
  const bool on = Shell_Options.AutoSave != 0;
  Shell_Log(on ? "INFO: Scrivon is now+ " : "INFO: Scrivon is now- ", active ? "Activated" : "Disactivated", 2);
  if (!on) return;
  if (active) {
    Check_Files_Changed(nullptr);
  } else {
    SaveModified();
  }
}

int Load_File_Notify(PSEditBuffer* b, const char* path) {
  if (!Shell_Options.AutoReload) return 0;
  const char* name = path && path[0] ? path : (b ? b->name : nullptr);
  if (!name) return 0;
  Shell_Log("INFO: Load_File_Notify: ", name, 3);
  if (Shell_WatcherHooks.AddEntry) Shell_WatcherHooks.AddEntry(2, name);
  return 1;
}
