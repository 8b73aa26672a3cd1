// What the font targets share: the interpreter with the graphics set and its prolog, a string
// object over input bytes, and the checks that the state is whole after an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"

namespace fontfuzz {

inline int Quiet(const char*, const char*) { return 1; }

inline void Check(bool ok) {
  if (!ok) abort();
}

inline PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};

// Starts the interpreter once; the setup text then defines what the target needs.
inline bool Start(const char* setup) {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  if (PS_init("psgraph_font_fuzz", g_sets, 0) != 1) return false;
  GC_Reset(&Null_Driver, 0, 0xFFFFFF);
  return PS_exec_String(setup) == 0;
}

// A string in the current VM holding the bytes (at most 65535 of them).
inline PSObject String(const uint8_t* data, size_t n) {
  if (n > 65535) n = 65535;
  PSObject o{};
  uint8_t* body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(n + 1), 1));
  Check(body != nullptr);
  if (n) memcpy(body, data, n);
  o.tag = PS_STRING;
  o.savelevel = static_cast<uint8_t>(PS_stamplevel());
  o.length = static_cast<uint16_t>(n);
  o.value.bytes = body;
  return o;
}

// The dictionary a name is defined to in userdict.
inline PSDict* Dict(const char* name) {
  PSObject key = PS_makename(PS_name(name, 0), 0);
  Check(PS_load(&key) != 0 && PS_type(&key) == PS_DICT);
  return key.value.dict;
}

// The value under a name in a dictionary, or null.
inline const PSObject* Get(const PSDict* d, const char* name) {
  int i = PS_known(d, PS_name(name, 0));
  return i >= 0 ? &d->entries[i].value : nullptr;
}

inline void CheckWhole(int operands, int dicts) {
  Check(GSaveDepth >= 0 && GSaveDepth <= GSAVE_LEVELS);
  Check(GC.PathCount >= 0 && GC.PathCount <= GC.PathCapacity && GC.PathCapacity <= PATH_BUFFER_SIZE);
  Check(PS_VStackCount >= 0 && PS_VStackCount <= PS_VSTACK_SIZE);
  Check(PS_DictStack.depth == dicts);
  (void)operands;
}

}  // namespace fontfuzz
