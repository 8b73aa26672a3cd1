// The sfnt builder of the font converter: table bodies grown in memory inside a TTFFont, the
// fixed-layout tables of a converted font, the glyph writer with its hint instructions and CVT
// registry, the Type 1 outline interpreter, and the conversion of a Type 1 font to TrueType or
// CFF-based OpenType.  Everything is big-endian; all state is process-wide and reset by each
// conversion (single-threaded, the interpreter's thread).
//
// Bounds kept whatever the font holds: a 16-bit field never wraps (a value outside is clamped
// and reported), a name table holds at most 16 records, a font at most 31 tables (the writer
// keeps one slot for its directory), post names at most 255 bytes, at most 65535 glyphs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fonts/charstring.h"
#include "fonts/ttf_reader.h"
#include "pskernel/psdict.h"
#include "pskernel/psfile.h"
#include "pskernel/psobject.h"

// ---- Builder state ---------------------------------------------------------------------------

// The fourteen fields of a version 1.0 maxp table in file order.
struct TTFMaxp {
  uint16_t numGlyphs, maxPoints, maxContours, maxCompositePoints, maxCompositeContours, maxZones,
      maxTwilightPoints, maxStorage, maxFunctionDefs, maxInstructionDefs, maxStackElements,
      maxSizeOfInstructions, maxComponentElements, maxComponentDepth;
};
extern TTFMaxp TTF_Maxp;
// The start values of every conversion.
void TTF_ResetMaxp(void);

// True while the font being built is CFF-based OpenType ("OTTO").
extern bool TTF_OpenTypeMode;

// Trace flags (TTFTrace): 1 every glyph, 2 table creation and growth, 4 the writer's steps,
// 8 subroutine calls.
extern int TTF_TraceFlags;

// The horizontal extremes of the glyphs written, for hhea.
struct TTFHMetrics {
  int32_t advanceWidthMax, minLeftSideBearing, minRightSideBearing, xMaxExtent;
  bool any;  // a glyph with an outline was seen
};
extern TTFHMetrics TTF_HMetrics;

// Clears the builder's counters: the clamp reports, the extremes.  The font box (TTF_State's
// xMin..yMax) starts at 32000, 32000, -32000, -32000.
void TTF_ResetBuilder(void);

// A value for a 16-bit field: clamped to the field's range, with a warning naming `what`.
int16_t TTF_ClampI16(int64_t v, const char* what);
uint16_t TTF_ClampU16(int64_t v, const char* what);

// ---- Tables ----------------------------------------------------------------------------------

// A zeroed font whose version is "OTTO" in OpenType mode, else 0x00010000.  Null when it cannot
// be allocated (logged).  Release with ttf_free.
TTFFont* new_font(void);
// A table with a 1024-byte body; the tag from the first four characters.  Null when it cannot
// be allocated (logged).
TTFTable* new_table(const char* tag);
// The font's table with that tag, created (and appended to its list) on first use; the direct
// reference of the tag is set.  Null when it cannot be made or the font holds 31 tables already.
TTFTable* ttf_add_table(TTFFont* font, const char* tag);

// Appends at length, growing the body (4 KiB steps below 32 KiB, then 32 KiB).  A failed growth
// drops the byte (logged).
void put_byte(TTFTable* t, int v);
void put_u16(TTFTable* t, uint32_t v);
void put_i16(TTFTable* t, int32_t v);
void put_u32(TTFTable* t, uint32_t v);
void put_bytes(TTFTable* t, const void* bytes, size_t n);
// Writes the big-endian u16 at a position already written.
void patch_u16(TTFTable* t, uint32_t at, uint32_t v);

struct TTFHead {
  uint32_t fontRevision;
  uint16_t flags;
  uint16_t unitsPerEm;
  uint16_t macStyle;
};
void put_head(TTFFont* font, const TTFHead& head, uint32_t dateHigh);

struct TTFHhea {
  int16_t ascender, descender, lineGap;
  uint16_t advanceWidthMax;
  int16_t minLeftSideBearing, minRightSideBearing, xMaxExtent, caretSlopeRise, caretSlopeRun;
  uint16_t numberOfHMetrics;
};
void put_hhea(TTFFont* font, const TTFHhea& hhea);
void put_maxp(TTFFont* font, const TTFMaxp& maxp);

// One name record (at most 16 per table; platform 3 encoding 1 writes each byte as a 16-bit
// unit).  0, or 1 when the record is refused (a 17th, or strings past 65535 bytes).
int add_name(TTFFont* font, int platformID, int encodingID, int languageID, int nameID, const char* text,
             int length);

// The cmap of an 8-bit font: glyphs[c] & 0xFFFF is the glyph of code c.
void put_cmap_8bit(TTFFont* font, const uint32_t* glyphs, bool symbol);

// 256 optional pages of 256 entries (glyph index in the low 16 bits, 0 unmapped).
struct UniMap {
  uint32_t* page[256] = {};
  // The page for a high byte, allocated on first use; null when it cannot be.
  uint32_t* Page(int high, const char* tag);
  void Clear();  // frees every page
  ~UniMap() { Clear(); }
};
void ttf_cmap_Uni(TTFFont* font, const UniMap& map);

// gasp from the configuration value "gasp" of section "ZID2ODU": 1 when written, 0 when none is
// configured.
int put_gasp(TTFFont* font);

