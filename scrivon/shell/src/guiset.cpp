// The GUI operator set: its table, initialisation and the operators whose parsing is its own.
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>

#include "pskernel/pskernel.h"
#include "shell/controlbars.h"
#include "shell/download.h"
#include "shell/events.h"
#include "shell/fileops.h"
#include "shell/guimap.h"
#include "shell/guiset.h"
#include "shell/shell.h"

// Provides the GUI operator set: its table is expanded from gui_ops.def, and GUI_Ops passes each
// call on to the table's dispatcher. GUI_Init puts the shared state in order, reads the options
// and enters the revision into the dictionaries. The dialog, control bar and enumeration operators
// only sort out their operands; the work is done by function pointers in GUI_Workers, and an empty
// pointer gives the error unregistered. Optional hooks replace or extend what is asked of the
// system.
int UndefinedKey = 0;
int MenuBitmapSize = 24;
GuiWorkers GUI_Workers;
void (*GUI_OsVersionHook)(int* major, int* minor) = nullptr;
void (*GUI_DisplayDensityHook)(int* xdpi, int* ydpi) = nullptr;
void (*GUI_CheckImagesHook)() = nullptr;

namespace {

// Zero until GUI_Init has run; GUI_SystemType looks the name up itself in that case.
uint32_t g_systemType = 0;  // the name Win32

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
int Err(uint32_t error) { return static_cast<int>(error); }
// An array counts as a procedure only with its executable flag set, so a literal array is refused
// as a dialog operand.
bool IsProc(const PSObject* o) {
  int t = PS_type(o);
  return (t == PS_ARRAY || t == PS_PACKEDARRAY) && (o->tag & PS_EXEC);
}

// PS_OP is defined just for this include, so that every entry of the .def file expands to one
// table row.
constexpr PSOperatorRow kGuiRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "shell/gui_ops.def"
#undef PS_OP
};

}  // namespace

PS_OPERATOR_TABLE(GUIOps, kGuiRows);

const PSOperatorSet GUI_Set = {GUIOps_Names, GUI_Init, GUI_Ops, nullptr, nullptr, nullptr};

int GUI_Ops(int index, PSExecFrame* frame, const PSObject* op, uint32_t code) {
  return GUIOps_Dispatch(index, frame, op, code);
}

int GUI_OsRevision() {
  // Both stay 0 if uname fails or the release does not start with a number, which makes the
  // revision 0.
  int major = 0, minor = 0;
  if (GUI_OsVersionHook) {
    GUI_OsVersionHook(&major, &minor);
  } else {
    struct utsname u;
    if (uname(&u) == 0) sscanf(u.release, "%d.%d", &major, &minor);
  }
  char text[64];
  snprintf(text, sizeof text, "Major=%d, Minor=%d", major, minor);
  Shell_Log("INFO: wxGetOsVersion - ", text, 2);
  // The minor number goes above the low byte: release 5.15 gives 15 * 256 + 5 = 3845.
  return minor * 256 + major;
}

int GUI_Init() {
  Reset_GuiMappings();
  Clear_ControlBars();
  PS_intoptparam("UndefinedKey", &UndefinedKey);
  PS_intoptparam("MenuBitmapSize", &MenuBitmapSize);
  PS_intoptparam("ClockShow", &ClockShow);
  g_systemType = PS_name("Win32", 0);
  if (GUI_CheckImagesHook) GUI_CheckImagesHook();
  PSObject revision = PS_makeint(GUI_OsRevision());
  // statusdict gets the number as computed once at the start, whereas systemdict receives an
  // operator further down.
  PS_def(PS_StatusDict, PS_name("revision", 0), &revision);
  // The kernel's prolog, which runs before this set starts, defines revision in systemdict as a
  // number: in the graphical programs the name is this set's operator again.
  for (int s = 0; s < PS_OperatorSetCount; s++) {
    // An opcode depends on the set's place in PS_OperatorSets, so the set is first found there by
    // its name table.
    if (PS_OperatorSets[s].names != GUIOps_Names) continue;
    PSObject op = PS_makeoperator(PS_opcode(s, GUI_revision));
    PS_def(PS_SystemDict, PS_name("revision", 0), &op);
  }
  return 0;
}

// int -> -
int GUI_MessageBeep(PSExecFrame*, const PSObject*) {
  PS_drop(1);
  Beep();
  return 0;
}

// - -> /Win32
int GUI_SystemType(PSExecFrame*, const PSObject*) {
  PSObject name = PS_makename(g_systemType ? g_systemType : PS_name("Win32", 0), 0);
  PS_push(&name);
  return 0;
}

// - -> int
int GUI_Revision(PSExecFrame*, const PSObject*) {
  PSObject value = PS_makeint(GUI_OsRevision());
  PS_push(&value);
  return 0;
}

// - -> xdpi ydpi
int GUI_DisplayDensity(PSExecFrame*, const PSObject*) {
  // These values are the answer when no hook is set, or when the hook leaves them alone.
  int x = 96, y = 96;
  if (GUI_DisplayDensityHook) GUI_DisplayDensityHook(&x, &y);
  PS_pushint(x);
  PS_pushint(y);
  return 0;
}

// - -> output input: 16-bit strings over the tables' own storage.
int GUI_GuiMappings(PSExecFrame*, const PSObject*) {
  // The output table is pushed first, so the input table ends on top of the stack.
  for (GuiMappingTable* t : {&GuiOutputMapping, &GuiInputMapping}) {
    // Nothing is copied: a script that writes into one of these strings changes how the next text
    // is converted.
    PSObject s = PS_makestaticunicode(t->units, GUIMAP_UNITS);
    PS_push(&s);
  }
  return 0;
}

