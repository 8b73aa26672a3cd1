// The page view's output: export of pages through the vector writer's "PDF" and "SVG" devices,
// printing through the screen driver's "Printer", page images with their link areas, the inline
// pictures of the graphics module on the GUI library's image reader, and the clipboard tools.
#include "viewexport.h"

#include <cairo.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/image.h>

#include "Parvex.h"
#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvisearch.h"
#include "dvi/dvisetup.h"
#include "dvi/dviview.h"
#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/svgmarks.h"
#include "platform/drawctx.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "psgraph/pspage.h"
#include "psgraph/pswin32.h"
#include "pskernel/psdict.h"
#include "pskernel/pserrors.h"
#include "pskernel/psfile.h"
#include "pskernel/psmessage.h"
#include "pskernel/psrestrict.h"
#include "pskernel/psstack.h"
#include "shell/download.h"
#include "shell/shell.h"
#include "texview/exportjob.h"
#include "texview/labels.h"
#include "texview/outline.h"
#include "texview/pagesource.h"
#include "texview/pagestops.h"
#include "texview_window.h"
#include "viewnav.h"

namespace {

// The operators return an int, 0 for success, so a PS_Errors value passes through here on its way
// out.
int Err(uint32_t e) { return static_cast<int>(e); }
// Top(0) is the topmost operand and Top(1) the one under it. The depth isn't checked, and the
// pointer leads into the stack itself, so a caller copies what it needs before it drops or pushes
// anything.
PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
std::string Text(const PSObject* s) { return std::string(reinterpret_cast<const char*>(s->value.bytes), s->length); }

void Log(const char* prefix, const char* text, int level) {
  const std::string joined = std::string(prefix ? prefix : "") + (text ? text : "");
  TNSMessage(PS_programprefix(), joined.c_str(), level);
}

// Set from the moment a job has passed its checks until its JobEnd goes. It covers the stretch in
// which GC.Dev is still null, so a second job started from the first is refused there as well.
bool g_exporting = false;
// The areas of the last page image, in pixels of the saved file. App_SavePage clears and refills
// the list, so a reference from PageImage_Links shows the new areas after the next save.
std::vector<PageImageLink> g_links;
int g_linksPage = -1;

// The link areas of a page image: the screen driver takes the page's links while the image is
// drawn, each area in the driver's units (thousandths of an inch) turned into the image's pixels.
struct LinkRecorder {
  // Pixels per thousandth of an inch; sy is negative because the driver's y runs the other way
  // from the image's rows.
  double sx = 1, sy = 1;
  std::string target;
} g_recorder;

// Keeps the target for the areas that follow, as RecordDest falls back on it when it is given
// none.
int RecordLinkBegin(const char* target) {
  g_recorder.target = target ? target : "";
  return 1;
}
int RecordLinkEnd() { return 1; }
// With sx 0.144 and sy -0.144 the point (1000, -2000) becomes pixel (144, 288). The sign of sy
// swaps top and bottom, hence the sorting of the corners. Areas beyond PAGEIMAGE_LINKS are dropped
// while the driver still hears success, so the drawing goes on.
int RecordDest(int x0, int y0, int x1, int y1, const char* target, const char*) {
  if (g_links.size() >= PAGEIMAGE_LINKS) return 1;
  const int ax = static_cast<int>(std::lround(x0 * g_recorder.sx)), bx = static_cast<int>(std::lround(x1 * g_recorder.sx));
  const int ay = static_cast<int>(std::lround(y0 * g_recorder.sy)), by = static_cast<int>(std::lround(y1 * g_recorder.sy));
  // Position -1 goes with a text of its own; areas without text are looked up by their position in
  // Op_PageImageLinksForAll.
  PageImageLink l{3, 0, -1, std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by), {}};
  l.text = "html:<a href=\"" + std::string(target ? target : g_recorder.target.c_str()) + "\">";
  g_links.push_back(l);
  return 1;
}

// The view's page size as the default paper of the document.
void Prepare(DVI_Document* doc, double* width, double* height) {
  *width = PageSize[0], *height = PageSize[1];
  Export_PrepareDocument(doc, width, height, true);
}

// App_Export calls this before JobEnd copies PDFWrite_Params, so that whatever the installation
// sets there survives the end of the first job.
void InstallWriter() {
  static bool installed = false;
  if (installed) return;
  PDFWrite_Install();
  PDFWrite_LoadProlog();
  installed = true;
}

DVI_Document* g_targets = nullptr;
// The writer's hook takes no argument, so the document reaches it through g_targets. JobEnd clears
// both together.
void CollectTargets() {
  if (g_targets) Collect_Targets(g_targets);
}

// Plain TeX numbers front matter with negative counts, so page -3 answers to 3 here. A document
// without counts is numbered by position from 1.
int Count0(const DVI_Document* doc, int i) { return doc->count0 ? std::abs(doc->count0[i]) : i + 1; }

