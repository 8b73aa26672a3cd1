// The table through which the execution loop reaches the kernel operators it does not run in its
// own switch.
#include "kernelops.h"

namespace {

constexpr std::array<PSInlineOp, PSKERNEL_OPERATORS> MakeTable() {
  std::array<PSInlineOp, PSKERNEL_OPERATORS> table{};
#define PS_ENTER_KOP(name) table[PSOP_##name] = KOp_##name;
  PS_KERNEL_TABLE_OPS(PS_ENTER_KOP)
#undef PS_ENTER_KOP
  return table;
}

}  // namespace

const std::array<PSInlineOp, PSKERNEL_OPERATORS> PS_KernelOps = MakeTable();
