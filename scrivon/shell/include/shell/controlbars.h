// The control-bar table, the dialog that negative bar numbers address, the popup anchor, and the
// small services every subsystem may call: the retry question when memory runs out and the bell.
//
// The bars themselves (their windows, templates and dictionaries) are built by the control-bar
// code; this header holds the data every part of the shell shares.
#pragma once

#include <cstdint>

struct PSDict;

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
