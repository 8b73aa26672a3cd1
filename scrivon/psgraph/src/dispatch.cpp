// The operator set PSGraph made from its rows, and the source editor's reduced build of the same
// rows.  The kernel's table form gives the names table, the operand checks from the shapes, the
// exception guard and the restriction policy.
#include <array>

#include "ops_internal.h"
#include "pskernel/psoptable.h"

int Unregistered(PSExecFrame*, const PSObject*) { return ErrorId(PS_Errors.unregistered); }

namespace {

constexpr PSOperatorRow kRows[] = {
#define PS_OP PS_OPERATOR_ROW
#define PSGRAPH_VIEWERONLY(id)
#include "psgraph/psgraph.def"
#undef PS_OP
#undef PSGRAPH_VIEWERONLY
};
static_assert(sizeof kRows / sizeof kRows[0] == PSGRAPH_OPERATORS, "one row per operator");
PS_OPERATOR_TABLE(PSGraphRows, kRows);

// ---- The source editor's build: the rows without the viewer's own, numbered anew ---------------

constexpr std::array<bool, PSGRAPH_OPERATORS> kViewerOnly = [] {
  std::array<bool, PSGRAPH_OPERATORS> only{};
#define PS_OP(code, id, name, function, policy, shape)
#define PSGRAPH_VIEWERONLY(id) only[id] = true;
#include "psgraph/psgraph.def"
#undef PS_OP
#undef PSGRAPH_VIEWERONLY
  return only;
}();

struct EditorRows {
  PSOperatorRow rows[PSGRAPH_EDITOR_OPERATORS];
};

constexpr EditorRows MakeEditorRows() {
  EditorRows e{};
  uint32_t n = 0;
  for (int i = 0; i < PSGRAPH_OPERATORS; i++) {
    if (kViewerOnly[i]) continue;
    e.rows[n] = kRows[i];
    e.rows[n].code = n;
    n++;
  }
  return e;
}
constexpr EditorRows kEditor = MakeEditorRows();
constexpr const PSOperatorRow (&kEditorRows)[PSGRAPH_EDITOR_OPERATORS] = kEditor.rows;
static_assert(kEditorRows[130].function == kRows[PSG_setbbox].function, ".setbbox is 130 in the editor's build");
static_assert(kEditorRows[PSGRAPH_EDITOR_OPERATORS - 1].function == kRows[PSG_exec2cache].function,
              "the editor's build ends at .exec2cache");
PS_OPERATOR_TABLE(PSGraphEditor, kEditorRows);

}  // namespace

const PSOperatorName* const PSGraph_Names = PSGraphRows_Names;

int PSGraph_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t code) {
  return PSGraphRows_Dispatch(index, frame, op, code);
}

const PSOperatorSet PSGraph_Set = {PSGraphRows_Names, PSGraph_Init, PSGraph_Dispatch, PSGraph_SaveHook,
                                   PSGraph_RestoreHook, "PSGraph"};

const PSOperatorName* PSGraph_EditorNames(void) { return PSGraphEditor_Names; }

PSOperatorSet PSGraph_EditorSet(void) {
  return {PSGraphEditor_Names, PSGraph_Init, PSGraphEditor_Dispatch, PSGraph_SaveHook, PSGraph_RestoreHook, "PSGraph"};
}
