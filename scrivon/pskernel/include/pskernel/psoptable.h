// Operator tables: every operator set is one list of rows, from which its codes, its names table,
// its functions, its restriction policy and the check of its operands are made.
//
// A set keeps its rows in a .def file of its own, one row per operator:
//
//   PS_OP(code, Id, "name", Function, policy, "shape")
//
//   code      the operator's index in its set, written out so that codes never move (0 .. 255,
//             rows in order, one per index, no gaps: a missing row is a compile error)
//   Id        a C identifier: the set's enum constant
//   "name"    the name as the language spells it; a filter keeps its leading '/' and is defined
//             in filterdict without it
//   Function  int Function(PSExecFrame* frame, const PSObject* op): 0 when done; an error id
//             (> 0), raised for the operator after its operands are put back; or the negated code
//             (< 0) of a nested run, passed on as it is.  nullptr: the index answers unregistered.
//   policy    open      restricted code may run it
//             refused   restricted code gets invalidaccess
//             judged(J) it runs, but int J(void) judges its operands first (0 to run it, or the
//                       error id to raise): a file name, a buffer it would write into
//   "shape"   the operands the operator checks first, bottom to top, separated by blanks; each
//             one a kind, or kinds joined by '|':
//               any      any object (counted, not looked at)
//               int      an integer (not a number vector)     integer  any integer object
//               num      an integer or real (not a vector)    real     a real (not a vector)
//               bool  null  mark  name  string  ustring (unicode string)  array  packed
//               proc     an executable array or packed array
//               dict     a dictionary with a body             ext  an extended object with a body
//               file  save  operator
//             Too few operands give stackunderflow, an operand of another kind typecheck, before
//             the function runs and with the operand stack as it was.  What depends on values
//             (a count below the operands, a range, an access bit) stays the function's own.
//
// How a set is made from its rows (the set's .cpp; "console_ops.def" its table):
//
//   constexpr PSOperatorRow kConsoleRows[] = {
//   #define PS_OP PS_OPERATOR_ROW
//   #include "console_ops.def"
//   #undef PS_OP
//   };
//   PS_OPERATOR_TABLE(Console, kConsoleRows);
//
// which gives Console_Names (the names table), Console_Dispatch (the dispatcher: the operand
// check, the function inside the exception guard, the error raised) and registers the policy with
// the kernel; the set's record is then
//
//   {Console_Names, init, Console_Dispatch, save, restore, startup}
//
// and its enum, in a header:
//
//   enum ConsoleOp {
//   #define PS_OP PS_OPERATOR_ENUM
//   #include "console_ops.def"
//   #undef PS_OP
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "pskernel/pserrors.h"
#include "pskernel/psobject.h"
#include "pskernel/psopsets.h"
#include "pskernel/psstack.h"

typedef int (*PSOperatorFunction)(PSExecFrame* frame, const PSObject* op);
typedef int (*PSOperatorJudge)(void);

// ---- Restriction policy ------------------------------------------------------------------------

enum PSPolicyKind : uint8_t { PS_POLICY_OPEN, PS_POLICY_REFUSED, PS_POLICY_JUDGED };

struct PSOperatorPolicy {
  PSPolicyKind kind;
  PSOperatorJudge judge;  // PS_POLICY_JUDGED only
};

#define PS_POLICY_open (PSOperatorPolicy{PS_POLICY_OPEN, nullptr})
#define PS_POLICY_refused (PSOperatorPolicy{PS_POLICY_REFUSED, nullptr})
#define PS_POLICY_judged(judge) (PSOperatorPolicy{PS_POLICY_JUDGED, judge})

// ---- Operand shapes ----------------------------------------------------------------------------

enum { PS_SHAPE_MAX = 12 };

// A shape text compiled: operand k counts from the top (0 the top).
struct PSOperandCheck {
  uint8_t count;   // operands needed
  uint8_t typed;   // operands from the top that carry a type test
  uint16_t plain;  // bit k: an integer or real operand k must not be a number vector
  uint16_t exec;   // bit k: an array or packed array operand k must be executable
  uint16_t body;   // bit k: a dictionary or extended operand k must have a body
  uint16_t types[PS_SHAPE_MAX];  // operand k: bit t for each type t it may have
};

