/*
 * Writes one log line at level 3 with the sash position and the sizes of both panes; the event
 * overload takes splitter and position from the event.
 */
#include "quorvel/sash.h"

#include <cstdio>

#include "quorvel/log.h"

void Log_SashMove(const char* prefix, const wxSplitterWindow* splitter, int position) {
  // A missing splitter or pane is logged as 0x0.
  wxSize one(0, 0), two(0, 0);
  if (splitter) {
    if (wxWindow* w = splitter->GetWindow1()) one = w->GetSize();
    if (wxWindow* w = splitter->GetWindow2()) two = w->GetSize();
  }
  char text[128];
  snprintf(text, sizeof text, "sash pos=%d, w1=%dx%d, w2=%dx%d", position, one.x, one.y, two.x, two.y);
  quorvel::Log_Text(3, prefix ? prefix : "", text);
}

void Log_SashMove(const char* prefix, const wxSplitterEvent& event) {
  Log_SashMove(prefix, dynamic_cast<wxSplitterWindow*>(event.GetEventObject()), event.GetSashPosition());
}
