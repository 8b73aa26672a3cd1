// The Win32 driver's side for hosts: its drawing targets, the hooks it calls back, and the
// printer's choice.
//
// The driver draws with cairo (platform/drawctx.h).  Attach takes a platform::DrawTarget* (what
// the GUI's Get_DC_Handle gives for a window or an off-screen page); null detaches.  "Display"
// draws into that target; "Printer" writes a PDF of its own, made by StartDoc, and sends it to a
// printer with lp at EndDoc, or keeps it as the file that was chosen.
#pragma once

#include <cstdint>

#include "psgraph/pscolor.h"

// What the print dialog chose: a printer (the PDF goes to lp -d printer) or an output file
// (kept), and the pages.  Texts are copied by the driver.
struct Win32PrintChoice {
  const char* printer;     // null or empty: no printer
  const char* outputFile;  // used when there is no printer
  int from, to;            // -32000 and 32000 for all pages
};

struct Win32Hooks {
  // The print dialog: fills the choice (from and to come in as the proposed range) and returns 1,
  // or 0 when the user cancels.  Default (headless): the printer of the configuration ([Printer]
  // Printer), else its output file ([Printer] OutputFile), all pages; 0 when neither is set.
  int (*Printer_Dialog)(Win32PrintChoice* choice, int minPage, int maxPage);
  // The page view's colour slot n (1 text, 8 page).  Default: 1 black, 8 white, others black.
  DevColor (*Get_DVI_Color)(int slot);
  // The application's main window id, 0 without one (default).
  uint64_t (*Get_MainWindowHandle)(void);
  // A retry question when memory runs out: 1 yes, 0 no, -1 cancel.  Default: 0.
  int (*Ask_RetryAlloc)(const char* message, const char* caption, int yesno, int cancel, int icon);
};
extern Win32Hooks Win32_Hooks;

// The resolution of the page bitmap of Print_via_Bitmap, Print_Mirror and Print_Negative.
constexpr int WIN32_PRINT_BITMAP_DPI = 300;

// Antialiasing of every later page (on at start).
void Win32_SetPageAntialias(bool on);

// True once something was drawn on the page that is open (or was open last).
bool Win32_PageMarked(void);

// An icon of SetIcon: a PNG found as name in the search format "Icon" (or a path with '/'),
// loaded on first use and kept in handle.
struct IconRef {
  void* handle;
  const char* name;
};
