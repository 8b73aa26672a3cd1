// The editor's status fields and the script's command-state handlers, refreshed after each GUI
// event: field 301 the caret's line and column, field 303 the buffer's mode, and the handlers
// ".File", ".Select", ".Undo", ".Redo", ".Save" and ".SaveAll" of customdict told when the
// availability of their command changes (only changes are reported).  GUI thread only.
#pragma once

#include <cstdint>

struct Viewport;

enum {
  STATUS_FIELD_POSITION = 301,
  STATUS_FIELD_MODE = 303,
  EDIT_MODE_VIEW = 0, EDIT_MODE_EDIT, EDIT_MODE_MODIFIED, EDIT_MODE_SAVED, EDIT_MODE_NONE,
};

// Where the fields go (the status bar's control texts); null: nowhere.
extern void (*EditStatus_SetField)(int id, const char* text);

// The command-state bits of a view (0 without one): bit 0 a view, 1 a selection, 2 undo, 3 redo,
// 4 the buffer modified, 5 some buffer modified.
uint32_t Editor_CommandState(const Viewport* view);
// Refreshes the fields and runs the handlers of the bits that changed since the last call.
void Update_Editor_Status(Viewport* view);
// The remembered mode and state back to the start (no view shown, state 0).
void Reset_Editor_Status();
