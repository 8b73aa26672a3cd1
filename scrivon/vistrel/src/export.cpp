// The viewer's output of pages: the vector writer's PDF and SVG, the screen driver's PNG images.
#include "vistrel/export.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvisearch.h"
#include "dvi/dvisetup.h"
#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "platform/drawctx.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "psgraph/pspage.h"
#include "pskernel/psdict.h"
#include "pskernel/pskernel.h"
#include "pskernel/psstack.h"
#include "pskernel/psmessage.h"
#include "pskernel/psrestrict.h"
#include "texview/exportjob.h"
#include "texview/labels.h"
#include "texview/outline.h"
#include "vistrel/documents.h"

namespace vistrel {

namespace {

// CollectTargets gets no argument, so the document reaches it through this pointer. Export_Pages
// sets it together with PDFWrite_CollectTargets and clears both at the end.
DVI_Document* g_targets = nullptr;
void CollectTargets() {
  if (g_targets) Collect_Targets(g_targets);
}

bool Ready(DVI_Document* doc, int* first, int* last, std::string* error) {
  if (!doc) return *error = "no document is open", false;
  if (GC.Dev) return *error = "the graphics state is busy (a page is being drawn)", false;
  // Must come before doc->pages is read: a changed file is scanned again here, which can alter the
  // page count or set it to 0.
  if (!Check_Document(doc)) return *error = Document_Problem(doc), false;
  if (*last <= 0 || *last > doc->pages) *last = doc->pages;
  if (*first < 1) *first = 1;
  if (doc->pages < 1 || *first > *last) {
    char text[96];
    snprintf(text, sizeof text, "the document has no page %d (%d pages)", *first, doc->pages);
    return *error = text, false;
  }
  return true;
}

// The paper of the document in points (a letter page when it names none).
void Prepare(DVI_Document* doc, double* width, double* height) {
  *width = 612, *height = 792;
  Export_PrepareDocument(doc, width, height, false);
}

}  // namespace

// Makes the file name for page n. A "%d" is replaced even for a single page; without one, several
// pages get the number before the extension, so "out.png" gives "out-3.png", and so does plain
// "out".
std::string Image_Name(const std::string& out, int n, bool several) {
  const size_t at = out.find("%d");
  if (at != std::string::npos) return out.substr(0, at) + std::to_string(n) + out.substr(at + 2);
  if (!several) return out;
  const size_t dot = out.rfind('.');
  const size_t slash = out.rfind('/');
  // A dot before the last slash belongs to a folder: "a.b/page" has no extension and becomes
  // "a.b/page-3.png".
  const bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (ext ? out.substr(0, dot) : out) + "-" + std::to_string(n) + (ext ? out.substr(dot) : std::string(".png"));
}

// Writes the range as one document and returns 1, or 0 with a text in error. Once StartDoc has
// been tried, every path runs to the end of the function, where the device and the hooks are
// cleared.
int Export_Pages(DVI_Document* doc, int first, int last, const std::string& out, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!Ready(doc, &first, &last, error)) return 0;
  Export_BaseStacks stacks;
  static bool installed = false;
  if (!installed) {
    PDFWrite_Install();
    // The writer's links and contents read the page view's labels and outline.
    PDFWrite_PageView.label_page = Find_Label_Page;
    PDFWrite_PageView.outline_root = Outline_Root;
    PDFWrite_LoadProlog();
    installed = true;
  }
  const size_t dot = out.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : out.substr(dot);
  // The extension alone decides, in upper or lower case: ".svg" gets 0, anything else, or none,
  // gets 9.
  setdevparam("PDF", "PDF_Compression", strcasecmp(ext.c_str(), ".svg") == 0 ? 0 : 9);
  double width, height;
  Prepare(doc, &width, &height);
  PS_message("INFO: Export - ", out.c_str());
  GC_Reset(&PDFWrite_Driver, 0x000000, 0xFFFFFF);
  DVI_RunHeaders(doc);
  PageRange* r = PDFWrite_PageNumbers();
  *r = {-1, -1, -1, -1, -1};
  // StartDoc sees the whole document, 1 to doc->pages. The chosen pages replace it afterwards,
  // counted from 0: pages 3..5 are stored as 2 and 4.
  r->First = 1, r->Last = doc->pages;
  g_targets = doc;
  PDFWrite_CollectTargets = CollectTargets;
  GC.Dev = &PDFWrite_Driver;
  bool ok = PDFWrite_Driver.StartDoc(out.c_str(), doc->pages) != 0;
  if (!ok) *error = "the output cannot be started: " + out;
  *r = {first - 1, -1, -1, -1, last - 1};
  const PageStyle style{{1, 0, 0, -1, 0, 0}, 0x000000, 0xFFFFFF};
  for (int index = first - 1; ok && index < last; index++) {
    PageHost_OwnPage(&PDFWrite_Driver, style);
    r->CurrentOwn = index;
    // Whole points, cut and not rounded: a width of 595.28 gives 595.
    int extent[2] = {static_cast<int>(width), static_cast<int>(height)};
    if (!GC.Dev->BeginPage(index, 1.0f, nullptr, extent)) {
      *error = "a page could not be begun";
      ok = false;
      break;
    }
    DVI_DrawHostPage(doc, index);
    PS_flushconsole();
    // Enter and Leave must stay paired, so a failure is kept in ok and the loop ends at its own
    // test.
    PS_EnterUntrusted();
    if (!GC.Dev->EndPage()) ok = false, *error = "a page could not be written";
    PS_LeaveUntrusted();
  }
  if (GC.Dev) {
    PS_EnterUntrusted();
    // Runs after a failed page too, while a device is set. Its own failure is reported only if
    // nothing failed before, so the first error text survives.
    if (!PDFWrite_Driver.EndDoc() && ok) ok = false, *error = "the output could not be finished: " + out;
    PS_LeaveUntrusted();
  }
  PS_flushconsole();
  GC_ClearDevice();
  PDFWrite_CollectTargets = nullptr;
  g_targets = nullptr;
  return ok ? 1 : 0;
}

