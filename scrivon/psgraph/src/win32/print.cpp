// The Win32 driver's device "Printer": the print dialog (a hook), the document as a PDF on
// cairo's PDF surface, pages printed through a bitmap, and the hand-over to lp.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/printing.h"
#include "platform/process.h"
#include "win32.h"

namespace {

// The state of the one open document: a non-null pdf means a job is open. Win32_StartDoc fills it,
// Win32_PrinterBeginPage and Win32_PrinterEndPage run once per page, and Win32_EndDoc empties it.
// An empty printer means path is the output file chosen in the dialog, which is kept; otherwise
// path is a temporary file, removed after the hand-over to lp.
struct PrintJob {
  platform::DrawTarget* pdf = nullptr;
  platform::DrawTarget* bitmap = nullptr;  // the page bitmap of the page being printed, if any
  std::string path, printer, title;
  int pages = 0;
};
PrintJob g_job;

// A logical unit is a thousandth of an inch: 500 units come to 36 points.
constexpr double kPdfUnits = 72.0 / 1000.0;  // points per logical unit

// Mirroring and inversion happen only in CopyBitmapToPage, so either one forces the bitmap route.
bool BitmapWanted() { return g_win32.Print_via_Bitmap || g_win32.Print_Mirror || g_win32.Print_Negative; }

void Log(const char* prefix, const char* text) { PS_message(prefix, text); }

// The page bitmap, mirrored or inverted as the parameters ask, drawn over the whole PDF page.
void CopyBitmapToPage() {
  cairo_surface_t* s = platform::Draw_Surface(g_job.bitmap);
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (g_win32.Print_Negative) {
    unsigned char* bits = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; y++) {
      auto* row = reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(y) * stride);
      // Flips the three colour bytes and leaves the top one alone: 0xFF000000 (black) becomes
      // 0xFFFFFFFF (white).
      for (int x = 0; x < w; x++) row[x] ^= 0x00FFFFFFu;
    }
    cairo_surface_mark_dirty(s);
  }
  Log("Printing Progress: ", g_win32.Print_Negative ? "Negative ..." : "Positive ...");
  cairo_t* cr = platform::Draw_Cairo(g_job.pdf);
  platform::DrawSaved saved(cr);
  const double k = 72.0 / WIN32_PRINT_BITMAP_DPI;
  cairo_scale(cr, k, k);
  if (g_win32.Print_Mirror) {
    // Pixel column x lands at w - x. Without the shift the negative scale would put the image left
    // of the page.
    cairo_translate(cr, w, 0);
    cairo_scale(cr, -1, 1);
  }
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
}

}  // namespace

