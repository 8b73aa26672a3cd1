// What the parts of the Win32 driver share: the attached drawing target, the page mapping, the
// antialiasing mode, the current colour, and the rule that keeps the page's clip intact.
//
// The driver draws with cairo into the target that Attach (or StartDoc, for the printer) bound.
// Between BeginPage and EndPage the context's matrix is the page mapping: the coordinates the
// graphics module hands over (thousandths of an inch, origin at the page's top left, y upwards)
// can be given to cairo as they are.  Below the parts' own drawing lie two saved states of the
// context (the state before the page, and the page's clip); Clip goes back to the second one with
// cairo_restore.  So every part:
//   - draws only while Win32_Cairo() is not null;
//   - wraps whatever changes the context's state (matrix, source, clip, line settings, operator,
//     antialiasing) in a Win32_Saved pair (cairo_save / cairo_restore), or sets it back itself;
//   - never calls cairo_reset_clip, never restores more than it saved, and never leaves a state
//     saved when its slot returns;
//   - hands no singular or non-finite matrix to cairo (it puts the context into an error state for
//     the rest of the page): Win32_MatrixUsable first.
//
// The driver's files are named by role: driver.cpp (the record, attaching, pages, parameters),
// paint.cpp (fills, strokes, clips), print.cpp (the printer's document), text.cpp, image.cpp and
// shading.cpp; this is their one header.  The identifiers keep the Win32_ names the page view's
// design gives the screen driver, though it draws with cairo.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/drawctx.h"
#include "psgraph/pswin32.h"

// ---- The target ---------------------------------------------------------------------------------

// The attached target (the record's hDC), or null.
platform::DrawTarget* Win32_Target(void);
// Its context while a page is open (BeginPage succeeded and EndPage has not run), else null.
cairo_t* Win32_Cairo(void);

// ---- The page mapping ---------------------------------------------------------------------------

// Logical units to pixels of the context: px = x * sx + ox, py = y * sy + oy (sy < 0: y upwards
// becomes y downwards).  deviceScale: surface pixels per pixel of the context (BackingScale);
// width, height: the page's extent in pixels of the context.
struct Win32PageMap {
  double sx, sy, ox, oy;
  double deviceScale;
  int width, height;
};
const Win32PageMap& Win32_Map(void);
// A logical point in pixels of the context.
void Win32_ToPixels(double x, double y, double* px, double* py);
// True when cairo may take the matrix: finite and not singular.
bool Win32_MatrixUsable(const cairo_matrix_t* m);

// ---- Antialiasing -------------------------------------------------------------------------------

// The page's mode (on unless the host turned it off: pagerender --no-aa).
bool Win32_Antialias(void);
// Turns antialiasing off for a scope (shading pieces, bitmaps) and restores the mode before it.
class Win32_NoAntialias {
 public:
  Win32_NoAntialias();
  ~Win32_NoAntialias();
  Win32_NoAntialias(const Win32_NoAntialias&) = delete;
  Win32_NoAntialias& operator=(const Win32_NoAntialias&) = delete;

 private:
  bool previous_;
};

// ---- Colour -------------------------------------------------------------------------------------

// DriverColor: the colour of the last SetColor, packed R | G << 8 | B << 16.
DevColor Win32_Color(void);
// The colour as the context's source, with a constant alpha (clamped to 0..1).
void Win32_SetSource(cairo_t* cr, DevColor color, double alpha = 1.0);
// The background colour behind text set by Emphasize, and whether it is on.
bool Win32_Emphasizing(void);
DevColor Win32_EmphasisColor(void);

// ---- The saved state ----------------------------------------------------------------------------

// A cairo_save / cairo_restore pair for a scope.
using Win32_Saved = platform::DrawSaved;

// ---- Paths --------------------------------------------------------------------------------------

// Appends elements of a device path to the context's path under the page mapping; markers are
// skipped, non-finite points dropped, far points brought within cairo's range.
void Win32_AppendPath(cairo_t* cr, const PathElem* path, int count);

// Draws the pending glyph run when the text part is built (others call this, never XXFlush).
void Win32_FlushText(void);
// A procedure glyph being drawn into a group of its own (text.cpp) is put onto the page as it
// is and not kept: called before the page's saved states change (a clip, the page's end).
void Win32_CaptureAbort(void);

// ---- Parameters ---------------------------------------------------------------------------------

// The TextOutMode and MaxChars of the device of the current page (copied at BeginPage).
extern int ActiveTextOutMode;
extern int ActiveMaxChars;
// The Display parameters Graph_NT (always 1: cairo transforms everything) and Graph_Warn.
int Win32_GraphNT(void);
int Win32_GraphWarn(void);
// Whether the current page is on "Printer" (else "Display").
bool Win32_OnPrinter(void);

// ---- The driver's parts -------------------------------------------------------------------------
// The slots of the text, image and shading parts.

// text.cpp: SelectFont and ShowText; XXFlush draws the pending glyph run (called before
// SetColor, Clip, Emphasize, Image_End and EndPage); XXReset empties it and sets its first gap to
// 0 (called by BeginPage).
int Win32_SelectFont(void);
int Win32_ShowText(float x, float y, const uint8_t* codes, uint32_t count, float dx, float dy);
void XXFlush(void);
void XXReset(void);
// The cache of glyph masks of outline glyphs on raster pages (text.cpp), kept across pages.
class GlyphMaskCache;
GlyphMaskCache& Win32_GlyphMasks(void);
// How many outline glyph masks were filled in the process (for both caches).
uint64_t Win32_MasksFilled(void);
// win32image.cpp
int Win32_Image_Begin(ImageRec* image, int encoding, ImagePassThrough* pass, const uint8_t* palette);
int Win32_Image_Data(ImageRec* image, const uint8_t* row, int length);
int Win32_Image_End(ImageRec* image, void* header, int components, int a, int b);
// win32shading.cpp: the Shading slot (declines, returns 0; may turn antialiasing off for the
// pieces that follow, and back on at the call with null).
int Win32_Shading(ShadingRec* shading);

// ---- What driver.cpp, paint.cpp, print.cpp and text.cpp share ----------------------------------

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
// True while the page's own clip is in force (no part applied); *serial changes with every page.
bool Win32_PageClipOnly(uint64_t* serial);

// maskfill.cpp: fills an A8 mask with the coverage of a glyph's shape under the nonzero rule,
// the shape moved by (dx, dy) into the mask's pixels.  False, the mask untouched, when it is not an
// A8 image surface.
bool Win32_FillMask(const PathElem* shape, size_t count, double dx, double dy, cairo_surface_t* mask);

// blit.cpp: paints an A8 mask at whole pixel (x, y) of the page in an opaque colour straight into
// the page's pixels when nothing stands between them (an RGB24 image page, no group, the page's own
// clip of whole pixels, operator OVER, no device scale): the pixels cairo's OVER gives, without
// its per-call set-up.  False, nothing done, where the caller must paint through cairo.
bool Win32_BlitMask(cairo_t* cr, cairo_surface_t* mask, int x, int y, DevColor color, double alpha);

// win32_print.cpp
int Win32_StartDoc(const char* document, int pages);
// The characters of glyph names that printed text carries, from the document writer's glyph
// lists (text.cpp): once a process, at the first printed document.
void Win32_LoadGlyphCharacters(void);
int Win32_EndDoc(void);
bool Win32_PrinterBeginPage(void);
int Win32_PrinterEndPage(void);
