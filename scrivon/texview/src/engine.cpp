// The engine library bound at run time: its 28 entry points, the guard around each call, and the
// engine's message sink.
#include <cstdio>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "messages/severity.h"
#include "platform/library.h"
#include "platform/process.h"
#include "texview/texrun.h"

namespace {

enum EntryIndex {
#define QUELT_INDEX(result, name, params) kEntry_##name,
  QUELT_ENTRY_POINTS(QUELT_INDEX)
#undef QUELT_INDEX
      kEntryCount
};
static_assert(kEntryCount == 28, "the engine has 28 entry points");

constexpr const char* kEntryNames[] = {
#define QUELT_NAME(result, name, params) #name,
    QUELT_ENTRY_POINTS(QUELT_NAME)
#undef QUELT_NAME
};

platform::Library g_library;
void* g_entries[kEntryCount] = {};

// Calls entry `slot` through its pointer type Fn, or logs the guard's line and answers zero.
template <typename Fn, typename... Args>
auto Guarded(int slot, Args... args) -> decltype(static_cast<Fn>(nullptr)(args...)) {
  using Result = decltype(static_cast<Fn>(nullptr)(args...));
  void* address = g_entries[slot];
  if (!address) {
    TeX_Message("ERROR: Yet not inialized call of ", kEntryNames[slot]);
    return Result{};
  }
  return reinterpret_cast<Fn>(address)(args...);
}

// The file the loader is given: an absolute path as it is, a bare name in the program's folder;
// empty for anything else.
std::string LibraryPath(const char* file) {
  if (!file || !file[0]) return std::string();
  if (file[0] == '/') return file;
  if (strchr(file, '/') || strchr(file, '\\') || !strcmp(file, ".") || !strcmp(file, "..")) return std::string();
  std::string folder = platform::ProgramFolder();
  if (folder.empty()) return std::string();
  return folder + file;
}

}  // namespace

int TeX_MessageLevel(const char* joined) {
  return messages::Store_Kind(messages::Marked_Severity(joined ? joined : "", messages::kEngineMarks));
}

void (*TeX_LogHook)(const char* line, int level) = nullptr;

void TeX_Log(const char* prefix, const char* text, int level) {
  char joined[256];
  snprintf(joined, sizeof joined, "%s%s", prefix ? prefix : "", text ? text : "");
  TNSMessage("Quelt: ", joined, level);
  if (TeX_LogHook) TeX_LogHook(joined, level);
}

void TeX_Message(const char* prefix, const char* text) {
  char joined[256];
  snprintf(joined, sizeof joined, "%s%s", prefix ? prefix : "", text ? text : "");
  TeX_Log("", joined, TeX_MessageLevel(joined));
}

bool TeX_Loaded() { return g_library.IsOpen(); }

void Unload_TeX_DLL() {
  for (void*& entry : g_entries) entry = nullptr;
  g_library.Close();
}

int Load_TeX_DLL(const char* file) {
  Unload_TeX_DLL();
  std::string path = LibraryPath(file);
  if (path.empty()) {
    TeX_Message("ERROR: download ", file ? file : "");
    TeX_Message("ERROR: with ", "only an absolute path or a library name of the program's folder is loaded");
    return 0;
  }
  if (!g_library.Open(path)) {
    TeX_Message("ERROR: download ", path.c_str());
    TeX_Message("ERROR: with ", g_library.Error().c_str());
    return 0;
  }
  for (int i = 0; i < kEntryCount; i++) g_entries[i] = g_library.Symbol(kEntryNames[i]);
  return 1;
}

namespace texengine {

#define GUARD(name, ...) Guarded<QueltFn_##name>(kEntry_##name, ##__VA_ARGS__)

int StartTeX(int argc, char** argv, TeXPause* pause) { return GUARD(StartTeX, argc, argv, pause); }
int ContinueTeX(TeXPause* pause) { return GUARD(ContinueTeX, pause); }
int InvalidatePages(const char* name, int line) { return GUARD(InvalidatePages, name, line); }
int Set_SaveState(int state) { return GUARD(Set_SaveState, state); }
int Setup_TCX(const char* name) { return GUARD(Setup_TCX, name); }
int RestartTeX() { return GUARD(RestartTeX); }
int Set_Input_Procs(TeXInputOpen_Fn open, TeXInputLine_Fn line) { return GUARD(Set_Input_Procs, open, line); }
int Enable_StdIn_Redirection(int on) { return GUARD(Enable_StdIn_Redirection, on); }
int Set_InputExists_Proc(TeXInputExists_Fn exists) { return GUARD(Set_InputExists_Proc, exists); }
int Set_Output_Procs(TeXOutputOpen_Fn open, TeXOutputWrite_Fn write) { return GUARD(Set_Output_Procs, open, write); }
int Set_OutputSeek_Proc(TeXOutputSeek_Fn seek) { return GUARD(Set_OutputSeek_Proc, seek); }
int Set_OutputClose_Proc(TeXOutputClose_Fn close) { return GUARD(Set_OutputClose_Proc, close); }
int Enable_StdOut_Redirection(int on) { return GUARD(Enable_StdOut_Redirection, on); }
int Set_FileReVersion_Proc(TeXFileReVersion_Fn reversion) { return GUARD(Set_FileReVersion_Proc, reversion); }
DVIBUF_Header* DVIBUF_Init(int mode) { return GUARD(DVIBUF_Init, mode); }
int32_t DVIBUF_Get(DVIBUF_Header* header, int64_t position, const uint8_t** out) {
  return GUARD(DVIBUF_Get, header, position, out);
}
int GetTeXFontInfo(uint32_t number, TeXFontInfo* info) { return GUARD(GetTeXFontInfo, number, info); }
int CheckTeXCS(const char* text, int length) { return GUARD(CheckTeXCS, text, length); }
int SetTeXInterrupt(int on) {
  // From the cancel thread: no log line (the message store is the GUI thread's).
  void* address = g_entries[kEntry_SetTeXInterrupt];
  return address ? reinterpret_cast<QueltFn_SetTeXInterrupt>(address)(on) : 0;
}
int Set_Error_Hook(TeXErrorHook_Fn hook) { return GUARD(Set_Error_Hook, hook); }
int Set_System_Hook(TeXSystemHook_Fn hook) { return GUARD(Set_System_Hook, hook); }

#undef GUARD

}  // namespace texengine

// The program's wait-pump hook, exported for the copy of the platform layer inside the engine
// library (platform/process.h: kProgramWaitPumpHookName): the engine's waits pump our GUI.
extern "C" __attribute__((visibility("default"), used)) platform::WaitPumpHook Varnel_ProgramWaitPumpHook() {
  return platform::OwnWaitPumpHook();
}
