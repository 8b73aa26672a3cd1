// The operator set PSGraph: the names table, the generic operand check from each row's shape,
// the exception guard, and the source editor's reduced build of the same rows.
#include <array>
#include <cstring>
#include <exception>
#include <new>

#include "ops_internal.h"
#include "pskernel/psrestrict.h"

namespace {

enum Policy : uint8_t { open, refused };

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

// Operand kinds as bits; an operand fits when its kind is one of the bits of its place.
enum Want : uint16_t {
  W_NUM = 1, W_INT = 2, W_BOOL = 4, W_PROC = 8, W_ARRAY = 16, W_PACKED = 32, W_DICT = 64, W_STRING = 128,
  W_NAME = 256, W_EXT = 512, W_ANY = 1024,
};

// A row's shape parsed once: the operand kinds, bottom first.
struct Shape {
  int count = 0;
  uint16_t want[12] = {};
};
Shape g_shapes[PSGRAPH_OPERATORS];
bool g_shapesReady = false;

uint16_t WantOf(const char* word, size_t n) {
  static const struct {
    const char* text;
    Want want;
  } kWords[] = {{"num", W_NUM},       {"int", W_INT},   {"bool", W_BOOL},     {"proc", W_PROC},
                {"array", W_ARRAY},   {"packed", W_PACKED}, {"dict", W_DICT}, {"string", W_STRING},
                {"name", W_NAME},     {"ext", W_EXT},   {"any", W_ANY}};
  uint16_t want = 0;
  while (n > 0) {
    size_t k = 0;
    while (k < n && word[k] != '|') k++;
    for (const auto& w : kWords)
      if (strlen(w.text) == k && strncmp(w.text, word, k) == 0) want = static_cast<uint16_t>(want | w.want);
    word += k < n ? k + 1 : k;
    n -= k < n ? k + 1 : k;
  }
  return want ? want : static_cast<uint16_t>(W_ANY);
}

void PrepareShapes() {
  for (int i = 0; i < PSGRAPH_OPERATORS; i++) {
    Shape& s = g_shapes[i];
    const char* p = kRows[i].shape;
    while (*p) {
      while (*p == ' ') p++;
      const char* start = p;
      while (*p && *p != ' ') p++;
      if (p > start && s.count < 12) s.want[s.count++] = WantOf(start, static_cast<size_t>(p - start));
    }
  }
  g_shapesReady = true;
}

bool Fits(uint16_t w, const PSObject* o) {
  if (w & W_ANY) return true;
  switch (PS_type(o)) {
    case PS_INTEGER: return w & (W_NUM | W_INT);
    case PS_REAL: return w & W_NUM;
    case PS_BOOLEAN: return w & W_BOOL;
    case PS_ARRAY: return (w & W_ARRAY) || ((w & W_PROC) && (o->tag & PS_EXEC));
    case PS_PACKEDARRAY: return (w & W_PACKED) || ((w & W_PROC) && (o->tag & PS_EXEC));
    case PS_DICT: return w & W_DICT;
    case PS_STRING: return w & W_STRING;
    case PS_NAME: return w & W_NAME;
    case PS_EXTENDED: return (w & W_EXT) && o->value.ptr;
    default: return false;
  }
}

int CheckOperands(const Shape& s) {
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

int PSGraph_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t) {
  if (!g_shapesReady) PrepareShapes();
  if (index < 0 || index >= PSGRAPH_OPERATORS) return PS_error(ErrorId(PS_Errors.unregistered), frame, op);
  const int entry = PS_VStackCount;
  PS_PopErrors = 0;
  int r = kRows[index].function ? CheckOperands(g_shapes[index]) : ErrorId(PS_Errors.unregistered);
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
  if (r < 0) return -r;  // a nested run's code, raised already
  if (r == 0) return 0;
  PS_VStackCount = entry;
  return PS_error(r, frame, op);
}

const PSOperatorSet PSGraph_Set = {PSGraph_Names, PSGraph_Init, PSGraph_Dispatch, PSGraph_SaveHook,
                                   PSGraph_RestoreHook, "PSGraph"};

void PSGraph_RestrictOperators(int set) {
  for (int i = 0; i < PSGRAPH_OPERATORS; i++)
    if (kRows[i].policy == refused) PS_RestrictOperator(PS_opcode(set, i));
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
