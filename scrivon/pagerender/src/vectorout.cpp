// pagerender's vector output: the pages of a PostScript or DVI file through the PDFWrite driver
// into a PDF document, SVG page files or a PostScript file, the kind chosen by OUT's extension.
//
//   pagerender [-p N | -p A-B] [-d NAME=VALUE]... [-g WIDTHxHEIGHT] -o OUT FILE.ps|FILE.dvi
#include "pkfont/pkfilter.h"
#include "vectorout.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Parvex.h"
#include "dvi/dvicalls.h"
#include "confine.h"
#include "dvisetup.h"
#include "messages.h"
#include "encryptopts.h"
#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dvisearch.h"
#include "dvi/dviview.h"
#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "texview/outline.h"

namespace {

const char kUsage[] =
    "  pagerender [-p N | -p A-B] [-d NAME=VALUE]... [-g WIDTHxHEIGHT] -o OUT FILE.ps|FILE.dvi\n"
    "  -o OUT            the pages through the vector writer, the kind by OUT's extension: .pdf\n"
    "                    a PDF document, .svg .svgz .htm .html one SVG file per page (.htm and\n"
    "                    .html with a contents file OUT_toc.html), .ps a PostScript file (and\n"
    "                    OUT_Pages beside it); any other extension but .png gives PDF\n"
    "  -p N | -p A-B     page N, or pages A to B (positions from 1; default every page)\n"
    "  -d NAME=VALUE     a writer parameter (PDF_Compression, Embed_Fonts, AllFlags, ...);\n"
    "                    .svg, .htm and .html pages are not compressed unless PDF_Compression\n"
    "                    says so, .svgz pages are\n"
    "  -g WIDTHxHEIGHT   the page size in points of PostScript input (default 612x792)\n"
    "Exit status: 0 success, 1 the file failed or the output was not written, 2 wrong usage\n"
    "(an unknown parameter too), 3 the interpreter could not start.\n";

struct Options {
  std::string out, file;
  long first = 1, last = -1;  // positions from 1; last -1: to the end
  bool range = false;
  float width = 612, height = 792;
  std::vector<std::pair<std::string, int>> params;
};

Options g_o;
bool g_failed = false;  // StartDoc, BeginPage, EndPage or EndDoc failed

int Usage(const char* message, const char* what) {
  fprintf(stderr, "pagerender: %s%s\n%s", message, what, kUsage);
  return 2;
}

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot);
}

bool IsDVI(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  int c = getc(f);
  fclose(f);
  return c == 247;
}

bool ParsePages(const char* text, long* a, long* b) {
  char* end = nullptr;
  errno = 0;
  long x = strtol(text, &end, 10);
  if (end == text || x < 1 || x > 1000000) return false;
  long y = x;
  if (*end == '-') {
    const char* second = end + 1;
    y = strtol(second, &end, 10);
    if (end == second || y < x || y > 1000000) return false;
  }
  if (*end || errno) return false;
  *a = x, *b = y;
  return true;
}

bool ParseSize(const char* text, float* w, float* h) {
  char* end = nullptr;
  double a = strtod(text, &end);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* second = end + 1;
  double b = strtod(second, &end);
  if (end == second || *end || !(a > 0 && b > 0 && a < 1e6 && b < 1e6)) return false;
  *w = static_cast<float>(a), *h = static_cast<float>(b);
  return true;
}

// The parameters of -d, then the compression rule of SVG pages.
int SetParameters() {
  bool compression = false;
  for (const auto& [name, value] : g_o.params) {
    if (!setdevparam("PDF", name.c_str(), value)) {
      fprintf(stderr, "pagerender: no writer parameter %s\n", name.c_str());
      return 2;
    }
    if (strcasecmp(name.c_str(), "PDF_Compression") == 0) compression = true;
  }
  std::string ext = Extension(g_o.out);
  if (!compression) {
    if (!strcasecmp(ext.c_str(), ".svgz")) setdevparam("PDF", "PDF_Compression", 9);
    else if (!strcasecmp(ext.c_str(), ".svg") || !strcasecmp(ext.c_str(), ".htm") || !strcasecmp(ext.c_str(), ".html"))
      setdevparam("PDF", "PDF_Compression", 0);
  }
  return 0;
}

