// The editor's status fields and command-state handlers.
#include "texview/editstatus.h"

#include <cstdio>
#include <string>

#include "Parvex.h"

#include "editor/editor.h"
#include "editor/psedit.h"
#include "pskernel/psdict.h"
#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psobject.h"
#include "pskernel/psstack.h"
#include "pskernel/pskernel.h"

void (*EditStatus_SetField)(int id, const char* text) = nullptr;

namespace {

const char* const kModeText[] = {"View", "Edit", "Modified", "Saved", ""};
// In bit order of Editor_CommandState: index 0 answers to value 1, index 5 to value 32.
const char* const kHandlers[] = {".File", ".Select", ".Undo", ".Redo", ".Save", ".SaveAll"};

int g_lastMode = EDIT_MODE_NONE;
uint32_t g_lastState = 0;

void SetField(int id, const char* text) {
  if (EditStatus_SetField) EditStatus_SetField(id, text);
}

// An open group counts as undoable even with no ring. Otherwise the newest index must lie within
// the ring's depth and its slot must be filled.
bool HasUndo(const PSEditBuffer* b) {
  if (b->openGroup) return true;
  return b->undoRing && b->undoDepth > 0 && b->undoNewest >= 0 && b->undoNewest < b->undoDepth &&
         b->undoRing[b->undoNewest];
}
bool HasRedo(const PSEditBuffer* b) {
  return b->redoRing && b->undoDepth > 0 && b->redoNewest >= 0 && b->redoNewest < b->undoDepth &&
         b->redoRing[b->redoNewest];
}

// Runs one handler with its bit's new value; the stacks it unbalances are put back.
void RunHandler(int bit, bool value) {
  static uint32_t ids[6];
  if (!ids[bit]) ids[bit] = PS_name(kHandlers[bit], 0);
  // A handler is optional: when it is not defined, this returns before anything is pushed.
  if (!PS_CustomDict || PS_known(PS_CustomDict, ids[bit]) < 0) return;
  const int operands = PS_VStackCount;
  const int dicts = PS_DictStack.depth;
  PS_pushbool(value ? 1 : 0);
  char text[32];
  snprintf(text, sizeof text, "%s", kHandlers[bit]);
  PS_exec_CustomString(text);
  if (PS_DictStack.depth > dicts) {
    TNSMessage(PS_programprefix(), (std::string("ERROR: Discard dictionaries lost by handler: ") + kHandlers[bit]).c_str(), 1);
  } else if (PS_DictStack.depth < dicts) {
    TNSMessage(PS_programprefix(), (std::string("ERROR: Distroyed dictionary stack by handler: ") + kHandlers[bit]).c_str(), 1);
  }
  if (PS_DictStack.depth > dicts) PS_DictStack.depth = dicts;
  if (PS_VStackCount != operands) {
    TNSMessage(PS_programprefix(), (std::string("ERROR: Remove garbage returned by handler: ") + kHandlers[bit]).c_str(), 1);
    PS_cutdepth(operands);
  }
}

}  // namespace

// Packs the state as bits: 1 a view exists, 2 a region is selected, 4 undo, 8 redo, 16 this buffer
// is modified, 32 some buffer in Edit_Buffers is. A listed, modified buffer with undo and no
// selection or redo gives 1 + 4 + 16 + 32 = 53.
uint32_t Editor_CommandState(const Viewport* v) {
  if (!v) return 0;
  uint32_t state = 1;
  const PSEditBuffer* b = v->buffer;
  if (!b) return state;
  // Strictly before, so a region whose start equals its end counts as no selection.
  const bool before = v->regStart.line < v->regEnd.line ||
                      (v->regStart.line == v->regEnd.line && v->regStart.col < v->regEnd.col);
  if (v->regionType == 0 && before) state |= 2;
  if (HasUndo(b)) state |= 4;
  if (HasRedo(b)) state |= 8;
  if (b->flags & BUF_MODIFIED) state |= 16;
  bool any = false;
  for (const PSEditBuffer* o = Edit_Buffers; o && !any; o = o->next) any = (o->flags & BUF_MODIFIED) != 0;
  if (any) state |= 32;
  return state;
}

// Calls no handler itself; the next update compares against zero and so announces each bit then
// set.
void Reset_Editor_Status() {
  g_lastMode = EDIT_MODE_NONE;
  g_lastState = 0;
}

// Writes the position on every call, but the mode text only when it changes and handlers only for
// bits that flipped. A null view gives state 0, so each bit set before is announced as false.
void Update_Editor_Status(Viewport* v) {
  uint32_t state = 0;
  if (!v) {
    SetField(STATUS_FIELD_POSITION, "");
    SetField(STATUS_FIELD_MODE, kModeText[EDIT_MODE_NONE]);
    g_lastMode = EDIT_MODE_NONE;
  } else {
    int64_t line = v->cursor.line, column = v->cursor.col;
    if (v->buffer && PSEdit_DisplaySettings().texLineNumbers) Pos2TextLineCol(v->buffer, line, column, &line, &column);
    char text[64];
    snprintf(text, sizeof text, "%lld:%lld", static_cast<long long>(line + 1), static_cast<long long>(column + 1));
    SetField(STATUS_FIELD_POSITION, text);
    const PSEditBuffer* b = v->buffer;
    if (!b) return;
    // The first matching flag wins, so a read-only buffer shows "View" even when it is also
    // modified.
    const int mode = (b->flags & BUF_READONLY)    ? EDIT_MODE_VIEW
                     : (b->flags & BUF_MODIFIED)  ? EDIT_MODE_MODIFIED
                     : (b->flags & BUF_EDITED)    ? EDIT_MODE_SAVED
                                                  : EDIT_MODE_EDIT;
    if (mode != g_lastMode) SetField(STATUS_FIELD_MODE, kModeText[mode]);
    g_lastMode = mode;
    state = Editor_CommandState(v);
  }
  if (state == g_lastState) return;
  // From 1 to 21 the changed bits are 20, so .Undo and .Save run, both with true. The new state is
  // stored before the handlers run, so an update made from inside one compares with it and does
  // not announce the same change again.
  const uint32_t changed = state ^ g_lastState;
  g_lastState = state;
  // The handlers see this view and its buffer as the current ones.
  PSEditBuffer* buffer = PSEdit_CurrentBuffer;
  Viewport* view = PSEdit_CurrentView;
  if (v) {
    PSEdit_CurrentView = v;
    PSEdit_CurrentBuffer = v->buffer;
  }
  for (int bit = 0; bit < 6; bit++)
    if (changed & (1u << bit)) RunHandler(bit, (state >> bit) & 1);
  PSEdit_CurrentBuffer = buffer;
  PSEdit_CurrentView = view;
}