// The job's progress dialog: opened once the job has run a quarter of a second (a short job
// shows none), then told at most ten times a second; its first and last steps always.  Each
// step of the dialog repaints it, which costs more than a page of the export.  While the job
// lives, the lines the writer gives the shell's dialog itself (one a font) pass through the same
// gate: a line that found no dialog would open one at once.
class JobProgress {
 public:
  // The old hook is saved in the initialiser, before the body puts Relay in its place. There is
  // one current_, so two of these must not live at once.
  JobProgress() : forward_(GUI_Fetch.ProgressMessage) {
    current_ = this;
    GUI_Fetch.ProgressMessage = Relay;
  }
  // A copy's destructor would put the hook back and close the dialog a second time.
  JobProgress(const JobProgress&) = delete;
  JobProgress& operator=(const JobProgress&) = delete;
  void Title(const std::string& title) { title_ = title; }
  // Whether the step reached the dialog.
  bool Step(const char* text, int value, bool always = false) {
    const auto now = std::chrono::steady_clock::now();
    // "always" lifts just the tenth-of-a-second limit, not the opening delay. Plain steps at 100,
    // 260, 300 and 370 ms give: held back, dialog opened and told, held back, told. If the dialog
    // does not open, the next step tries again.
    if (!open_) {
      if (now - start_ < std::chrono::milliseconds(250)) return false;
      open_ = Start_Progress(title_.c_str()) != 0;
      if (!open_) return false;
    } else if (!always && now - last_ < std::chrono::milliseconds(100)) {
      return false;
    }
    // The time moves on only with a step that is shown, so a quick run of held steps cannot put
    // off the next one for ever.
    last_ = now;
    // This must go through the saved pointer: GUI_Fetch.ProgressMessage is Relay by now and would
    // call Step again.
    if (forward_) forward_(text, value);
    return true;
  }
  ~JobProgress() {
    GUI_Fetch.ProgressMessage = forward_;
    current_ = nullptr;
    if (open_) End_Progress();
  }

 private:
  // A line the gate holds back is still logged, as the dialog would have logged it.
  static int Relay(const char* text, int value) {
    if (current_ && !current_->Step(text ? text : "", value)) Shell_Log("Progress: ", text ? text : "", 3);
    return 0;
  }
  static inline JobProgress* current_ = nullptr;
  int (*forward_)(const char*, int);
  std::string title_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
  bool open_ = false;
};

// A job's flags set every parameter of the writer that "AllFlags" holds: all of them come back
// after the job, so that the next export is not made with this one's choices.
struct JobEnd {
  // The copy is taken when the object is made, so a JobEnd has to stand before the first
  // setdevparam of its job. Its destructor then covers every return, the failing ones included.
  PDFWriteParams params = PDFWrite_Params;
  ~JobEnd() {
    PDFWrite_Params = params;
    PDFWrite_CollectTargets = nullptr;
    g_targets = nullptr;
    GC_ClearDevice();
    g_exporting = false;
  }
};

// The case of the letters does not count, so "PAGE.PNG" has the extension ".png". The length is
// compared first, as a shorter name would put the start of the comparison before the string.
bool HasExtension(const std::string& file, const char* ext) {
  const size_t n = strlen(ext);
  return file.size() >= n && strcasecmp(file.c_str() + file.size() - n, ext) == 0;
}

}  // namespace

void Display_Paint(TeXView* view, platform::DrawTarget* out, int width, int height);

bool PageView_Exporting() { return g_exporting; }
const std::vector<PageImageLink>& PageImage_Links() { return g_links; }

// ---- Export ----------------------------------------------------------------------------------------

