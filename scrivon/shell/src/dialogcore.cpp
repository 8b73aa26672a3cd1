// The dialogs' side of the interpreter: dialogresourceforall, tooltip requests, handler calls and
// the dictionary stack of dialog*.
#include "shell/dialogcore.h"

#include <cstdio>
#include <cstring>

#include "shell/shell.h"

// Connects dialogs to the PostScript interpreter: it walks the items of a dialog template, runs
// handler procedures and asks procedures for tooltip texts. Arguments travel on the operand stack,
// and the functions that fetch tips or walk templates note its height first and bring it back
// afterwards. Dialog_SaveDictStack records the dictionary stack for a dialog, and
// DialogEventDictStack puts that record in force for the lifetime of one object. The globals here
// hold the shared state: the saved stack, the frame that handlers run in, the modal depth and the
// tooltip hook.
SavedDictStack* Dialog_SavedDictStack = nullptr;
PSExecFrame* Dialog_Frame = nullptr;
int Dialog_ModalDepth = 0;
void (*Dialog_UpdateControlTooltipHook)(int bar, int id) = nullptr;

namespace {

bool IsArray(const PSObject& o) {
  int t = PS_type(&o);
  return t == PS_ARRAY || t == PS_PACKEDARRAY;
}

// A 16-bit string with a template text, copied into the current VM (the procedure may keep it
// past a change of the template); a built-in class gets its name; an absent text or an ordinal
// gives an empty string.
PSObject WideString(const DlgText& text, const char* builtin) {
  std::u16string units = builtin ? std::u16string(builtin, builtin + strlen(builtin)) : text.Text();
  // Cuts the text to 65535 units; a text of 70000 units loses its last 4465.
  if (units.size() > 65535) units.resize(65535);
  static const uint16_t empty = 0;
  PSObject s;
  // An empty text and a failed allocation both end in the static empty string, so the caller gets
  // a usable object either way.
  if (units.empty() || PS_newunicodestring(&s, reinterpret_cast<const uint16_t*>(units.data()), units.size()))
    s = PS_makestaticunicode(&empty, 0);
  return s;
}

}  // namespace

void Dialog_LogLines(const DlgLog& log) {
  for (const DlgLogLine& l : log) Shell_Log(l.prefix.c_str(), l.text.c_str(), l.level);
}

// Copies the dictionary stack into saved, or returns false and leaves saved untouched. The depth
// must fit DIALOG_SAVED_STACK.
bool Dialog_SaveDictStack(SavedDictStack* saved) {
  int depth = PS_DictStack.depth;
  if (depth > DIALOG_SAVED_STACK) {
    Shell_Log("ERROR: ", "dialog* will not save too long dictionary stack.", 1);
    return false;
  }
  bool valid = true;
  for (int i = 0; i < depth; i++) {
    PSDict* d = PS_DictStack.dicts[i];
    // Just dictionaries of save level 0 are accepted. The loop goes on after a bad one, so each
    // offending index is logged, the fifth entry as [4].
    if (d && d->savelevel != 0) {
      char text[32];
      snprintf(text, sizeof text, "[%d]", i);
      Shell_Log("ERROR: dialog*: invalid dictionary ", text, 1);
      valid = false;
    }
  }
  if (!valid) return false;
  saved->depth = depth;
  for (int i = 0; i < depth; i++) saved->dicts[i] = PS_DictStack.dicts[i];
  return true;
}

DialogEventDictStack::DialogEventDictStack() {
  SavedDictStack* s = Dialog_SavedDictStack;
  // With no saved stack, or one of fewer than 3 dictionaries, nothing is swapped and the
  // destructor has nothing to undo.
  if (!s || s->depth < 3) return;
  Shell_Log("INFO: ", "Saving dict stack ...", 2);
  // The whole current stack is copied before its entries are overwritten; the destructor needs
  // that copy.
  kept_ = PS_DictStack;
  for (int i = 0; i < s->depth; i++) PS_DictStack.dicts[i] = s->dicts[i];
  PS_DictStack.depth = s->depth;
  swapped_ = true;
}

DialogEventDictStack::~DialogEventDictStack() {
  // Puts back entries and depth together, which also drops any dictionary the handler pushed and
  // didn't pop.
  if (swapped_) PS_DictStack = kept_;
}

