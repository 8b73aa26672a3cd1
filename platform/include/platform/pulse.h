// Named pulse events between processes of one user: a pulse releases the processes that wait on
// the event at that moment, once each; a process that starts waiting afterwards waits for the
// next pulse.  The event never stays set.
//
// The event is a generation word in a named shared mapping (shm.h): a pulse adds one to it and
// wakes every waiter of the futex on that word; a waiter reads the word first and sleeps while it
// has not changed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/shm.h"

namespace platform {

struct PulseEvent {
  SharedMemory shm;
};

// Opens (creates when missing) the event of that name.
bool PulseEvent_Open(PulseEvent& event, const std::string& name, std::string& error);

// Releases the current waiters.
void PulseEvent_Pulse(PulseEvent& event);

// The current generation (taken before deciding to wait, so that no pulse in between is lost).
uint32_t PulseEvent_Generation(PulseEvent& event);

// Waits at most timeoutMs (negative: without limit) for a pulse after `generation`; true when
// one came.
bool PulseEvent_WaitAfter(PulseEvent& event, uint32_t generation, int timeoutMs);

// PulseEvent_WaitAfter from the current generation.
bool PulseEvent_Wait(PulseEvent& event, int timeoutMs);

void PulseEvent_Close(PulseEvent& event);

}  // namespace platform
