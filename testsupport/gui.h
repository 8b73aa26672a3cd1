// The harness of the GUI tests (library testsupport_gui; test code only).
//
// - A virtual X server of the test process's own: Xvfb started with -displayfd (1920x1040x24,
//   -nolisten tcp) on first use and ended at exit; GuiEnvironment() gives child processes its
//   DISPLAY with GTK_THEME=Adwaita, GDK_BACKEND=x11 and NO_AT_BRIDGE=1, so that pictures do not
//   depend on the user's desktop.  Nothing needs a display of its own: CI runs headless.
// - The GUI library in the test process itself (StartGuiInProcess), so that prologs run in-process
//   and modal dialogs are answered with wx/testing.h (wxTEST_DIALOG).
// - Typing and clicking through wxUIActionSimulator (XTEST), and pictures of windows compared with
//   checked-in PNG files in 4x4 blocks: at most 0.5 % of the blocks may differ by more than 32
//   levels in a channel (the rule of pagecompare.py, which does the comparison).
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

class wxWindow;
class wxImage;

namespace testsupport {

// ":N" of the running virtual server (started on first call); empty when Xvfb cannot start.
std::string XDisplay();
// DISPLAY, GTK_THEME, GDK_BACKEND and NO_AT_BRIDGE for a child, and the installation's entries
// with a runtime folder of its own (XDG_RUNTIME_DIR), so that the instance locks and shared
// objects of tests that run at the same time stay apart.
std::vector<std::string> GuiEnvironment(const Installation* inst = nullptr);

// Makes a throw-away installation with the given TEXMF.INI, attaches this process to it (the
// test must link ParvexCore) and sets the process's environment to the virtual display and the
// installation's runtime folder.
Installation AttachGuiInstallation(const std::string& tag, const char* iniText);

// Starts the GUI library in this process on the virtual display with the shell's application
// object (no start-up of its own: the test calls Shell_Start).  False when it cannot.
bool StartGuiInProcess();
// Lets the GUI library handle what is pending, for about `ms` milliseconds.
void PumpEvents(int ms = 50);

// The window's picture as it is on the screen.
bool WindowPicture(wxWindow* window, wxImage& picture);
// Compares a PNG with a golden PNG in 4x4 blocks (see above); `report` gets the comparer's line.
bool SamePicture(const std::string& png, const std::string& golden, std::string* report);

// Clicks (left button) at a screen point and types text through the XTEST extension.
void ClickAt(int x, int y);
void TypeText(const std::string& text);

}  // namespace testsupport
