// pagerender's searches over DVI pages: each prints what the search returns, one line a result.
//
//   pagerender --find TEXT | --find-unicode TEXT | --label NAME [--fuzzy]
//              | --srcinfo FILE:LINE[:COLUMN] [--continue 0|1|2] | --targets
//              [--engine N] [--engine-steps K] FILE.dvi
#include "confine.h"
#include "modes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvi/dvidoc.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dvisearch.h"
#include "dvi/dviview.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"
#include "pskernel/psmessage.h"

const char kDVIFindUsage[] =
    "Searches over DVI pages (one line a result):\n"
    "  pagerender --find TEXT FILE          every hit of the 8-bit search, in document order:\n"
    "                                       \"find page=N first=F last=L top=T\", then \"hits: K\"\n"
    "  pagerender --find-unicode TEXT FILE  the same through the Unicode matcher and the table of\n"
    "                                       TeX's 7-bit text fonts (TEXT in UTF-8); accented letters\n"
    "                                       TeX makes from two characters are found only here\n"
    "  pagerender --label NAME [--fuzzy] FILE\n"
    "                                       \"label page=N first=F top=T line=L column=C\"\n"
    "  pagerender --srcinfo FILE:LINE[:COLUMN] [--continue 0|1|2] FILE\n"
    "                                       \"srcinfo page=N before=B after=A before-index=I\n"
    "                                       after-index=J top=T\"\n"
    "  pagerender --targets FILE            \"dest NAME page=N y=Y\" for each anchor\n"
    "  with --engine N [--engine-steps K] the document comes through the engine's buffer (its\n"
    "  first K pages typeset before the search), and the searches continue the engine\n"
    "\n";

namespace {

const char* const kUsage = kDVIFindUsage;

// Messages are dropped unless PAGERENDER_DEBUG is set, whatever its value. They go to standard
// error so that standard output carries nothing but result lines, and null pointers become empty
// strings because %s may not be given null.
int Messages(const char* prefix, const char* text) {
  if (getenv("PAGERENDER_DEBUG")) fprintf(stderr, "%s%s\n", prefix ? prefix : "", text ? text : "");
  return 1;
}

// Returns the status 2 so that callers can write "return Usage(...)"; failures to read or open a
// document give 1 instead.
int Usage(const char* message, const char* what) {
  fprintf(stderr, "pagerender: %s%s\n%s", message, what, kUsage);
  return 2;
}

// Accepts the text only when strtol consumes all of it: "12" passes, "12x" stops at the x and an
// empty text leaves end at its start. *out is written only on success.
bool Integer(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// UTF-8 to 16-bit units (characters above U+FFFF as surrogate pairs); false for bad UTF-8.
bool Units(const std::string& s, std::vector<uint16_t>* out) {
  // The lead byte gives the length n and the top bits, and each following byte adds six more: C3
  // A9 starts as 3, then 3 << 6 | 0x29 makes E9. On failure out may already hold the units before
  // the bad byte.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t u;
    size_t n;
    if (c < 0x80) {
      u = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      u = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      u = c & 0x0F, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      u = c & 0x07, n = 4;
    } else {
      return false;
    }
    // A character cut off by the end of the string is refused here, before the loop below reads
    // its following bytes.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      u = u << 6 | (d & 0x3F);
    }
    i += n;
    if (u > 0xFFFF) {
      // The 20 bits left after the subtraction are split in two halves of ten: U+1F600 leaves
      // F600, which gives D83D and DE00.
      u -= 0x10000;
      out->push_back(static_cast<uint16_t>(0xD800 + (u >> 10)));
      out->push_back(static_cast<uint16_t>(0xDC00 + (u & 0x3FF)));
    } else {
      out->push_back(static_cast<uint16_t>(u));
    }
  }
  return true;
}

// Called back through the driver's FindDest while Collect_Targets runs; pages count from 0 inside
// and from 1 in the output.
int PrintDest(const char* name, int page, float y) {
  printf("dest %s page=%d y=%g\n", name, page + 1, static_cast<double>(y));
  return 1;
}

// An engine of 0 means the file is opened directly; any other value is the byte count handed to
// DVIEngine_Load.
struct Options {
  std::string find, label, srcinfo, file;
  bool unicode = false, fuzzy = false, targets = false;
  char kind = 0;  // f find, l label, s srcinfo, t targets
  long continuation = 0, engine = 0, steps = 0;
};

