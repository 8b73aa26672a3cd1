/* Parvex: the suite's shared library.
 *
 * One cache in shared memory per installation (the folder above the library's "bin/"), common to
 * every process of the user that loads the library: configuration, file-name databases and search
 * results, the message store, the registry of program frames and a string pool.  The library
 * attaches before the program's own code runs; a program whose attach fails does not start.
 *
 * Every export that reads or changes the cache takes the installation's cache mutex (a mutex that
 * its holder may take again); the exports that only hand out an address or a per-process value
 * take none.  Strings handed out point into the cache (valid until the next configuration reload)
 * or into buffers of the calling process; callers copy what they keep.
 */
#ifndef PARVEX_H
#define PARVEX_H

#if defined(__GNUC__)
#define PARVEX_API __attribute__((visibility("default")))
#else
#define PARVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An opaque window id: a program's main frame uses its process id.  0 is no window. */
typedef unsigned long long TNSWindow;

/* Kept for callers that look the entry point up by name: returns 0 and does nothing. */
PARVEX_API int DllEntryPoint(void* instance, unsigned reason, void* reserved);

/* ---- Messages ------------------------------------------------------------------------------ */

/* Stores one log line: prefix and text, at most 100 characters together (cut).  kind: 1 trace,
 * 2 "Run" lines, 3 timing, 4 warning, 5 error; a kind whose low byte is 255 carries an RGB colour
 * in its upper three bytes; a kind of 256 or more (low byte not 255) splits a long text over
 * several slots of kind (kind & 255).  A null prefix stands for the process's section list.
 * Returns 1, or 0 when the store does not exist yet. */
PARVEX_API int TNSMessage(const char* prefix, const char* text, int kind);

/* Fills out[0..n-1] with the texts of the n = min(max, held) newest messages, newest first, and
 * returns n.  The kind byte lies one byte before each text, the colour bytes four to two bytes
 * before it.  The texts lie in the shared cache; newer messages overwrite them. */
PARVEX_API int TNSGetMessages(char** out, int max);

/* The four message counters: [0] held, [1] posted since the cache was made, [2] warnings,
 * [3] errors.  No lock: readers poll them and may clear [1] to [3]. */
PARVEX_API int* TNSMsgInfo(void);

/* ---- Frames and pools ---------------------------------------------------------------------- */

/* 0: the common TEXMF.INI path; 1: the user's TEXMF.INI path; anything else: null. */
PARVEX_API const char* TNSINIFile(int which);

/* Enters or replaces the frame registered under the name; 0 when the registry is full. */
PARVEX_API int RegisterFrame(const char* name, TNSWindow window);

/* The live window registered under the name, or 0. */
PARVEX_API TNSWindow FindFrame(const char* name);

/* Writes the names of the live frames into buffer, each with a zero, then an empty name; stops
 * before a name that does not fit.  Returns the bytes used, without the final zero. */
PARVEX_API int FrameList(char* buffer, unsigned size);

/* Copies the text onto the string pool; its length, or 0 when the cache is full. */
PARVEX_API int TNSAddToPool(const char* text);

/* The newest string of the pool; strings follow one another up to an empty one. */
PARVEX_API char* TNSGetPool(void);

PARVEX_API void TNSClearPool(void);

/* Does nothing (kept for callers of older builds). */
PARVEX_API void TNSDeinstallPooledFonts(void);

/* The console-tracking block (four words State, Step, Deep, Index, then message tables). */
PARVEX_API void* TNSGetConsoleTracking(void);

/* The image-cache index block and its size; returns 1. */
PARVEX_API int TNSImageCacheIndexPool(void** block, int* size);

/* ---- Configuration ------------------------------------------------------------------------- */

/* Sets the process's section list (names separated by ','); returns 1.  No lock. */
PARVEX_API int TNSReady(const char* sections);

/* The value of [section] key: the user's TEXMF.INI, else (when empty there) the common one, where
 * a value "#n" stands for special folder n.  Null when absent or empty.  Read once per reload and
 * kept in the cache for every process; the text lies in the cache (valid until the next
 * configuration reload). */
PARVEX_API const char* TNSValue(const char* section, const char* key);

/* Sets [section] key for every process at once and writes it into the user's TEXMF.INI (the
 * common one is never written).  A null value only forgets the cached value (both files are read
 * again on the next use) and writes nothing; "" is a known empty value.  Returns 0. */
PARVEX_API int TNSetValue(const char* section, const char* key, const char* value);

