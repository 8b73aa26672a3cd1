// Fonts and text: the font identity record behind a font dictionary's FID, the current font of GC,
// the composite mapping, glyph outlines of Type 1 and Type 42 fonts, and text showing.
//
// The font machinery of PostScript (definefont, findfont, scalefont, makefont, selectfont) is
// written in the prolog PSGraph.ps over the operator makefontID; from then on the module works from
// the record.  The DVI renderer selects its fonts with PS_APPsetfont and draws each run with
// PS_ShowAt; a driver-kind record for a system font can be made from C++ with Font_MakeDriverRecord.
#pragma once

#include <cstdint>

#include "psgraph/psmatrix.h"
#include "pskernel/psobject.h"

struct PSDict;

// The page view's record of one typeset character for source synchronisation (28 bytes); the
// text output fills x, y and width through the index the DVI renderer passes with each code.
struct StopPoint {
  int32_t x, y;     // device position
  uint16_t code;    // plane << 8 | code byte; 0xFFFF: an end mark (receives the right edge)
  uint16_t width;   // device height of the font
  uint32_t flags;
  int32_t file, line, column;
};
static_assert(sizeof(StopPoint) == 28, "StopPoint is 28 bytes");
// The page view's array holds this many; indexes at or past it are not written.
enum { STOPPOINT_MAX = 16384 };

enum FontKind : int16_t {
  FONT_COMPOSITE = 0,
  FONT_OUTLINE = 1,
  FONT_DRIVER = 2,
  FONT_PROCEDURE = 3,
};

// The record an FID object points to; made in VM by makefontID (or Font_MakeDriverRecord), so
// that restore reclaims it with the VM it was made in.
struct FontIdRecord {
  PSExtendedHeader header;  // kind: the name id "fonttype"
  int32_t Serial;
  PSDict* Dict;             // the font dictionary (null for records made from C++)
  int16_t Kind;             // FontKind
  float Units;              // one glyph unit in text space (0.001 for 1000 units to the em)
  float StrokeWidth;        // -1: filled; 0 or more: stroked with that width
  int32_t* Widths;          // 256 advances in 16.16 of text space, or null
  PSObject TTFFile;         // driver fonts: FontInfo/TTFFile, or null
  // Composite fonts.
  int32_t FMapType, EscChar, ShiftIn, ShiftOut;  // the three bytes -1 until first read
  PSObject Encoding;        // composite: descendant numbers; outline: glyph names
  PSObject FDepVector;
  PSObject SubsVector;      // null until first read
  // Outline fonts.
  PSObject CharStrings;
  // Procedure fonts.
  PSObject BuildChar, BuildGlyph;
  // Driver fonts: the system font's description.
  int32_t AvgCharWidth, Weight, Italic, CharSet, OutPrecision, ClipPrecision, Quality, PitchAndFamily;
  uint8_t* CodeMap8;        // 256 bytes, or null
  uint16_t* CodeMap16;      // 256 units, or null
  char* FaceName;           // xmalloc'ed copy ("PSGRAPH"), freed when restore reclaims the record
  PSObject GIDMap, CIDMap;
  void* NativeFont;         // the driver's cached font handle (cairo: a font face), or null
  // The glyph cache's name of the record (see Font_CacheId): unique in the process.
  uint64_t CacheOwner, CacheId;
};

// 1 / Units of the driver font shown last (1000 at start); drivers read it, hosts may set it.
extern float InvUnits;
// The width of the last procedure glyph in device space, and the measuring depth of show.
extern float CharWidth[2];
extern int MeasureDepth;
extern float SelectedCTM[6];
// Set only while PS_ShowAt runs: the page view's records and one index per code (-1: none).
extern StopPoint* ShowStopPoints;
extern int32_t* ShowStopIndex;

// ---- Records ---------------------------------------------------------------------------------

// The record of an FID object (extended object of subtype fonttype), or null.
FontIdRecord* Font_FromObject(const PSObject* obj);
// makefontID's work: the record for dict of kind (0..3); driver fonts take face and the eight
// integers (count of them, nearest the face first).  0 and *out, or an error id (invalidfont,
// VMerror).
int Font_MakeRecord(PSDict* dict, int kind, const char* face, const int32_t* ints, int count, FontIdRecord** out);
// A driver-kind record built from C++ in the current VM: scale 0.001, no widths, a 256-entry
// identity code table (CodeMap16), the face, weight (400 normal), italic flag, pitch and family.
FontIdRecord* Font_MakeDriverRecord(const char* face, int weight, int italic, int pitchAndFamily);
// Attaches a width vector (256 widths in 2^-16 of the em) in the record's VM: 1, or 0 (no memory).
int Font_AttachWidths(FontIdRecord* rec, const uint32_t* widths);
// FontDirectory (the module's start).
int Font_Init(void);
// The save and restore hooks of the records (called by the graphics set's hooks).
void Font_RestoreHook(int level);

// ---- The current font ------------------------------------------------------------------------

void GC_SetFont(FontIdRecord* rec, const float* m);
// The DVI renderer's font selection; recorded into an open procedure body instead.
void PS_APPsetfont(FontIdRecord* rec, const float* m);
int PS_setfont(PSDict* font);  // 0 or invalidfont
PSDict* PS_currentfont(void);
const char* PS_getfontname(PSDict* font);
// The next code of a composite string: the position after it (n when the string ends or a key is
// bad); *font in and out.
int32_t PS_CompositeFontMap(FontIdRecord* rec, const uint8_t* s, int32_t n, int32_t pos, uint32_t* font,
                            uint32_t* code);

// ---- Outlines --------------------------------------------------------------------------------

// Appends the outlines of codes (or, codes null, of the glyph named by the id n) at the current
// point and advances it.  matrix null: the font's FontMatrix.  0 or invalidfont.
int Font_GlyphPath(PSDict* font, const float* matrix, const uint8_t* codes, uint32_t n);
int Type1_GlyphPath(PSDict* font, const float* matrix, const uint8_t* codes, uint32_t n);
int Type42_GlyphPath(PSDict* font, const float* matrix, const uint8_t* codes, uint32_t n);
float Type1_CharString(const uint8_t* bytes, int32_t length);
float Metrics_Width(uint32_t name, float width);

// ---- Text ------------------------------------------------------------------------------------

int PS_show(const uint8_t* codes, uint32_t n, int paint, float* dx, float* dy, float advance);
int PS_awidthshow(const uint8_t* codes, uint32_t n, int c, float cx, float cy, float ax, float ay);
// x, y in user space; n's low 16 bits the bytes, bits 16 and 17 passed to the driver.  1, or 0
// when the path buffer is full.
int PS_ShowAt(float x, float y, const uint8_t* codes, uint32_t n, float advance, StopPoint* stops, int32_t* index);

// The screen driver's text output: draws the pending glyph run (the DVI renderer calls it before
// drawing rules and pictures over text).
void XXFlush(void);
// The glyphs the text output drew last (one direct string or one flushed run): their count, and
// up to max positions (logical units, x y pairs) and glyph indexes (may be null).  For tests.
int XXLastGlyphs(double* xy, uint32_t* glyphs, int max);
