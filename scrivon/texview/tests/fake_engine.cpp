// A stand-in engine library for the binding's tests: the entry points the build chooses
// (FAKE_NO_ERROR_HOOK leaves Set_Error_Hook out, FAKE_MINIMAL keeps StartTeX and SetTeXInterrupt
// alone), each recording its call in FakeEngine_State, which the test reaches by opening the same
// library again.
#include <cstring>
#include <string>

#include "fake_engine.h"

extern "C" {

// Answers the engine's entry points without typesetting anything. Apart from DVIBUF_Get and
// GetTeXFontInfo they bump a counter, and some also keep their arguments for the test to compare.
// The header works in the other direction: its pause value is what StartTeX and ContinueTeX
// return, and DVIBUF_Init hands out its address. C linkage and default visibility keep the symbols
// findable by their plain names.
__attribute__((visibility("default"))) FakeEngineState FakeEngine_State;

// COUNT(StartTeX) becomes calls[FAKE_StartTeX]++, whose value is the count before this call.
#define COUNT(name) FakeEngine_State.calls[FAKE_##name]++

__attribute__((visibility("default"))) int StartTeX(int argc, char** argv, TeXPause* pause) {
  COUNT(StartTeX);
  FakeEngine_State.argc = argc;
  // Cleared first, so args describes the latest start only, with a bar after each argument, as in
  // "tex.exe|-ipc|".
  FakeEngine_State.args.clear();
  for (int i = 0; i < argc; i++) FakeEngine_State.args += std::string(argv[i]) + "|";
  FakeEngine_State.page = pause->page;
  // Runs after the arguments are recorded and before the call returns, so under TeX_Call it sees
  // TeX_Busy set and can try a nested call.
  if (FakeEngine_State.during) FakeEngine_State.during();
  return FakeEngine_State.header.pause;
}

__attribute__((visibility("default"))) int SetTeXInterrupt(int on) {
  COUNT(SetTeXInterrupt);
  FakeEngine_State.interrupt = on;
  return 1;
}

#ifndef FAKE_MINIMAL
__attribute__((visibility("default"))) int ContinueTeX(TeXPause* pause) {
  COUNT(ContinueTeX);
  FakeEngine_State.page = pause->page;
  FakeEngine_State.pauseRecord[0] = pause->a;
  FakeEngine_State.pauseRecord[1] = pause->d;
  if (FakeEngine_State.during) FakeEngine_State.during();
  return FakeEngine_State.header.pause;
}
__attribute__((visibility("default"))) int InvalidatePages(const char* name, int line) {
  COUNT(InvalidatePages);
  // The marker lets a test tell a null name from an empty one.
  FakeEngine_State.invalidName = name ? name : "(null)";
  FakeEngine_State.invalidLine = line;
  return 1;
}
__attribute__((visibility("default"))) int Set_SaveState(int state) {
  COUNT(Set_SaveState);
  return state;
}
__attribute__((visibility("default"))) int Setup_TCX(const char* name) {
  COUNT(Setup_TCX);
  // Succeeds for a name and fails for null, so tex.setuptcx gives false for an empty string.
  return name != nullptr;
}
// Returns the earlier count: 0 on the first call, 1 on the second.
__attribute__((visibility("default"))) int RestartTeX(void) { return COUNT(RestartTeX); }
__attribute__((visibility("default"))) int Set_Input_Procs(TeXInputOpen_Fn open, TeXInputLine_Fn line) {
  COUNT(Set_Input_Procs);
  // Both callbacks are kept, so they can be called from outside as the engine would.
  FakeEngine_State.open = open;
  FakeEngine_State.line = line;
  return 1;
}
// The comma counts the call and then yields 1, whatever the counter holds.
__attribute__((visibility("default"))) int Enable_StdIn_Redirection(int) { return COUNT(Enable_StdIn_Redirection), 1; }
__attribute__((visibility("default"))) int Set_InputExists_Proc(TeXInputExists_Fn) { return COUNT(Set_InputExists_Proc), 1; }
__attribute__((visibility("default"))) int Set_Output_Procs(TeXOutputOpen_Fn, TeXOutputWrite_Fn) {
  return COUNT(Set_Output_Procs), 1;
}
__attribute__((visibility("default"))) int Set_OutputSeek_Proc(TeXOutputSeek_Fn) { return COUNT(Set_OutputSeek_Proc), 1; }
__attribute__((visibility("default"))) int Set_OutputClose_Proc(TeXOutputClose_Fn) { return COUNT(Set_OutputClose_Proc), 1; }
__attribute__((visibility("default"))) int Enable_StdOut_Redirection(int) { return COUNT(Enable_StdOut_Redirection), 1; }
__attribute__((visibility("default"))) int Set_FileReVersion_Proc(TeXFileReVersion_Fn) {
  return COUNT(Set_FileReVersion_Proc), 1;
}
__attribute__((visibility("default"))) DVIBUF_Header* DVIBUF_Init(int) {
  COUNT(DVIBUF_Init);
  return &FakeEngine_State.header;
}
// Reports no bytes and leaves the output pointer unset.
__attribute__((visibility("default"))) int32_t DVIBUF_Get(DVIBUF_Header*, int64_t, const uint8_t**) { return 0; }
__attribute__((visibility("default"))) int GetTeXFontInfo(uint32_t, TeXFontInfo*) { return 0; }
__attribute__((visibility("default"))) int CheckTeXCS(const char* text, int length) {
  COUNT(CheckTeXCS);
  // Accepts exactly the five bytes "relax"; six bytes beginning with it give 0. The length is
  // tested first, so memcmp does not read past a shorter text.
  return length == 6 && !memcmp(text, "relax", 5) ? 0 : length == 5 && !memcmp(text, "relax", 5);
}
#ifndef FAKE_NO_ERROR_HOOK
__attribute__((visibility("default"))) int Set_Error_Hook(TeXErrorHook_Fn) { return COUNT(Set_Error_Hook), 1; }
#endif
__attribute__((visibility("default"))) int Set_System_Hook(TeXSystemHook_Fn) { return COUNT(Set_System_Hook), 1; }
#endif
}
