// The kernel's system operators and resources, served by the kernel's dispatcher (dispatch.cpp).
//
// Every operator here reads its operands in place on PS_VStack and checks their count and types
// before it takes anything.  It returns 0 when done; an error id (> 0), for which the dispatcher
// puts the operand count back and raises it for the operator; or the negated code (< 0) of a
// nested run of PostScript, which the dispatcher passes on as it is.
#pragma once

#include <cstdint>
#include <string>

#include "kernelops.h"

// ---- Text search and character translation (sysops_text.cpp) ---------------------------------

int SysOp_findword(void);
int SysOp_translatechars(void);
int SysOp_translatecharsplus(void);

// ---- The file system, the environment, the time and the library (sysops_system.cpp) ----------

int SysOp_filenameforall(PSExecFrame* frame);
int SysOp_getcwd(void);
int SysOp_chdir(void);
int SysOp_mkdir(void);
int SysOp_setenv(void);
int SysOp_gettime(void);
int SysOp_deletefile(void);
int SysOp_renamefile(void);
int SysOp_TNSFind(void);
int SysOp_TNSetValue(void);
int SysOp_TNSNewFile(void);

// Whether a file name matches a template's last part: '*' any run, '?' any one character, letters
// compared without case (scripts were written for a system whose names have no case); "*.*"
// matches every name.
bool SysOp_WildcardMatch(const char* name, const char* pattern);

// ---- Resources (resources.cpp) ---------------------------------------------------------------

// Makes CategoryDirectory (global, [memory] "categorydirectory_size" entries, 64 by default),
// interns the names of the category procedures and defines CategoryDirectory in systemdict.  The
// first call does the work; later ones only define it in systemdict again when a restore took the
// entry away.
void Init_Resources(void);

// The implementation dictionary of a category: CategoryDirectory's entry, or what the Category
// category's FindResource procedure gives for it (run at the level of frame); null when neither
// knows it (after "WARNING: Unknown Category " and the operand stack printed, when the Category
// category was asked).
PSDict* Find_Category(uint32_t category, PSExecFrame* frame);

// defineresource, undefineresource, findresource, resourcestatus and resourceforall by operator
// code.
int SysOp_resource(uint32_t code, PSExecFrame* frame);
