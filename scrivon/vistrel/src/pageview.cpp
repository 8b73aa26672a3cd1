// The viewer's page view: its documents given to the shared page view (open by real path, a
// check of the file's stamp before pages are drawn), the rescan on activation, and the viewer's
// page-view operator set made from the shared set's rows.
#include "vistrel/pageview.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cstring>
#include <string>

#include <wx/clipbrd.h>
#include <wx/wx.h>

#include "dvi/dvidoc.h"
#include "dvi/dvisetup.h"
#include "psgraph/psgstate.h"
#include "pskernel/pserrors.h"
#include "pskernel/psmessage.h"
#include "pskernel/psoptable.h"
#include "pskernel/psstack.h"
#include "shell/frame.h"
#include "shell/outlinetree.h"
#include "texview/pagecache.h"
#include "texview/pageview.h"
#include "texview/pageview_set.h"
#include "texview/pagestops.h"
#include "vistrel/documents.h"
#include "vistrel/export.h"
#include "vistrel/frame.h"
#include "vistrel/vistrel.h"

namespace vistrel {

namespace {

int Err(uint32_t e) { return static_cast<int>(e); }
PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
std::string Text(const PSObject* s) { return std::string(reinterpret_cast<const char*>(s->value.bytes), s->length); }

// The status field the page view writes its state into.
constexpr int kStatusField = 306;

std::string g_shownProblem;

// The problem of the shown document in the status bar and the log, once each time it changes.
void ShowProblem(DVI_Document* doc) {
  const std::string problem = doc ? Document_Problem(doc) : std::string();
  if (problem == g_shownProblem) return;
  g_shownProblem = problem;
  if (!problem.empty()) PS_message("ERROR: ", problem.c_str());
  Status_FieldText(kStatusField, problem.empty() ? " " : problem.c_str());
}

// The document the page cache holds pages of (the cache knows pages by index and size only).
DVI_Document* g_cached = nullptr;

// Before a page is drawn: a file that changed is scanned again and every page drawn anew; the
// pages of another document are not taken from the cache.
bool CheckBeforeDrawing(DVI_Document* doc) {
  bool changed = false;
  const bool ok = Check_Document(doc, &changed);
  if (doc != g_cached) {
    Invalidate_PageCache("another document", 0);
    g_cached = doc;
  }
  if (changed) {
    Invalidate_PageCache("the DVI file changed", 0);
    Refresh_View(0, 0, 0, 0);
    Refresh_Scrollbars();
  }
  ShowProblem(doc);
  return ok;
}

// The view's page is the document's paper: its papersize special, else letter paper (turned for a
// landscape document).
void ShowPaper(DVI_Document* doc) {
  double w = 612, h = 792;
  if (!doc->papersize || !doc->papersize[0] || !DVI_PaperSize(doc->papersize, &w, &h)) {
    w = 612, h = 792;
    if (doc->landscape) std::swap(w, h);
  }
  if (static_cast<float>(w) == PageSize[0] && static_cast<float>(h) == PageSize[1]) return;
  PageSize[0] = static_cast<float>(w);
  PageSize[1] = static_cast<float>(h);
  Compute_Page_Geometry();
}

// Opening a document again rescans a changed file: every page is drawn anew.
DVI_Document* OpenDocument(const char* name, DVI_Document* current, int flag) {
  DVI_Document* doc = vistrel::Open_DVI(name, current, flag);
  if (doc && doc->state == 1) {
    Invalidate_PageCache("the DVI file changed", 0);
    Refresh_View(0, 0, 0, 0);
    Refresh_Scrollbars();
  }
  if (doc) {
    ShowPaper(doc);
    ShowProblem(doc);
  }
  return doc;
}

void RescanView() { Rescan_View(); }

// The page view's own jump, taken before the frame puts its logging hook in its place (that hook
// comes back here: calling it again would never end).
void (*g_pageViewGoto)(const char*) = nullptr;

void GotoLabel(const char* destination) {
  static bool running = false;
  if (!g_pageViewGoto || running) return;
  running = true;
  g_pageViewGoto(destination);
  running = false;
}

// ---- The set -----------------------------------------------------------------------------------

// A row as the shared set has it.
template <int I>
int Shared(PSExecFrame* frame, const PSObject* op) {
  const PSOperatorFunction f = PageView_Rows()[I].function;
  return f ? f(frame, op) : Err(PS_Errors.unregistered);
}

// A row that reads the shown document's pages: the file's stamp is checked first.
template <int I>
int Fresh(PSExecFrame* frame, const PSObject* op) {
  if (DVI_Document* doc = DVI_CurrentDocument) CheckBeforeDrawing(doc);
  return Shared<I>(frame, op);
}

int Op_InMath(PSExecFrame*, const PSObject*) {
  if (!wxTheView) return Err(PS_Errors.nowindow);
  PS_pushbool(0);
  return 0;
}

// The selected text: the characters of the stop points between the anchors, a blank for a gap
// between runs on one line, a line end between lines.
int Op_CopySelectedText(PSExecFrame*, const PSObject*) {
  if (!wxTheView) return Err(PS_Errors.nowindow);
  PS_message("ERROR: ", "'TeXView::Copy_SelectedText_To_Clipboard' is untexted function.");
  int first = 0, last = -1;
  if (!PageView_Selection(&first, &last)) return 0;
  const PageStops& s = Page_Stops;
  std::u16string text;
  last = std::min(last, s.count - 1);
  int lineY = first < s.count ? s.stops[first].y : 0;
  bool gap = false;
  for (int i = first; i <= last; i++) {
    const StopPoint& p = s.stops[i];
    if (p.code >= SP_BOX) {
      gap = true;
      continue;
    }
    if (!text.empty() && p.y != lineY) {
      text += u'\n';
      gap = false;
    } else if (gap && !text.empty()) {
      text += u' ';
    }
    gap = false;
    lineY = p.y;
    char16_t letters[3];
    const uint16_t u = Map_StopCode(static_cast<uint16_t>(p.code));
    const int n = Expand_Ligature(u, letters);
    if (n) text.append(letters, static_cast<size_t>(n));
    else text += static_cast<char16_t>(u);
  }
  wxString out;
  for (char16_t c : text) out += wxUniChar(static_cast<unsigned>(c));
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new wxTextDataObject(out));
    wxTheClipboard->Close();
  }
  return 0;
}

