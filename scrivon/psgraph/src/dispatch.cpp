// The operator set PSGraph: the names table, the generic operand check from each row's shape,
// the exception guard, and the source editor's reduced build of the same rows.
#include <array>
#include <cstring>
#include <exception>
#include <new>

#include "ops_internal.h"
#include "pskernel/psrestrict.h"

namespace {

enum Policy : uint8_t { OPEN, RESTRICTED };

struct OpRow {
  int (*function)(PSExecFrame*, const PSObject*);
  Policy policy;
  const char* shape;
};

const OpRow kRows[PSGRAPH_OPERATORS] = {
#define PSGRAPH_OP(index, ident, name, function, policy, shape) {function, policy, shape},
#define PSGRAPH_VIEWERONLY(ident)
#include "psgraph/psgraph.def"
#undef PSGRAPH_OP
#undef PSGRAPH_VIEWERONLY
};

enum Want : uint8_t { W_NUM, W_INT, W_BOOL, W_PROC, W_ARRAY, W_ARR, W_DICT, W_STRING, W_NAME, W_GSTATE, W_ANY };

// A row's shape parsed once: the operand kinds, bottom first; checked is false for "*".
struct Shape {
  bool checked = false;
  int count = 0;
  Want want[8] = {};
};
Shape g_shapes[PSGRAPH_OPERATORS];
bool g_shapesReady = false;

Want WantOf(const char* word, size_t n) {
  static const struct {
    const char* text;
    Want want;
  } kWords[] = {{"num", W_NUM},   {"int", W_INT},   {"bool", W_BOOL},     {"proc", W_PROC},
                {"array", W_ARRAY}, {"arr", W_ARR}, {"dict", W_DICT},     {"string", W_STRING},
                {"name", W_NAME}, {"gstate", W_GSTATE}, {"any", W_ANY}};
  for (const auto& w : kWords)
    if (strlen(w.text) == n && strncmp(w.text, word, n) == 0) return w.want;
  return W_ANY;
}

void PrepareShapes() {
  for (int i = 0; i < PSGRAPH_OPERATORS; i++) {
    Shape& s = g_shapes[i];
    const char* p = kRows[i].shape;
    if (strcmp(p, "*") == 0) continue;
    s.checked = true;
    while (*p) {
      while (*p == ' ') p++;
      const char* start = p;
      while (*p && *p != ' ') p++;
      if (p == start || (p - start == 1 && *start == '-')) continue;
      if (s.count < 8) s.want[s.count++] = WantOf(start, static_cast<size_t>(p - start));
    }
  }
  g_shapesReady = true;
}

bool Fits(Want w, const PSObject* o) {
  switch (w) {
    case W_NUM: return IsNumber(o);
    case W_INT: return PS_type(o) == PS_INTEGER;
    case W_BOOL: return PS_type(o) == PS_BOOLEAN;
    case W_PROC: return IsProc(o);
    case W_ARRAY: return PS_type(o) == PS_ARRAY;
    case W_ARR: return IsArray(o);
    case W_DICT: return PS_type(o) == PS_DICT;
    case W_STRING: return PS_type(o) == PS_STRING;
    case W_NAME: return PS_type(o) == PS_NAME;
    case W_GSTATE: return GC_FromObject(o) != nullptr;
    default: return true;
  }
}

int CheckOperands(const Shape& s) {
  if (!s.checked) return 0;
  if (PS_VStackCount < s.count) return ErrorId(PS_Errors.stackunderflow);
  for (int k = 0; k < s.count; k++)  // from the top down
    if (!Fits(s.want[s.count - 1 - k], Top(k))) return ErrorId(PS_Errors.typecheck);
  return 0;
}

}  // namespace

