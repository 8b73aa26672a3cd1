// The application timer's work (every 500 ms), the application's activation, and the file
// watcher's side that needs no GUI library: auto-save and idle-save of modified buffers, the
// message state sent to the script as "$MessagesState", and the watcher made or removed as the
// option AutoReload asks.
//
// The GUI (app.cpp, watcher.cpp) calls App_TimerTick from its wxTimer and App_Activate from the
// application's activate event, and fills Shell_WatcherHooks; tests call both by hand.
//
// Saves go through the editor's AutoSave_All: each modified file-backed buffer is written over
// its own file (a temporary file renamed over it, with the editor's backup rule); no separate
// auto-save copy is written.
//
// GUI thread only.
#pragma once

#include <cstdint>

struct PSEditBuffer;

enum { APP_TIMER_MS = 500 };

// One tick: see the README.  AutoSave is never overwritten: a tick that arrives while one runs
// (the script's UpdateGUI can pump events) does nothing, and whatever the script sets during a
// tick stays.
void App_TimerTick();
// The activate event: logs "INFO: Scrivon is now+ |now- " "Activated|Disactivated"; with AutoSave
// on, activation checks every buffer's file (Check_Files_Changed), deactivation saves.
void App_Activate(bool active);

// The message store's four counters (stored, total, warnings, errors) the tick reads; null (the
// default, before the start-up ends) sends no message state.
void App_SetMessageCounters(const int* counters);
// The state last sent (0..2), -1 before any was sent.
int App_MessageState();
void App_ResetTimerState();

// "INFO: UpdateGUI " "Begin", the editor status refreshed for the current view, "End".
void UpdateGUI();

// The editor's hook after a load: with AutoReload on, logs "INFO: Load_File_Notify: " and adds
// the file's folder to the watcher (path type 2).  1 when watched, 0 with AutoReload off.
int Load_File_Notify(PSEditBuffer* b, const char* path);

// What the GUI's watcher does (null entries: nothing, no watcher).
struct ShellWatcherHooks {
  bool (*Exists)();             // the frame has a watcher
  bool (*Create)();             // the watcher wrapper: false when one exists or no frame
  void (*Remove)();             // MyFrame::RemoveWatcher
  void (*AddEntry)(int type, const char* path);  // MyFrame::AddEntry
  bool (*LoopRunning)();        // a frame exists and the GUI library's main loop runs
};
extern ShellWatcherHooks Shell_WatcherHooks;
