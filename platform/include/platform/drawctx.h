// Drawing contexts: what the screen and printer driver draws into, on cairo.
//
// A DrawTarget is one cairo context with the surface behind it: an image surface of our own (the
// off-screen page, a page printed through a bitmap), a PDF file (the printer), or a context the
// caller owns (a window's paint).  The driver attaches to a target and draws with the target's
// cairo_t directly; this layer adds what the driver needs around it:
//
// - the page: Draw_BeginPage saves the context's state, installs the page mapping (logical units
//   to pixels) and saves once more; that second state is "the page's clip": whatever clip the
//   context had when the page began (a window's update area), never reset.  Draw_EndPage puts the
//   context back as it was before the page.
// - clips as parts: Draw_ClipToPage goes back to the page's clip (the state saved at the page's
//   start, with the mapping); Draw_ClipPart intersects the clip with the current cairo path under
//   a rule.  A clip path of several parts is the intersection of its parts.
// - the antialiasing mode of the page, which survives Draw_ClipToPage.
// - pixel copies of image surfaces (the screen image cache) and PNG writing.
//
// Everything drawn between the page's calls keeps its own cairo_save / cairo_restore pairs
// balanced (DrawSaved): the page's two saved states lie below them.  Nothing here throws; failure
// is a null or false result.  Colours are packed R | G << 8 | B << 16 as the drivers receive them.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class DrawKind { Image, Pdf, Caller };
enum class DrawRule { Winding, EvenOdd };

struct DrawTarget;

// A white-or-other image surface of width x height pixels (RGB, no alpha), filled with the
// background colour.  Null when the size is not positive, too large (above 32767 either way) or
// memory runs out.
DrawTarget* Draw_NewImage(int width, int height, uint32_t background);
// A PDF file at path, its first page widthPt x heightPt points.  Null when the file cannot be made.
DrawTarget* Draw_NewPdf(const char* path, double widthPt, double heightPt);
// A PDF in a new file of the temporary folder (its path in *path), for a document on its way to a
// printer; Draw_RemoveFile takes it away once it has been handed on.
DrawTarget* Draw_NewPdfTemporary(double widthPt, double heightPt, std::string* path);
bool Draw_RemoveFile(const std::string& path);
// The caller's context: referenced while the target lives, never finished or freed here.
DrawTarget* Draw_Wrap(cairo_t* cr);
// Finishes a PDF (its last page is written) and frees the target.  Null is allowed.
void Draw_Free(DrawTarget* target);

DrawKind Draw_Kind(const DrawTarget* target);
cairo_t* Draw_Cairo(const DrawTarget* target);
cairo_surface_t* Draw_Surface(const DrawTarget* target);
// An image target's size in surface pixels; 0 for others.
int Draw_Width(const DrawTarget* target);
int Draw_Height(const DrawTarget* target);
// False once the context or surface is in an error state (nothing more is drawn).
bool Draw_Ok(const DrawTarget* target);

// The surface's device scale (pixels per unit of the context; 1 unless a high-resolution window
// or the caller set another).  Setting it applies to what is drawn afterwards.
double Draw_DeviceScale(const DrawTarget* target);
void Draw_SetDeviceScale(DrawTarget* target, double scale);

// Fills the whole surface (or the caller's clip) with a colour, under no clip of the page.
void Draw_Clear(DrawTarget* target, uint32_t color);

// ---- pages ------------------------------------------------------------------------------------

// Logical units to pixels of the context: px = x * sx + ox, py = y * sy + oy.
struct DrawMapping {
  double sx = 1, sy = 1, ox = 0, oy = 0;
};

// Saves the state, sets the mapping, saves the page's clip.  False (nothing changed) for a
// mapping that is singular or not finite, or a page already open.
bool Draw_BeginPage(DrawTarget* target, const DrawMapping& mapping);
// Restores the state from before Draw_BeginPage.  Nothing without an open page.
void Draw_EndPage(DrawTarget* target);
bool Draw_PageOpen(const DrawTarget* target);
const DrawMapping& Draw_Mapping(const DrawTarget* target);

// A PDF target: the size of the page about to be drawn (before anything is drawn on it), and the
// end of a page (the next one starts empty).  False for other targets, sizes out of range or a
// page still open.
bool Draw_PdfPageSize(DrawTarget* target, double widthPt, double heightPt);
bool Draw_PdfShowPage(DrawTarget* target);

// ---- clips --------------------------------------------------------------------------------------

// Back to the page's clip (the mapping and the page's antialiasing mode stay).  Only while a page
// is open and no DrawSaved of the caller is open.
void Draw_ClipToPage(DrawTarget* target);
// Intersects the clip with the context's current path under the rule; the path is consumed.
void Draw_ClipPart(DrawTarget* target, DrawRule rule);

// ---- antialiasing -------------------------------------------------------------------------------

// The page's mode (on at the start of every page; on samples a 4 x 4 grid per pixel).  Draw_SetAntialias changes the context and
// remembers it, so that it holds across Draw_ClipToPage.
bool Draw_Antialias(const DrawTarget* target);
void Draw_SetAntialias(DrawTarget* target, bool on);

// cairo_save on construction, cairo_restore on destruction: a drawing step that changes the
// matrix, source, clip or modes of the context leaves it as it found it.
class DrawSaved {
 public:
  explicit DrawSaved(cairo_t* cr) : cr_(cr) {
    if (cr_) cairo_save(cr_);
  }
  ~DrawSaved() {
    if (cr_) cairo_restore(cr_);
  }
  DrawSaved(const DrawSaved&) = delete;
  DrawSaved& operator=(const DrawSaved&) = delete;

 private:
  cairo_t* cr_;
};

// ---- pixels -------------------------------------------------------------------------------------

// Pixels copied out of an image surface: width x height, 32 bits each as the surface keeps them.
struct DrawPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> data;
};

// The rectangle (x, y, w, h) in units of the context without mapping (pixels / device scale) of
// an image target; parts outside the surface come out white.  Null for other targets, an empty
// or too large rectangle.
DrawPixels* Draw_CopyOut(DrawTarget* target, int x, int y, int w, int h);
// Writes pixels back at (x, y), clipped to the surface; their size must be the copy's.  False
// for other targets.
bool Draw_CopyIn(DrawTarget* target, const DrawPixels* pixels, int x, int y);
void Draw_FreePixels(DrawPixels* pixels);

// The image target as a PNG file.  False with the reason in *error.
bool Draw_WritePNG(DrawTarget* target, const char* path, std::string* error);
// Draw_WritePNG, then Draw_Free, for a program writing page after page: the image is left in
// `background` (as Draw_Clear paints it) whether or not the file was written, painted only where
// the page had drawn, so that the next Draw_NewImage of its size in that background takes it
// without filling it again.  Null is allowed (false, nothing written).
bool Draw_WritePNGAndFree(DrawTarget* target, const char* path, uint32_t background, std::string* error);
// A PNG file as a new image surface with alpha (icons); null when it cannot be read.
cairo_surface_t* Draw_ReadPNG(const char* path);

}  // namespace platform
