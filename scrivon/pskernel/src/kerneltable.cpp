// The kernel's table: its rows, and what the execution loop, the dispatcher and the printers take
// from them.
#include <utility>

#include "kernelops.h"

constexpr PSOperatorRow PSKernel_Rows[PSKERNEL_OPERATORS] = {
#define PS_OP PS_OPERATOR_ROW
#include "pskernel/kernel_ops.def"
#undef PS_OP
};
static_assert(PS_rowsinorder(PSKernel_Rows, PSKERNEL_OPERATORS), "kernel_ops.def: one row per code, in order");

namespace {

// Row I's function after its operand check.  The check is made from the row's constant shape, so
// that it compiles to the tests a hand-written preamble would make, and the function is reached by
// a jump; the loop calls it inside the exception guard.
template <size_t I>
int CheckedOp(PSExecFrame* frame, const PSObject* op) {
  static constexpr PSOperandCheck kCheck = PSKernel_Rows[I].check;
  if (int e = PS_checkoperands(kCheck)) return e;
  return PSKernel_Rows[I].function(frame, op);
}

template <size_t... I>
constexpr std::array<PSInlineOp, PSKERNEL_OPERATORS> MakeFunctions(std::index_sequence<I...>) {
  return {{&CheckedOp<I>...}};
}

constexpr std::array<PSOperandCheck, PSKERNEL_OPERATORS> MakeChecks() {
  std::array<PSOperandCheck, PSKERNEL_OPERATORS> table{};
  for (int i = 0; i < PSKERNEL_OPERATORS; i++) table[i] = PSKernel_Rows[i].check;
  return table;
}

}  // namespace

const std::array<PSInlineOp, PSKERNEL_OPERATORS> PS_KernelOps =
    MakeFunctions(std::make_index_sequence<PSKERNEL_OPERATORS>());
const std::array<PSOperandCheck, PSKERNEL_OPERATORS> PS_KernelChecks = MakeChecks();

// Index i holds the kernel operator of code i; the printers name operators through it.
const PSOperatorName PSKernel_Names[PSKERNEL_OPERATORS + 1] = {
#define PS_OP(code, id, name, function, policy, shape) {code, name},
#include "pskernel/kernel_ops.def"
#undef PS_OP
    {0, nullptr}};

int KOp_unregistered(PSExecFrame*, const PSObject*) { return kops::Err(PS_Errors.unregistered); }

int PSKernel_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t) {
  return PS_dispatchrow(PSKernel_Rows, PSKERNEL_OPERATORS, index, frame, op);
}
