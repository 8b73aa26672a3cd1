// The PostScript interpreter kernel: objects, names, virtual memory, dictionaries, stacks, file
// slots, operator sets, the scanner, the execution loop, errors, the entry points and start-up,
// messages and the utilities beneath them.
#pragma once

#include "pskernel/psdict.h"
#include "pskernel/pserrors.h"
#include "pskernel/psexec.h"
#include "pskernel/psfile.h"
#include "pskernel/psmessage.h"
#include "pskernel/psobject.h"
#include "pskernel/psopsets.h"
#include "pskernel/psscan.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "pskernel/psvm.h"

// The first steps of the interpreter's start, which everything else relies on: both VMs get a
// chunk index and level 0 (local allocation), the error names, type names, "show" and the font
// keys are interned, and the operand stack and the file slot table are made in the local VM; the
// character tables are built and the stacks emptied.  PS_init runs it first; tests run it alone.
// 1 on success, 0 after "PS CRASH: Can't allocate memory for some arrays".  A second call does
// nothing and returns 1.
int PS_initcore(void);