PageRange* Range() { return PDFWrite_PageNumbers(); }

bool Check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "pagerender: %s failed for %s\n", what, g_o.out.c_str());
    g_failed = true;
  }
  return ok != 0;
}

// ---- PostScript input -----------------------------------------------------------------------------------
// A page is begun on the writer when it first paints (so that a page size set before holds for
// it), or at its end when it painted nothing.

OutputDriver g_real;       // the writer's slots
int g_position = 1;        // the page being run, from 1
bool g_begun = false;      // the writer's page is open
bool g_any = false;        // something reached the writer on this page
int g_exported = 0;        // pages ended on the writer

bool Selected() { return g_position >= g_o.first && (g_o.last < 0 || g_position <= g_o.last); }

void Begin() {
  if (g_begun || !Selected()) return;
  PageRange* r = Range();
  r->CurrentOwn = g_position - 1;
  if (r->Last < g_position - 1) r->Last = g_position - 1;
  int extent[2] = {static_cast<int>(std::lround(PageSize[0])), static_cast<int>(std::lround(PageSize[1]))};
  g_begun = true;
  Check(g_real.BeginPage(g_position - 1, 1.0f, nullptr, extent), "BeginPage");
}

template <auto Slot, typename... A>
auto Wrap(A... a) {
  Begin();
  g_any = true;
  return (g_real.*Slot)(a...);
}

void WrapSlots() {
  g_real = PDFWrite_Driver;
  OutputDriver& d = PDFWrite_Driver;
  d.SelectFont = [] { return Wrap<&OutputDriver::SelectFont>(); };
  d.ShowText = [](float x, float y, const uint8_t* c, uint32_t n, float dx, float dy) {
    return Wrap<&OutputDriver::ShowText>(x, y, c, n, dx, dy);
  };
  d.Stroke = [](const PathElem* p, int n) { return Wrap<&OutputDriver::Stroke>(p, n); };
  d.Fill = [](const PathElem* p, int n, int r) { return Wrap<&OutputDriver::Fill>(p, n, r); };
  d.Shading = [](ShadingRec* s) { return Wrap<&OutputDriver::Shading>(s); };
  d.Image_Begin = [](ImageRec* i, int e, ImagePassThrough* p, const uint8_t* pal) {
    return Wrap<&OutputDriver::Image_Begin>(i, e, p, pal);
  };
  d.Image_Data = [](ImageRec* i, const uint8_t* r, int n) { return Wrap<&OutputDriver::Image_Data>(i, r, n); };
  d.Image_End = [](ImageRec* i, void* h, int c, int a, int b) { return Wrap<&OutputDriver::Image_End>(i, h, c, a, b); };
  d.LinkBegin = [](const char* t) { return Wrap<&OutputDriver::LinkBegin>(t); };
  d.AddDest = [](int a, int b, int c, int e, const char* t, const char* k) {
    return Wrap<&OutputDriver::AddDest>(a, b, c, e, t, k);
  };
  d.LinkEnd = [](void) { return Wrap<&OutputDriver::LinkEnd>(); };
  d.Special = [](const char* t) { return Wrap<&OutputDriver::Special>(t); };
  d.DeviceMark = [](uint32_t n, const PSObject* o, int c, int f, PSExecFrame* fr) {
    return Wrap<&OutputDriver::DeviceMark>(n, o, c, f, fr);
  };
  d.BeginPage = [](int, float, const int*, const int*) { return 1; };
  d.EndPage = [](void) { return 1; };
  // svgmark and svgframe reach the writer through the graphics module's services: they begin
  // the page as drawing does.
  static PSGraphServices real = PSGraph_Services;
  real = PSGraph_Services;
  PSGraph_Services.SVGWrite_svgmark = [](uint32_t n, const PSObject* o, int c, int f, PSExecFrame* fr) {
    Begin();
    return real.SVGWrite_svgmark(n, o, c, f, fr);
  };
  PSGraph_Services.SVGWrite_StartFrames = [] { Begin(), real.SVGWrite_StartFrames(); };
  PSGraph_Services.SVGWrite_NextFrame = [] { Begin(), real.SVGWrite_NextFrame(); };
  PSGraph_Services.SVGWrite_EndFrames = [] { Begin(), real.SVGWrite_EndFrames(); };
  PSGraph_Services.SVGWrite_FrameParams = [](uint32_t k, const PSObject* v) { Begin(), real.SVGWrite_FrameParams(k, v); };
}

