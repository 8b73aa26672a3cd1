// The call-out table of a drawn page: fonts through findDVIfont and PS_APPsetfont, runs through
// PS_ShowAt, rules through rectfill*.  The page procedures (bop, eop) and the special handlers
// join this table as the page drawing and the special table are built; until then they are null.
#include <cstring>

#include "dvi/dvicalls.h"
#include "dvi/dvifont.h"
#include "psgraph/psdriver.h"
#include "psgraph/psfont.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "pskernel/psexec.h"
#include "pskernel/psobject.h"
#include "pskernel/psstack.h"


namespace {

// Runs text with the operand stack's depth as it was before the pushes of the caller.
void RunBalanced(const char* text, int depth) {
  PS_exec_String(text);
  if (PS_VStackCount > depth) PS_VStackCount = depth;
}

void RealSelect(AppFont* font, float size) {
  if (!font) return;
  if (!font->psfont) {
    int depth = PS_VStackCount;
    if (font->native) {
      // The name goes as an object, never as program text.
      if (PS_pushstring(font->name, 1) == 0) RunBalanced("findXDVfont setfont", depth);
    } else {
      PSObject name = PS_makename(PS_namen(font->name, strlen(font->name), 1), 0);
      if (PS_push(&name) == 0) RunBalanced("findDVIfont setfont", depth);
    }
    if (!GC.FontRec) return;
    font->psfont = GC.FontRec;
    memcpy(font->matrix, GC.FontMatrix, sizeof font->matrix);
    FontIdRecord* rec = static_cast<FontIdRecord*>(font->psfont);
    if (!rec->Widths && font->widths) Font_AttachWidths(rec, font->widths);
  }
  float m[6];
  memcpy(m, font->matrix, sizeof m);
  Matrix_Scale(m, size, -size);
  PS_APPsetfont(static_cast<FontIdRecord*>(font->psfont), m);
}

void RealShow(float x, float y, const uint8_t* codes, uint32_t length, float width, StopPoint* stops,
              int32_t* sources) {
  PS_ShowAt(x, y, codes, length, width, stops, sources);
}

void RealRule(int32_t x, int32_t y, int32_t w, int32_t h) {
  int depth = PS_VStackCount;
  PS_pushreal(static_cast<float>(x));
  PS_pushreal(static_cast<float>(y));
  PS_pushreal(static_cast<float>(w));
  PS_pushreal(-static_cast<float>(h));
  RunBalanced("rectfill*", depth);
}

// The screen's colour transform draws math in the view's colour of slot 5.
void RealColorTransform(int on) {
  GC_SetTransformColor(Get_DVI_Color(5));
  GC_EnableColorTransform(on);
}

// Search hits are drawn in the driver's emphasis colour (0 ends it).
void RealEmphasis(uint32_t color) {
  if (GC.Dev && GC.Dev->Emphasize) GC.Dev->Emphasize(color);
}

}  // namespace

const DVICalls DVI_RealCalls = {
    nullptr,  // DVI_BOP: the page drawing
    nullptr,  // DVI_EOP: the page drawing
    RealRule,
    nullptr,  // Do_Special: the special table
    RealSelect,
    RealShow,
    RealEmphasis,
    RealColorTransform,
    nullptr,  // FillBackground: the colour specials
};
