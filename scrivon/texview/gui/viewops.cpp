// The page view operator set (slot 2 of the word processor's list): colours, zoom, layout,
// scrolling, the caret and source positions, searches, history, flags and specials.  Every row
// checks its operands before it takes any; errors leave the operand stack as it was.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/cursor.h>
#include <wx/image.h>

#include "Parvex.h"
#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dviexport.h"
#include "dvi/dvifont.h"
#include "dvi/dvisearch.h"
#include "dvi/dviview.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "pskernel/psdict.h"
#include "pskernel/pserrors.h"
#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psoptable.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "pskernel/psvm.h"
#include "shell/frame.h"
#include "texview/pageview_set.h"
#include "texview/pagesource.h"
#include "texview_window.h"
#include "viewexport.h"
#include "viewnav.h"

// Bridges PostScript procedures to the one page view. Operands are read from the top of the
// interpreter's stack, copied into locals and dropped; the work then goes to the view, its
// document or the shared state in DVI_View, PageView_Settings and Page_Stops, and results are
// pushed back. Lookups that can come up empty push a final boolean, or a name that says which kind
// of result lies below it. The rows come from a macro list and are reached through the generated
// dispatch function, and Init_TeXView_Ops must run first to fill the character map, flags, cache
// budget and cursors.
extern int Sync_Source2Page_Range;
PageViewSettings PageView_Settings;