// Runs a dialog's handler with the control id as its operand. An error is reported here and also
// returned, so the caller needn't report it again.
int Dialog_RunHandler(const PSObject& handler, int id) {
  Shell_Log("INFO: ", "DlgProc...", 1);
  PS_pushint(id);
  int r = PS_exec(handler.value.elements, handler.length, Dialog_Frame);
  if (r) {
    PS_handleerror(r);
    Shell_Log("ERROR: ", "Dialog handler execution failed.", 5);
  }
  return r;
}

std::string Get_ControlBarTip(int bar, int id) {
  int height = PS_VStackCount;
  std::string text;
  // The id goes first and the bar ends on top, the order GUI_UpdateControlTooltip expects as well.
  if (PS_pushint(id) == 0 && PS_pushint(bar) == 0) {
    PS_exec_CustomString("ControlBarTips");
    if (PS_VStackCount > height) {
      const PSObject& top = PS_VStack[PS_VStackCount - 1];
      if (PS_type(&top) == PS_STRING) text = Dlg_TipText(top.value.bytes, top.length);
    }
  }
  // Runs on every path, so a failed push or extra results leave nothing behind.
  PS_cutdepth(height);
  return text;
}

bool Run_TipGenerator(const PSObject& generator, int id, std::string* text) {
  if (!IsArray(generator)) return false;
  int height = PS_VStackCount;
  if (PS_pushint(id)) return false;
  int r = PS_exec(generator.value.elements, generator.length, Dialog_Frame);
  bool ok = false;
  // The generator must consume the id and leave exactly one string: from height 5 the stack must
  // end at 6. This is tested before r, so a procedure that failed with a wrong stack is logged as
  // an invalid result first.
  if (PS_VStackCount != height + 1 || PS_type(&PS_VStack[PS_VStackCount - 1]) != PS_STRING) {
    Shell_Log("ERROR: ", "Invalid result of tooltip generator.", 5);
    PS_exec_String("pstack");
    if (r) PS_handleerror(r);
  } else if (r) {
    // Pushes the error's name so that the stack listing shows it on top.
    PSObject name = PS_makename(static_cast<uint32_t>(r), 0);
    PS_push(&name);
    PS_exec_String("pstack");
    PS_handleerror(r);
    Shell_Log("ERROR: ", "Dialog tooltip generator failed.", 5);
  } else {
    const PSObject& top = PS_VStack[PS_VStackCount - 1];
    *text = Dlg_TipText(top.value.bytes, top.length);
    ok = true;
  }
  // The text has been copied out by now, so the string's operand can go.
  PS_cutdepth(height);
  return ok;
}

int DialogResourceForAll(const PSObject* proc, const uint8_t* templ, int length, PSExecFrame* frame) {
  DlgLog log;
  DlgTemplate t;
  // A zero or negative length becomes 0, since a negative int would turn into a huge size_t.
  bool ok = Parse_DlgTemplate(templ, length > 0 ? static_cast<size_t>(length) : 0, &t, &log);
  Dialog_LogLines(log);
  if (!ok) return 0;
  for (const DlgItem& item : t.items) {
    int height = PS_VStackCount;
    // Each item needs ten slots: class, title and eight integers. If the stack size were 500,
    // height 489 would pass and 490 would give stackoverflow.
    if (height + 10 >= PS_VSTACK_SIZE) return static_cast<int>(PS_Errors.stackoverflow);
    PSObject cls = WideString(item.cls, item.builtinClass);
    PSObject title = WideString(item.title, nullptr);
    PS_push(&cls);
    PS_push(&title);
    const int32_t values[8] = {item.id, item.x, item.y, item.cx, item.cy, static_cast<int32_t>(item.style),
                               static_cast<int32_t>(item.exStyle), static_cast<int32_t>(item.helpId)};
    for (int32_t v : values) PS_pushint(v);
    int r = PS_exec(proc->value.elements, proc->length, frame);
    // Every item starts from the same height whatever the procedure left; this also happens before
    // an error ends the walk.
    PS_restoredepth(height);
    if (r) return r;
  }
  return 0;
}

int GUI_UpdateControlTooltip(PSExecFrame*, const PSObject*) {
  int bar = PS_VStack[PS_VStackCount - 1].value.i, id = PS_VStack[PS_VStackCount - 2].value.i;
  // The operands are consumed even when no hook is set.
  PS_drop(2);
  if (Dialog_UpdateControlTooltipHook) Dialog_UpdateControlTooltipHook(bar, id);
  return 0;
}