int App_Export(TeXView* view, int from, int to, int flags, const char* device, const char* out) {
  DVI_Document* doc = view ? view->Document() : nullptr;
  if (!doc || doc->pages <= 0) return 0;
  const std::string file = out ? out : "";
  // The graphics state is a single global one, so a job cannot begin while another, or a page
  // being painted, holds a device.
  if (GC.Dev || g_exporting) {
    Log("ERROR: Export document error - ", "GC is already locked ...", 5);
    Log("ERROR: Saving file: ", file.c_str(), 5);
    return 0;
  }
  InstallWriter();
  // These three end in reverse order: the progress hook is put back first, then the writer's
  // parameters and the device, and the stacks last.
  Export_BaseStacks stacks;
  JobEnd end;
  JobProgress progress;
  g_exporting = true;
  char text[600];
  snprintf(text, sizeof text, "FromPage=%d, ToPage=%d, Flags=0x%x, Device='%s', out='%s'", from, to, flags,
           device ? device : "", file.c_str());
  Log("INFO: App_Export - ", text, 2);
  if (flags) setdevparam("PDF", "AllFlags", flags);
  // Read after the flags are set, so that a numbering choice made by them counts for this job.
  // When true, from and to are positions starting at 1; otherwise they are compared with the
  // pages' count0 numbers.
  const bool physical = PDFWrite_Params.NumberByPosition || !doc->count0;
  // With from, to and flags all zero the caller leaves the range to the driver, as App_Print does.
  // Such a job takes its range after StartDoc and shows no message box when it fails.
  const bool ranged = from || to || flags;
  // Returns 0, so that a failing path can report and leave in one statement.
  auto fail = [&](const char* caption) {
    if (caption && ranged) platform::MessageBox(device ? device : "", caption, 0, 0, platform::IconError);
    Log("ERROR: Print/Export Job ended with an error", "", 5);
    return 0;
  };

  OutputDriver* driver = Dev_Select(device ? device : "");
  if (!driver) return fail("Can't find output device");
  const bool svg = driver == &PDFWrite_Driver && driver->device && strcasecmp(driver->device, "SVG") == 0;
  if (svg) {
    // SVG pages are text unless the file asks for the compressed form.
    setdevparam("PDF", "PDF_Compression", HasExtension(file, ".svgz") ? 9 : 0);
  }
  if (ranged) {
    snprintf(text, sizeof text, "Exporting %s", device);
    progress.Title(text);
  }
  double width, height;
  Prepare(doc, &width, &height);
  GC_Reset(driver, 0x000000, 0xFFFFFF);
  DVI_RunHeaders(doc);

  // The range the driver may offer (the printer's dialog), then the document.
  PageRange* r = driver->pageRange;
  const int pages = doc->pages;
  const int current = std::clamp(view->Document() == doc ? TeX_View.page : 0, 0, pages - 1);
  if (r) {
    *r = {-1, -1, -1, -1, -1};
    if (physical) {
      r->First = 1, r->Current = current + 1, r->Last = pages;
    } else {
      // The counts need not rise through the document, so the whole of it is searched. Counts -1,
      // -2, 1, 2, 3 give First 1 and Last 3.
      int lo = INT_MAX, hi = INT_MIN;
      for (int i = 0; i < pages; i++) lo = std::min(lo, Count0(doc, i)), hi = std::max(hi, Count0(doc, i));
      r->First = lo, r->Last = hi, r->Current = Count0(doc, current);
    }
  }
  if (driver == &PDFWrite_Driver) {
    // The writer takes the labels' pages, the outline and the link targets from this view.
    PDFWrite_PageView.label_page = Find_Label_Page;
    PDFWrite_PageView.outline_root = Outline_Root;
    g_targets = doc;
    PDFWrite_CollectTargets = CollectTargets;
  }
  // GC.Dev is set before StartDoc and must be null again on each way out, or the next job would be
  // refused as locked.
  GC.Dev = driver;
  if (!driver->StartDoc(file.c_str(), pages)) {
    GC.Dev = nullptr;
    return fail("Can't initialize device.");
  }
  // The range is read here and not earlier because the driver may change its PageRange during
  // StartDoc.
  if (!ranged) {
    if (r) {
      from = r->First, to = r->Last;
    } else {
      getdevparam(device, "FromPage", &from);
      getdevparam(device, "ToPage", &to);
    }
    progress.Title("Printing ...");
    snprintf(text, sizeof text, "Printing FromPage=%d, ToPage=%d, ...", from, to);
    Log("INFO: ", text, 2);
  }

  // The pages in range.
  std::vector<int> chosen;
  // With 10 pages, 8 to 20 becomes 8 to 10, that is indices 7, 8 and 9. A range turned round, 5 to
  // 3, gives page 5 alone, and 12 to 20 gives no page, as the loop also stops at the page count.
  if (physical) {
    from = std::max(from, 1);
    to = std::max(std::min(to, pages), from);
    for (int i = from; i <= to && i <= pages; i++) chosen.push_back(i - 1);
  } else {
    // The ends may come in either order, and each page whose number lies between them is taken,
    // repeated numbers too. For counts -1, -2, 1, 2, 3 the range 1 to 2 chooses indices 0, 1, 2
    // and 3.
    const int lo = std::min(from, to), hi = std::max(from, to);
    for (int i = 0; i < pages; i++)
      if (Count0(doc, i) >= lo && Count0(doc, i) <= hi) chosen.push_back(i);
  }
  const int n = static_cast<int>(chosen.size());
  // From here the fields change their meaning: they no longer hold page numbers but indices into
  // the document counted from 0, with -1 for an empty choice.
  if (r) {
    r->First = n ? chosen.front() : -1;
    r->Last = n ? chosen.back() : -1;
    r->Current = r->FirstOwn = r->CurrentOwn = -1;
  }

  // The pages, and what the writer runs at their ends and at the document's, are the document's.
  bool ok = true;
  const PageStyle style{{1, 0, 0, -1, 0, 0}, 0x000000, 0xFFFFFF};
  DVI_View.displayMode = 0;
  // PS_LeaveUntrusted has to follow on every path, so the loop below ends by break or by ok and
  // never returns. EndDoc lies within the pair too.
  PS_EnterUntrusted();
  for (int done = 0; done < n && ok; done++) {
    const int index = chosen[done];
    // The index of the page to come after this one. For chosen pages 2 and 5 of 10 it is 5 during
    // the first and 10, the page count, during the last.
    if (r) r->CurrentOwn = done + 1 < n ? chosen[done + 1] : pages;
    snprintf(text, sizeof text, "Exporting Page %d (%d of %d) ", index, done, n);
    // The pages move the value from 100 towards 200: four pages give 100, 125, 150 and 175, and
    // "Completed." brings 200.
    progress.Step(text, 100 + 100 * done / std::max(n, 1), done == 0);
    PageHost_OwnPage(driver, style);
    int extent[2] = {static_cast<int>(width), static_cast<int>(height)};
    if (!driver->BeginPage(index, 1.0f, nullptr, extent)) {
      Log("ERROR: Export - ", "a page could not be begun", 5);
      ok = false;
      break;
    }
    // A page without a positive offset is not drawn but is still begun and ended, so the output
    // keeps its number of pages.
    if (doc->offsets && doc->offsets[index] > 0) {
      DVI_DrawHostPage(doc, index);
    } else {
      snprintf(text, sizeof text, "(%d) %d false DVIPageFault", 0, index);
      Log("WARNING: DVIPageFault ", text, 4);
    }
    PS_flushconsole();
    if (!driver->EndPage()) {
      Log("ERROR: Export - ", "a page could not be written", 5);
      ok = false;
    }
  }
  // Reached after a failed page as well: EndDoc below is called whatever ok says, since StartDoc
  // succeeded.
  progress.Step("Finishing ...", 100, true);
  // A writer that could not finish its file fails the job: nothing was exported.
  if (!driver->EndDoc()) {
    Log("ERROR: Export - the output could not be finished: ", file.c_str(), 5);
    ok = false;
  }
  PS_LeaveUntrusted();
  PS_flushconsole();
  GC.Dev = nullptr;
  if (!ok) return fail(nullptr);
  progress.Step("Completed.", 200, true);
  Log("INFO: Successgull end of print/export job.", "", 2);
  return 1;
}

// ---- Printing -----------------------------------------------------------------------------------------

