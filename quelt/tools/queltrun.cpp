// queltrun: typesets a TeX file through the engine library, page by page, as a host without an
// editor: the file and the files of its folder that a host serves come from memory copies, which
// --edit changes.  One line a call: "start|continue|invalidate: pages=P pause=C firstfont=F ms=T";
// continue lines end with " resumed=L", the line a checkpoint resumed at (0: none);
// "error: FILE LINE COLUMN" for each error TeX reports with a place, "system: TEXT" for each
// command a document asked to run (never run).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dvi/dvidoc.h"
#include "dvi/dviexport.h"
#include "dvi/dvifont.h"
#include "dvi/dviview.h"
#include "platform/system.h"
#include "pskernel/psmessage.h"
#include "quelt/quelt.h"

namespace {

// Printed on stdout with status 0 for -h and --help, and by Usage on stderr with status 2 after
// the line that names the mistake.
const char kUsage[] =
    "usage: queltrun [--lib PATH] [-fmt NAME] [-p N] [--gap MS] [--edit FILE:LINE:TEXT]... [--all]\n"
    "                [--interrupt-after MS] [--export OUT.dvi] [--outputs DIR] [--checkcs NAME]...\n"
    "                [--terminal LINE]... [--each DIR] FILE.tex\n"
    "  Typesets FILE.tex through the TeX engine library up to page N (from 1; default 1).\n"
    "  --lib PATH            the engine library (default: libquelt.so beside queltrun)\n"
    "  -fmt NAME             the TeX format (default latex)\n"
    "  --edit FILE:LINE:TEXT after MS ms (--gap, default 0) line LINE (from 1) of FILE becomes\n"
    "                        TEXT; the engine drops the pages it invalidates and goes on to page N\n"
    "  --all                 goes on to the last page\n"
    "  --interrupt-after MS  interrupts the run from a second thread after MS ms\n"
    "  --export OUT.dvi      writes the pages as a DVI file\n"
    "  --outputs DIR         the files TeX writes go to DIR/NAME_V (V its version, from 1 a run),\n"
    "                        published as DIR/NAME when TeX closes them; the terminal to\n"
    "                        DIR/console.txt\n"
    "  --checkcs NAME        after the first call prints \"checkcs NAME 0|1\": NAME (without its\n"
    "                        backslash) is a defined control sequence\n"
    "  --terminal LINE       the next answer to TeX's questions on its terminal (then none)\n"
    "  --each DIR            with --outputs: before edit N its published files (all but the log\n"
    "                        and the console) are copied to DIR/N/; after its call to page N\n"
    "                        the run goes on to the end and its pages go to DIR/N.dvi\n"
    "  Exit status: 0 done, 1 engine or run failure, 2 bad usage.\n";

// One function pointer for each entry point of the engine library. QUELT_ENTRY_POINTS is expanded
// twice, here into fields and in main into dlsym calls by the same names, so an entry added to
// that list is declared and bound together. A null field means the library doesn't have the
// symbol.
struct Entries {
#define QUELT_FIELD(result, name, params) QueltFn_##name name = nullptr;
  QUELT_ENTRY_POINTS(QUELT_FIELD)
#undef QUELT_FIELD
};
Entries g_q;

// ---- the memory copies ----

struct Copy {
  // The text without line ends; TeX's line N (from 1) is lines[N - 1].
  std::vector<std::string> lines;
};
// Keyed by the name as Plain gives it. A file is read from disk once, at its first use, and no
// entry is ever erased, so the Copy pointers that Open stores in TeXFile::host stay valid and an
// edit stays in force for the later calls.
std::map<std::string, std::unique_ptr<Copy>> g_copies;

// Hosts serve every file but classes, options, packages, font definitions, metrics and absolute
// names.
int Served_By_Buffer(const char* name) {
  if (!name || name[0] == '/') return 0;
  // The last dot decides and case doesn't matter: "a.sty.tex" is served, "ARTICLE.CLS" is not, and
  // a name without a dot is.
  const char* dot = strrchr(name, '.');
  if (!dot) return 1;
  for (const char* ext : {"cls", "clo", "sty", "fd", "tfm"})
    if (strcasecmp(dot + 1, ext) == 0) return 0;
  return 1;
}

// Drops each leading "./", so "././a.tex" becomes "a.tex", while a bare "./" stays. Lookups, the
// answer of Exists and the name given to InvalidatePages all go through here, so one file has one
// name.
std::string Plain(const char* name) {
  std::string s = name;
  while (s.size() > 2 && s[0] == '.' && s[1] == '/') s.erase(0, 2);
  return s;
}

// Gives the memory copy of a file, reading it from the current folder when it isn't held yet. Main
// enters the document's folder before the first call, which is what makes relative names work.
// Null means the file isn't served from memory: its name is refused, or it isn't a regular file
// that opens.
Copy* Find(const char* name) {
  std::string key = Plain(name);
  auto it = g_copies.find(key);
  if (it != g_copies.end()) return it->second.get();
  // Only names directly in the document's folder are loaded: any slash refuses the name, and so
  // does ".." anywhere in it, even in "a..b.tex".
  if (!Served_By_Buffer(key.c_str()) || key.find("..") != std::string::npos || key.find('/') != std::string::npos)
    return nullptr;
  struct stat st;
  if (stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  FILE* f = fopen(key.c_str(), "rb");
  if (!f) return nullptr;
  auto copy = std::make_unique<Copy>();
  std::string line;
  int c;
  // True while bytes have come since the last newline. It keeps a last line that has no newline
  // and adds no empty line after one that has: "a\nb" gives two lines, "a\n" one, and an empty
  // file none.
  bool any = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') {
      // Only a carriage return right before a newline goes; others stay in the text.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      copy->lines.push_back(line);
      line.clear();
      any = false;
    } else {
      line += static_cast<char>(c);
    }
  }
  if (any) copy->lines.push_back(line);
  fclose(f);
  // Taken before the move, which leaves copy null.
  Copy* p = copy.get();
  g_copies[key] = std::move(copy);
  return p;
}

