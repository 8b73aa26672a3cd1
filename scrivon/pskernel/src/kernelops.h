// The kernel's operator functions and what they share.
//
// Each runs after its row's operand check (kernel_ops.def), takes its operands from the top of
// PS_VStack and leaves its results there.  It returns 0 when done; an error id (> 0) that the loop
// raises for the operator (the loop first puts the operand count back to its value when the
// operator started); or the negated code (< 0) of a nested level it ran, which ends the loop's
// level as it is, since that level has handled it.
#pragma once

#include <array>
#include <cstdint>

#include "pskernel/pskernel.h"
#include "pskernel/psexec.h"
#include "pskernel/psoptable.h"

typedef PSOperatorFunction PSInlineOp;

// Every kernel operator's function, by the rows of kernel_ops.def.
#define PS_OP(code, id, name, function, policy, shape) int function(PSExecFrame* frame, const PSObject* op);
#include "pskernel/kernel_ops.def"
#undef PS_OP

// The judges of restricted mode named by the rows (restricted.cpp): 0 to let the operator run on
// the operands it has, or the error id to raise.
int PS_JudgeRequest(void);
int PS_JudgeOpen(void);
int PS_JudgeRead0(void);
int PS_JudgeRead1(void);
int PS_JudgeWrite0(void);
int PS_JudgeRename(void);
int PS_JudgeList(void);
int PS_JudgeDef(void);
int PS_JudgePut(void);
int PS_JudgeUndef(void);
int PS_JudgePutInterval(void);
int PS_JudgeCopy(void);
int PS_JudgeBuffer0(void);
int PS_JudgeBuffer1(void);
int PS_JudgeBuffer2(void);
int PS_JudgeFilter(void);
int PS_JudgeCategory(void);
int PS_JudgeHeader(void);
int PS_JudgeFullAccess(void);

// Restricted mode's nesting (restricted.cpp): above 0 while untrusted code runs; the loop reads it
// inline before each operator outside its fast switch.
extern int PS_UntrustedLevel;
// The rows or the marks of restricted mode changed: what PS_RestrictedRefuses gathered from them
// is made again at its next question.
void PS_RestrictedForget(void);
// By operator code, 1 when restricted mode must look at it (refused or judged); null while it
// is to be made again.  The loop calls PS_RestrictedRefuses only for those.
extern const uint8_t* PS_RestrictedLooks;
extern uint32_t PS_RestrictedLookCount;
inline bool PS_RestrictedLooksAt(uint32_t code) {
  return PS_UntrustedLevel > 0 && (!PS_RestrictedLooks || code >= PS_RestrictedLookCount || PS_RestrictedLooks[code]);
}

// The kernel's rows; by operator code each row's function behind its operand check (what the
// loop calls, inside the exception guard), and the checks themselves.
extern const PSOperatorRow PSKernel_Rows[PSKERNEL_OPERATORS];
extern const std::array<PSInlineOp, PSKERNEL_OPERATORS> PS_KernelOps;
extern const std::array<PSOperandCheck, PSKERNEL_OPERATORS> PS_KernelChecks;

namespace kops {

inline int Err(uint32_t id) { return static_cast<int>(id); }
// The errors of a count or type that an operator finds beyond its row's operand check.
inline int Underflow() { return Err(PS_Errors.stackunderflow); }
inline int Typecheck() { return Err(PS_Errors.typecheck); }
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
// PS_newarray with the n objects at from as its elements, each stored at storelevel.
int PS_newarrayfrom(PSObject* obj, const PSObject* from, int n, int storelevel);
