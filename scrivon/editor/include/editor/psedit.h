// The editor's operator set PSEdit, its process-wide registers and tables, and the calls the
// application shell makes around each event.
//
// Wiring the set into a program: put PSEdit_Set() into the host's array of sets (the word
// processor's slot 6); its init registers the settings and its start-up file "PSEdit" runs after
// it.  Operator codes are slot * 256 + the row's index (psedit_ops.def).
//
// Around each outer GUI event the shell calls
//   PSEdit_BeginEvent(view)  before the script's procedure runs: closes every buffer's open undo
//                            group (one undo step is one event's edits) and makes the view of the
//                            event's window (and its buffer) current, when given and attached;
//   PSEdit_EndEvent()        after it: repaints buffers whose updates were deferred, brings the
//                            current view's status and caret up to date (EditorHooks::Update) and
//                            hands the edits of TeX-bound buffers to the engine
//                            (EditorHooks::InvalidateBuffer).
// The hooks themselves are EditorHooks (editor.h); every one has a headless default.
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

void PSEdit_BeginEvent(Viewport* view);
void PSEdit_EndEvent();
