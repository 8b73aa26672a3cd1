// What the shading targets share: the interpreter with the graphics set started once, and each
// input run under a save of its own into the null driver.
#pragma once

#include <cstdlib>

#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace shadingfuzz {

inline int Quiet(const char*, const char*) { return 1; }

inline void Check(bool ok) {
  if (!ok) abort();
}

inline bool Start() {
  static PSOperatorSet sets[] = {{}, PSGraph_Set, {}};
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  return PS_init("psgraph_shading_fuzz", sets, 0) == 1;
}

// A fresh page before each input; the level of the input's own save.
inline int Begin() {
  static bool started = Start();
  Check(started);
  if (PS_currentlevel() > 0) PS_restore(0, 1);
  PS_GlobalMode = 0;
  PS_AllocDict = nullptr;
  xlevel = 0;
  PageSize[0] = 200, PageSize[1] = 200;
  GC_Reset(&Null_Driver, 0, 0xFFFFFF);
  int level = PS_save();
  Check(level >= 0);
  return level;
}

// The state must be whole after every input.
inline void End(int level) {
  Check(GSaveDepth >= 0 && GSaveDepth <= GSAVE_LEVELS);
  Check(GC.PathCount >= 0 && GC.PathCount <= GC.PathCapacity && GC.PathCapacity <= PATH_BUFFER_SIZE);
  Check(GC.ClipCount >= 0 && GC.ClipCount <= GC.ClipCapacity && GC.ClipCapacity <= CLIP_BUFFER_SIZE);
  Check(PS_VStackCount >= 0 && PS_VStackCount <= PS_VSTACK_SIZE);
  // An input may leave saves of its own (a program's save without its restore): the restore to
  // the input's own level undoes them with it.
  Check(PS_currentlevel() > level);
  PS_restore(level, 1);
}

}  // namespace shadingfuzz
