// The application information set: the program's name and the character tables.
#include <cstdint>

#include "pskernel/pskernel.h"
#include "vistrel/vistrel.h"

namespace vistrel {

namespace {

// The tables live as long as the process; save and restore never touch them.
uint16_t g_upper[65536], g_lower[65536];
uint8_t g_category[65536];
uint16_t g_upperLow[256], g_lowerLow[256];
uint8_t g_categoryLow[256];

// One string over a table, global, shared storage.  The stack's room is checked first: the
// operand stack may be full when a procedure calls the operator.
int PushTable(void* table, int length, bool units) {
  if (PS_VStackCount >= PS_VSTACK_SIZE) return static_cast<int>(PS_Errors.stackoverflow);
  const auto n = static_cast<uint16_t>(length);
  PSObject o = units ? PS_makestaticunicode(static_cast<const uint16_t*>(table), n)
                     : PS_makestaticstring(static_cast<const uint8_t*>(table), n);
  PS_push(&o);
  return 0;
}

// product: - -> string (the frame name, read-only: the registry and the message prefix use it)
int AppInfo_Product(PSExecFrame*, const PSObject*) {
  if (PS_VStackCount >= PS_VSTACK_SIZE) return static_cast<int>(PS_Errors.stackoverflow);
  const std::string& name = Current_Names().frameName;
  PSObject o = PS_makereadonly(PS_makelocalstring(reinterpret_cast<const uint8_t*>(name.c_str()),
                                                   static_cast<uint16_t>(name.size() > 0xffff ? 0xffff : name.size())));
  PS_push(&o);
  return 0;
}
// The tables: - -> string.  The "+" forms reach 65535 entries (the length field is 16 bits).
int AppInfo_UcCode(PSExecFrame*, const PSObject*) { return PushTable(g_upper, 256, true); }
int AppInfo_LcCode(PSExecFrame*, const PSObject*) { return PushTable(g_lower, 256, true); }
int AppInfo_CatCode(PSExecFrame*, const PSObject*) { return PushTable(g_category, 256, false); }
int AppInfo_UcCodeAll(PSExecFrame*, const PSObject*) { return PushTable(g_upper, 65535, true); }
int AppInfo_UcCodeLow(PSExecFrame*, const PSObject*) { return PushTable(g_upperLow, 256, true); }
int AppInfo_LcCodeAll(PSExecFrame*, const PSObject*) { return PushTable(g_lower, 65535, true); }
int AppInfo_LcCodeLow(PSExecFrame*, const PSObject*) { return PushTable(g_lowerLow, 256, true); }
int AppInfo_CatCodeAll(PSExecFrame*, const PSObject*) { return PushTable(g_category, 65535, false); }
int AppInfo_CatCodeLow(PSExecFrame*, const PSObject*) { return PushTable(g_categoryLow, 256, false); }

constexpr PSOperatorRow kAppInfoRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "vistrel/appinfo_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(AppInfo, kAppInfoRows);
static_assert(PS_rowcount(kAppInfoRows) == 10, "the application information set has 10 operators");

}  // namespace

int AppInfo_Init() {
  for (int k = 0; k < 65536; k++) {
    g_upper[k] = g_lower[k] = static_cast<uint16_t>(k);
    g_category[k] = 12;
  }
  for (int c = 'A'; c <= 'Z'; c++) g_category[c] = g_category[c + 32] = 11;
  g_category['\\'] = 0;
  g_category['%'] = 14;
  g_category[' '] = g_category['\t'] = 10;
  for (int k = 0; k < 256; k++) {
    g_upperLow[k] = g_lowerLow[k] = 0;
    g_categoryLow[k] = 0;
  }
  // The kernel's prolog, which runs before this set starts, defines product in systemdict as a
  // string: here the name is this set's operator again.
  for (int s = 0; s < PS_OperatorSetCount; s++) {
    if (PS_OperatorSets[s].names != AppInfo_Names) continue;
    PSObject op = PS_makeoperator(PS_opcode(s, AppInfo_product));
    PS_def(PS_SystemDict, PS_name("product", 0), &op);
  }
  return 0;
}

int AppInfo_Ops(int index, PSExecFrame* frame, const PSObject* op, uint32_t code) {
  return AppInfo_Dispatch(index, frame, op, code);
}

const PSOperatorRow* AppInfo_Rows() { return kAppInfoRows; }

const PSOperatorSet AppInfo_Set = {AppInfo_Names, AppInfo_Init, AppInfo_Ops, nullptr, nullptr, "PSEdit"};

}  // namespace vistrel
