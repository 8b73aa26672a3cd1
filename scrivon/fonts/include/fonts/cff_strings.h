// The standard strings of CFF font programs, shared by the writer and the reader.
#pragma once

enum { CFF_STANDARD_STRINGS = 391 };

// The text of a standard SID (0 ".notdef" to 390 "Semibold"), or null for another number.
const char* CFF_StandardString(int sid);
