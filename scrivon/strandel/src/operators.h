// The functions of strandel's operators, named by the rows of its sets (strandel/*_ops.def).
//
// Each runs after its row checked the operands' count and types.  It returns 0 when done, an
// error id (> 0) that its set's dispatcher raises with the operands put back, or the negated
// result (< 0) of an error it raised itself once it had taken its operands.
#pragma once

#include "pskernel/pskernel.h"
#include "strandel/console.h"

namespace strandel {

#define PS_OP(code, id, name, function, policy, shape) int function(PSExecFrame* frame, const PSObject* op);
#include "strandel/console_ops.def"
#include "strandel/run_ops.def"
#include "strandel/dvireader_ops.def"
#include "strandel/dviwriter_ops.def"
#undef PS_OP

// readcmdline writes into its string: refused to untrusted code for a string the system sealed.
int JudgeReadCmdLine(void);

}  // namespace strandel