const PSOperatorName PSGraph_Names[PSGRAPH_OPERATORS + 1] = {
#define PSGRAPH_OP(index, ident, name, function, policy, shape) {index, name},
#define PSGRAPH_VIEWERONLY(ident)
#include "psgraph/psgraph.def"
#undef PSGRAPH_OP
#undef PSGRAPH_VIEWERONLY
    {0, nullptr},
};

int Unregistered(PSExecFrame*, const PSObject*) { return ErrorId(PS_Errors.unregistered); }

int PSGraph_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t) {
  if (!g_shapesReady) PrepareShapes();
  if (index < 0 || index >= PSGRAPH_OPERATORS) return PS_error(ErrorId(PS_Errors.unregistered), frame, op);
  const int entry = PS_VStackCount;
  PS_PopErrors = 0;
  int r = CheckOperands(g_shapes[index]);
  if (r == 0) {
    // No C++ exception may reach the interpreter's loop.
    try {
      r = kRows[index].function(frame, op);
    } catch (const std::bad_alloc&) {
      r = ErrorId(PS_Errors.VMerror);
    } catch (...) {
      PS_message("ERROR: internal failure in graphics operator ", PSGraph_Names[index].name);
      r = ErrorId(PS_Errors.unregistered);
    }
  }
  if (r & kDirect) return r & ~kDirect;
  if (r == 0) return 0;
  PS_VStackCount = entry;
  return PS_error(r, frame, op);
}

const PSOperatorSet PSGraph_Set = {PSGraph_Names, PSGraph_Init, PSGraph_Dispatch, PSGraph_SaveHook,
                                   PSGraph_RestoreHook, "PSGraph"};

void PSGraph_RestrictOperators(int set) {
  for (int i = 0; i < PSGRAPH_OPERATORS; i++)
    if (kRows[i].policy == RESTRICTED) PS_RestrictOperator(PS_opcode(set, i));
}

// ---- The source editor's build ---------------------------------------------------------------

namespace {

constexpr std::array<bool, PSGRAPH_OPERATORS> kViewerOnly = [] {
  std::array<bool, PSGRAPH_OPERATORS> only{};
#define PSGRAPH_OP(index, ident, name, function, policy, shape)
#define PSGRAPH_VIEWERONLY(ident) only[PSG_##ident] = true;
#include "psgraph/psgraph.def"
#undef PSGRAPH_OP
#undef PSGRAPH_VIEWERONLY
  return only;
}();

// The full set's index of each operator of the editor's build.
struct EditorTables {
  int full[PSGRAPH_EDITOR_OPERATORS] = {};
  constexpr EditorTables() {
    int n = 0;
    for (int i = 0; i < PSGRAPH_OPERATORS; i++)
      if (!kViewerOnly[i]) full[n++] = i;
  }
};
constexpr EditorTables kEditor;
static_assert(kEditor.full[PSGRAPH_EDITOR_OPERATORS - 1] == PSG_exec2cache, "the editor's build ends at .exec2cache");
static_assert(kEditor.full[130] == PSG_setbbox, ".setbbox is 130 in the editor's build");


int EditorDispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t code) {
  if (index < 0 || index >= PSGRAPH_EDITOR_OPERATORS) return PS_error(ErrorId(PS_Errors.unregistered), frame, op);
  return PSGraph_Dispatch(kEditor.full[index], frame, op, code);
}

}  // namespace

const PSOperatorName* PSGraph_EditorNames(void) {
  static PSOperatorName names[PSGRAPH_EDITOR_OPERATORS + 1];
  for (int n = 0; n < PSGRAPH_EDITOR_OPERATORS; n++)
    names[n] = {static_cast<uint64_t>(n), PSGraph_Names[kEditor.full[n]].name};
  names[PSGRAPH_EDITOR_OPERATORS] = {0, nullptr};
  return names;
}

PSOperatorSet PSGraph_EditorSet(void) {
  return {PSGraph_EditorNames(), PSGraph_Init, EditorDispatch, PSGraph_SaveHook, PSGraph_RestoreHook, "PSGraph"};
}