void SetDefaultMatrix() {
  const float s = 1000.0f / 72.0f;
  float m[6] = {s, 0, 0, s, 0, -PageSize[1] * s};
  memcpy(GC_DefaultMatrix, m, sizeof m);
}

void StartPage(bool first) {
  SetDefaultMatrix();
  g_begun = g_any = false;
  OutputDriver* driver = Selected() ? &PDFWrite_Driver : &Null_Driver;
  if (first) {
    GC_Reset(driver, 0x000000, 0xFFFFFF);
  } else {
    GC.Background = 0xFFFFFF;
    InitialColor = 0x000000;
    GC.Dev = driver;
    PS_pagegraphics();
  }
}

// The page ends; shown: it counts even when it painted nothing.
void FinishPage(bool shown) {
  if (Selected() && shown) Begin();
  if (g_begun) {
    Check(g_real.EndPage(), "EndPage");
    g_exported++;
  }
  g_begun = false;
}

enum { kEndPage, kNewPage };
const PSOperatorName kHostNames[] = {{kEndPage, ".endpage"}, {kNewPage, ".newpage"}, {0, nullptr}};

int HostDispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t) {
  switch (index) {
    case kEndPage:
      FinishPage(true);
      g_position++;
      StartPage(false);
      return 0;
    case kNewPage:
      // A page that has painted keeps its size; one that has not takes the new one.
      if (!g_begun) {
        SetDefaultMatrix();
        GC.Dev = Selected() ? &PDFWrite_Driver : &Null_Driver;
        PS_pagegraphics();
      }
      return 0;
    default:
      return PS_error(static_cast<int>(PS_Errors.unregistered), frame, op);
  }
}

