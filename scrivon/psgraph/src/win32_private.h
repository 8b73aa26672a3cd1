// What the Win32 driver's own files (win32driver.cpp, win32_paint.cpp, win32_print.cpp) share;
// the other parts use win32_internal.h only.
#pragma once

#include <string>
#include <vector>

#include "win32_internal.h"

struct Win32Params {
  int TextOutMode = 0, MaxChars = 1, Clip = 1, Graph_NT = 1, Graph_Warn = 1, BackingScale = 0x10000;
  int PTextOutMode = 0, PMaxChars = 3, Print_via_Bitmap = 0, Print_Mirror = 0, Print_Negative = 0, FromPage = 0,
      ToPage = 0, PrintSetup = 0;
};
extern Win32Params g_win32;

struct Win32DriverState {
  platform::DrawTarget* page = nullptr;  // the target of the open page (the attached one, or the
                                         // printer's page bitmap)
  bool pageOpen = false;
  Win32PageMap map = {1, 1, 0, 0, 1, 0, 0};
  DevColor color = 0;      // DriverColor
  DevColor emphasis = 0;   // the background colour of Emphasize
  bool emphasize = false;  // Emphasize is on
  bool marked = false;     // something was drawn on the open page
};
extern Win32DriverState g_w32;

// Opens the page on a target with a mapping (page extent width x height pixels), or closes it.
bool Win32_OpenPage(platform::DrawTarget* target, const platform::DrawMapping& m, int width, int height);
void Win32_ClosePage(void);
void Win32_ResetText(void);
// The open page's context without marking the page as drawn on (clips draw nothing).
cairo_t* Win32_PageCairo(void);
PageRange* Win32_PageRange(void);

// win32_paint.cpp
int Win32_Fill(const PathElem* path, int count, int rule);
int Win32_Clip(const PathElem* clip, int count, int rule);
int Win32_Stroke(const PathElem* path, int count);
// The page's clip is in force and no part is applied (a new page).
void Win32_ClipStateReset(void);

// win32_print.cpp
int Win32_StartDoc(const char* document, int pages);
int Win32_EndDoc(void);
bool Win32_PrinterBeginPage(void);
int Win32_PrinterEndPage(void);
