// The stand-in engine's record of its calls (fake_engine.cpp).
#pragma once

#include <string>

#include "quelt/quelt.h"

enum FakeCall {
  FAKE_StartTeX, FAKE_ContinueTeX, FAKE_InvalidatePages, FAKE_Set_SaveState, FAKE_Setup_TCX, FAKE_RestartTeX,
  FAKE_Set_Input_Procs, FAKE_Enable_StdIn_Redirection, FAKE_Set_InputExists_Proc, FAKE_Set_Output_Procs,
  FAKE_Set_OutputSeek_Proc, FAKE_Set_OutputClose_Proc, FAKE_Enable_StdOut_Redirection, FAKE_Set_FileReVersion_Proc,
  FAKE_DVIBUF_Init, FAKE_CheckTeXCS, FAKE_SetTeXInterrupt, FAKE_Set_Error_Hook, FAKE_Set_System_Hook, FAKE_CALLS
};

struct FakeEngineState {
  int calls[FAKE_CALLS];
  DVIBUF_Header header;
  int argc;
  std::string args;  // the arguments joined, each followed by '|'
  int page;
  int pauseRecord[2];
  std::string invalidName;
  int invalidLine;
  int interrupt;
  TeXInputOpen_Fn open;
  TeXInputLine_Fn line;
  void (*during)();  // called inside StartTeX and ContinueTeX
};
