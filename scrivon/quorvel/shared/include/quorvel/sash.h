// The sash line of a two-pane splitter: the panels of the bibliography editor and of the
// documentation organiser log where the user moved their sash and nothing else.
#pragma once

#include <wx/splitter.h>

// Logs `prefix` and "sash pos=%d, w1=%dx%d, w2=%dx%d" (the new position, the width and height of
// each pane, 0x0 for a missing pane) at level 3, with the log's sender.  The splitter is the
// event's object; the event is left as it came (the caller skips it or not).
void Log_SashMove(const char* prefix, const wxSplitterEvent& event);
// The same for a splitter and a position given directly.
void Log_SashMove(const char* prefix, const wxSplitterWindow* splitter, int position);
