// The start of the interpreter kernel for its fuzz targets: one call at the top of each input.
#pragma once

#include "installation.h"

namespace fuzzing {

// Once per process: attaches a throw-away installation (removed at exit), silences the kernel's
// messages, starts its core (memory, names, file slots, stacks) and makes systemdict, userdict,
// globaldict and $error, with /known 7 in userdict for immediately evaluated names and binary
// name references to find.  No operator is defined: targets call the kernel's functions or its
// dispatcher themselves.  Aborts when the start fails.
void StartKernel();

}  // namespace fuzzing
