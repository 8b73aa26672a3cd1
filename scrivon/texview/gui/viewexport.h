// The page view's output: export through the vector writer, printing, page images with their
// link areas, inline pictures and the clipboard tools.  Private to texview_gui.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pskernel/psexec.h"
#include "pskernel/psobject.h"

class TeXView;
namespace platform {
struct DrawTarget;
}

// One job over a range of pages on a device ("PDF", "SVG", "Printer", or driver.device).  from
// and to: pages from 1 when flags (or, with flags 0, the writer's "AllFlags") has the physical
// page bit 0x2000, else \count0 values compared by their absolute value; both 0 with flags 0:
// the driver's own choice (the printer's).  1 done, 0 failed (logged).
int App_Export(TeXView* view, int from, int to, int flags, const char* device, const char* out);
// The document through the "Printer" device; the printer choice is kept in "<document>.prt".
int App_Print(TeXView* view);
// Page `page` (from 0) as an image file at zoom (above 20: dots per inch), cropped to its
// content when asked.  1 saved, 0 not (logged).
int App_SavePage(TeXView* view, int page, float zoom, bool crop, const char* file);
// Crops the image to what differs from colour (R | G << 8 | B << 16) and saves it, the type by
// the extension (PNG through the drawing layer, others through the GUI library).  box gets the
// crop box {left, top, right, bottom}; an empty content saves 1 x 1.  False when not written.
bool Save_Bitmap(platform::DrawTarget* bitmap, const char* file, uint32_t colour, int box[4], std::string* error);

// A link area of the last saved page image, in the image's pixels.
struct PageImageLink {
  int kind, state;
  int64_t position;  // the DVI position of its special (-1: text holds it)
  int x0, y0, x1, y1;
  std::string text;  // a link's special as the page gave it
};
enum { PAGEIMAGE_LINKS = 1024 };
const std::vector<PageImageLink>& PageImage_Links();

// True while an export, a print or a page image is drawn (the window's paints wait).
bool PageView_Exporting();

// The selected text (ligatures as letters, line ends as CR LF) on the clipboard: 1, or 0 without
// a selection or clipboard.
int Copy_SelectedText_To_Clipboard(TeXView* view);
// The selection's text as the copy tool makes it (empty without a selection).
std::u16string Selected_Text(TeXView* view);
// The window's pixels of (x, y, w, h) on the clipboard, taken from the page surfaces; 1 copied.
int Snapshot_Tool(TeXView* view, int x, int y, int w, int h);

// The inline pictures of the graphics module (PSGraph_Services): installed by the set's start.
void Install_Picture_Services();

// The rows of the page view set that this file serves.
int Op_CopySelectedText(PSExecFrame*, const PSObject*);
int Op_Print(PSExecFrame*, const PSObject*);
int Op_PrintSetup(PSExecFrame*, const PSObject*);
int Op_GeneratePDF(PSExecFrame*, const PSObject*);
int Op_GenerateSVG(PSExecFrame*, const PSObject*);
int Op_SetSVGBarProps(PSExecFrame*, const PSObject*);
int Op_SavePageImage(PSExecFrame*, const PSObject*);
int Op_PageImageLinksForAll(PSExecFrame*, const PSObject*);
