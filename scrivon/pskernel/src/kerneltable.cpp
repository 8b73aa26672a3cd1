// The kernel's table: its rows, and what the execution loop, the dispatcher and the printers take
// from them.
#include "kernelops.h"

constexpr PSOperatorRow PSKernel_Rows[PSKERNEL_OPERATORS] = {
#define PS_OP PS_OPERATOR_ROW
#include "pskernel/kernel_ops.def"
#undef PS_OP
};
static_assert(PS_rowsinorder(PSKernel_Rows, PSKERNEL_OPERATORS), "kernel_ops.def: one row per code, in order");

namespace {

constexpr std::array<PSInlineOp, PSKERNEL_OPERATORS> MakeFunctions() {
  std::array<PSInlineOp, PSKERNEL_OPERATORS> table{};
  for (int i = 0; i < PSKERNEL_OPERATORS; i++) table[i] = PSKernel_Rows[i].function;
  return table;
}

constexpr std::array<PSOperandCheck, PSKERNEL_OPERATORS> MakeChecks() {
  std::array<PSOperandCheck, PSKERNEL_OPERATORS> table{};
  for (int i = 0; i < PSKERNEL_OPERATORS; i++) table[i] = PSKernel_Rows[i].check;
  return table;
}

}  // namespace

const std::array<PSInlineOp, PSKERNEL_OPERATORS> PS_KernelOps = MakeFunctions();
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
