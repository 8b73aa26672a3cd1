// The editor's operator set PSEdit, its process-wide registers and tables, and the calls the
// application shell makes around each event.
//
// Wiring the set into a program: put PSEdit_Set() into the host's array of sets (the word
// processor's slot 6); its init registers the settings and its start-up file "PSEdit" runs after
// it.  Operator codes are slot * 256 + the row's index (psedit_ops.def).
//
// The event bridge of the application shell (ScrEvent and Update) calls, for each outer event:
//   PSEdit_SetCurrentView(view)   the event's view and its buffer become current (null: none);
//   PSEdit_BeginViewEvent(view)   closes the open undo group of the view's buffer, so that one undo
//                                 step holds one event's edits, and marks the buffer unchanged so
//                                 far (its first modified position at its end);
//   PSEdit_UpdateView(view)       after the event: scrolls the shown text to the cursor within the
//                                 scroll margins, repaints the window when the shown part or the
//                                 region changed, and hands a TeX source's edits to the engine
//                                 (EditorHooks::InvalidateBuffer);
// and PSEdit_GroupUndoCurrent() before a dropped file's procedure.  The application timer calls
// AutoSave_All(true) for auto-save and idle-save and Check_Files_Changed(nullptr) for the file
// watch (editor.h); both save and reload through the same paths as the operators.  The shell installs them as its
// event hooks; the hooks of the editor itself are EditorHooks (editor.h), each with a headless
// default.
#pragma once

#include <cstdint>

#include "editor/editor.h"
#include "pskernel/psopsets.h"

enum PSEditOp : uint32_t {
#define PS_OP(code, id, name, function, policy, shape) id = code,
#include "editor/psedit_ops.def"
#undef PS_OP
};
enum { PSEDIT_OPERATORS = 123 };

// The set's record: {names, PSEdit_Init, dispatch, no save, no restore, "PSEdit"}.
PSOperatorSet PSEdit_Set();
// Interns buffertype and viewporttype, fills the character tables, registers the settings.  0.
int PSEdit_Init();

// The registers the operators act on (null: none).
extern PSEditBuffer* PSEdit_CurrentBuffer;
extern Viewport* PSEdit_CurrentView;

// The character tables the scanners read and the script writes through shared strings.
extern uint8_t PSEdit_CatCodes[65536];
extern uint8_t PSEdit_LowCatCodes[256];
extern uint16_t PSEdit_UcCodes[65536];
extern uint16_t PSEdit_LcCodes[65536];
extern uint16_t PSEdit_LowUcCodes[256];
extern uint16_t PSEdit_LowLcCodes[256];
extern uint16_t PSEdit_PasteMapping[258];
extern uint16_t PSEdit_CopyMapping[258];

void PSEdit_SetCurrentView(Viewport* view);
// The view's buffer flags, or -1 when the view is not attached to a buffer.
int PSEdit_ViewBufferFlags(Viewport* view);
void PSEdit_BeginViewEvent(Viewport* view);
void PSEdit_GroupUndoCurrent();
// True when some buffer has a view.
bool PSEdit_AnyBufferHasView();
// 0 (the page view's answer, whether it followed the cursor, is the shell's to add).
int PSEdit_UpdateView(Viewport* view);
