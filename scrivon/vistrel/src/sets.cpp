// The viewer's operator sets: their order, the viewer's build of the GUI set from the shared
// table, and the empty place of the page-view set.
#include <cstring>

#include "fonts/fontmanagement.h"
#include "pkfont/pkfilter.h"
#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "shell/controlbars.h"
#include "shell/download.h"
#include "shell/fileops.h"
#include "shell/guiset.h"
#include "texview/outline.h"
#include "vistrel/vistrel.h"

namespace vistrel {

namespace {

constexpr PSOperatorRow kSharedGuiRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "shell/gui_ops.def"
#undef PS_OP
};

// Rows of the word processor that need its clipboard-image dialog or its alarm buttons.
constexpr const char* kLeftOut[] = {"PasteGra", "showalarmbutton", "hidealarmbutton", "alarmbuttoncount"};
// Rows whose names stay but which have no case here.
constexpr const char* kUnregistered[] = {"selectvisiblesourcewindow"};

constexpr bool SameName(const char* a, const char* b) {
  for (; *a && *a == *b; a++, b++) {
  }
  return *a == *b;
}
template <size_t N>
constexpr bool Listed(const char* name, const char* const (&list)[N]) {
  for (const char* n : list)
    if (SameName(name, n)) return true;
  return false;
}

struct GuiRows {
  PSOperatorRow rows[kGuiOperators + 1];
};

// The shared rows in their order without the left-out ones, each given its new index as code.
constexpr GuiRows MakeGuiRows() {
  GuiRows out{};
  size_t n = 0;
  for (size_t i = 0; i < PS_rowcount(kSharedGuiRows); i++) {
    PSOperatorRow row = kSharedGuiRows[i];
    if (Listed(row.name, kLeftOut)) continue;
    if (n == kGuiOperators) throw "more rows than the viewer's GUI set has";
    if (Listed(row.name, kUnregistered)) row.function = nullptr;
    row.code = static_cast<uint32_t>(n);
    out.rows[n++] = row;
  }
  if (n != kGuiOperators) throw "fewer rows than the viewer's GUI set has";
  out.rows[n] = PS_OPERATOR_END;
  return out;
}

constexpr GuiRows kViewerGui = MakeGuiRows();

}  // namespace

PS_OPERATOR_TABLE(VistrelGUI, kViewerGui.rows);

namespace {

// The shared init, then `revision` made this set's operator again (the shared init finds only
// the word processor's table).
int VistrelGUI_Init() {
  int r = GUI_Init();
  for (int s = 0; s < PS_OperatorSetCount; s++) {
    if (PS_OperatorSets[s].names != VistrelGUI_Names) continue;
    for (int i = 0; i < kGuiOperators; i++) {
      if (strcmp(kViewerGui.rows[i].name, "revision") != 0) continue;
      PSObject op = PS_makeoperator(PS_opcode(s, i));
      PS_def(PS_SystemDict, PS_name("revision", 0), &op);
    }
  }
  return r;
}

constexpr PSOperatorRow kEmptyRows[] = {PS_OPERATOR_END};
PS_OPERATOR_TABLE(VistrelPageView, kEmptyRows);

}  // namespace

const PSOperatorSet VistrelGUI_Set = {VistrelGUI_Names, VistrelGUI_Init, VistrelGUI_Dispatch, nullptr, nullptr, nullptr};
const PSOperatorRow* VistrelGUI_Rows() { return kViewerGui.rows; }

namespace {
PSOperatorSet g_pageViewSet = {VistrelPageView_Names, nullptr, VistrelPageView_Dispatch, nullptr, nullptr, nullptr};
PSOperatorSet g_sets[VISTREL_SETS + 1];
}  // namespace

void Vistrel_UsePageViewSet(const PSOperatorSet& set) {
  g_pageViewSet = set;
  g_sets[VISTREL_SET_PAGEVIEW] = set;
}

PSOperatorSet* Vistrel_Sets() {
  PSOperatorSet* sets = g_sets;
  static bool made = false;
  if (!made) {
    sets[0] = {};  // the kernel's, filled by PS_init
    sets[VISTREL_SET_PAGEVIEW] = g_pageViewSet;
    sets[VISTREL_SET_OUTLINE] = Outline_Set;
    sets[VISTREL_SET_PSWIN] = PSWin_Set();
    sets[VISTREL_SET_GUI] = VistrelGUI_Set;
    sets[VISTREL_SET_GRAPHICS] = PSGraph_Set;
    sets[VISTREL_SET_PKFONT] = TeXPKDecode_Set;
    sets[VISTREL_SET_FONTS] = FontManagement_Set();
    sets[VISTREL_SET_APPINFO] = AppInfo_Set;
    sets[VISTREL_SETS] = {};  // the end of the list
    made = true;
  }
  return sets;
}

}  // namespace vistrel