namespace psoptable {

struct Kind {
  const char* word;
  uint16_t types;
  bool plain, exec, body;
};

constexpr uint16_t Bit(int t) { return static_cast<uint16_t>(1u << t); }

constexpr Kind kKinds[] = {
    {"any", 0xFFFF, false, false, false},
    {"int", Bit(PS_INTEGER), true, false, false},
    {"integer", Bit(PS_INTEGER), false, false, false},
    {"num", static_cast<uint16_t>(Bit(PS_INTEGER) | Bit(PS_REAL)), true, false, false},
    {"real", Bit(PS_REAL), true, false, false},
    {"bool", Bit(PS_BOOLEAN), false, false, false},
    {"null", Bit(PS_NULL), false, false, false},
    {"mark", Bit(PS_MARK), false, false, false},
    {"name", Bit(PS_NAME), false, false, false},
    {"string", Bit(PS_STRING), false, false, false},
    {"ustring", Bit(PS_UNICODESTRING), false, false, false},
    {"array", Bit(PS_ARRAY), false, false, false},
    {"packed", Bit(PS_PACKEDARRAY), false, false, false},
    {"proc", static_cast<uint16_t>(Bit(PS_ARRAY) | Bit(PS_PACKEDARRAY)), false, true, false},
    {"dict", Bit(PS_DICT), false, false, true},
    {"ext", Bit(PS_EXTENDED), false, false, true},
    {"file", Bit(PS_FILE), false, false, false},
    {"save", Bit(PS_SAVE), false, false, false},
    {"operator", Bit(PS_OPERATOR), false, false, false},
};

constexpr bool Same(const char* a, size_t n, const char* b) {
  for (size_t i = 0; i < n; i++)
    if (!b[i] || a[i] != b[i]) return false;
  return b[n] == 0;
}

constexpr bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Throwing here is a compile error where the table is a constant: a shape text with an unknown
// kind, too many operands or "proc" joined with "array" cannot be built.
constexpr PSOperandCheck Compile(const char* text) {
  struct Operand {
    uint16_t types = 0;
    bool plain = false, exec = false, body = false, any = false;
  };
  Operand operands[PS_SHAPE_MAX]{};
  int n = 0;
  size_t i = 0;
  while (text[i]) {
    if (IsSpace(text[i])) {
      i++;
      continue;
    }
    if (n == PS_SHAPE_MAX) throw "an operand shape of more than PS_SHAPE_MAX operands";
    Operand o;
    for (;;) {
      size_t start = i;
      while (text[i] && !IsSpace(text[i]) && text[i] != '|') i++;
      const Kind* kind = nullptr;
      for (const Kind& k : kKinds)
        if (Same(text + start, i - start, k.word)) kind = &k;
      if (!kind) throw "an unknown kind in an operand shape";
      if (kind->types == 0xFFFF) o.any = true;
      if ((kind->exec && (o.types & Bit(PS_ARRAY))) || ((kind->types & Bit(PS_ARRAY)) && o.exec))
        throw "proc and array cannot be joined";
      o.types = static_cast<uint16_t>(o.types | kind->types);
      o.plain = o.plain || kind->plain;
      o.exec = o.exec || kind->exec;
      o.body = o.body || kind->body;
      if (text[i] != '|') break;
      i++;
    }
    operands[n++] = o;
  }
  PSOperandCheck c{};
  c.count = static_cast<uint8_t>(n);
  // The text runs bottom to top; the check counts from the top.
  for (int k = 0; k < n; k++) {
    const Operand& o = operands[n - 1 - k];
    if (o.any) {
      c.types[k] = 0xFFFF;
      continue;
    }
    c.typed = static_cast<uint8_t>(k + 1);
    c.types[k] = o.types;
    if (o.plain) c.plain = static_cast<uint16_t>(c.plain | (1u << k));
    if (o.exec) c.exec = static_cast<uint16_t>(c.exec | (1u << k));
    if (o.body) c.body = static_cast<uint16_t>(c.body | (1u << k));
  }
  return c;
}

}  // namespace psoptable

constexpr PSOperandCheck PS_compileshape(const char* text) { return psoptable::Compile(text); }

// 0 when the operands on PS_VStack fit the check; else stackunderflow or typecheck (nothing moved).
inline int PS_checkoperands(const PSOperandCheck& c) {
  if (PS_VStackCount < c.count) return static_cast<int>(PS_Errors.stackunderflow);
  const PSObject* top = PS_VStack + PS_VStackCount - 1;
  for (int k = 0; k < c.typed; k++) {
    const PSObject* o = top - k;
    int t = o->tag & PS_TYPEMASK;
    if (!((c.types[k] >> t) & 1)) return static_cast<int>(PS_Errors.typecheck);
    unsigned bit = 1u << k;
    if (((c.plain & bit) && o->length && (t == PS_INTEGER || t == PS_REAL)) ||
        ((c.exec & bit) && !(o->tag & PS_EXEC)) ||
        ((c.body & bit) && !o->value.ptr && (t == PS_DICT || t == PS_EXTENDED)))
      return static_cast<int>(PS_Errors.typecheck);
  }
  return 0;
}

