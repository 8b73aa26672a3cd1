// pagerender's DVI and XDV pages: the page interpreter through the recording call-out table, one
// line per call, no PostScript.
//
//   pagerender --trace [-r DPI] [-p N | --all] [--maxchars N] [--engine N] [--engine-steps K] FILE
//   pagerender --stats ... FILE
//   pagerender --engine N [--engine-steps K] --export OUT.dvi FILE
#include "confine.h"
#include "modes.h"
#include "messages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dviexport.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dvisetup.h"
#include "dvi/dviview.h"
#include "pskernel/psmessage.h"

const char kDVITraceUsage[] =
    "DVI and XDV files (first byte 247) are interpreted without PostScript:\n"
    "  pagerender --trace|--stats [-r DPI] [-p N | --all] [--maxchars N] [--engine N]\n"
    "             [--engine-steps K] FILE\n"
    "  --trace           one line per call of the page interpreter: page INDEX COUNT0,\n"
    "                    font NAME SIZE, show X Y WIDTH NAME CODE..., glyph X Y NAME ID,\n"
    "                    rule X Y W H, special POS TEXT, eop INDEX (device units of -r)\n"
    "  --stats           the same run; prints only \"pages P shows S rules R specials K\"\n"
    "  -r DPI            device units per inch (default 1000)\n"
    "  -p N | --all      page N (from 1; default 1) or every page\n"
    "  --maxchars N      the longest run of characters shown at once (default 1)\n"
    "  --engine N        read through the TeX engine's buffer, N bytes a read\n"
    "  --engine-steps K  the engine releases K pages a call (default: all at once)\n"
    "  pagerender --engine N [--engine-steps K] --export OUT.dvi FILE\n"
    "  --export OUT.dvi  writes the whole pages the engine holds of FILE (all, or the K of\n"
    "                    one call) as a DVI file; prints \"export: B bytes\" (engine bytes)\n"
    "\n";

