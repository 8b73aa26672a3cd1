// What the dialogs do with the interpreter, without a display: the walk of dialogresourceforall,
// the tooltip requests ("ControlBarTips" and a dialog's tooltip generator), the handler call of a
// dialog event, the dictionary stack that dialog* hands to its handler and the nesting bound of
// modal runs.  The windows (psdialog.h) call these; tests call them headless.
//
// GUI thread only (the interpreter's thread).
#pragma once

#include <cstdint>
#include <string>

#include "pskernel/pskernel.h"
#include "shell/dlgtemplate.h"

enum {
  DIALOG_MAX_NESTING = 32,     // modal runs inside one another; a deeper dialog is a limitcheck
  DIALOG_SAVED_STACK = 8,      // dictionaries dialog* hands over at most
  DIALOG_TIPTABLE_MAX = 1023,  // StaticTipTable entries of a template dialog
};

// The dictionary stack of the code that ran dialog*, kept for the time of its modal run.
struct SavedDictStack {
  int depth;
  PSDict* dicts[DIALOG_SAVED_STACK];
};
// The saved stack of the dialog* run now (the innermost), or null.
extern SavedDictStack* Dialog_SavedDictStack;
// The frame of the dialog operator that runs now (handlers and generators run as its levels), or
// null outside a modal run.
extern PSExecFrame* Dialog_Frame;
// Modal runs in progress.
extern int Dialog_ModalDepth;

// dialog*'s copy of the dictionary stack: true and filled when it holds at most 8 dictionaries,
// all made at save level 0; otherwise false after "ERROR: dialog*: invalid dictionary " "[%d]" or
// "ERROR: " "dialog* will not save too long dictionary stack." (1).
bool Dialog_SaveDictStack(SavedDictStack* saved);

// For the time of one dialog event: when dialog* handed over a stack of 3 or more dictionaries,
// the whole current dictionary stack (any depth) is kept aside, the handed-over one installed,
// and the kept one put back at the end ("INFO: " "Saving dict stack ..." (2)).
class DialogEventDictStack {
 public:
  DialogEventDictStack();
  ~DialogEventDictStack();
  DialogEventDictStack(const DialogEventDictStack&) = delete;
  DialogEventDictStack& operator=(const DialogEventDictStack&) = delete;

 private:
  bool swapped_ = false;
  PSDictStack kept_{};
};

// Runs the dialog's handler procedure with id pushed; an error is reported by handleerror and
// "ERROR: " "Dialog handler execution failed." (5).  The error id, or 0.
int Dialog_RunHandler(const PSObject& handler, int id);

// The "ControlBarTips" answer for (bar, id): the string it leaves (255 bytes at most, "&"
// dropped), or empty.  The operand stack is put back.
std::string Get_ControlBarTip(int bar, int id);

// A tooltip generator run for id (1 and 2 for OK and Cancel): true with the text when it left
// exactly one string and no error; otherwise false after "ERROR: " "Invalid result of tooltip
// generator." or "ERROR: " "Dialog tooltip generator failed." (5) and the stack printed.  Nothing
// (false, no log) when the generator is not an array.  The operand stack is put back.
bool Run_TipGenerator(const PSObject& generator, int id, std::string* text);

// The dialogresourceforall worker: ten objects per item (class and title as 16-bit strings, id,
// x, y, cx, cy, style, extended style, help id), the procedure run, the stack put back to its
// height before the pushes.  0, invalidexit (exit) or the procedure's error; the parser's lines
// logged.
int DialogResourceForAll(const PSObject* proc, const uint8_t* templ, int length, PSExecFrame* frame);

// The parser's log lines into the message store.
void Dialog_LogLines(const DlgLog& log);

// updatecontroltooltip: id bar -> - (the worker the dialogs install; none: nothing happens).
int GUI_UpdateControlTooltip(PSExecFrame* frame, const PSObject* op);
extern void (*Dialog_UpdateControlTooltipHook)(int bar, int id);