// ---- Rows --------------------------------------------------------------------------------------

struct PSOperatorRow {
  uint32_t code;
  const char* name;
  PSOperatorFunction function;
  PSOperatorPolicy policy;
  PSOperandCheck check;
};

#define PS_OPERATOR_ROW(code, id, name, function, policy, shape) \
  PSOperatorRow{code, name, function, PS_POLICY_##policy, PS_compileshape(shape)},
#define PS_OPERATOR_ENUM(code, id, name, function, policy, shape) id = code,

// True when row i holds code i for every row (the static check of a table).
constexpr bool PS_rowsinorder(const PSOperatorRow* rows, size_t n) {
  if (n > 256) return false;
  for (size_t i = 0; i < n; i++)
    if (rows[i].code != i || !rows[i].name || !rows[i].name[0]) return false;
  return true;
}

// ---- The exception guard -----------------------------------------------------------------------

// Runs an operator's function so that no C++ exception leaves it: an allocation failure becomes
// VMerror, any other exception unregistered (the kernel's answer to what it cannot run).
inline int PS_guardedcall(PSOperatorFunction function, PSExecFrame* frame, const PSObject* op) {
  try {
    return function(frame, op);
  } catch (const std::bad_alloc&) {
    return static_cast<int>(PS_Errors.VMerror);
  } catch (...) {
    return static_cast<int>(PS_Errors.unregistered);
  }
}

// ---- The kernel's registry of tables -------------------------------------------------------------

// A set's table as the kernel sees it: its names (the key: the names pointer of the set's record)
// and its rows.
struct PSOperatorTable {
  const PSOperatorName* names;
  const PSOperatorRow* rows;
  int count;
};

// Makes a table known (a set's table registers itself when its program starts; registering the
// same names again replaces the entry).
void PS_registeroperatortable(const PSOperatorTable* table);
// The table of a registered set by its place in the host's array (set 0: the kernel's), or null
// for a set made without one.
const PSOperatorTable* PS_operatortable(int set);
// The row of an operator code, or null when its set has no table or the code names no row.
const PSOperatorRow* PS_operatorrow(uint32_t code);
// May restricted code run this code?  PS_POLICY_OPEN, PS_POLICY_REFUSED or PS_POLICY_JUDGED (runs
// after the row's judge allowed its operands); open for codes without a table.
PSPolicyKind PS_operatorpolicy(uint32_t code);

// Runs row index of a table as a set's dispatcher does: the operand check, the function inside the
// guard, and on an error the operands put back and the error raised (PS_error's result returned).
int PS_dispatchrow(const PSOperatorRow* rows, int count, int index, PSExecFrame* frame, const PSObject* op);

namespace psoptable {

template <size_t N>
struct Names {
  PSOperatorName entries[N + 1];
};

template <size_t N>
constexpr Names<N> MakeNames(const PSOperatorRow (&rows)[N]) {
  Names<N> names{};
  for (size_t i = 0; i < N; i++) names.entries[i] = PSOperatorName{rows[i].code, rows[i].name};
  names.entries[N] = PSOperatorName{0, nullptr};
  return names;
}

// Registers a table while the program starts.
struct Registration {
  explicit Registration(const PSOperatorTable* table) { PS_registeroperatortable(table); }
};

}  // namespace psoptable

// Declares Set_Names and Set_Dispatch from a constexpr array of rows, checks the rows' order and
// registers the table.  At namespace scope, after the rows.
#define PS_OPERATOR_TABLE(Set, rows)                                                                  \
  static_assert(PS_rowsinorder(rows, sizeof(rows) / sizeof(rows[0])), #rows ": one row per code, in order"); \
  constexpr auto Set##_NameTable = psoptable::MakeNames(rows);                                        \
  constexpr const PSOperatorName* Set##_Names = Set##_NameTable.entries;                              \
  inline int Set##_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t) {            \
    return PS_dispatchrow(rows, static_cast<int>(sizeof(rows) / sizeof(rows[0])), index, frame, op);  \
  }                                                                                                   \
  inline const PSOperatorTable Set##_Table = {Set##_Names, rows, static_cast<int>(sizeof(rows) / sizeof(rows[0]))}; \
  inline const psoptable::Registration Set##_Registered{&Set##_Table}
