// The execution loop, errors, and the entry points that run PostScript files and strings.
//
// There is no execution-stack array: every running call of PS_exec, PS_exec_Stream and the entry
// points is one level, described by a PSExecFrame (psopsets.h) that lives in that call; the frames
// are chained from the innermost level outward.  exit, stop and errors travel outward as the
// return codes of these calls: 0 is success, anything else the name id of an error, with
// invalidexit the code of exit and .stopping. the code of stop (pserrors.h).
//
// Everything here runs on the one thread that owns the interpreter, except PS_interrupt, which
// any thread may call.
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"
#include "pskernel/psopsets.h"
#include "pskernel/psstack.h"

// ---- The loop --------------------------------------------------------------------------------

// The loop handles an object only while fewer objects than this are on the operand stack, so that
// an operator may push up to six results without a check.
enum { PS_VSTACK_MARGIN = PS_VSTACK_SIZE - 6 };

// Runs the count objects of seq in order, with caller as the frame of the level that starts this
// one (null at the outermost level).  Executable names are looked up and their values run;
// procedures met directly are pushed, procedures reached through a name, exec, if or ifelse run;
// built-in operators of the kernel run inline, those of other sets through their dispatcher.
// Returns 0 when all ran, or the non-zero code that ended the level.
int PS_exec(const PSObject* seq, uint32_t count, PSExecFrame* caller);

// Runs file slot `slot` token by token (toplevel goes to every PS_token call).  0 at the end of the
// file (endoffile and exitserver count as success), or the code that stopped it.  The run ends as
// well when the slot is closed under it.
int PS_exec_Stream(int slot, PSExecFrame* caller, int toplevel);

// The slot run by the innermost PS_exec_Stream (currentfile); PS_NOFILE when none runs.
extern int PS_CurrentFile;

// The bound on nested levels: a level beyond it raises execstackoverflow instead of running
// (an errordict procedure for that error gets a few levels more to run in).  Ordinary programs
// nest a few hundred levels at most.
enum { PS_EXEC_MAXDEPTH = 3000 };
// The levels running now.
int PS_execdepth(void);

// Asks the loop to stop what runs: the next loop iteration or level raises interrupt (once per
// request).  Safe from any thread and from a signal handler.
void PS_interrupt(void);
// Clears a request that has not been taken yet.
void PS_clearinterrupt(void);

// The kernel's dispatcher: the kernel operators the loop does not run itself.  Same contract as
// every set's dispatcher (psopsets.h).
int PSKernel_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t code);

// ---- Errors ----------------------------------------------------------------------------------

// 1 while PS_error runs an errordict procedure.
extern int PS_InErrorHandler;

// Raises err for obj at the level of frame: runs the errordict procedure for err with obj pushed
// (the procedure's result is returned: 0 lets the interrupted sequence go on after obj), or, when
// errordict has no procedure for it or one is already running, records $error and returns err.
// A dispatcher calls it after putting the operand count back, and returns what it returns.
int PS_error(int err, PSExecFrame* frame, const PSObject* obj);

// Records err in $error: newerror, errorname, command (obj), ostack, dstack, estack (the current
// objects of the levels from frame outward).  Returns err.
int PS_recorderror(int err, PSExecFrame* frame, const PSObject* obj);

// Runs the PostScript procedure handleerror (no caller frame) and returns err.
int PS_handleerror(int err);

// ---- Entry points ----------------------------------------------------------------------------
// Each returns 0, or the error id after handleerror has run for it.  They are re-entrant by
// nesting: an operator or callback may run a string while an outer run waits.

// Runs a file, opened for reading in binary mode.
int PS_exec_File(const char* path);
// Runs a NUL-terminated text.
int PS_exec_String(const char* text);
// PS_exec_String with customdict in the place of globaldict on the dictionary stack.
int PS_exec_CustomString(const char* text);
// PS_exec_String; with keep non-zero the scanner keeps open procedure braces across the end of the
// text, so that the next text continues the procedure.
int PS_exec_StringEx(const char* text, int keep);
// For a text run while the scanner reads a procedure: the open braces are put aside for the run,
// and the operand stack's depth is balanced afterwards (missing entries become integer 0 after
// "ERROR: Stack underflow in exec of: ", surplus ones are dropped after
// "WARNING: Stack overflow in exec of: ").
int PS_exec_StringBalanced(const char* text);

// The charstring walk of type1forall: decrypts a Type 1 charstring (the first `skip` plain bytes
// dropped), pushes its numbers and runs the handler for each command (a dictionary of procedures
// by command number with /Default as fallback, or one procedure that gets the command number).
// 0, or the first non-zero code (invalidexit when a procedure executed exit).
int PS_type1walk(const uint8_t* bytes, int length, int skip, const PSObject* handler);

// ---- Start-up --------------------------------------------------------------------------------

// Starts the interpreter once per process: both VMs, the fixed names, the stacks, systemdict,
// filterdict, userdict, globaldict (and a separate customdict when withCustomDict), statusdict,
// internaldict, errordict and $error sized from [memory] of the configuration; every operator of
// every set defined; then each set's init and start-up file, the kernel's first.  sets: the host's
// array with entry 0 left for the kernel (overwritten) and a record with a null names pointer at
// its end; it must live as long as the process.  Null: the kernel alone.  1 on success, 0 on
// failure (logged).
int PS_init(const char* programName, PSOperatorSet* sets, int withCustomDict);

// The kernel's own set (entry 0 of every host's array).
extern const PSOperatorSet PSKernel_Set;

// Finds a set's start-up file: the path, or null.  The default looks in the folders named by the
// environment variable VARNEL_STARTUP_PATH (':' between folders), then asks the library's file
// search in `format` when the library has one, and otherwise the installation's own tree (the
// folder of the common TEXMF.INI, then texmf/startup/); a name without an extension is tried with
// ".VM" and then, as a plain PostScript prolog, with ".ps".  The text is valid until the next call.
// A host or the library may supply its own (the default is weak).
const char* PS_FindStartupFile(const char* name, const char* format);

// 1 while PS_init runs the start-up files (hosts may keep quiet then).
extern int PS_StartingUp;
