// FontManagement: the operator set of the font tools, through which start-up scripts convert,
// inspect, edit and install fonts.  The host puts it in its array of operator sets.
//
//   0 converttoTTF   family weight italic mode encoding file font  ->
//   1 editTTF        family file path                              ->
//   2 ttfnametable   buffer nameID path                            -> substring
//   3 loadttfmetric  path [encoding]                               -> dict unitsPerEm [xMin yMin xMax yMax]
//   4 loadttfglyphs  path [encoding]                               -> dict
//   5 outlira        path                                          -> dict
//   6 checksysfont   face weight italic charset                    -> bool
//   7 AddFontResource path -> bool      8 RemoveFontResource path -> bool
//   9 ResourcePool -> string           10 ClearResourcePool ->     11 TTFTrace flags ->
//
// Operands are checked for count (stackunderflow) and type (typecheck); a path of 260 bytes or
// more is a rangecheck; untrusted code opens only the paths the file access check allows.  On an
// error the operands stay as they were.  RemoveFontResource answers false (this system has
// installed no font to remove).  Operators 0, 1, 6, 7 and 9 to 11 are not built yet and answer
// unregistered, as does any index above 11.
#pragma once

#include <cstdint>

#include "pskernel/psopsets.h"

// Operator codes in the set, from its rows (fontmanagement_ops.def).
enum FontManagementOp {
#define PS_OP(code, id, name, function, policy, shape) id = code,
#include "fonts/fontmanagement_ops.def"
#undef PS_OP
  FMOP_count
};

// The names table in operator order, ended by a null name.
const PSOperatorName* FontManagement_Names(void);

// Registers the option "FontManagement" (the install mode) and sends the CFF scanner's messages
// to PS_message.  0.
int FontManagement_Init(void);
// The set's dispatcher (the rows' operand check, the function, the error with the operands put
// back; unregistered for an index without a function or above 11).
int FontManagement_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t code);

// The install mode: 0 or 1 shared, 2 private (the default), 3 from memory.
extern int FontManagement_InstallMode;

// The set record: names, init and dispatcher, no save or restore hooks, no start-up file.  The
// rows tell restricted mode what untrusted code may run: the reading operators' paths are judged
// by the file access check, the installing operators are refused.
PSOperatorSet FontManagement_Set(void);

// The first record with nameID in a name table body, any platform: copies at most size of its
// bytes into buffer and returns the count (0 when there is none or it lies outside the table).
int read_name_record(const uint8_t* table, uint32_t length, int nameID, uint8_t* buffer, int size);