// from to flags folder file -> bool (GeneratePDF); from to flags n file -> bool (GenerateSVG).
// from and to: page positions from 1 (to 0 or less: the last page).
int ExportRow(bool svg) {
  if (!wxTheView) return Err(PS_Errors.nowindow);
  DVI_Document* doc = DVI_CurrentDocument;
  if (!doc) return Err(PS_Errors.nobuffer);
  const int from = Top(4)->value.i, to = Top(3)->value.i;
  std::string file = Text(Top(0));
  if (file.empty() || file.find('\0') != std::string::npos) return Err(PS_Errors.rangecheck);
  PS_drop(5);
  std::string error;
  (void)svg;
  const int ok = Export_Pages(doc, from, to, file, &error);
  if (!ok) PS_message("ERROR: Print/Export Job ended with an error: ", error.c_str());
  PS_pushbool(ok);
  return 0;
}
int Op_GeneratePDF(PSExecFrame*, const PSObject*) { return ExportRow(false); }
int Op_GenerateSVG(PSExecFrame*, const PSObject*) { return ExportRow(true); }

// page zoom crop file -> -: page (from 0) as a PNG image, zoom as the view's (an inch is 144 x
// zoom pixels).
int Op_SavePageImage(PSExecFrame*, const PSObject*) {
  if (!wxTheView) return Err(PS_Errors.nowindow);
  DVI_Document* doc = DVI_CurrentDocument;
  if (!doc) return Err(PS_Errors.nobuffer);
  const int page = Top(3)->value.i;
  const float zoom = Top(2)->value.r;
  std::string file = Text(Top(0));
  if (file.empty() || file.find('\0') != std::string::npos || !(zoom > 0 && zoom <= 32)) return Err(PS_Errors.rangecheck);
  PS_drop(4);
  std::string error;
  if (!Save_PageImages(doc, page + 1, page + 1, 144.0 * zoom, file, &error))
    PS_message("ERROR: Saving bitmap: ", error.c_str());
  return 0;
}

