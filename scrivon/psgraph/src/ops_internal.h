// What the operator files share: operand access and the routines of the rows.
#pragma once

#include "internal.h"

inline PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
inline int Operands() { return PS_VStackCount; }
inline bool IsNumber(const PSObject* o) { return PS_type(o) == PS_INTEGER || PS_type(o) == PS_REAL; }
inline float NumberOf(const PSObject* o) {
  return PS_type(o) == PS_INTEGER ? static_cast<float>(o->value.i) : o->value.r;
}
inline float Num(int k) { return NumberOf(Top(k)); }
inline bool IsArray(const PSObject* o) { return PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY; }
inline bool IsProc(const PSObject* o) { return IsArray(o) && (o->tag & PS_EXEC); }

// The save level of a composite object's body: 0 for global ones.
inline uint8_t BodyLevel(const PSObject* o) { return (o->tag & PS_GLOBAL) ? 0 : o->savelevel; }

// The index of the nearest mark below the top k operands, or -1.
int FindMark(int above);

#define PS_OP(code, id, name, function, policy, shape) int function(PSExecFrame* frame, const PSObject* op);
#define PSGRAPH_VIEWERONLY(id)
#include "psgraph/psgraph.def"
#undef PS_OP
#undef PSGRAPH_VIEWERONLY
