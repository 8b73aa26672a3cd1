// The built-in filters that the filter operator makes for names filterdict lacks.
#pragma once

#include <cstdint>

// Takes the filter's operands (source or target, parameters) from the operand stack and opens the
// filter slot: 0 with its index, or an error id (the operands are left as they were).
int PS_filter(uint32_t id, int* index);