namespace {

// The printer choice of the document's ".prt" file ([Printer] Printer, OutputFile, FromPage,
// ToPage); a document without one takes the configuration's, which is kept there for the next time.
std::string g_prt;
// The dialog that PrtDialog stands in for, called when the ".prt" file names neither a printer nor
// an output file.
int (*g_dialog)(Win32PrintChoice*, int, int) = nullptr;
// The choice holds bare pointers, so the strings live here to last beyond PrtDialog's return.
std::string g_printer, g_output;

// Returns 1 when choice is filled and 0 when there is no dialog or it was refused.
int PrtDialog(Win32PrintChoice* choice, int minPage, int maxPage) {
  platform::IniText ini;
  if (platform::Ini_Load(g_prt, ini)) {
    const platform::IniLine* p = platform::Ini_FindEntry(ini, "Printer", "Printer");
    const platform::IniLine* o = platform::Ini_FindEntry(ini, "Printer", "OutputFile");
    if ((p && !p->value.empty()) || (o && !o->value.empty())) {
      g_printer = p ? p->value : "";
      g_output = o ? o->value : "";
      choice->printer = g_printer.c_str();
      choice->outputFile = g_output.c_str();
      // Wide limits for a file without page entries. Each entry replaces its own end alone, and
      // one that is not a number reads as 0.
      choice->from = -32000, choice->to = 32000;
      if (const platform::IniLine* f = platform::Ini_FindEntry(ini, "Printer", "FromPage")) choice->from = atoi(f->value.c_str());
      if (const platform::IniLine* t = platform::Ini_FindEntry(ini, "Printer", "ToPage")) choice->to = atoi(t->value.c_str());
      return 1;
    }
  }
  if (!g_dialog || !g_dialog(choice, minPage, maxPage)) return 0;
  // The printer is stored in preference to the output file. The page range of the dialog is not
  // stored, so the next print takes its range from the file's own entries or the wide limits.
  if (choice->printer && *choice->printer) platform::Ini_WriteString(g_prt, "Printer", "Printer", choice->printer);
  else if (choice->outputFile && *choice->outputFile)
    platform::Ini_WriteString(g_prt, "Printer", "OutputFile", choice->outputFile);
  return 1;
}

}  // namespace

int App_Print(TeXView* view) {
  DVI_Document* doc = view ? view->Document() : nullptr;
  if (!doc || !doc->path) return 0;
  // The suffix is added to the whole name: "book.dvi" gets "book.dvi.prt".
  g_prt = std::string(doc->path) + ".prt";
  g_dialog = Win32_Hooks.Printer_Dialog;
  // The driver's own dialog must be saved before this line, and is put back after the job whether
  // it succeeded or not. Without that, PrtDialog would later find itself in g_dialog and call
  // itself.
  Win32_Hooks.Printer_Dialog = PrtDialog;
  // The zeros select the path on which the driver supplies the range.
  const int r = App_Export(view, 0, 0, 0, "Printer", g_prt.c_str());
  Win32_Hooks.Printer_Dialog = g_dialog;
  return r;
}

// ---- Page images ----------------------------------------------------------------------------------

namespace {

// The box {left, top, right, bottom} of the image saved to file, its type by the extension.
bool Save_Image(platform::DrawTarget* bitmap, const std::string& name, const int box[4], std::string* error) {
  cairo_surface_t* s = platform::Draw_Surface(bitmap);
  // Cairo may hold drawing back; the pixels are read directly below, so it has to be finished
  // first.
  cairo_surface_flush(s);
  const int left = box[0], top = box[1], cw = box[2] - box[0], ch = box[3] - box[1];
  if (HasExtension(name, ".png")) {
    platform::DrawTarget* part = platform::Draw_NewImage(cw, ch, 0xFFFFFF);
    if (!part) return *error = "no image of that size", false;
    cairo_t* cr = platform::Draw_Cairo(part);
    // The offset brings the box's top left corner to 0,0 of the new image, whose size cuts off the
    // rest.
    cairo_set_source_surface(cr, s, -left, -top);
    cairo_paint(cr);
    const bool ok = platform::Draw_WritePNG(part, name.c_str(), error);
    platform::Draw_Free(part);
    return ok;
  }
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* bits = cairo_image_surface_get_data(s);
  wxImage image(cw, ch, false);
  unsigned char* rgb = image.GetData();
  for (int y = 0; y < ch; y++) {
    // Rows are found by the stride, which may be larger than four bytes times the width. A pixel
    // is one 32-bit value, 0x336699 for red 33, green 66, blue 99, while wxImage wants the three
    // as bytes in that order.
    const auto* row = reinterpret_cast<const uint32_t*>(bits + static_cast<size_t>(y + top) * stride) + left;
    for (int x = 0; x < cw; x++, rgb += 3) {
      rgb[0] = row[x] >> 16 & 0xFF, rgb[1] = row[x] >> 8 & 0xFF, rgb[2] = row[x] & 0xFF;
    }
  }
  // Keeps the GUI library from showing its own message; the caller reports the failure through
  // error.
  wxLogNull quiet;
  if (!image.SaveFile(wxString::FromUTF8(name.c_str()))) return *error = "the image type or the file is refused", false;
  return true;
}

}  // namespace

// Finds the smallest box holding every pixel that differs from colour, gives it back in box and
// saves that part. Right and bottom lie one past the last such pixel: marks in columns 10 to 19
// and rows 5 to 8 give 10,5,20,9.
bool Save_Bitmap(platform::DrawTarget* bitmap, const char* file, uint32_t colour, int box[4], std::string* error) {
  cairo_surface_t* s = platform::Draw_Surface(bitmap);
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* bits = cairo_image_surface_get_data(s);
  // The colour comes with red in the low byte, the surface has it in the high one: 0x332211
  // becomes 0x112233.
  const uint32_t want = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);  // as 0xRRGGBB
  // left starts at the full width so that the first marked row replaces it, and top stays -1 until
  // a row is found.
  int left = w, right = 0, top = -1, bottom = 0;
  for (int y = 0; y < h; y++) {
    const auto* row = reinterpret_cast<const uint32_t*>(bits + static_cast<size_t>(y) * stride);
    int first = -1, last = -1;
    for (int x = 0; x < w; x++)
      if ((row[x] & 0xFFFFFF) != want) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    left = std::min(left, first), right = std::max(right, last + 1);
    if (top < 0) top = y;
    bottom = y + 1;
  }
  // A blank page still gives an image, of one pixel, as one of no size could not be made.
  if (top < 0) left = 0, top = 0, right = 1, bottom = 1;
  box[0] = left, box[1] = top, box[2] = right, box[3] = bottom;
  char text[96];
  snprintf(text, sizeof text, "%d,%d .. %d,%d", left, top, right, bottom);
  PS_message("Save_Bitmap: BBox: ", text);
  return Save_Image(bitmap, file ? file : "", box, error);
}