int Win32_StartDoc(const char* document, int) {
  // A document still open is finished and delivered first, as g_job holds only one.
  if (g_job.pdf) Win32_EndDoc();
  (void)Win32_Hooks.Get_MainWindowHandle();  // the dialogs' owner
  PageRange* range = Win32_PageRange();
  g_win32.FromPage = g_win32.ToPage = range->Current;
  Win32PrintChoice choice = {nullptr, nullptr, g_win32.FromPage, g_win32.ToPage};
  // A zero from the hook ends here, before any target is made or g_job is touched.
  if (!Win32_Hooks.Printer_Dialog(&choice, range->First, range->Last)) return 0;
  g_win32.FromPage = choice.from, g_win32.ToPage = choice.to;
  range->First = choice.from, range->Last = choice.to;

  std::string title = document ? document : "";  // lp's title is cut from it
  const double w = PageSize[0], h = PageSize[1];
  std::string path;
  platform::DrawTarget* pdf = nullptr;
  // A printer name wins over an output file when the hook gives both.
  if (choice.printer && *choice.printer) {
    pdf = platform::Draw_NewPdfTemporary(w, h, &path);
  } else if (choice.outputFile && *choice.outputFile) {
    path = choice.outputFile;
    pdf = platform::Draw_NewPdf(path.c_str(), w, h);
  }
  if (!pdf) {
    Log("Printing: ", "Can't StartDoc");
    return 0;
  }
  char text[64];
  snprintf(text, sizeof text, "%dx%d", static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
  Log("Size of page (in points): ", text);
  Win32_LoadGlyphCharacters();
  g_job = PrintJob{};
  g_job.pdf = pdf;
  g_job.path = path;
  g_job.printer = choice.printer ? choice.printer : "";
  g_job.title = title;
  Win32_Driver.hDC = pdf;
  return 1;
}

bool Win32_PrinterBeginPage(void) {
  Win32_ClosePage();
  if (!g_job.pdf || Win32_Driver.hDC != g_job.pdf) return false;
  Log("INFO: Win32_BeginPage - Printer - ", "StartPage");
  // The size is set for each page, before anything is drawn on it, because cairo applies a new PDF
  // size only to a page still blank.
  if (!platform::Draw_PdfPageSize(g_job.pdf, PageSize[0], PageSize[1])) {
    Log("ERROR: Can't Start Page", ": the page size is not usable");
    return false;
  }
  Log("INFO: Win32_BeginPage - Printer - ", "End");
  if (BitmapWanted()) {
    const int w = static_cast<int>(std::lround(PageSize[0] * WIN32_PRINT_BITMAP_DPI / 72.0));
    const int h = static_cast<int>(std::lround(PageSize[1] * WIN32_PRINT_BITMAP_DPI / 72.0));
    char text[64];
    snprintf(text, sizeof text, "%dx%d", w, h);
    Log("Size of page (in pixels): ", text);
    // The bitmap starts as the page colour: nothing of an earlier page or of uninitialised memory.
    g_job.bitmap = platform::Draw_NewImage(w, h, Win32_Hooks.Get_DVI_Color(8));
    if (!g_job.bitmap) {
      Log("ERROR: ", "Can't allocate bitmap to print ...");
    } else {
      Log("Printing Progress: ", "Drawing Page in Bitmap");
      const double k = WIN32_PRINT_BITMAP_DPI / 1000.0;
      // The negative y scale turns logical y, which grows upwards, into rows that grow downwards:
      // y = -1000 lies one inch below the top edge.
      platform::DrawMapping m{k, -k, 0, 0};
      if (Win32_OpenPage(g_job.bitmap, m, w, h)) return true;
      platform::Draw_Free(g_job.bitmap);
      g_job.bitmap = nullptr;
    }
  }
  // Also reached when the bitmap could not be made or opened: the page is then drawn straight onto
  // the PDF.
  Log("INFO: Win32_BeginPage - ", "Begin");
  platform::DrawMapping m{kPdfUnits, -kPdfUnits, 0, 0};
  return Win32_OpenPage(g_job.pdf, m, static_cast<int>(std::lround(PageSize[0])),
                        static_cast<int>(std::lround(PageSize[1])));
}

int Win32_PrinterEndPage(void) {
  // Read before Win32_ClosePage, since the test below asks whether a page was open on entry.
  const bool open = g_w32.pageOpen;
  Win32_ClosePage();
  if (!g_job.pdf || !open) return 1;
  if (g_job.bitmap) {
    Log("Printing Progress: ", "Copying Bitmap to printer");
    CopyBitmapToPage();
    platform::Draw_Free(g_job.bitmap);
    g_job.bitmap = nullptr;
  }
  Log("INFO: Win32_EndPage - Printer - ", "EndPage");
  if (!platform::Draw_PdfShowPage(g_job.pdf)) {
    Log("ERROR: Can't End Page", ": the PDF surface failed");
    return 0;
  }
  g_job.pages++;
  return 1;
}

int Win32_EndDoc(void) {
  if (!g_job.pdf) return 1;
  if (g_w32.pageOpen && g_w32.page == g_job.pdf) Win32_ClosePage();
  // A bitmap still held belongs to a page that never reached Win32_PrinterEndPage. It is dropped
  // uncopied, after the page drawing into it is closed.
  if (g_job.bitmap) {
    if (g_w32.pageOpen) Win32_ClosePage();
    platform::Draw_Free(g_job.bitmap);
  }
  // The status has to be read while the target still exists.
  const bool ok = platform::Draw_Ok(g_job.pdf);
  // Released before lp gets the path: cairo completes a PDF file only when its surface is
  // finished.
  platform::Draw_Free(g_job.pdf);
  if (Win32_Driver.hDC == g_job.pdf) Win32_Driver.hDC = nullptr;
  // The copy keeps path, printer and title for the steps below, while g_job already reads as no
  // open document.
  PrintJob job = g_job;
  g_job = PrintJob{};
  if (!ok) {
    Log("ERROR: EnDoc - ", "the PDF surface failed");
    // Only the temporary file is removed after a failure; a file the user chose stays.
    if (!job.printer.empty()) platform::Draw_RemoveFile(job.path);
    return 1;
  }
  if (job.printer.empty()) {
    Log("INFO: Printing: PDF written to ", job.path.c_str());
    return 1;
  }
  std::string error;
  if (!platform::Print_PdfFile(job.printer, job.title, job.path, error))
    Log("ERROR: EnDoc - lp: ", error.c_str());
  else
    Log("INFO: Printing: sent to printer ", job.printer.c_str());
  platform::Draw_RemoveFile(job.path);
  return 1;
}