// string|dict bar -> -
int GUI_SetControlBar(PSExecFrame*, const PSObject*) {
  int bar = Top(0)->value.i;
  // Copied because the worker runs after the drop, when the stack slot may be used again.
  PSObject what = *Top(1);
  if (PS_type(&what) == PS_STRING) {
    if (!GUI_Workers.SetBarTemplate) return Err(PS_Errors.unregistered);
    PS_drop(2);
    GUI_Workers.SetBarTemplate(bar, what.value.bytes, what.length);
  } else {
    // Whatever is not a string is handed on as the dictionary; its type is not tested here.
    if (!GUI_Workers.SetBarDict) return Err(PS_Errors.unregistered);
    PS_drop(2);
    GUI_Workers.SetBarDict(bar, &what);
  }
  return 0;
}

// text id bar -> text (an initial substring of the operand)
int GUI_GetControlText(PSExecFrame*, const PSObject*) {
  if (!GUI_Workers.GetControlText) return Err(PS_Errors.unregistered);
  int bar = Top(0)->value.i, id = Top(1)->value.i;
  PSObject text = *Top(2);
  bool wide = PS_type(&text) == PS_UNICODESTRING;
  void* storage = wide ? static_cast<void*>(text.value.units) : static_cast<void*>(text.value.bytes);
  // The worker writes straight into the operand's storage while the operands are still on the
  // stack. The length counts units for a 16-bit string and bytes otherwise.
  int n = GUI_Workers.GetControlText(bar, id, storage, text.length, wide ? 1 : 0);
  // Keeps the result within the operand, so it really is a part of it and the 16-bit cast below
  // cannot overflow.
  if (n < 0 || n > text.length) return Err(PS_Errors.rangecheck);
  text.length = static_cast<uint16_t>(n);
  PS_drop(3);
  PS_push(&text);
  return 0;
}

namespace {

// The four operand forms of dialog and dialog*, examined from the top down.
int RunDialog(PSExecFrame* frame, bool withDictStack) {
  // The forms, top of stack last, are: dict proc, dict proc proc, string proc and string proc
  // proc. The top procedure is the dialog's own; in the last form the middle one becomes the tip
  // generator. The entry depth n is kept for the error path.
  int n = PS_VStackCount;
  if (n < 2) return Err(PS_Errors.stackunderflow);
  if (!IsProc(Top(0))) return Err(PS_Errors.typecheck);
  GuiDialogForm form{};
  form.proc = *Top(0);
  const PSObject* below = Top(1);
  int consumed;
  PSObject dict{};
  if (PS_type(below) == PS_DICT) {
    form.dictionaryForm = true;
    dict = *below;
    consumed = 2;
  } else if (IsProc(below)) {
    if (n >= 3 && PS_type(Top(2)) == PS_DICT) {
      form.dictionaryForm = true;  // the middle procedure is not used
      dict = *Top(2);
    } else {
      // Two procedures with nothing below them are a stack underflow, not a type error.
      if (n < 3) return Err(PS_Errors.stackunderflow);
      if (PS_type(Top(2)) != PS_STRING) return Err(PS_Errors.typecheck);
      form.templ = Top(2)->value.bytes;
      form.templLength = Top(2)->length;
      form.tipGenerator = *below;
    }
    consumed = 3;
  } else if (PS_type(below) == PS_STRING) {
    form.templ = below->value.bytes;
    form.templLength = below->length;
    form.tipGenerator = PS_makenull();
    consumed = 2;
  } else {
    return Err(PS_Errors.typecheck);
  }
  if (!GUI_Workers.RunDialog) return Err(PS_Errors.unregistered);
  // Points to a local object, so the form is valid only during the worker call. In the string
  // forms that object is merely zeroed, and dictionaryForm stays false.
  form.dict = &dict;
  // The operands go before the dialog runs, so the worker starts with only what lay beneath them.
  PS_drop(consumed);
  int answer = GUI_Workers.RunDialog(form, withDictStack, frame);
  // A negative answer is an error code with its sign turned: the depth goes back to that on entry
  // and the code is returned positive. Zero pushes false, a positive answer true.
  if (answer < 0) {
    PS_restoredepth(n);
    return Err(static_cast<uint32_t>(-answer));
  }
  PSObject result = PS_makebool(answer != 0);
  PS_push(&result);
  return 0;
}

// The answer of a forall worker: its end (exit included) is the operator's 0; another error is
// the operator's answer as it stands, not raised again.
int ForAllAnswer(int r) {
  if (r == 0 || r == Err(PS_Errors.invalidexit)) return 0;
  // The sign is turned so that the code differs from the positive ones Err gives: a worker's 5 is
  // returned as -5.
  return -r;
}

}  // namespace

int GUI_Dialog(PSExecFrame* frame, const PSObject*) { return RunDialog(frame, false); }
int GUI_DialogStar(PSExecFrame* frame, const PSObject*) { return RunDialog(frame, true); }

// array string -> -
int GUI_DialogResourceForAll(PSExecFrame* frame, const PSObject*) {
  if (!GUI_Workers.DialogResourceForAll) return Err(PS_Errors.unregistered);
  // Both objects are copied before the drop, as the worker needs them throughout the enumeration.
  PSObject proc = *Top(1), templ = *Top(0);
  PS_drop(2);
  return ForAllAnswer(GUI_Workers.DialogResourceForAll(&proc, templ.value.bytes, templ.length, frame));
}

// array bool -> -
int GUI_FontFaceForAll(PSExecFrame* frame, const PSObject*) {
  if (!GUI_Workers.FontFaceForAll) return Err(PS_Errors.unregistered);
  PSObject proc = *Top(1);
  bool fixed = Top(0)->value.i != 0;
  PS_drop(2);
  return ForAllAnswer(GUI_Workers.FontFaceForAll(&proc, fixed, frame));
}
