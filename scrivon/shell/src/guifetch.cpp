// The rows wxget, progressmessage and Reg.Apply of the GUI set.
#include <string>

#include "pskernel/pskernel.h"
#include "shell/download.h"
#include "shell/regapply.h"

GuiFetchServices GUI_Fetch;

namespace {

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
std::string Text(const PSObject* o) { return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length); }

// Paths from scripts are native: '\' becomes '/'.
std::string NativePath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

int Start_Progress(const char* title) { return GUI_Fetch.StartProgress ? GUI_Fetch.StartProgress(title) : 0; }
int Progress_Message(const char* text, int value) {
  return GUI_Fetch.ProgressMessage ? GUI_Fetch.ProgressMessage(text, value) : 0;
}
int End_Progress() { return GUI_Fetch.EndProgress ? GUI_Fetch.EndProgress() : 0; }
int wxGet(const char* url, const char* target, int flags) { return GUI_Fetch.Get ? GUI_Fetch.Get(url, target, flags) : 0; }

// progressmessage: string true -> -   (start) | string false -> -   (end) | string int -> -   (a step)
int GUI_ProgressMessage(PSExecFrame*, const PSObject*) {
  const PSObject* top = Top(0);
  const std::string text = Text(Top(1));
  const bool isBool = PS_type(top) == PS_BOOLEAN;
  const int value = top->value.i;
  PS_drop(2);
  if (isBool && value) {
    Start_Progress(text.c_str());
  } else if (isBool) {
    Progress_Message(text.c_str(), 1000);
    End_Progress();
  } else {
    Progress_Message(text.c_str(), value);
  }
  return 0;
}

// wxget: url target flags -> int   (0 for failure in the forms that count bytes; never an error)
int GUI_WxGet(PSExecFrame*, const PSObject*) {
  const int flags = Top(0)->value.i;
  const std::string target = NativePath(Text(Top(1)));
  const std::string url = Text(Top(2));
  PS_drop(3);
  PS_pushint(wxGet(url.c_str(), target.c_str(), flags));
  return 0;
}

// Reg.Apply: string -> -   (rangecheck when the script is refused)
int GUI_RegApply(PSExecFrame* frame, const PSObject* op) {
  const PSObject* s = Top(0);
  if (!Reg_Apply(reinterpret_cast<const char*>(s->value.bytes), s->length)) return PS_error(PS_Errors.rangecheck, frame, op);
  PS_drop(1);
  return 0;
}
