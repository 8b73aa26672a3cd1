// The viewer's main frame and its start-up on the GUI library: three panes under the docking
// manager ("Preview" in the centre, "Outline" on the left, "Console" at the bottom), a status
// bar of 8 fields, the place under "/MainWindow" of the GUI library's configuration in DIPs, and
// the routing of menu commands, toolbar tools, controls, keys, the console's state and the
// application's activation into the start-up script's procedures (the shell's ScrEvent).
//
// GUI thread only.  Every function is safe without a frame.
#pragma once

#include <string>
#include <vector>

class wxFrame;

namespace vistrel {

// What the page view does for the viewer (null: a log line).  The viewer's page-view set fills
// them when it lands.
struct PageViewHooks {
  // Reloads the current document when its file changed, and redraws (on every activation).
  void (*Rescan_View)();
  // Jumps to an outline item's destination (a label or a page specification).
  void (*Goto_Label)(const char* destination);
};
extern PageViewHooks Viewer_PageHooks;

// Makes the frame (the shell's main frame from then on); the page view comes from the shell's
// Frame_Hooks.MakePageView (a stand-in without it).
wxFrame* Create_ViewerFrame(const char* title);
wxFrame* Viewer_Frame();

// The layout recorded at the end of start-up, and its reload (resetperspective).
void Save_DefaultPerspective();
void Reset_Perspective();
// The stored layout "/MainWindow/WinConf-0", loaded when not empty.
void Load_StoredLayout();
// Place, size, "Max" and the layout under "/MainWindow" (nothing while minimised or full screen).
void Save_WindowConfig();

// The application's activation: a log line and the page view's rescan.
void Viewer_Activate(bool active);

// Closes the frame without running "Close" (console mode's end).
void Close_ViewerFrame();

// The viewer's start-up (the shell's ShellRunOptions::start): -1 runs the event loop, else the
// exit status (0 a console run that ended well, 1 a failed start or a console run whose
// "CommandLine" raised an error).  Reads the names (vistrel.h) and the arguments set below.
int Vistrel_Start();
void Set_StartArguments(const std::vector<std::string>& arguments);

}  // namespace vistrel