namespace {

const char* const kDVIUsage = kDVITraceUsage;

// The command line as DVITrace_Run reads it; ExportRun gets it only after the combinations of
// options have been checked.
struct DVIOptions {
  bool trace = false, stats = false, all = false, dvi = false;
  double dpi = 1000;
  long page = 1;
  int maxchars = 1;
  int engine = 0;  // bytes a read; 0: the file
  // Pages the engine releases a call; 0 releases them all at once.
  int steps = 0;
  std::string file;
  std::string exportPath;  // --export
};

// The totals of a --stats run. They are global because the Stat functions below are plain
// callbacks and are handed nothing of this run's own to count in.
struct Stats {
  long pages = 0, shows = 0, rules = 0, specials = 0;
} g_stats;

std::string g_out;  // the trace, written in large pieces

// Collects the recorded lines and writes them out once more than 65536 bytes are held. What
// remains below that is written at the end of DVITrace_Run, so a new way out after pages have been
// interpreted has to write it too.
void Sink(const char* line) {
  g_out += line;
  g_out += '\n';
  if (g_out.size() > (1 << 16)) {
    fwrite(g_out.data(), 1, g_out.size(), stdout);
    g_out.clear();
  }
}

void StatBOP(DVI_Document*, const DVIPage*, int32_t, int32_t, int32_t, int32_t) { g_stats.pages++; }
void StatRule(int32_t, int32_t, int32_t, int32_t) { g_stats.rules++; }
void StatSpecial(DVI_Document*, const DVIPage*, int64_t, const char*, int32_t, int32_t, int32_t, int32_t) {
  g_stats.specials++;
}
void StatShow(float, float, const uint8_t*, uint32_t, float, StopPoint*, int32_t*) { g_stats.shows++; }
// Font selections are not among the four totals, so nothing is counted here.
void StatSelect(AppFont*, float) {}

// The entries are matched by position, so their order has to follow the members of DVICalls.
const DVICalls kStatCalls = {StatBOP, nullptr, StatRule, StatSpecial, StatSelect, StatShow, nullptr, nullptr, nullptr};

// Takes the text only as a whole and within lo..hi, both ends included: "12x" and an empty text
// fail. The range test is written as a negation so that "nan" fails too. *out is left alone on
// failure.
bool Number(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  double v = strtod(text, &end);
  if (end == text || *end || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

int Usage(const char* message, const char* what) {
  fprintf(stderr, "pagerender: %s%s\n%s", message, what, kDVIUsage);
  return 2;
}

// The engine's buffer of o.file written as a DVI file.
int ExportRun(const DVIOptions& o) {
  // The same start as in DVITrace_Run, which returns through this function before reaching its
  // own.
  PS_setmessagehook(Pagerender_QuietMessages);
  Init_AppFontPool();
  DVI_ResetView();
  if (!DVIEngine_Load(o.file.c_str(), o.engine, o.steps)) {
    fprintf(stderr, "pagerender: %s is no DVI file\n", o.file.c_str());
    return 1;
  }
  // The '*' before the name asks for the engine's buffer in place of the file, so DVIEngine_Load
  // has to have filled it by now.
  DVI_Document* doc = Open_DVI(("*" + o.file).c_str(), nullptr, 1);
  // With --engine-steps the engine is asked to go on just once, so the export holds the pages of
  // one call and not the whole document.
  if (doc && o.steps) {
    TeXPause pause{-1, 0, 0, 0, -1000000};
    ContinueTeX(&pause);
    Sync_DVI(doc, 0);
  }
  // Its folder is current now: the document's path is its name there.
  Pagerender_Confine(o.file.substr(o.file.rfind('/') + 1), {o.exportPath});
  // A document that did not open counts as 0 bytes, so it shares the unloading and the message
  // below with an export that failed.
  int64_t bytes = doc ? Export_DVI_File(doc, o.exportPath.c_str()) : 0;
  DVIEngine_Unload();
  if (!bytes) {
    fprintf(stderr, "pagerender: %s was not exported\n", o.file.c_str());
    return 1;
  }
  printf("export: %lld bytes\n", static_cast<long long>(bytes));
  return 0;
}

}  // namespace

int DVITrace_Run(int argc, char** argv) {
  DVIOptions o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Moves i on to the option's value, so the outer loop does not take the value for an option or
    // a file. A missing value and one out of range both give false.
    auto value = [&](double lo, double hi, double* out) {
      if (++i >= argc) return false;
      return Number(argv[i], lo, hi, out);
    };
    double v = 0;
    if (a == "--trace") {
      o.trace = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--all") {
      o.all = true;
    } else if (a == "-r") {
      if (!value(1, 1e8, &v)) return Usage("-r needs a resolution in dots per inch", "");
      o.dpi = v;
    } else if (a == "-p") {
      if (!value(1, 1000000, &v)) return Usage("-p needs a page number", "");
      // Number accepts fractions and the cast cuts them off: "-p 2.7" means page 2.
      o.page = static_cast<long>(v);
    } else if (a == "--maxchars") {
      if (!value(-1000000, 1000000, &v)) return Usage("--maxchars needs a number", "");
      o.maxchars = static_cast<int>(v);
    } else if (a == "--engine") {
      // The upper bound, 1 << 30, still fits the int it is stored in.
      if (!value(1, 1 << 30, &v)) return Usage("--engine needs a byte count", "");
      o.engine = static_cast<int>(v);
    } else if (a == "--engine-steps") {
      if (!value(0, 1000000, &v)) return Usage("--engine-steps needs a page count", "");
      o.steps = static_cast<int>(v);
    } else if (a == "--export") {
      // The value is a name and not a number, so it is fetched here without the lambda; an empty
      // name is refused, since an empty exportPath means that no export was asked for.
      if (++i >= argc || !*argv[i]) return Usage("--export needs an output file", "");
      o.exportPath = argv[i];
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option ", argv[i]);
    } else if (o.file.empty()) {
      // A lone "-" also ends up here and is taken as a file name.
      o.file = a;
    } else {
      return Usage("one FILE only: ", argv[i]);
    }
  }
  if (o.file.empty()) return Usage("no FILE given", "");
  if (!o.exportPath.empty()) {
    // Export is settled before the test for --trace and --stats, because it needs neither. It also
    // comes before the default of 512 bytes below, so here --engine has to be given outright.
    if (!o.engine) return Usage("--export reads through the engine: give --engine N", "");
    if (o.trace || o.stats) return Usage("--export goes without --trace and --stats", "");
    return ExportRun(o);
  }
  // Equal means that both were given or neither.
  if (o.trace == o.stats) return Usage("choose one of --trace and --stats", "");
  // --engine-steps alone implies the engine, at 512 bytes a read.
  if (o.steps && !o.engine) o.engine = 512;

  PS_setmessagehook(Pagerender_QuietMessages);
  Init_AppFontPool();
  DVI_ResetView();
  DVI_View.displayMode = 2;  // a page image: stop points are recorded
  // Both modes run the same interpreter and differ only in this table, which has to be in place
  // before DVI_Interpret is called.
  DVI_Calls = o.stats ? kStatCalls : DVI_RecordingCalls;
  DVI_SetRecordingSink(Sink);

  DVI_Document* doc = nullptr;
  if (o.engine) {
    if (!DVIEngine_Load(o.file.c_str(), o.engine, o.steps)) {
      fprintf(stderr, "pagerender: %s is no DVI file\n", o.file.c_str());
      return 1;
    }
    doc = Open_DVI(("*" + o.file).c_str(), nullptr, 1);
  } else {
    doc = Open_DVI(o.file.c_str(), nullptr, 0);
  }
  if (!doc) {
    fprintf(stderr, "pagerender: %s cannot be read as a DVI file\n", o.file.c_str());
    return 1;
  }
  {
    // The document's path is absolute now (its folder is current); an engine's has a '*'.
    std::string path = doc->path;
    if (size_t star = path.rfind("/*"); star != std::string::npos) path.erase(star + 1, 1);
    Pagerender_Confine(path, {});
  }
  // At the default 1000 units an inch and a magnification of 1 the zoom is 1 and conv is 4736;
  // with -r 72 the zoom is 0.072 and conv is 65781, the fraction being cut off. A finer resolution
  // gives a smaller conv.
  const double zoom = o.dpi / 1000.0 * DVI_Magnification(doc);
  const int32_t conv = static_cast<int32_t>(4736.28672 / zoom);
  // One inch right and down, in the document's (magnified) DVI units.
  const int32_t origin = DVI_OneInch(doc);
  // An engine document is read from its buffer and leaves file null, which the loop and the
  // closing below both test. A plain one is opened after the confinement, under the path that was
  // handed to it.
  FILE* file = doc->dvibuf ? nullptr : fopen(doc->path, "rb");
  if (!doc->dvibuf && !file) {
    fprintf(stderr, "pagerender: %s cannot be opened\n", doc->path);
    return 1;
  }
  int status = 0;
  // The index counts from 0, so -p 3 starts at 2. The loop has no condition of its own: it ends
  // past the last page, or after one page without --all.
  for (long index = o.all ? 0 : o.page - 1;; index++) {
    if (doc->dvibuf) {
      TeXPause pause{-1, 0, 0, static_cast<int32_t>(index), -1000000};
      // Pages are asked for only when they are needed: index 4 goes on until the document has 5
      // pages or the engine has no pause left. The sync after each call brings the new pages into
      // doc->pages for the next test.
      while (index >= doc->pages && doc->dvibuf->pause > 0) {
        ContinueTeX(&pause);
        Sync_DVI(doc, 0);
      }
    }
    // With --all this is the normal end and the status stays 0, even for a document without pages;
    // with -p it means that the page asked for does not exist.
    if (index >= doc->pages) {
      if (!o.all) {
        fprintf(stderr, "pagerender: there is no page %ld (%d pages)\n", index + 1, doc->pages);
        status = 1;
      }
      break;
    }
    if (file)
      DVI_ReadFrom(file, doc->offsets[index]);
    else
      DVI_ReadFromEngine(doc->dvibuf, doc->offsets[index]);
    DVIPage page{static_cast<int32_t>(index), 1.0f, static_cast<float>(zoom)};
    DVI_ResetSource();
    // Stop points are recorded page by page, so the count starts again before each one.
    DVI_View.stopCount = 0;
    DVI_Interpret(doc, &page, origin, origin, conv, conv, DVI_SCAN_DRAW, o.maxchars);
    if (!o.all) break;
  }
  if (file) fclose(file);
  // The reader was pointed at the file or the engine's buffer; it is detached here so that it does
  // not keep a closed file.
  DVI_ReadNothing();
  if (o.stats)
    printf("pages %ld shows %ld rules %ld specials %ld\n", g_stats.pages, g_stats.shows, g_stats.rules,
           g_stats.specials);
  // Writes the rest of the trace, which Sink had not yet found large enough to write.
  fwrite(g_out.data(), 1, g_out.size(), stdout);
  g_out.clear();
  fflush(stdout);
  return status;
}