int Find(DVI_Document* doc, const Options& o) {
  // The search record holds only a pointer to the text, so bytes and units live at function level,
  // outlasting every search call.
  std::vector<uint8_t> bytes(o.find.begin(), o.find.end());
  std::vector<uint16_t> units;
  uint16_t table[256];
  if (o.unicode) {
    if (!Units(o.find, &units)) return Usage("--find-unicode needs UTF-8 text", "");
    DVI_TextFontUnicode(table);
  }
  SearchRecord r{};
  r.text = o.unicode ? static_cast<const void*>(units.data()) : static_cast<const void*>(bytes.data());
  // The length counts elements of the chosen form, not characters: a two-byte UTF-8 letter such as
  // C3 A9 is 2 in the 8-bit search and 1 in the Unicode one.
  r.length = static_cast<int32_t>(o.unicode ? units.size() : bytes.size());
  r.page = 0;
  r.last = 0;
  long hits = 0;
  // The previous hit starts at -1, -1 so that a hit at page 0, first 0 still counts as new. With
  // hits at (0, 5) and (2, 3), the search next returns (0, 5), and page 0 < 2 ends the loop; a
  // lone hit returns with the same first and is printed once.
  int32_t prevPage = -1, prevFirst = -1;
  for (;;) {
    int found = Search_Text_Page(doc, &r, o.unicode ? table : nullptr);
    if (found < 0) {
      fprintf(stderr, "pagerender: %s cannot be opened\n", doc->path);
      return 1;
    }
    if (found == 0) break;
    // Past the last hit the search comes round to the first one again.
    if (r.page < prevPage || (r.page == prevPage && r.first <= prevFirst)) break;
    printf("find page=%d first=%d last=%d top=%d\n", r.page + 1, r.first, r.last, r.top);
    hits++;
    prevPage = r.page;
    prevFirst = r.first;
  }
  printf("hits: %ld\n", hits);
  return 0;
}

// A label that is not found is an answer, not a failure: it is printed on standard output and the
// status stays 0.
int Label(DVI_Document* doc, const Options& o) {
  SearchRecord r{};
  r.text = o.label.c_str();
  if (Search_Label(doc, &r, o.fuzzy ? 1 : 0))
    printf("label page=%d first=%d top=%d line=%d column=%d\n", r.page + 1, r.first, r.top, r.line, r.column);
  else
    printf("label: not found\n");
  return 0;
}

int Srcinfo(DVI_Document* doc, const Options& o) {
  // FILE:LINE or FILE:LINE:COLUMN, numbers taken from the right.
  std::string file = o.srcinfo;
  long line = 0, column = 0;
  size_t colon = file.rfind(':');
  if (colon == std::string::npos || !Integer(file.c_str() + colon + 1, -2147483647L, 2147483647L, &line))
    return Usage("--srcinfo needs FILE:LINE[:COLUMN]: ", o.srcinfo.c_str());
  // Cutting the name here also ends the text for the second Integer call, which refuses anything
  // after the digits.
  file.resize(colon);
  size_t second = file.rfind(':');
  long l2 = 0;
  // If the part after this colon is no number, the colon belongs to the file name and stays;
  // second > 0 keeps the name from becoming empty.
  if (second != std::string::npos && second > 0 && Integer(file.c_str() + second + 1, -2147483647L, 2147483647L, &l2)) {
    column = line;
    line = l2;
    file.resize(second);
  }
  if (file.empty()) return Usage("--srcinfo needs FILE:LINE[:COLUMN]: ", o.srcinfo.c_str());
  SrcInfo_Result* s = Search_SourceInfo_Page(doc, file.c_str(), static_cast<int32_t>(line), static_cast<int32_t>(column),
                                             static_cast<int>(o.continuation));
  if (!s) {
    fprintf(stderr, "pagerender: %s cannot be opened\n", doc->path);
    return 1;
  }
  // A negative page is printed as it is; only real pages are shifted to count from 1.
  printf("srcinfo page=%d before=%d after=%d before-index=%d after-index=%d top=%d\n", s->page >= 0 ? s->page + 1 : s->page,
         s->before, s->after, s->beforeIndex, s->afterIndex, s->top);
  return 0;
}

}  // namespace