PSOperatorSet g_psSets[] = {
    {},
    PSGraph_Set,
    {kHostNames, nullptr, HostDispatch, nullptr, nullptr, nullptr},
    Outline_Set,  // the outline the exports write (PDF /Outlines, the SVG contents)
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

PSOperatorSet g_dviSets[] = {
    {},
    PSGraph_Set,
    Outline_Set,
    TeXPKDecode_Set,  // the PK bitmap fonts of TeX fonts without an outline
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

int RunPostScript() {
  PS_setmessagehook(Pagerender_Messages);
  if (!PS_init("pagerender", g_psSets, 0)) {
    fputs("pagerender: the interpreter could not start\n", stderr);
    return 3;
  }
  PDFWrite_Install();
  PDFWrite_LoadProlog();
  if (int s = SetParameters()) return s;
  PageSize[0] = g_o.width;
  PageSize[1] = g_o.height;
  {
    char text[96];
    snprintf(text, sizeof text, "%.9g %.9g currentpagedevice /PageSize get astore pop", g_o.width, g_o.height);
    PS_exec_String(text);
  }
  // The page count of a program is not known before it has run.
  PageRange* r = Range();
  *r = {-1, -1, -1, -1, -1};
  GC.Dev = &PDFWrite_Driver;
  if (EncryptOptions_Apply() != 0) return Check(0, "the encryption options"), 1;
  if (!Check(PDFWrite_Driver.StartDoc(g_o.out.c_str(), 0), "StartDoc")) return 1;
  r->First = static_cast<int32_t>(g_o.first - 1);
  r->Last = g_o.last > 0 ? static_cast<int32_t>(g_o.last - 1) : -1;
  r->FirstOwn = r->Current = r->CurrentOwn = -1;
  WrapSlots();
  StartPage(true);

  std::string folder = g_o.file;
  size_t slash = folder.rfind('/');
  PS_AllowReadFolder(slash == std::string::npos ? "." : folder.substr(0, slash + 1).c_str());
  PS_AllowReadFolder("/usr/share/fonts/type1/");
  Pagerender_Confine(g_o.file, {g_o.out});
  int result = PS_exec_FileUntrusted(g_o.file.c_str());
  PS_flushconsole();
  // A last page without showpage counts when it painted something.  The document's definitions
  // are still there: what the writer runs at the ends runs restricted, as during the pages.
  PS_EnterUntrusted();
  FinishPage(false);
  GC_ClearDevice();
  PDFWrite_Driver = g_real;
  Check(PDFWrite_Driver.EndDoc(), "EndDoc");
  PS_LeaveUntrusted();
  if (result) {
    fprintf(stderr, "pagerender: %s failed (%s)\n", g_o.file.c_str(), PS_namestring(static_cast<uint32_t>(result)));
    return 1;
  }
  if (g_o.range && g_exported == 0) {
    fprintf(stderr, "pagerender: %s has no page %ld\n", g_o.file.c_str(), g_o.first);
    return 1;
  }
  return g_failed ? 1 : 0;
}

// ---- DVI input ----------------------------------------------------------------------------------------
DVI_Document* g_doc = nullptr;

void CollectTargets() {
  if (g_doc) Collect_Targets(g_doc);
}

int RunDVI() {
  PS_setmessagehook(Pagerender_Messages);
  if (!PS_init("pagerender", g_dviSets, 0)) {
    fputs("pagerender: the interpreter could not start\n", stderr);
    return 3;
  }
  PDFWrite_Install();
  PDFWrite_LoadProlog();
  if (int s = SetParameters()) return s;
  Init_AppFontPool();
  DVI_ResetView();
  DVI_View.colors[1] = 0x000000;
  DVI_View.colors[7] = 0xFFFFFF;
  Init_Special_Table();
  if (!DVI_LoadProlog()) return 3;
  DVI_Calls = DVI_RealCalls;
  g_doc = Open_DVI(g_o.file.c_str(), nullptr, 0);
  if (!g_doc) {
    fprintf(stderr, "pagerender: %s cannot be read as a DVI file\n", g_o.file.c_str());
    return 1;
  }
  DVI_Document* doc = g_doc;
  PS_AllowReadFolder(".");
  PS_AllowReadFolder("/usr/share/fonts/type1/");
  double width = 612, height = 792;
  if (doc->papersize && doc->papersize[0]) {
    double w = 0, h = 0;
    if (DVI_PaperSize(doc->papersize, &w, &h)) width = w, height = h;
  }
  DVI_PageSize(doc, &width, &height);
  PageSize[0] = static_cast<float>(width);
  PageSize[1] = static_cast<float>(height);
  long last = g_o.last < 0 ? doc->pages : g_o.last;
  if (g_o.first > doc->pages || last > doc->pages) {
    fprintf(stderr, "pagerender: %s has no page %ld (%d pages)\n", g_o.file.c_str(),
            g_o.first > doc->pages ? g_o.first : last, doc->pages);
    return 1;
  }
  GC_Reset(&PDFWrite_Driver, 0x000000, 0xFFFFFF);
  Pagerender_Confine(doc->path ? doc->path : g_o.file, {g_o.out});
  DVI_RunHeaders(doc);

  // The numbering of the export, then the range.
  PageRange* r = Range();
  *r = {-1, -1, -1, -1, -1};
  if (PDFWrite_Params.NumberByPosition || !doc->count0) {
    r->First = 1, r->Last = doc->pages;
  } else {
    int lo = INT_MAX, hi = INT_MIN;
    for (int i = 0; i < doc->pages; i++) {
      int c = std::abs(doc->count0[i]);
      lo = std::min(lo, c), hi = std::max(hi, c);
    }
    r->First = lo, r->Last = hi;
  }
  PDFWrite_CollectTargets = CollectTargets;
  GC.Dev = &PDFWrite_Driver;
  if (EncryptOptions_Apply() != 0) return Check(0, "the encryption options"), 1;
  if (!Check(PDFWrite_Driver.StartDoc(g_o.out.c_str(), doc->pages), "StartDoc")) return 1;
  *r = {static_cast<int32_t>(g_o.first - 1), -1, -1, -1, static_cast<int32_t>(last - 1)};

  const double magf = doc->mag ? doc->mag / 1000.0 : 1.0;
  const int32_t origin = static_cast<int32_t>(std::lround(4736286.72 / magf));
  for (long index = g_o.first - 1; index < last && !g_failed; index++) {
    const float m[6] = {1, 0, 0, -1, 0, 0};
    memcpy(GC_DefaultMatrix, m, sizeof m);
    GC.Background = 0xFFFFFF;
    InitialColor = 0x000000;
    GC.Dev = &PDFWrite_Driver;
    PS_initgraphics();
    r->CurrentOwn = static_cast<int32_t>(index);
    int extent[2] = {static_cast<int>(width), static_cast<int>(height)};
    if (!Check(GC.Dev->BeginPage(static_cast<int>(index), 1.0f, nullptr, extent), "BeginPage")) break;
    DVI_ResetSource();
    Draw_DVI_Page(doc, static_cast<int32_t>(index), origin, origin, static_cast<float>(magf));
    // What the page's specials printed reaches the output with the page, flushed or not.
    PS_flushconsole();
    // What the writer runs at a page's end runs restricted, as the page's own PostScript did.
    PS_EnterUntrusted();
    Check(GC.Dev->EndPage(), "EndPage");
    PS_LeaveUntrusted();
  }
  PS_EnterUntrusted();
  Check(PDFWrite_Driver.EndDoc(), "EndDoc");
  PS_LeaveUntrusted();
  PS_flushconsole();
  GC_ClearDevice();
  PDFWrite_CollectTargets = nullptr;
  return g_failed ? 1 : 0;
}

}  // namespace

const char* VectorOut_Usage(void) { return kUsage; }

bool VectorOut_Wanted(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], "-o") == 0) {
      std::string ext = Extension(argv[i + 1]);
      return strcasecmp(ext.c_str(), ".png") != 0;
    }
  return false;
}

