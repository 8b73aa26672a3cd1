// The TeX run: the engine library bound at run time, the guarded calls into it, the call
// protocol, the engine's callbacks on the editor's buffers, the TeX operator set and the cancel
// clock.
//
// The engine (quelt/include/quelt/quelt.h) typesets on the GUI thread: every call below is made
// from it, one at a time, except texengine::SetTeXInterrupt, which the cancel thread makes while the
// GUI thread is inside the engine.  The engine calls back (input lines, output bytes, errors)
// inside its calls, on the same thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "quelt/quelt.h"

struct DVI_Document;
struct PSEditBuffer;
struct PSOperatorSet;

// ---- The engine binding ------------------------------------------------------------------------

// Frees the engine already loaded, loads the library `file` and takes the addresses of the 28
// entry points (a missing one stays absent and is reported when called).  `file` is an absolute
// path, or a bare name (no '/') of a library in the program's folder; anything else is refused
// (a relative path would resolve in the document's folder).  1, or 0 with "ERROR: download " and
// "ERROR: with " (the loader's text) logged; after a failure no engine is loaded, whatever was
// loaded before.
int Load_TeX_DLL(const char* file);
// True while an engine is loaded.
bool TeX_Loaded();
// Drops the engine (tests; the process's end does it too).
void Unload_TeX_DLL();

// Logs prefix and text joined (at most 255 bytes) under the sender "Quelt: ": level 2 when the
// text holds "INFO", else 4 for "WARNING", else 5 for "ERROR", else 1.
void TeX_Message(const char* prefix, const char* text);
int TeX_MessageLevel(const char* joined);
// Every log line of the TeX run: prefix and text joined (at most 255 bytes) into the message store
// under "Quelt: " at that level, and to the hook when one is set (tests).
void TeX_Log(const char* prefix, const char* text, int level);
extern void (*TeX_LogHook)(const char* line, int level);

// The guarded calls: without an engine, or without that entry point, "ERROR: Yet not inialized
// call of NAME" is logged and the answer is 0 (null for DVIBUF_Init).
namespace texengine {
int StartTeX(int argc, char** argv, TeXPause* pause);
int ContinueTeX(TeXPause* pause);
int InvalidatePages(const char* name, int line);
int Set_SaveState(int state);
int Setup_TCX(const char* name);
int RestartTeX();
int Set_Input_Procs(TeXInputOpen_Fn open, TeXInputLine_Fn line);
int Enable_StdIn_Redirection(int on);
int Set_InputExists_Proc(TeXInputExists_Fn exists);
int Set_Output_Procs(TeXOutputOpen_Fn open, TeXOutputWrite_Fn write);
int Set_OutputSeek_Proc(TeXOutputSeek_Fn seek);
int Set_OutputClose_Proc(TeXOutputClose_Fn close);
int Enable_StdOut_Redirection(int on);
int Set_FileReVersion_Proc(TeXFileReVersion_Fn reversion);
DVIBUF_Header* DVIBUF_Init(int mode);
int32_t DVIBUF_Get(DVIBUF_Header* header, int64_t position, const uint8_t** out);
int GetTeXFontInfo(uint32_t number, TeXFontInfo* info);
int CheckTeXCS(const char* text, int length);
int SetTeXInterrupt(int on);  // any thread
int Set_Error_Hook(TeXErrorHook_Fn hook);
int Set_System_Hook(TeXSystemHook_Fn hook);
}  // namespace texengine

// ---- Run control -------------------------------------------------------------------------------

extern int TeX_Ready;                       // an engine was loaded and Setup_TeX_Procs ran
extern std::atomic<int> TeX_Busy;           // 1 while the GUI thread is inside the engine
extern std::atomic<int> TeX_Busy_Time;      // ms of counted time of the current call
extern std::atomic<const char*> TeX_StateText;  // a long library operation's name, or null
extern DVIBUF_Header* TeX_Header;           // DVIBUF_Init's answer, taken by Setup_TeX_Procs
extern int TeX_SyncPreviewWish;             // set by the page view; 2 until then
extern int Sync_TeXAUX_With_Disk;           // option Sync.TeXAUX.Files.with.Disk
extern int AutoToggle_TextMath_Toolbars;    // option AutoToggle.TextMath.Toolbars
extern int AutoToggle_TextMath_MathMode;    // option AutoToggle.TextMath.MathMode

// The page view's document record until the page view window exists.
struct TeXViewDocument {
  DVI_Document* document;
  int page;
  float zoom;
  int stopPoint;  // -2: none, the next paint takes the first with a source position
};
extern TeXViewDocument TeX_View;

// What the shell and the page view give the TeX run; each may be null (then nothing happens).
struct TeXRunHooks {
  // Status field 306 of bar 1000: answers its text, then sets newText when not null.
  std::string (*StatusText)(const char* newText);
  void (*RequestRestart)();  // tex.restart: the restart after the current event
  void (*Refresh_View)(int x, int y, int w, int h);
  void (*Refresh_Scrollbars)();
  void (*Invalidate_PageCache)(const char* why, int page);
  // Runs a script procedure by name with a boolean pushed (the bars), or a string (the system
  // hook).  Default: PS_exec_CustomString.
  void (*RunProcedureBool)(const char* name, bool value);
  // Around each engine call on the GUI thread (the cancel popup's pump).
  void (*EnterEngine)();
  void (*LeaveEngine)();
  // tex.start: the first view of the started file's buffer (an editor Viewport), the source view
  // of events that name none.
  void (*BindSourceView)(void* view);
};
extern TeXRunHooks TeX_Hooks;

