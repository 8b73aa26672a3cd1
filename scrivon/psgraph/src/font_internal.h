// What the font and text files share.
#pragma once

#include <string>

#include "internal.h"
#include "psgraph/psfont.h"

struct FontKeyIds {
  uint32_t FID, Metrics, CharStrings, Private, Subrs, OtherSubrs, lenIV, sfnts, GlyphDirectory, BuildChar,
      BuildGlyph, FMapType, FDepVector, EscChar, ShiftIn, ShiftOut, SubsVector, StrokeWidth, TTFFile, notdef,
      CIDMap, GIDMap, SmartShow, setfont, moveto;
};
const FontKeyIds& Font_Keys();

// The record's name in the glyph cache: given at its first use, never given twice in a process
// (a restore that frees a record and a record made after it in the same memory have two names).
uint64_t Font_CacheId(FontIdRecord* rec);

// The FID object of a record.
PSObject Font_Object(FontIdRecord* rec);

// Nesting bounds: Type 1 subroutines, seac, TrueType components, composite fonts.
enum { FONT_SUBR_DEPTH = 10, FONT_SEAC_DEPTH = 1, FONT_COMPONENT_DEPTH = 16, FONT_COMPOSITE_DEPTH = 5 };

// The transform of the glyph origin: CTM's translation moved so that user (0, 0) falls on the
// current point.
inline void Font_OriginAtCurrentPoint(float* ctm) {
  float u = GC.CurrentPoint[0] - ctm[4], v = GC.CurrentPoint[1] - ctm[5];
  float det = ctm[0] * ctm[3] - ctm[1] * ctm[2];
  if (det != 0) {
    float x = (u * ctm[3] - v * ctm[2]) / det, y = (v * ctm[0] - u * ctm[1]) / det;
    u = x, v = y;
  }
  ctm[4] += ctm[0] * u + ctm[2] * v;
  ctm[5] += ctm[1] * u + ctm[3] * v;
}

// A glyph's dictionary reader: the value under key, or null.
inline const PSObject* Font_Get(const PSDict* d, uint32_t key) { return d ? Dict_Get(d, key) : nullptr; }

// Sets the current point to a device point: the trailing moveto is replaced, else one is appended
// (nothing when the path is full).  0 when the path had no room.
inline int Font_SetCurrentPoint(float X, float Y) {
  if (GC.PathCount > 0 && GC.Path[GC.PathCount - 1].kind == PATH_MOVETO) {
    GC.Path[GC.PathCount - 1].x = X, GC.Path[GC.PathCount - 1].y = Y;
  } else if (GC.PathCount < GC.PathCapacity) {
    GC.Path[GC.PathCount++] = {PATH_MOVETO, X, Y};
  } else {
    return 0;
  }
  GC.CurrentPoint[0] = X, GC.CurrentPoint[1] = Y;
  return 1;
}

// A string in the current VM holding a copy of n bytes: 0, or VMerror.
int Font_NewString(const uint8_t* bytes, uint32_t n, PSObject* out);
// The font's matrix (given, or its FontMatrix with the messages of the outline code).
int Font_MatrixOf(PSDict* font, const float* given, float* m);

// Set when PS_show's error came from a procedure it ran (raised there already); ShowResult turns
// such an error into the operator's nested-run result and clears the flag.
extern int Show_NestedError;
inline int ShowResult(int e) {
  int nested = Show_NestedError;
  Show_NestedError = 0;
  return e && nested ? -e : e;
}

// PS_CompositeFontMap that tells the end apart: -1 when the string ends inside a code or a key is
// bad (no code was read).
int32_t Font_CompositeMap(FontIdRecord* rec, const uint8_t* s, int32_t n, int32_t pos, uint32_t* font, uint32_t* code);

// The screen driver's glyph masks: fills one glyph's path (device space, its origin at the given
// device point) from a mask made once per shape.  0 when it cannot (no page, no antialiasing, a
// shape too large): the caller fills the path itself.
// On the printer the glyph becomes text of a font of the document instead, with the characters of
// the glyph name and the advance's end (device space) that Win32_NextGlyph gave before it.
int Win32_GlyphFill(const PathElem* path, int count, float originX, float originY);
void Win32_NextGlyph(uint32_t name, float endX, float endY);
// Draws the printed glyphs of the string shown last (the end of each outline string).
void Win32_FlushPrinted(void);

// Rendered glyphs of raster pages (glyphcache.h): whether the current page takes them (the screen
// driver with a page open, antialiased, not printing); the whole pixel of a glyph origin (device
// space) with the origin's phase (in 1/64 pixel, on a grid of `stepsX` and `stepsY` a pixel) and the page's pixel
// scale put into the key (0 when the origin is far off the page); a glyph's mask made from its outline (device space relative to the origin, at
// the key's phase; 0 when the glyph is too large for a mask); a rendered glyph painted in the
// current colour at its whole pixel.
struct GlyphKey;
struct GlyphRender;
int Win32_GlyphCacheReady(void);
// Whether the screen driver's page draws anywhere (a page of pagerender other than the chosen one
// has no target).
int Win32_PageDraws(void);
int Win32_GlyphPlace(float originX, float originY, GlyphKey* key, double* px, double* py, int stepsX, int stepsY);
int Win32_GlyphOutlineMask(const PathElem* path, int count, const GlyphKey& key, GlyphRender* out);
void Win32_GlyphPaint(const GlyphRender& glyph, double px, double py);
// A procedure glyph drawn into a group of the page clipped to its box in pixels (0 when the box is
// too large or a group is open already); whether one is open; its end: kept as a mask in *out
// (relative to the whole pixel px, py) and painted in the colour, or (keep 0) put onto the page as
// drawn.  0 when no group was open any more.
void Win32_ToPixelsOf(double x, double y, double* px, double* py);
DevColor Win32_Color(void);
int Win32_CaptureBegin(double x0, double y0, double x1, double y1);
int Win32_CaptureActive(void);
int Win32_CaptureEnd(int keep, DevColor color, double alpha, double px, double py, GlyphRender* out);

// setcachedevice's box (glyph space, under the glyph's CTM): the glyph being shown may be kept.
void Show_CacheDevice(float llx, float lly, float urx, float ury);
