// The screen and printer driver's Shading slot.  The driver paints no shading itself: it declines
// every one, so that the graphics module cuts it into flat pieces that arrive through Fill.  From
// the offer until the call with null the driver's Fill draws those pieces without antialiasing
// and without the one-pixel outline of ordinary unantialiased fills: pieces that share an edge
// then meet exactly (soft edges would blend with the page between them and leave faint seams, an
// outline would push each piece half a pixel over its neighbour).  Only the pieces change: the
// clip, set before the offer, keeps the antialiasing it was made with.
#include "win32.h"

namespace {

// The driver's own Fill while the pieces of a declined shading are drawn (else null), and the
// record whose slot was replaced.
int (*g_ownFill)(const PathElem* path, int count, int rule) = nullptr;
OutputDriver* g_driver = nullptr;

int PieceFill(const PathElem* path, int count, int rule) {
  for (int i = 0; i < count; i++)
    if (path[i].kind == PATH_CLIP_NONZERO || path[i].kind == PATH_CLIP_EVENODD)
      return g_ownFill ? g_ownFill(path, count, rule) : 1;
  // Hatched or translucent pieces are the driver's own business.
  if ((GC.HatchType >= 0 && GC.HatchType <= 5) || !(GC.FillAlpha >= 1))
    return g_ownFill ? g_ownFill(path, count, rule) : 1;
  cairo_t* cr = Win32_Cairo();
  if (!cr || !path || count < 1) return 1;
  Win32_Saved saved(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_new_path(cr);
  Win32_AppendPath(cr, path, count);
  cairo_set_fill_rule(cr, rule == PATH_CLIP_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  Win32_SetSource(cr, Win32_Color());
  cairo_fill(cr);
  return 1;
}

}  // namespace

int Win32_Shading(ShadingRec* shading) {
  if (shading) {
    Win32_FlushText();
    OutputDriver* d = GC.Dev;
    if (!g_ownFill && d && d->Fill && d->Fill != PieceFill) {
      g_driver = d;
      g_ownFill = d->Fill;
      d->Fill = PieceFill;
    }
  } else if (g_ownFill) {
    g_driver->Fill = g_ownFill;
    g_ownFill = nullptr;
    g_driver = nullptr;
  }
  return 0;
}
