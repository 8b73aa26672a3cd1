// The control-bar and control rows of the GUI set: operands taken, the work handed to the
// windows through GUI_Bars.
#include "pskernel/pskernel.h"
#include "shell/controlbars.h"
#include "shell/guiset.h"

GuiBarServices GUI_Bars;

namespace {

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
int Int(int k) { return Top(k)->value.i; }
bool Bool(int k) { return Top(k)->value.i != 0; }

// A text operand: its storage, length and width.
struct TextOperand {
  const void* bytes;
  int length;
  int wide;
};
TextOperand Text(int k) {
  const PSObject* o = Top(k);
  if (PS_type(o) == PS_UNICODESTRING) return {o->value.units, o->length, 1};
  return {o->value.bytes, o->length, 0};
}

}  // namespace

// bool bar -> -
int GUI_ShowControlBar(PSExecFrame*, const PSObject*) {
  bool show = Bool(1);
  int bar = Int(0);
  PS_drop(2);
  if (show) {
    if (GUI_Bars.ShowBar) GUI_Bars.ShowBar(bar);
  } else if (GUI_Bars.HideBar) {
    GUI_Bars.HideBar(bar);
  }
  return 0;
}

// bool -> -
int GUI_UpdateControlBars(PSExecFrame*, const PSObject*) {
  AutoUpdateBars = Bool(0) ? 1 : 0;
  PS_drop(1);
  if (AutoUpdateBars && GUI_Bars.UpdateLayout) GUI_Bars.UpdateLayout();
  return 0;
}

// id bar -> -
int GUI_SetControlFocus(PSExecFrame*, const PSObject*) {
  int id = Int(1), bar = Int(0);
  PS_drop(2);
  if (GUI_Bars.SetControlFocus) GUI_Bars.SetControlFocus(bar, id);
  return 0;
}

// text id bar -> -
int GUI_SetControlText(PSExecFrame*, const PSObject*) {
  TextOperand t = Text(2);
  int id = Int(1), bar = Int(0);
  PS_drop(3);
  if (GUI_Bars.SetControlText) GUI_Bars.SetControlText(bar, id, t.bytes, t.length, t.wide);
  return 0;
}

// text id bar -> -
int GUI_SetControlTip(PSExecFrame*, const PSObject*) {
  TextOperand t = Text(2);
  int id = Int(1), bar = Int(0);
  PS_drop(3);
  if (GUI_Bars.SetControlTip) GUI_Bars.SetControlTip(bar, id, t.bytes, t.length, t.wide);
  return 0;
}

// text id bar -> -
int GUI_AddControlText(PSExecFrame*, const PSObject*) {
  TextOperand t = Text(2);
  int id = Int(1), bar = Int(0);
  PS_drop(3);
  if (GUI_Bars.AddBarText) GUI_Bars.AddBarText(bar, id, t.bytes, t.length, t.wide);
  return 0;
}

// proc id bar -> -: the walk's end, whatever the procedure answered, is no error of the row.
int GUI_ControlTextForAll(PSExecFrame* frame, const PSObject*) {
  PSObject proc = *Top(2);
  int id = Int(1), bar = Int(0);
  PS_drop(3);
  if (GUI_Bars.BarTextForAll) GUI_Bars.BarTextForAll(bar, id, &proc, frame);
  return 0;
}

// bar -> handle
int GUI_ControlWindow(PSExecFrame*, const PSObject*) {
  int bar = Int(0);
  PS_drop(1);
  int32_t handle = bar < CONTROLBAR_SLOTS && GUI_Bars.ControlWindow ? GUI_Bars.ControlWindow(bar) : 0;
  PS_pushint(handle);
  return 0;
}

// state id bar -> -
int GUI_SetControlCheck(PSExecFrame*, const PSObject*) {
  int state = Int(2), id = Int(1), bar = Int(0);
  PS_drop(3);
  if (GUI_Bars.SetControlCheck) GUI_Bars.SetControlCheck(bar, id, state);
  return 0;
}

// id bar -> state
int GUI_GetControlCheck(PSExecFrame*, const PSObject*) {
  int id = Int(1), bar = Int(0);
  PS_drop(2);
  PS_pushint(GUI_Bars.GetControlCheck ? GUI_Bars.GetControlCheck(bar, id) : 0);
  return 0;
}

// bool id bar -> -
int GUI_SetControlVisible(PSExecFrame*, const PSObject*) {
  bool show = Bool(2);
  int id = Int(1), bar = Int(0);
  PS_drop(3);
  if (GUI_Bars.SetControlVisible) GUI_Bars.SetControlVisible(bar, id, show);
  return 0;
}

// bool id bar -> -
int GUI_EnableControl(PSExecFrame*, const PSObject*) {
  bool enable = Bool(2);
  int id = Int(1), bar = Int(0);
  PS_drop(3);
  if (GUI_Bars.EnableControl) GUI_Bars.EnableControl(bar, id, enable);
  return 0;
}

// bar -> -
int GUI_AdjustControlSizes(PSExecFrame*, const PSObject*) {
  int bar = Int(0);
  PS_drop(1);
  if (GUI_Bars.AdjustControlSizes) GUI_Bars.AdjustControlSizes(bar);
  return 0;
}

// a b -> -: shows toolbar a, hides toolbar b.
int GUI_ToggleControlVisible(PSExecFrame*, const PSObject*) {
  int a = Int(1), b = Int(0);
  PS_drop(2);
  if (GUI_Bars.ToggleBar) GUI_Bars.ToggleBar(a, b);
  return 0;
}

// bar -> -
int GUI_wxPSUpdate(PSExecFrame*, const PSObject*) {
  int bar = Int(0);
  PS_drop(1);
  if (GUI_Bars.UpdateBar) GUI_Bars.UpdateBar(bar);
  return 0;
}
