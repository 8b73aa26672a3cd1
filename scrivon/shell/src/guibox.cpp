// The message-box row of the GUI set: the script's flags in the Windows layout to the platform's
// box (the GUI's dialog, or shellhost's batch answers), and its answer back as a Windows result
// code.  The choosers come later.
#include "pskernel/pskernel.h"
#include "platform/msgbox.h"
#include "shell/guiset.h"

namespace {

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }

}  // namespace

MessageBoxQuestion MessageBox_Question(int flags) {
  int buttons = flags & 0xf, icon = (flags >> 4) & 0xf;
  MessageBoxQuestion q{};
  q.buttons = buttons;
  q.yesNo = buttons == 2 || buttons == 3 || buttons == 4;
  q.cancel = buttons == 1 || buttons == 2 || buttons == 3 || buttons == 5;
  q.icon = icon >= 1 && icon <= 4 ? icon : 0;
  return q;
}

int MessageBox_Result(const MessageBoxQuestion& q, int answer) {
  if (answer == 1) {
    if (q.yesNo) return q.buttons == 2 ? 4 : 6;
    return q.buttons == 5 ? 4 : 1;
  }
  if (answer == 0) return q.yesNo ? (q.buttons == 2 ? 5 : 7) : 0;
  if (answer == -1) return q.buttons == 2 || q.buttons == 5 ? 3 : 2;
  return 0;
}

// flags caption text -> result
int GUI_MessageBox(PSExecFrame*, const PSObject*) {
  const PSObject* text = Top(0);
  const PSObject* caption = Top(1);
  std::string message(reinterpret_cast<const char*>(text->value.bytes), text->length);
  std::string title(reinterpret_cast<const char*>(caption->value.bytes), caption->length);
  MessageBoxQuestion q = MessageBox_Question(Top(2)->value.i);
  PS_VStackCount -= 3;
  int answer = platform::MessageBox(message.c_str(), title.c_str(), q.yesNo ? 1 : 0, q.cancel ? 1 : 0, q.icon);
  PS_pushint(MessageBox_Result(q, answer));
  return 0;
}
