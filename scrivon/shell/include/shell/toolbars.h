// The control bars on the GUI library: toolbars (AUI toolbar panes "toolbar_%d" of the frame's
// docking manager) made from dialog templates or description dictionaries, dialog bars (modeless
// PSDialogs), showing, hiding and toggling them, the control operators, the deferred creation of
// dialog bars after the start-up script, the toolbars' sizes when a saved layout comes back, and
// the control values and texts of every bar and dialog.
//
// The table itself (ControlBars, CurrentDialog, AutoUpdateBars) is controlbars.h's.  Bar numbers:
// 0..63 a slot, a negative number the CurrentDialog, 64 and above the status bar.  GUI thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pskernel/pskernel.h"

class wxAuiToolBar;
class wxDC;
class wxFrame;
class wxTreeCtrl;
class wxTreeItemId;
class wxWindow;

// ---- Bars ------------------------------------------------------------------------------------

// setcontrolbar's two forms.  The script's template string is never written: the bits the kind
// takes out are cleared in the parsed header only.  A dictionary is kept in the slot only when it
// lives as long as the bar may need it (made in global memory or at save level 0); a dialog bar
// whose window has to wait for the end of the start-up script is refused otherwise.
void SetBar(int bar, const uint8_t* templ, int length);
void SetBar_Dict(int bar, const PSDict* dict);
void ShowBar(int bar);
void HideBar(int bar);
void ToggleBar(int show, int hide);
// The dialog bars defined while the frame was hidden get their windows (hidden).
void Create_ControlBars();
// The saved pane layout into the frame's manager; toolbars whose best size is not their minimum
// size are given the minimum one; then one layout update.
void Load_WindowConfig(wxFrame* frame, const std::string& perspective);

// How the two toolbar builders treat the old toolbar and the frame's panes.  refill: the old
// toolbar is emptied and filled again (same window, no "DESTROY PREVIOUS TOOLBAR"), instead of
// destroyed; pane: a new toolbar becomes a pane of the frame's docking manager.  The shell's
// default replaces and docks; a program without a main frame (the PostScript window program)
// refills and docks nothing.
struct ToolbarBuildMode {
  bool refill = false;
  bool pane = true;
};
extern ToolbarBuildMode Toolbar_BuildMode;

// A toolbar of bar n from a template (bottom: docked at the bottom edge) or a dictionary; the
// toolbar to replace is destroyed first (see ToolbarBuildMode).  Null when none could be made (a toolbar window made and
// then given up is destroyed).
wxAuiToolBar* wxCreateToolbarIndirect(wxWindow* parent, wxAuiToolBar* old, const uint8_t* templ, int length, int bar,
                                      bool bottom);
wxAuiToolBar* wxPS_AuiToolbar(const PSDict* dict, wxWindow* parent, wxAuiToolBar* old, int bar, bool bottom);
// The hidden toolbar pane "toolbar_%d", caption "User toolbar %d", dockable left and right.
void Add_ToolbarPane(wxFrame* frame, wxAuiToolBar* toolbar, int bar, bool bottom);
// "ControlBar" id bar for the slot whose window is window (5100 and 5101 as 1 and 2).
void ControlBar_Event(wxWindow* window, int id);
// A command from a toolbar or a control in one (the popup anchor follows the tool and the dock
// side): true when it was one.
bool Toolbar_Command(wxWindow* source, int id);

// The window of bar 0..63 or the CurrentDialog; null for 64 and above.
wxWindow* Bar_Window(int bar);
// The control with id (1 and 2 mapped) among the bar's window and its descendants, or null.
wxWindow* Bar_Control(int bar, int id);

// ---- Control values (8-bit or 16-bit script texts) ----------------------------------------------

void SetControlText(int bar, int id, const void* text, int length, int wide);
// The units written before the closing zero.
int GetControlText(int bar, int id, void* buffer, int capacity, int wide);
void AddBarText(int bar, int id, const void* text, int length, int wide);
int BarTextForAll(int bar, int id, const PSObject* proc, PSExecFrame* frame);
// A control's text as getcontroltext reads it (UTF-16), for a window of any kind; has: false for
// windows that have no value (--dump-windows writes no value line for them).
std::u16string Control_Value(wxWindow* window, bool* has);
// A ">"-separated path below parent (found without regard to case, the missing parts appended);
// walked without recursion.  The last item.
wxTreeItemId AddTreePath(wxTreeCtrl* tree, const std::string& path, const wxTreeItemId& parent, int state);
std::string TreeSelectionPath(wxTreeCtrl* tree);
// Depth first, each item before its children, without recursion: 0 or the procedure's error.
int TreeTextForAll(wxTreeCtrl* tree, const PSObject* proc, PSExecFrame* frame);

// --dump-windows: a toolbar's tool lines, a control's value line.
void Toolbar_DumpLines(FILE* out, wxAuiToolBar* toolbar);
void Control_DumpValue(FILE* out, wxWindow* window);

// Fills GUI_Workers' bar entries, GUI_Bars, the start-up's CreateControlBars and the frame's
// ToggleBar and toolbar command hooks.
void Install_ControlBars();
