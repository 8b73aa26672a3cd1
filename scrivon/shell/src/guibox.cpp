// The message-box row of the GUI set: the script's flags in the Windows layout to the platform's
// box (the GUI's dialog, or shellhost's batch answers), and its answer back as a Windows result
// code; the file, folder and colour choosers, whose dialogs the GUI installs.
#include <cstring>
#include <string>
#include <vector>

#include "pskernel/pskernel.h"
#include "platform/msgbox.h"
#include "shell/guiset.h"
#include "shell/shell.h"

namespace {

// Turns interpreter stack operands into dialog calls and pushes the outcome back. A message box
// decodes its flags into a question, asks the platform, and maps the reply to a result code using
// that same question. The file, folder and image rows share one path: check that the buffer is
// writable, copy the operands, drop them, call the installed dialog, then store its answer in the
// caller's buffer and push it with true, or push false alone. A dialog that isn't installed gives
// the same result as a cancelled one. Error returns come before any operand is dropped.
PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }

}  // namespace

// The low four bits choose the button set and the next four the icon. For example, 0x33 gives set
// 3 with both yesNo and cancel, and icon 3; an icon outside 1 to 4 becomes 0.
MessageBoxQuestion MessageBox_Question(int flags) {
  int buttons = flags & 0xf, icon = (flags >> 4) & 0xf;
  MessageBoxQuestion q{};
  q.buttons = buttons;
  q.yesNo = buttons == 2 || buttons == 3 || buttons == 4;
  q.cancel = buttons == 1 || buttons == 2 || buttons == 3 || buttons == 5;
  q.icon = icon >= 1 && icon <= 4 ? icon : 0;
  return q;
}

// The answer is 1 for yes or OK, 0 for no and -1 for cancel. Set 2 (Abort, Retry, Ignore) is asked
// as a yes/no/cancel box, so yes returns 4 (Retry), no 5 (Ignore) and cancel 3 (Abort).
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
  PS_drop(3);
  int answer = platform::MessageBox(message.c_str(), title.c_str(), q.yesNo ? 1 : 0, q.cancel ? 1 : 0, q.icon);
  PS_pushint(MessageBox_Result(q, answer));
  return 0;
}

// ---- The choosers ----------------------------------------------------------------------------

GuiChooserServices GUI_Choosers;

// Zero bytes between parts become '|', and two in a row, or one at the very end, stop the scan.
// The bytes "Text\0*.txt\0\0" give "Text|*.txt".
std::string Chooser_Filter(const uint8_t* bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; i++) {
    if (bytes[i] != 0) {
      out += static_cast<char>(bytes[i]);
    } else if (i + 1 < length && bytes[i + 1] != 0) {
      out += '|';
    } else {
      break;
    }
  }
  return out;
}

// A single path returns its length without the zero byte. With several, each path keeps its zero
// byte in the count, so "/a" and "/bc" return 7. -1 means nothing was stored.
int Chooser_Fill(const std::vector<std::string>& paths, uint8_t* buffer, size_t capacity, bool several) {
  if (!several) {
    if (paths.empty() || paths[0].empty()) return -1;
    // The path and its zero byte must fit: a cut path would name another file.
    if (paths[0].size() + 1 > capacity) {
      Shell_Log("WARNING: chosen path does not fit the buffer: ", paths[0].c_str(), 4);
      return -1;
    }
    memcpy(buffer, paths[0].data(), paths[0].size());
    buffer[paths[0].size()] = 0;
    return static_cast<int>(paths[0].size());
  }
  size_t used = 0;
  bool any = false;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    if (used + p.size() + 1 > capacity) {
      Shell_Log("WARNING: chosen path does not fit the buffer: ", p.c_str(), 4);
      // Only this path is left out; a shorter one later in the list may still fit.
      continue;
    }
    memcpy(buffer + used, p.data(), p.size());
    used += p.size();
    buffer[used++] = 0;
    any = true;
  }
  return any ? static_cast<int>(used) : -1;
}

namespace {

std::string Bytes(const PSObject* o) { return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length); }

void PushBuffer(PSObject buffer, int n) {
  if (n < 0) {
    PSObject f = PS_makebool(false);
    PS_push(&f);
    return;
  }
  // The narrowing loses nothing, because callers pass the buffer's own length as capacity and the
  // fill never exceeds it.
  buffer.length = static_cast<uint16_t>(n);
  PS_push(&buffer);
  PSObject t = PS_makebool(true);
  PS_push(&t);
}

