// The page view window on wxWidgets (GTK 3): construction, painting through the page cache and
// the screen driver, keys, scrolling, the wheel, focus and the caret box, and the dump.
#include "texview/pageview.h"

#include <cairo.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <wx/wx.h>
#include <wx/caret.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

#include "Parvex.h"
#include "dvi/dvidoc.h"
#include "dvi/dvisetup.h"
#include "dvi/dviview.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/texedit.h"
#include "platform/drawctx.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "psgraph/pspage.h"
#include "psgraph/pswin32.h"
#include "pskernel/psdict.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "pskernel/psutil.h"
#include "shell/app.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "texview/pagecache.h"
#include "texview/pagesource.h"
#include "texview/pagespell.h"
#include "texview/texrun.h"
#include "texview_window.h"
#include "texview/editstatus.h"
#include "texview/pageview_set.h"
#include "shell/outlinetree.h"
#include "shell/shell.h"
#include "viewnav.h"

// Called near the end of PageView_Dump, so its lines stand between the client and the screen
// lines.
void PageView_MouseDump(TeXView* view, FILE* out);

// The view that the free functions below act on. It may be null: each of them tests it first and
// then does nothing or reports empty values.
TeXView* wxTheView = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// A line of the message store at the level given (the interpreter's hook would take the level
// from the words of the line).
void Log(const char* prefix, const char* text, int level) {
  // Longer lines are cut to 255 characters by snprintf, and a null prefix or text counts as empty.
  char joined[256];
  snprintf(joined, sizeof joined, "%s%s", prefix ? prefix : "", text ? text : "");
  TNSMessage(PS_programprefix(), joined, level);
}

// An integer option of the interpreter (registered by its owner), or null.
int* IntOption(const char* name) {
  // An index at or past the count means that no option has this name. The pointer given back leads
  // into the option's own storage, so writing through it changes the option: the key handlers
  // clear UndefinedKey that way.
  int i = Find_OptParam(PS_name(name, 0));
  if (i >= PS_optparamcount()) return nullptr;
  const PSOptParam* p = PS_optparam(i);
  return PS_type(&p->object) == PS_INTEGER ? static_cast<int*>(p->object.value.ptr) : nullptr;
}
// The fallback covers both an option nobody registered and one that does not hold an integer.
int OptionValue(const char* name, int fallback) {
  int* p = IntOption(name);
  return p ? *p : fallback;
}

// ---- The cache's bitmaps: image surfaces of the screen driver's drawing layer --------------------

void* NewSurface(int w, int h) { return platform::Draw_NewImage(w, h, 0xFFFFFF); }
bool SurfaceOk(void* b) { return platform::Draw_Ok(static_cast<platform::DrawTarget*>(b)); }
void FreeSurface(void* b) { platform::Draw_Free(static_cast<platform::DrawTarget*>(b)); }

// Takes the two ends in either order and covers both: 10 and 14 give a bar five pixels wide and
// one high. The context is null outside Finish_PageStops, and then nothing is drawn.
void Underline(void* ctx, int x0, int x1, int y) {
  auto* cr = static_cast<cairo_t*>(ctx);
  if (!cr) return;
  platform::DrawSaved saved(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, std::min(x0, x1), y, std::abs(x1 - x0) + 1, 1);
  cairo_fill(cr);
}

// nest is above zero while Display_Paint runs, and suspended counts the paints it turned away,
// until its end asks for one repaint. paints, nested, replays and direct only grow and are
// reported by PageView_State and the dump. prepared is the document that was set up last.
struct PaintState {
  int nest = 0, suspended = 0;
  int paints = 0, nested = 0, replays = 0, direct = 0;
  bool documentReady = false;
  DVI_Document* prepared = nullptr;
};
PaintState g_paint;
PageViewDumpOptions g_dump;
double g_firstMissMs = -1;  // the first page drawn into the cache: from the cache slot to its copy

// Red is in the low byte and blue in the third: 0xE0A060 is red 0x60, green 0xA0, blue 0xE0.
void SetColor(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, (rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, ((rgb >> 16) & 0xFF) / 255.0);
}

}  // namespace

// ---- Drawing one page ------------------------------------------------------------------------------