// Installs the callbacks and hooks in the loaded engine; 1.  Also points the DVI code's engine
// table at the guarded calls.
int Setup_TeX_Procs();

// The engine call protocol for StartTeX (argv) or ContinueTeX (argv null): refused with
// "ERROR: <what> is skipped because of processor is busy ..." while busy (answer -1); else the
// status field shows "TeXing" for the call and its old text afterwards, and a progressive
// Sync_DVI of the page view's document follows.  The answer is the engine's.
int TeX_Call(const char* what, int argc, char** argv, int page);

// Copies the engine buffer's state into an engine document: mode 0 progressive (and the editor's
// pending full updates and the scroll bars refreshed), else ClearFonts (the fonts numbered from the
// header's restart font on dropped, the rest kept in order).
void Sync_DVI(DVI_Document* doc, int mode);
// Passes the edits of a buffer to the engine (InvalidatePages from its first modified logical
// line + 1) and marks them passed.
void InvalidateBuffer(PSEditBuffer* buffer);
// At idle: runs "$ToggleTeXErrorBar" and "$ToggleSyncPreviewBar" when their states changed.
void Update_TeX_Bars();

// ---- The engine's callbacks (on the editor's buffers) ------------------------------------------

int TeXInputOpen_Proc(TeXFile* file);
int input_line(TeXFile* file, char* buffer, int size);
const char* TeXInputExists_Proc(const char* name);
int TeXOutputOpen_Proc(TeXFile* file, int32_t position);
int TeXOutputWrite_Proc(TeXFile* file, const char* bytes, int length);
int TeXOutputSeek_Proc(TeXFile* file, int32_t position);
int TeXOutputClose_Proc(TeXFile* file, int publish);
int TeXFileReVersion_Proc(const char* name, int old_version, int new_version, int drop);
int Error_Hook_Proc(const char* file, int line, int column);
int System_Hook_Proc(const char* text);
// 0 for an absolute name and for the extensions cls, clo, sty, fd and tfm (any case); else 1.
int Served_By_Buffer(const char* name);
// True for a name an output may take: relative, inside the document folder, no ".." part, no
// control characters.
bool TeX_SafeOutputName(const char* name);

enum { TEX_ERRORS_MAX = 100 };
struct TeXError {
  int32_t consoleLine;
  PSEditBuffer* buffer;
  int32_t line, column;
};
extern TeXError TeX_Errors[TEX_ERRORS_MAX];
extern int TeX_ErrorCount;
// The entry of a console line (texerrorsource): true with it filled.
bool TeX_ErrorSource(int consoleLine, TeXError* out);
// Forgets the buffer in the error table (the buffer is being killed).
void TeX_ForgetBuffer(PSEditBuffer* buffer);

// ---- The operator set --------------------------------------------------------------------------

// {names, TeX_Init, dispatch, no save, no restore, no start-up image}: slot 1 of the word
// processor's list.
PSOperatorSet TeX_Set();
// Registers the three options and sets the GUI's character tables to the identity.  0.
int TeX_Init();
// The argument vector tex.start gives StartTeX (tests): "tex.exe" ... base name.
int TeX_StartArguments(const char* format, const char* tcx, const char* base, std::string out[8]);

// ---- The cancel clock --------------------------------------------------------------------------

// The popup that asks to stop a hanging run: what the cancel thread asks of it.  The calls come
// from the cancel thread; the implementation passes them to its GUI.
struct CancelPopupOps {
  // The main frame's client area in screen coordinates; false when there is no frame.
  bool (*FrameClientRect)(int* x, int* y, int* w, int* h);
  void (*Show)(int x, int y, int w, int h);  // topmost, at that rectangle
  void (*Hide)();
  void (*Blink)(int phase);  // 1 red, 0 cyan
};
struct CancelState {
  bool shown;
  int blink;
  int x, y, w, h;  // where it was shown
};
enum { CANCEL_TICK_MS = 50, CANCEL_AFTER_MS = 1000, CANCEL_BLINK_MS = 300, CANCEL_WIDTH = 400, CANCEL_HEIGHT = 30 };
// One 50 ms tick of the cancel clock on the run state (TeX_Busy, TeX_Busy_Time, TeX_StateText).
void Cancel_Tick(CancelState& state, const CancelPopupOps& ops);
// The popup's click: logs and asks the engine to stop.
void Cancel_Click();
// Starts the thread of the clock (once; it lives to the process's end).  False when it cannot.
bool Start_Cancel_Thread(const CancelPopupOps& ops);
// Stops it (tests).
void Stop_Cancel_Thread();
// The library's state notifier (downloads, generators): the state text and the status field.
void TeX_State_Notifier(const char* text);