// The static string keeps the answer alive after the return, but the next successful call
// overwrites it. Asking also loads the copy, so a following Open finds it in the map.
const char* Exists(const char* name) {
  static std::string answer;
  if (!Find(name)) return nullptr;
  answer = Plain(name);
  return answer.c_str();
}

// Starts a file at its first line. The host field borrows the Copy, which g_copies goes on owning,
// and next is the index from 0 of the line to hand out. On 0 the TeXFile is left untouched.
int Open(TeXFile* file) {
  Copy* c = Find(file->name);
  if (!c) return 0;
  file->host = c;
  file->served = 1;
  file->next = 0;
  return 1;
}

std::vector<std::string> g_terminal;  // --terminal lines, for TeX's questions
// Never goes back, so a question asked again after an edit takes the next --terminal line, not the
// earlier answer.
size_t g_terminalNext = 0;

// Puts one line with a closing zero into buffer and returns its length without the zero, or -1
// when there is none left. Kind 's' is answered from the --terminal lines, anything else from the
// Copy that Open attached.
int Line(TeXFile* file, char* buffer, int size) {
  if (file->kind == 's') {
    if (g_terminalNext >= g_terminal.size() || size < 2) return -1;
    const std::string& text = g_terminal[g_terminalNext++];
    printf("terminal: %s\n", text.c_str());
    fflush(stdout);
    // A longer answer is cut to leave room for the closing zero.
    int length = std::min<int>(static_cast<int>(text.size()), size - 1);
    memcpy(buffer, text.data(), static_cast<size_t>(length));
    buffer[length] = 0;
    return length;
  }
  Copy* c = static_cast<Copy*>(file->host);
  // Three bytes are the least that hold a character, the blank added below and the closing zero.
  if (!c || size < 3) return -1;
  int32_t n = file->next;
  if (n < 0 || n >= static_cast<int32_t>(c->lines.size())) return -1;
  static const char kBegin[] = "\\begin{document}";
  if (n > 0 && c->lines[n - 1].compare(0, sizeof kBegin - 1, kBegin) == 0) g_q.Set_SaveState(2);
  const std::string& text = c->lines[n];
  // Two bytes are kept back for the blank and the zero. "ab" comes out as "ab " with length 3, and
  // an empty line as one blank with length 1, so a line never has length 0.
  int length = std::min<int>(static_cast<int>(text.size()), size - 2);
  memcpy(buffer, text.data(), static_cast<size_t>(length));
  buffer[length++] = ' ';
  buffer[length] = 0;
  file->next = n + 1;
  return length;
}

// ---- the calls ----

