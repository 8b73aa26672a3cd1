// pagerender: a command line over the engines' page host.  The kind of input and the options
// choose one mode from the table below; the mode reads its options and runs the job.
//
//   pagerender [OPTION]... FILE       (pagerender -h: every mode and option)
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "confine.h"
#include "dvifile/dviformat.h"
#include "encryptopts.h"
#include "limits.h"
#include "modes.h"
#include "svgbar.h"

namespace {

// The command line as the modes are chosen by: its options and its files (what is neither an
// option nor an option's value).
struct Command {
  std::vector<std::string> options;  // in order, values left out
  std::vector<std::string> files;
  std::string firstOutput;  // the value of the first -o

  bool Has(const char* option) const {
    for (const std::string& o : options)
      if (o == option) return true;
    return false;
  }
  bool HasAny(std::initializer_list<const char*> list) const {
    for (const char* o : list)
      if (Has(o)) return true;
    return false;
  }
  // The input: the last file named.
  std::string Input() const { return files.empty() ? std::string() : files.back(); }
};

// Every option of every mode that takes a value.
const char* const kValueOptions[] = {
    "-o", "-r", "-p", "-g", "-d", "--pdf", "--printer", "--paper", "--maxchars", "--engine", "--engine-steps",
    "--export", "--find", "--find-unicode", "--label", "--srcinfo", "--continue", "--user-password",
    "--owner-password", "--permissions"};

bool TakesValue(const std::string& option) {
  for (const char* o : kValueOptions)
    if (option == o) return true;
  return false;
}

Command Scan(int argc, char** argv) {
  Command c;
  bool output = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.size() > 1 && a[0] == '-') {
      c.options.push_back(a);
      if (TakesValue(a) && i + 1 < argc) {
        if (a == "-o" && !output) c.firstOutput = argv[i + 1], output = true;
        i++;
      }
    } else {
      c.files.push_back(a);
    }
  }
  return c;
}

bool IsPDFFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[5] = {};
  size_t n = fread(head, 1, 5, f);
  fclose(f);
  return n == 5 && memcmp(head, "%PDF-", 5) == 0;
}

bool AnyDVIFile(const Command& c) {
  for (const std::string& f : c.files)
    if (IsDVIFile(f)) return true;
  return false;
}

bool WantsPDFCopy(const Command& c) { return IsPDFFile(c.Input()); }
bool WantsVector(const Command& c) { return c.Has("-o") && strcasecmp(Extension(c.firstOutput).c_str(), ".png") != 0; }
bool WantsSearch(const Command& c) {
  return c.HasAny({"--find", "--find-unicode", "--label", "--srcinfo", "--targets"});
}
// Options only DVI input has, or a DVI file among the files.
bool IsDVI(const Command& c) {
  return c.HasAny({"--stats", "--maxchars", "--engine", "--engine-steps", "--export"}) || AnyDVIFile(c);
}
bool WantsDVIRender(const Command& c) {
  return IsDVI(c) && !c.HasAny({"--trace", "--stats"}) && c.HasAny({"-o", "--driver-trace"});
}
bool WantsDVITrace(const Command& c) { return IsDVI(c); }
bool Always(const Command&) { return true; }

// The modes, the first that wants the command line runs it.
struct Mode {
  const char* choice;  // what chooses the mode
  bool (*wanted)(const Command&);
  int (*run)(int argc, char** argv);
  const char* usage;
};

const Mode kModes[] = {
    {"a PDF file (first bytes %PDF-)", WantsPDFCopy, PDFCopy_Run, kPDFCopyUsage},
    {"-o OUT not ending in .png", WantsVector, VectorOut_Run, kVectorOutUsage},
    {"--find, --find-unicode, --label, --srcinfo, --targets", WantsSearch, DVIFind_Run, kDVIFindUsage},
    {"a DVI file with -o OUT.png or --driver-trace", WantsDVIRender, DVIRender_Run, kDVIRenderUsage},
    {"a DVI file (first byte 247) or an option only DVI input has", WantsDVITrace, DVITrace_Run, kDVITraceUsage},
    {"anything else: a PostScript file", Always, PSRaster_Run, kPSRasterUsage},
};

const char kChoice[] =
    "pagerender draws, traces, searches or copies the pages of a PostScript, DVI, XDV or PDF\n"
    "file; the kind of FILE and the options choose what is done, the first of these that fits:\n";

void Help() {
  // PostScript first: its lines begin the usage and explain the device space and exit statuses.
  const size_t n = sizeof kModes / sizeof kModes[0];
  fputs(kModes[n - 1].usage, stdout);
  fputs(kChoice, stdout);
  for (const Mode& mode : kModes) printf("  %s\n", mode.choice);
  fputs("\n", stdout);
  for (size_t i = 0; i + 1 < n; i++) fputs(kModes[i].usage, stdout);
  fputs("Encryption of PDF output:\n", stdout);
  fputs(kEncryptUsage, stdout);
  fputs("Limits of every run:\n", stdout);
  fputs(kLimitsUsage, stdout);
  fputs("  --svg-bar         SVG pages get the page-turning bar (first, previous, next, last page)\n", stdout);
  fputs("  -h, --help        this text\n", stdout);
  fputs(kRestrictedUsage, stdout);
}

std::vector<std::string> g_given;

}  // namespace

const std::vector<std::string>& Pagerender_CommandLine(void) { return g_given; }

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

bool IsDVIFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  int c = getc(f);
  fclose(f);
  return c == DVI_OP_PRE;
}

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot);
}

bool ParsePageSize(const char* text, float* w, float* h) {
  char* end = nullptr;
  errno = 0;
  double a = strtod(text, &end);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* second = end + 1;
  double b = strtod(second, &end);
  if (end == second || *end || errno) return false;
  if (!(a > 0 && b > 0 && a < 1e6 && b < 1e6)) return false;
  *w = static_cast<float>(a), *h = static_cast<float>(b);
  return true;
}

int main(int argc, char** argv) {
  g_given.assign(argv, argv + argc);  // as given, for --printer's run
  for (int i = 1; i < argc; i++)
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      Help();
      return 0;
    }
  // Memory and time of the whole run, whatever the input (limits.cpp).
  argc = Limits_TakeOptions(argc, argv);
  if (argc < 0) return 2;
  // PDF input takes none of the drawing options (--svg-bar among them).
  if (WantsPDFCopy(Scan(argc, argv))) return PDFCopy_Run(argc, argv);
  argc = SVGBar_TakeOption(argc, argv);
  const Command command = Scan(argc, argv);
  for (const Mode& mode : kModes)
    if (mode.wanted(command)) return mode.run(argc, argv);
  return 2;
}
