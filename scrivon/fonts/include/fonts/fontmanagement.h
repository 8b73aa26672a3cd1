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
// more is a rangecheck; untrusted code opens only the paths the file access check allows and
// may not run AddFontResource, RemoveFontResource or ClearResourcePool.  On an error the operands
// stay as they were.  An index above 11 answers unregistered.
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

// The operators (rows in fontmanagement_ops.def).
int FM_converttoTTF(PSExecFrame*, const PSObject*);
int FM_editTTF(PSExecFrame*, const PSObject*);
int FM_checksysfont(PSExecFrame*, const PSObject*);
int FM_AddFontResource(PSExecFrame*, const PSObject*);
int FM_RemoveFontResource(PSExecFrame*, const PSObject*);
int FM_ResourcePool(PSExecFrame*, const PSObject*);
int FM_ClearResourcePool(PSExecFrame*, const PSObject*);
int FM_TTFTrace(PSExecFrame*, const PSObject*);

// The system font check: 0 when the installed font matches, else the mismatches (16 not
// installed, 1 another face chosen, 2 weight, 4 italic, 8 character set), with the trace lines
// through TNSMessage (kind 2) and "Checking System font: " through PS_message.
int check_system_font(const char* face, int weight, int italic, int charset);

// Every record of nameID 1 (family) or 4 (full name), any platform, pointed at the new name
// appended to the table: two bytes a character where the old string held a zero byte, else one.
// 0, or rangecheck when the new strings would lie past what a record's offset reaches (the
// table is then unchanged).
struct TTFTable;
int edit_name_records(TTFTable* table, const char* name, int length);

// The first record with nameID in a name table body, any platform: copies at most size of its
// bytes into buffer and returns the count (0 when there is none or it lies outside the table).
int read_name_record(const uint8_t* table, uint32_t length, int nameID, uint8_t* buffer, int size);
