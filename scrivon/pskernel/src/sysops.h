// The kernel's system operators and resources, served by the kernel's dispatcher (dispatch.cpp).
//
// Every operator here reads its operands in place on PS_VStack, after its row checked their count
// and types.  It returns 0 when done; an error id (> 0), raised for the operator with the operand
// count put back; or the negated code (< 0) of a nested run of PostScript, passed on as it is.
#pragma once

#include <cstdint>
#include <string>

#include "kernelops.h"

// The operators themselves are declared with every kernel operator (kernelops.h): the text
// search and character translation in sysops_text.cpp; the file system, the environment, the
// time and the library in sysops_system.cpp.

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