namespace {

// The document's set-up for drawing, once per document: its paper (a papersize special replaces
// the page size only when the script set none), its fonts looked up trusted, its headers.
void Prepare_Document(DVI_Document* doc) {
  // Just the last document is remembered, so going back to an earlier one runs the set-up again.
  if (g_paint.prepared == doc) return;
  // The prolog and the font folder belong to the whole process, not to a document. The flag is set
  // even when the start failed, so the error is logged once and not for each document.
  if (!g_paint.documentReady) {
    if (!DVISetup_Start()) Log("ERROR: ", "the DVI prolog did not start", 5);
    PS_AllowReadFolder("/usr/share/fonts/type1/");
    g_paint.documentReady = true;
  }
  g_paint.prepared = doc;
  // Goes before the call that allows ".", because that name means the current folder, which should
  // be the document's by then.
  Chdir_To_Document(doc);
  PS_AllowReadFolder(".");
  double w = PageSize[0], h = PageSize[1];
  DVI_PageSize(doc, &w, &h, true);
  DVI_RunHeaders(doc);
}

// App_Paint: one page through the screen driver onto target, its corner at origin (none: the
// target's corner), at the view's page size in pixels.  0 when the graphics state is bound to a
// driver already (a paint inside a paint).
int Paint_Page_Display(TeXView* view, platform::DrawTarget* target, int page, const int* origin) {
  // A bound driver means that an outer page is half drawn. Going on would attach another target
  // and reset the graphics state under it, so the test comes before anything is changed.
  if (GC.Dev) {
    Log("WARNING: App_Paint locked (nested painting) by driver ", GC.Dev->name ? GC.Dev->name : "UNKNOWN", 4);
    return 0;
  }
  DVI_Document* doc = view->Document();
  // Taken before the set-up, so the time logged for a document's first page includes its prolog,
  // fonts and headers.
  const auto start = Clock::now();
  Prepare_Document(doc);
  const ViewLayout& v = view->layout;
  // Pixels per inch at the current zoom. One pixel is 1000 / dpi thousandths of an inch, which is
  // the shift in the page style below: at 100 dpi it is 10.
  const double dpi = 72.0 * v.pixelsPerPoint * v.zoom;
  // User space: the device's, y down; the page one pixel lower, as pixel renderers of DVI give
  // the baseline row to the marks above it.
  const PageStyle style{{1, 0, 0, -1, 0, static_cast<float>(-1000.0 / dpi)}, 0x000000, 0xFFFFFF};
  Win32_Driver.device = "Display";
  // The target is attached before the reset and the page start that use the driver, and detached
  // again once the page is done.
  Win32_Driver.Attach(target);
  GC_Reset(&Win32_Driver, 0x000000, 0xFFFFFF);
  PageHost_OwnPage(&Win32_Driver, style);
  int extent[2] = {v.pageWidth, v.pageHeight};
  // Set just for the time of this page; it is reset below even when BeginPage refuses the page.
  DVI_View.displayMode = 1;
  // Pages count from 0 here and from 1 in the driver. EndPage is called only if BeginPage accepted
  // the page.
  if (GC.Dev->BeginPage(page + 1, v.zoom, origin, extent)) {
    // The index is in range because Page_Available has checked it against the page count. A page
    // without a positive offset is logged and left blank, yet the function still returns 1 and the
    // caller goes on as for a drawn page.
    if (doc->offsets && doc->offsets[page] > 0) {
      DVI_DrawHostPage(doc, page);
    } else {
      char text[64];
      snprintf(text, sizeof text, "(%d) %d %s DVIPageFault", 0, page, doc->offsets && doc->offsets[page] == 0 ? "true" : "false");
      Log("WARNING: DVIPageFault ", text, 4);
    }
    GC.Dev->EndPage();
  }
  DVI_View.displayMode = 0;
  // The driver must not keep the target, which the caller may free after the paint. Clearing the
  // device then makes GC.Dev null again; without that the test at the top would refuse the next
  // page.
  Win32_Driver.Attach(nullptr);
  GC_ClearDevice();
  PS_flushconsole();
  char text[64];
  snprintf(text, sizeof text, "Page %d in %d ms", page,
           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  PS_message("AppPaint: ", text);
  return 1;
}

// After a page's points were recorded from `first` on: the pending end point counted in, the
// spelling marks (underlines through ctx), the virtual points, the heights.
void Finish_PageStops(int first, cairo_t* ctx) {
  // The drawing code records into the table but keeps its count in DVI_View, so both counts are
  // fetched first. The spelling and StopPoints steps then work on the points from first on, and
  // the final count is written back for the next page.
  PageStops& s = Page_Stops;
  s.count = DVI_View.stopCount;
  s.regionCount = DVI_View.regionCount;
  // The end point waits in the slot just past the count. It is counted in only if this page
  // recorded a point and the table has room: with first 0, 12 points and SP_NOCHAR in slot 12, the
  // count becomes 13.
  if (s.count > first && s.count < STOPPOINT_COUNT && s.stops[s.count].code == SP_NOCHAR) s.count++;
  PageSpell_Hooks.underline = Underline;
  PageSpell_Hooks.ctx = ctx;
  Spell_StopPoints(s, first, s.count);
  // The context belongs to this page's target, so it must not outlive the call; Underline ignores
  // a null one.
  PageSpell_Hooks.ctx = nullptr;
  StopPoints(s, first);
  DVI_View.stopCount = s.count;
}

// The availability of a page: a page of the engine's document not yet typeset continues the engine.
bool Page_Available(DVI_Document* doc, int page) {
  // Without the engine's buffer no further page can be typeset, so only the pages already there
  // count.
  if (!doc->dvibuf) {
    Log("ERROR: Draw_Page - ", "dvibuf undefined", 1);
    return page < doc->pages;
  }
  if (page < doc->pages) return true;
  // The engine is not waiting to go on, so a page past the end cannot be made now.
  if (doc->dvibuf->pause == 0) {
    char text[64];
    snprintf(text, sizeof text, "dvi->total_pages=%d, suspended=%d", doc->pages, 0);
    Log("WARNING: Draw_Page - ", text, 4);
    return false;
  }
  // The engine must not be entered again while it is at work. The page counts as not available,
  // and a later paint can ask again.
  if (TeX_Busy.load()) {
    Log("ERROR: ContinueTeX (OnPaint) is skipped because of processor is busy ...", "", 5);
    return false;
  }
  // The call may add pages to the document, so the page count is read again after it.
  TeX_Call("ContinueTeX (OnPaint)", 0, nullptr, page);
  return page < doc->pages;
}

// The source range a source search marked (dvi.selectsrcinfo), among the source markers of the
// current page's regions [from, to): blue outlines, the after marker alone when the before one is
// none or the same; two markers split, each outline half its marker's width, both reaching from
// the upper one's top to the lower one's bottom.
void Mark_Source_Range(const TeXView* view, cairo_t* cr, int from, int to) {
  // A negative number means that this end has no marker.
  if (view->markBefore_ < 0 && view->markAfter_ < 0) return;
  const PageRegion* before = nullptr;
  const PageRegion* after = nullptr;
  const PageStops& s = Page_Stops;
  for (int i = from, n = 0; i < to; i++) {
    // The marker numbers count only regions of kind 5, from 0 at the page's first one. With the
    // kinds 5, 2, 5, marker 1 is the third region.
    if (s.regions[i].kind != 5) continue;
    if (n == view->markBefore_) before = &s.regions[i];
    if (n == view->markAfter_) after = &s.regions[i];
    n++;
  }
  platform::DrawSaved saved(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_set_line_width(cr, 1);
  // The half pixel puts a line one pixel wide onto whole pixels, and one less in width and height
  // keeps it inside the box: 10 to 20 is drawn from 10.5 to 19.5. Boxes narrower than a pixel get
  // the size 0, not a negative one.
  auto outline = [&](double left, double top, double right, double bottom) {
    cairo_rectangle(cr, left + 0.5, top + 0.5, std::max(right - left - 1, 0.0), std::max(bottom - top - 1, 0.0));
  };
  if (!before || before == after) {
    if (after) outline(after->left, after->top, after->right, after->bottom);
  } else if (after) {
    // With equal tops the before marker counts as the upper one.
    const PageRegion* upper = before->top <= after->top ? before : after;
    const PageRegion* lower = upper == before ? after : before;
    const double top = upper->top, bottom = lower->bottom;
    const double uh = (upper->right - upper->left) / 2.0, lh = (lower->right - lower->left) / 2.0;
    // The outer halves are outlined: with the upper marker at 100 to 200 and the lower one at 150
    // to 250, the outlines are 100 to 150 and 200 to 250. When the upper one does not start
    // further left, the sides change places.
    if (upper->left < lower->left) {
      outline(upper->left, top, upper->left + uh, bottom);
      outline(lower->right - lh, top, lower->right, bottom);
    } else {
      outline(upper->right - uh, top, upper->right, bottom);
      outline(lower->left, top, lower->left + lh, bottom);
    }
  }
  cairo_stroke(cr);
}

// PostDrawing: one page at (x, y) of the target.  1 drawn or copied, 0 not available.
int PostDrawing(TeXView* view, platform::DrawTarget* out, int page, int x, int y) {
  // Each page goes through the same steps: check that it is available, take it from the cache or
  // draw it into the cache, or else draw it straight to the window; then add frame, source marks
  // and a waiting search hit. Its points and regions are appended to the tables all shown pages
  // share.
  DVI_Document* doc = view->Document();
  if (doc && PageView_DocumentHooks.Check && !PageView_DocumentHooks.Check(doc)) return 0;
  if (!doc || !Page_Available(doc, page)) return 0;
  const ViewLayout& v = view->layout;
  PageStops& s = Page_Stops;
  const float pw = v.pointsWidth, ph = v.pointsHeight;
  Add_PageRect(s, page, x, y, x + v.pageWidth, y + v.pageHeight, pw, ph);
  // Where this page's part of the shared tables begins. The steps below must touch nothing before
  // these two places, which belongs to pages drawn earlier in this paint.
  const int first = s.count, firstRegion = s.regionCount;
  cairo_t* cr = platform::Draw_Cairo(out);
  bool drawn = false;
  // The limit is in tenths, so a zoom of 1.5 is compared as 15. A budget of 0 turns the cache off.
  if (PageCache.budget > 0 && v.zoom * 10 <= static_cast<float>(ZOOM_CACHE_MAX_TENTHS)) {
    // The pixel size is part of the key, so after a zoom that changes it an old bitmap is not
    // found.
    int at = Find_PageCache_Entry(page, v.pageWidth, v.pageHeight);
    if (at >= 0) {
      PageCache_Counters.hits++;
    } else {
      PageCache_Counters.misses++;
      // Done before the allocation; the other way round it could drop the entry just made.
      if (PageView_Settings.cachePerPaint) Invalidate_PageCache("cache per paint", 0);
      at = Alloc_PageCache_Bitmap(page, v.pageWidth, v.pageHeight);
      // No bitmap: drawn stays false and the page goes straight to the window below.
      if (at < 0) {
        Log("ERROR: disabled page cahche - ", "unallocatable page cache bitmap", 5);
      } else {
        PageCache_Entry& e = PageCache.entries[at];
        auto* bitmap = static_cast<platform::DrawTarget*>(e.bitmap);
        platform::Draw_Clear(bitmap, 0xFFFFFF);
        // The recording starts at this page's place in the shared table, with positions counted
        // from the bitmap's corner.
        DVI_View.stopCount = first;
        DVI_View.regionCount = firstRegion;
        // The hook gives back the text it replaces, which is put back after the drawing; an empty
        // one is put back as a blank.
        std::string saved = TeX_Hooks.StatusText ? TeX_Hooks.StatusText("Drawing") : std::string();
        const auto t0 = Clock::now();
        Paint_Page_Display(view, bitmap, page, nullptr);
        // The underlines go into the bitmap itself, so a later cache hit shows them without
        // another spelling check.
        Finish_PageStops(first, platform::Draw_Cairo(bitmap));
        if (g_firstMissMs < 0) g_firstMissMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (TeX_Hooks.StatusText) TeX_Hooks.StatusText(saved.empty() ? " " : saved.c_str());
        // The entry keeps its own copy, relative to the bitmap's corner. The counts then go back
        // to the start of the page, or the copy loop below would add the same points a second
        // time.
        e.stops.assign(s.stops + first, s.stops + s.count);
        e.display.assign(s.regions + firstRegion, s.regions + s.regionCount);
        s.count = first, s.regionCount = firstRegion;
      }
    }
    // A hit and a fresh drawing both come this way: the bitmap is copied to its place, and the
    // entry's points are shifted by the page's corner. A point at 30, 40 on a page at 12, 8 lands
    // at 42, 48.
    if (at >= 0) {
      PageCache_Entry& e = PageCache.entries[at];
      cairo_set_source_surface(cr, platform::Draw_Surface(static_cast<platform::DrawTarget*>(e.bitmap)), x, y);
      cairo_rectangle(cr, x, y, v.pageWidth, v.pageHeight);
      cairo_fill(cr);
      // The page's points and rectangles at their window place.
      for (const StopPoint& p : e.stops) {
        // A full table ends the copying; the page is still shown, but its remaining points are not
        // in the table.
        if (s.count >= STOPPOINT_COUNT) break;
        StopPoint q = p;
        q.x += x, q.y += y;
        s.stops[s.count++] = q;
      }
      for (const PageRegion& r : e.display) {
        if (s.regionCount >= PAGEREGION_COUNT) break;
        PageRegion q = r;
        q.left += x, q.right += x, q.top += y, q.bottom += y;
        s.regions[s.regionCount++] = q;
      }
      drawn = true;
    }
  }
  // Reached when the cache is off, the zoom is above its limit or no bitmap could be had. The
  // driver gets the page's corner as origin here, so no shift of the points follows.
  if (!drawn) {
    Log("WARNING: Draw immidiatelly to screen", "", 4);
    g_paint.direct++;
    {
      // The block limits the clip to the white ground; it has to end before the page is drawn.
      platform::DrawSaved saved(cr);
      cairo_rectangle(cr, x, y, v.pageWidth, v.pageHeight);
      cairo_clip(cr);
      SetColor(cr, 0xFFFFFF);
      cairo_paint(cr);
    }
    DVI_View.stopCount = first;
    DVI_View.regionCount = firstRegion;
    int origin[2] = {x, y};
    Paint_Page_Display(view, out, page, origin);
    Finish_PageStops(first, cr);
  }
  // The next page of this paint is recorded after this one's points, so the recorder must start
  // from the table's counts.
  DVI_View.stopCount = s.count;
  DVI_View.regionCount = s.regionCount;
  // The page frame and its shadow.
  Fill_StopHeights(s, first, s.count);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  // The line runs just outside the page: at x 10 and width 100 the page fills the columns 10 to
  // 109 and the frame 9 and 110. The shadow begins one further, at 111.
  cairo_rectangle(cr, x - 0.5, y - 0.5, v.pageWidth + 1, v.pageHeight + 1);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  // The right bar ends where the bottom bar begins, and both end at the same right edge, so the
  // corner is filled once.
  cairo_rectangle(cr, x + v.pageWidth + 1, y - 1 + v.shadow, v.shadow, v.pageHeight + 2 - v.shadow);
  cairo_rectangle(cr, x - 1 + v.shadow, y + v.pageHeight + 1, v.pageWidth + 2, v.shadow);
  cairo_fill(cr);
  if (page == v.page && (DVI_View.flags & (1u << 5))) Mark_Source_Range(view, cr, firstRegion, s.regionCount);
  // The hit of the last text search becomes the selection once its page is drawn.
  TeXView::FoundText& found = view->pendingFind_;
  // skip and take count characters only, that is codes below SP_BOX; other points are passed over.
  // With characters alone from point 0 on, skip 2 and take 3 give k = 2 and end = 4, and the
  // selection runs from point 2 to point 5, the one after the last character.
  if (found.document == doc && found.page == page) {
    int k = first, skipped = 0;
    while (k < s.count && skipped < found.skip) skipped += s.stops[k++].code < SP_BOX ? 1 : 0;
    while (k < s.count && s.stops[k].code >= SP_BOX) k++;
    int end = k, taken = 0;
    while (end < s.count && taken + 1 < found.take) taken += s.stops[++end].code < SP_BOX ? 1 : 0;
    // Cleared before the caret is moved and also when the characters run out, so a hit is tried
    // just once.
    found.document = nullptr;
    if (k < s.count) {
      // The closing at the end of this function would come too late: the stop point is turned into
      // a cursor right here.
      Close_PageTable(s);
      PS_message("INFO: Set cursor at found position", "");
      PCursor a{};
      a.index = k;
      SPoint2PCursor(s, a);
      view->selection_ = false;
      view->caret_ = a;
      // The first call sets the caret to the start of the hit, and the second, with 1, carries the
      // selection to its end.
      DVI_Update_Caret(view, k, 0);
      DVI_Update_Caret(view, std::min(end + 1, s.count - 1), 1);
    }
  }
  Close_PageTable(s);
  return 1;
}

}  // namespace

// Display_Paint: every shown page onto a target of the client's size, the background, the caret box.
void Display_Paint(TeXView* view, platform::DrawTarget* out, int width, int height) {
  // A paint can come while another one runs, for example when a page continues the engine. It
  // draws nothing, since both would fill the same tables; the outer paint sees the count at its
  // end and asks for a repaint.
  if (g_paint.nest > 0) {
    Log("ERROR: Suspended nested WM_PAINT ...", "", 5);
    g_paint.suspended++;
    g_paint.nested++;
    return;
  }
  // Taken back near the end. There is no return in between, and one added there would turn away
  // all later paints.
  g_paint.nest++;
  g_paint.paints++;
  // A paint may come while a script's operator waits (a search's progress, a scroll bar): the
  // pages' code must leave the waiting operands and dictionaries as they were.
  OperandGuard operands;
  const PSDictStack dicts = PS_DictStack;
  PageStops& s = Page_Stops;
  // The tables are built anew in each paint, so an index into them holds only until the next one.
  // The caret and the selection are therefore looked up again below from their cursors.
  s.count = 0, s.pageCount = 0, s.regionCount = 0;
  Close_PageTable(s);
  DVI_View.stopCount = 0, DVI_View.regionCount = 0;
  ViewLayout& v = view->layout;
  // The client size is stored first because the scroll limits depend on it.
  v.clientWidth = width, v.clientHeight = height;
  Clamp_Scroll(v);
  // The pages are drawn at window positions (the scroll offsets are in them): mouse points need
  // no offset.
  s.originX = 0, s.originY = 0;
  cairo_t* cr = platform::Draw_Cairo(out);
  wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  cairo_set_source_rgb(cr, face.Red() / 255.0, face.Green() / 255.0, face.Blue() / 255.0);
  cairo_paint(cr);
  // Read at each paint, so a change made by a script reaches the next page drawn. A page copied
  // from the cache keeps the marks it was drawn with.
  PageSpell_Options = PageSpellOptions{OptionValue("SpellHighlighting", 1), OptionValue("SpellTarget", 1),
                                       OptionValue("SpellHandleAbbrevs", 1)};
  Age_PageCache();
  DVI_Document* doc = view->Document();
  if (doc) {
    const int px = -v.scrollX + v.margin, columns = v.extraColumns + 1;
    int y = -v.scrollY + v.margin;
    if (columns > 1) {
      // Spreads: the first page stands alone on the right.
      for (int left = (v.page % 2 == 0 ? v.page - 1 : v.page - 1 - (v.page % 2 == 1 ? 0 : 1)); y < height; y += v.pitch) {
        // With page 0 shown, left starts at -1: nothing is drawn on the left and page 0 on the
        // right, and the next row holds pages 1 and 2.
        if (left >= doc->pages) break;
        if (left >= 0) PostDrawing(view, out, left, px, y);
        // Past the last page the right side is tried only while the engine is paused, because
        // PostDrawing can then have the page typeset.
        if (left + 1 < doc->pages || (doc->dvibuf && doc->dvibuf->pause))
          PostDrawing(view, out, left + 1, px + v.pageWidth + v.gap, y);
        left += 2;
        if (!v.continuous) break;
      }
    } else {
      for (int page = v.page; y < height; page++, y += v.pitch) {
        // Rows are added until the client area is full or a page is not available. Asking for the
        // page after the last one is what makes a paused engine go on.
        if (!PostDrawing(view, out, page, px, y)) break;
        if (!v.continuous) break;
      }
    }
    doc->page = v.page;
  }
  Age_Spell_WordCache();
  // The selection: the points between its ends, in the selection colour over the text.
  Complete_Source_Selection(view);
  if (view->selection_) {
    // Copies, so the stored ends stay as they are. If one of them has no point in this paint's
    // table, nothing is highlighted.
    PCursor a = view->selStart_, z = view->selEnd_;
    if (PCursor2SPoint(s, a) && PCursor2SPoint(s, z)) {
      int from = std::min(a.index, z.index), to = std::max(a.index, z.index);
      // Keeps both k and k + 1 in the loop below inside the table.
      from = std::max(from, 0), to = std::min(to, s.count - 1);
      // Colour 0 counts as not set and gives way to a light blue.
      const uint32_t colour = Get_DVI_Color(4) ? Get_DVI_Color(4) : 0xE0A060;
      platform::DrawSaved saved(cr);
      cairo_set_source_rgba(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0, 0.4);
      for (int k = from; k < to; k++) {
        const StopPoint& p = s.stops[k], &q = s.stops[k + 1];
        // A point reaches to the next one if that lies to the right on the same line. At a line's
        // end it gets half its height, at least 2 pixels: a height of 12 gives 6.
        const int right = q.y == p.y && q.x > p.x ? q.x : p.x + std::max<int>(p.width / 2, 2);
        // The width field serves as the height above the baseline. A height of 12 gives a box of
        // 16 that starts 12 above the baseline and ends 4 below it.
        cairo_rectangle(cr, p.x, p.y - p.width, right - p.x, std::max(p.width * 4 / 3, 1));
      }
      // All boxes are filled as one path, so places where they overlap do not get darker.
      cairo_fill(cr);
    }
  }
  // The caret box while the window has no focus.
  wxRect box = view->CaretBox();
  if (!box.IsEmpty()) {
    cairo_set_source_rgb(cr, 0.2, 0.4, 1.0);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_fill(cr);
  }
  // The caret at the editing point: a stop point's place, its height and a third.
  if (view->editing_ && s.count > 0) {
    // -2 stands for a caret not placed yet: it goes to point 0 if a point with a source is found,
    // else to -1. Any other caret keeps its cursor and only has its index looked up in the new
    // table.
    if (view->caret_.index == -2) {
      view->caret_.index = Next_Source_SP(s, -1 + 1) >= 0 ? 0 : -1;
      view->caret_.side = 0;
      SPoint2PCursor(s, view->caret_);
    } else {
      PCursor2SPoint(s, view->caret_);
    }
    // The index may still be -1 here, so it is brought into the table's range before use.
    const int i = std::clamp(view->caret_.index, 0, s.count - 1);
    const StopPoint& p = s.stops[i];
    const int h = p.width * 4 / 3;
    if (wxCaret* c = view->GetCaret()) {
      c->Move(p.x, p.y - p.width);
      // A point without a usable height leaves the caret's size as it was.
      if (h > 1) c->SetSize(c->GetSize().x, h);
    }
  }
  PS_DictStack = dicts;
  g_paint.nest--;
  // One repaint answers all the paints turned away, however many there were. Refresh only queues
  // it, so it does not start inside this call.
  if (g_paint.suspended) {
    Log("WARNING: Recover suspended WM_PAINT's ...", "", 4);
    g_paint.suspended = 0;
    g_paint.replays++;
    view->Refresh(false);
    Log("WARNING: Recover suspended WM_PAINT's - ", "After Refresh()", 4);
  }
}

void TeXView::OnPaint(wxPaintEvent&) {
  // wxWidgets wants a wxPaintDC made in each paint handler, even if nothing is drawn, or the
  // system keeps asking for the paint.
  wxPaintDC dc(this);
  auto* cr = static_cast<cairo_t*>(dc.GetImpl()->GetCairoContext());
  if (!cr) return;
  wxSize size = GetClientSize();
  platform::DrawTarget* target = platform::Draw_Wrap(cr);
  Display_Paint(this, target, size.x, size.y);
  platform::Draw_Free(target);
}

// ---- Scrolling -----------------------------------------------------------------------------------

void TeXView::Scroll(bool horizontal, int code, int amount) {
  // The codes: 1 one line, 2 one page, 3 the end, 4 an amount in steps of 8, each negative for
  // left or up; 0 goes to the position given as amount.
  ViewLayout& v = layout;
  // Steps and targets in 64 bits: amounts from scripts (times 8 for codes -4 and 4) saturate at
  // the bar's ends instead of wrapping.
  if (horizontal) {
    if (v.clientWidth >= v.virtualWidth) return;
    const int p = v.scrollX, s = v.virtualWidth - v.clientWidth;
    const int n = Scroll_Target(p, Scroll_Delta64(code, amount, v.clientWidth, p, s), s);
    if (n != p) {
      // The recorded points move with the picture, so a mouse click before the repaint still finds
      // the right one: from 100 to 140 each x falls by 40.
      for (int i = 0; i < Page_Stops.count; i++) Page_Stops.stops[i].x += p - n;
      v.scrollX = n;
      UpdateBars();
      Refresh(false);
    } else if (code == 0) {
      Refresh(true);
    }
    return;
  }
  // The vertical bar has its own position and range, worked out from the layout and the page
  // count. Set_VerticalPosition turns the position back into page and offset, so v.page may change
  // here.
  ScrollBarState bar = Vertical_Bar(v, Pages());
  const int p = bar.position, s = bar.range - bar.thumb;
  const int64_t delta = Scroll_Delta64(code, amount, v.clientHeight, p, s);
  int n = p;
  if (s >= 2 && delta) n = Scroll_Target(p, delta, s);
  const int page = v.page;
  if (n != p) {
    for (int i = 0; i < Page_Stops.count; i++) Page_Stops.stops[i].y += p - n;
    Set_VerticalPosition(v, n);
  } else if (code == 0) {
    // A jump that leaves the bar where it is still sets the position and repaints; the other codes
    // end here without a change.
    Set_VerticalPosition(v, amount);
  } else {
    return;
  }
  // The interpreter's side has its own page number, which must follow the layout's.
  TeX_View.page = v.page;
  if (page != v.page) UpdatePageCommands(this, "TeXView::Scroll");
  UpdateBars();
  Refresh(n == p);
}

void TeXView::OnScroll(wxScrollWinEvent& e) {
  const bool horizontal = e.GetOrientation() == wxHORIZONTAL;
  const wxEventType t = e.GetEventType();
  // Any event that is not one of the six steps, such as dragging the thumb, keeps code 0 and
  // carries its position.
  int code = 0, amount = 0;
  if (t == wxEVT_SCROLLWIN_TOP) code = -3;
  else if (t == wxEVT_SCROLLWIN_BOTTOM) code = 3;
  else if (t == wxEVT_SCROLLWIN_LINEUP) code = -1;
  else if (t == wxEVT_SCROLLWIN_LINEDOWN) code = 1;
  else if (t == wxEVT_SCROLLWIN_PAGEUP) code = -2;
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN) code = 2;
  else amount = e.GetPosition();
  Scroll(horizontal, code, amount);
}

void TeXView::OnMouseWheel(wxMouseEvent& e) {
  // A wheel that reports no step size counts as the usual 120.
  const int notch = e.GetWheelDelta() ? e.GetWheelDelta() : 120;
  const bool horizontalAxis = e.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL;
  // The script's zoom gets the raw rotation and the notch size. Returning here leaves wheel_
  // untouched by turns made for zooming.
  if (e.ControlDown()) {
    ScrEvent(nullptr, "DVI_ZOOM", 3, horizontalAxis ? 1 : 0, e.GetWheelRotation(), notch);
    return;
  }
  // A small turn may not make a whole step yet, and then nothing scrolls.
  const int steps = Wheel_Steps(&wheel_, e.GetWheelRotation(), notch);
  if (!steps) return;
  const int lines = std::max(e.GetLinesPerAction(), 1);
  // The division by 8 below fits the codes 4 and -4, which multiply by 8 again: one step of 3
  // lines is 24 pixels and is passed as 3.
  const int distance = 8 * lines * std::abs(steps);
  if (horizontalAxis) {
    // On the horizontal axis a positive turn goes right, while on the vertical axis it goes up.
    Scroll(true, steps > 0 ? 4 : -4, distance / 8);
  } else {
    // Forward moves toward the document's start; with Shift toward the left.
    Scroll(e.ShiftDown(), steps > 0 ? -4 : 4, distance / 8);
  }
}

// The mouse: viewmouse.cpp.

// ---- Keys --------------------------------------------------------------------------------------------

namespace {

int Modifiers(const wxKeyEvent& e) { return (e.ControlDown() ? 1 : 0) | (e.AltDown() ? 2 : 0) | (e.ShiftDown() ? 4 : 0); }

// The Windows key codes the script knows for the GUI library's special keys.
int WinKey(int code) {
  // A key not listed keeps its code.
  switch (code) {
    case WXK_LEFT: return 37;
    case WXK_UP: return 38;
    case WXK_RIGHT: return 39;
    case WXK_DOWN: return 40;
    case WXK_HOME: return 36;
    case WXK_END: return 35;
    case WXK_PAGEUP: return 33;
    case WXK_PAGEDOWN: return 34;
    case WXK_DELETE: return 46;
    case WXK_INSERT: return 45;
    default: return code;
  }
}

// The mask 5 keeps Ctrl (1) and Shift (4) and drops Alt (2), so 7 reaches the script as 5.
void RunKeyDown(int code, int mods) { ScrEvent(nullptr, "KeyDown", 2, Map_KeyCode(code), mods & 5); }

}  // namespace

void TeXView::OnChar(wxKeyEvent& e) {
  // The Unicode value comes first; the key code is used only when the event has none.
  const int c = e.GetUnicodeKey() != WXK_NONE ? static_cast<int>(e.GetUnicodeKey()) : e.GetKeyCode();
  const bool ctrl = e.ControlDown(), alt = e.AltDown();
  // The space bar is passed over in OnKeyDown and becomes a KeyDown of the script here, not a
  // typed character.
  if (c == ' ') {
    if (alt) {
      e.Skip();
      return;
    }
    ScrEvent(nullptr, "KeyDown", 2, Map_KeyCode(' '), (ctrl ? 1 : 0) | (e.ShiftDown() ? 4 : 0));
    return;
  }
  if (c > ' ') {
    // Just one of Ctrl and Alt means a shortcut, which is left to others. Both together are how
    // AltGr reports itself, and that types characters.
    if (ctrl != alt) {
      e.Skip();
      return;
    }
    // A character handled here must not be reported as an undefined key when the key is released.
    if (int* u = IntOption("UndefinedKey")) *u = 0;
    ScrEvent(nullptr, "DVI_UniChar", 1, c);
    return;
  }
  e.Skip();
}

void TeXView::OnKeyUp(wxKeyEvent& e) {
  const int key = e.GetKeyCode();
  if (key == WXK_SHIFT) {
    ScrEvent(nullptr, "KeyUp", 32, Map_KeyCode(16), Modifiers(e));
    return;
  }
  if (key != WXK_ALT) {
    // A value still set since the key went down is sent to the script once, split into its low
    // byte and the rest, and then cleared: 0x141 is sent as 65 and 1.
    if (int* u = IntOption("UndefinedKey")) {
      if (*u) ScrEvent(nullptr, "UndefinedKey", 2, *u & 0xFF, *u >> 8);
      *u = 0;
    }
  }
  e.Skip();
}

void TeXView::OnKeyDown(wxKeyEvent& e) {
  const int key = e.GetKeyCode();
  const int mods = Modifiers(e);
  const bool ctrl = mods & 1, alt = mods & 2, shift = mods & 4;
  // Cleared before the key is handled, so a value found at the end of this function comes from
  // this key.
  if (int* u = IntOption("UndefinedKey")) *u = 0;
  char text[96];
  snprintf(text, sizeof text, "State=%x, Key=%d/%x", mods, key, key);
  Log("INFO: TeXView::KeyDown: ", text, 2);
  switch (key) {
    // Modifier and lock keys do nothing by themselves, and the space bar goes on to OnChar.
    case WXK_SPACE: case WXK_SHIFT: case WXK_CONTROL: case WXK_ALT: case WXK_CAPITAL: case WXK_NUMLOCK:
    case WXK_WINDOWS_LEFT: case WXK_WINDOWS_RIGHT:
      e.Skip();
      return;
    default:
      break;
  }
  // Without recorded points there is nothing on the page to move over or delete.
  const bool stops = Page_Stops.count > 0;
  const int winKey = WinKey(key);
  // Special keys from 300 on are turned into Windows codes first, so the left arrow is passed as
  // 37.
  auto keyDown = [&] { RunKeyDown(key < 300 ? key : winKey, mods); };
  if (ctrl) {
    Log("INFO: TeXView::OnKeyDown ", editing_ ? "Ctrl+Key in Editing_Mode" : "Ctrl+Key in View_Mode", 3);
    // In View Mode Ctrl with an arrow goes to that end of the scroll range.
    if (!editing_) {
      switch (key) {
        case WXK_LEFT: Scroll(true, -3, 0); break;
        case WXK_UP: Scroll(false, -3, 0); break;
        case WXK_RIGHT: Scroll(true, 3, 0); break;
        case WXK_DOWN: Scroll(false, 3, 0); break;
        default: keyDown(); break;
      }
    } else if ((key == WXK_LEFT || key == WXK_RIGHT) && stops) {
      // The caret to the previous or next word; Shift extends the selection.
      if (!Caret_Step(this, key == WXK_LEFT ? CARET_WORD_LEFT : CARET_WORD_RIGHT, shift ? 1 : 0))
        Scroll(true, key == WXK_LEFT ? -1 : 1, 0);
    } else if (key == WXK_BACK && stops && !selection_) {
      // Only without a selection; with one the key falls through to the script's KeyDown at the
      // end of this chain. The same goes for Delete.
      DVI_Edit_BkSp(shift, true);
    } else if (key == WXK_DELETE && stops && !selection_) {
      DVI_Edit_Del(shift, true);
    } else if (key == WXK_TAB) {
      Log("INFO: TeXView::OnKeyDown: wxPostEvent(Ctrl+TAB) to frame ...", "", 2);
      // wxPostEvent queues a copy, so the frame handles it after this event. The return without
      // Skip keeps the key from also being used here.
      if (wxWindow* top = wxTheApp->GetTopWindow()) wxPostEvent(top, e);
      return;
    } else {
      keyDown();
    }
  } else {
    // Ordinary characters are skipped so that wxWidgets sends them on to OnChar. With Alt held
    // they stay here and go to the script's KeyDown.
    const bool plain = key < 300 && key != WXK_BACK && key != WXK_TAB && key != WXK_RETURN && key != WXK_ESCAPE &&
                       key != WXK_DELETE;
    if (plain && !alt) {
      e.Skip();
      return;
    }
    // In Edit Mode the caret moves (Shift extends the selection); a move that cannot be made, and
    // any arrow in View Mode, scrolls one line step.
    auto step = [&](int which) { return editing_ && stops && Caret_Step(this, which, shift ? 1 : 0); };
    switch (key) {
      case WXK_HOME: step(CARET_LINE_START); break;
      case WXK_END: step(CARET_LINE_END); break;
      case WXK_LEFT: if (!step(CARET_PREV_SOURCE)) Scroll(true, -1, 0); break;
      case WXK_RIGHT: if (!step(CARET_NEXT_SOURCE)) Scroll(true, 1, 0); break;
      case WXK_UP: if (!step(CARET_LINE_UP)) Scroll(false, -1, 0); break;
      case WXK_DOWN: if (!step(CARET_LINE_DOWN)) Scroll(false, 1, 0); break;
      // Code 0 takes a target position, here about half the client height away from the bar's
      // present one.
      case WXK_PAGEUP: Scroll(false, 0, Vertical_Bar(layout, Document() ? Document()->pages : -1).position - (layout.clientHeight / 2 - 1)); break;
      case WXK_PAGEDOWN: Scroll(false, 0, Vertical_Bar(layout, Document() ? Document()->pages : -1).position + layout.clientHeight / 2 + 1); break;
      case WXK_BACK:
        if (stops) {
          // A selection is left to the script; without one the source next to the caret is deleted
          // directly.
          if (selection_) keyDown();
          else DVI_Edit_BkSp(shift, false);
        }
        break;
      case WXK_DELETE:
        if (stops) {
          if (selection_) keyDown();
          else DVI_Edit_Del(shift, false);
        }
        break;
      default:
        keyDown();
        break;
    }
  }
  int* u = IntOption("UndefinedKey");
  // Lets wxWidgets go on with a key the script did not know, and with any Alt key, which a menu
  // may want.
  if ((u && *u) || alt) e.Skip();
}

// ---- Edits of the source from the page --------------------------------------------------------------

int DVI_DELETE(int first, int second, bool toClipboard) {
  // Returns 1 when the text was deleted, but also when there was nothing to do or no buffer or
  // position was found; 0 when an end has no source or the files differ; -1 when the groups do not
  // balance. The callers treat 0 and -1 alike.
  const PageStops& s = Page_Stops;
  auto sourced = [&](int i) {
    // File 0 means no file and lines count from 1. The range test also rejects the negative index
    // a failed search may hand in.
    return i >= 0 && i < s.count && s.stops[i].file != 0 && s.stops[i].line >= 1 && s.stops[i].column >= 0;
  };
  if (!sourced(first)) {
    PS_message("DELETE-WARNING: First Stop Point has no defined source", "");
    return 0;
  }
  if (!sourced(second)) {
    PS_message("DELETE-WARNING: Second Stop Point has no defined source", "");
    return 0;
  }
  // The ends may come in either order; from here on a is the earlier point on the page.
  const StopPoint &a = s.stops[std::min(first, second)], &b = s.stops[std::max(first, second)];
  if (a.file != b.file) {
    PS_message("DELETE-WARNING: Can't delete not continuous stuff", "");
    return 0;
  }
  PSEditBuffer* buffer = TeXFile_Buffer(a.file);
  if (!buffer) {
    char name[257] = "";
    Document_SourceName(a.file, name, sizeof name);
    PS_message("WARNING: not found source file: ", name);
    // Clears both, so that nothing goes on working with the buffer of an earlier edit.
    PSEdit_CurrentBuffer = nullptr;
    PSEdit_CurrentView = nullptr;
    PS_message("DVI_DELETE-WARNING: has no current buffer/view", "");
    return 1;
  }
  PSEdit_CurrentBuffer = buffer;
  PSEdit_CurrentView = buffer->firstView;
  Bind_Preview_SourceView(buffer->firstView);
  int32_t l1, c1, l2, c2;
  if (!TextLine2Pos(buffer, a.line - 1, a.column - 1, &l1, &c1) || !TextLine2Pos(buffer, b.line - 1, b.column - 1, &l2, &c2)) {
    PS_message("DVI_DELETE-WARNING: Can't convert TeX Line/COl to Buffer Position", "");
    return 1;
  }
  if (l1 == l2 && c1 == c2) return 1;
  // Comes before the first change, so a refused deletion leaves the text as it was.
  if (Check_TeXGroups(buffer, l1, c1, l2, c2) != 0) {  // 0: the groups balance
    PS_message("DELETE-WARNING: Can't delete incomplete syntax construction.", "");
    wxBell();
    return -1;
  }
  Group_Undo(buffer);
  // A modLine equal to the line count means no change. PageView_UpdateView takes a smaller one as
  // an edit, so the mark is reset before the deletion.
  buffer->modLine = buffer->lineCount;
  buffer->modCol = 0;
  // Has to come before the deletion, since the text is gone afterwards.
  if (toClipboard) Copy_ToClipboard(buffer, l1, c1, l2, c2);
  Delete_TeXSafe(buffer, l1, c1, l2, c2);
  // The cursor goes to the start of the deleted range, as its old place may no longer exist.
  if (Viewport* view = buffer->firstView) {
    view->cursor.line = l1;
    view->cursor.col = static_cast<int16_t>(c1);
  }
  Update(PSEdit_CurrentView);
  return 1;
}

int TeXView::DVI_Edit_BkSp(bool toClipboard, bool word) {
  Log("INFO: TeXView::DVI_Edit_BkSp ", "...", 1);
  const PageStops& s = Page_Stops;
  if (s.count <= 0) {
    PS_message("TeXView::DVI_Edit_BkSp-WARNING: ", "No stop points ...");
    return 0;
  }
  const int at = caret_.index;
  // At the first point, or with no caret placed, nothing lies before it; this counts as done,
  // without a bell.
  if (at <= 0) return 1;
  // Without word, everything back to the start of the source run goes, since a run is deleted as a
  // whole.
  const int from = word ? Prev_Word_SP(s, at) : Source_Run_Start(s, at);
  const int r = DVI_DELETE(from, at, toClipboard);
  if (r <= 0) {
    PS_exec_CustomString("(Can't delete incomplete syntax construction.) BellMsg");
    return 0;
  }
  return 1;
}

int TeXView::DVI_Edit_Del(bool toClipboard, bool word) {
  const PageStops& s = Page_Stops;
  if (s.count <= 0) {
    PS_message("TeXView::DVI_Edit_Del-WARNING: ", "No stop points ...");
    return 0;
  }
  if (toClipboard) return 1;
  // A caret not placed yet (-1 or -2) counts as the first point.
  const int at = std::max(caret_.index, 0);
  if (at + 1 >= s.count) return 1;
  // If no later point is found, the index may be negative; DVI_DELETE then rejects it and the
  // message below is shown.
  const int to = word ? Next_Word_SP(s, at) : Next_Source_SP(s, at);
  const int r = DVI_DELETE(at, to, false);
  if (r <= 0) {
    PS_exec_CustomString("(Can't delete incomplete syntax construction.) BellMsg");
    return 0;
  }
  return 1;
}

// ---- Services ----------------------------------------------------------------------------------------

uint32_t TeXView_Color(int slot) { return Get_DVI_Color(slot); }

// True for the whole of Display_Paint, including the time in which a page is being typeset.
bool PageView_Painting() { return g_paint.nest > 0; }

void Refresh_View(int x, int y, int w, int h) {
  if (!wxTheView) return;
  // An empty size stands for the whole view.
  if (w == 0 && h == 0) {
    wxTheView->Refresh(false);
  } else {
    wxTheView->RefreshRect(wxRect(x, y, w, h), false);
  }
}

void Refresh_Scrollbars() {
  if (wxTheView) wxTheView->UpdateBars();
}

void Compute_Page_Geometry() {
  if (!wxTheView) return;
  // The bars are worked out from the layout, so the geometry comes first.
  wxTheView->Geometry();
  wxTheView->UpdateBars();
}

PageViewState PageView_State() {
  // The state holds pointers to the live tables and layout, not copies, so their contents change
  // with the next paint. Without a view the layout is null.
  ViewLayout* l = wxTheView ? &wxTheView->layout : nullptr;
  return PageViewState{&Page_Stops, l, wxTheView ? wxTheView->editing_ : 0, g_paint.paints, g_paint.nested,
                       g_paint.replays, g_paint.direct};
}

void PageView_SetDump(const PageViewDumpOptions& options) { g_dump = options; }

void PageView_Dump(FILE* out) {
  if (!wxTheView) return;
  TeXView* view = wxTheView;
  wxSize size = view->GetClientSize();
  // An image needs at least one pixel each way, even if the window has no size yet.
  if (size.x < 1 || size.y < 1) size = wxSize(std::max(size.x, 1), std::max(size.y, 1));
  // The client area as the view paints it, into an image of its size: the engine runs here for
  // pages not yet typeset, and the dump follows once no paint is pending.
  platform::DrawTarget* image = platform::Draw_NewImage(size.x, size.y, 0xFFFFFF);
  double pendingMs = 0, repaintMs = 0;
  if (image) {
    // The paint still pending, then the repaint the dump describes.
    auto t0 = Clock::now();
    Display_Paint(view, image, size.x, size.y);
    auto t1 = Clock::now();
    Display_Paint(view, image, size.x, size.y);
    pendingMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    repaintMs = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    // The image is written whether or not the text dump is wanted.
    if (!g_dump.png.empty()) {
      std::string error;
      if (!platform::Draw_WritePNG(image, g_dump.png.c_str(), &error))
        fprintf(stderr, "shellhost: cannot write %s: %s\n", g_dump.png.c_str(), error.c_str());
    }
    platform::Draw_Free(image);
  }
  if (!g_dump.dump || !out) return;
  const PageStops& s = Page_Stops;
  for (int i = 0; i < s.pageCount; i++) {
    const PageRect& r = s.pages[i];
    fprintf(out, "pageview rect %d %d %d %d %d\n", r.page, r.left, r.top, r.right, r.bottom);
  }
  int virtuals = 0;
  for (int i = 0; i < s.count; i++) virtuals += s.stops[i].code == SP_NOCHAR ? 1 : 0;
  fprintf(out, "pageview stops %d %d\n", s.count, virtuals);
  // A sample of the characters: about a hundred, spread over the shown pages.
  int characters = 0;
  for (int i = 0; i < s.count; i++) characters += s.stops[i].code < SP_BOX && s.stops[i].line >= 1 ? 1 : 0;
  // 250 characters give every second one, so 125 lines; below 200 each one is written.
  const int every = std::max(characters / 100, 1);
  for (int i = 0, k = 0; i < s.count; i++) {
    const StopPoint& p = s.stops[i];
    if (p.code >= SP_BOX || p.line < 1) continue;
    if (k++ % every == 0) fprintf(out, "pageview stop %d %d %d %d %d\n", p.x, p.y, p.width, p.line, p.column);
  }
  fprintf(out, "pageview cache %d %lld %lld\n", PageCache.count, static_cast<long long>(PageCache_Counters.hits),
          static_cast<long long>(PageCache_Counters.misses));
  DVI_Document* doc = view->Document();
  const DVIBUF_Header* h = doc ? doc->dvibuf : nullptr;
  // The engine's own header is preferred; a document without one gives its page count and pause 0.
  fprintf(out, "pageview engine %d %d\n", h ? h->pages : doc ? doc->pages : 0, h ? h->pause : 0);
  fprintf(out, "pageview paints %d %d %d %d\n", g_paint.paints, g_paint.nested, g_paint.replays, g_paint.direct);
  fprintf(out, "pageview timing %.3f %.3f %.3f\n", g_firstMissMs, pendingMs, repaintMs);
  {
    const PCursor& c = view->caret_;
    char name[257] = "";
    // A caret not placed has a negative index and gets "-" for a name.
    if (c.index >= 0 && c.index < s.count) Document_SourceName(s.stops[c.index].file, name, sizeof name);
    fprintf(out, "pageview caret %d %d %s %d %d\n", c.page, c.offset, name[0] ? name : "-", c.line, c.column);
  }
  fprintf(out, "pageview zoom %g\n", view->layout.zoom);
  int markers = 0;
  // Counts the markers of all shown pages, while the two numbers before it count within one page.
  for (int i = 0; i < s.regionCount; i++) markers += s.regions[i].kind == 5 ? 1 : 0;
  fprintf(out, "pageview marks %d %d %d\n", view->markBefore_, view->markAfter_, markers);
  fprintf(out, "pageview client %d %d %d %d %d\n", size.x, size.y, view->layout.page, view->layout.scrollX,
          view->layout.scrollY);
  PageView_MouseDump(view, out);
  const wxPoint origin = view->ClientToScreen(wxPoint(0, 0));
  fprintf(out, "pageview screen %d %d %d\n", origin.x, origin.y, view->HasFocus() ? 1 : 0);
  fflush(out);
}

namespace {
// The hook that was set before this view took its place; PageView_UpdateView calls it first.
int (*PageView_EditorUpdate)(void*) = nullptr;
int PageView_UpdateView(void* v) {
  // An edit of a TeX source in this event (the editor's refresh passes it on to the engine).
  const PSEditBuffer* b = v ? static_cast<Viewport*>(v)->buffer : nullptr;
  // Worked out before the editor's refresh runs, because that passes the edit on and may reset
  // modLine.
  const bool edited = b && (b->flags & BUF_TEXSOURCE) && b->modLine < b->lineCount;
  int result = PageView_EditorUpdate ? PageView_EditorUpdate(v) : 0;
  return PageView_FollowEditor(static_cast<Viewport*>(v), edited) | result;
}
}  // namespace

void PageView_ConnectEditor() {
  // The editor's after-event refresh (the shell connects it when it makes its sets): the page
  // caret follows, then the status fields.
  if (Shell_EventHooks.UpdateView != PageView_UpdateView) PageView_EditorUpdate = Shell_EventHooks.UpdateView;
  Shell_EventHooks.UpdateView = PageView_UpdateView;
  Shell_EventHooks.UpdateStatusNoView = [] { Update_Editor_Status(nullptr); };
  // The source view of events that name none, and Shift's release over its region.
  Shell_EventHooks.PreviewSourceView = [] { return static_cast<void*>(Preview_SourceView()); };
  Shell_EventHooks.DefaultRegionRunsForward = Preview_RegionRunsForward;
  Shell_EventHooks.AdjustDefaultSelection = Adjust_Preview_Selection;
  Frame_ViewHooks.PreviewSourceView = [] { return static_cast<void*>(Preview_SourceView()); };
  Frame_ViewHooks.ClearPreviewSourceView = Clear_Preview_SourceView;
}

PageViewDocumentHooks PageView_DocumentHooks;
// Read when a page view is made, so a later change affects only views made after it.
int PageView_Editing = 1;

bool PageView_Selection(int* first, int* last) {
  if (!wxTheView || !wxTheView->selection_) return false;
  *first = std::min(wxTheView->selStart_.index, wxTheView->selEnd_.index);
  *last = std::max(wxTheView->selStart_.index, wxTheView->selEnd_.index);
  // The indices are those of the last paint. The smaller one being 0 or more means that both ends
  // have a point; if this returns false, the two outputs are not to be used.
  return *first >= 0;
}

void PageView_Install() {
  // The cache makes and frees its bitmaps through these three, so they must be set before the
  // first paint.
  PageCache.factory = {NewSurface, SurfaceOk, FreeSurface};
  Frame_Hooks.MakePageView = [](wxWindow* frame) -> wxWindow* {
    // The frame is the parent and destroys the view with its other children, so nothing here
    // deletes it.
    return new TeXView(frame, PageView_Editing, wxID_ANY, wxPoint(0, 0), wxSize(150, 90));
  };
  TeX_Hooks.Refresh_View = Refresh_View;
  TeX_Hooks.Refresh_Scrollbars = Refresh_Scrollbars;
  TeX_Hooks.Invalidate_PageCache = [](const char* why, int page) { Invalidate_PageCache(why, page); };
  TeX_Hooks.BindSourceView = [](void* v) { Bind_Preview_SourceView(static_cast<Viewport*>(v)); };
  PSGraph_Services.Compute_Page_Geometry = Compute_Page_Geometry;
  Shell_DumpMore = PageView_Dump;
  Shell_PageViewSet = PageView_Set();
  // An empty or null text is shown as a blank.
  EditStatus_SetField = [](int id, const char* text) { Status_FieldText(id, text && text[0] ? text : " "); };
  Goto_Label_Hook = [](const char* label) {
    // The view is looked up at the time of the call, so the hook can be set before one exists.
    if (wxTheView && label) Goto_Label(wxTheView, label);
  };
}
