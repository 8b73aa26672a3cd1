// pagerender's PostScript pages: runs a PostScript file restricted and hands its pages to a driver
// through the page host.
//
//   pagerender --trace [-g WIDTHxHEIGHT] [-p N] FILE.ps
//   pagerender [-r DPI] [--no-aa] [-p N] [-g WIDTHxHEIGHT] -o OUT.png FILE.ps
//   pagerender [-g WIDTHxHEIGHT] --pdf OUT.pdf | --printer NAME FILE.ps
//
// With --trace every driver call of the recording driver is one line on standard output, in the
// order of the calls, with the text the file prints; messages go to standard error.  A page runs
// from its BeginPage to showpage (or the end of the file, when the last page drew something).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "confine.h"
#include "encryptopts.h"
#include "epsbox.h"
#include "modes.h"
#include "platform/drawctx.h"
#include "psgraph/psgraph.h"
#include "psgraph/pspage.h"
#include "psgraph/pswin32.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "texview/outline.h"

const char kPSRasterUsage[] =
    "Usage: pagerender --trace|--null [-g WIDTHxHEIGHT] [-p N] FILE.ps\n"
    "       pagerender [-r DPI] [--no-aa] [-p N] [-g WIDTHxHEIGHT] -o OUT.png FILE.ps\n"
    "       pagerender [-g WIDTHxHEIGHT] --pdf OUT.pdf | --printer NAME FILE.ps\n"
    "Runs FILE.ps restricted (see Restricted mode below) and draws its pages.\n"
    "\n"
    "  -o OUT.png        page N (default 1) through the screen driver as a PNG image on white,\n"
    "                    page size x DPI / 72 pixels\n"
    "  -r DPI            resolution of -o (default 72)\n"
    "  --no-aa           draw without antialiasing\n"
    "  --pdf OUT.pdf     every page through the printer driver into a PDF file\n"
    "  --printer NAME    the same PDF handed to lp -d NAME\n"
    "  --trace           every call of the recording driver as one line on standard output:\n"
    "                    the slot's name and its arguments (a path as its count, then kind, x, y\n"
    "                    of each element in whole device units; a colour as r g b; null as -);\n"
    "                    what the file prints goes there too, messages to standard error\n"
    "  --null            draw into a driver that records nothing (for timings)\n"
    "  -g WIDTHxHEIGHT   the page size in points (default 612x792, unless setpagedevice sets it;\n"
    "                    an EPS picture's page is its %%BoundingBox, unless -g or --no-eps-crop)\n"
    "  --no-eps-crop     draw an EPS picture on the whole page instead of its box\n"
    "  -p N              page N only (from 1)\n"
    "  --svg-bar         SVG pages get the page-turning bar (first, previous, next, last page)\n"
    "\n"
    "Device space is the screen driver's: thousandths of an inch, origin at the page's top left,\n"
    "y upwards; the file's default user space is PostScript's (points, origin lower left).\n"
    "Exit status: 0 success, 1 the file failed (or has no page N for -o), 2 wrong usage, 3 the\n"
    "interpreter could not start, 4 the output could not be written.\n"
    "\n";