// Pages count from 0 here, while the driver's BeginPage is given page + 1. Returns 0 with an empty
// link list if the drawing surface cannot be made or the file cannot be saved.
int App_SavePage(TeXView* view, int page, float zoom, bool crop, const char* file) {
  DVI_Document* doc = view ? view->Document() : nullptr;
  if (!doc || page < 0 || page >= doc->pages) return 0;
  const std::string name = file ? file : "";
  if (GC.Dev || g_exporting) {
    Log("ERROR: Saving page error - ", "GC is already locked ...", 5);
    Log("ERROR: Saving bitmap: ", name.c_str(), 5);
    return 0;
  }
  Export_BaseStacks stacks;
  JobEnd end;
  g_exporting = true;
  Log("INFO: App_SavePage - ", name.c_str(), 2);
  Log("INFO: App_SavePage - ", "compute size of bitmap", 2);
  g_links.clear();
  g_linksPage = page;
  double W, H;
  Prepare(doc, &W, &H);
  const double ppp = view->layout.pixelsPerPoint > 0 ? view->layout.pixelsPerPoint : 1.0;
  double z = zoom;
  int bw = 1000, bh = 1000;
  if (W > 0 && H > 0) {
    // A zoom above 20 is taken as dots per inch. For 150 with W 612 and one pixel a point, z
    // becomes 150 * 612 / 72 / 612 = 2.083 and the image 1275 pixels wide, which is 8.5 inches at
    // 150. A zoom of 2 stays a factor and gives 1224.
    if (z > 20.0) z = z * W / 72.0 / std::max(1.0, std::trunc(W * ppp));
    const double fw = W * ppp * z, fh = H * ppp * z;
    // Converting a double beyond the range of int is undefined, so such a size becomes 0, which
    // the check before the allocation turns into an error.
    bw = fw >= 1 && fw < INT_MAX ? static_cast<int>(fw) : 0;
    bh = fh >= 1 && fh < INT_MAX ? static_cast<int>(fh) : 0;
  }
  Log("INFO: App_SavePage - ", "building ...", 2);
  // The paper colour: the page is painted on it, and cropping takes it for nothing.
  const uint32_t paper = Get_DVI_Color(8) ? Get_DVI_Color(8) : 0xFFFFFF;
  platform::DrawTarget* bitmap = bw > 0 && bh > 0 ? platform::Draw_NewImage(bw, bh, paper) : nullptr;
  if (!bitmap) {
    char text[96];
    snprintf(text, sizeof text, "%d x %d = %lld", bw, bh, static_cast<long long>(bw) * bh);
    Log("ERROR: Can't allocate page cache bitmap: ", text, 5);
    return 0;
  }
  Log("INFO: App_SavePage - ", "painting ...", 2);
  // The page on the screen driver's "Display", its link areas recorded after the window's.
  const int stops = DVI_View.stopCount, regions = DVI_View.regionCount;
  const double dpi = 72.0 * ppp * z;
  // The last term is one pixel in thousandths of an inch: at 144 dots per inch it is -6.94.
  const PageStyle style{{1, 0, 0, -1, 0, static_cast<float>(-1000.0 / dpi)}, 0x000000, paper};
  Win32_Driver.device = "Display";
  Win32_Driver.Attach(bitmap);
  GC_Reset(&Win32_Driver, 0x000000, paper);
  DVI_RunHeaders(doc);
  PageHost_OwnPage(&Win32_Driver, style);
  int extent[2] = {bw, bh};
  DVI_View.displayMode = 2;
  GC.Dev = &Win32_Driver;
  // A width of 612 points is 8500 units, so an image of 1224 pixels has 0.144 pixels a unit.
  g_recorder.sx = bw / std::max(1.0, std::trunc(W * 1000.0 / 72.0));
  g_recorder.sy = -bh / std::max(1.0, std::trunc(H * 1000.0 / 72.0));
  Win32_Driver.LinkBegin = RecordLinkBegin;
  Win32_Driver.AddDest = RecordDest;
  Win32_Driver.LinkEnd = RecordLinkEnd;
  if (Win32_Driver.BeginPage(page + 1, static_cast<float>(z), nullptr, extent)) {
    if (doc->offsets && doc->offsets[page] > 0) DVI_DrawHostPage(doc, page);
    Win32_Driver.EndPage();
  }
  PS_flushconsole();
  DVI_View.displayMode = 0;
  // The hooks are taken out before anything else is drawn, or the window's next paint would add
  // its links to this list. The bitmap is detached below for a like reason: it is freed further
  // down.
  Win32_Driver.LinkBegin = nullptr;
  Win32_Driver.AddDest = nullptr;
  Win32_Driver.LinkEnd = nullptr;
  Win32_Driver.Attach(nullptr);
  GC.Dev = nullptr;
  // The page view's own areas of the page (source markers), after the links.
  for (int i = regions; i < DVI_View.regionCount && g_links.size() < PAGEIMAGE_LINKS; i++) {
    // The entries from the old count on are the ones this drawing added. They carry no text, just
    // the position by which it is found later.
    const PageRegion& q = DVI_View.regions[i];
    g_links.push_back({q.kind, q.state, q.position, q.left, q.top, q.right, q.bottom, {}});
  }
  // The window's lists get their old counts back, which drops what the image's drawing appended
  // and leaves the window's own entries as they were.
  DVI_View.stopCount = stops;
  DVI_View.regionCount = regions;

  Log("INFO: App_SavePage - ", "saving ...", 2);
  std::string why;
  int box[4] = {0, 0, bw, bh};
  // Without cropping the whole page is saved, of the type its extension names as well.
  const bool saved = crop ? Save_Bitmap(bitmap, name.c_str(), paper, box, &why) : Save_Image(bitmap, name, box, &why);
  platform::Draw_Free(bitmap);
  if (!saved) {
    // The page was not saved: the caller hears of it, the link list is not the file's.
    Log("ERROR: Saving bitmap: ", (name + " - " + why).c_str(), 5);
    g_links.clear();
    return 0;
  }
  Log("INFO: App_SavePage - ", "shift rectangles ...", 2);
  if (crop && !g_links.empty()) {
    char text[96];
    snprintf(text, sizeof text, "Shift Links: %d,%d .. %d,%d", box[0], box[1], box[2], box[3]);
    PS_message("SavePageImage: ", text);
    // The areas were recorded for the whole page; with a box starting at 40,30 an area at 72,144
    // moves to 32,114. They are shifted but not clipped to the box.
    for (PageImageLink& l : g_links) l.x0 -= box[0], l.x1 -= box[0], l.y0 -= box[1], l.y1 -= box[1];
  }
  Log("INFO: App_SavePage - ", "End.", 2);
  return 1;
}

