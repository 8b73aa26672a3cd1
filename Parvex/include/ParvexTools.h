/* Exports of Parvex for the suite's own diagnostic tools and tests.  Programs do not need them. */
#ifndef PARVEX_TOOLS_H
#define PARVEX_TOOLS_H

#include "Parvex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when this process built the cache at its attach, else 0. */
PARVEX_API int TNSToolIsFirstUser(void);

/* Takes and releases the installation's cache mutex (it nests). */
PARVEX_API void TNSToolLockCache(void);
PARVEX_API void TNSToolUnlockCache(void);

/* The 24-character key and the name of the mapping of this process's cache. */
PARVEX_API const char* TNSToolCacheKey(void);

#ifdef __cplusplus
}
#endif

#endif
