// The control-bar table, the dialog that negative bar numbers address, the popup anchor, and the
// small services every subsystem may call: the retry question when memory runs out and the bell.
//
// The bars themselves (their windows, templates and dictionaries) are built by the control-bar
// code; this header holds the data every part of the shell shares.
#pragma once

#include <cstdint>

struct PSDict;
struct PSObject;
struct PSExecFrame;

enum { CONTROLBAR_SLOTS = 64 };

// Bar kinds: a modeless dialog window, a toolbar, a toolbar docked at the bottom edge.
enum { BAR_DIALOG = 0, BAR_TOOLBAR = 1, BAR_TOOLBAR_BOTTOM = 11 };

struct ControlBarSlot {
  uint8_t* templateCopy;  // owned copy of the last dialog template, or null
  int templateLength;
  int kind;               // BAR_*
  void* window;           // the bar's window (not owned: it goes with the main frame), or null
  PSDict* dictionary;     // the last description dictionary, or null
};

extern ControlBarSlot ControlBars[CONTROLBAR_SLOTS];
// The dialog that negative bar numbers address (the modal dialog that runs, or the dialog whose
// control-bar event is being handled), or null.
extern void* CurrentDialog;
// Showing, hiding and toggling toolbars re-lay the frame's panes at once while set (initially 1).
extern int AutoUpdateBars;

// Every slot empty (the GUI set's initialisation).
void Clear_ControlBars();

// Where popup panels and context menus open: a screen rectangle and a placement.
enum { POPUP_NONE = 0, POPUP_BELOW = 1, POPUP_ABOVE = 2, POPUP_RIGHT = 3, POPUP_LEFT = 4 };
struct PopupAnchorRecord {
  int mode;
  int32_t left, top, right, bottom;
};
extern PopupAnchorRecord PopupAnchor;

// A message-box question (message and caption in the local code page).  Buttons: OK alone,
// Yes/No (yesno), OK/Cancel (cancel), Yes/No/Cancel (both).  icon: 1 error, 2 question,
// 3 warning, 4 information, else none.  1 for Yes or OK, -1 for Cancel, 0 for No or anything else.
int Ask_RetryAlloc(const char* message, const char* caption, int yesno, int cancel, int icon);

// Rings the system bell (the GUI installs its own; without one, BEL on standard error).
void Beep();
void Set_BeepHook(void (*hook)());

// ---- The control rows ------------------------------------------------------------------------
//
// What the control-bar and control rows of the GUI set ask of the windows (the GUI installs it;
// null entries: the row does nothing and answers 0).  Bars and ids as the script gives them: bar
// 0..63 a slot, a negative bar the CurrentDialog, 64 and above the status bar; ids 1 and 2 are
// mapped to the OK and Cancel controls by the workers.  Texts are the script's bytes (wide: 16-bit
// codes, length in codes).
struct GuiBarServices {
  void (*ShowBar)(int bar);
  void (*HideBar)(int bar);
  void (*UpdateLayout)();                 // the frame's panes laid out again
  void (*UpdateBar)(int bar);             // wxPS.Update
  void (*ToggleBar)(int show, int hide);
  int32_t (*ControlWindow)(int bar);      // the bar window's handle, 0 without one
  void (*AdjustControlSizes)(int bar);
  void (*SetControlFocus)(int bar, int id);
  void (*SetControlVisible)(int bar, int id, bool show);
  void (*EnableControl)(int bar, int id, bool enable);
  void (*SetControlCheck)(int bar, int id, int state);
  int (*GetControlCheck)(int bar, int id);
  void (*SetControlTip)(int bar, int id, const void* text, int length, int wide);
  void (*SetControlText)(int bar, int id, const void* text, int length, int wide);
  void (*AddBarText)(int bar, int id, const void* text, int length, int wide);
  // controltextforall: 0 or the procedure's error (exit included); the row ends without error.
  int (*BarTextForAll)(int bar, int id, const PSObject* proc, PSExecFrame* frame);
};
extern GuiBarServices GUI_Bars;

// The rows (guibars.cpp): operands checked by their shapes before they run.
int GUI_ShowControlBar(PSExecFrame* frame, const PSObject* op);        // bool bar -> -
int GUI_UpdateControlBars(PSExecFrame* frame, const PSObject* op);     // bool -> -
int GUI_SetControlFocus(PSExecFrame* frame, const PSObject* op);       // id bar -> -
int GUI_SetControlText(PSExecFrame* frame, const PSObject* op);        // text id bar -> -
int GUI_SetControlTip(PSExecFrame* frame, const PSObject* op);         // text id bar -> -
int GUI_AddControlText(PSExecFrame* frame, const PSObject* op);        // text id bar -> -
int GUI_ControlTextForAll(PSExecFrame* frame, const PSObject* op);     // proc id bar -> -
int GUI_ControlWindow(PSExecFrame* frame, const PSObject* op);         // bar -> handle
int GUI_SetControlCheck(PSExecFrame* frame, const PSObject* op);       // state id bar -> -
int GUI_GetControlCheck(PSExecFrame* frame, const PSObject* op);       // id bar -> state
int GUI_SetControlVisible(PSExecFrame* frame, const PSObject* op);     // bool id bar -> -
int GUI_AdjustControlSizes(PSExecFrame* frame, const PSObject* op);    // bar -> -
int GUI_ToggleControlVisible(PSExecFrame* frame, const PSObject* op);  // a b -> -
int GUI_wxPSUpdate(PSExecFrame* frame, const PSObject* op);            // bar -> -
int GUI_EnableControl(PSExecFrame* frame, const PSObject* op);         // bool id bar -> -
