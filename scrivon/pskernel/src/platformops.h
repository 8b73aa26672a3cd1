// The profile, registry, shell and cipher operators of the kernel's dispatcher (kernel indexes
// 184 to 196, 198 to 200 and 207 to 209).
#pragma once

#include "kernelops.h"

// True for the indexes served here.
bool PS_IsPlatformOp(int index);

// Serves one of them with the dispatcher's conventions: 0 when done; an error id (> 0), for which
// the dispatcher puts the operand count back and raises it for op; or the negated code (< 0) of a
// nested run, which the dispatcher returns as it is.
int PS_ServePlatformOp(int index, PSExecFrame* frame, const PSObject* op);