DVIBUF_Header* g_header = nullptr;

// Reads pages and firstfont from the shared header, so it must follow the engine call at once to
// describe that call. The flush lets a reader on a pipe see each line as it happens.
void Report(const char* what, int pause, std::chrono::steady_clock::time_point since) {
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
  printf("%s: pages=%d pause=%d firstfont=%d ms=%.1f", what, g_header->pages, pause, g_header->firstfont, ms);
  // The line a checkpoint resumed at (the engine's TeXState after a call), 0 for a fresh run.
  if (strcmp(what, "continue") == 0) printf(" resumed=%d", g_q.TeXState ? g_q.TeXState() : 0);
  printf("\n");
  fflush(stdout);
}

// Returns the exit status for main to pass on. The second text follows the first directly, so
// messages that use it end in a blank.
int Usage(const char* message, const std::string& what) {
  fprintf(stderr, "queltrun: %s%s\n%s", message, what.c_str(), kUsage);
  return 2;
}

// Takes a decimal number only if it fills the whole text and lies from lo to hi: "12x" and ""
// fail. errno is cleared first because strtol sets it on overflow but never resets it. On failure
// out keeps its old value.
bool Number(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || *end || errno || v < lo || v > hi) return false;
  *out = v;
  return true;
}

struct Edit {
  std::string file;
  // From 1, as checked when the option is read.
  long line;
  std::string text;
};

int QuietMessages(const char*, const char*) { return 1; }

// The engine's pages so far as a DVI file.
bool ExportPages(const std::string& base, const std::string& path) {
  // The setup runs once, at the first export; later exports in the same run, one for each --each
  // edit, use the same font pool.
  static bool ready = false;
  if (!ready) {
    PS_setmessagehook(QuietMessages);
    Init_AppFontPool();
    DVI_ResetView();
    ready = true;
  }
  // Static because DVI_SetEngine is given its address; it is filled anew for each export and
  // detached again before the return.
  static DVIEngineCalls calls;
  calls = DVIEngineCalls{g_header, g_q.DVIBUF_Get, g_q.GetTeXFontInfo, g_q.ContinueTeX};
  DVI_SetEngine(&calls);
  DVI_Document* doc = Open_DVI(("*" + base).c_str(), nullptr, 1);
  if (doc) Sync_DVI(doc, 0);
  // No document, or a result of 0 or less, counts as failure. The target is then removed, so no
  // partial file is left to be taken for a good one.
  bool ok = doc && Export_DVI_File(doc, path.c_str()) > 0;
  if (!ok) {
    fprintf(stderr, "queltrun: %s was not exported\n", path.c_str());
    unlink(path.c_str());
  }
  DVI_SetEngine(nullptr);
  return ok;
}

// ---- the output files, in --outputs DIR ----

std::string g_outputs;  // the folder, empty without --outputs

// An output file while TeX writes it. OutputOpen creates it and OutputClose deletes it, with
// TeXFile::host as the only holder between them. Input files keep a Copy in that same field, so
// the output hooks must not get an input file.
struct HostFile {
  FILE* f = nullptr;
  std::string path;  // DIR/NAME_V
};

