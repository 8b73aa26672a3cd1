// The PostScript error names.  An error is the name id of one of them, passed around as an int;
// 0 is success.  The ids are fixed when PS_internerrors runs (first thing at start-up).
#pragma once

#include <cstdint>

// Every error name once, in the order they are interned: the member of PSErrorNames and its text.
#define PS_ERROR_NAMES(X)                                                                            \
  X(stopping, ".stopping.") /* the code of stop */                                                  \
  X(dictfull, "dictfull")                                                                            \
  X(dictstackoverflow, "dictstackoverflow")                                                          \
  X(dictstackunderflow, "dictstackunderflow")                                                        \
  X(execstackoverflow, "execstackoverflow")                                                          \
  X(handlerror, "handlerror")                                                                        \
  X(interrupt, "interrupt")                                                                          \
  X(invalidaccess, "invalidaccess")                                                                  \
  X(invalidexit, "invalidexit") /* also the code of exit */                                         \
  X(invalidfileaccess, "invalidfileaccess")                                                          \
  X(invalidfont, "invalidfont")                                                                      \
  X(invalidrestore, "invalidrestore")                                                                \
  X(ioerror, "ioerror")                                                                              \
  X(limitcheck, "limitcheck")                                                                        \
  X(nocurrentpoint, "nocurrentpoint")                                                                \
  X(rangecheck, "rangecheck")                                                                        \
  X(stackoverflow, "stackoverflow")                                                                  \
  X(stackunderflow, "stackunderflow")                                                                \
  X(syntaxerror, "syntaxerror")                                                                      \
  X(timeout, "timeout")                                                                              \
  X(typecheck, "typecheck")                                                                          \
  X(undefined, "undefined")                                                                          \
  X(undefinedfilename, "undefinedfilename")                                                          \
  X(undefinedfiltername, "undefinedfiltername")                                                      \
  X(endoffile, "endoffile")                                                                          \
  X(undefinedresult, "undefinedresult")                                                              \
  X(unmatchedmark, "unmatchedmark")                                                                  \
  X(undefinedresource, "undefinedresource")                                                          \
  X(unregistered, "unregistered")                                                                    \
  X(VMerror, "VMerror")                                                                              \
  X(nowindow, "nowindow")                                                                            \
  X(nobuffer, "nobuffer")                                                                            \
  X(protectedbuffer, "protectedbuffer")                                                              \
  X(exitserver, "exitserver")

struct PSErrorNames {
#define PS_ERROR_MEMBER(member, text) uint32_t member;
  PS_ERROR_NAMES(PS_ERROR_MEMBER)
#undef PS_ERROR_MEMBER
};

enum {
#define PS_ERROR_COUNT(member, text) +1
  PS_ERRORNAMES = 0 PS_ERROR_NAMES(PS_ERROR_COUNT)
#undef PS_ERROR_COUNT
};
static_assert(PS_ERRORNAMES == 34, "34 error names");

extern PSErrorNames PS_Errors;

// Interns the 34 names in their fixed order (a second call changes nothing).
void PS_internerrors(void);

// The i-th error name's text (0 .. 33), in the order above.
const char* PS_errortext(int i);