namespace {

int Err(uint32_t e) { return static_cast<int>(e); }
// Counts down from the top, so Top(0) is the last operand pushed. The depth is not checked here,
// and after a drop or push the same index names another object, so handlers read their operands
// first.
PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
// Copies by length, so zero bytes inside the operand survive and the result stays valid after the
// operand is dropped.
std::string Text(const PSObject* s) { return std::string(reinterpret_cast<const char*>(s->value.bytes), s->length); }
// Anything that is not a real is read as an integer, so the operand must already be known to be a
// number.
float Number(const PSObject* o) { return PS_type(o) == PS_REAL ? o->value.r : static_cast<float>(o->value.i); }

int g_highlightMath = 1, g_retina = 0, g_cacheMode = 0, g_inlineImageCache = 0;

// The view (nowindow) and its document (nobuffer) a row needs.
TeXView* View() { return wxTheView; }
// Declares view in the caller's scope and returns from the calling function when there is none. It
// expands to several statements, so it belongs at the top of a handler, before operands are
// dropped, and not under an unbraced if.
#define NEED_VIEW() \
  TeXView* view = View(); \
  if (!view) return Err(PS_Errors.nowindow)
#define NEED_DOC() \
  NEED_VIEW();     \
  DVI_Document* doc = view->Document(); \
  if (!doc) return Err(PS_Errors.nobuffer)

// The budget is derived from flag 4 and the stored limit, so it has to be computed again whenever
// either changes. With the flag off the budget is 0 while the limit is kept for when the flag
// returns.
void Recompute_Budget() {
  PageCache.budget = (DVI_View.flags & (1u << 4)) ? PageView_Settings.pageCacheLimit : 0;
}

// Packs red into the lowest byte, then green, then blue: 255, 128, 0 is stored as 0x0080FF. Only
// the low eight bits of a component count, so 256 becomes 0 and -1 becomes 255.
void SetSlot(int slot, int r, int g, int b) {
  DVI_View.colors[slot] = static_cast<uint32_t>(r & 0xFF) | static_cast<uint32_t>(g & 0xFF) << 8 |
                          static_cast<uint32_t>(b & 0xFF) << 16;
}

// ---- Colours -----------------------------------------------------------------------------------

int Op_SetDVIColor(PSExecFrame*, const PSObject*) {
  const int slot = Top(0)->value.i;
  if (slot < 0 || slot > 63) return Err(PS_Errors.rangecheck);
  SetSlot(slot, Top(3)->value.i, Top(2)->value.i, Top(1)->value.i);
  PS_drop(4);
  return 0;
}

// Accepts whatever text wxColour understands, plus bare components: "255,0,0" begins with a digit
// and is shorter than 16 characters, so it is wrapped as "rgb(255,0,0)" and stored as 0x0000FF.
// Text that does not parse is no error; the slot becomes 0, which is black.
int Op_SetDVIColorText(PSExecFrame*, const PSObject*) {
  const int slot = Top(0)->value.i;
  if (slot < 0 || slot > 63) return Err(PS_Errors.rangecheck);
  std::string text = Text(Top(1));
  PS_drop(2);
  if (!text.empty() && text.size() < 16 && text[0] >= '0' && text[0] <= '9') text = "rgb(" + text + ")";
  wxColour c;
  if (c.Set(wxString::FromUTF8(text.c_str())) && c.IsOk()) {
    SetSlot(slot, c.Red(), c.Green(), c.Blue());
  } else {
    DVI_View.colors[slot] = 0;
  }
  return 0;
}

int Op_CurrentDVIColor(PSExecFrame*, const PSObject*) {
  const int slot = Top(0)->value.i;
  if (slot < 0 || slot > 63) return Err(PS_Errors.rangecheck);
  // Unpacks in the order SetSlot packed, so blue ends on top of the stack.
  const uint32_t c = DVI_View.colors[slot];
  PS_drop(1);
  PS_pushint(c & 0xFF);
  PS_pushint((c >> 8) & 0xFF);
  PS_pushint((c >> 16) & 0xFF);
  return 0;
}

// ---- Zoom, cache, layout -------------------------------------------------------------------------

int Op_CurrentZoom(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  PS_pushreal(view->layout.zoom);
  return 0;
}

int Op_SetZoom(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  const float z = Number(Top(0));
  PS_drop(1);
  Set_Zoom_Centered(view, z);
  return 0;
}

int Op_FitZoom(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  const int mode = Top(1)->value.i;
  PS_drop(2);
  Fit_Zoom(view, mode);
  return 0;
}

int Op_RedrawPreview(PSExecFrame*, const PSObject*) {
  // A request made while the view is painting is logged and dropped, not postponed, and it still
  // counts as success for the calling procedure.
  if (PageView_Painting()) {
    PS_message("INFO: redrawpreview rejected because it is in WM_PAINT", "");
    return 0;
  }
  // The cached pages go first; otherwise the repaint could show them again unchanged.
  Invalidate_PageCache("redrawpreview", 0);
  if (wxTheView) wxTheView->Refresh(false);
  return 0;
}

int Op_SetMaxPageCache(PSExecFrame*, const PSObject*) {
  // A negative limit is stored as 0, and that is also what the current value then reports.
  PageView_Settings.pageCacheLimit = std::max(Top(0)->value.i, 0);
  PS_drop(1);
  Recompute_Budget();
  return 0;
}

int Op_CurrentMaxPageCache(PSExecFrame*, const PSObject*) { return PS_pushint(PageView_Settings.pageCacheLimit), 0; }

// The operand is a bit set: 1 continuous pages, 2 one extra column, 8 caching per paint. A value
// of 3 gives continuous pages in two columns; bits without a meaning here, such as 4, are ignored.
// All three settings are replaced on each call, so a bit left out switches its setting off.
int Op_SetPageLayout(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  const int flags = Top(0)->value.i;
  PS_drop(1);
  view->layout.continuous = flags & 1;
  view->layout.extraColumns = (flags & 2) ? 1 : 0;
  PageView_Settings.cachePerPaint = (flags & 8) != 0;
  if (PageView_Settings.cachePerPaint) Invalidate_PageCache("dvi.setpagelayout", 0);
  UpdatePageCommands(view, "dvi.setpagelayout");
  Update_Scrollbars(view);
  return 0;
}

int Op_SetMargins(PSExecFrame*, const PSObject*) {
  const double left = Number(Top(1)), top = Number(Top(0));
  // Margins are kept as 16.16 fixed point, so 1.5 becomes 98304. Clamping happens in double before
  // the cast, because converting an out-of-range value to a 32-bit integer is undefined.
  auto fixed = [](double v) { return static_cast<int32_t>(std::clamp(v * 65536.0, -2147483647.0, 2147483647.0)); };
  PageView_Settings.marginLeft = fixed(left);
  PageView_Settings.marginTop = fixed(top);
  PS_drop(2);
  return 0;
}

int Op_CurrentMargins(PSExecFrame*, const PSObject*) {
  PS_pushreal(PageView_Settings.marginLeft / 65536.0f);
  PS_pushreal(PageView_Settings.marginTop / 65536.0f);
  return 0;
}

int Op_SetMagFactor(PSExecFrame*, const PSObject*) {
  PageView_Settings.magFactor = Number(Top(0));
  PS_drop(1);
  return 0;
}

int Op_CurrentMagFactor(PSExecFrame*, const PSObject*) { return PS_pushreal(PageView_Settings.magFactor), 0; }

int Op_Scroll(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  const int horizontal = Top(2)->value.i, code = Top(1)->value.i, amount = Top(0)->value.i;
  PS_drop(3);
  view->Scroll(horizontal != 0, code, amount);
  return 0;
}

// ---- Interaction settings ------------------------------------------------------------------------

int Op_SetChangeFocusByClick(PSExecFrame*, const PSObject*) {
  PageView_Settings.focusByClick = Top(0)->value.i != 0;
  PS_drop(1);
  return 0;
}

int Op_SetMeasureUnit(PSExecFrame*, const PSObject*) {
  const PSObject* name = Top(1);
  // The length is tested before anything is stored, so a refused name leaves both the old unit and
  // its old scale in place.
  if (name->length >= 32) return Err(PS_Errors.rangecheck);
  PageView_Settings.measureUnit = Text(name);
  PageView_Settings.unitsPerInch = Number(Top(0));
  PS_drop(2);
  return 0;
}

// ---- Regions under the pointer ---------------------------------------------------------------------

// A region's ends as buffer lines and columns: false when either does not convert.
bool RegionToBuffer(const SourcePos& first, const SourcePos& last, int32_t out[4]) {
  return TextLine2Pos(PSEdit_CurrentBuffer, first.line - 1, first.column - 1, &out[0], &out[1]) &&
         TextLine2Pos(PSEdit_CurrentBuffer, last.line - 1, last.column - 1, &out[2], &out[3]);
}

// Pushes first line, first column, last line, last column and true, or just false when no valid
// range is recorded or it does not map into the current buffer. Having no buffer at all is an
// error instead.
int Op_AtomicRegion(PSExecFrame*, const PSObject*) {
  if (!PSEdit_CurrentBuffer) return Err(PS_Errors.nobuffer);
  const SPHitRange& r = Page_Stops.hitRange;
  int32_t at[4];
  if (!r.valid || !RegionToBuffer(r.first, r.last, at)) {
    PS_pushbool(0);
    return 0;
  }
  for (int32_t v : at) PS_pushint(v);
  PS_pushbool(1);
  return 0;
}

int Op_MisspelledRegion(PSExecFrame*, const PSObject*) {
  if (!PSEdit_CurrentBuffer) return Err(PS_Errors.nobuffer);
  const SPHitWord& w = Page_Stops.hitWord;
  int32_t at[4];
  if (!w.valid || !RegionToBuffer(w.first, w.last, at)) {
    PS_pushbool(0);
    return 0;
  }
  // The recorded length is held to 0..SP_WORD_MAX, so the copy below cannot read past the word's
  // array through a bad count.
  const int n = std::clamp(w.length, 0, static_cast<int>(SP_WORD_MAX));
  void* units;
  {
    // The inner scope limits the changed allocation mode to this single allocation. Nothing has
    // been pushed yet, so a failure can still return with the stack untouched.
    PSAllocationMode global;
    units = PS_alloc(static_cast<uint32_t>(n + 1), 2);
  }
  if (!units) return Err(PS_Errors.VMerror);
  memcpy(units, w.text, static_cast<size_t>(n) * 2);
  for (int32_t v : at) PS_pushint(v);
  PSObject word = PS_makestaticunicode(static_cast<const uint16_t*>(units), static_cast<uint16_t>(n));
  PS_push(&word);
  PS_pushbool(1);
  return 0;
}

int Op_Hyperlink(PSExecFrame*, const PSObject*) {
  const PageViewSettings::Link& link = PageView_Settings.rightClickLink;
  // Kind 0 means no link is recorded. Otherwise the text, the kind and true are pushed, with the
  // string first because it is the only push whose failure is checked.
  if (link.kind == 0) {
    PS_pushbool(0);
    return 0;
  }
  if (PS_pushstring(link.text.c_str(), 1)) return Err(PS_Errors.VMerror);
  PS_pushint(link.kind);
  PS_pushbool(1);
  return 0;
}

// ---- Searches and the caret ----------------------------------------------------------------------

int Op_SearchText(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  const PSObject *text = Top(1), *map = Top(0);
  // Text and map must be of the same string type, and the map must have 256 entries even for byte
  // text, where its contents are then not used.
  if (PS_type(text) != PS_type(map)) return Err(PS_Errors.typecheck);
  if (map->length != 256) return Err(PS_Errors.rangecheck);
  const bool wide = PS_type(text) == PS_UNICODESTRING;
  // The strings are copied out before the drop because the search may run page code that rewrites
  // the operand stack.
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> units, table;
  if (wide) {
    units.assign(text->value.units, text->value.units + text->length);
    table.assign(map->value.units, map->value.units + 256);
  } else {
    bytes.assign(text->value.bytes, text->value.bytes + text->length);
  }
  PS_drop(2);
  const int found = wide ? DVI_Search_Text(view, units.data(), static_cast<int>(units.size()), table.data())
                         : DVI_Search_Text(view, bytes.data(), static_cast<int>(bytes.size()), nullptr);
  PS_pushbool(found ? 1 : 0);
  return 0;
}

// Stores file, line and column as the wanted position and then lets DVI_Search look for it. The
// position stays stored whatever the search finds, and no result is pushed.
int Op_SetCaret(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  view->caret_.file = Top(2)->value.i;
  view->caret_.line = Top(1)->value.i;
  view->caret_.column = Top(0)->value.i;
  PS_drop(3);
  DVI_Search(view);
  return 0;
}

int Op_FindNearestSource(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  const int x = Top(1)->value.i, y = Top(0)->value.i;
  PS_drop(2);
  const int i = Find_Nearest_SP(Page_Stops, x, y, false);
  // The nearest stop point may carry no source position, marked by a negative line or column; that
  // counts as not found, just like an index of -1.
  if (i < 0 || Page_Stops.stops[i].line < 0 || Page_Stops.stops[i].column < 0) {
    PS_pushbool(0);
    return 0;
  }
  const StopPoint& p = Page_Stops.stops[i];
  // Starts as an empty string, so a stop point found while the view has no document still gives a
  // string operand.
  char name[257] = "";
  if (view->Document()) Document_SourceName(p.file, name, sizeof name);
  if (PS_pushstring(name, 1)) return Err(PS_Errors.VMerror);
  PS_pushint(p.line);
  PS_pushint(p.column);
  PS_pushbool(1);
  return 0;
}

// Repaints at once instead of waiting for the event loop. Painting can run page code in this same
// interpreter, so both the operand and the dictionary stack are saved before and put back after.
int Op_UpdateWindow(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  std::vector<PSObject> operands;
  PSDictStack dicts;
  // The copies are made before painting starts, so running out of memory becomes a PostScript
  // error with nothing drawn and nothing changed.
  try {
    operands.assign(PS_VStack, PS_VStack + PS_VStackCount);
    dicts = PS_DictStack;
  } catch (const std::bad_alloc&) {
    return Err(PS_Errors.limitcheck);
  }
  view->Refresh(false);
  view->Update();
  // The objects are written back before the depth is reset, because page code may have overwritten
  // entries below the original depth.
  std::copy(operands.begin(), operands.end(), PS_VStack);
  PS_restoredepth(static_cast<int>(operands.size()));
  PS_DictStack = dicts;
  return 0;
}

int Op_PushPosition(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  Push_DVIState(view);
  return 0;
}

int Op_PopPosition(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  Pop_DVIState(view, true);
  return 0;
}

// ---- Pages and the document ------------------------------------------------------------------------

int Op_SetPage(PSExecFrame*, const PSObject*) {
  NEED_DOC();
  const int page = Top(0)->value.i;
  // Pages are 0-based indices here, so a 10-page document accepts 0 to 9, and an empty document
  // refuses every value.
  if (page < 0 || page >= doc->pages) return Err(PS_Errors.rangecheck);
  PS_drop(1);
  // The document, the layout and TeX_View each hold the current page. All three are set before
  // UpdatePageCommands, which runs script code and repaints and should not see a mixture.
  doc->page = page;
  view->layout.page = page;
  TeX_View.page = page;
  UpdatePageCommands(view, "dvi.setpage");
  Update_Scrollbars(view);
  return 0;
}

int Op_SetPagePos(PSExecFrame*, const PSObject*) {
  NEED_DOC();
  const int page = Top(2)->value.i, top = Top(0)->value.i;
  if (page < 0 || page >= doc->pages) return Err(PS_Errors.rangecheck);
  PS_drop(3);
  doc->page = page;
  view->layout.page = page;
  Jump_To(view, page, top);
  return 0;
}

int Op_CurrentPage(PSExecFrame*, const PSObject*) {
  NEED_DOC();
  (void)doc;
  PS_pushint(view->layout.page);
  return 0;
}

int Op_TotalPages(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  PS_pushint(view->Pages());
  return 0;
}

int Op_PageNumber(PSExecFrame*, const PSObject*) {
  NEED_DOC();
  const int page = Top(0)->value.i;
  if (page < 0 || page >= doc->pages) return Err(PS_Errors.rangecheck);
  PS_drop(1);
  // Gives the number TeX recorded in \count0 for the page; without that table it is the index plus
  // one, so index 0 reports 1.
  PS_pushint(doc->count0 ? doc->count0[page] : page + 1);
  return 0;
}

int Op_FileName(PSExecFrame*, const PSObject*) {
  NEED_DOC();
  if (PS_pushstring(doc->path ? doc->path : "", 1)) return Err(PS_Errors.VMerror);
  return 0;
}

int Op_CurrentMag(PSExecFrame*, const PSObject*) {
  NEED_DOC();
  // The loaded file's magnification wins over the document's remembered one when it is non-zero
  // and differs. Both stored forms are then updated together: a mag of 1200 gives a magf of 1.2.
  if (doc->dvibuf && doc->dvibuf->mag && doc->dvibuf->mag != doc->mag) {
    doc->mag = doc->dvibuf->mag;
    doc->magf = doc->mag / 1000.0f;
  }
  PS_pushreal(doc->magf);
  return 0;
}

void PushLiteralName(const char* name) {
  PSObject n = PS_makename(PS_name(name, 0), 0);
  PS_push(&n);
}

// The name on top tells the caller how much lies below it: "nosrcinfo" and "nofile" stand alone,
// while "point" and "range" each have four integers under them.
int Op_SearchSrcInfo(PSExecFrame*, const PSObject*) {
  NEED_DOC();
  const int column = Top(2)->value.i, line = Top(1)->value.i;
  const std::string file = Text(Top(0));
  SrcInfo_Result* r;
  {
    // The guard's scope closes before the result is examined, so the three operands are back in
    // place both for the error return and for the drop.
    OperandGuard guard;
    r = Search_SourceInfo_Page(doc, file.c_str(), line, column, 2);
  }
  if (!r) return Err(PS_Errors.rangecheck);
  PS_drop(3);
  if (r->page <= -2) {
    PushLiteralName("nosrcinfo");
  } else if (r->page == -1) {
    // The page field doubles as a status: -2 or less means no source information, -1 means the
    // file was not found. From 0 up it is a page, and a non-zero position marks an exact hit;
    // otherwise the neighbours on either side are reported.
    PushLiteralName("nofile");
  } else if (r->position) {
    PS_pushint(r->position);
    PS_pushint(line);
    PS_pushint(column);
    PS_pushint(r->page);
    PushLiteralName("point");
  } else {
    PS_pushint(r->beforeIndex);
    PS_pushint(r->afterIndex);
    PS_pushint(r->top);
    PS_pushint(r->page);
    PushLiteralName("range");
  }
  return 0;
}

int Op_SelectSrcInfo(PSExecFrame*, const PSObject*) {
  NEED_DOC();
  (void)doc;
  const int before = Top(2)->value.i, after = Top(1)->value.i, top = Top(0)->value.i;
  PS_drop(3);
  Jump_To(view, view->layout.page, top);
  // Set after the jump, because a page change clears the marked range and would wipe marks stored
  // earlier.
  view->markBefore_ = before;
  view->markAfter_ = after;
  return 0;
}

// Finds the first page at or after start whose number equals value. Without recorded numbers,
// value 5 from start 2 gives index 4. Recorded numbers can repeat, so a caller reaches the next
// match by starting one past the last. A negative start is taken as 0, and one past the end finds
// nothing.
int Op_SearchPage(PSExecFrame*, const PSObject*) {
  NEED_DOC();
  const int value = Top(1)->value.i;
  const int start = std::max(Top(0)->value.i, 0);
  PS_drop(2);
  for (int page = start; page < doc->pages; page++) {
    if ((doc->count0 ? doc->count0[page] : page + 1) == value) {
      PS_pushint(page);
      PS_pushbool(1);
      return 0;
    }
  }
  PS_pushbool(0);
  return 0;
}

int Op_SearchHyperLabel(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  DVI_Document* doc = view->Document();
  // A missing document raises nocurrentpoint here, unlike the nobuffer of the rows that use
  // NEED_DOC, which is why the macro is not used.
  if (!doc) return Err(PS_Errors.nocurrentpoint);
  const std::string label = Text(Top(1));
  const bool all = Top(0)->value.i != 0;
  PS_drop(2);
  SearchRecord r{};
  // The record only points into label, so label must outlive the search.
  r.text = label.c_str();
  r.page = 0;
  int found = 0;
  if (!label.empty()) {
    // The operands are already dropped, so the guard saves and restores the caller's stack without
    // them, and the results go on top of that.
    OperandGuard guard;
    found = Search_Label(doc, &r, all ? 1 : 0);
  }
  if (!found || r.page < 0) {
    PS_pushbool(0);
    return 0;
  }
  // The anchor's place in points: the record holds its DVI v; x is not recorded by the search.
  const int x = 0, y = r.top;
  // The same point is pushed twice, so the caller gets six values: page, x, y, x, y and true.
  PS_pushint(r.page);
  PS_pushint(x);
  PS_pushint(y);
  PS_pushint(x);
  PS_pushint(y);
  PS_pushbool(1);
  return 0;
}

int Op_OpenDVIFile(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  const PSObject* s = Top(0);
  // The path is passed on as a C string, so an embedded zero byte would silently cut it short;
  // such a string is refused, as is one of PATH_MAX bytes or more.
  if (s->length >= PATH_MAX || memchr(s->value.bytes, 0, s->length)) return Err(PS_Errors.rangecheck);
  std::string text = Text(s);
  PS_drop(1);
  // Splits at the first '#': "a.dvi#sec.2" opens "a.dvi" at label "sec.2". "a.dvi#" opens without
  // a label, and "#sec.2" has no path, so it answers false without trying to open anything.
  const size_t hash = text.find('#');
  std::string path = text.substr(0, hash), label = hash == std::string::npos ? std::string() : text.substr(hash + 1);
  const int ok = !path.empty() && Open_DVI_File(view, path.c_str(), label.empty() ? nullptr : label.c_str(), 0);
  PS_pushbool(ok);
  return 0;
}

int Op_FontEnc2Unicode(PSExecFrame*, const PSObject*) {
  PSObject map = PS_makestaticunicode(CharMap, 256);
  PS_push(&map);
  return 0;
}

int Op_InMath(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  PS_pushbool(view->inMath_ != 0);
  return 0;
}

// Runs a procedure with the editor's upper- and lower-case code tables replaced by the PSEdit_Low
// ones. The procedure object is copied before the drop, since its stack slot may be reused while
// it runs.
int Op_WithCatcodes(PSExecFrame* frame, const PSObject*) {
  const PSObject proc = *Top(0);
  PS_drop(1);
  uint16_t uc[256], lc[256];
  memcpy(uc, PSEdit_UcCodes, sizeof uc);
  memcpy(lc, PSEdit_LcCodes, sizeof lc);
  memcpy(PSEdit_UcCodes, PSEdit_LowUcCodes, sizeof uc);
  memcpy(PSEdit_LcCodes, PSEdit_LowLcCodes, sizeof lc);
  const int e = PS_exec(proc.value.elements, proc.length, frame);
  // The tables are put back before the result is returned, so an error in the procedure leaves
  // them restored too. Changes the procedure itself makes to them are lost.
  memcpy(PSEdit_UcCodes, uc, sizeof uc);
  memcpy(PSEdit_LcCodes, lc, sizeof lc);
  return e;
}

// ---- Flags, tracing, specials, export ---------------------------------------------------------------

int Op_SetFlag(PSExecFrame*, const PSObject*) {
  const int index = Top(0)->value.i;
  if (index < 0 || index > 14) return Err(PS_Errors.rangecheck);
  const bool on = Top(1)->value.i != 0;
  PS_drop(2);
  if (on) DVI_View.flags |= 1u << index;
  else DVI_View.flags &= ~(1u << index);
  // The mask removes bits outside VIEW_FLAGS_MASK, so setting such an index succeeds but reads
  // back as false.
  DVI_View.flags &= VIEW_FLAGS_MASK;
  // Each change is written out at once under the same key that Init_TeXView_Ops reads at start-up,
  // so flags last across sessions.
  Write_OptionInt("Show", static_cast<int>(DVI_View.flags));
  if (index == 4) Recompute_Budget();
  return 0;
}

int Op_CurrentFlag(PSExecFrame*, const PSObject*) {
  const int index = Top(0)->value.i;
  if (index < 0 || index > 14) return Err(PS_Errors.rangecheck);
  PS_drop(1);
  PS_pushbool((DVI_View.flags >> index) & 1);
  return 0;
}

int Op_SetTraceState(PSExecFrame*, const PSObject*) {
  DVI_View.traceFlags = static_cast<uint32_t>(Top(0)->value.i);
  PS_drop(1);
  return 0;
}

int Op_CurrentTraceState(PSExecFrame*, const PSObject*) { return PS_pushint(static_cast<int>(DVI_View.traceFlags)), 0; }

int Op_SetSpecial(PSExecFrame*, const PSObject*) {
  const std::string keyword = Text(Top(1));
  const uint32_t id = Top(0)->value.u;
  if (keyword.empty()) return Err(PS_Errors.rangecheck);
  PS_drop(2);
  Register_Special(keyword.c_str(), id, 1);
  return 0;
}

int Op_GetSpecial(PSExecFrame*, const PSObject*) {
  const std::string keyword = Text(Top(0));
  PS_drop(1);
  // An empty keyword is not looked up and gives name 0; otherwise the id stored through
  // Register_Special comes back as a name.
  PSObject name = PS_makename(keyword.empty() ? 0 : Lookup_Special(keyword.c_str()), 1);
  PS_push(&name);
  return 0;
}

int Op_Export(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  const PSObject* s = Top(0);
  if (s->length >= PATH_MAX || memchr(s->value.bytes, 0, s->length)) return Err(PS_Errors.rangecheck);
  const std::string file = Text(s);
  PS_drop(1);
  // Without a document nothing is exported and no error is raised; the operand has been taken all
  // the same.
  if (DVI_Document* doc = view->Document()) Export_DVI_File(doc, file.c_str());
  return 0;
}

// The list is expanded inside this namespace, so an operator added to it needs its handler defined
// above, and the row count asserted below has to be raised with it.
constexpr PSOperatorRow kPageViewRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "texview/pageview_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(PageViewOps, kPageViewRows);
static_assert(PS_rowcount(kPageViewRows) == 56, "the page view set has 56 rows");

}  // namespace

