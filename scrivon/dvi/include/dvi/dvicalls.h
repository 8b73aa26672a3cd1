// The calls out of the page interpreter: everything a drawn page asks of the page drawing, the
// special handlers and the graphics module goes through one table of function pointers.
//
// DVI_Calls is the table in use.  DVI_RealCalls (dvireal.cpp) reaches the PostScript machinery;
// DVI_RecordingCalls prints one line per call through DVI_SetRecordingSink, no PostScript:
//   page INDEX COUNT0            DVI_BOP
//   font NAME SIZE               Select_DVI_Font
//   show X Y WIDTH NAME CODE...  PS_ShowAt with character codes (NAME: the font last selected)
//   glyph X Y NAME ID            PS_ShowAt with an XDV glyph id
//   rule X Y W H                 DVI_Rule
//   special POS TEXT             Do_Special
//   eop INDEX                    DVI_EOP
// Numbers that are floats are written "%.3f"; device units throughout.
#pragma once

#include <cstdint>

#include "dvi/dviview.h"

struct AppFont;
struct DVI_Document;
struct DVIPage;

struct DVICalls {
  // A page begins: origin in DVI units and the divisors.
  void (*DVI_BOP)(DVI_Document* doc, const DVIPage* page, int32_t h_origin, int32_t v_origin, int32_t hconv,
                  int32_t vconv);
  // The page's eop with the registers at that point.
  void (*DVI_EOP)(DVI_Document* doc, const DVIPage* page, int32_t h, int32_t v, int32_t hconv, int32_t vconv);
  // A filled rectangle at the device point (x, y) on the baseline, w wide and h high.
  void (*DVI_Rule)(int32_t x, int32_t y, int32_t w, int32_t h);
  // A special that is not a source position: position of its opcode, its text, h and v.
  void (*Do_Special)(DVI_Document* doc, const DVIPage* page, int64_t position, const char* text, int32_t h,
                     int32_t v, int32_t hconv, int32_t vconv);
  // The font current at size device units.
  void (*Select_DVI_Font)(AppFont* font, float size);
  // A run at (x, y): length's low 16 bits count the bytes, its upper half the show mode (0 codes,
  // 3 two-byte XDV glyph ids); width the run's device width (0 for glyphs).
  void (*PS_ShowAt)(float x, float y, const uint8_t* codes, uint32_t length, float width, StopPoint* stops,
                    int32_t* sources);
  // Optional (null: nothing): the driver's emphasis colour (0 ends it), the screen colour
  // transform for math, and the page fill of a background special.
  void (*Emphasis)(uint32_t color);
  void (*ColorTransform)(int on);
  void (*FillBackground)(const char* color);
};

extern DVICalls DVI_Calls;
extern const DVICalls DVI_RecordingCalls;
// The PostScript machinery (the page drawing's rule and page procedures, findDVIfont, show).
extern const DVICalls DVI_RealCalls;

// Where the recording table's lines go (one line, no newline); null: standard output.
typedef void (*DVIRecordingSink)(const char* line);
void DVI_SetRecordingSink(DVIRecordingSink sink);