namespace {

const char* const kUsage = kPSRasterUsage;

enum class Output { None, Trace, Null, Png, Pdf };

struct Options {
  bool trace = false;
  bool null = false;  // the null driver: nothing is recorded
  std::string png, pdf, printer;
  double dpi = 72;
  bool antialias = true;
  Output output = Output::None;
  float width = 612, height = 792;
  bool sized = false;    // -g given
  bool epsCrop = true;   // an EPS picture's box is the page
  double origin[2] = {0, 0};  // the box's lower left corner at the page's
  long onlyPage = 0;  // 0: all
  std::string file;
};

Options g_options;
int g_page = 1;
bool g_pageOpen = false;
bool g_pageDrew = false;  // the page drew or printed something since it began
std::string g_pageLines;  // the lines of the page being drawn, written when it ends
platform::DrawTarget* g_surface = nullptr;  // -o: the page being drawn (null: not the chosen one)
bool g_pngWritten = false;
bool g_outputFailed = false;

bool Selected() { return g_options.onlyPage == 0 || g_options.onlyPage == g_page; }

void TraceLine(const char* line) {
  static const char* const kDrawing[] = {"Fill ", "Stroke ", "ShowText ", "Image_", "Shading ", "SetIcon "};
  for (const char* d : kDrawing)
    if (strncmp(line, d, strlen(d)) == 0) g_pageDrew = true;
  g_pageLines += line;
  g_pageLines += '\n';
}

void FlushPage(bool keep) {
  if (keep && Selected()) fwrite(g_pageLines.data(), 1, g_pageLines.size(), stdout);
  fflush(stdout);
  g_pageLines.clear();
}

// Console lines (what the file prints) join the page's lines; messages go to standard error.
int Report(messages::Severity severity, const char* prefix, const char* text) {
  if (!prefix) prefix = "";
  if (!text) text = "";
  if (strcmp(prefix, ": ") == 0) {
    if (PS_StartingUp) return 1;
    g_pageDrew = true;  // a page that printed is shown, drawn or not
    g_pageLines += text;
    g_pageLines += '\n';
    return 1;
  }
  if (PS_StartingUp && !getenv("PAGERENDER_DEBUG")) {
    if (!messages::Is_Serious(severity)) return 1;
  }
  fprintf(stderr, "%s%s\n", prefix, text);
  fflush(stderr);
  return 1;
}

OutputDriver* Driver() {
  switch (g_options.output) {
    case Output::Null: return &Null_Driver;
    case Output::Png:
    case Output::Pdf: return &Win32_Driver;
    default: return &Recording_Driver;
  }
}

int PixelsOf(float points) { return static_cast<int>(std::lround(points * g_options.dpi / 72.0)); }

// -o: a white page of the page's size in pixels for the chosen page; other pages draw nowhere.
void AttachPageSurface(int* extent) {
  platform::Draw_Free(g_surface);
  g_surface = nullptr;
  extent[0] = PixelsOf(PageSize[0]);
  extent[1] = PixelsOf(PageSize[1]);
  if (Selected()) {
    g_surface = platform::Draw_NewImage(extent[0], extent[1], 0xFFFFFF);
    if (!g_surface) {
      fprintf(stderr, "pagerender: page %d: no image of %dx%d pixels\n", g_page, extent[0], extent[1]);
      g_outputFailed = true;
    }
  }
  Win32_Driver.Attach(g_surface);
}

void WritePage() {
  if (!g_surface || g_pngWritten) return;
  std::string error;
  if (!platform::Draw_WritePNG(g_surface, g_options.png.c_str(), &error)) {
    fprintf(stderr, "pagerender: cannot write %s: %s\n", g_options.png.c_str(), error.c_str());
    g_outputFailed = true;
  }
  g_pngWritten = true;
}

int PrintChoice(Win32PrintChoice* choice, int, int) {
  choice->from = -32000, choice->to = 32000;
  if (!g_options.printer.empty()) choice->printer = g_options.printer.c_str();
  else choice->outputFile = g_options.pdf.c_str();
  return 1;
}

// The page's look: PostScript's default user space (the EPS box's corner at the page's lower
// left), black text on a white page.
PageStyle Style() {
  PageStyle style{{}, 0x000000, 0xFFFFFF};
  PageHost_PostScriptMatrix(g_options.origin[0], g_options.origin[1], style.matrix);
  return style;
}

void BeginPage(bool first) {
  g_pageDrew = false;
  // The stacks belong to the running file: a later page keeps them.
  if (first) PageHost_FirstPage(Driver(), Style());
  else PageHost_NextPage(Driver(), Style());
  int extent[2] = {static_cast<int>(std::lround(PageSize[0])), static_cast<int>(std::lround(PageSize[1]))};
  if (g_options.output == Output::Png) AttachPageSurface(extent);
  GC.Dev->BeginPage(g_page, 1.0f, nullptr, extent);
  g_pageOpen = true;
}

// keep: the page is shown (written as PNG when it is the chosen one).
void EndPage(bool keep) {
  if (!g_pageOpen) return;
  GC.Dev->EndPage();
  g_pageOpen = false;
  if (keep && g_options.output == Output::Png && Selected()) WritePage();
}

// ---- The page host's hooks ---------------------------------------------------------------------

// .endpage: the page is done; the next begins.
void HostEndPage() {
  EndPage(true);
  FlushPage(true);
  g_page++;
  BeginPage(false);
}

// .newpage: the page begins again (the page size may have changed).
void HostNewPage() {
  if (g_options.output == Output::Pdf && !Win32_PageMarked()) {
    // Nothing drawn yet: the PDF page is not shown, only sized anew.
    g_pageOpen = false;
  } else {
    EndPage(false);
  }
  BeginPage(false);
}

PSOperatorSet g_sets[] = {
    {},  // the kernel's
    PSGraph_Set,
    PageHost_Set,
    Outline_Set,  // the document outline the scripts build (texview)
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

int UsageError(const char* message, const char* what = "") {
  fprintf(stderr, "pagerender: %s%s\n%s", message, what, kUsage);
  return 2;
}

}  // namespace

int PSRaster_Run(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Taken as the vector output takes them; the printer driver's PDF is not encrypted.
    if (int taken = EncryptOptions_Take(argc, argv, &i)) {
      if (taken < 0) return 2;
      continue;
    }
    if (a == "--trace") {
      g_options.trace = true;
    } else if (a == "--null") {
      g_options.null = true;
    } else if (a == "--no-aa") {
      g_options.antialias = false;
    } else if (a == "--no-eps-crop") {
      g_options.epsCrop = false;
    } else if (a == "-o" || a == "--pdf" || a == "--printer" || a == "-r") {
      if (++i >= argc || !*argv[i]) return UsageError(a.c_str(), " needs a value");
      if (a == "-o") g_options.png = argv[i];
      if (a == "--pdf") g_options.pdf = argv[i];
      if (a == "--printer") g_options.printer = argv[i];
      if (a == "-r") {
        char* end = nullptr;
        errno = 0;
        double d = strtod(argv[i], &end);
        if (*end || errno || !(d >= 1 && d <= 2400)) return UsageError("not a resolution (1 to 2400): ", argv[i]);
        g_options.dpi = d;
      }
    } else if (a == "-g" || a == "-p") {
      if (++i >= argc) return UsageError(a == "-g" ? "-g needs WIDTHxHEIGHT" : "-p needs a page number");
      if (a == "-g") {
        if (!ParsePageSize(argv[i], &g_options.width, &g_options.height))
          return UsageError("not a page size in points: ", argv[i]);
        g_options.sized = true;
      } else {
        char* end = nullptr;
        long n = strtol(argv[i], &end, 10);
        if (!*argv[i] || *end || n < 1 || n > 1000000) return UsageError("not a page number: ", argv[i]);
        g_options.onlyPage = n;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option ", argv[i]);
    } else if (g_options.file.empty()) {
      g_options.file = a;
    } else {
      return UsageError("one FILE only: ", argv[i]);
    }
  }
  if (g_options.file.empty()) return UsageError("no FILE given");
  double box[4];
  long dosOffset = 0, dosLength = 0;
  const bool dos = EPS_DosSection(g_options.file, &dosOffset, &dosLength);
  if (g_options.epsCrop && !g_options.sized && EPS_BoundingBox(g_options.file, box, dos ? dosOffset : 0)) {
    // The box's own size: the pixels are its size at the resolution, rounded.
    g_options.width = static_cast<float>(box[2] - box[0]);
    g_options.height = static_cast<float>(box[3] - box[1]);
    g_options.origin[0] = box[0];
    g_options.origin[1] = box[1];
  }
  const int outputs = g_options.trace + g_options.null + !g_options.png.empty() + !g_options.pdf.empty() +
                      !g_options.printer.empty();
  if (outputs == 0) return UsageError("no output chosen: --trace, --null, -o, --pdf or --printer");
  if (outputs > 1) return UsageError("one output only: --trace, --null, -o, --pdf or --printer");
  g_options.output = g_options.trace ? Output::Trace
                     : g_options.null ? Output::Null
                     : !g_options.png.empty() ? Output::Png
                                              : Output::Pdf;
  if (g_options.output == Output::Pdf && g_options.onlyPage) return UsageError("-p is for --trace and -o", "");
  // The printer's copy is drawn by a confined run of its own (confine.cpp).
  if (!g_options.printer.empty())
    return Pagerender_PrintConfined(Pagerender_CommandLine(), g_options.printer, g_options.file);
  if (g_options.output == Output::Png && g_options.onlyPage == 0) g_options.onlyPage = 1;
  Win32_SetPageAntialias(g_options.antialias);

  PS_setmessagehook(PSReportSink{Report, &messages::kConsoleMarks});
  Recording_SetSink(TraceLine);
  if (!PS_init("pagerender", g_sets, 0)) {
    fputs("pagerender: the interpreter could not start\n", stderr);
    return 3;
  }
  PageHost_SetSize(g_options.width, g_options.height);
  PageHost_Hooks = {HostEndPage, HostNewPage};
  if (g_options.output == Output::Png || g_options.output == Output::Pdf) {
    Win32_Driver.device = g_options.output == Output::Png ? "Display" : "Printer";
    Win32_Hooks.Printer_Dialog = PrintChoice;
  }
  if (g_options.output == Output::Pdf && !Win32_Driver.StartDoc(g_options.file.c_str(), 0)) {
    fprintf(stderr, "pagerender: cannot write the PDF %s\n", g_options.printer.empty() ? g_options.pdf.c_str() : "for the printer");
    return 4;
  }
  BeginPage(true);

  // The document's own folder: its pictures and included files lie beside it.
  std::string folder = g_options.file;
  size_t slash = folder.rfind('/');
  PS_AllowReadFolder(slash == std::string::npos ? "." : folder.substr(0, slash + 1).c_str());
  // The system's Type 1 fonts, which findfont loads for documents.
  PS_AllowReadFolder("/usr/share/fonts/type1/");
  Pagerender_Confine(g_options.file, {g_options.png, g_options.pdf});
  int r;
  if (dos) {
    // A DOS EPS file: only its PostScript section runs, read through a filter of its length.
    std::string path;
    for (char c : g_options.file) {
      if (c == '(' || c == ')' || c == '\\') path += '\\';
      path += c;
    }
    std::string text = "(" + path + ") (r) file dup " + std::to_string(dosOffset) + " setfileposition " +
                       std::to_string(dosLength) + " () /SubFileDecode filter cvx exec";
    r = PS_exec_StringUntrusted(text.c_str());
  } else {
    r = PS_exec_FileUntrusted(g_options.file.c_str());
  }
  PS_flushconsole();
  // A last page without showpage counts when it drew something.
  const bool drew = g_pageDrew || (Driver() == &Win32_Driver && Win32_PageMarked());
  if (g_options.output == Output::Pdf && !drew) g_pageOpen = false;  // EndDoc drops the empty page
  EndPage(drew);
  FlushPage(g_pageDrew);
  if (g_options.output == Output::Pdf) Win32_Driver.EndDoc();
  GC_ClearDevice();
  if (g_options.output == Output::Png) {
    Win32_Driver.Attach(nullptr);
    platform::Draw_Free(g_surface);
    g_surface = nullptr;
  }
  if (r) {
    fprintf(stderr, "pagerender: %s failed (%s)\n", g_options.file.c_str(), PS_namestring(static_cast<uint32_t>(r)));
    return 1;
  }
  if (g_outputFailed) return 4;
  if (g_options.output == Output::Png && !g_pngWritten) {
    fprintf(stderr, "pagerender: %s has no page %ld\n", g_options.file.c_str(), g_options.onlyPage ? g_options.onlyPage : 1L);
    return 1;
  }
  return 0;
}
