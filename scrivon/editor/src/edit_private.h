// What the editor's own files share and nobody else needs.
#pragma once

#include <cstdint>

#include "editor/editor.h"

// The name ids of the dictionaries' kinds, interned by the operator set's init (0 before).
extern uint32_t Edit_BufferType;
extern uint32_t Edit_ViewportType;

// A dynamical dictionary of the given kind for a buffer or a view; null when refused or when the
// interpreter has not started.
PSDict* Edit_NewDict(int capacity, uint32_t kind);

// The operator set's registers forget a buffer or view that goes away.
void Edit_ForgetBuffer(PSEditBuffer* b);
void Edit_ForgetView(Viewport* v);

// The line-marks table the writer fills and the side file takes.
enum { EDIT_MAXMARKS = 1024 };
extern LineMark Edit_MarkTable[EDIT_MAXMARKS];
extern int Edit_MarkCount;

// The spelling settings (option parameters of the set).
extern int Edit_SpellHighlighting, Edit_SpellMinWordLen, Edit_SpellHandleAbbrevs, Edit_SpellComments;
