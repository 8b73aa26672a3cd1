// Limits of a whole run on memory and on time, for programs that process documents from
// outside: past either one the program writes one line to standard error and ends with status
// 1, whatever it was doing.
#pragma once

#include <cstdint>

namespace platform {

// Watches the process from here on: its resident memory (checked ten times a second, and in a
// build without the sanitizers also bounded for the allocator, so that an allocation past it
// fails at once) and the time since this call.  0 leaves that limit out.  `program` names the
// program in the message ("PROGRAM: the run took more than N MB of memory: stopped" or "PROGRAM:
// the run took longer than N seconds: stopped"); it must stay valid.  Uses SIGALRM and the
// process's interval timer: call once, from a program that uses neither for anything else.
// False when the timer could not be set up.
bool RunLimits_Start(const char* program, uint64_t maxMegabytes, unsigned maxSeconds);

}  // namespace platform
