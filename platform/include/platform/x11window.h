// Top-level X11 windows of the suite's window ids, and owned (transient) windows.
//
// A suite window id of a program's main frame is its process id (VARNELMASTERWINDOW); on the
// display it is the top-level window whose _NET_WM_PID is that id.  The top levels are the root's
// children, and below a reparenting window manager the children of its frames.  Windows are X11
// ids (XIDs); 0 stands for none.
//
// Each call opens a connection of its own to $DISPLAY and closes it again, so it needs nothing of
// the GUI library and may be called from any thread.  X errors of windows that went away meanwhile
// are swallowed during the call (the previous error handler is put back afterwards).
//
// Library platform_x11 (libX11), apart from the rest of the layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whether $DISPLAY names a display that answers.
bool X11_DisplayAvailable();

// The top-level windows whose _NET_WM_PID is `pid`; with `viewableOnly` only the mapped ones
// (which leaves out the toolkit's hidden leader windows).  Empty without a display.
std::vector<uint64_t> X11_TopLevelsOfProcess(int pid, bool viewableOnly);

// The window that stands for a suite window id: the first mapped top level of that process, else
// the first one at all; 0 when there is none.
uint64_t X11_WindowOfSuiteId(uint64_t id);

// The window's title (_NET_WM_NAME, else WM_NAME), "" when it has none.
std::string X11_WindowTitle(uint64_t window);

// A top-level window's rectangle on the screen (root coordinates; the window manager's frame
// when it has one); false when it is gone or there is no display.
struct X11Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
bool X11_WindowRect(uint64_t window, X11Rect& rect);

// Makes `window` owned by `owner` (WM_TRANSIENT_FOR); false when either is gone or there is no
// display.
bool X11_SetTransientFor(uint64_t window, uint64_t owner);
// The owner a window names in WM_TRANSIENT_FOR, 0 when none.
uint64_t X11_TransientFor(uint64_t window);

}  // namespace platform
