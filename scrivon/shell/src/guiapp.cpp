// The application, window and pane rows of the GUI set: ending and minimising the program, titles,
// panes and their layout, the page view's editing flag, the alarm buttons, window handles, a
// guarded message channel and facts about the program.  The frame's side comes through GUI_Frame.
#include <cstdio>
#include <cstring>
#include <string>

#include "pskernel/pskernel.h"
#include "shell/controlbars.h"
#include "shell/guimap.h"
#include "shell/guiset.h"
#include "shell/shell.h"

GuiFrameServices GUI_Frame;

namespace {

constexpr int kCommandMessage = 0x111;
constexpr long kFullScreenAll = 0x1f;

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
void Pop(int n) { PS_drop(n); }
void PushBool(bool b) {
  PSObject o = PS_makebool(b);
  PS_push(&o);
}
bool IsTrue(const PSObject* o) { return o->value.i != 0; }

// A read-only string over storage that the program keeps for its whole run (never copied into
// the interpreter's memory, and never written through the object).
void PushProgramString(const char* text) {
  size_t n = text ? strlen(text) : 0;
  PSObject s = PS_makereadonly(PS_makestaticstring(reinterpret_cast<const uint8_t*>(text ? text : ""),
                                                   static_cast<uint16_t>(n > 0xffff ? 0xffff : n)));
  PS_push(&s);
}

// A string operand as UTF-8 text (the local code page).
std::string Text(const PSObject* o) {
  return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length);
}

}  // namespace

// string bar -> string
int GUI_GetControlString(PSExecFrame*, const PSObject*) {
  int bar = Top(0)->value.i;
  PSObject text = *Top(1);
  void* window = nullptr;
  if (bar < 0) {
    window = CurrentDialog;
  } else if (bar < CONTROLBAR_SLOTS) {
    window = ControlBars[bar].window;
  }
  int n = 0;
  if (window && GUI_Frame.LinkTarget && !(text.tag & PS_NOWRITE)) {
    std::u16string target = GUI_Frame.LinkTarget(window);
    if (!target.empty()) n = Put_ControlString(target, text.value.bytes, text.length, 0);
  }
  text.length = static_cast<uint16_t>(n);
  Pop(2);
  PS_push(&text);
  return 0;
}

// string int -> -: -2 the CurrentDialog's title, any other number the frame's.
int GUI_SetWindowTitle(PSExecFrame*, const PSObject*) {
  int which = Top(0)->value.i;
  std::string title = Text(Top(1));
  Pop(2);
  if (which == -2) {
    if (CurrentDialog && GUI_Frame.SetDialogTitle) GUI_Frame.SetDialogTitle(CurrentDialog, title.c_str());
  } else if (GUI_Frame.SetFrameTitle) {
    GUI_Frame.SetFrameTitle(title.c_str());
  }
  return 0;
}

// bool -> -: three appearance switches of the old program that mean nothing here.
namespace {
int Ignored(const char* name) {
  Pop(1);
  char text[96];
  snprintf(text, sizeof text, "'%s' operator is ignored.", name);
  Shell_Log("WARNING: ", text, 4);
  return 0;
}
}  // namespace
int GUI_SetControlAppearance(PSExecFrame*, const PSObject*) { return Ignored("setcontrolappearance"); }
int GUI_SetToolbarAppearance(PSExecFrame*, const PSObject*) { return Ignored("settoolbarappearance"); }
int GUI_IgnoreDocumentTabs(PSExecFrame*, const PSObject*) { return Ignored("ShowDocumentTabs"); }

int GUI_SetEditingMode(PSExecFrame*, const PSObject*) {
  bool on = IsTrue(Top(0));
  Pop(1);
  if (GUI_Frame.SetEditingMode) GUI_Frame.SetEditingMode(on);
  return 0;
}

int GUI_CurrentEditingMode(PSExecFrame*, const PSObject*) {
  PushBool(GUI_Frame.EditingMode && GUI_Frame.EditingMode());
  return 0;
}

int GUI_AppExit(PSExecFrame*, const PSObject*) {
  if (GUI_Frame.Exit) GUI_Frame.Exit();
  return 0;
}

int GUI_AppIconize(PSExecFrame*, const PSObject*) {
  bool on = IsTrue(Top(0));
  Pop(1);
  if (GUI_Frame.Iconize) GUI_Frame.Iconize(on);
  return 0;
}

namespace {
std::string MessageText(const char* what) {
  char text[160];
  snprintf(text, sizeof text, "%s (%d, 0x%x, %d, %d); - DECLINED", what, Top(3)->value.i, Top(2)->value.i,
           Top(1)->value.i, Top(0)->value.i);
  return text;
}
}  // namespace

// handle msg wparam lparam -> 1: nothing is ever sent.
int GUI_DeclineSend(PSExecFrame*, const PSObject*) {
  Shell_Log("ERROR: ", MessageText("SendMessage").c_str(), 1);
  Pop(4);
  PS_pushint(1);
  return 0;
}

