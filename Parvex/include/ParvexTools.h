/* Exports of Parvex for the suite's own diagnostic tools and tests.  Programs do not need them. */
#ifndef PARVEX_TOOLS_H
#define PARVEX_TOOLS_H

#include "Parvex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Attaches the calling process by hand to the cache of the installation whose bin/ folder holds
 * `libraryPath` (a libParvex.so path; the file need not be this process's copy), as the library's
 * start routine does when a program loads libParvex.so.  `programPath` is the program the process
 * appears as: its base name is the section list and decides the search words.  For tests and tools
 * that link the library without its start routine.  Returns 1 (also when already attached), or 0
 * after the failure message. */
PARVEX_API int TNSToolAttach(const char* libraryPath, const char* programPath);

/* Detaches the process as the library's end does: its frames lose their windows and the cache is
 * unmapped.  Nothing when the process is not attached. */
PARVEX_API void TNSToolDetach(void);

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
