// Downloads (wxget), the shared progress dialog (progressmessage) and registry scripts
// (Reg.Apply): the GUI set's rows here, the workers on the GUI library in download.cpp.
//
// Downloads are untrusted: they land only at the script's target (written to "<target>.part"
// and renamed over the target when complete), and registry settings from a download are applied
// only after the user said Yes.  Restricted code runs none of these rows.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "pskernel/psoptable.h"

// The rows (operands checked by the rows' shapes).
int GUI_ProgressMessage(PSExecFrame* frame, const PSObject* op);  // string int|bool -> -
int GUI_WxGet(PSExecFrame* frame, const PSObject* op);            // url target flags -> int
int GUI_RegApply(PSExecFrame* frame, const PSObject* op);         // string -> -

enum {
  WXGET_APPLY = 0x1,       // memory form: log the text and offer it as registry settings
  WXGET_PROGRESS = 0x2,    // file form: with its own progress dialog
  WXGET_SIZE_MASK = ~0xff, // file form: the expected size in the bits above the low 8
  WXGET_MEMORY_LIMIT = 4096,
  WXGET_BLOCK = 4096,
  PROGRESS_RANGE = 210,    // the shared dialog's range; 210 is completed
};

// wxGet (url, target, flags): schemes http, ftp and file (no https).
//   empty target: the stream's first 4,096 bytes at most; with WXGET_APPLY logged and, after a
//     Yes/No question showing the URL, applied with Reg_Apply.  The answer is their count.
//   a target: the stream written to "<target>.part", renamed over the target when it ended at
//     its announced size.  On a failure to open, a read or write error, a short stream or a
//     Cancel answered Yes (WXGET_PROGRESS), the part file is deleted and the answer is 0, the
//     target untouched; otherwise the answer is the bytes written.
int wxGet(const char* url, const char* target, int flags);

// The shared progress dialog (application-modal, range 0..210).  Start_Progress: 1 opened, 0 one
// is open.  Progress_Message: a step (values above 209 shown as 209, negative ones keep the
// value; an empty text keeps the message), opening the dialog with the text as title when none
// is open; 0.  End_Progress: "Completed." at 210 and the dialog gone; 1, or 0 when none was open.
int Start_Progress(const char* title);
int Progress_Message(const char* text, int value);
int End_Progress();

// The workers as the GUI installs them (null: wxget answers 0, the progress rows do nothing).
struct GuiFetchServices {
  int (*Get)(const char* url, const char* target, int flags);
  int (*StartProgress)(const char* title);
  int (*ProgressMessage)(const char* text, int value);
  int (*EndProgress)();
};
extern GuiFetchServices GUI_Fetch;
void Install_Fetch();

// For tests: the value and message the shared dialog showed last (-1 and "" before any), and
// whether it is open.
int Progress_Value();
std::string Progress_Text();
bool Progress_Open();
// For tests: called with the download dialog after each block (a test presses Cancel there).
class wxWindow;
extern void (*Download_StepHook)(wxWindow* dialog);
