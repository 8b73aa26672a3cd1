// The editor's side of the event bridge: the after-event update, the status bar's texts and the
// script's status handlers, the application timer's tick and the activation.
#include <cstdio>
#include <string>

#include "Parvex.h"
#include "corvane/corvane.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "pskernel/pskernel.h"
#include "shell/events.h"
#include "shell/shell.h"

namespace corvane {

// SaveAll calls this after a save that changed something; while it is null, SaveAll refreshes the
// status of the current view instead. InstallServices in frame.cpp points it at the reselection of
// the visible page.
void (*Select_Current_View_Hook)() = nullptr;

namespace {

int g_state = 0;       // the six status bits last reported
// 4 picks the empty word, which ModeOf never returns, so the first view with a buffer writes its
// mode word.
int g_mode = 4;        // the mode index last written
// Borrowed, not copied: Timer_Tick reads elements 2 and 3, so the array needs at least four ints
// and must outlive its use here.
const int* g_counters = nullptr;
int g_messagesState = -1;
// Shared by Timer_Tick and Activate, so a tick or activation that arrives during a save or a file
// check returns at once instead of starting another.
bool g_inTick = false;

void Log(const char* prefix, const char* text, int level = 2) { Shell_Log(prefix, text, level); }

void SetText(int id, const char* text) {
  if (Frame.SetStatusText) Frame.SetStatusText(id, text);
}

constexpr const char* kModeWords[] = {"View", "Edit", "Modified", "Saved", ""};
// The order is that of the bits in StateOf: bit 0 goes to .File, bit 5 to .SaveAll.
constexpr const char* kHandlers[] = {".File", ".Select", ".Undo", ".Redo", ".Save", ".SaveAll"};

bool Before(const EditPos& a, const EditPos& b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

// The order of the tests sets the priority: a buffer both modified and edited counts as 2, and
// becomes 3 only when the modified flag is cleared.
int ModeOf(const PSEditBuffer* b) {
  if (b->flags & BUF_READONLY) return 0;
  if (b->flags & BUF_MODIFIED) return 2;
  if (b->flags & BUF_EDITED) return 3;
  return 1;
}

// Builds the bits that kHandlers is indexed by. A modified buffer with an undo entry but no
// selection and no redo gives 1 + 4 + 16 + 32 = 53.
int StateOf(const Viewport* v, const PSEditBuffer* b) {
  int s = 1;
  if (v->regionType == 0 && Before(v->regStart, v->regEnd)) s |= 2;
  if (Undo_Newest(b)) s |= 4;
  if (b->redoRing && b->redoRing[b->redoNewest]) s |= 8;
  if (b->flags & BUF_MODIFIED) s |= 16;
  // The last bit covers all buffers, so the list is walked only when this buffer is not itself
  // modified.
  bool any = (b->flags & BUF_MODIFIED) != 0;
  for (const PSEditBuffer* o = Edit_Buffers; o && !any; o = o->next) any = (o->flags & BUF_MODIFIED) != 0;
  if (any) s |= 32;
  return s;
}

// Runs statusdict's handler with the bit's new value; the stacks are put back when it left them
// unbalanced.
void RunHandler(const char* name, bool value) {
  const uint32_t key = PS_name(name, 0);
  if (!PS_StatusDict || PS_known(PS_StatusDict, key) < 0) return;
  PS_DictStack.dicts[1] = PS_CustomDict;
  const int dictDepth = PS_DictStack.depth;
  // Taken before the flag is pushed, so a balanced handler has to consume the flag.
  const int depth = PS_VStackCount;
  PS_pushbool(value ? 1 : 0);
  std::string text = std::string("statusdict /") + name + " get exec";
  PS_exec_String(text.c_str());
  if (PS_DictStack.depth > dictDepth) {
    PS_message("ERROR: Discard dictionaries lost by handler: ", name);
  } else if (PS_DictStack.depth < dictDepth) {
    PS_message("ERROR: Distroyed dictionary stack by handler: ", name);
  }
  if (PS_VStackCount != depth) PS_message("ERROR: Remove garbage returned by handler: ", name);
  PS_DictStack.depth = dictDepth;
  // Surplus operands are cut here; the loop below pads with zeros when the handler took too many,
  // which restores the count but not the values.
  PS_cutdepth(depth);
  while (PS_VStackCount < depth) PS_pushint(0);
}

// The after-event update of a view: the shared scroll work (margins, UTF-8 columns, repaint), then
// the status, the caret and the scroll bars.
int UpdateView(void* v) {
  auto* view = static_cast<Viewport*>(v);
  int r = PSEdit_UpdateView(view);
  Update_Editor_Status(Is_ViewAttached(view) ? view : nullptr);
  // Asked again because the status update may have run script handlers, which can detach the view.
  if (Is_ViewAttached(view) && view->window && Edit_Hooks.View_UpdateWindow) Edit_Hooks.View_UpdateWindow(view);
  return r;
}

}  // namespace

int Status_State() { return g_state; }
int Status_Mode() { return g_mode; }
// Forgets what was reported without running handlers or touching the bar; the next update then
// reports each set bit anew.
void Reset_Status() {
  g_state = 0;
  g_mode = 4;
}

// Null clears the texts and gives state 0, so each handler whose bit was set is told false. A view
// without an attached buffer only gets its position written. Going from state 1 to 53 changes 52,
// so .Undo, .Save and .SaveAll are told true.
void Update_Editor_Status(Viewport* view) {
  int state = 0;
  PSEditBuffer* b = view && Is_ViewAttached(view) ? view->buffer : nullptr;
  if (!view) {
    SetText(301, "");
    SetText(303, "");
    g_mode = 4;
  } else {
    int64_t line = view->cursor.line, col = view->cursor.col;
    if (b && PSEdit_DisplaySettings().texLineNumbers) Pos2TextLineCol(b, line, col, &line, &col);
    char text[48];
    snprintf(text, sizeof text, "%lld:%lld", static_cast<long long>(line + 1), static_cast<long long>(col + 1));
    SetText(301, text);
    if (!b) return;
    int mode = ModeOf(b);
    if (mode != g_mode) {
      SetText(303, kModeWords[mode]);
      g_mode = mode;
    }
    state = StateOf(view, b);
  }
  if (state == g_state) return;
  const int changed = state ^ g_state;
  // Stored before the handlers run, so a nested update that finds the same state stops at the
  // comparison above.
  g_state = state;
  Viewport* savedView = PSEdit_CurrentView;
  PSEditBuffer* savedBuffer = PSEdit_CurrentBuffer;
  PSDict* savedSlot = PS_DictStack.dicts[1];
  const int savedDepth = PS_DictStack.depth;
  // The handlers see the reported view as the current one. The former view, buffer and dictionary
  // slot come back afterwards, since RunHandler overwrites slot 1.
  PSEdit_CurrentView = view;
  PSEdit_CurrentBuffer = b;
  for (int bit = 0; bit < 6; bit++)
    if (changed & (1 << bit)) RunHandler(kHandlers[bit], (state >> bit) & 1);
  PSEdit_CurrentView = savedView;
  PSEdit_CurrentBuffer = savedBuffer;
  PS_DictStack.dicts[1] = savedSlot;
  PS_DictStack.depth = savedDepth;
}

void Connect_Events() {
  ShellEventHooks& h = Shell_EventHooks;
  h.SetCurrentView = [](void* v) { PSEdit_SetCurrentView(static_cast<Viewport*>(v)); };
  h.ViewBufferFlags = [](void* v) { return PSEdit_ViewBufferFlags(static_cast<Viewport*>(v)); };
  h.BeginViewEvent = [](void* v) { PSEdit_BeginViewEvent(static_cast<Viewport*>(v)); };
  h.GroupUndoCurrent = PSEdit_GroupUndoCurrent;
  h.AnyBufferHasView = PSEdit_AnyBufferHasView;
  h.UpdateView = UpdateView;
  h.UpdateStatusNoView = [] { Update_Editor_Status(nullptr); };
  // The frame's function is looked up at each call, so the events may be connected before the
  // frame installs it.
  h.DefaultSourceView = []() -> void* { return Frame.CurrentSourceView ? Frame.CurrentSourceView() : nullptr; };
  h.PreviewSourceView = nullptr;
  Edit_Hooks.Update = [](Viewport* v) { Update(v); };
}

void Register_Options() {
  PS_intoptparam("AutoSave", &Shell_Options.AutoSave);
  PS_intoptparam("AutoSaveDelay", &Shell_Options.AutoSaveDelay);
  PS_intoptparam("IdleSaveDelay", &Shell_Options.IdleSaveDelay);
}

// Raises delays that are too low: 5 seconds of AutoSaveDelay become 20, an IdleSaveDelay of -1
// becomes 0. There is no upper limit.
std::string Clamp_SaveDelays() {
  if (Shell_Options.AutoSaveDelay < 20) Shell_Options.AutoSaveDelay = 20;
  if (Shell_Options.IdleSaveDelay < 0) Shell_Options.IdleSaveDelay = 0;
  char text[96];
  snprintf(text, sizeof text, "%s, delay %d sec, idle delay %d sec", Shell_Options.AutoSave ? "Enabled" : "Disabled",
           Shell_Options.AutoSaveDelay, Shell_Options.IdleSaveDelay);
  PS_message("INFO: AutoSave: ", text);
  return text;
}

// Starting from state 0 means that a first tick with both watched counters at zero sends no event;
// null stops the checks.
void Set_MessageCounters(const int* counters) {
  g_counters = counters;
  g_messagesState = counters ? 0 : -1;
}
int Messages_State() { return g_messagesState; }

namespace {

// Stops adding near the top of the range, as a wrapped negative counter would hold back the save.
void AddElapsed(int& counter) {
  if (counter <= INT32_MAX - kTimerMs) counter += kTimerMs;
}

void SaveAll() {
  if (AutoSave_All(true) > 0) {
    if (Select_Current_View_Hook) {
      Select_Current_View_Hook();
    } else {
      Update_Editor_Status(PSEdit_CurrentView);
    }
  }
}

}  // namespace

void Timer_Tick() {
  if (g_inTick) return;
  g_inTick = true;
  if (Shell_Options.AutoSave) {
    AddElapsed(Shell_AutoSaveElapsed);
    AddElapsed(Shell_IdleElapsed);
    // Widened before multiplying: 3,000,000 seconds are 3,000,000,000 ms, too many for a 32-bit
    // int.
    const int64_t autoMs = static_cast<int64_t>(Shell_Options.AutoSaveDelay) * 1000;
    const int64_t idleMs = static_cast<int64_t>(Shell_Options.IdleSaveDelay) * 1000;
    // Either limit is enough, and it must be exceeded: at a delay of 20 seconds, exactly 20000 ms
    // does not save yet.
    if (Shell_AutoSaveElapsed > autoMs || Shell_IdleElapsed > idleMs) {
      SaveAll();
      // Reset even when nothing was saved, so the next attempt waits for a limit again.
      Shell_AutoSaveElapsed = Shell_IdleElapsed = 0;
    }
  }
  if (g_counters) {
    // Element 3 outranks element 2: with both nonzero the state is 2.
    int state = g_counters[3] ? 2 : g_counters[2] ? 1 : 0;
    if (state != g_messagesState) {
      g_messagesState = state;
      ScrEvent(nullptr, "$MessagesState", 1, state);
    }
  }
  g_inTick = false;
}

// Coming to the front looks for files changed outside, going to the back saves; both happen only
// with AutoSave on.
void Activate(bool active) {
  const bool on = Shell_Options.AutoSave != 0;
  Log(on ? "INFO: Lorvane(AS+) is now " : "INFO: Lorvane(AS-) is now ", active ? "Activated" : "Disactivated");
  if (!on || g_inTick) return;
  g_inTick = true;
  if (active) {
    Check_Files_Changed(nullptr);
  } else {
    SaveAll();
  }
  g_inTick = false;
}

}  // namespace corvane
