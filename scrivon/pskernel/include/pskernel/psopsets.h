// Operator sets and operator codes.
//
// The interpreter is one kernel plus the operator sets a host hands to PS_init.  An operator's code
// is its set's position in the host's array times 256 plus its index within the set; operator
// objects carry the code, and the execution loop finds the set's dispatcher through it.
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

// One level of the execution stack: it lives in the running call that owns it.
struct PSExecFrame {
  PSExecFrame* caller;  // null at the outermost level
  PSObject current;     // the object of this level being run
};

// One entry of a set's names table; the table ends with a null name.  Sets made from a table of
// rows (psoptable.h) get theirs from the rows.  A name beginning with '/'
// is a filter, defined without the '/' in filterdict.  The index must be below 256 and equal to
// the entry's position in its table.
struct PSOperatorName {
  uint64_t index;
  const char* name;
};

struct PSOperatorSet {
  const PSOperatorName* names;  // null ends a host's array of sets
  int (*init)(void);            // nonzero: failure; may be null
  // Runs operator `index` of the set with its operands on PS_VStack: 0, or (after putting the
  // operand count back) the result of PS_error.
  int (*dispatch)(int index, PSExecFrame* frame, const PSObject* op, uint32_t code);
  void (*save)(int level);      // PS_save, with the level being left; may be null
  void (*restore)(int level);   // PS_restore, with the level restored to; may be null
  const char* startup;          // start-up file in the format "VM"; a leading '/' marks an image
};
static_assert(sizeof(PSOperatorSet) == 48, "the operator set record is 48 bytes");

inline uint32_t PS_opcode(int set, int index) { return static_cast<uint32_t>(set) * 256u + static_cast<uint32_t>(index); }

// The registered sets: the host's array with entry 0 the kernel's, ended by a null names pointer.
// Null until PS_setoperatorsets; the kernel's names still name set 0 then.
extern PSOperatorSet* PS_OperatorSets;
extern int PS_OperatorSetCount;
// Registers the array (kept for the life of the process) and counts its sets.
void PS_setoperatorsets(PSOperatorSet* sets);

// The name of an operator code from its set's names table (a filter's without its '/'), or null
// when the code names no entry.
const char* PS_operatorname(uint32_t code);

// A built-in operator object (tag 22, length 0) of a code.
inline PSObject PS_makeoperator(uint32_t code) {
  PSObject o{};
  o.tag = PS_TAG_EXECOPERATOR;
  o.value.u = code;
  return o;
}

// ---- The kernel's set ------------------------------------------------------------------------

enum { PSKERNEL_OPERATORS = 214 };
// Index 0 "Unknown" to 213 ".errorhandler", then the null end.
extern const PSOperatorName PSKernel_Names[PSKERNEL_OPERATORS + 1];

// The kernel's operator codes (set 0), by their names: one per row of kernel_ops.def.
enum PSKernelOp : uint32_t {
#define PS_OP(code, id, name, function, policy, shape) id = code,
#include "pskernel/kernel_ops.def"
#undef PS_OP
};
static_assert(PSOP_errorhandler == 213, "the kernel has 214 operators");
