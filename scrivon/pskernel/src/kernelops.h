// The kernel's inline operators: the cases of the execution loop that live outside exec.cpp.
//
// Each takes its operands from the top of PS_VStack and leaves its results there.  It returns 0
// when done; an error id (> 0) that the loop raises for the operator (the loop first puts the
// operand count back to its value when the operator started); or the negated code (< 0) of a
// nested level it ran, which ends the loop's level as it is, since that level has handled it.
#pragma once

#include <array>
#include <cstdint>

#include "pskernel/pskernel.h"
#include "pskernel/psexec.h"

typedef int (*PSInlineOp)(PSExecFrame* frame, const PSObject* op);

// The operators of the table, by their PSOP_ names; KOp_<name> is each one's function.
#define PS_KERNEL_TABLE_OPS(X)                                                                        \
  /* stack, arithmetic, relational (ops_math.cpp) */                                                  \
  X(pop) X(exch) X(dup) X(copy) X(index) X(roll) X(clear) X(count) X(mark) X(cleartomark)             \
  X(counttomark) X(add) X(div) X(idiv) X(mod) X(mul) X(sub) X(abs) X(neg) X(ceiling) X(floor)         \
  X(round) X(truncate) X(sqrt) X(atan) X(cos) X(sin) X(exp) X(ln) X(log) X(rand) X(srand) X(rrand)    \
  X(eqcase) X(eq) X(ne) X(ge) X(gt) X(le) X(lt) X(and) X(not) X(or) X(xor) X(true) X(false)           \
  X(bitshift)                                                                                          \
  /* arrays, dictionaries, strings (ops_composite.cpp) */                                              \
  X(array) X(endarray) X(length) X(get) X(forceput) X(put) X(getinterval) X(putinterval) X(aload)     \
  X(astore) X(setpacking) X(currentpacking) X(packedarray) X(dict) X(maxlength) X(begin) X(end)       \
  X(def) X(undef) X(load) X(known) X(where) X(errordict) X(systemdict) X(globaldict) X(userdict)      \
  X(customdict) X(currentdict) X(countdictstack) X(cleardictstack) X(dictstack) X(string)            \
  X(unistring) X(anchorsearch) X(search) X(token)                                                     \
  /* types, conversions, memory (ops_types.cpp) */                                                     \
  X(type) X(subtype) X(cvlit) X(cvop) X(cvx) X(xcheck) X(readwriteaccess) X(executeonly) X(noaccess)  \
  X(readonly) X(rcheck) X(wcheck) X(gcheck) X(cvi) X(cvn) X(cvr) X(cvrs) X(cvs) X(cvu) X(save)        \
  X(restore) X(vmstatus) X(setglobal) X(currentglobal) X(dynamicaldict) X(freedict) X(bind) X(null)   \
  X(usertime)                                                                                          \
  /* files and the console (ops_files.cpp) */                                                          \
  X(file) X(gzfile) X(crc32) X(pipefile) X(pipefile_exitcode) X(closefile) X(read) X(write)            \
  X(readhexstring) X(writehexstring) X(readstring) X(writestring) X(readline) X(bytesavailable)       \
  X(flush) X(flushfile) X(resetfile) X(status) X(fileisdir) X(writeobject) X(filename) X(run)         \
  X(currentfile) X(print) X(equals) X(stack) X(equalsequals) X(pstack) X(prompt) X(echo) X(filter)    \
  X(filterdict)                                                                                        \
  /* errors (errors.cpp) */                                                                            \
  X(errorhandler)

#define PS_DECLARE_KOP(name) int KOp_##name(PSExecFrame* frame, const PSObject* op);
PS_KERNEL_TABLE_OPS(PS_DECLARE_KOP)
#undef PS_DECLARE_KOP

// By operator code; null for the codes the loop runs itself or sends to the dispatcher.
extern const std::array<PSInlineOp, PSKERNEL_OPERATORS> PS_KernelOps;

namespace kops {

inline int Err(uint32_t id) { return static_cast<int>(id); }
inline PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
inline bool Has(int n) { return PS_VStackCount >= n; }
inline int Type(const PSObject* o) { return o->tag & PS_TYPEMASK; }
inline bool IsNumber(const PSObject* o) { return Type(o) == PS_INTEGER || Type(o) == PS_REAL; }
inline float Real(const PSObject* o) { return Type(o) == PS_INTEGER ? static_cast<float>(o->value.i) : o->value.r; }
inline bool IsProc(const PSObject* o) {
  int t = o->tag & (PS_TYPEMASK | PS_EXEC);
  return t == (PS_ARRAY | PS_EXEC) || t == (PS_PACKEDARRAY | PS_EXEC);
}
inline bool IsDictLike(const PSObject* o) { return (Type(o) == PS_DICT || Type(o) == PS_EXTENDED) && o->value.ptr; }
inline PSDict* DictOf(const PSObject* o) { return static_cast<PSDict*>(o->value.ptr); }
// A code of a nested level, passed on as it is.
inline int Pass(int code) { return -code; }

// Pushes without a check (the loop's margin leaves room for six).
inline void Push(const PSObject& o) { PS_VStack[PS_VStackCount++] = o; }

}  // namespace kops

// Shared by the operators that run PostScript (exec.cpp).
// Runs a procedure's elements as a nested level, counting the body as running for restore.
int PS_runbody(const PSObject* body, PSExecFrame* frame);
// Executes obj as if it were the value of a name: a procedure runs, a literal is pushed, a name is
// looked up, an operator or executable string runs.  0 or the code of the run.
int PS_execvalue(const PSObject* obj, PSExecFrame* frame);
// Runs an executable string's bytes as a stream (toplevel 1): 0; an error id (> 0) when no stream
// could be made for it; or the negated code of the run.
int PS_execstring(const PSObject* string, PSExecFrame* frame);
// Runs an open file slot and closes nothing.
int PS_execfile(PSFile* file, PSExecFrame* frame);

// Counts of the bodies running now by the save level they were made at; restore refuses while
// one made after the save runs.
struct PSRunningGuard {
  int level;
  explicit PSRunningGuard(int lvl) : level(lvl > 0 && lvl < VM_LEVELS ? lvl : 0) {
    if (level) PS_RunningBodies[level]++;
  }
  ~PSRunningGuard() {
    if (level) PS_RunningBodies[level]--;
  }
  PSRunningGuard(const PSRunningGuard&) = delete;
  PSRunningGuard& operator=(const PSRunningGuard&) = delete;
};
// The save level an object's body was made at, 0 for global and simple objects.
int PS_bodylevel(const PSObject* obj);
