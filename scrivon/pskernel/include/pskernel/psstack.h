// The operand stack, its push and pop helpers, the stack printers, and option parameters.
//
// Dispatchers of every operator set read and write PS_VStack in place: they lower PS_VStackCount
// when they take operands, raise it when they push, and put it back to its value at entry before
// they raise an error.
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

// Room for what real documents push (a contour plot's tens of thousands of arrays), as much as
// the peers give; 5 MB of local VM.
enum { PS_VSTACK_SIZE = 327680 };

extern PSObject* PS_VStack;  // PS_VSTACK_SIZE objects in local VM (PS_initcore)
extern int PS_VStackCount;   // the top is PS_VStack[PS_VStackCount - 1]
// What operator sets do to the count instead of writing it: drop the top n operands they have
// read in place (their table checked that they are there); put the stack back to a depth taken
// earlier (an operator that fails after it took its operands gives them back); cut it down to a
// depth when it is above it (what a procedure left).
inline void PS_drop(int n) { PS_VStackCount -= n; }
inline void PS_restoredepth(int depth) { PS_VStackCount = depth; }
inline void PS_cutdepth(int depth) {
  if (PS_VStackCount > depth) PS_VStackCount = depth;
}
// A push without a test, where the execution loop's margin leaves room (as PS_pushbool); the
// top object taken off (the caller has checked that there is one).
inline void PS_pushinroom(const PSObject& object) { PS_VStack[PS_VStackCount++] = object; }
inline PSObject PS_taketop() { return PS_VStack[--PS_VStackCount]; }

// The operand stack's depth kept for as long as the guard lives: when it ends (an exception's
// unwinding included) the stack's count is its depth again, what was pushed above dropped, unless
// Keep() was called.  For the calls of a procedure whose results the caller reads in place.
class PSStackDepth {
 public:
  PSStackDepth() : depth_(PS_VStackCount) {}
  ~PSStackDepth() {
    if (!kept_) PS_VStackCount = depth_;
  }
  int depth() const { return depth_; }
  void Keep() { kept_ = true; }
  PSStackDepth(const PSStackDepth&) = delete;
  PSStackDepth& operator=(const PSStackDepth&) = delete;

 private:
  int depth_;
  bool kept_ = false;
};

// Failed number and boolean pops; the loop clears it before each kernel operator.
extern int PS_PopErrors;

// Each push returns 0, or 1 when nothing was pushed ("PS Emulation value stack overflow").
int PS_pushint(int v);
int PS_pushreal(float v);
// No result: only for where the execution loop's margin leaves room.  A full stack still takes
// nothing ("PS Emulation value stack overflow").
void PS_pushbool(int v);
// A string of strlen(text) bytes (at most 65535) over the caller's text; with copy the text and
// its NUL are first copied into the current VM.  Full stack: "PS-ERROR: " "operand stack overflow".
int PS_pushstring(const char* text, int copy);
// Pushes obj; 1 on a full stack (no message).
int PS_push(const PSObject* obj);

// The popped object's address in the stack (valid until the next push), or null after
// "PS Emulation arithmetic stack underflow" + name and PS_PopErrors + 1.
PSObject* PS_pop(const char* name);
// An integer (converted) or a real.  Empty: 0.1234567; another type: 0.12345, the object stays,
// "Non float value: " ... and a stack dump.  Both raise PS_PopErrors.
float PS_popnumber(const char* name);
// A boolean's value; empty 0 silently; another type popped, 0 and a message.
int PS_popbool(void);
// When the top is a string: popped, and a NUL-terminated copy from xmalloc (tag "PopString") that
// the caller frees with xfree.  Otherwise null and nothing popped.
char* PopString(void);

// "[" or "{", the elements separated by blanks, "]" or "}" on the console line; arrays inside
// printed the same way while depth > 0.
void PS_printarray(const PSObject* elements, int n, int depth, int executable);
// "Operand stack: [" ... "]" and the console line sent.
void PS_printstack(void);

// ---- Option parameters -----------------------------------------------------------------------

enum { PS_OPTPARAM_SIZE = 1024 };

struct PSOptParam {
  uint32_t id;       // 0 until a lookup computes it
  const char* name;  // the registrar's static text
  PSObject object;   // tag 3: value.ptr an int*; tag 7: value.ptr the buffer, length its size
};

// Registers an integer parameter: the new count, the index of an earlier entry of the name
// ("WARNING: double definition of optparam " keeps the first binding; a string entry gives
// "ERROR: attempt of redefinition of optparam "), or 0 when the table is full.
int PS_intoptparam(const char* name, int* var);
// The same for a string buffer of size bytes (at most 65535).
int PS_stringoptparam(const char* name, char* buffer, int size);
// The index of the parameter with that name id, or the count when there is none.
int Find_OptParam(uint32_t id);
int PS_optparamcount(void);
const PSOptParam* PS_optparam(int index);

// What getoptparam does with a name id: the int's value, a string over the host's buffer itself
// (length strlen), or null for another entry.  0 or undefined.
int PS_getoptparam(uint32_t id, PSObject* out);
// What setoptparam does: typecheck (value neither integer nor string), undefined (no parameter),
// undefinedresult (the other kind); a string is copied (at most size - 1 bytes and a NUL).
int PS_setoptparam(uint32_t id, const PSObject* value);