// The shared rows, each reaching the shared function.
template <size_t... I>
constexpr std::array<PSOperatorRow, sizeof...(I) + 1> SharedRows(std::index_sequence<I...>) {
  constexpr PSOperatorRow shapes[] = {
#define PS_OP(code, id, name, function, policy, shape) \
  PSOperatorRow{code, name, nullptr, PS_POLICY_##policy, PS_compileshape(shape)},
#include "texview/pageview_ops.def"
#undef PS_OP
  };
  return {PSOperatorRow{shapes[I].code, shapes[I].name, &Shared<static_cast<int>(I)>, shapes[I].policy, shapes[I].check}...,
          PS_OPERATOR_END};
}

constexpr bool SameName(const char* a, const char* b) {
  for (; *a && *a == *b; a++, b++) {
  }
  return *a == *b;
}

struct Override {
  const char* name;
  PSOperatorFunction function;
};

template <size_t... I>
constexpr std::array<PSOperatorRow, sizeof...(I) + 1> ViewerRows(std::index_sequence<I...> seq) {
  auto rows = SharedRows(seq);
  const Override changes[] = {
      // Regions, links, catcodes and DVI output belong to the word processor's document.
      {"atomicregion", nullptr},
      {"misspelledregion", nullptr},
      {"dvi.hyperlink", nullptr},
      {"with.dvi.catcodes", nullptr},
      {"dvi.export", nullptr},
      {"dvi.inmath", Op_InMath},
      {"copyselectedtext", Op_CopySelectedText},
      {"GeneratePDF", Op_GeneratePDF},
      {"GenerateSVG", Op_GenerateSVG},
      {"SavePageImage", Op_SavePageImage},
  };
  for (const Override& o : changes) {
    bool found = false;
    for (size_t i = 0; i < sizeof...(I); i++) {
      if (!SameName(rows[i].name, o.name)) continue;
      rows[i].function = o.function;
      found = true;
    }
    if (!found) throw "an override names no row of the shared set";
  }
  return rows;
}

constexpr size_t kRows = 56;
constexpr auto kViewerRowsArray = ViewerRows(std::make_index_sequence<kRows>());

// Rows that read the document's pages check its file first.
template <size_t... I>
constexpr std::array<PSOperatorRow, kRows + 1> WithChecks(std::index_sequence<I...>) {
  std::array<PSOperatorRow, kRows + 1> rows = kViewerRowsArray;
  const char* const reading[] = {"dvi.searchtext", "dvi.setcaret", "dvi.searchsrcinfo", "searchpage", "searchhyperlabel"};
  const PSOperatorFunction fresh[] = {&Fresh<static_cast<int>(I)>...};
  for (size_t i = 0; i < kRows; i++)
    for (const char* n : reading)
      if (SameName(rows[i].name, n)) rows[i].function = fresh[i];
  return rows;
}

constexpr auto kRowsArray = WithChecks(std::make_index_sequence<kRows>());

}  // namespace
}  // namespace vistrel

namespace {
constexpr PSOperatorRow kVistrelPageViewRows[] = {
#define ROW(i) vistrel::kRowsArray[i],
    ROW(0) ROW(1) ROW(2) ROW(3) ROW(4) ROW(5) ROW(6) ROW(7) ROW(8) ROW(9) ROW(10) ROW(11) ROW(12) ROW(13)
    ROW(14) ROW(15) ROW(16) ROW(17) ROW(18) ROW(19) ROW(20) ROW(21) ROW(22) ROW(23) ROW(24) ROW(25) ROW(26)
    ROW(27) ROW(28) ROW(29) ROW(30) ROW(31) ROW(32) ROW(33) ROW(34) ROW(35) ROW(36) ROW(37) ROW(38) ROW(39)
    ROW(40) ROW(41) ROW(42) ROW(43) ROW(44) ROW(45) ROW(46) ROW(47) ROW(48) ROW(49) ROW(50) ROW(51) ROW(52)
    ROW(53) ROW(54) ROW(55)
#undef ROW
    PS_OPERATOR_END};
PS_OPERATOR_TABLE(VistrelPageViewOps, kVistrelPageViewRows);
static_assert(PS_rowcount(kVistrelPageViewRows) == 56, "the viewer's page-view set has the shared set's 56 rows");
}  // namespace

namespace vistrel {

const PSOperatorRow* Viewer_PageViewRows() { return kVistrelPageViewRows; }

PSOperatorSet Viewer_PageViewSet() {
  return PSOperatorSet{VistrelPageViewOps_Names, Init_TeXView_Ops, VistrelPageViewOps_Dispatch, nullptr, nullptr, nullptr};
}

int Rescan_View() {
  DVI_Document* doc = DVI_CurrentDocument;
  if (!doc || !dvi_reload(doc)) return 0;
  Invalidate_PageCache("Rescan_View", 0);
  Refresh_View(0, 0, 0, 0);
  Refresh_Scrollbars();
  ShowProblem(doc);
  return 1;
}

void Install_PageView() {
  // No source to edit: the view has no caret of its own to blink, a click selects words.
  PageView_Editing = 0;
  PageView_DocumentHooks.Open = OpenDocument;
  PageView_DocumentHooks.Check = CheckBeforeDrawing;
  Viewer_PageHooks.Rescan_View = RescanView;
  g_pageViewGoto = Goto_Label_Hook;
  Viewer_PageHooks.Goto_Label = GotoLabel;
  Vistrel_UsePageViewSet(Viewer_PageViewSet());
}

}  // namespace vistrel