// Parses the options, opens the document, confines the process and only then runs the one search
// chosen. The order matters: the file is opened by the name given, while Pagerender_Confine gets
// only the part after the last slash, "a.dvi" for "docs/a.dvi". Returns 2 for a bad command line,
// 1 when the document cannot be read, otherwise the search's status.
int DVIFind_Run(int argc, char** argv) {
  Options o;
  int kinds = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Both helpers advance the loop's own i, so a value is never parsed again as an option;
    // "--find -x" searches for "-x".
    auto text = [&](std::string* out) {
      if (++i >= argc) return false;
      *out = argv[i];
      return true;
    };
    auto number = [&](long lo, long hi, long* out) { return ++i < argc && Integer(argv[i], lo, hi, out); };
    if (a == "--find" || a == "--find-unicode") {
      if (!text(&o.find)) return Usage(a.c_str(), " needs a TEXT");
      o.unicode = a == "--find-unicode";
      kinds++;
      o.kind = 'f';
    } else if (a == "--label") {
      if (!text(&o.label)) return Usage("--label needs a NAME", "");
      kinds++;
      o.kind = 'l';
    } else if (a == "--fuzzy") {
      o.fuzzy = true;
    } else if (a == "--srcinfo") {
      if (!text(&o.srcinfo)) return Usage("--srcinfo needs FILE:LINE[:COLUMN]", "");
      kinds++;
      o.kind = 's';
    } else if (a == "--continue") {
      if (!number(0, 2, &o.continuation)) return Usage("--continue needs 0, 1 or 2", "");
    } else if (a == "--targets") {
      o.targets = true;
      kinds++;
      o.kind = 't';
    } else if (a == "--engine") {
      if (!number(1, 1L << 30, &o.engine)) return Usage("--engine needs a byte count", "");
    } else if (a == "--engine-steps") {
      if (!number(0, 1000000, &o.steps)) return Usage("--engine-steps needs a page count", "");
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here; it is taken as the file name.
      return Usage("unknown option ", argv[i]);
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return Usage("one FILE only: ", argv[i]);
    }
  }
  // kinds counts occurrences, so giving the same search twice is refused as well.
  if (kinds != 1) return Usage("choose one of --find, --find-unicode, --label, --srcinfo and --targets", "");
  if (o.file.empty()) return Usage("no FILE given", "");
  // Asking for steps implies the engine, with a default of 512 bytes; steps of 0 count as not
  // given.
  if (o.steps && !o.engine) o.engine = 512;

  PS_setmessagehook(Messages);
  Init_AppFontPool();
  DVI_ResetView();
  DVI_Document* doc = nullptr;
  if (o.engine) {
    // The engine must be loaded first, because the document is then opened under the same name
    // with a "*" in front.
    if (!DVIEngine_Load(o.file.c_str(), static_cast<int>(o.engine), static_cast<int>(o.steps))) {
      fprintf(stderr, "pagerender: %s is no DVI file\n", o.file.c_str());
      return 1;
    }
    doc = Open_DVI(("*" + o.file).c_str(), nullptr, 1);
    // The first pages are typeset before a search, as when the page view shows page 1.
    if (doc) {
      TeXPause pause{-1, 0, 0, 0, -1000000};
      ContinueTeX(&pause);
      Sync_DVI(doc, 0);
    }
  } else {
    doc = Open_DVI(o.file.c_str(), nullptr, 0);
  }
  if (!doc) {
    fprintf(stderr, "pagerender: %s cannot be read as a DVI file\n", o.file.c_str());
    return 1;
  }
  // Its folder is current now: the document's path is its name there.
  Pagerender_Confine(o.file.substr(o.file.rfind('/') + 1), {});
  int status = 0;
  if (o.kind == 'f') {
    status = Find(doc, o);
  } else if (o.kind == 'l') {
    status = Label(doc, o);
  } else if (o.kind == 's') {
    status = Srcinfo(doc, o);
  } else {
    // The driver is static because GC.Dev keeps its address in shared state. It must be in place
    // before Collect_Targets, whose anchors are printed by PrintDest as they are found.
    static OutputDriver driver{};
    driver.FindDest = PrintDest;
    GC.Dev = &driver;
    if (Collect_Targets(doc) < 0) {
      fprintf(stderr, "pagerender: %s cannot be opened\n", doc->path);
      status = 1;
    }
    // Takes the driver out of the shared state again, on failure too.
    GC.Dev = nullptr;
  }
  DVI_ReadNothing();
  // Pushes buffered result lines out before the status goes back to the caller.
  fflush(stdout);
  return status;
}
