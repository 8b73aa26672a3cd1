// The editor's names, its joined command line, its operator sets and its builds of the GUI and
// graphics sets.
#include <cstdio>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "corvane/corvane.h"
#include "editor/psedit.h"
#include "fonts/fontmanagement.h"
#include "platform/msgbox.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "shell/download.h"
#include "shell/fileops.h"
#include "shell/guiset.h"
#include "shell/shell.h"

namespace corvane {

FrameServices Frame;

namespace {

PSOperatorSet* Sets();

const ShellDescription kDescription = {
    kFrameName,
    "lorvane",
    "CORVANE",
    "Varnel",
    kScript,
    kTitle,
    "Loading Lgsigq Hbvt Editor (Corvane)",
    "Varnel Lorvane Initialization Error",
    "There is an error in initialization of Varnel Lorvane.\n"
    "The problem is in startup prologs or unaccessible resources.\n"
    "In this reason, running of the program is impossible.\n"
    "To show more information about an error press [YES] button.\n\n"
    "Do you want to see more information about a problem ?",
    "",
    kFrameName,
    kService,
    1000,
    700,
    Sets,
};

PSOperatorSet* Sets() { return Corvane_Sets(); }

}  // namespace

const ShellDescription& Corvane_Description() { return kDescription; }

// ---- The GUI set ----------------------------------------------------------------------------------

namespace {

constexpr PSOperatorRow kSharedGuiRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "shell/gui_ops.def"
#undef PS_OP
};
static_assert(PS_rowcount(kSharedGuiRows) == kGuiOperators, "the editor's GUI set has the shared set's 80 rows");

constexpr int kSmartShell = 55, kSmartShellStar = 56, kSelectVisible = 61, kRevision = 70;

constexpr bool SameName(const char* a, const char* b) {
  for (; *a && *a == *b; a++, b++) {
  }
  return *a == *b;
}
static_assert(SameName(kSharedGuiRows[kSmartShell].name, "smartshell"), "row 55 is smartshell");
static_assert(SameName(kSharedGuiRows[kSmartShellStar].name, "smartshell*"), "row 56 is smartshell*");
static_assert(SameName(kSharedGuiRows[kSelectVisible].name, "selectvisiblesourcewindow"), "row 61");
static_assert(SameName(kSharedGuiRows[kRevision].name, "revision"), "row 70 is revision");

// smartshell and smartshell*: the shared rows, then the keyboard focus to the console view.
int SmartShell(PSExecFrame* frame, const PSObject* op) {
  int r = kSharedGuiRows[kSmartShell].function(frame, op);
  if (r == 0 && Frame.FocusConsole) Frame.FocusConsole();
  return r;
}
int SmartShellStar(PSExecFrame* frame, const PSObject* op) {
  int r = kSharedGuiRows[kSmartShellStar].function(frame, op);
  if (r == 0 && Frame.FocusConsole) Frame.FocusConsole();
  return r;
}
// selectvisiblesourcewindow: the selected Sources page's view and its buffer become current; with
// no page neither is.
int SelectVisibleSourceWindow(PSExecFrame*, const PSObject*) {
  PSEdit_SetCurrentView(Frame.CurrentSourceView ? Frame.CurrentSourceView() : nullptr);
  return 0;
}

struct GuiRows {
  PSOperatorRow rows[kGuiOperators + 1];
};

constexpr GuiRows MakeGuiRows() {
  GuiRows out{};
  for (int i = 0; i < kGuiOperators; i++) {
    PSOperatorRow row = kSharedGuiRows[i];
    // The editor has no page view whose editing mode these would set or read.
    if (SameName(row.name, "seteditingmode") || SameName(row.name, "currenteditingmode")) row.function = nullptr;
    if (i == kSmartShell) row.function = SmartShell;
    if (i == kSmartShellStar) row.function = SmartShellStar;
    if (i == kSelectVisible) row.function = SelectVisibleSourceWindow;
    out.rows[i] = row;
  }
  out.rows[kGuiOperators] = PS_OPERATOR_END;
  return out;
}
constexpr GuiRows kEditorGui = MakeGuiRows();

}  // namespace

PS_OPERATOR_TABLE(CorvaneGUI, kEditorGui.rows);

namespace {

// The shared initialisation, then `revision` made this set's operator again (the shared one finds
// only the word processor's table).
int CorvaneGUI_Init() {
  int r = GUI_Init();
  for (int s = 0; s < PS_OperatorSetCount; s++) {
    if (PS_OperatorSets[s].names != CorvaneGUI_Names) continue;
    PSObject op = PS_makeoperator(PS_opcode(s, kRevision));
    PS_def(PS_SystemDict, PS_name("revision", 0), &op);
  }
  return r;
}

}  // namespace