// Makes the folders a path needs below DIR, outermost first: for DIR/a/b/x.aux it makes DIR/a,
// then DIR/a/b. The search starts behind the length of g_outputs, since main has made DIR itself.
// A folder that exists already is no failure.
bool MakeParents(const std::string& path) {
  for (size_t at = g_outputs.size() + 1; (at = path.find('/', at)) != std::string::npos; at++)
    if (mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
  return true;
}

bool CopyBytes(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  if (!in) return false;
  FILE* out = MakeParents(to) ? fopen(to.c_str(), "wb") : nullptr;
  bool ok = out != nullptr;
  char buf[65536];
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
  fclose(in);
  // Buffered bytes may be written only at fclose, so a full disk can first show here.
  if (out && fclose(out) != 0) ok = false;
  return ok;
}

// "main.aux" with version 2 gives DIR/main.aux_2; a negative version gives the published name
// DIR/main.aux.
std::string Versioned(const char* name, int version) {
  std::string path = g_outputs + "/" + name;
  if (version >= 0) {
    path += '_';
    path += std::to_string(version);
  }
  return path;
}

// Opens DIR/NAME_V so that its first position bytes stay and writing goes on after them; position
// 0 starts it empty. A TeXFile that still has a HostFile gets its old stream closed and the object
// used again.
int OutputOpen(TeXFile* file, int32_t position) {
  std::string path = Versioned(file->name, file->version);
  auto* h = static_cast<HostFile*>(file->host);
  if (!h) h = new HostFile;
  if (h->f) fclose(h->f);
  h->path = path;
  // "r+b" comes first because it keeps the bytes already there; "w+b" would empty the file and
  // serves only when the first open fails.
  h->f = MakeParents(path) ? fopen(path.c_str(), "r+b") : nullptr;
  if (!h->f) h->f = fopen(path.c_str(), "w+b");
  if (!h->f || ftruncate(fileno(h->f), position) != 0 || fseek(h->f, position, SEEK_SET) != 0) {
    fprintf(stderr, "queltrun: can't write %s\n", path.c_str());
    if (h->f) fclose(h->f);
    delete h;
    // Cleared with the delete, so the other hooks see no file instead of a dangling pointer.
    file->host = nullptr;
    return 0;
  }
  file->host = h;
  file->served = 1;
  // State 2 marks an open output file: OutputWrite, OutputSeek and OutputClose refuse others, and
  // OutputClose sets it to 1.
  file->state = 2;
  // For output files next is the length in bytes, kept up by OutputWrite and OutputSeek.
  file->next = position;
  return 1;
}

// Opened by main for --outputs and null without it; then terminal output is answered with 0.
FILE* g_console = nullptr;

// Returns 1 when the bytes were taken and 0 when not. An empty write succeeds before any check,
// even without an open file.
int OutputWrite(TeXFile* file, const char* bytes, int length) {
  if (length <= 0) return 1;
  if (file->kind == 's') {
    if (g_console) fwrite(bytes, 1, static_cast<size_t>(length), g_console);
    return g_console != nullptr;
  }
  auto* h = static_cast<HostFile*>(file->host);
  if (file->state != 2 || !h || !h->f) return 0;
  if (fwrite(bytes, 1, static_cast<size_t>(length), h->f) != static_cast<size_t>(length)) return 0;
  file->next += length;
  return 1;
}

// Only truncation: a position at or after the end changes nothing.
int OutputSeek(TeXFile* file, int32_t position) {
  if (file->kind == 's') {  // the console
    if (!g_console || position < 0) return 0;
    // The console has no tracked length, so the position is applied as it comes, without the
    // comparison made below for files.
    fflush(g_console);
    return ftruncate(fileno(g_console), position) == 0 && fseek(g_console, position, SEEK_SET) == 0;
  }
  auto* h = static_cast<HostFile*>(file->host);
  if (file->state != 2 || !h || !h->f) return 0;
  if (position >= file->next) return 1;
  // Flushed before the cut: bytes still in the buffer would otherwise be written after it and
  // bring dropped text back. With 100 bytes written, position 40 leaves 40 and the next write
  // lands there.
  fflush(h->f);
  if (position < 0 || ftruncate(fileno(h->f), position) != 0 || fseek(h->f, position, SEEK_SET) != 0) return 0;
  file->next = position;
  return 1;
}

// Ends a file and, with publish, copies DIR/NAME_V to DIR/NAME. The stream is closed before the
// copy so that its last buffered bytes are included. If publishing fails, the result is 0 but the
// file is closed and released all the same.
int OutputClose(TeXFile* file, int publish) {
  auto* h = static_cast<HostFile*>(file->host);
  if (file->kind == 's' || file->state != 2 || !h) return 0;
  if (h->f) fclose(h->f);
  int ok = 1;
  if (publish && !CopyBytes(h->path, Versioned(file->name, -1))) {
    fprintf(stderr, "queltrun: can't publish %s\n", file->name);
    ok = 0;
  }
  delete h;
  file->host = nullptr;
  file->state = 1;
  return ok;
}

// The plain file is kept as the old version while a first version grows.
int ReVersion(const char* name, int from, int to, int drop) {
  // Either version may be negative and then means the plain file. When the old file is missing,
  // drop decides whether the new name is removed or left as it is.
  std::string old = Versioned(name, from), now = Versioned(name, to);
  struct stat st;
  if (stat(old.c_str(), &st) == 0)
    CopyBytes(old, now);
  else if (drop)
    unlink(now.c_str());
  return 1;
}

int ErrorHook(const char* file, int line, int column) {
  printf("error: %s %d %d\n", file, line, column);
  fflush(stdout);
  return 1;
}

int SystemHook(const char* text) {
  printf("system: %s\n", text);
  fflush(stdout);
  return 0;
}

}  // namespace

