// Restricted mode: PostScript that comes from documents and users' files runs untrusted.
//
// Documents carry PostScript (DVI specials, EPS and PS files, PDF content).  While untrusted code
// runs, the operators that start programs, change the user's configuration or the process, or
// reach past the access bits are refused with invalidaccess, and files are read only from the TeX
// trees, the document's folder and the temporary folder and written only where the host allows
// (invalidfileaccess otherwise, judged after ".." and links are resolved).  The installation's
// start-up prologs and images and the host's own event code run trusted.
#pragma once

#include <cstdint>

struct PSDict;
struct PSObject;

extern "C" {

// Nesting-safe: each Enter is matched by one Leave; code runs untrusted while the depth is above 0.
// The first Enter of the process protects systemdict and the start-up prologs' dictionaries
// against redefinition (PS_ProtectSystem).
void PS_EnterUntrusted(void);
void PS_LeaveUntrusted(void);
int PS_IsUntrusted(void);

// Runs a file or a text untrusted (Enter, the run, Leave, whatever the run's result).  The results
// are those of PS_exec_File and PS_exec_String.
int PS_exec_FileUntrusted(const char* path);
int PS_exec_StringUntrusted(const char* text);

// The host's folders.  Reading is allowed below the TeX trees, the temporary folder and every
// folder given here (the document's folder); writing only below the folders given for writing.
// Paths are kept resolved; a folder that does not exist is ignored.
void PS_AllowReadFolder(const char* path);
void PS_AllowWriteFolder(const char* path);
void PS_ClearAllowedFolders(void);
// The temporary folder leaves the read set for the rest of the process (a host whose documents
// have no business with what other programs left there); before PS_ConfineProcess, Landlock
// then keeps it out too.
void PS_HideTemporaryFolder(void);

// 0 when untrusted code may open path for reading (write = 0) or writing (write = 1), or when the
// code runs trusted; else the error id of invalidfileaccess.
int PS_CheckFileAccess(const char* path, int write);

// Writing is never allowed below the configuration, whatever the write folders: the user's
// profile folder, the installation, the system's configuration folder, the runtime folder of the
// shared cache, the INI files, the registry store and the dot-files of the home folder.  The
// user's INI file, the registry store and the runtime folder are not read either.

// The file system as untrusted code reaches it: what is held open is judged, never a name that
// may have changed since (a link swapped in).  A file is opened for reading ('r'), writing ('w',
// emptied only once judged) or appending ('a'); an existing file is written only when it is a
// plain file with no other name and the last name is no link.  0 and the descriptor, or the error
// id of invalidfileaccess (refused), undefinedfilename (missing) or ioerror.
int PS_OpenJudged(const char* path, int access, int* fd);
int PS_RemoveJudged(const char* path);
int PS_MakeDirJudged(const char* path);
int PS_RenameJudged(const char* from, const char* to);

// Below the interpreter's checks, the process restricts itself with the kernel's Landlock for
// good: no program can be executed any more, files are read only below the TeX trees, the
// temporary folder, the read and write folders given so far, the configuration's folders and
// extraRead (null or a null-ended list), and written only below the write folders given so far
// (and the runtime folder of the shared cache, which the library uses).  Landlock cannot tell the
// configuration apart inside a write folder: that stays the interpreter's check.  A host calls
// it once, before the first untrusted run and before starting threads; later calls do nothing.
// 1 when applied, 2 when the kernel lacks Landlock, 3 when it refused (both logged, once).
int PS_ConfineProcess(const char* const* extraRead);
// The same, and the process may also write below extraWrite (null or a null-ended list): the
// host's own outputs, which the interpreter's checks still keep from untrusted code.
int PS_ConfineProcessWriting(const char* const* extraRead, const char* const* extraWrite);

// Whether an operator that writes into the object (a string's or array's bytes, a dictionary)
// must refuse it with invalidaccess because untrusted code runs and the object is one the system
// protects.  Every operator set that writes into a buffer it is given asks this, besides the
// access bits.
int PS_BufferSealed(const PSObject* object);

// Called by restore with the level it went back to: what untrusted code was given in place of the
// host's dictionaries and the restore took goes back to the host's.
void PS_RestrictedRestored(int level);

// Marks one operator that untrusted code may not run (by operator code, set * 256 + index), for
// sets made without a table; a set made from rows says it in its rows' policy (psoptable.h).
void PS_RestrictOperator(uint32_t code);

// Asked by the execution loop before it runs an operator while untrusted code runs: 0 to run it,
// or the error id to raise for it (the operands are on the stack as the operator would see them).
// The answer comes from the marks above and the rows of the operator's set: refused rows give
// invalidaccess, judged rows their judge's answer.
int PS_RestrictedRefuses(uint32_t code);

// Makes systemdict and the dictionaries the start-up prologs made read-only to untrusted code.
// Runs once; later calls do nothing.  What is reachable from systemdict, errordict, statusdict,
// internaldict and filterdict is sealed: no def, put, undef, astore, putinterval, copy or bind into
// it, no buffer operator writing into its strings, no change of its dictionaries' access bits.
// The resource categories (CategoryDirectory and what only it reaches) are frozen instead: their
// procedures define instances on behalf of documents, so new keys may be added, but the keys they
// held may not be redefined or removed.  userdict, globaldict, customdict and $error stay open.
// Trusted code is never affected.
void PS_ProtectSystem(void);

// A dictionary that untrusted code may change after all (one whose host procedures store into it
// on behalf of documents); before or after PS_ProtectSystem.
void PS_LeaveWritable(PSDict* dict);

// What quit does.  The hook is called for quit: a console program flushes and exits; a GUI program
// asks the user or refuses.  When the hook returns, quit did not end the process: 0 goes on after
// quit, an error id is raised for it.  Without a hook quit flushes the console and exits with 0.
typedef int (*PSQuitHook)(void);
void PS_SetQuitHook(PSQuitHook hook);
int PS_quit(void);

}  // extern "C"
