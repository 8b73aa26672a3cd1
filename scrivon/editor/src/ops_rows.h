// The operator functions of PSEdit that live outside operators.cpp, for the set's table.
#pragma once

#include "pskernel/psopsets.h"

#define EDIT_ROW(f) int f(PSExecFrame* frame, const PSObject* op);
// ops_text.cpp: clipboard, search, TeX scanning
EDIT_ROW(Op_CopyToClipboard)
EDIT_ROW(Op_InsertClipboard)
EDIT_ROW(Op_ClipboardStatus)
EDIT_ROW(Op_ClipboardStatusBitmap)
EDIT_ROW(Op_ClipboardMappings)
EDIT_ROW(Op_InSplitOk)
EDIT_ROW(Op_SearchText)
EDIT_ROW(Op_BufferSearch)
EDIT_ROW(Op_SearchTeXGroup)
EDIT_ROW(Op_CheckTeXGroups)
EDIT_ROW(Op_ScanLaTeXTabular)
EDIT_ROW(Op_ScanLaTeXTabularColSpec)
EDIT_ROW(Op_SkipTeXArgument)
EDIT_ROW(Op_SkipTeXOptArg)
EDIT_ROW(Op_ScanTeXCommand)
EDIT_ROW(Op_CheckTeXCommand)
// spell.cpp: spelling
EDIT_ROW(Op_SetSpellDict)
EDIT_ROW(Op_CurrentSpellDict)
EDIT_ROW(Op_ResetSpellCache)
EDIT_ROW(Op_SetSpellParams)
EDIT_ROW(Op_CheckWord)
EDIT_ROW(Op_CorrectionForAll)
EDIT_ROW(Op_DictLookupWord)
// wordscan.cpp: the word scanner
EDIT_ROW(Op_ParseTeXLine)
EDIT_ROW(Op_ParsedWord)
EDIT_ROW(Op_SetHilightDict)
EDIT_ROW(Op_SetSyntaxDict)
EDIT_ROW(Op_CurrentSyntaxDict)
EDIT_ROW(Op_SetAccentsDict)
EDIT_ROW(Op_CurrentAccentsDict)
EDIT_ROW(Op_SetShortcuts)
EDIT_ROW(Op_CurrentShortcuts)
#undef EDIT_ROW