// ---- The clipboard tools ------------------------------------------------------------------------------

std::u16string Selected_Text(TeXView* view) {
  // Walks the stop points from first up to, but not including, last. Either order of the ends is
  // accepted, and the range is held within the page's list.
  std::u16string out;
  int first = 0, last = 0;
  if (!view || !PageView_Selection(&first, &last)) return out;
  const PageStops& s = Page_Stops;
  if (first > last) std::swap(first, last);
  for (int i = std::max(first, 0); i < last && i < s.count; i++) {
    const StopPoint& p = s.stops[i];
    if (p.code == SP_NOCHAR) {
      const StopPoint* n = i + 1 < s.count ? &s.stops[i + 1] : nullptr;
      const bool sameLine = n && n->y - n->width <= p.y;  // its top not below this baseline
      // A run's end point and the blank's virtual point stand for one blank; a line end takes
      // the blank before it.
      if (sameLine) {
        // No blank is added at the start of the text or of a line, nor after another blank.
        if (!out.empty() && out.back() != u' ' && out.back() != u'\n') out += u' ';
      } else {
        while (!out.empty() && out.back() == u' ') out.pop_back();
        // Line ends that follow each other directly become one. The page's last stop point has no
        // successor and so counts as a line end.
        if (out.size() < 2 || out.compare(out.size() - 2, 2, u"\r\n") != 0) out += u"\r\n";
      }
      continue;
    }
    // Codes from SP_BOX on stand for no character and add nothing to the text.
    if (p.code >= SP_BOX) continue;
    const char16_t c = static_cast<char16_t>(CharMap[p.code & 0xFF]);
    char16_t letters[3];
    // A ligature comes back as its separate letters, up to three as for ffi; with a count of 0 the
    // character is added as it is.
    const int k = Expand_Ligature(c, letters);
    if (k > 0)
      out.append(letters, static_cast<size_t>(k));
    else
      out += c;
  }
  return out;
}

int Copy_SelectedText_To_Clipboard(TeXView* view) {
  if (!view || !view->selection_) return 0;
  const std::u16string text = Selected_Text(view);
  wxString value;
  for (char16_t c : text) value += wxUniChar(static_cast<unsigned>(c));
  if (!wxTheClipboard->Open()) {
    platform::MessageBox("Clipboard Locked by another application.\n Try again later.", "Scrivon - Copy Tool - Error", 0,
                         0, platform::IconError);
    return 0;
  }
  // The clipboard owns the data object from here on, so it must not be deleted.
  wxTheClipboard->SetData(new wxTextDataObject(value));
  // Asks for the text to stay available after the program has ended.
  wxTheClipboard->Flush();
  wxTheClipboard->Close();
  platform::MessageBox("The selected text has been copied into the Clipboard.", "Scrivon - Copy Tool", 0, 0,
                       platform::IconInformation);
  return 1;
}

int Snapshot_Tool(TeXView* view, int x, int y, int w, int h) {
  // A rectangle without height copies and shows nothing.
  if (!view || w < 1 || h < 1) return 0;
  platform::DrawTarget* image = platform::Draw_NewImage(w, h, 0xFFFFFF);
  if (!image) {
    platform::MessageBox("Capturing Bitmap can't be created.\n Try to select more narrow area.",
                         "Scrivon - Snapshot Tool - Error", 0, 0, platform::IconError);
    return 0;
  }
  // The window's pixels come from a paint of the window off the screen, from the page surfaces
  // (a GTK 3 window cannot be read back).
  const wxSize client = view->GetClientSize();
  platform::DrawTarget* whole = platform::Draw_NewImage(std::max(client.x, 1), std::max(client.y, 1), 0xFFFFFF);
  if (whole) {
    Display_Paint(view, whole, client.x, client.y);
    cairo_t* cr = platform::Draw_Cairo(image);
    // The negative offset brings the chosen corner to 0,0; parts of the rectangle outside the
    // window stay white.
    cairo_set_source_surface(cr, platform::Draw_Surface(whole), -x, -y);
    cairo_paint(cr);
    platform::Draw_Free(whole);
  }
  cairo_surface_t* s = platform::Draw_Surface(image);
  cairo_surface_flush(s);
  wxImage picture(w, h, false);
  unsigned char* rgb = picture.GetData();
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* bits = cairo_image_surface_get_data(s);
  for (int j = 0; j < h; j++) {
    const auto* row = reinterpret_cast<const uint32_t*>(bits + static_cast<size_t>(j) * stride);
    for (int i = 0; i < w; i++, rgb += 3) rgb[0] = row[i] >> 16 & 0xFF, rgb[1] = row[i] >> 8 & 0xFF, rgb[2] = row[i] & 0xFF;
  }
  platform::Draw_Free(image);
  if (!wxTheClipboard->Open()) {
    platform::MessageBox("Clipboard Locked by another application.\n Try again later.", "Scrivon - Snapshot Tool - Error",
                         0, 0, platform::IconError);
    return 0;
  }
  wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(picture)));
  wxTheClipboard->Flush();
  wxTheClipboard->Close();
  platform::MessageBox("The selected area has been copied into the Clipboard.", "Scrivon - Snapshot Tool", 0, 0,
                       platform::IconInformation);
  return 1;
}