int VectorOut_Run(int argc, char** argv) {
  g_o = Options{};
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (int taken = EncryptOptions_Take(argc, argv, &i)) {
      if (taken < 0) return 2;
      continue;
    }
    if (a == "-o" || a == "-p" || a == "-d" || a == "-g") {
      if (++i >= argc || !*argv[i]) return Usage(a.c_str(), " needs a value");
      if (a == "-o") g_o.out = argv[i];
      if (a == "-p" && !ParsePages(argv[i], &g_o.first, &g_o.last)) return Usage("not a page or page range: ", argv[i]);
      if (a == "-p") g_o.range = true;
      if (a == "-g" && !ParseSize(argv[i], &g_o.width, &g_o.height)) return Usage("not a page size in points: ", argv[i]);
      if (a == "-d") {
        const char* eq = strchr(argv[i], '=');
        char* end = nullptr;
        long v = eq ? strtol(eq + 1, &end, 0) : 0;
        if (!eq || eq == argv[i] || !eq[1] || *end || v < INT_MIN || v > INT_MAX)
          return Usage("not NAME=VALUE with an integer value: ", argv[i]);
        g_o.params.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])), static_cast<int>(v));
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option for vector output: ", argv[i]);
    } else if (g_o.file.empty()) {
      g_o.file = a;
    } else {
      return Usage("one FILE only: ", argv[i]);
    }
  }
  if (g_o.file.empty()) return Usage("no FILE given", "");
  if (g_o.out.empty()) return Usage("no output given", "");
  if (EncryptOptions_Given() && strcasecmp(Extension(g_o.out).c_str(), ".pdf") != 0)
    return Usage("encryption is for PDF output: ", g_o.out.c_str());
  g_o.out = AbsolutePath(g_o.out);
  return IsDVI(g_o.file) ? RunDVI() : RunPostScript();
}
