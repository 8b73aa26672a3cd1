// The TeX run's part in the graphical programs (library texview_gui, on wxWidgets).
#pragma once

// Gives the TeX run the frame's status field, the restart after an event and the idle bars
// (Shell_EventHooks.AfterEvent when none is set), and starts the cancel thread with its popup.
// Once, before the shell starts.
void TeXView_InstallGui();
// Clicks the popup took (tests).
int TeXView_PopupClicks();
