// The editor's main frame on the GUI library: the docking manager with the "Console", "Outline"
// and "Sources" panes, the Sources notebook of source windows (a page per view attached with a
// Sources kind), the status bar, the place under "/MainWindow", the page close through the
// script's "CloseView", Ctrl+Tab, the restore-focus command, the close protocol with "Close" and
// App.Exit, and the menu, control and toolbar commands as "Menu" and "ControlBar" events.
//
// GUI thread only.  Every function is safe without a frame.
#pragma once

#include <string>

class wxAuiNotebook;
class wxFrame;
struct Viewport;

namespace corvane {

// The frame: no parent, the title, 1000 x 700 replaced by the stored place; installs the GUI set's
// frame services and the source-page hooks.
wxFrame* Create_EditorFrame(const char* title);
wxFrame* Editor_Frame();
wxAuiNotebook* Sources_Notebook();

// The place rule under "/MainWindow" (device-independent pixels): defaults x 10, y 20, width the
// client width when below 960 else 960, height the client height less 30; the size at least
// 800 x 600 and at most the virtual screen's; a negative x or y becomes 0 and a frame past the
// screen's right or bottom edge is moved back onto it.
struct Place {
  long x, y, w, h;
  bool maximised;
};
struct Stored {
  bool hasX, hasY, hasW, hasH;
  long x, y, w, h, max;
};
Place Frame_Place(const Stored& stored, long clientW, long clientH, long screenW, long screenH);

// The text of a page's tab: what follows the last "/" of the file name ("\" is an ordinary
// character of a name here).
std::string Page_Title(const std::string& name);

// The selected Sources page's view, or null.
Viewport* Current_SourceView();
// The selected page's view and its buffer become current and the status follows; with showName
// the file's name goes into status field 7.
void Select_Current_View(bool showName);
// The layout recorded at the end of start-up, and its reload (then the toolbars laid out again).
void Save_DefaultPerspective();
void Reset_Perspective();
// The stored layout "/MainWindow/WinConf-0", when not empty.
void Load_StoredLayout();
// Closes the frame without asking the script (a failed start).
void Destroy_EditorFrame();

}  // namespace corvane
