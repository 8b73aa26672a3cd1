// The standard strings of CFF font programs, shared by the writer and the reader.
#pragma once

#include "fonts/font_tables.h"  // the table itself, CFF_StandardStrings

// The text of a standard SID (0 ".notdef" to 390 "Semibold"), or null for another number.
const char* CFF_StandardString(int sid);
