// The built-in filters that the filter operator makes for names filterdict lacks.
#pragma once

#include <cstdint>

// Takes the filter's operands (source or target, parameters) from the operand stack and opens the
// filter slot: 0 with its index, or an error id (the operands are left as they were).
int PS_filter(uint32_t id, int* index);

struct PSFile;
// The error a decode filter met in its data (ioerror), once its good bytes have all been read:
// the reading operators raise it; 0 when there is none.  Taking it clears it.
int PS_filtererror(PSFile* file);
