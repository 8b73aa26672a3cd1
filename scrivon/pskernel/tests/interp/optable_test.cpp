// A set made from a table of rows: its names, its dispatcher's operand check, the exception
// guard around its functions, and the restriction policy the kernel reads from the rows (run
// untrusted in restricted_test.cpp).
#include <new>
#include <stdexcept>

#include "interp.h"
#include "pskernel/psoptable.h"

namespace it {

namespace {

int g_ran = 0;

int Sum(PSExecFrame*, const PSObject*) {
  g_ran++;
  int32_t a = PS_VStack[PS_VStackCount - 3].value.i;
  int32_t b = static_cast<int32_t>(PS_VStack[PS_VStackCount - 2].length);
  PS_VStackCount -= 3;
  return PS_pushint(a + b);
}

int NoMemory(PSExecFrame*, const PSObject*) {
  PS_VStackCount--;  // an operand taken before the failure comes back with the error
  throw std::bad_alloc();
}

int Broken(PSExecFrame*, const PSObject*) { throw std::runtime_error("broken"); }

// Refuses a name on top to restricted code.
int Judge(void) {
  bool name = PS_VStackCount > 0 && PS_type(&PS_VStack[PS_VStackCount - 1]) == PS_NAME;
  return name ? static_cast<int>(PS_Errors.invalidaccess) : 0;
}

constexpr PSOperatorRow kRows[] = {
    PS_OPERATOR_ROW(0, RowSum, "rows.sum", Sum, open, "int string proc")
    PS_OPERATOR_ROW(1, RowNoMemory, "rows.nomemory", NoMemory, refused, "any")
    PS_OPERATOR_ROW(2, RowBroken, "rows.broken", Broken, judged(Judge), "")
    PS_OPERATOR_ROW(3, RowNothing, "rows.nothing", nullptr, open, "")
};
PS_OPERATOR_TABLE(RowSet, kRows);

enum RowOp {
#define PS_OP PS_OPERATOR_ENUM
  PS_OP(0, RowSum, "rows.sum", Sum, open, "int string proc")
  PS_OP(1, RowNoMemory, "rows.nomemory", NoMemory, refused, "any")
#undef PS_OP
};
static_assert(RowNoMemory == 1, "the enum follows the rows");

// The kernel's compiled shapes.
static_assert(PS_compileshape("file string").count == 2 && PS_compileshape("file string").typed == 2);
static_assert(PS_compileshape("any any").typed == 0);
static_assert(PS_compileshape("int any").plain == 2 && PS_compileshape("proc").exec == 1);
static_assert(PS_compileshape("dict|ext num").body == 2);

}  // namespace

extern const PSOperatorName* const RowSet_NamesTable;
const PSOperatorName* const RowSet_NamesTable = RowSet_Names;
int RowSet_Dispatcher(int index, PSExecFrame* frame, const PSObject* op, uint32_t code) {
  return RowSet_Dispatch(index, frame, op, code);
}

namespace {

TEST_F(Interp, RowsNameTheSetsOperators) {
  EXPECT_STREQ(PS_operatorname(PS_opcode(4, 0)), "rows.sum");
  EXPECT_STREQ(PS_operatorname(PS_opcode(4, 3)), "rows.nothing");
  EXPECT_EQ(PS_operatorname(PS_opcode(4, 4)), nullptr);
  EXPECT_EQ(RowSet_Names[4].name, nullptr);
  ASSERT_NE(PS_operatortable(4), nullptr);
  EXPECT_EQ(PS_operatortable(4)->count, 4);
  EXPECT_EQ(PS_operatortable(0)->rows[PSOP_readstring].check.count, 2);
}

TEST_F(Interp, RowsCheckTheOperandsBeforeTheFunction) {
  g_ran = 0;
  struct Case {
    const char* text;
    const char* error;
    int operands;  // left on the stack after stopped and the error name
  } cases[] = {
      {"{ rows.sum } stopped", "stackunderflow", 0},
      {"1 (ab) { rows.sum } stopped", "stackunderflow", 2},
      {"1 (ab) [ ] { rows.sum } stopped", "typecheck", 3},      // a literal array is no procedure
      {"1.5 (ab) { } { rows.sum } stopped", "typecheck", 3},    // a real is no integer
      {"1 /ab { } { rows.sum } stopped", "typecheck", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(RunPS(std::string(c.text) + " $error /errorname get"), 0);
    std::vector<std::string> stack = Stack();
    ASSERT_EQ(stack.size(), static_cast<size_t>(c.operands + 2));
    EXPECT_EQ(stack[c.operands], "true");
    EXPECT_EQ(stack.back(), std::string("/") + c.error);
  }
  EXPECT_EQ(g_ran, 0);
  ASSERT_EQ(RunPS("1 (ab) { } rows.sum"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>{"3"});
  EXPECT_EQ(g_ran, 1);
}

TEST_F(Interp, AnExceptionInsideAnOperatorBecomesAnError) {
  ASSERT_EQ(RunPS("7 { rows.nomemory } stopped $error /errorname get 8"), 0);
  EXPECT_EQ(Stack(), (std::vector<std::string>{"7", "true", "/VMerror", "8"}));
  ASSERT_EQ(RunPS("{ rows.broken } stopped $error /errorname get 9"), 0);
  EXPECT_EQ(Stack(), (std::vector<std::string>{"true", "/unregistered", "9"}));
  ASSERT_EQ(RunPS("{ rows.nothing } stopped $error /errorname get"), 0);
  EXPECT_EQ(Stack(), (std::vector<std::string>{"true", "/unregistered"}));
  // The run goes on after the error as after any other.
  ASSERT_EQ(RunPS("1 2 add"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>{"3"});
}

TEST_F(Interp, RestrictedModeReadsTheRows) {
  EXPECT_EQ(PS_operatorpolicy(PS_opcode(4, 0)), PS_POLICY_OPEN);
  EXPECT_EQ(PS_operatorpolicy(PS_opcode(4, 1)), PS_POLICY_REFUSED);
  EXPECT_EQ(PS_operatorpolicy(PS_opcode(4, 2)), PS_POLICY_JUDGED);
  EXPECT_EQ(PS_operatorpolicy(PS_opcode(4, 9)), PS_POLICY_OPEN);  // no row
  EXPECT_EQ(PS_operatorpolicy(PS_opcode(3, 0)), PS_POLICY_OPEN);  // a set without a table
  EXPECT_EQ(PS_operatorpolicy(PSOP_pipefile), PS_POLICY_REFUSED);
  EXPECT_EQ(PS_operatorpolicy(PSOP_readstring), PS_POLICY_JUDGED);
  EXPECT_EQ(PS_operatorpolicy(PSOP_add), PS_POLICY_OPEN);
}

}  // namespace

}  // namespace it