/* The variable `name`: the process's environment (when the common TEXMF.INI has a non-empty
 * [ImportEnvironment], only through the environment variable that section names for it), then
 * the process's sections, then [memory], then [common].  Null when unset.  The text lies in the
 * cache or in the process's environment. */
PARVEX_API const char* TNSVar(const char* name);

/* ---- File search --------------------------------------------------------------------------- */

/* Finds a file of the TeX tree for the calling program (its section list): format names a [TNS]
 * definition (directories, the extensions to try, a generator), or is itself a list of folders
 * ("$TEXMF/tex//": variables expanded, "//" searches every folder below).  A name with a '.' (or
 * a format without extensions) is searched as it is, else with each extension in turn, never
 * bare.  A format written with a leading '*' searches again a name cached as absent; a name in
 * double quotes loses them.  Answers are cached for every process of the installation until the
 * next reload.  A file known only from the network index of packages is downloaded through the
 * package manager (unless TNSFind switched that off), and a missing file is made by the format's
 * generator when the process makes files (by default: when it has a console).
 * Returns the path in a buffer of the calling thread, valid until that thread's next search;
 * null when the file was not found; or the text "[Can't determine Format]" when the cache is too
 * full to hold the format. */
PARVEX_API const char* TNSearch(const char* format, const char* name);

/* TNSearch on behalf of a document (the fonts, metric files and headers a page names): it never
 * downloads and never runs a generator, whatever AutoMake and AutoDownload say; a file of the
 * network index is not found.  No search of the library joins a name with a ".." component to a
 * format's folder: such a name is never found. */
PARVEX_API const char* TNSearchUntrusted(const char* format, const char* name);

/* Tells the library that the file at path has just been made: when an ls-R database covers its
 * folder, the name is added to the database and an entry appended to that ls-R file, and every
 * cached answer for the name (and, in formats whose extensions include the name's, for the name
 * without its extension) is forgotten, for every program.  Returns the number of cached answers
 * forgotten; 0 for a path without a folder or one that holds a control character (refused: a
 * line break would add lines to the ls-R file). */
PARVEX_API int TNSNewFile(const char* path);

/* The library's command interface; requests of at most 255 characters:
 *   "!..."                          management of the calling process (reload "!Finish", "!Trace",
 *                                   the usage report "!Usage" on the standard output, AutoMake,
 *                                   AutoDownload, WaitPassMSG, "!Console"): a fixed bracketed reply;
 *   "?sections<expression>"         the expression with its variables expanded for the sections;
 *   "??sections<expression>"        the same as a path list of the existing folders, joined by ';';
 *   "*<format>name"                 forgets the cached answers for the name in that format;
 *   "sections<format>name"          the search of TNSearch in its second mode (which by default
 *                                   answers a file of the network index with its network path
 *                                   ":package:..." instead of downloading it).
 * An empty section list keeps the process's own.  The reply is never null: a fixed text, a path
 * or an expansion in a buffer of the calling thread (valid until its next request or search), or
 * "[file not found]", "[Invalid request format]", "[invalid TNS management command]". */
PARVEX_API const char* TNSFind(const char* request);

/* TNSFind on behalf of code that is not trusted (a document's PostScript): nothing it asks has a
 * side effect.  Management and recycling are refused ("[invalid TNS management command]"); a
 * search runs only in a format the configuration defines by name ("[file not found]" for a folder
 * list), and never downloads or runs a generator; expansions are answered as by TNSFind. */
PARVEX_API const char* TNSFindUntrusted(const char* request);

/* ---- Process services ---------------------------------------------------------------------- */

/* Installs the function told of the start ("Download" or a generator's name) and the end (null)
 * of a long operation; null removes it.  Returns the pointer given. */
typedef void (*TNSStateNotifier)(const char* state);
PARVEX_API TNSStateNotifier TNSSetStateNotifier(TNSStateNotifier notifier);

/* ---- Search and processes ------------------------------------------------------------------ */

/* A program with a GUI installs the function that handles its pending GUI events while the
 * library waits for a download (other programs install none, and the waits only wait).  It gets
 * the wake mask (1279: all input; without the bit 0x20 paint requests are only marked done) and
 * returns 1 when it met a quit request, which it consumes (the wait then ends as a failure),
 * else 0.  Null removes it.  Returns the one installed before.  No lock. */
typedef int (*TNSWaitHook)(unsigned wakeMask);
PARVEX_API TNSWaitHook TNSSetWaitHook(TNSWaitHook hook);

#ifdef __cplusplus
}
#endif

#endif /* PARVEX_H */