// The order of the steps matters: paths are made absolute before the folder changes, the folder
// changes before the first Find, and the hooks are set before StartTeX, which may already call
// them. Then each edit is a change of the copy, InvalidatePages and ContinueTeX, in that order.
// Exports come after the engine calls whose pages they write.
int main(int argc, char** argv) {
  std::string lib, format = "latex", exportPath, file;
  // interruptAfter stays -1 without the option; 0 is a valid delay.
  long page = 1, gap = 0, interruptAfter = -1;
  bool all = false, pageGiven = false;
  std::vector<Edit> edits;
  std::vector<std::string> checks;
  std::string each;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop doesn't read it as an option. It is
    // taken even if it begins with a dash; null means the command line has ended.
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)what;
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--lib") {
      const char* v = value("--lib");
      if (!v || !*v) return Usage("--lib needs a path", "");
      lib = v;
    } else if (a == "-fmt") {
      const char* v = value("-fmt");
      if (!v || !*v || strlen(v) >= 32) return Usage("-fmt needs a format name", "");
      format = v;
    } else if (a == "-p") {
      const char* v = value("-p");
      if (!v || !Number(v, 1, INT_MAX, &page)) return Usage("-p needs a page number from 1", "");
      pageGiven = true;
    } else if (a == "--gap") {
      const char* v = value("--gap");
      if (!v || !Number(v, 0, 3600000, &gap)) return Usage("--gap needs milliseconds", "");
    } else if (a == "--interrupt-after") {
      const char* v = value("--interrupt-after");
      if (!v || !Number(v, 0, 3600000, &interruptAfter)) return Usage("--interrupt-after needs milliseconds", "");
    } else if (a == "--all") {
      all = true;
    } else if (a == "--export") {
      const char* v = value("--export");
      if (!v || !*v) return Usage("--export needs a file name", "");
      exportPath = v;
    } else if (a == "--outputs") {
      const char* v = value("--outputs");
      if (!v || !*v) return Usage("--outputs needs a folder", "");
      g_outputs = v;
    } else if (a == "--terminal") {
      const char* v = value("--terminal");
      if (!v) return Usage("--terminal needs a line", "");
      g_terminal.push_back(v);
    } else if (a == "--each") {
      const char* v = value("--each");
      if (!v || !*v) return Usage("--each needs a folder", "");
      each = v;
    } else if (a == "--checkcs") {
      const char* v = value("--checkcs");
      if (!v) return Usage("--checkcs needs a name", "");
      checks.push_back(v);
    } else if (a == "--edit") {
      const char* v = value("--edit");
      if (!v) return Usage("--edit needs FILE:LINE:TEXT", "");
      std::string s = v;
      size_t c1 = s.find(':'), c2 = c1 == std::string::npos ? c1 : s.find(':', c1 + 1);
      Edit e;
      if (c2 == std::string::npos || c1 == 0 || !Number(s.substr(c1 + 1, c2 - c1 - 1).c_str(), 1, INT_MAX, &e.line))
        return Usage("--edit needs FILE:LINE:TEXT, not ", s);
      e.file = s.substr(0, c1);
      e.text = s.substr(c2 + 1);
      edits.push_back(e);
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option ", a);
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage("one file only: ", a);
    }
  }
  if (file.empty()) return Usage("no file given", "");
  if (lib.empty()) {
    std::string self = platform::ProgramPath();
    // "/opt/bin/queltrun" gives "/opt/bin/libquelt.so". Without a slash, npos + 1 wraps to 0 and
    // the bare library name remains.
    lib = self.substr(0, self.rfind('/') + 1) + "libquelt.so";
  }
  // Absolute paths before the host moves into the document's folder.
  auto absolute = [](std::string& path) {
    // An empty path stays empty, because empty means the option wasn't given.
    if (!path.empty() && path[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
  };
  absolute(lib);
  absolute(exportPath);
  absolute(g_outputs);
  absolute(each);
  if (!each.empty() && g_outputs.empty()) return Usage("--each needs --outputs", "");
  if (!each.empty()) mkdir(each.c_str(), 0700);
  if (!g_outputs.empty()) {
    mkdir(g_outputs.c_str(), 0700);
    g_console = fopen((g_outputs + "/console.txt").c_str(), "wb");
    if (!g_console) {
      fprintf(stderr, "queltrun: can't write in %s\n", g_outputs.c_str());
      return 1;
    }
  }
  std::string base = file;
  size_t slash = file.rfind('/');
  if (slash != std::string::npos) {
    std::string dir = file.substr(0, slash + 1);
    if (chdir(dir.c_str()) != 0) {
      fprintf(stderr, "queltrun: can't enter %s\n", dir.c_str());
      return 1;
    }
    // Find refuses names with a slash, so the document is known by its bare name from here on:
    // "ch/book.tex" enters "ch/" and goes on with "book.tex".
    base = file.substr(slash + 1);
  }
  // Loads the document's copy now, so an unreadable file is reported before the library is loaded.
  if (!Find(base.c_str())) {
    fprintf(stderr, "queltrun: can't read %s\n", file.c_str());
    return 1;
  }

  // RTLD_NOW makes an unresolved function fail here and not in the middle of a run. The handle is
  // never closed, as the pointers in g_q are needed until the exit.
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "queltrun: ERROR: download %s\nqueltrun: ERROR: with %s\n", lib.c_str(), dlerror());
    return 1;
  }