// ---- Inline pictures ------------------------------------------------------------------------------

namespace {

// The one picture held between a load and the calls that measure and paint it. With mask set,
// pixels of the colour mr, mg, mb are left unpainted.
struct Picture {
  wxImage image;
  bool mask = false;
  unsigned char mr = 0, mg = 0, mb = 0;
} g_picture;

// Returns null on success and otherwise the text of the error.
const char* LoadPicture(const char* path) {
  std::string p = path ? path : "";
  if (p.empty()) return "No such file";
  // The path is made absolute first, so that the access check and the reading that follows concern
  // the same name.
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  // A document's picture is read only where its run may read.
  if (PS_CheckFileAccess(p.c_str(), 0)) return "No such file";
  if (!wxFileExists(wxString::FromUTF8(p.c_str()))) return "No such file";
  wxImage image;
  {
    wxLogNull quiet;
    if (!image.LoadFile(wxString::FromUTF8(p.c_str()), wxBITMAP_TYPE_ANY) || !image.IsOk()) {
      // A file that cannot be decoded also drops the picture loaded before it, whereas the
      // refusals above leave that one in place.
      g_picture = Picture{};
      return "Image was not loaded";
    }
  }
  g_picture = Picture{};
  const bool alpha = image.HasAlpha();
  // A partly transparent pixel cannot be kept by a colour mask: alpha below 128 becomes fully
  // transparent, the rest opaque. HasMask is asked after this, as the conversion creates the mask.
  if (alpha) image.ConvertAlphaToMask(128);
  g_picture.mask = image.HasMask();
  if (g_picture.mask) {
    g_picture.mr = image.GetMaskRed(), g_picture.mg = image.GetMaskGreen(), g_picture.mb = image.GetMaskBlue();
  }
  char text[128];
  snprintf(text, sizeof text, "Image width=%d, height=%d, Alpha=%d, Mask=%d", image.GetWidth(), image.GetHeight(),
           alpha ? 1 : 0, g_picture.mask ? 1 : 0);
  Log("INFO: Load_Picture - ", text, 2);
  g_picture.image = image;
  return nullptr;
}

int PictureSize(int* width, int* height) {
  if (!g_picture.image.IsOk()) return 0;
  if (width) *width = g_picture.image.GetWidth();
  if (height) *height = g_picture.image.GetHeight();
  return 1;
}

// The picture's top left corner at the current point, its width by height in user space (a
// negative height, as the size gives it, runs down the page's y-up space).
void PlayPicture(float x, float y, float width, float height) {
  if (!g_picture.image.IsOk()) return;
  float ux = x, uy = y;
  // The point arrives in device space, while the program below runs under the current matrix and
  // needs it in user space.
  Matrix_ITransform(GC.CTM, &ux, &uy);
  char text[160];
  snprintf(text, sizeof text, "Image x=%g(%g), y=%g(%g), width=%g, height=%g", ux, x, uy, y, width, height);
  Log("INFO: Play_Picture - ", text, 2);
  if (!GC.Dev) return;
  const int w = g_picture.image.GetWidth(), h = g_picture.image.GetHeight();
  const size_t bytes = static_cast<size_t>(w) * h * 3;
  int slot = -1;
  const bool stream = bytes <= INT_MAX &&
                      PS_stringfile(g_picture.image.GetData(), static_cast<int>(bytes), &slot) == 0;
  char program[512];
  if (stream) {
    PS_pushinroom(PS_fileobject(slot));
    char mask[64] = "";
    if (g_picture.mask) snprintf(mask, sizeof mask, "/MaskColor [%d %d %d] ", g_picture.mr, g_picture.mg, g_picture.mb);
    // The program takes the file object from the stack as .picdata. Image type 4 leaves out the
    // pixels of the mask colour, type 1 paints them all; gsave and grestore keep the matrix and
    // colour space of the caller.
    snprintf(program, sizeof program,
             "/.picdata exch def gsave %g %g translate %g %g scale /DeviceRGB setcolorspace "
             "<< /ImageType %d /Width %d /Height %d /BitsPerComponent 8 /Decode [0 1 0 1 0 1] "
             "/ImageMatrix [%d 0 0 %d 0 0] /DataSource .picdata %s>> image grestore",
             ux, uy, width, -height, g_picture.mask ? 4 : 1, w, h, w, h, mask);
  }
  // The depth without the file object pushed above. Cutting back to it removes whatever a program
  // that stopped halfway has left.
  const int before = PS_VStackCount - (stream ? 1 : 0);
  int r = stream ? PS_exec_String(program) : -1;
  if (stream) PS_closefile(slot);
  PS_cutdepth(before);
  if (r != 0) {
    // A picture that cannot be painted is replaced by a red box of its width and height, so its
    // place on the page remains visible.
    Log("ERROR: Play_Pictureay - can't recharge PS_image", "", 5);
    snprintf(program, sizeof program, "gsave 1 0 0 setrgbcolor %g %g moveto %g 0 rlineto 0 %g rlineto %g 0 rlineto closepath fill grestore",
             ux, uy, width, height, -width);
    PS_exec_String(program);
    PS_cutdepth(before);
  }
}

}  // namespace