// Slots 0 to 4 hold stock cursors, and 5 to 7 the program's own images or their stock substitutes.
// The array owns them, and a filled slot is not replaced.
wxCursor* PageView_Cursors[PAGEVIEW_CURSORS];

int Init_TeXView_Ops() {
  // The character map: identity, the ligature slots of the OT1 and T1 text fonts.
  for (int c = 0; c < 256; c++) CharMap[c] = static_cast<uint16_t>(c);
  // Both ranges receive the same five ligatures, U+FB00 to U+FB04: codes 12 and 28, for instance,
  // both become U+FB01, the fi ligature.
  for (int i = 0; i < 5; i++) {
    CharMap[11 + i] = static_cast<uint16_t>(0xFB00 + i);
    CharMap[27 + i] = static_cast<uint16_t>(0xFB00 + i);
  }
  // The flags must be read before Recompute_Budget runs below, since flag 4 decides whether the
  // page cache gets its starting limit or nothing.
  DVI_View.flags = static_cast<uint32_t>(Read_OptionInt("Show", DVI_VIEW_FLAGS_DEFAULT)) & VIEW_FLAGS_MASK;
  Init_AppFontPool();
  Init_Special_Table();
  DVI_View.stopCount = 0;
  DVI_View.regionCount = 0;
  Page_Stops.count = 0;
  PageView_Settings.pageCacheLimit = PAGECACHE_BUDGET_START;
  Recompute_Budget();
  // Has to come before the cursor images are loaded, because wxImage can read PNG only once that
  // handler is registered.
  wxInitAllImageHandlers();
  // Stock cursors; the three of the program's own images where they are installed.
  const wxStockCursor stock[] = {wxCURSOR_WAIT, wxCURSOR_IBEAM, wxCURSOR_MAGNIFIER, wxCURSOR_CROSS, wxCURSOR_BLANK};
  for (int i = 0; i < 5; i++)
    if (!PageView_Cursors[i]) PageView_Cursors[i] = new wxCursor(stock[i]);
  const char* const own[] = {"PointCursor", "HelpCursor", "HandCursor"};
  const wxStockCursor fallback[] = {wxCURSOR_ARROW, wxCURSOR_QUESTION_ARROW, wxCURSOR_HAND};
  for (int i = 0; i < 3; i++) {
    // Skipping a filled slot keeps the cursor of an earlier run, so a repeated start neither leaks
    // it nor invalidates pointers to it.
    if (PageView_Cursors[5 + i]) continue;
    const char* found = TNSearch("Icon", (std::string(own[i]) + ".png").c_str());
    wxImage image;
    // A missing or empty search result, one beginning with '[', or a file that does not load as
    // PNG all lead to the stock cursor, so the slot is filled either way.
    if (found && found[0] && found[0] != '[' && image.LoadFile(wxString::FromUTF8(found), wxBITMAP_TYPE_PNG)) {
      PageView_Cursors[5 + i] = new wxCursor(image);
    } else {
      PageView_Cursors[5 + i] = new wxCursor(fallback[i]);
    }
  }
  PageView_ConnectEditor();
  Install_Picture_Services();
  PS_intoptparam("Highlight.Math", &DVI_View.highlightMath);
  PS_intoptparam("PageCache.Retina", &g_retina);
  PS_intoptparam("PageCache.Mode", &g_cacheMode);
  PS_intoptparam("InLine.ImageCache.On", &DVI_View.inlineImageCache);
  PS_intoptparam("Sync.Source2Page.Range", &Sync_Source2Page_Range);
  (void)g_highlightMath;
  (void)g_inlineImageCache;
  return 0;
}

const PSOperatorRow* PageView_Rows() { return kPageViewRows; }

PSOperatorSet PageView_Set() {
  // Only the address of Init_TeXView_Ops goes into the set; building the set initialises nothing
  // by itself.
  return PSOperatorSet{PageViewOps_Names, Init_TeXView_Ops, PageViewOps_Dispatch, nullptr, nullptr, nullptr};
}
