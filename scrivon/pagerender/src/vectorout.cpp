// pagerender's vector output: the pages of a PostScript or DVI file through the PDFWrite driver
// into a PDF document, SVG page files or a PostScript file, the kind chosen by OUT's extension.
//
//   pagerender [-p N | -p A-B] [-d NAME=VALUE]... [-g WIDTHxHEIGHT] -o OUT FILE.ps|FILE.dvi
#include "pkfont/pkfilter.h"
#include "modes.h"

#include <strings.h>
#include <sys/stat.h>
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
#include "messages.h"
#include "encryptopts.h"
#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dvisearch.h"
#include "dvi/dvisetup.h"
#include "dvi/dviview.h"
#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "psgraph/pspage.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "texview/labels.h"
#include "texview/outline.h"

const char kVectorOutUsage[] =
    "Vector output:\n"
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
    "(an unknown parameter too), 3 the interpreter could not start.\n"
    "\n";

namespace {

const char* const kUsage = kVectorOutUsage;

struct Options {
  std::string out, file;
  std::string target;  // the name asked for, when OUT is written under a temporary name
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
    fprintf(stderr, "pagerender: %s failed for %s\n", what, (g_o.target.empty() ? g_o.out : g_o.target).c_str());
    g_failed = true;
  }
  return ok != 0;
}

// ---- PostScript input -----------------------------------------------------------------------------------
// A page is begun on the writer when it first paints (so that a page size set before holds for
// it), or at its end when it painted nothing.

OutputDriver* g_forward = nullptr;  // the forwarding driver over the writer
int g_position = 1;        // the page being run, from 1
bool g_begun = false;      // the writer's page is open
int g_exported = 0;        // pages ended on the writer

bool Selected() { return g_position >= g_o.first && (g_o.last < 0 || g_position <= g_o.last); }

// The forwarding driver's hook on every paint: the writer's page opens on the first.
void Begin() {
  if (g_begun || !Selected()) return;
  PageRange* r = Range();
  r->CurrentOwn = g_position - 1;
  if (r->Last < g_position - 1) r->Last = g_position - 1;
  int extent[2] = {static_cast<int>(std::lround(PageSize[0])), static_cast<int>(std::lround(PageSize[1]))};
  g_begun = true;
  Check(PDFWrite_Driver.BeginPage(g_position - 1, 1.0f, nullptr, extent), "BeginPage");
}

// PostScript's default user space, black text on a white page; pages not chosen draw nowhere.
PageStyle Style() {
  PageStyle style{{}, 0x000000, 0xFFFFFF};
  PageHost_PostScriptMatrix(0, 0, style.matrix);
  return style;
}
OutputDriver* PageDriver() { return Selected() ? g_forward : &Null_Driver; }

void StartPage(bool first) {
  g_begun = false;
  if (first) PageHost_FirstPage(PageDriver(), Style());
  else PageHost_NextPage(PageDriver(), Style());
}

// The page ends; shown: it counts even when it painted nothing.
void FinishPage(bool shown) {
  if (Selected() && shown) Begin();
  if (g_begun) {
    Check(PDFWrite_Driver.EndPage(), "EndPage");
    g_exported++;
  }
  g_begun = false;
}

// .endpage: the page is done; the next begins.
void HostEndPage() {
  FinishPage(true);
  g_position++;
  StartPage(false);
}

// .newpage: a page that has painted keeps its size; one that has not takes the new one.
void HostNewPage() {
  if (!g_begun) PageHost_NextPage(PageDriver(), Style());
}