void Install_Picture_Services() {
  PSGraph_Services.Load_Picture = LoadPicture;
  PSGraph_Services.Picture_Size = PictureSize;
  PSGraph_Services.Play_Picture = PlayPicture;
}

// ---- The rows ------------------------------------------------------------------------------------------

namespace {

// Declares view and leaves the operator when there is no window, so it fits only functions
// returning int. It comes before operands are dropped, which leaves them in place on the error.
#define NEED_VIEW()              \
  TeXView* view = wxTheView;     \
  if (!view) return Err(PS_Errors.nowindow)

// A zero byte inside the string would end the name early for the C calls, so such a string is
// refused, as are an empty one and one that leaves no room for the terminator within PATH_MAX.
bool FileName(const PSObject* s, std::string* out) {
  if (s->length == 0 || s->length >= PATH_MAX || memchr(s->value.bytes, 0, s->length)) return false;
  *out = Text(s);
  return true;
}

// From the bottom the operands are from, to, flags, one that is dropped unread, and the file name.
// A failed export is no PostScript error: it pushes false.
int Generate(const char* device) {
  NEED_VIEW();
  std::string file;
  if (!FileName(Top(0), &file)) return Err(PS_Errors.rangecheck);
  const int from = Top(4)->value.i, to = Top(3)->value.i, flags = Top(2)->value.i;
  PS_drop(5);
  PS_pushbool(App_Export(view, from, to, flags, device, file.c_str()));
  return 0;
}

}  // namespace

int Op_CopySelectedText(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  Log("ERROR: ", "'TeXView::Copy_SelectedText_To_Clipboard' is untexted function.", 5);
  Copy_SelectedText_To_Clipboard(view);
  return 0;
}

int Op_Print(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  App_Print(view);
  return 0;
}

int Op_PrintSetup(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  (void)view;
  setdevparam("Printer", "PrintSetup", 0);
  return 0;
}

int Op_GeneratePDF(PSExecFrame*, const PSObject*) { return Generate("PDF"); }
int Op_GenerateSVG(PSExecFrame*, const PSObject*) { return Generate("SVG"); }

// From the bottom: flags, x offset, y offset, height, bar colour, button colour. The colours are
// cut to 24 bits, the other values are stored as given.
int Op_SetSVGBarProps(PSExecFrame*, const PSObject*) {
  SVGBar.flags = Top(5)->value.i;
  SVGBar.x_offset = Top(4)->value.i;
  SVGBar.y_offset = Top(3)->value.i;
  SVGBar.height = Top(2)->value.i;
  SVGBar.bar_color = static_cast<uint32_t>(Top(1)->value.i) & 0xFFFFFF;
  SVGBar.button_color = static_cast<uint32_t>(Top(0)->value.i) & 0xFFFFFF;
  PS_drop(6);
  return 0;
}

// From the bottom: page, scale, crop and file name. Nothing is pushed, so the program does not
// learn of a save that failed.
int Op_SavePageImage(PSExecFrame*, const PSObject*) {
  NEED_VIEW();
  std::string file;
  if (!FileName(Top(0), &file)) return Err(PS_Errors.rangecheck);
  const int page = Top(3)->value.i;
  const float scale = Top(2)->value.r;
  const bool crop = Top(1)->value.i != 0;
  PS_drop(4);
  App_SavePage(view, page, scale, crop, file.c_str());
  return 0;
}

int Op_PageImageLinksForAll(PSExecFrame* frame, const PSObject*) {
  // Both operands are copied because dropping them gives their stack places to the values pushed
  // below.
  const PSObject buffer = *Top(0);
  const PSObject proc = *Top(1);
  // The texts go into the caller's string: it must be writable, and it is never written past.
  if (buffer.tag & PS_NOWRITE) return Err(PS_Errors.invalidaccess);
  PS_drop(2);
  const int count = PS_VStackCount;
  DVI_Document* doc = wxTheView ? wxTheView->Document() : nullptr;
  // The walk uses its own copy, as the procedure may save another page image and so refill g_links
  // in the middle of the loop.
  const std::vector<PageImageLink> links = g_links;
  // One byte more than the caller's string, for the terminator: a string of 10 receives up to 10
  // characters, and a longer text is cut there.
  std::vector<char> text(static_cast<size_t>(buffer.length) + 1);
  for (const PageImageLink& l : links) {
    if (!l.text.empty()) {
      snprintf(text.data(), text.size(), "%s", l.text.c_str());
    } else if (!doc || !Document_Special(doc, l.position, text.data(), static_cast<int>(text.size()))) {
      Log("ERROR: ", "Can't locate bitmap special.", 5);
      continue;
    }
    const size_t n = strnlen(text.data(), buffer.length);
    memcpy(buffer.value.bytes, text.data(), n);
    // Room for the string and the six numbers is checked before the first push. If it is lacking,
    // the operands go back in their first order, the procedure below the string.
    if (PS_VStackCount + 7 >= PS_VSTACK_SIZE) {
      PS_restoredepth(count);
      PS_pushinroom(proc);
      PS_pushinroom(buffer);
      return Err(PS_Errors.stackoverflow);
    }
    // The pushed string shares the caller's bytes and has the length of this text. The next area
    // overwrites them, so a procedure that wants to keep a text must copy it.
    PSObject s = buffer;
    s.length = static_cast<uint16_t>(n);
    PS_pushinroom(s);
    // The procedure finds y1 on top and the string under the six numbers.
    for (int v : {l.kind, l.state, l.x0, l.y0, l.x1, l.y1}) PS_pushinroom(PS_makeint(v));
    const int r = PS_exec(proc.value.elements, proc.length, frame);
    // exit in the procedure ends the walk; its other errors were raised where they happened.
    if (r == static_cast<int>(PS_Errors.invalidexit)) return 0;
    // The minus sign marks an error already raised: 5 is returned as -5, and a negative code goes
    // on unchanged.
    if (r) return r > 0 ? -r : r;
  }
  return 0;
}