// title filter flags|style buffer; style < 0: choosefile's flags in `flags`.
int ChooseFile(bool wxStyle) {
  PSObject buffer = *Top(0);
  if (buffer.tag & PS_NOWRITE) return static_cast<int>(PS_Errors.invalidaccess);
  int flags = Top(1)->value.i;
  std::string filter = Chooser_Filter(Top(2)->value.bytes, Top(2)->length);
  std::string title = Bytes(Top(3));
  PS_drop(4);
  // Clears the old content, so after a cancel the buffer reads as an empty C string; a zero-length
  // buffer has no byte to write.
  if (buffer.length > 0) buffer.value.bytes[0] = 0;
  ChooserRequest r;
  r.title = title;
  r.filter = filter;
  if (wxStyle) {
    r.style = flags;
    r.several = (flags & 0x200) != 0;
  } else {
    // Bit 0x20 overrules 0x1000, and the overwrite prompt applies only when not opening: 0x1002
    // opens without it, 0x2 alone sets it.
    r.open = (flags & 0x1000) && !(flags & 0x20);
    r.overwritePrompt = !r.open && (flags & 0x2);
  }
  std::vector<std::string> paths;
  bool ok = GUI_Choosers.ChooseFile && GUI_Choosers.ChooseFile(r, &paths);
  PushBuffer(buffer, ok ? Chooser_Fill(paths, buffer.value.bytes, buffer.length, r.several) : -1);
  return 0;
}

}  // namespace

int GUI_ChooseFile(PSExecFrame*, const PSObject*) { return ChooseFile(false); }
int GUI_WxChooseFile(PSExecFrame*, const PSObject*) { return ChooseFile(true); }

// title buffer -> buffer true | false
int GUI_ChooseFolder(PSExecFrame*, const PSObject*) {
  PSObject buffer = *Top(0);
  if (buffer.tag & PS_NOWRITE) return static_cast<int>(PS_Errors.invalidaccess);
  std::string title = Bytes(Top(1));
  PS_drop(2);
  if (buffer.length > 0) buffer.value.bytes[0] = 0;
  std::string path;
  bool ok = GUI_Choosers.ChooseFolder && GUI_Choosers.ChooseFolder(title, &path);
  // An empty path also ends in false, even if the dialog reported success.
  PushBuffer(buffer, ok ? Chooser_Fill({path}, buffer.value.bytes, buffer.length, false) : -1);
  return 0;
}

// r g b -> r g b true | false
int GUI_ChooseColor(PSExecFrame*, const PSObject*) {
  // Keeps the low eight bits of each component, so 256 becomes 0 and -1 becomes 255.
  int rgb[3] = {Top(2)->value.i & 0xff, Top(1)->value.i & 0xff, Top(0)->value.i & 0xff};
  PS_drop(3);
  bool ok = GUI_Choosers.ChooseColor && GUI_Choosers.ChooseColor(rgb);
  if (ok) {
    for (int c : rgb) PS_pushint(c);
  }
  PSObject b = PS_makebool(ok);
  PS_push(&b);
  return 0;
}

// ini buffer -> buffer true | false, or buffer -> ...: the INI name only when it is a string.
int GUI_PasteImage(PSExecFrame*, const PSObject*) {
  if (PS_VStackCount < 1) return static_cast<int>(PS_Errors.stackunderflow);
  if (PS_type(Top(0)) != PS_STRING) return static_cast<int>(PS_Errors.typecheck);
  PSObject buffer = *Top(0);
  if (buffer.tag & PS_NOWRITE) return static_cast<int>(PS_Errors.invalidaccess);
  std::string ini;
  int consumed = 1;
  // Any string directly below the buffer is consumed as the INI name, so a caller with an
  // unrelated string there would lose it.
  if (PS_VStackCount >= 2 && PS_type(Top(1)) == PS_STRING) {
    ini = Bytes(Top(1));
    consumed = 2;
  }
  PS_drop(consumed);
  if (buffer.length > 0) buffer.value.bytes[0] = 0;
  std::string name;
  bool ok = GUI_Choosers.PasteImage && GUI_Choosers.PasteImage(ini, &name);
  PushBuffer(buffer, ok ? Chooser_Fill({name}, buffer.value.bytes, buffer.length, false) : -1);
  return 0;
}
