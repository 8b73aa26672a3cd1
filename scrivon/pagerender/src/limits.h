// pagerender's limits on a run's memory and time (--max-memory, --max-time).
#pragma once

// The usage lines of the two options.
extern const char kLimitsUsage[];

// Takes --max-memory MB and --max-time SECONDS out of argv (the rest moves up) and starts the
// limits, the defaults where an option is not given.  The new argc, or -1 after a usage message
// (the caller ends with status 2).
int Limits_TakeOptions(int argc, char** argv);