PSOperatorSet g_psSets[] = {
    {},
    PSGraph_Set,
    PageHost_Set,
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

// The writer's links and contents read the page view's labels and outline.
void InstallWriter() {
  PDFWrite_Install();
  PDFWrite_PageView.label_page = Find_Label_Page;
  PDFWrite_PageView.outline_root = Outline_Root;
}

int RunPostScript() {
  PS_setmessagehook(Pagerender_Messages);
  if (!PS_init("pagerender", g_psSets, 0)) {
    fputs("pagerender: the interpreter could not start\n", stderr);
    return 3;
  }
  InstallWriter();
  PDFWrite_LoadProlog();
  if (int s = SetParameters()) return s;
  PageHost_SetSize(g_o.width, g_o.height);
  PageHost_Hooks = {HostEndPage, HostNewPage};
  // The page count of a program is not known before it has run.
  PageRange* r = Range();
  *r = {-1, -1, -1, -1, -1};
  GC.Dev = &PDFWrite_Driver;
  if (EncryptOptions_Apply() != 0) return Check(0, "the encryption options"), 1;
  if (!Check(PDFWrite_Driver.StartDoc(g_o.out.c_str(), 0), "StartDoc")) return 1;
  r->First = static_cast<int32_t>(g_o.first - 1);
  r->Last = g_o.last > 0 ? static_cast<int32_t>(g_o.last - 1) : -1;
  r->FirstOwn = r->Current = r->CurrentOwn = -1;
  g_forward = Forward_Start(&PDFWrite_Driver, ForwardHooks{Begin, true});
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
  Forward_Stop();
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
  InstallWriter();
  PDFWrite_LoadProlog();
  if (int s = SetParameters()) return s;
  if (!DVISetup_Start()) return 3;
  double width = 612, height = 792;
  g_doc = DVIMode_Open(g_o.file, false, &width, &height);
  if (!g_doc) return 1;
  DVI_Document* doc = g_doc;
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

  // User space is the device's with y down.
  const PageStyle style{{1, 0, 0, -1, 0, 0}, 0x000000, 0xFFFFFF};
  // The pages, and what the writer runs at their ends and at the document's, are the document's:
  // restricted, entered once for all of them (each page's own entry is then only a count).
  PS_EnterUntrusted();
  for (long index = g_o.first - 1; index < last && !g_failed; index++) {
    PageHost_OwnPage(&PDFWrite_Driver, style);
    r->CurrentOwn = static_cast<int32_t>(index);
    int extent[2] = {static_cast<int>(width), static_cast<int>(height)};
    if (!Check(GC.Dev->BeginPage(static_cast<int>(index), 1.0f, nullptr, extent), "BeginPage")) break;
    DVI_DrawHostPage(doc, static_cast<int32_t>(index));
    // What the page's specials printed reaches the output with the page, flushed or not.
    PS_flushconsole();
    Check(GC.Dev->EndPage(), "EndPage");
  }
  Check(PDFWrite_Driver.EndDoc(), "EndDoc");
  PS_LeaveUntrusted();
  PS_flushconsole();
  GC_ClearDevice();
  PDFWrite_CollectTargets = nullptr;
  return g_failed ? 1 : 0;
}

// A PDF document is written under a temporary name beside OUT and takes OUT's name only when the
// whole run succeeded: a failed run leaves no partial file, and an older OUT stays as it was.
// (SVG and PostScript outputs name further files after OUT and are written in place.)
bool WritesOneFile(const std::string& out) {
  const std::string ext = Extension(out);
  for (const char* e : {".svg", ".svgz", ".htm", ".html", ".ps"})
    if (!strcasecmp(ext.c_str(), e)) return false;
  return true;
}

// Only a plain file of one name, or none, is replaced so: a device (/dev/stdout), a pipe or a
// symbolic link named as OUT is written in place, and so is a file with further hard links, which
// must go on sharing it.  The new file gets the old one's permissions, or the umask's.
int RunToTemporary(int (*run)()) {
  if (!WritesOneFile(g_o.out)) return run();
  struct stat old;
  const bool exists = lstat(g_o.out.c_str(), &old) == 0;
  if (exists && (!S_ISREG(old.st_mode) || old.st_nlink > 1)) return run();
  mode_t mode = 0;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const size_t slash = g_o.out.rfind('/');
  std::string pattern = g_o.out.substr(0, slash + 1) + "." + g_o.out.substr(slash + 1) + ".XXXXXX.pdf";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) {
    fprintf(stderr, "pagerender: %s cannot be written: %s\n", g_o.out.c_str(), strerror(errno));
    return 1;
  }
  fchmod(fd, mode);
  close(fd);
  g_o.target = g_o.out;
  g_o.out = name.data();
  int status = run();
  if (status == 0 && rename(g_o.out.c_str(), g_o.target.c_str()) != 0) {
    fprintf(stderr, "pagerender: %s cannot be written: %s\n", g_o.target.c_str(), strerror(errno));
    status = 1;
  }
  if (status != 0) unlink(g_o.out.c_str());
  return status;
}

}  // namespace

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
      if (a == "-g" && !ParsePageSize(argv[i], &g_o.width, &g_o.height)) return Usage("not a page size in points: ", argv[i]);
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
  return RunToTemporary(IsDVIFile(g_o.file) ? RunDVI : RunPostScript);
}