// dlsym gives null for a symbol the library lacks. The entries tested next are required; the
// others are optional and tested where they are used.
#define QUELT_BIND(result, name, params) g_q.name = reinterpret_cast<QueltFn_##name>(dlsym(handle, #name));
  QUELT_ENTRY_POINTS(QUELT_BIND)
#undef QUELT_BIND
  if (!g_q.StartTeX || !g_q.ContinueTeX || !g_q.InvalidatePages || !g_q.DVIBUF_Init || !g_q.Set_Input_Procs ||
      !g_q.Set_InputExists_Proc || !g_q.Set_SaveState || !g_q.SetTeXInterrupt || !g_q.DVIBUF_Get ||
      !g_q.GetTeXFontInfo) {
    fprintf(stderr, "queltrun: %s lacks entry points of the engine\n", lib.c_str());
    return 1;
  }
  g_q.Set_Input_Procs(Open, Line);
  g_q.Set_InputExists_Proc(Exists);
  if (g_q.Enable_StdIn_Redirection) g_q.Enable_StdIn_Redirection(1);
  if (g_q.Set_Error_Hook) g_q.Set_Error_Hook(ErrorHook);
  if (g_q.Set_System_Hook) g_q.Set_System_Hook(SystemHook);
  // The output hooks are set all together or not at all, since they work on the same HostFile and
  // state.
  if (!g_outputs.empty() && g_q.Set_Output_Procs && g_q.Set_OutputSeek_Proc && g_q.Set_OutputClose_Proc &&
      g_q.Set_FileReVersion_Proc && g_q.Enable_StdOut_Redirection) {
    g_q.Set_Output_Procs(OutputOpen, OutputWrite);
    g_q.Set_OutputSeek_Proc(OutputSeek);
    g_q.Set_OutputClose_Proc(OutputClose);
    g_q.Set_FileReVersion_Proc(ReVersion);
    g_q.Enable_StdOut_Redirection(1);
  }
  g_header = g_q.DVIBUF_Init(1);
  if (!g_header) {
    fprintf(stderr, "queltrun: the engine has no DVI buffer\n");
    return 1;
  }

  // Pages count from 0 here: -p 3 gives 2. --all alone aims at the last page at once, while --all
  // with -p 3 keeps 2 and leaves the rest to the call after the edits.
  const int32_t target = all && !pageGiven ? INT32_MAX : static_cast<int32_t>(page - 1);
  std::string progname = "-progname=" + format, fmt = "-fmt=" + format;
  // The entries point into progname, fmt and base, so these strings must stay alive and unchanged
  // while the engine uses them.
  std::vector<char*> args = {const_cast<char*>("tex.exe"), progname.data(), fmt.data(),
                             const_cast<char*>("-int=scrollmode"), const_cast<char*>("-ipc"),
                             const_cast<char*>("-srcinfo=14"), base.data()};
  // Shared with the interrupter thread, hence atomic.
  std::atomic<bool> done{false};
  std::thread interrupter;
  if (interruptAfter >= 0)
    interrupter = std::thread([&] {
      // The delay counts from the start of this thread, just before StartTeX, and runs on through
      // the edits and gaps. Waiting in steps of 5 ms lets the thread notice done soon, so the join
      // at the end doesn't last for the whole delay.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interruptAfter);
      while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!done) g_q.SetTeXInterrupt(1);
    });

  // Passed by address and built anew before each later call, so nothing carries over from the call
  // before.
  TeXPause pause{-1, 0, 0, target, -1000000};
  auto t = std::chrono::steady_clock::now();
  // A state of 0 is taken as a run with nothing left to do: the calls that go on to the end are
  // made only for other values.
  int state = g_q.StartTeX(static_cast<int>(args.size()), args.data(), &pause);
  Report("start", state, t);
  for (const std::string& name : checks) {
    // Without CheckTeXCS in the library the answer printed is 0.
    int known = g_q.CheckTeXCS ? g_q.CheckTeXCS(name.data(), static_cast<int>(name.size())) : 0;
    printf("checkcs %s %d\n", name.c_str(), known ? 1 : 0);
    fflush(stdout);
  }
  int editNumber = 0;
  for (const Edit& e : edits) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    // Counted before the edit can be skipped, so DIR/N always belongs to the Nth --edit.
    ++editNumber;
    if (!each.empty()) {
      // The outputs the edited run starts from.
      std::string to = each + "/" + std::to_string(editNumber);
      mkdir(to.c_str(), 0700);
      if (DIR* d = opendir(g_outputs.c_str())) {
        while (dirent* entry = readdir(d)) {
          std::string name = entry->d_name, path = g_outputs + "/" + name;
          struct stat st;
          size_t under = name.rfind('_');
          // A last underscore followed only by digits marks a working file named by Versioned:
          // "main.aux_2" is left out, "my_file.aux" is copied.
          bool versioned = under != std::string::npos && under + 1 < name.size() &&
                           name.find_first_not_of("0123456789", under + 1) == std::string::npos;
          if (name == "console.txt" || versioned || (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) ||
              stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
          CopyBytes(path, to + "/" + name);
        }
        closedir(d);
      }
    }
    Copy* c = Find(e.file.c_str());
    if (!c) {
      fprintf(stderr, "queltrun: can't edit %s\n", e.file.c_str());
      continue;
    }
    if (c->lines.size() < static_cast<size_t>(e.line)) c->lines.resize(static_cast<size_t>(e.line));
    c->lines[static_cast<size_t>(e.line - 1)] = e.text;
    t = std::chrono::steady_clock::now();
    g_q.InvalidatePages(Plain(e.file.c_str()).c_str(), static_cast<int>(e.line));
    Report("invalidate", g_header->pause, t);
    t = std::chrono::steady_clock::now();
    pause = TeXPause{-1, 0, 0, target, -1000000};
    state = g_q.ContinueTeX(&pause);
    Report("continue", state, t);
    if (!each.empty()) {
      // The pages up to the target are timed first, in the call above; this one finishes the run
      // so that N.dvi gets the whole document. The next edit then starts from that finished run.
      if (state != 0) {
        t = std::chrono::steady_clock::now();
        pause = TeXPause{-1, 0, 0, INT32_MAX, -1000000};
        state = g_q.ContinueTeX(&pause);
        Report("continue", state, t);
      }
      ExportPages(base, each + "/" + std::to_string(editNumber) + ".dvi");
    }
  }
  // With --all and -p 3 the calls so far aimed at page 3, and this one does the rest.
  if (all && state != 0) {
    t = std::chrono::steady_clock::now();
    pause = TeXPause{-1, 0, 0, INT32_MAX, -1000000};
    state = g_q.ContinueTeX(&pause);
    Report("continue", state, t);
  }
  // Set before the join, or the join would wait until the delay is over. The join itself is needed
  // because destroying a joinable std::thread ends the program.
  done = true;
  if (interrupter.joinable()) interrupter.join();

  // A run that leaves no pages counts as failed, whatever state the last call returned.
  int status = g_header->pages > 0 ? 0 : 1;
  if (!exportPath.empty() && !ExportPages(base, exportPath)) status = 1;
  if (g_console) fclose(g_console);
  return status;
}