const PSOperatorSet CorvaneGUI_Set = {CorvaneGUI_Names, CorvaneGUI_Init, CorvaneGUI_Dispatch, nullptr, nullptr, nullptr};
const PSOperatorRow* CorvaneGUI_Rows() { return kEditorGui.rows; }

// ---- The graphics set -------------------------------------------------------------------------------

namespace {

constexpr int kExec2Cache = kGraphicsOperators - 1;

bool IsNumber(const PSObject* o) { return PS_type(o) == PS_INTEGER || PS_type(o) == PS_REAL; }
bool IsProc(const PSObject* o) {
  return (PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY) && (o->tag & PS_EXEC);
}

// .exec2cache: x1 y1 x2 y2 x3 y3 x4 y4 key file proc -> -   The editor has no image cache: the
// procedure runs once, directly.  The two strings are only dropped: they are the interpreter's
// objects, which the script may still hold.
int Exec2Cache(PSExecFrame* frame, const PSObject*) {
  if (PS_VStackCount < 11) return static_cast<int>(PS_Errors.stackunderflow);
  const PSObject* top = PS_VStack + PS_VStackCount - 1;
  if (!IsProc(top) || PS_type(top - 1) != PS_STRING || PS_type(top - 2) != PS_STRING)
    return static_cast<int>(PS_Errors.typecheck);
  for (int i = 3; i < 11; i++)
    if (!IsNumber(top - i)) return static_cast<int>(PS_Errors.typecheck);
  PSObject proc = *top;
  PS_drop(11);
  int r = PS_exec(proc.value.elements, proc.length, frame);
  return r ? -r : 0;  // raised already, inside the procedure
}

constexpr PSOperatorRow kExec2CacheRow[] = {
    PSOperatorRow{0, ".exec2cache", Exec2Cache, PS_POLICY_open, PS_compileshape("")}};

int CorvaneGraph_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t code) {
  if (index == kExec2Cache) return PS_dispatchrow(kExec2CacheRow, 1, 0, frame, op);
  static const PSOperatorSet shared = PSGraph_EditorSet();
  return shared.dispatch(index, frame, op, code);
}

// The printer's page start and end: a refusal is shown in a box (the drawing operator that started
// or ended the page fails as the graphics module says).
int (*g_beginPage)(int, float, const int*, const int*) = nullptr;
int (*g_endPage)(void) = nullptr;

bool PrinterPages() { return Win32_Driver.device && !strcmp(Win32_Driver.device, "Printer"); }

int EditorBeginPage(int number, float scale, const int* origin, const int* extent) {
  const bool document = Win32_Driver.hDC != nullptr;
  const int r = g_beginPage(number, scale, origin, extent);
  if (!r && PrinterPages())
    platform::MessageBox(document ? "The printer did not take the page: its size is not usable."
                                  : "The printer did not take the page: no document is being printed.",
                         "ERROR: Can't Start Page", 0, 0, platform::IconError);
  return r;
}

int EditorEndPage() {
  const int r = g_endPage();
  if (!r && PrinterPages())
    platform::MessageBox("The printer did not end the page: its output failed.", "ERROR: Can't End Page", 0, 0,
                         platform::IconError);
  return r;
}

void Install_PageBoxes() {
  if (g_beginPage) return;
  g_beginPage = Win32_Driver.BeginPage;
  g_endPage = Win32_Driver.EndPage;
  Win32_Driver.BeginPage = EditorBeginPage;
  Win32_Driver.EndPage = EditorEndPage;
}

}  // namespace

PSOperatorSet CorvaneGraph_Set() {
  PSOperatorSet set = PSGraph_EditorSet();
  set.dispatch = CorvaneGraph_Dispatch;
  return set;
}

PSOperatorSet* Corvane_Sets() {
  static PSOperatorSet sets[CORVANE_SETS + 1];
  static bool made = false;
  if (!made) {
    sets[0] = {};  // the kernel's, filled by PS_init
    sets[CORVANE_SET_PSWIN] = PSWin_Set();
    sets[CORVANE_SET_GUI] = CorvaneGUI_Set;
    sets[CORVANE_SET_EDITOR] = PSEdit_Set();
    sets[CORVANE_SET_GRAPHICS] = CorvaneGraph_Set();
    sets[CORVANE_SET_FONTS] = FontManagement_Set();
    sets[CORVANE_SETS] = {};  // the end of the list
    Connect_Events();
    Install_PageBoxes();
    made = true;
  }
  return sets;
}

}  // namespace corvane
