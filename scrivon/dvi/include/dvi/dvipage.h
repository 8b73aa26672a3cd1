// The DVI page interpreter, the character runs with their stop points, and the glyph-run player.
//
// DVI_Interpret executes one page from the reader's position (dvidoc.h) to its eop: in drawing
// mode (scan type 0) it hands characters, rules, specials and pages to the call-out table
// (dvicalls.h); the other scan types walk the same commands through DVIScanHooks.  Every state here
// is process-wide, as the page view and the searches read it; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct AppFont;
struct DVI_Document;

enum DVIScanType {
  DVI_SCAN_DRAW = 0,
  DVI_SCAN_TEXT = 1,
  DVI_SCAN_FIRSTPAGE = 2,
  DVI_SCAN_RETIRED = 3,
  DVI_SCAN_LABEL = 4,
  DVI_SCAN_SOURCE = 5,
  DVI_SCAN_TARGETS = 6,
  DVI_SCAN_UNICODE = 7,
  DVI_SCAN_SKIPGRAPHIC = 8,
};

enum {
  DVI_MAX_RUN = 128,              // the longest run of codes handed over at once
  DVI_STACK_LIMIT = 65535,        // push levels above a run's base
  DVI_GLYPH_PART = 1024,          // XDV glyph arrays are handled in parts of this many glyphs
  DVI_RUN_GAP = 1024,             // DVI units a run may jump and still continue
  DVI_RUN_CAPACITY = 512,         // codes of the pending glyph run
  VF_STACK_LEVELS = 3,
  VF_NESTING_LIMIT = 16,          // virtual fonts inside virtual fonts
  DVI_UNKNOWN_FONT_SIZE = 655360, // 10 pt
};

struct DVIPage {
  int32_t index;   // 0-based page number
  float unit;      // 1.0
  float zoom;      // view zoom x the document's magf
};

struct DVIRegisters {
  int32_t h, v, w, x, y, z;  // DVI units; arithmetic wraps in 32 bits
  int32_t hh, vv;            // device units, h / hconv and v / vconv where the commands say so
};
extern DVIRegisters DVI_Regs;

// The divisors of the running page (DVI units per device unit), also as floats.
extern int32_t DVI_HConv, DVI_VConv;
extern float DVI_HConvF, DVI_VConvF;

struct SourcePosition {
  int32_t kind;      // 0 none, 1 "src:", 2 "om:" without column, 3 "om:" with one, 4 engine specials
  int32_t special;   // DVI position of the special that set line and column
  int32_t file;      // DVI position of the special that named the file (0: none)
  int32_t line;
  int32_t column;    // of the next character, -1 unknown
  int32_t step;      // columns per character
  int32_t math;
};
extern SourcePosition DVI_Source;
// Kind 0, positions 0, line -1, column -1, step 1.
void DVI_ResetSource(void);

// The counters of the page being read (reset at the start of each run).
struct DVIPageCounters {
  int32_t charsCounted;   // character codes met, in every mode
  int32_t charsShown;     // the running character index of the flush and the matchers
  int32_t rules;
  int32_t specials;
  int32_t emphasisFirst, emphasisEnd;  // [first, end) of the shown index; -1 for none
};
extern DVIPageCounters DVI_Counters;
// The point of the last literal special, forgotten (+infinity) after characters, glyphs and rules.
extern float DVI_LiteralPoint[2];
// The page background texts: the current colour text and the one painted (first byte 0 none,
// 1 the prescanned one applied, else a colour text).
extern char DVI_Background[32];
extern char DVI_PaintedBackground[32];

// The hooks of the scan types other than drawing; null hooks do nothing.  A special hook that
// returns 1 keeps the text (it then owns it, an xmalloc block tagged "special").
struct DVIScanHooks {
  void (*MatchText)(AppFont* font, const uint8_t* codes, int n, int32_t v);
  void (*MatchTextUnicode)(AppFont* font, const uint8_t* codes, int n, int32_t v);
  int (*Special)(DVI_Document* doc, const DVIPage* page, int mode, int64_t position, char* text);
  // Inline graphics of engine pages: restore a cached drawing (1 drawn) and keep a new one.
  int (*ImageRestore)(const char* key, const int32_t point[2]);
  void (*ImagePut)(const char* key, const int32_t point[2], const int32_t box[4]);
};
extern DVIScanHooks DVI_ScanHooks;

// One page from the reader's position.  maxchars is clamped to 1..128; divisors below 1 draw
// nothing (logged).
void DVI_Interpret(DVI_Document* doc, const DVIPage* page, int32_t h_origin, int32_t v_origin, int32_t hconv,
                   int32_t vconv, int mode, int maxchars);

// The DVI stack's base frame and current frame: the page drawing raises the base to the current
// frame around a nested run (so an inner page never overwrites the frames of an outer one) and
// puts both back afterwards.
size_t DVI_StackBase(void);
void DVI_SetStackBase(size_t base);
size_t DVI_StackCurrent(void);
void DVI_SetStackCurrent(size_t frame);

// ---- Character runs (drawing mode) -----------------------------------------------------------------

struct GlyphRun {
  AppFont* font;        // null: no run pending
  int32_t scale;        // DVI units of the font's size
  int32_t start_x, end_x, y;
  int32_t count;
  uint8_t codes[DVI_RUN_CAPACITY];
  int32_t sources[DVI_RUN_CAPACITY];
};
extern GlyphRun DVI_Run;

// Records one stop point per character (while the page view paints) and plays the codes; the DVI
// x after them.
int32_t Set_Char_String(AppFont* font, int32_t scale, const uint8_t* codes, int n, uint8_t plane, int32_t h,
                        int32_t v);
// Shows the pending run through PS_ShowAt and empties it.
void Flush_DVI_String(void);
// Places codes of one font at (x, y): real fonts join the pending run, virtual fonts play their
// packets.  source: the stop-point index of the first code, or -1; baseline: the y whose
// characters get stop points.  The DVI x after the string.
int32_t Play_Glyph_Stream(AppFont* font, int32_t scale, const uint8_t* codes, int n, uint8_t plane, int32_t x,
                          int32_t y, int32_t source, int32_t baseline);
// Clears the run, the last-selected font and the per-page run state (parity, last font).
void DVI_ResetRuns(void);
// Forgets the font last selected by a flush, so the next flush selects again.
void DVI_ForgetSelectedFont(void);
