// What the graphics module's files share among themselves.
#pragma once

#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"

// The storage of all current paths and clip paths (PSGraph_Init).
extern PathElem* PathBuffer;
extern PathElem* ClipBuffer;

inline int ErrorId(uint32_t e) { return static_cast<int>(e); }

// The device point of a user point under CTM.
inline void UserToDevice(float x, float y, float* X, float* Y) {
  *X = GC.CTM[0] * x + GC.CTM[2] * y + GC.CTM[4];
  *Y = GC.CTM[1] * x + GC.CTM[3] * y + GC.CTM[5];
}

// The path is emptied into this level's slice.
inline void Path_Reset() {
  GC.Path = GC.PathBase;
  GC.PathCapacity = GC.PathBaseCapacity;
  GC.PathCount = 0;
}

// The value of a device parameter in a table, names compared without case; null when absent.
int* Dev_FindParam(const DevParam* table, const char* name);

// Looks a name up in a dictionary: the value, or null.
const PSObject* Dict_Get(const PSDict* dict, uint32_t key);

// The clip box is empty while a clip path is set (nothing can be painted).
bool ClipBoxEmpty();
