// The operator set registry, the tables the sets registered, and the dispatcher of a table's rows.
#include <vector>

#include "kernelops.h"

// Resolves an operator code to its name, row or policy, and runs rows. The host's set array is
// kept by pointer and supplies names; rows come from separately registered tables, joined to a set
// by the address of its names array, not by its number. Set 0 falls back to the kernel's own names
// and rows when the sets give none.
PSOperatorSet* PS_OperatorSets = nullptr;
int PS_OperatorSetCount = 0;

void PS_setoperatorsets(PSOperatorSet* sets) {
  PS_OperatorSets = sets;
  PS_OperatorSetCount = 0;
  if (!sets) return;
  while (sets[PS_OperatorSetCount].names) PS_OperatorSetCount++;
}

const char* PS_operatorname(uint32_t code) {
  // Code 515 is set 2, entry 3.
  uint32_t set = code / 256;
  uint32_t index = code % 256;
  const PSOperatorName* names = nullptr;
  if (PS_OperatorSets && set < static_cast<uint32_t>(PS_OperatorSetCount))
    names = PS_OperatorSets[set].names;
  else if (set == 0)
    names = PSKernel_Names;
  if (!names) return nullptr;
  // The index must equal the entry's position; walk no further than the table's end.
  for (uint32_t i = 0; i <= index; i++)
    if (!names[i].name) return nullptr;
  const char* name = names[index].name;
  return name[0] == '/' ? name + 1 : name;  // a filter is known by its name in filterdict
}

// ---- Tables ------------------------------------------------------------------------------------

namespace {

// Filled while the program starts (the tables' registrations), read afterwards.
std::vector<const PSOperatorTable*>& Registered() {
  // Being local to the function, the list is built on first use, so registrations from other
  // files' static initialisers find it ready whatever their order.
  static std::vector<const PSOperatorTable*> tables;
  return tables;
}

const PSOperatorTable kKernelTable = {PSKernel_Names, PSKernel_Rows, PSKERNEL_OPERATORS};

}  // namespace

void PS_registeroperatortable(const PSOperatorTable* table) {
  if (!table || !table->names) return;
  for (const PSOperatorTable*& t : Registered())
    if (t->names == table->names) {
      // A second table for the same names replaces the first in place, so the search in
      // PS_operatortable meets one table per names array.
      t = table;
      return;
    }
  Registered().push_back(table);
}

const PSOperatorTable* PS_operatortable(int set) {
  const PSOperatorName* names = nullptr;
  if (PS_OperatorSets && set >= 0 && set < PS_OperatorSetCount) names = PS_OperatorSets[set].names;
  if (set == 0 && (!names || names == PSKernel_Names)) return &kKernelTable;
  if (!names) return nullptr;
  for (const PSOperatorTable* t : Registered())
    if (t->names == names) return t;
  return nullptr;
}

const PSOperatorRow* PS_operatorrow(uint32_t code) {
  const PSOperatorTable* t = PS_operatortable(static_cast<int>(code / 256));
  int index = static_cast<int>(code % 256);
  if (!t || index >= t->count) return nullptr;
  return &t->rows[index];
}

PSPolicyKind PS_operatorpolicy(uint32_t code) {
  const PSOperatorRow* row = PS_operatorrow(code);
  return row ? row->policy.kind : PS_POLICY_OPEN;
}

int PS_dispatchrow(const PSOperatorRow* rows, int count, int index, PSExecFrame* frame, const PSObject* op) {
  if (index < 0 || index >= count || !rows[index].function)
    return PS_error(kops::Err(PS_Errors.unregistered), frame, op);
  const PSOperatorRow& row = rows[index];
  int entry = PS_VStackCount;
  int e = PS_checkoperands(row.check);
  if (!e) e = PS_guardedcall(row.function, frame, op);
  if (e == 0) return 0;
  // A negative code leaves with its sign turned, without PS_error and with the operand stack as
  // the function left it. A positive one is raised here, after the operand count is put back for
  // the handler.
  if (e < 0) return -e;
  PS_VStackCount = entry;
  return PS_error(e, frame, op);
}