// handle msg wparam lparam -> 0 (a command posted to the page view) or 1 (declined).
int GUI_PostMessageRow(PSExecFrame*, const PSObject*) {
  int msg = Top(2)->value.i, wparam = Top(1)->value.i;
  if (msg == kCommandMessage) {
    Pop(4);
    if (GUI_Frame.PostPageCommand) GUI_Frame.PostPageCommand(wparam);
    PS_pushint(0);
    return 0;
  }
  Shell_Log("ERROR: ", MessageText("PostMessage").c_str(), 1);
  Pop(4);
  PS_pushint(1);
  return 0;
}

int GUI_ParentWindow(PSExecFrame*, const PSObject*) {
  Shell_Log("WARNING: ", "Parent-Window returns '0'", 1);
  PS_pushint(0);
  return 0;
}

// The frame's window id (the process id) as a 32-bit integer.
int GUI_MainWindow(PSExecFrame*, const PSObject*) {
  PS_pushint(static_cast<int32_t>(static_cast<uint32_t>(Get_MainWindowHandle())));
  return 0;
}

int GUI_DocumentWindow(PSExecFrame*, const PSObject*) {
  Shell_Log("ERROR: ", "Document-Window returns NULL", 1);
  PS_pushint(0);
  return 0;
}

int GUI_ProgName(PSExecFrame*, const PSObject*) {
  PushProgramString(Program_Path());
  return 0;
}

int GUI_ResetPerspective(PSExecFrame*, const PSObject*) {
  if (GUI_Frame.ResetPerspective) GUI_Frame.ResetPerspective();
  return 0;
}

// bool string -> -
int GUI_ShowPanel(PSExecFrame*, const PSObject*) {
  std::string name = Text(Top(0));
  bool show = IsTrue(Top(1));
  Pop(2);
  if (GUI_Frame.ShowPanel) GUI_Frame.ShowPanel(name.c_str(), show);
  return 0;
}

// string|int -> bool: an integer n names the control bar's pane "toolbar_n".
int GUI_IsShownPanel(PSExecFrame*, const PSObject*) {
  std::string name;
  if (PS_type(Top(0)) == PS_INTEGER) {
    char text[32];
    snprintf(text, sizeof text, "toolbar_%d", Top(0)->value.i);
    name = text;
  } else {
    name = Text(Top(0));
  }
  Pop(1);
  PushBool(GUI_Frame.IsPanelShown && GUI_Frame.IsPanelShown(name.c_str()));
  return 0;
}

int GUI_ScreenSize(PSExecFrame*, const PSObject*) {
  int w = 0, h = 0;
  if (GUI_Frame.ScreenSize) GUI_Frame.ScreenSize(&w, &h);
  PS_pushint(w);
  PS_pushint(h);
  return 0;
}

int GUI_SelectVisibleSourceWindow(PSExecFrame*, const PSObject*) {
  if (GUI_Frame.SelectVisibleSourceWindow) GUI_Frame.SelectVisibleSourceWindow();
  return 0;
}

int GUI_IPCServiceName(PSExecFrame*, const PSObject*) {
  PushProgramString(Shell_ServiceName().c_str());
  return 0;
}

// id icon tip -> -
int GUI_ShowAlarmButton(PSExecFrame*, const PSObject*) {
  std::string tip = Text(Top(0)), icon = Text(Top(1));
  int id = Top(2)->value.i;
  Pop(3);
  if (GUI_Frame.ShowAlarmButton) GUI_Frame.ShowAlarmButton(id, icon.c_str(), tip.c_str());
  return 0;
}

int GUI_HideAlarmButton(PSExecFrame*, const PSObject*) {
  int id = Top(0)->value.i;
  Pop(1);
  if (GUI_Frame.HideAlarmButton) GUI_Frame.HideAlarmButton(id);
  return 0;
}

int GUI_AlarmButtonCount(PSExecFrame*, const PSObject*) {
  PS_pushint(GUI_Frame.AlarmButtonCount ? GUI_Frame.AlarmButtonCount() : 0);
  return 0;
}

// int -> bool (on with that style) or bool -> bool (on with every part hidden, or off).
int GUI_ShowFullScreen(PSExecFrame*, const PSObject*) {
  bool on = true;
  long style = kFullScreenAll;
  if (PS_type(Top(0)) == PS_INTEGER) {
    style = Top(0)->value.i;
  } else {
    on = IsTrue(Top(0));
  }
  Pop(1);
  PushBool(GUI_Frame.ShowFullScreen && GUI_Frame.ShowFullScreen(on, style));
  return 0;
}

int GUI_IsFullScreen(PSExecFrame*, const PSObject*) {
  PushBool(GUI_Frame.IsFullScreen && GUI_Frame.IsFullScreen());
  return 0;
}
