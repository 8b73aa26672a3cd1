// What the page view and the TeX engine give the DVI code, until the page view and the engine
// binding exist: the page view's state (display flag, stop points, regions, colours, flags, trace
// flags) with its defaults, and an engine stand-in that serves a DVI file as the engine's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dvifile/dviformat.h"
#include "psgraph/psfont.h"  // StopPoint, the page view's record of one typeset character
#include "quelt/quelt.h"     // the engine's records

enum {
  STOPPOINT_COUNT = 16384,
  PAGEREGION_COUNT = 1024,
  DVI_VIEW_FLAGS_DEFAULT = 2168,   // flags 3, 4, 5, 6 and 11
};

struct PageRegion {
  int32_t kind, state, position, left, right, top, bottom;
  uint32_t frame;
};

// The page view's state the DVI code reads and writes.
struct DVIViewState {
  int displayMode;                 // 1 painting the window, 2 a page image, 0 printing or export
  StopPoint stops[STOPPOINT_COUNT];
  int stopCount;
  PageRegion regions[PAGEREGION_COUNT];
  int regionCount;
  uint32_t colors[64];             // packed R | G<<8 | B<<16; 0 unset
  uint32_t flags;                  // the 15 view flags (bit n is flag n)
  uint32_t traceFlags;             // bit 0 specials, bit 1 fonts and glyph strings, bit 2 strings shown
  int highlightMath;               // option Highlight.Math (on)
  int inlineImageCache;            // option InLine.ImageCache.On (off)
};
extern DVIViewState DVI_View;
// Back to the defaults (display 0, no stop points or regions, flags 2168, Highlight.Math on).
void DVI_ResetView(void);
// The colour of slot 0..63, 0 for a slot above 63 or unset.
uint32_t Get_DVI_Color(int slot);

// ---- The engine ---------------------------------------------------------------------------------

// The engine's records (DVIBUF_Header, TeXFontInfo, TeXPause) are the engine library's own.
// The DVI code calls the engine through one table: the stand-in below, or a loaded engine.
struct DVIEngineCalls {
  DVIBUF_Header* header;  // the engine's buffer (DVIBUF_Init)
  int32_t (*get)(DVIBUF_Header* header, int64_t position, const uint8_t** out);
  int (*fontinfo)(uint32_t number, TeXFontInfo* info);
  int (*cont)(TeXPause* pause);
};
// Makes calls the engine (copied); null leaves no engine.  Loading the stand-in replaces it.
void DVI_SetEngine(const DVIEngineCalls* calls);

// The engine's calls through the table.  The header is null when no engine is loaded.
DVIBUF_Header* DVI_EngineHeader(void);
// The number of bytes readable at *out from position (0 or less: none); valid to the next engine
// call.  At most the stand-in's chunk size a call.
int32_t DVIBUF_Get(DVIBUF_Header* header, int64_t position, const uint8_t** out);
// Nonzero when the engine knows the font; logs "ERROR: Yet not inialized call of " without one.
int GetTeXFontInfo(uint32_t number, TeXFontInfo* info);
// Runs the engine to the page asked for: the stand-in releases its step of pages a call.
int ContinueTeX(TeXPause* pause);

// The stand-in: a DVI file served as the engine's buffer.  Its bytes up to the postamble, with
// the font definitions inside pages removed (an engine may use a font before defining it), and
// the bop and \count0 tables; the postamble's fonts answer GetTeXFontInfo.  At most chunk bytes a
// call of DVIBUF_Get; step pages more a call of ContinueTeX (all at once when step is 0), and while
// pages remain the buffer also holds the first half of the page being typeset (pause 1).  1, or 0
// when the file is no DVI file.
int DVIEngine_Load(const char* path, int chunk, int step);
// The stand-in serving size bytes as they stand as a finished buffer: no pages counted, no fonts
// known.  For tools that take the buffer apart.
void DVIEngine_LoadBytes(const uint8_t* bytes, size_t size, int chunk);
// Drops the stand-in (no engine).
void DVIEngine_Unload(void);

// Copies the engine buffer's page count and tables into an engine document (after each engine
// call).
struct DVI_Document;
void Sync_DVI(DVI_Document* doc, int mode);

// DVI_CommandLength (the length of one command) is the DVI file module's: dvifile/dviformat.h.
