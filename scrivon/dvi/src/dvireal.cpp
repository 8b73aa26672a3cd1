// The call-out table of a drawn page: fonts through findDVIfont and PS_APPsetfont, runs through
// PS_ShowAt, rules, pages and specials through the page drawing (draw.cpp, specials.cpp).
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvipage.h"
#include "dvi/dvidraw.h"
#include "dvi/dvifont.h"
#include "specials.h"
#include "psgraph/psdriver.h"
#include "psgraph/psfont.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "pskernel/psdict.h"
#include "pskernel/psexec.h"
#include "pskernel/psobject.h"
#include "pskernel/psstack.h"
#include "pskernel/psvm.h"


namespace {

// Runs text with the operand stack's depth as it was before the pushes of the caller.
void RunBalanced(const char* text, int depth) {
  PS_exec_String(text);
  PS_cutdepth(depth);
}

float g_size = 0;                    // device units of the font selected last
AppFont* g_font = nullptr;           // the font selected last, and its size as given
float g_given = 0;
const void* g_applied = nullptr;     // the record that selection put into the graphics state

// Bitmap fonts at another size than their design size: the record made for each resolution
// ratio (in thousandths), with its matrix, kept as the pool keeps the others.
struct ScaledFont {
  void* rec;
  float matrix[6];
};
std::map<std::pair<const AppFont*, int32_t>, ScaledFont> g_scaled;

bool IsBitmapFont(const FontIdRecord* rec) {
  static const uint32_t key = PS_name("PKDPI", 0);
  return rec && rec->Kind == FONT_PROCEDURE && rec->Dict && PS_known(rec->Dict, key) >= 0;
}

// The font at size device units: the size over the design size, times the document's
// magnification, is the ratio of resolutions a bitmap font is drawn at.
FontIdRecord* ScaledBitmapFont(AppFont* font, float size, float* m) {
  if (font->designsize == 0) return nullptr;
  const double magf = DVI_CurrentDocument && DVI_CurrentDocument->magf > 0 ? DVI_CurrentDocument->magf : 1.0;
  const double ratio = std::fabs(size) * DVI_VConvF / font->designsize * magf;
  if (!(ratio > 0.01) || !(ratio < 100) || std::fabs(ratio - 1) < 0.0005) return nullptr;
  const auto key = std::make_pair(static_cast<const AppFont*>(font), static_cast<int32_t>(std::lround(ratio * 1000)));
  if (auto it = g_scaled.find(key); it != g_scaled.end()) {
    memcpy(m, it->second.matrix, sizeof it->second.matrix);
    return static_cast<FontIdRecord*>(it->second.rec);
  }
  int depth = PS_VStackCount;
  PSObject name = PS_makename(PS_namen(font->name, strlen(font->name), 1), 0);
  if (PS_push(&name) != 0 || PS_pushreal(static_cast<float>(ratio)) != 0) {
    PS_restoredepth(depth);
    return nullptr;
  }
  RunBalanced("findDVIfontAt setfont", depth);
  if (!GC.FontRec) return nullptr;
  FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
  memcpy(m, GC.FontMatrix, 6 * sizeof(float));
  if (PS_currentlevel() <= DVI_PageSaveLevel()) {
    ScaledFont kept{rec, {}};
    memcpy(kept.matrix, m, sizeof kept.matrix);
    g_scaled[key] = kept;
  }
  if (!rec->Widths && font->widths) Font_AttachWidths(rec, font->widths);
  return rec;
}

void RealSelect(AppFont* font, float size) {
  if (!font) return;
  g_font = font, g_given = size;
  g_size = std::fabs(size);
  FontIdRecord* rec = static_cast<FontIdRecord*>(font->psfont);
  float m[6];
  if (rec) {
    memcpy(m, font->matrix, sizeof m);
  } else {
    int depth = PS_VStackCount;
    if (font->native) {
      // The name goes as an object, never as program text.
      if (PS_pushstring(font->name, 1) == 0) RunBalanced("findXDVfont setfont", depth);
    } else {
      PSObject name = PS_makename(PS_namen(font->name, strlen(font->name), 1), 0);
      if (PS_push(&name) == 0) RunBalanced("findDVIfont setfont", depth);
    }
    if (!GC.FontRec) return;
    rec = static_cast<FontIdRecord*>(GC.FontRec);
    memcpy(m, GC.FontMatrix, sizeof m);
    // A font made inside a save that the page's code left open goes with its restore: it is
    // kept only when made at the page's own level.
    if (PS_currentlevel() <= DVI_PageSaveLevel()) {
      font->psfont = rec;
      memcpy(font->matrix, m, sizeof font->matrix);
    }
    if (!rec->Widths && font->widths) Font_AttachWidths(rec, font->widths);
  }
  if (IsBitmapFont(rec)) {
    float scaledMatrix[6];
    if (FontIdRecord* scaled = ScaledBitmapFont(font, size, scaledMatrix)) {
      rec = scaled;
      memcpy(m, scaledMatrix, sizeof m);
    }
  }
  Matrix_Scale(m, size, -size);
  PS_APPsetfont(rec, m);
  g_applied = GC.FontRec;
}

void RealShow(float x, float y, const uint8_t* codes, uint32_t length, float width, StopPoint* stops,
              int32_t* sources) {
  // An open link measures its text line by line: the run's advance, the font's size high.
  // A restore of the page's code put back the font of its save: the run's own again.
  if (g_font && GC.FontRec != g_applied) RealSelect(g_font, g_given);
  // Glyph identifiers (the high bits of length) are for outline fonts: a native font that was
  // not found has only the prolog's empty procedure font, which takes codes.
  const FontIdRecord* rec = static_cast<const FontIdRecord*>(GC.FontRec);
  if ((length >> 16) && (!rec || rec->Kind == FONT_PROCEDURE)) return;
  float size = g_size;
  const uint32_t enabled = BBoxAcc.enable;
  if (DVI_HyperlinkOpen()) {
    DVI_HyperlinkMeasureRun(x, y, width, size * 0.75f, size * 0.25f);
    BBoxAcc.enable = 0;  // the run's own box is the line's, not the other drawing's
  }
  PS_ShowAt(x, y, codes, length, width, stops, sources);
  BBoxAcc.enable = enabled;
}

void RealSpecial(DVI_Document* doc, const DVIPage* page, int64_t position, const char* text, int32_t h, int32_t v,
                 int32_t hconv, int32_t vconv) {
  // The interpreter's buffer is its own and writable: the handlers cut it in place.
  Do_Special(doc, page, position, const_cast<char*>(text), h, v, hconv, vconv);
}

// The immediate fill of a background met before the first marks of a page.
void RealBackground(const char* color) {
  int depth = PS_VStackCount;
  RunBalanced("gsave", depth);
  Set_TeX_Color(color);
  RunBalanced("fillpage grestore", depth);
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
    DVI_BOP,
    DVI_EOP,
    DVI_Rule,
    RealSpecial,
    RealSelect,
    RealShow,
    RealEmphasis,
    RealColorTransform,
    RealBackground,
};