// Draws each page into a new image and writes it as its own PNG file. The first failure ends the
// loop; images written before it stay on disk.
int Save_PageImages(DVI_Document* doc, int first, int last, double dpi, const std::string& out, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(dpi >= 1 && dpi <= 4800)) return *error = "the resolution lies outside 1 .. 4800", 0;
  if (!Ready(doc, &first, &last, error)) return 0;
  Export_BaseStacks stacks;
  double width, height;
  Prepare(doc, &width, &height);
  // Four times the image's resolution, 600 for 150 dpi. The setting outlives this call, so the end
  // of the function puts it at 600.
  DVI_SetBitmapResolution(4 * dpi);
  // Points are 72 to the inch: a letter page at 150 dpi is 612 * 150 / 72 = 1275 pixels wide and
  // 1650 high.
  const int pw = static_cast<int>(std::lround(width * dpi / 72.0));
  const int ph = static_cast<int>(std::lround(height * dpi / 72.0));
  Win32_Driver.device = "Display";
  GC_Reset(&Win32_Driver, 0x000000, 0xFFFFFF);
  DVI_RunHeaders(doc);
  // As pixel renderers of DVI pages draw: the page one pixel lower.
  const PageStyle style{{1, 0, 0, -1, 0, static_cast<float>(-1000.0 / dpi)}, 0x000000, 0xFFFFFF};
  int ok = 1;
  for (int index = first - 1; ok && index < last; index++) {
    platform::DrawTarget* surface = platform::Draw_NewImage(pw, ph, 0xFFFFFF);
    if (!surface) {
      *error = "no image of " + std::to_string(pw) + "x" + std::to_string(ph) + " pixels";
      ok = 0;
      break;
    }
    Win32_Driver.Attach(surface);
    PageHost_OwnPage(&Win32_Driver, style);
    int extent[2] = {pw, ph};
    GC.Dev->BeginPage(index + 1, 1.0f, nullptr, extent);
    DVI_DrawHostPage(doc, index);
    GC.Dev->EndPage();
    PS_flushconsole();
    // The number is the page's place in the document, not in the range: pages 3..4 give "-3" and
    // "-4".
    const std::string name = Image_Name(out, index + 1, last > first);
    std::string why;
    if (!platform::Draw_WritePNG(surface, name.c_str(), &why)) {
      *error = "cannot write " + name + ": " + why;
      ok = 0;
    }
    // The driver lets go of the surface before it is freed; a failed write passes through here as
    // well.
    Win32_Driver.Attach(nullptr);
    platform::Draw_Free(surface);
  }
  GC_ClearDevice();
  DVI_SetBitmapResolution(600);
  return ok;
}

}  // namespace vistrel