// The other fixed tables of a conversion.
void put_os2(TTFFont* font, int weight, int italic, bool symbol);
void put_post(TTFFont* font, int italic, const std::vector<std::string>& glyph_names);
void put_prep(TTFFont* font);
void put_cvt(TTFFont* font);

// Writes the font to the file: tables sorted by tag, padded, summed, the directory and the
// whole-font checksum.  0; 1 when the head table has no body (nothing written); 2 when the file
// refused bytes (PS_write or its flush failed).
int write_font(TTFFont* font, PSFile* file);

// ---- Glyphs ----------------------------------------------------------------------------------

enum { TT_MAX_POINTS = 2048, TT_MAX_STEMS = 512, TT_CVT_SIZE = 4096, TT_MAX_GLYPHS = 65535 };

// One outline point: flag 0 off-curve, 1 first of a contour, 2 on-curve; hints -1, k (first edge
// of stem k) or 512 + k (second edge).
struct TTPoint {
  int32_t flag, x, y, yHint, xHint;
};
struct HStem {
  int32_t pos, width, cvt;
};
struct VStem {
  int32_t pos, width;
};

// The CVT registry: the index of value (registered on first use); index 1 with
// "TTEncode-ERROR " "CVT table overfull" once 4096 values are registered.
int TTEncode(int32_t value);
void TTF_ResetCVT(void);
const std::vector<int32_t>& TTF_CVT(void);

// Hint instructions on (the default) or off (every glyph carries ROFF alone).
extern bool TTF_ProcessHints;
// Glyphs written by put_glyph since the last reset.
extern int TTF_GlyphCount;

// The push of one value to the glyf table: PUSHB[0] below 256, else PUSHW[0].
void push_value(TTFFont* font, int32_t value);
// Writes one glyph (glyf, loca, hmtx) and returns its index.  ends[contours] holds the point
// count.  The hint fields of points are consumed.
int put_glyph(TTFFont* font, int contours, const int32_t* ends, TTPoint* points, int32_t width,
              const HStem* hstems, int hstem_count, const VStem* vstems, int vstem_count);
// The last loca entry, after the last glyph.
void put_loca_end(TTFFont* font);

// ---- The Type 1 outline interpreter ----------------------------------------------------------

struct BlueZone {
  int32_t lower, upper;
  bool isTop;
};

// Per font.
struct FontRefs {
  PSDict* charstrings = nullptr;
  PSObject* subrs = nullptr;
  int subr_count = 0;
  PSObject* othersubrs = nullptr;
  int othersubr_count = 0;
  bool has_othersubrs = false;
  int lenIV = 4;
  PSDict* font = nullptr;
  PSObject standard_encoding{};  // array of 256, or null
  double slant = 0;
  std::vector<BlueZone> blues;
  int blue_fuzz = 1;
};

// Per glyph.
struct GlyphState {
  double x = 0, y = 0;
  double pending_sb = 0;
  double sb_origin = 0;
  double width = 0;
  double stack[128] = {};
  int depth = 0;
  TTPoint points[TT_MAX_POINTS] = {};
  int count = 0;
  int32_t ends[TT_MAX_POINTS + 1] = {};
  int contours = 0;
  bool flex = false;
  double flex_points[CS_CONVERTER_FLEX_POINTS][2] = {};  // the positions the flex moves reach
  int flex_count = 0;
  double flex_x = 0, flex_y = 0;                          // where the flex began
  HStem hstems[TT_MAX_STEMS] = {};
  int hstem_count = 0;
  VStem vstems[TT_MAX_STEMS] = {};
  int vstem_count = 0;
  int first_h = 0, first_v = 0;
  // Bounds of the run.
  int level = 0;          // subroutine nesting
  bool in_seac = false;   // running a seac part
  bool stopped = false;   // the point limit was reached
  bool reported_depth = false;
  int interp_base = 0;    // the interpreter's operand count when the glyph began
  long operations = 0;    // numbers and operators read in this glyph (bounded by CS_MAX_OPERATIONS)
};

extern FontRefs TT_Font;
extern GlyphState TT_Glyph;

// Clears the glyph state (the interpreter's operand stack base is taken now).
void TT_ResetGlyph(void);
// Interprets one enciphered charstring (or subroutine); the advance width rounded.
int run_charstring(const uint8_t* bytes, int length);
// Ends the glyph: the last contour closed, the interpreter's operand stack put back.
void TT_EndGlyph(void);

// ---- The conversion --------------------------------------------------------------------------

struct ConvertRequest {
  std::string family;
  int weight = 400;
  int italic = 0;
  bool symbol = false;
  PSObject encoding{};   // an array of 256 elements
  PSFile* output = nullptr;
  std::string output_name;  // decides TrueType or OpenType (".otf", any case)
};

// 0, the id of invalidfont for an inconsistent font, limitcheck when no file slot is free, or
// ioerror when the output refused bytes.
int Convert_to_TTF(PSDict* font, const ConvertRequest& request);

// The CFF and hmtx tables of an OpenType conversion; glyph_names receives the CFF glyph order.
int Add_CFFTable(TTFFont* ttf, PSDict* font, std::vector<uint32_t>& glyph_names, const ConvertRequest& request);

// Up to six elements of an array as floats (other elements 0).  0, or typecheck.
int read_font_matrix(const PSObject* array, float m[6]);

// The Unicode value of each StandardEncoding code (0 when none).
extern const uint16_t TT_StdUnicode[256];
