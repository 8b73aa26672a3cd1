// The PostScript error names.  An error is the name id of one of them, passed around as an int;
// 0 is success.  The ids are fixed when PS_internerrors runs (first thing at start-up).
#pragma once

#include <cstdint>

struct PSErrorNames {
  uint32_t stopping;  // ".stopping.": the code of stop
  uint32_t dictfull, dictstackoverflow, dictstackunderflow, execstackoverflow, handlerror, interrupt,
      invalidaccess;
  uint32_t invalidexit;  // also the code of exit
  uint32_t invalidfileaccess, invalidfont, invalidrestore, ioerror, limitcheck, nocurrentpoint, rangecheck,
      stackoverflow, stackunderflow, syntaxerror, timeout, typecheck, undefined, undefinedfilename,
      undefinedfiltername, endoffile, undefinedresult, unmatchedmark, undefinedresource, unregistered, VMerror,
      nowindow, nobuffer, protectedbuffer, exitserver;
};
enum { PS_ERRORNAMES = 34 };
static_assert(sizeof(PSErrorNames) == PS_ERRORNAMES * sizeof(uint32_t), "one id per error name");

extern PSErrorNames PS_Errors;

// Interns the 34 names in their fixed order (a second call changes nothing).
void PS_internerrors(void);

// The i-th error name's text (0 .. 33), in the order above.
const char* PS_errortext(int i);
