// Named auto-reset events between processes of one user.
//
// An event is a FIFO of that name in the runtime folder (see system.h), made 0600 and checked to
// belong to the user.  Setting it writes a byte, waiting consumes what is there.  Every holder
// keeps the FIFO open for reading and writing, so a set event stays set while anybody holds it,
// and it is gone (with whatever state it had) when the last holder closes it: an event never
// outlives its processes with a stale state.
#pragma once

#include <string>

namespace platform {

struct NamedEvent {
  int fd = -1;  // readable while the event is set; may be waited on with WaitForAny (process.h)
};

// Creates the event or opens the one that exists.
bool NamedEvent_Create(NamedEvent& event, const std::string& name, std::string& error);

// Opens the event only when another process holds it (has created or opened it).
bool NamedEvent_OpenExisting(NamedEvent& event, const std::string& name, std::string& error);

void NamedEvent_Set(NamedEvent& event);
void NamedEvent_Reset(NamedEvent& event);

// Waits at most timeoutMs (negative: without limit); true when the event was set, which resets
// it.
bool NamedEvent_Wait(NamedEvent& event, int timeoutMs);

void NamedEvent_Close(NamedEvent& event);

}  // namespace platform
