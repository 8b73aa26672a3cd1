// The TeX engine's boundary: the records that pass between the engine library (libquelt.so) and
// its host, the host's callbacks, and the engine's 28 entry points.  The engine typesets in TeX
// Live's own programs, one child process a run, fed its sources line by line by the host; the
// host calls it on one thread, and it returns whenever the page asked for exists.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The engine's DVI buffer, read by the host between engine calls (the engine changes it only
// inside a call).  The buffer starts with the DVI preamble; the pages follow, each from its bop to
// its eop, without font definitions (GetTeXFontInfo answers for the fonts).  The buffer never
// moves; the arrays may move at each call.
typedef struct DVIBUF_Header {
  int32_t pages;         // whole pages typeset so far
  int32_t scanned;       // pages whose headers the host has scanned (the host's field)
  int64_t total;         // bytes in the buffer
  int64_t* offsets;      // bop position of each page, then the end of the last page (pages + 1)
  int32_t* count0;       // \count0 of each page
  int32_t pause;         // 0 the run has ended; 1 paused, more may come
  uint32_t num, den, mag;
  char** colorstacks;    // per page the colour stack at its start ("a:b:c", bottom first), null
                         // entries (or a null array) for "Default" alone
  char** backgrounds;    // per page its background colour text, null for none
  int32_t firstfont;     // after InvalidatePages: the lowest font first defined on a dropped page
                         // (the host forgets fonts from there on); -1 when none was dropped
} DVIBUF_Header;

// A font of the buffer, as TeX defined it (DVI units).
typedef struct TeXFontInfo {
  uint32_t checksum, designsize;
  int32_t scaled;
  char name[256];
} TeXFontInfo;

// The pause request of StartTeX and ContinueTeX: `page` is the index (from 0) of the page that
// must become whole; the other fields are the host's and are neither read nor set.
typedef struct TeXPause {
  int32_t a, b, c, page, d;
} TeXPause;

// A file the engine opens, passed to the host's callbacks.  The engine owns it; the host fills
// `host` and `served` when it serves the file and keeps `next` up to date.
typedef struct TeXFile {
  uint8_t kind;       // 's' the standard streams, 'i' an input file, 'o' an output file
  uint8_t state;      // 1 not yet bound to a host buffer, 2 open for output in one
  int32_t version;    // an output file's version
  const char* name;   // the name TeX asked for
  void* host;         // the host's buffer
  int32_t served;     // 1 when the host serves the file
  int32_t next;       // next line to read (input, from 0) or byte position (output)
} TeXFile;

// ---- the host's callbacks ----
// 1 when the host serves the file (it binds the record), 0 when TeX is to open it itself.
typedef int (*TeXInputOpen_Fn)(TeXFile* file);
// Places the next logical line (without newline, NUL-terminated) in buffer: its length, or -1 at
// the end of the file.
typedef int (*TeXInputLine_Fn)(TeXFile* file, char* buffer, int size);
// The name under which the host holds the file, or null when it holds none.
typedef const char* (*TeXInputExists_Fn)(const char* name);
typedef int (*TeXOutputOpen_Fn)(TeXFile* file, int32_t position);
// Receives TeX's terminal output (the record of kind 's') when standard output is redirected.
typedef int (*TeXOutputWrite_Fn)(TeXFile* file, const char* bytes, int length);
typedef int (*TeXOutputSeek_Fn)(TeXFile* file, int32_t position);
typedef int (*TeXOutputClose_Fn)(TeXFile* file, int publish);
typedef int (*TeXFileReVersion_Fn)(const char* name, int old_version, int new_version, int drop);
// Called for each error TeX reports with a place (file, line from 1, column).
typedef int (*TeXErrorHook_Fn)(const char* file, int line, int column);
typedef int (*TeXSystemHook_Fn)(const char* text);

// ---- the entry points, in the order a host binds them ----
// TeXState() answers the line (from 1) at which the last call's run resumed from a checkpoint,
// 0 when it resumed none.
#define QUELT_ENTRY_POINTS(X)                                                               \
  X(int, RunTeX, (int argc, char** argv))                                                   \
  X(int, TeXState, (void))                                                                  \
  X(int, StartTeX, (int argc, char** argv, TeXPause* pause))                                \
  X(int, ContinueTeX, (TeXPause* pause))                                                    \
  X(int, StopTeX, (void))                                                                   \
  X(int, InvalidatePages, (const char* name, int line))                                     \
  X(int, Set_SaveState, (int state))                                                        \
  X(int, Setup_TCX, (const char* name))                                                     \
  X(int, RestartTeX, (void))                                                                \
  X(int, Set_Input_Procs, (TeXInputOpen_Fn open, TeXInputLine_Fn line))                     \
  X(int, Set_InputSeek_Proc, (void* proc))                                                  \
  X(int, Set_InputClose_Proc, (void* proc))                                                 \
  X(int, Enable_StdIn_Redirection, (int on))                                                \
  X(int, Set_InputExists_Proc, (TeXInputExists_Fn exists))                                  \
  X(int, Set_Output_Procs, (TeXOutputOpen_Fn open, TeXOutputWrite_Fn write))                \
  X(int, Set_OutputSeek_Proc, (TeXOutputSeek_Fn seek))                                      \
  X(int, Set_OutputClose_Proc, (TeXOutputClose_Fn close))                                   \
  X(int, Enable_StdOut_Redirection, (int on))                                               \
  X(int, Set_FileReVersion_Proc, (TeXFileReVersion_Fn reversion))                           \
  X(int, Set_DVI_Procs, (void* procs))                                                      \
  X(DVIBUF_Header*, DVIBUF_Init, (int mode))                                                \
  X(int32_t, DVIBUF_Get, (DVIBUF_Header* header, int64_t position, const uint8_t** out))    \
  X(int, GetTeXString, (int number, char* buffer, int size))                                \
  X(int, GetTeXFontInfo, (uint32_t number, TeXFontInfo* info))                              \
  X(int, CheckTeXCS, (const char* text, int length))                                        \
  X(int, SetTeXInterrupt, (int on))                                                         \
  X(int, Set_Error_Hook, (TeXErrorHook_Fn hook))                                            \
  X(int, Set_System_Hook, (TeXSystemHook_Fn hook))

// The entries' pointer types, for hosts that load the library: QueltFn_StartTeX and so on.
#define QUELT_POINTER_TYPE(result, name, params) typedef result(*QueltFn_##name) params;
QUELT_ENTRY_POINTS(QUELT_POINTER_TYPE)
#undef QUELT_POINTER_TYPE

// The prototypes themselves, for the library's own code (a host takes the addresses at run time).
#ifdef QUELT_ENTRY_PROTOTYPES
#define QUELT_PROTOTYPE(result, name, params) result name params;
QUELT_ENTRY_POINTS(QUELT_PROTOTYPE)
#undef QUELT_PROTOTYPE
#endif

#ifdef __cplusplus
}
#endif
