// Ctrl-C and termination requests for console programs.
//
// Signals_Install gives SIGINT and SIGTERM handlers.  SIGINT calls the program's interrupt
// callback from the handler (so it may only set flags, as the interpreter's interrupt request
// does); a second SIGINT within two seconds of the one before ends the process at once with
// status 130.  SIGTERM records the request and calls the same callback, so that the program
// stops what runs, flushes what it printed and ends with status 143; one that has not ended two
// seconds later, or a second SIGTERM, ends the process at once with 143.
//
// The handlers restart no interrupted system call: a read of the terminal that waits returns with
// EINTR, so that a program waiting for its input hears the request at once.
#pragma once

namespace platform {

enum { kInterruptStatus = 130, kTerminateStatus = 143 };

// Installs the handlers; interrupt may be null.  False when the system refused one.
bool Signals_Install(void (*interrupt)());

// True once for each run of SIGINTs seen since the last call.
bool Signals_TakeInterrupt();

// True after SIGTERM.
bool Signals_Terminating();

}  // namespace platform
