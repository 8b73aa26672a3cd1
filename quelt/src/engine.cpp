// The engine: TeX Live's tex or pdftex, one child process a run, fed by the host line by line
// through the agent (serve/queltserve.c) and watched page by page through its DVI file.
//
// A call (StartTeX, ContinueTeX) lets the child run and answers its questions through the
// host's callbacks until the page asked for is whole; then the child is left waiting for an
// answer (or, running on without asking, stopped) until the next call.  Pages go into one buffer
// with TeX's font numbers (renumbered only where a later child numbers a font differently).
// Every line served is recorded with the number of pages shipped before it, so that an edit
// drops exactly the pages shipped after the edited line was read; a new child then runs from
// the start, its first pages skipped.  A warm child (the format loaded, waiting at the open of
// the main file) stands by after each call.
//
// Checkpoints: at chosen requests for lines the child forks a copy that stays parked (its files'
// offsets noted); the engine keeps its own side of the run as it stood then.  An edit that a
// checkpoint was never sent resumes there: a live copy of it seeks its files back, the host's
// output buffers are cut back to the same point first, and the run goes on from that request.
#define QUELT_ENTRY_PROTOTYPES
#include "quelt/quelt.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <memory>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pages.h"
#include "platform/process.h"
#include "platform/system.h"
#include "protocol.h"
#include "synctex.h"
#include "texlines.h"

namespace quelt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBufferReserve = size_t{1} << 30;  // the DVI buffer's address range
constexpr int kSliceMs = 50;                         // the wait hook runs at least this often
constexpr uint32_t kFontSlots = 4096;
constexpr size_t kCheckpointsMax = 64;               // checkpoints held, at most
constexpr size_t kCheckpointsPss = size_t{256} << 20;  // and their memory (PSS), at most
constexpr int32_t kNearPages = 3;                    // a checkpoint after each page this near
constexpr int32_t kFarPages = 10;                    // one every so many pages elsewhere
constexpr uint32_t kNearBatch = 8;                   // lines an answer carries near them
constexpr size_t kJobFilesMax = size_t{16} << 20;    // a checkpoint's copy of the job folder

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void Say(const std::string& text);

// ---- files of our own folders ----

void RemoveTree(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      RemoveTree(path);
    else
      unlink(path.c_str());
  }
  closedir(d);
  rmdir(dir.c_str());
}

bool CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write(out, buf, static_cast<size_t>(n)) == n;
  }
  close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

// The regular files of one folder copied into another (a run's outputs).
void CopyFiles(const std::string& from, const std::string& to, bool skipDVI) {
  DIR* d = opendir(from.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (skipDVI && name.size() > 4 && name.compare(name.size() - 4, 4, ".dvi") == 0) continue;
    struct stat st;
    if (lstat((from + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      CopyFile(from + "/" + name, to + "/" + name);
  }
  closedir(d);
}

// One line of a program's output (kpsewhich), or empty.
std::string FirstLine(const std::vector<std::string>& argv) {
  platform::SpawnOptions options;
  options.searchPath = true;
  FILE* f = platform::Pipe_OpenArgv(argv, "r", 0, &options);
  if (!f) return {};
  char line[PATH_MAX + 2] = "";
  if (!fgets(line, sizeof line, f)) line[0] = 0;
  platform::Pipe_Close(f);
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool SafeName(const char* name, size_t max) {
  if (!name || !*name) return false;
  size_t n = strnlen(name, max + 1);
  if (n > max) return false;
  for (size_t i = 0; i < n; i++)
    if (static_cast<unsigned char>(name[i]) < 32 || name[i] == 127) return false;
  return true;
}

std::string Canonical(const std::string& name) {
  std::string s = name;
  while (s.size() > 2 && s[0] == '.' && s[1] == '/') s.erase(0, 2);
  return s;
}

uint64_t Hash(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// ---- the children ----

struct Served {            // one line (or logical line) served
  std::string file;
  int32_t first, last;     // its physical lines, from 1
  int32_t pagesBefore;     // pages the child had shipped when TeX took it
  uint64_t seq = 0;        // the order in which lines were taken, over all runs
};

// A run's folder, removed when the last run or checkpoint working in it has gone.
struct JobDir {
  std::string path;
  explicit JobDir(std::string p) : path(std::move(p)) {}
  ~JobDir() { RemoveTree(path); }
  JobDir(const JobDir&) = delete;
  JobDir& operator=(const JobDir&) = delete;
};

// A file the child writes, its bytes passed on to the host as they come.
struct Output {
  TeXFile file{};
  std::string name;      // relative to the job folder
  int fd = -1;           // our own reading of it
  int64_t read = 0;      // its bytes passed on
  bool host = false;     // the host opened it
  bool log = false;      // TeX's log: its system requests go to the system hook
  LogReader reader;      // the log's lines
};

struct Stream {
  TeXFile file{};
  std::string name;
  std::deque<Served> sent;  // lines sent ahead that TeX has not taken yet
};

struct Child {
  platform::ChildProcess process;
  int sock = -1;
  int notes = -1;                    // the notes of lines taken (a pipe, read without waiting)
  int output = -1;                   // TeX's terminal output (a pipe)
  std::string outputLine;            // its last line, not yet ended
  std::string noteBytes;
  std::string dir, dviPath, format, job, cwd;
  std::shared_ptr<JobDir> jobDir;
  std::map<uint32_t, std::unique_ptr<Output>> outputs;
  std::map<uint32_t, std::string> writing;  // every file open for writing (outputs or not)
  std::map<std::string, int32_t> versions;  // this run's version of each file it wrote
  TerminalReader terminal;           // its terminal's error lines
  std::string consoleHeld;           // the terminal after an error line, until its hook ran
  int dvi = -1;
  int64_t dviRead = 0;
  PageReader reader;
  int32_t pages = 0;                 // whole pages it shipped
  int32_t replay = 0;                // the pages the buffer held when it took over
  std::vector<int64_t> pageEnds;     // the DVI file's length up to each one's eop
  // Source positions: SyncTeX's file of the run, the pages waiting for their records (they join
  // the buffer once their sheet is read, or once the child asked for a line since: it flushes
  // its files first), the texts of the lines served (by TeX's line numbers).
  SyncTeXReader sync;
  int syncFd = -1;
  int64_t syncRead = 0;
  struct Held {
    int32_t index;
    ShippedPage page;
    int64_t requests;  // the child's requests for lines when the page was seen
  };
  std::deque<Held> held;
  int64_t requests = 0;
  int64_t flushed = 0;               // the DVI file's length at the last line TeX took
  std::map<std::string, std::vector<std::string>> texts;
  std::map<uint32_t, uint32_t> fontMap;  // its font numbers to the buffer's
  bool stopped = false, waiting = false, killed = false, exited = false;
  std::string input;                 // bytes of its messages not yet taken
  bool hasPending = false;
  quelt::Message pending;
  std::map<uint32_t, std::unique_ptr<Stream>> streams;
  uint32_t nextStream = 1;
  std::map<std::string, int32_t> maxServed;  // the last line of each file sent to it (or to the
                                             // run it resumed)
  uint64_t inputs = 0;               // the outputs of the run before, as it found them (a hash)
  int32_t lastCheckpoint = -kFarPages;  // its pages at its last checkpoint
  std::string mainText;              // the main file's lines served before the preamble's end
  int32_t mainLast = 0;              // the last of them
  bool preambleDone = false;
};

struct BufferFont {
  FontDef def;
  int32_t firstPage;
};

// A parked copy of a run at its request for lines, with the engine's side of the run then.
struct Checkpoint {
  uint64_t id = 0;
  std::unique_ptr<Child> state;
  int channel = -1;
  platform::ChildProcess process;  // not our child: its pidfd
  int32_t line = 0;                // the line it asked for (from 1)
  int64_t console = 0;             // the terminal bytes passed to the host by then
  uint64_t seq = 0;                // the lines taken before it
  std::map<std::string, std::string> files;  // the job folder's files not open for writing
  size_t pss = 0;
  Clock::time_point measured{};    // when pss was read
};

struct Engine {
  // callbacks
  TeXInputOpen_Fn inputOpen = nullptr;
  TeXInputLine_Fn inputLine = nullptr;
  TeXInputExists_Fn inputExists = nullptr;
  TeXOutputOpen_Fn outputOpen = nullptr;
  TeXOutputWrite_Fn outputWrite = nullptr;
  TeXOutputSeek_Fn outputSeek = nullptr;
  TeXOutputClose_Fn outputClose = nullptr;
  TeXFileReVersion_Fn reversion = nullptr;
  TeXErrorHook_Fn errorHook = nullptr;
  TeXSystemHook_Fn systemHook = nullptr;
  bool stdoutRedirected = false;
  TeXFile console{'s', 1, 0, "* Console *", nullptr, 0, 0};
  bool stdinRedirected = false;      // TeX's terminal reads go to the host's line callback
  TeXFile terminal{'s', 1, 0, "* Console *", nullptr, 1, 0};

  // the run
  std::string format = "latex", progname = "latex", tcx, mainFile, program;
  bool pdftex = false;
  std::string session;               // our folder in the runtime folder
  int runs = 0;
  bool ended = true, started = false;
  std::unique_ptr<Child> child, warm;

  // the buffer
  DVIBUF_Header header{};
  uint8_t* bytes = nullptr;
  std::vector<int64_t> offsets{0};
  std::vector<int32_t> count0{0};
  std::vector<std::string> stacks, backgrounds;
  std::vector<char*> stackTexts, backgroundTexts;
  std::map<uint32_t, BufferFont> fonts;
  std::map<uint32_t, FontDef> named;   // every number given to a font, and that font
  std::vector<Served> history;       // every line served for the pages of the buffer

  // the preamble formats: text hash to 1 ready, -1 failed, 0 being dumped
  std::map<uint64_t, int> dumps;
  std::map<uint64_t, platform::ChildProcess> dumping;
  uint64_t preamble = 0;             // the hash of the preamble as last served, 0 unknown
  int32_t preambleLast = 0;          // its last line in the main file
  std::string preambleText;          // a preamble waiting for its dump

  std::atomic<int> interrupt{0};
  std::atomic<int> inCall{0};
  std::atomic<int> group{0};         // the running child's process group, for SetTeXInterrupt
  std::map<std::string, int32_t> versions;  // the last version of each output file of the document
  bool exiting = false;              // the process ends: no callbacks any more
  std::map<std::string, int> known;  // CheckTeXCS's answers until the next edit
  int checks = 0;

  // checkpoints, oldest first (each later one a later point of the same run)
  std::vector<std::unique_ptr<Checkpoint>> checkpoints;
  uint64_t nextCheckpoint = 1;
  uint64_t resume = 0;               // the checkpoint the next call resumes
  int32_t resumedLine = 0;           // the line this call's run resumed at (TeXState)
  std::map<uint32_t, std::unique_ptr<Output>> parked;  // a killed run's outputs, for the resume
  std::deque<int32_t> asked;         // pages the last calls asked for
  uint64_t outHash = 0;              // the outputs a new run starts from
  int64_t consoleBytes = 0;          // terminal bytes passed to the host
  uint64_t taken = 0;                // lines taken, over all runs
  bool checkpointsOn = true;
};

Engine& E() {
  static Engine* e = new Engine;
  return *e;
}

void Say(const std::string& text) {
  Engine& e = E();
  // Progress notes only on request (QUELT_VERBOSE), errors always.
  static const bool verbose = getenv("QUELT_VERBOSE") && *getenv("QUELT_VERBOSE");
  if (text.rfind("INFO", 0) == 0 && !verbose) return;
  std::string line = "quelt: " + text + "\n";
  if (e.stdoutRedirected && e.outputWrite) {
    e.outputWrite(&e.console, line.data(), static_cast<int>(line.size()));
    e.consoleBytes += static_cast<int64_t>(line.size());
  } else
    fputs(line.c_str(), stderr);
}

bool EnsureSession() {
  Engine& e = E();
  if (!e.session.empty()) return true;
  std::string dir, error;
  if (!platform::RuntimeDir(dir, error)) {
    Say("ERROR: no runtime folder: " + error);
    return false;
  }
  std::string base = dir + "/quelt-" + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> name(base.begin(), base.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) {
    Say("ERROR: can't make a job folder in " + dir);
    return false;
  }
  e.session = name.data();
  mkdir((e.session + "/out").c_str(), 0700);
  mkdir((e.session + "/fmt").c_str(), 0700);
  return true;
}

void UpdateHeader() {
  Engine& e = E();
  e.header.pages = static_cast<int32_t>(e.offsets.size()) - 1;
  e.header.total = e.offsets.back();
  e.header.offsets = e.offsets.data();
  e.header.count0 = e.count0.data();
  e.stackTexts.clear();
  e.backgroundTexts.clear();
  bool coloured = false, backgrounds = false;
  for (auto& s : e.stacks) {
    e.stackTexts.push_back(s.empty() ? nullptr : s.data());
    coloured = coloured || !s.empty();
  }
  for (auto& s : e.backgrounds) {
    e.backgroundTexts.push_back(s.empty() ? nullptr : s.data());
    backgrounds = backgrounds || !s.empty();
  }
  e.header.colorstacks = coloured ? e.stackTexts.data() : nullptr;
  e.header.backgrounds = backgrounds ? e.backgroundTexts.data() : nullptr;
}

void DropPages(int32_t keep) {
  Engine& e = E();
  int32_t pages = static_cast<int32_t>(e.offsets.size()) - 1;
  if (keep < 0) keep = 0;
  if (keep >= pages) return;
  e.offsets.resize(keep + 1);
  e.count0.resize(keep);
  e.count0.push_back(0);
  e.stacks.resize(keep);
  e.backgrounds.resize(keep);
  int32_t first = -1;
  for (auto it = e.fonts.begin(); it != e.fonts.end();) {
    if (it->second.firstPage >= keep) {
      if (first < 0 || static_cast<int32_t>(it->first) < first) first = static_cast<int32_t>(it->first);
      it = e.fonts.erase(it);
    } else {
      ++it;
    }
  }
  e.header.firstfont = first;
  if (keep == 0) e.offsets[0] = 0, e.header.total = 0;
  UpdateHeader();
}

// A killed child's folder goes once the child is gone (it may still be dying); no call waits.
struct Grave {
  platform::ChildProcess process;
  std::shared_ptr<JobDir> dir;
};
std::vector<Grave> g_graves;

void Bury(bool wait) {
  for (auto it = g_graves.begin(); it != g_graves.end();) {
    if (wait) platform::Process_Wait(it->process, 1000);
    if (!it->process.ended && !platform::Process_HasEnded(it->process)) {
      ++it;
      continue;
    }
    platform::Process_Close(it->process);
    it = g_graves.erase(it);
  }
}

void CloseOutputs(Child& c, bool publish);

// Ends a child.  With `park` its outputs stay open for a resume (which cuts them back) and the
// call waits for its end, so that no byte of it lands after the resumed copy's first.
void KillChild(std::unique_ptr<Child>& c, bool park = false) {
  if (!c) return;
  if (park) {
    for (auto& [id, o] : c->outputs) E().parked[id] = std::move(o);
    c->outputs.clear();
  } else if (!E().exiting) {
    CloseOutputs(*c, false);
  }
  if (!c->exited && c->process.pid > 0) {
    kill(-c->process.pid, SIGKILL);
    kill(-c->process.pid, SIGCONT);
    if (park) platform::Process_Wait(c->process, 1000);
  }
  if (E().group.load() == c->process.pid) E().group = 0;
  for (int fd : {c->sock, c->notes, c->output, c->dvi, c->syncFd})
    if (fd >= 0) close(fd);
  g_graves.push_back(Grave{c->process, c->jobDir});
  c.reset();
  Bury(false);
}

// The format a new child loads: the preamble's own when it is dumped and the preamble unchanged.
std::string ChildFormat() {
  Engine& e = E();
  if (e.preamble && e.dumps.count(e.preamble) && e.dumps[e.preamble] == 1) {
    char name[32];
    snprintf(name, sizeof name, "q%016llx", static_cast<unsigned long long>(e.preamble));
    return name;
  }
  return e.format;
}

std::unique_ptr<Child> Spawn() {
  Engine& e = E();
  if (!EnsureSession()) return nullptr;
  auto c = std::make_unique<Child>();
  c->dir = e.session + "/run" + std::to_string(++e.runs);
  if (mkdir(c->dir.c_str(), 0700) != 0) {
    Say("ERROR: can't make " + c->dir);
    return nullptr;
  }
  c->jobDir = std::make_shared<JobDir>(c->dir);
  CopyFiles(e.session + "/out", c->dir, true);
  c->format = ChildFormat();
  std::string base = e.mainFile;
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  size_t dot = base.rfind('.');
  std::string job = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  c->dviPath = c->dir + "/" + job + ".dvi";
  c->job = job;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) c->cwd = std::string(cwd) + "/";  // SyncTeX's names start with it

  int pair[2], notes[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    RemoveTree(c->dir);
    return nullptr;
  }
  if (pipe2(notes, O_CLOEXEC) != 0) {
    close(pair[0]);
    close(pair[1]);
    RemoveTree(c->dir);
    return nullptr;
  }
  fcntl(notes[0], F_SETFL, O_NONBLOCK);
  fcntl(notes[0], F_SETPIPE_SZ, 1 << 20);
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    for (int fd : {pair[0], pair[1], notes[0], notes[1]}) close(fd);
    RemoveTree(c->dir);
    return nullptr;
  }
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  fcntl(output[0], F_SETPIPE_SZ, 1 << 20);
  std::vector<std::string> argv = {e.program, "-fmt=" + c->format, "-progname=" + e.progname,
                                   "-interaction=scrollmode", "-ipc"};
  argv.push_back(e.pdftex ? "-synctex=-1" : "-src-specials");
  if (!e.tcx.empty()) argv.push_back("-translate-file=" + e.tcx);
  for (const char* a : {"-no-parse-first-line", "-file-line-error", "-no-shell-escape"}) argv.push_back(a);
  argv.push_back("-output-directory=" + c->dir);
  if (e.pdftex) argv.push_back("-output-format=dvi");
  argv.push_back(e.mainFile);

  platform::SpawnOptions options;
  options.searchPath = true;
  options.newSession = true;  // its own process group
  options.nullStreams = true;  // no terminal input: a question of TeX's ends the run
  options.stdoutFd = output[1];
  options.stderrFd = output[1];
  int fd = platform::PassDescriptor(options, pair[1]);
  int notesFd = platform::PassDescriptor(options, notes[1]);
  std::string serve = platform::ModulePath(reinterpret_cast<const void*>(&StartTeX));
  serve = serve.substr(0, serve.rfind('/') + 1) + "libqueltserve.so";
  options.environment = {"LD_PRELOAD=" + serve, "QUELT_FD=" + std::to_string(fd), "QUELT_NOTES=" + std::to_string(notesFd), "QUELT_DVI=" + c->dviPath, "openout_any=p",
                         "shell_escape=f", "TEXFORMATS=" + e.session + "/fmt:", "TEXMFOUTPUT=" + c->dir};
  if (e.stdinRedirected) options.environment.push_back("QUELT_STDIN=1");
  std::string error;
  if (!platform::Spawn(argv, options, c->process, error)) {
    Say("ERROR: can't start " + e.program + ": " + error);
    close(pair[0]);
    close(pair[1]);
    for (int fd : {notes[0], notes[1], output[0], output[1]}) close(fd);
    RemoveTree(c->dir);
    return nullptr;
  }
  close(pair[1]);
  close(notes[1]);
  close(output[1]);
  c->output = output[0];
  c->sock = pair[0];
  c->notes = notes[0];
  Say("INFO: child " + std::to_string(c->process.pid) + " on format " + c->format);
  return c;
}

void Send(Child& c, char kind, const void* payload, uint32_t length) {
  std::string frame = Frame(kind, payload, length);
  const char* p = frame.data();
  size_t n = frame.size();
  while (n > 0) {
    ssize_t w = send(c.sock, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the child has gone; its end shows in the next wait
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Rewrites a page's font commands into the buffer's numbers; false for a font the child never
// defined.
bool Renumber(Child& c, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t at = 0; at < in.size();) {
    size_t n = CommandLength(in.data() + at, in.size() - at);
    if (n == 0) return false;
    uint8_t op = in[at];
    if (op >= 171 && op <= 238) {
      uint32_t number = op <= 234 ? op - 171u : 0;
      for (int i = 0; op > 234 && i < op - 234; i++) number = number << 8 | in[at + 1 + i];
      auto it = c.fontMap.find(number);
      if (it == c.fontMap.end()) return false;
      uint32_t to = it->second;
      if (to < 64) {
        out.push_back(static_cast<uint8_t>(171 + to));
      } else if (to < 256) {
        out.push_back(235);
        out.push_back(static_cast<uint8_t>(to));
      } else {
        out.push_back(236);
        out.push_back(static_cast<uint8_t>(to >> 8));
        out.push_back(static_cast<uint8_t>(to));
      }
    } else {
      out.insert(out.end(), in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
    }
    at += n;
  }
  return true;
}

// The buffer's number for a font of the child: TeX's own where it is free or the same font.  A
// number once given to a font never names another one (a host may keep fonts by number across an
// edit): a font that comes back gets its old number, another font a number never used.
bool MapFont(Child& c, uint32_t number, const FontDef& def, int32_t page) {
  Engine& e = E();
  if (c.fontMap.count(number)) return true;
  for (auto& [n, f] : e.fonts)
    if (f.def == def) {
      c.fontMap[number] = n;
      return true;
    }
  uint32_t to = kFontSlots;
  for (auto& [n, f] : e.named)
    if (f == def) to = n;
  if (to == kFontSlots) {
    to = number;
    if (to >= kFontSlots || e.named.count(to)) {
      to = 0;
      while (to < kFontSlots && e.named.count(to)) to++;
      if (to >= kFontSlots) return false;
    }
  }
  e.fonts[to] = BufferFont{def, page};
  e.named[to] = def;
  c.fontMap[number] = to;
  return true;
}

// Ends the run of a child whose DVI broke.
void BadDVI(Child& c) {
  Say("ERROR: the DVI output of " + E().mainFile + " is broken (" + c.reader.error() + "); the run ends");
}

// The SyncTeX file's new bytes.
void ReadSync(Child& c) {
  if (c.syncFd < 0) return;
  char buf[65536];
  for (;;) {
    ssize_t n = pread(c.syncFd, buf, sizeof buf, c.syncRead);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    c.syncRead += n;
    if (!c.sync.Feed(buf, static_cast<size_t>(n))) {
      Say("ERROR: the SyncTeX file of " + E().mainFile + " is broken; pages go without source positions");
      break;
    }
  }
}

// A SyncTeX input as the host names it: relative to our folder where it lies there.
std::string SourceName(Child& c, int32_t tag) {
  std::string name = c.sync.Input(tag);
  if (!c.cwd.empty() && name.compare(0, c.cwd.size(), c.cwd) == 0) name = name.substr(c.cwd.size());
  return Canonical(name);
}

// A font's widths, from its TFM file (looked up once a font and size).
const FontWidths* Widths(Child& c, uint32_t number) {
  static std::map<std::string, std::unique_ptr<FontWidths>> known;
  auto f = c.reader.fonts().find(number);
  if (f == c.reader.fonts().end()) return nullptr;
  std::string key = f->second.name + "@" + std::to_string(f->second.scaled);
  auto it = known.find(key);
  if (it != known.end()) return it->second.get();
  auto w = std::make_unique<FontWidths>();
  if (SafeName(f->second.name.c_str(), 255) && f->second.name.find('/') == std::string::npos) {
    std::string path = FirstLine({"kpsewhich", f->second.name + ".tfm"});
    FILE* file = path.empty() ? nullptr : fopen(path.c_str(), "rb");
    if (file) {
      std::vector<uint8_t> tfm;
      uint8_t buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, file)) > 0 && tfm.size() < (1u << 20)) tfm.insert(tfm.end(), buf, buf + n);
      fclose(file);
      w->widths = TFMWidths(tfm, f->second.scaled, &w->first);
    }
  }
  return (known[key] = std::move(w)).get();
}

// Takes the child's new DVI bytes and appends its new whole pages.  False when the DVI broke.
bool ReadDVI(Child& c) {
  Engine& e = E();
  if (c.dvi < 0) {
    c.dvi = open(c.dviPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (c.dvi < 0) return true;
  }
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = pread(c.dvi, buf, sizeof buf, c.dviRead);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    c.dviRead += n;
    if (c.reader.Feed(buf, static_cast<size_t>(n)) == PageReader::kBad) {
      BadDVI(c);
      return false;
    }
    if (c.reader.state() == PageReader::kEnded) break;
  }
  for (ShippedPage& p : c.reader.TakePages()) {
    c.pageEnds.push_back(p.fileEnd);
    c.held.push_back(Child::Held{c.pages++, std::move(p), c.requests});
  }
  ReadSync(c);
  std::vector<uint8_t> page, marked;
  while (!c.held.empty()) {
    Child::Held& held = c.held.front();
    const std::vector<SyncRecord>* sheet = e.pdftex ? c.sync.Sheet(held.index + 1) : nullptr;
    if (e.pdftex && !sheet && !c.exited && !c.sync.broken() && c.requests <= held.requests &&
        c.flushed < held.page.fileEnd)
      break;
    int32_t index = held.index;
    ShippedPage p = std::move(held.page);
    c.held.pop_front();
    std::vector<SyncRecord> records;
    if (sheet) {
      records = *sheet;  // a page is read once: its sheet goes (checkpoints copy no more)
      c.sync.Forget(index + 1);
      sheet = &records;
    }
    int32_t have = static_cast<int32_t>(e.offsets.size()) - 1;
    if (have == 0 && e.offsets[0] == 0) {
      // The first page of the buffer: the preamble first.
      const auto& pre = c.reader.preamble();
      memcpy(e.bytes, pre.data(), pre.size());
      e.offsets[0] = static_cast<int64_t>(pre.size());
      e.header.num = c.reader.num();
      e.header.den = c.reader.den();
      e.header.mag = c.reader.mag();
    }
    for (uint32_t f : p.defined)
      if (!MapFont(c, f, c.reader.fonts().at(f), index)) {
        Say("ERROR: too many fonts");
        return false;
      }
    if (index < have) continue;  // a page the buffer holds already
    if (sheet && AddSourceSpecials(p.bytes, *sheet, [&](int32_t tag) { return SourceName(c, tag); },
                                   [&](uint32_t f) { return Widths(c, f); },
                                   [&](const std::string& file, int32_t line) -> const std::string* {
                                     auto it = c.texts.find(file);
                                     if (it == c.texts.end() || line < 1 || static_cast<size_t>(line) > it->second.size())
                                       return nullptr;
                                     return &it->second[static_cast<size_t>(line - 1)];
                                   },
                                   marked))
      p.bytes.swap(marked);
    if (!Renumber(c, p.bytes, page)) {
      Say("ERROR: a page uses an undefined font");
      return false;
    }
    int64_t at = e.offsets.back();
    if (static_cast<size_t>(at) + page.size() > kBufferReserve) {
      Say("ERROR: the DVI output is too large");
      return false;
    }
    memcpy(e.bytes + at, page.data(), page.size());
    e.offsets.push_back(at + static_cast<int64_t>(page.size()));
    e.count0.back() = p.count0;
    e.count0.push_back(0);
    e.stacks.push_back(p.colorstack);
    e.backgrounds.push_back(p.background);
  }
  UpdateHeader();
  return true;
}

// The outputs a run reads back (all but the log, the DVI and SyncTeX's files), as a hash: a
// checkpoint serves while the run it belongs to started from the same.
uint64_t OutputsHash() {
  std::string dir = E().session + "/out";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      auto ends = [&](const char* tail) {
        size_t n = strlen(tail);
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
      };
      if (name == "." || name == ".." || ends(".log") || ends(".dvi") || name.find(".synctex") != std::string::npos)
        continue;
      names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& name : names) {
    all += name;
    all += '\0';
    int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    all += '\0';
  }
  return Hash(all);
}

void Publish(Child& c) {
  CopyFiles(c.dir, E().session + "/out", true);
  E().outHash = OutputsHash();
}

void EndedRun() {
  Engine& e = E();
  e.ended = true;
  e.header.pause = 0;
  KillChild(e.child);
}

// The preamble text is known: it gets a format of its own, dumped in the background.
void StartDump(const std::string& text) {
  Engine& e = E();
  uint64_t h = Hash(e.format + "\n" + text);
  e.preamble = h;
  if (e.dumps.count(h) || !e.pdftex || e.format != "latex") return;
  char name[32];
  snprintf(name, sizeof name, "q%016llx", static_cast<unsigned long long>(h));
  std::string dir = e.session + "/fmt";
  std::string source = dir + "/" + name + "-src.tex";
  FILE* f = fopen(source.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fputs("\\begin{document}\\end{document}\n", f);
  fclose(f);
  std::vector<std::string> argv = {"pdftex", "-ini", "-jobname=" + std::string(name), "-interaction=batchmode",
                                   "-no-shell-escape", "-output-directory=" + dir, "&" + e.format,
                                   "mylatexformat.ltx", "\"" + source + "\""};
  platform::SpawnOptions options;
  options.searchPath = true;
  options.newSession = true;
  options.nullStreams = true;
  options.environment = {"openout_any=p", "shell_escape=f", "LD_PRELOAD", "QUELT_FD"};
  platform::ChildProcess p;
  std::string error;
  if (!platform::Spawn(argv, options, p, error)) {
    e.dumps[h] = -1;
    return;
  }
  e.dumps[h] = 0;
  e.dumping[h] = p;
  Say(std::string("INFO: dumping the preamble's format ") + name);
}

void CheckDumps() {
  Engine& e = E();
  for (auto it = e.dumping.begin(); it != e.dumping.end();) {
    if (!platform::Process_HasEnded(it->second)) {
      ++it;
      continue;
    }
    char name[40];
    snprintf(name, sizeof name, "/fmt/q%016llx.fmt", static_cast<unsigned long long>(it->first));
    struct stat st;
    bool ok = it->second.exitCode == 0 && stat((e.session + name).c_str(), &st) == 0 && st.st_size > 0;
    e.dumps[it->first] = ok ? 1 : -1;
    Say(std::string(ok ? "INFO: preamble format ready " : "INFO: preamble format failed ") + (name + 5));
    platform::Process_Close(it->second);
    it = e.dumping.erase(it);
  }
}

void OutputOpened(Child& c, const quelt::Message& m);
void OutputClosed(Child& c, uint32_t id);
void PumpOutputs(Child& c);

// True when a run that has shipped `pages` pages is near the pages the last calls asked for.
bool NearAsked(int32_t pages) {
  for (int32_t a : E().asked)
    if (pages >= a - kNearPages && pages <= a + kNearPages) return true;
  return false;
}

void Answer(Child& c, const quelt::Message& m) {
  Engine& e = E();
  switch (m.kind) {
    case 'E': {
      const char* name = e.inputExists ? e.inputExists(m.name.c_str()) : nullptr;
      if (name && *name && strlen(name) < kNameMax)
        Send(c, 'Y', name, static_cast<uint32_t>(strlen(name)));
      else
        Send(c, 'N', nullptr, 0);
      break;
    }
    case 'O': {
      auto s = std::make_unique<Stream>();
      s->name = m.name;
      s->file.kind = 'i';
      s->file.state = 1;
      s->file.name = s->name.c_str();
      if (e.inputOpen && e.inputLine && e.inputOpen(&s->file) == 1) {
        c.texts[Canonical(s->name)].clear();  // TeX counts its lines afresh
        uint32_t id = c.nextStream++;
        c.streams[id] = std::move(s);
        Send(c, 'Y', &id, 4);
      } else {
        Send(c, 'N', nullptr, 0);
      }
      break;
    }
    case 'L': {
      if (m.stream == 0) {
        // TeX's terminal (stream 0 of an agent told QUELT_STDIN): one line a question.
        static std::vector<char> line(kLineMax + 2);
        int n = e.stdinRedirected && e.inputLine ? e.inputLine(&e.terminal, line.data(), static_cast<int>(kLineMax)) : -1;
        if (n < 0) {
          Send(c, 'Z', nullptr, 0);
          break;
        }
        uint32_t length = static_cast<uint32_t>(std::min<int>(n, static_cast<int>(kLineMax)));
        std::string batch(1, '\0');
        batch.append(reinterpret_cast<const char*>(&length), 4);
        batch.append(line.data(), length);
        Send(c, 'D', batch.data(), static_cast<uint32_t>(batch.size()));
        break;
      }
      // The next lines, sent ahead; TeX's taking each is noted ('U') with the DVI's length then.
      // Near the pages asked for they come a few at a time, so that checkpoints fall close to
      // the pages' starts.
      auto it = c.streams.find(m.stream);
      if (it == c.streams.end()) {
        Send(c, 'Z', nullptr, 0);
        break;
      }
      Stream& s = *it->second;
      static std::vector<char> line(kLineMax + 2);
      std::string batch(1, '\0');
      uint32_t lines = 0;
      uint32_t most = NearAsked(c.pages) ? kNearBatch : kBatchLines;
      while (lines < most && batch.size() + 4 + kLineMax <= kBatchMax) {
        int32_t first = s.file.next + 1;
        int n = e.inputLine(&s.file, line.data(), static_cast<int>(kLineMax));
        if (n < 0) {
          batch[0] = 1;  // the end of the file follows
          break;
        }
        if (n > static_cast<int>(kLineMax)) n = static_cast<int>(kLineMax);
        Served r{Canonical(s.name), first, std::max(first, s.file.next), -1};
        int32_t& last = c.maxServed[r.file];
        last = std::max(last, r.last);
        c.texts[r.file].emplace_back(line.data(), static_cast<size_t>(n));
        s.sent.push_back(r);
        if (!c.preambleDone && r.file == Canonical(e.mainFile)) {
          c.mainText.append(line.data(), static_cast<size_t>(n));
          c.mainText += '\n';
          c.mainLast = s.file.next;
        }
        uint32_t length = static_cast<uint32_t>(n);
        batch.append(reinterpret_cast<const char*>(&length), 4);
        batch.append(line.data(), static_cast<size_t>(n));
        lines++;
        // A pause asked for by the host's callbacks (a save state) ends the batch too.
        if (!e.child) break;
      }
      if (lines == 0)
        Send(c, 'Z', nullptr, 0);
      else
        Send(c, 'D', batch.data(), static_cast<uint32_t>(batch.size()));
      break;
    }
    case 'U': {
      auto it = c.streams.find(m.stream);
      if (it == c.streams.end() || it->second->sent.empty()) break;
      Served r = it->second->sent.front();
      it->second->sent.pop_front();
      c.flushed = std::max<int64_t>(c.flushed, static_cast<int64_t>(std::min<uint64_t>(m.dviSize, INT64_MAX)));
      r.pagesBefore = static_cast<int32_t>(
          std::upper_bound(c.pageEnds.begin(), c.pageEnds.end(), static_cast<int64_t>(m.dviSize)) - c.pageEnds.begin());
      r.seq = ++e.taken;
      // Lines taken again for pages the buffer holds have their notes from the run before.
      if (r.pagesBefore >= c.replay) e.history.push_back(r);
      break;
    }
    case 'C':
      c.streams.erase(m.stream);
      break;
    case 'Q':
      Send(c, 'N', nullptr, 0);  // TeX goes on with the lines it has
      break;
    case 'W':
      OutputOpened(c, m);
      break;
    case 'X':
      OutputClosed(c, m.stream);
      break;
    default:
      break;
  }
}

// The child's next message, when one is whole; -1 when the child broke the protocol.
int NextMessage(Child& c, quelt::Message& m) {
  long used = ParseMessage(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), m);
  if (used < 0) return -1;
  if (used == 0) return 0;
  c.input.erase(0, static_cast<size_t>(used));
  if (m.kind == 'L' || m.kind == 'Q') c.requests++;
  return 1;
}

int NextMessage(Child& c, quelt::Message& m);

// TeX's errors with a place and its system requests to the host's hooks.
void Events(const std::vector<TeXEvent>& events) {
  Engine& e = E();
  for (const TeXEvent& ev : events) {
    if (ev.kind == 'e' && e.errorHook)
      e.errorHook(ev.file.c_str(), ev.line, ev.column);
    else if (ev.kind == 's') {
      Say("INFO: the document asked to run: " + ev.text);
      if (e.systemHook) e.systemHook(ev.text.c_str());
    }
  }
}

void Console(const char* bytes, size_t size) {
  Engine& e = E();
  if (size && e.stdoutRedirected && e.outputWrite) {
    e.outputWrite(&e.console, bytes, static_cast<int>(size));
    e.consoleBytes += static_cast<int64_t>(size);
  }
}

// TeX's terminal output so far: to the host's write callback when standard output is
// redirected; each error with a place ("FILE:LINE: ...", -file-line-error) to the error hook.
// The hook runs when the console's last line is the error's own (a host marks that line): the
// lines after it wait until the context line has given the column.
void ReadOutput(Child& c) {
  char buf[65536];
  std::vector<TeXEvent> events;
  for (;;) {
    ssize_t n = read(c.output, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      const char* end = static_cast<const char*>(memchr(buf + at, '\n', static_cast<size_t>(n) - at));
      size_t piece = end ? static_cast<size_t>(end - (buf + at)) + 1 : static_cast<size_t>(n) - at;
      bool was = c.terminal.pending();
      events.clear();
      c.terminal.Feed(buf + at, piece, events);
      if (!was) {
        Console(buf + at, piece);  // an ordinary line, or the error line itself
      } else if (!events.empty()) {
        // The error before is whole (its context line came, or another error line did): its
        // hook while the console ends at its line, then the rest.
        Events(events);
        Console(c.consoleHeld.data(), c.consoleHeld.size());
        c.consoleHeld.clear();
        Console(buf + at, piece);
      } else {
        c.consoleHeld.append(buf + at, piece);
        if (c.consoleHeld.size() > (1u << 20)) {  // a context that never comes holds no more
          Console(c.consoleHeld.data(), c.consoleHeld.size());
          c.consoleHeld.clear();
        }
      }
      at += piece;
    }
  }
}

// A name of the job folder that reaches the host: relative, below it, no ".." and no part
// beginning with '.' (TeX Live refuses most others already; a document chooses these names).
bool HostName(const std::string& name) {
  if (!SafeName(name.c_str(), kNameMax - 1) || name.find("..") != std::string::npos) return false;
  for (size_t at = 0; at <= name.size();) {
    size_t slash = std::min(name.find('/', at), name.size());
    if (slash == at || name[at] == '.') return false;
    at = slash + 1;
  }
  return true;
}

// The bytes TeX wrote to a file since the last look: to the host, and from the log its system
// requests.
void PumpOutput(Output& o) {
  Engine& e = E();
  if (o.fd < 0) return;
  char buf[65536];
  std::vector<TeXEvent> events;
  for (;;) {
    ssize_t n = pread(o.fd, buf, sizeof buf, o.read);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    o.read += n;
    if (o.host && e.outputWrite) e.outputWrite(&o.file, buf, static_cast<int>(n));
    if (o.log) o.reader.Feed(buf, static_cast<size_t>(n), events);
  }
  Events(events);
}

void PumpOutputs(Child& c) {
  for (auto& [id, o] : c.outputs) PumpOutput(*o);
}

// TeX opened a file for writing: at its first open in the run it gets the next version (the
// host keeps the last one published as version 0 while the new one grows).
void OutputOpened(Child& c, const quelt::Message& m) {
  Engine& e = E();
  std::string prefix = c.dir + "/";
  if (m.name.compare(0, prefix.size(), prefix) != 0) return;
  std::string name = Canonical(m.name.substr(prefix.size()));
  c.writing[m.stream] = name;
  if (name == c.job + ".synctex(busy)" && c.syncFd < 0) {
    c.syncFd = open(m.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return;
  }
  if (!HostName(name) || name == c.job + ".dvi" || name.rfind(c.job + ".synctex", 0) == 0) return;
  auto o = std::make_unique<Output>();
  o->name = name;
  o->log = name == c.job + ".log";
  o->fd = open(m.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  auto v = c.versions.find(name);
  bool first = v == c.versions.end();
  int32_t version = first ? (c.versions[name] = ++e.versions[name]) : v->second;
  o->file.kind = 'o';
  o->file.state = 1;
  o->file.version = version;
  o->file.name = o->name.c_str();
  if (first && version == 1 && e.reversion) e.reversion(o->file.name, -1, 0, 1);
  o->host = e.outputOpen && e.outputOpen(&o->file, 0) == 1;
  c.outputs[m.stream] = std::move(o);
}

void CloseOutput(Output& o, bool publish) {
  Engine& e = E();
  PumpOutput(o);
  if (o.fd >= 0) close(o.fd);
  o.fd = -1;
  if (o.host && e.outputClose) e.outputClose(&o.file, publish ? 1 : 0);
  o.host = false;
}

// TeX closed the file: all its bytes are there, and the host publishes it.
void OutputClosed(Child& c, uint32_t id) {
  c.writing.erase(id);
  auto it = c.outputs.find(id);
  if (it == c.outputs.end()) return;
  CloseOutput(*it->second, true);
  c.outputs.erase(it);
}

// The files of a run that ends before TeX closed them: passed on, never published.
void CloseOutputs(Child& c, bool publish) {
  for (auto& [id, o] : c.outputs) CloseOutput(*o, publish);
  c.outputs.clear();
  std::vector<TeXEvent> events;
  c.terminal.End(events);
  Events(events);
  Console(c.consoleHeld.data(), c.consoleHeld.size());
  c.consoleHeld.clear();
}

// Takes the notes of lines taken so far.  False when the child broke the protocol.
bool ReadNotes(Child& c) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(c.notes, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    c.noteBytes.append(buf, static_cast<size_t>(n));
  }
  size_t at = 0;
  bool read = false;
  while (at < c.noteBytes.size()) {
    quelt::Message m;
    long used = ParseMessage(reinterpret_cast<const uint8_t*>(c.noteBytes.data() + at), c.noteBytes.size() - at, m);
    if (used < 0 || (used > 0 && !strchr("UWX", m.kind))) return false;
    if (used == 0) break;
    if (!read && !ReadDVI(c)) return false;
    read = true;
    Answer(c, m);
    at += static_cast<size_t>(used);
  }
  c.noteBytes.erase(0, at);
  return true;
}

// Takes the notes of lines taken that a paused or stopped child has sent, without waiting; stops
// at its question, if any.  False when the child broke the protocol.
bool DrainNotes(Child& c) {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(c.sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    c.input.append(buf, static_cast<size_t>(n));
  }
  if (!ReadNotes(c)) return false;
  while (!c.hasPending) {
    quelt::Message m;
    int got = NextMessage(c, m);
    if (got < 0) return false;
    if (got == 0) break;
    if (m.kind == 'U' || m.kind == 'C') {
      if (m.kind == 'U' && !ReadDVI(c)) return false;
      Answer(c, m);
    } else {
      c.pending = m;
      c.hasPending = true;
    }
  }
  return true;
}

// ---- checkpoints ----

// Sends a bodiless message with descriptors.
bool SendFds(int sock, char kind, const int* fds, int count) {
  std::string frame = Frame(kind, nullptr, 0);
  iovec io = {frame.data(), frame.size()};
  union {
    cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(int) * 3)];
  } control;
  memset(&control, 0, sizeof control);
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control.bytes;
  m.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<size_t>(count));
  cmsghdr* h = CMSG_FIRSTHDR(&m);
  h->cmsg_level = SOL_SOCKET;
  h->cmsg_type = SCM_RIGHTS;
  h->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<size_t>(count));
  memcpy(CMSG_DATA(h), fds, sizeof(int) * static_cast<size_t>(count));
  ssize_t w;
  do w = sendmsg(sock, &m, MSG_NOSIGNAL);
  while (w < 0 && errno == EINTR);
  return w == static_cast<ssize_t>(frame.size());
}

// A copy's first word on a socket, 'H' and its process id, within ms; -1 without it.
int ReadHello(int sock, int ms) {
  uint8_t buf[9];
  size_t got = 0;
  auto t0 = Clock::now();
  while (got < sizeof buf) {
    int left = ms - static_cast<int>(Ms(t0));
    if (left <= 0) return -1;
    pollfd p = {sock, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    ssize_t n = recv(sock, buf + got, sizeof buf - got, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  int32_t pid = -1;
  return ParseHello(buf, sizeof buf, pid) == static_cast<long>(sizeof buf) ? pid : -1;
}

// A process's proportional memory (PSS), in bytes; 0 when unknown.
size_t Pss(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char line[256];
  size_t kb = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Pss: %zu kB", &kb) == 1) break;
  fclose(f);
  return kb * 1024;
}

// The engine's side of a run, for a checkpoint or for the run resumed from it: everything but
// the process and its channels (descriptors of our own readings are duplicated).
std::unique_ptr<Child> Clone(const Child& c) {
  auto n = std::make_unique<Child>();
  n->dir = c.dir;
  n->dviPath = c.dviPath;
  n->format = c.format;
  n->job = c.job;
  n->cwd = c.cwd;
  n->jobDir = c.jobDir;
  for (auto& [id, o] : c.outputs) {
    auto copy = std::make_unique<Output>();
    copy->file = o->file;
    copy->name = o->name;
    copy->file.name = copy->name.c_str();
    copy->fd = o->fd >= 0 ? fcntl(o->fd, F_DUPFD_CLOEXEC, 3) : -1;
    copy->read = o->read;
    copy->host = o->host;
    copy->log = o->log;
    copy->reader = o->reader;
    n->outputs[id] = std::move(copy);
  }
  n->writing = c.writing;
  n->versions = c.versions;
  n->terminal = c.terminal;
  n->consoleHeld = c.consoleHeld;
  n->outputLine = c.outputLine;
  n->dvi = c.dvi >= 0 ? fcntl(c.dvi, F_DUPFD_CLOEXEC, 3) : -1;
  n->dviRead = c.dviRead;
  n->reader = c.reader;
  n->pages = c.pages;
  n->replay = c.replay;
  n->pageEnds = c.pageEnds;
  n->sync = c.sync;
  n->syncFd = c.syncFd >= 0 ? fcntl(c.syncFd, F_DUPFD_CLOEXEC, 3) : -1;
  n->syncRead = c.syncRead;
  n->held = c.held;
  n->requests = c.requests;
  n->flushed = c.flushed;
  n->texts = c.texts;
  n->fontMap = c.fontMap;
  for (auto& [id, s] : c.streams) {
    auto copy = std::make_unique<Stream>();
    copy->file = s->file;
    copy->name = s->name;
    copy->file.name = copy->name.c_str();
    copy->sent = s->sent;
    n->streams[id] = std::move(copy);
  }
  n->nextStream = c.nextStream;
  n->maxServed = c.maxServed;
  n->inputs = c.inputs;
  n->lastCheckpoint = c.lastCheckpoint;
  n->mainText = c.mainText;
  n->mainLast = c.mainLast;
  n->preambleDone = c.preambleDone;
  return n;
}

void CloseFds(Child& c) {
  for (int* fd : {&c.sock, &c.notes, &c.output, &c.dvi, &c.syncFd})
    if (*fd >= 0) close(*fd), *fd = -1;
  for (auto& [id, o] : c.outputs)
    if (o->fd >= 0) close(o->fd), o->fd = -1;
}

void DropCheckpoint(std::unique_ptr<Checkpoint>& cp) {
  if (!cp) return;
  if (cp->process.pidfd >= 0) syscall(SYS_pidfd_send_signal, cp->process.pidfd, SIGKILL, nullptr, 0);
  if (cp->channel >= 0) close(cp->channel);  // a parked copy ends when its channel does
  platform::Process_Close(cp->process);
  if (cp->state) CloseFds(*cp->state);
  cp.reset();
}

void DropCheckpoints() {
  Engine& e = E();
  for (auto& cp : e.checkpoints) DropCheckpoint(cp);
  e.checkpoints.clear();
  e.resume = 0;
}

// The distance of a checkpoint from the pages the last calls asked for.
int32_t Distance(const Checkpoint& cp) {
  int32_t d = INT32_MAX;
  for (int32_t a : E().asked) d = std::min(d, std::abs(cp.state->pages - a));
  return d;
}

// Measures the memory of the checkpoint measured longest ago, when that was over 5 s ago (a
// millisecond or two: done while the child typesets).
void MeasureCheckpoint() {
  Engine& e = E();
  Checkpoint* oldest = nullptr;
  for (auto& cp : e.checkpoints)
    if (!oldest || cp->measured < oldest->measured) oldest = cp.get();
  if (!oldest || Ms(oldest->measured) < 5000) return;
  oldest->pss = Pss(oldest->process.pid);
  oldest->measured = Clock::now();
}

// At most kCheckpointsMax checkpoints and kCheckpointsPss of memory (as last measured; one not
// yet measured counts as the largest known): the farthest go first.
void LimitCheckpoints() {
  Engine& e = E();
  size_t total = 0, largest = 0;
  for (auto& cp : e.checkpoints) largest = std::max(largest, cp->pss);
  for (auto& cp : e.checkpoints) total += cp->pss ? cp->pss : largest;
  while (!e.checkpoints.empty() && (e.checkpoints.size() > kCheckpointsMax || total > kCheckpointsPss)) {
    size_t far = 0;
    for (size_t i = 1; i < e.checkpoints.size(); i++)
      if (Distance(*e.checkpoints[i]) >= Distance(*e.checkpoints[far])) far = i;
    total -= std::min(total, e.checkpoints[far]->pss ? e.checkpoints[far]->pss : largest);
    DropCheckpoint(e.checkpoints[far]);
    e.checkpoints.erase(e.checkpoints.begin() + static_cast<long>(far));
  }
}

bool ReadNotes(Child& c);
void ReadOutput(Child& c);

// The files of the job folder that are not open for writing (those a later point of the run
// may change: a file written and closed, one TeX reads again): false when they are too large.
bool SnapshotFiles(const Child& c, std::map<std::string, std::string>& files) {
  std::set<std::string> writing;  // the DVI and SyncTeX files too, once TeX opened them
  for (auto& [id, name] : c.writing) writing.insert(name);
  size_t total = 0;
  DIR* d = opendir(c.dir.c_str());
  if (!d) return false;
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name.rfind(".quelt-", 0) == 0 || writing.count(name)) continue;
    std::string path = c.dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    total += static_cast<size_t>(st.st_size);
    if (total > kJobFilesMax) {
      ok = false;
      break;
    }
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    files[name] = std::move(bytes);
  }
  closedir(d);
  return ok;
}

// The job folder as the checkpoint found it: its files back, the ones made since gone (the
// files it has open for writing its live copy cuts back itself).
void RestoreFiles(const Checkpoint& cp) {
  const Child& c = *cp.state;
  std::set<std::string> writing;  // the DVI and SyncTeX files too, once TeX opened them
  for (auto& [id, name] : c.writing) writing.insert(name);
  if (DIR* d = opendir(c.dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || writing.count(name) || cp.files.count(name)) continue;
      std::string path = c.dir + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
    }
    closedir(d);
  }
  for (auto& [name, bytes] : cp.files) {
    std::string path = c.dir + "/" + name;
    std::string now;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0 && now.size() <= bytes.size())
      now.append(buf, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    if (fd >= 0 && now == bytes) continue;
    // In place: a file the checkpoint still reads (open since, then rewritten) reads as then.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) Say("ERROR: can't restore " + path);
  }
}

// A checkpoint of a child waiting for the lines of `stream`: its copy parks, the engine keeps
// its side of the run.  False when none was made (the run goes on either way).
bool MakeCheckpoint(Child& c, uint32_t stream) {
  Engine& e = E();
  auto t0 = Clock::now();
  auto s = c.streams.find(stream);
  if (s == c.streams.end() || !s->second->sent.empty()) return false;
  // Everything the child wrote before its request (it flushed it all first).
  ReadOutput(c);
  if (!ReadNotes(c) || !ReadDVI(c)) return false;
  PumpOutputs(c);
  if (!c.held.empty() || !c.input.empty() || !c.noteBytes.empty()) return false;
  auto cp = std::make_unique<Checkpoint>();
  if (!SnapshotFiles(c, cp->files)) return false;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  bool sent = SendFds(c.sock, 'P', &pair[1], 1);
  close(pair[1]);
  int pid = sent ? ReadHello(pair[0], 1000) : -1;
  if (pid < 0 || !platform::Process_Open(pid, cp->process)) {
    close(pair[0]);
    Say("INFO: no checkpoint at page " + std::to_string(c.pages));
    return false;
  }
  c.lastCheckpoint = c.pages;
  cp->id = e.nextCheckpoint++;
  cp->channel = pair[0];
  cp->state = Clone(c);
  cp->line = s->second->file.next + 1;
  cp->console = e.consoleBytes;
  cp->seq = e.taken;
  e.checkpoints.push_back(std::move(cp));
  LimitCheckpoints();
  size_t pss = 0;
  for (auto& held : e.checkpoints) pss += held->pss;
  Say("INFO: checkpoint at page " + std::to_string(c.pages) + ", line " + std::to_string(s->second->file.next + 1) +
      " of " + s->second->name + ": " + std::to_string(Ms(t0)) + " ms, " + std::to_string(pss >> 10) + " kB measured, " +
      std::to_string(e.checkpoints.size()) + " held");
  return true;
}

// The outputs the killed run left open for a resume, which did not come: closed unpublished.
void CloseParked() {
  Engine& e = E();
  for (auto& [id, o] : e.parked) CloseOutput(*o, false);
  e.parked.clear();
}

// A live copy of the checkpoint, its run as the checkpoint's.  Before it starts, the host's
// output buffers go back to where they stood then (a seek on a record still open, else an open
// at that position), the console too, and the job folder's other files.
std::unique_ptr<Child> Resume(Checkpoint& cp) {
  Engine& e = E();
  auto t0 = Clock::now();
  int pair[2] = {-1, -1}, notes[2] = {-1, -1}, output[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || pipe2(notes, O_CLOEXEC) != 0 ||
      pipe2(output, O_CLOEXEC) != 0) {
    for (int fd : {pair[0], pair[1], notes[0], notes[1], output[0], output[1]})
      if (fd >= 0) close(fd);
    return nullptr;
  }
  fcntl(notes[0], F_SETFL, O_NONBLOCK);
  fcntl(notes[0], F_SETPIPE_SZ, 1 << 20);
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  fcntl(output[0], F_SETPIPE_SZ, 1 << 20);
  std::unique_ptr<Child> c = Clone(*cp.state);
  for (auto& [id, o] : c->outputs) {
    if (!o->host) continue;
    auto p = e.parked.find(id);
    if (p != e.parked.end() && p->second->host && p->second->name == o->name && e.outputSeek &&
        e.outputSeek(&p->second->file, static_cast<int32_t>(o->read)) == 1) {
      // The host's own record goes on (a host may know it by its address).
      std::unique_ptr<Output> kept = std::move(p->second);
      e.parked.erase(p);
      if (kept->fd >= 0) close(kept->fd);
      kept->fd = o->fd;
      o->fd = -1;
      kept->read = o->read;
      kept->reader = o->reader;
      o = std::move(kept);
      continue;
    }
    if (p != e.parked.end()) {
      CloseOutput(*p->second, false);
      e.parked.erase(p);
    }
    o->file.host = nullptr;
    o->file.state = 1;
    o->file.served = 0;
    o->file.next = 0;
    o->host = e.outputOpen && e.outputOpen(&o->file, static_cast<int32_t>(o->read)) == 1;
  }
  CloseParked();
  if (e.consoleBytes > cp.console && e.stdoutRedirected && e.outputSeek)
    e.outputSeek(&e.console, static_cast<int32_t>(std::min<int64_t>(cp.console, INT32_MAX)));
  e.consoleBytes = std::min(e.consoleBytes, cp.console);
  RestoreFiles(cp);
  int fds[3] = {pair[1], notes[1], output[1]};
  bool sent = SendFds(cp.channel, 'R', fds, 3);
  for (int fd : fds) close(fd);
  int pid = sent ? ReadHello(pair[0], 2000) : -1;
  if (pid < 0 || !platform::Process_Open(pid, c->process)) {
    Say("ERROR: the checkpoint at page " + std::to_string(cp.state->pages) + " did not resume");
    for (int fd : {pair[0], notes[0], output[0]}) close(fd);
    for (auto& [id, o] : c->outputs) CloseOutput(*o, false);
    c->outputs.clear();
    CloseFds(*c);
    return nullptr;
  }
  c->sock = pair[0];
  c->notes = notes[0];
  c->output = output[0];
  Say("INFO: resumed at page " + std::to_string(c->pages) + ", line " + std::to_string(cp.line) + ": " +
      std::to_string(Ms(t0)) + " ms");
  return c;
}

Child* g_current = nullptr;
double g_waitMs = 0;
long g_messages = 0;  // the child inside Set_SaveState's call, for the preamble's text

// Lets the current child run until the buffer holds more than `want` pages or the run ends.
int Run(int32_t want) {
  Engine& e = E();
  auto sliceStart = Clock::now();
  for (;;) {
    if (e.interrupt.exchange(0)) {
      Child& c = *e.child;
      kill(-c.process.pid, SIGTERM);
      kill(-c.process.pid, SIGCONT);
      if (platform::Process_Wait(c.process, 300) != 1) kill(-c.process.pid, SIGKILL);
      Say("INFO: the run of " + e.mainFile + " was interrupted");
      EndedRun();
      return 0;
    }
    Child& c = *e.child;
    if (!ReadDVI(c)) {
      EndedRun();
      return 0;
    }
    PumpOutputs(c);
    if (e.header.pages > want && !c.hasPending) {
      kill(-c.process.pid, SIGSTOP);
      c.stopped = true;
      return 1;
    }
    if (c.hasPending) {
      if (e.header.pages > want) return 1;
      c.hasPending = false;
      // A checkpoint at the first request after each page near the pages asked for, one every
      // kFarPages pages elsewhere (in LaTeX from the preamble's end on: before it a new run on
      // the preamble's own format is as quick).
      bool far = c.preambleDone || !e.pdftex || e.format != "latex";
      if (e.checkpointsOn && c.pending.kind == 'L' && c.pending.stream != 0 &&
          (NearAsked(c.pages) ? c.pages > c.lastCheckpoint : far && c.pages >= c.lastCheckpoint + kFarPages))
        MakeCheckpoint(c, c.pending.stream);
      g_current = &c;
      Answer(c, c.pending);
      g_current = nullptr;
      if (!e.child) return e.header.pause;
      continue;
    }
    quelt::Message m;
    int got = NextMessage(c, m);
    if (got < 0) {
      Say("ERROR: the TeX child broke the protocol; it is stopped");
      EndedRun();
      return 0;
    }
    if (got > 0) {
      g_messages++;
      if (!ReadNotes(c)) {
        Say("ERROR: the TeX child broke the protocol; it is stopped");
        EndedRun();
        return 0;
      }
      if (m.kind == 'U' || m.kind == 'W' || m.kind == 'X') {
        Say("ERROR: the TeX child broke the protocol; it is stopped");
        EndedRun();
        return 0;
      } else if (m.kind == 'C') {
        Answer(c, m);
      } else {
        c.pending = m;
        c.hasPending = true;
      }
      continue;
    }
    // Wait for the child.
    MeasureCheckpoint();
    if (Ms(sliceStart) >= kSliceMs) {
      if (auto hook = platform::GetWaitPumpHook()) hook(platform::kWakeAllInput);
      CheckDumps();
      sliceStart = Clock::now();
    }
    if (!ReadNotes(c)) {
      Say("ERROR: the TeX child broke the protocol; it is stopped");
      EndedRun();
      return 0;
    }
    pollfd p[2] = {{c.sock, POLLIN, 0}, {c.output, POLLIN, 0}};
    auto w0 = Clock::now();
    int r = poll(p, 2, 10);
    g_waitMs += Ms(w0);
    if (r > 0 && p[1].revents) ReadOutput(c);
    if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[65536];
      ssize_t n = recv(c.sock, buf, sizeof buf, 0);
      if (n > 0) {
        c.input.append(buf, static_cast<size_t>(n));
        if (c.input.size() > 2 * kLineMax + kNameMax) {
          Say("ERROR: the TeX child broke the protocol; it is stopped");
          EndedRun();
          return 0;
        }
        continue;
      }
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // The child has ended: its last pages, then the run's end.
        platform::Process_Wait(c.process, 2000);
        c.exited = c.process.ended;
        ReadOutput(c);
        if (!ReadDVI(c) || !ReadNotes(c)) {
          EndedRun();
          return 0;
        }
        Publish(c);
        EndedRun();
        return 0;
      }
    }
  }
}

// Makes sure a child runs for the buffer: the warm one, or a new one.
bool EnsureChild() {
  Engine& e = E();
  if (e.child) return true;
  if (e.resume) {
    for (auto& cp : e.checkpoints)
      if (cp->id == e.resume) {
        e.child = Resume(*cp);
        if (e.child) e.resumedLine = cp->line;
      }
    e.resume = 0;
    if (e.child) {
      e.group = e.child->process.pid;
      e.header.pause = 1;
      return true;
    }
  }
  CloseParked();
  if (e.warm && e.warm->format != ChildFormat()) KillChild(e.warm);
  if (e.warm) {
    e.child = std::move(e.warm);
    CopyFiles(e.session + "/out", e.child->dir, true);
  } else {
    e.child = Spawn();
  }
  if (!e.child) return false;
  e.child->replay = e.header.pages;
  e.child->inputs = e.outHash;
  e.group = e.child->process.pid;
  e.header.pause = 1;
  return true;
}

// At the process's end no child stays behind (a stopped one would wait for ever).
void EndAll() {
  Engine& e = E();
  e.exiting = true;
  DropCheckpoints();
  e.parked.clear();
  KillChild(e.child);
  KillChild(e.warm);
  Bury(true);
  for (auto& [h, p] : e.dumping) {
    kill(-p.pid, SIGKILL);
    platform::Process_Wait(p, 1000);
  }
  if (!e.session.empty()) RemoveTree(e.session);
}

void Warm() {
  Engine& e = E();
  if (!e.warm && e.started) e.warm = Spawn();
}

int Call(TeXPause* pause) {
  Engine& e = E();
  CheckDumps();
  if (!e.started) return 0;
  int32_t want = pause && pause->page > 0 ? pause->page : 0;
  e.resumedLine = 0;
  if (want < (1 << 24) && (e.asked.empty() || e.asked.back() != want + 1)) {
    e.asked.push_back(want + 1);
    if (e.asked.size() > 3) e.asked.pop_front();
  }
  if (e.header.pages > want) return e.header.pause;
  if (e.ended) return 0;
  if (!EnsureChild()) {
    e.ended = true;
    e.header.pause = 0;
    return 0;
  }
  if (e.child->stopped) {
    kill(-e.child->process.pid, SIGCONT);
    e.child->stopped = false;
  }
  e.interrupt = 0;
  e.inCall = 1;
  g_waitMs = 0;
  g_messages = 0;
  auto t0 = Clock::now();
  int r = Run(want);
  Say("INFO: call " + std::to_string(Ms(t0)) + " ms, waiting " + std::to_string(g_waitMs) + " ms, " + std::to_string(g_messages) + " messages");
  e.inCall = 0;
  e.interrupt = 0;
  e.header.pause = r;
  // The background work after the page: the preamble's format, the warm child.
  if (!e.preambleText.empty()) {
    StartDump(e.preambleText);
    e.preambleText.clear();
  }
  if (r) Warm();
  return r;
}

}  // namespace
}  // namespace quelt

using namespace quelt;

extern "C" {

int RunTeX(int, char**) { return 0; }
// The line (from 1) at which the last call's run resumed from a checkpoint; 0 for none.
int TeXState(void) { return E().resumedLine; }
int StopTeX(void) { return 0; }
int Set_InputSeek_Proc(void*) { return 0; }
int Set_InputClose_Proc(void*) { return 0; }
int Set_DVI_Procs(void*) { return 0; }
int GetTeXString(int, char*, int) { return 0; }

DVIBUF_Header* DVIBUF_Init(int) {
  Engine& e = E();
  if (!e.bytes) {
    void* p = mmap(nullptr, kBufferReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    e.bytes = static_cast<uint8_t*>(p);
    e.header.firstfont = -1;
    atexit(EndAll);
    UpdateHeader();
  }
  return &e.header;
}

int32_t DVIBUF_Get(DVIBUF_Header* header, int64_t position, const uint8_t** out) {
  Engine& e = E();
  if (!e.bytes || header != &e.header || position < 0 || position >= e.header.total || !out) return 0;
  int64_t n = std::min<int64_t>(e.header.total - position, INT32_MAX);
  *out = e.bytes + position;
  return static_cast<int32_t>(n);
}

int GetTeXFontInfo(uint32_t number, TeXFontInfo* info) {
  Engine& e = E();
  auto it = e.fonts.find(number);
  if (it == e.fonts.end() || !info) return 0;
  memset(info, 0, sizeof *info);
  info->checksum = it->second.def.checksum;
  info->designsize = it->second.def.design;
  info->scaled = static_cast<int32_t>(it->second.def.scaled);
  snprintf(info->name, sizeof info->name, "%s", it->second.def.name.c_str());
  return 1;
}

int StartTeX(int argc, char** argv, TeXPause* pause) {
  Engine& e = E();
  if ((argc != 7 && argc != 8) || !argv) return 0;
  for (int i = 0; i < argc; i++)
    if (!argv[i] || strnlen(argv[i], PATH_MAX) >= PATH_MAX) return 0;
  std::string format, progname, tcx, file;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("-progname=", 0) == 0) progname = a.substr(10);
    else if (a.rfind("-fmt=", 0) == 0) format = a.substr(5);
    else if (a.rfind("-tcx=", 0) == 0) tcx = a.substr(5);
    else if (a == "-int=scrollmode" || a == "-ipc" || a == "-srcinfo=14") continue;
    else if (!a.empty() && a[0] != '-') file = a;
    else return 0;
  }
  if (format.empty() || file.empty() || !SafeName(format.c_str(), 64) || format.find('/') != std::string::npos ||
      !SafeName(file.c_str(), PATH_MAX - 1))
    return 0;
  if (progname.empty() || progname.find('/') != std::string::npos || !SafeName(progname.c_str(), 64))
    progname = format;
  if (!tcx.empty() && (!SafeName(tcx.c_str(), 255) || tcx.find('/') != std::string::npos)) return 0;
  // The format picks the program (looked up once a format).
  static std::map<std::string, bool> programs;  // format to "runs on pdftex"
  if (!programs.count(format)) {
    if (FirstLine({"kpsewhich", "-engine=tex", format + ".fmt"}).find("/web2c/tex/") != std::string::npos)
      programs[format] = false;
    else if (FirstLine({"kpsewhich", "-engine=pdftex", format + ".fmt"}).find("/web2c/pdftex/") != std::string::npos)
      programs[format] = true;
    else {
      Say("ERROR: no TeX format " + format);
      return 0;
    }
  }
  bool pdftex = programs[format];
  if (!DVIBUF_Init(1) || !EnsureSession()) return 0;
  static const bool checkpoints = !getenv("QUELT_CHECKPOINTS") || strcmp(getenv("QUELT_CHECKPOINTS"), "0") != 0;
  e.checkpointsOn = checkpoints;
  DropCheckpoints();
  KillChild(e.child);
  CloseParked();
  if (e.mainFile != file) {  // another document: the last one's outputs go
    RemoveTree(e.session + "/out");
    mkdir((e.session + "/out").c_str(), 0700);
    e.preamble = 0;
    e.named.clear();
    e.versions.clear();
    e.outHash = OutputsHash();
  }
  if (e.format != format || e.mainFile != file || e.pdftex != pdftex || e.progname != progname) KillChild(e.warm);
  e.format = format;
  e.progname = progname;
  e.mainFile = file;
  e.pdftex = pdftex;
  e.program = pdftex ? "pdftex" : "tex";
  if (!tcx.empty() || e.tcx.empty()) {
    if (tcx != e.tcx) KillChild(e.warm);
    if (!tcx.empty()) e.tcx = tcx;
  }
  e.interrupt = 0;
  e.known.clear();
  e.history.clear();
  e.offsets.assign(1, 0);
  e.count0.assign(1, 0);
  e.stacks.clear();
  e.backgrounds.clear();
  e.fonts.clear();
  e.header.firstfont = -1;
  UpdateHeader();
  e.started = true;
  e.ended = false;
  return Call(pause);
}

int ContinueTeX(TeXPause* pause) { return Call(pause); }

int InvalidatePages(const char* name, int line) {
  Engine& e = E();
  if (!name || !SafeName(name, PATH_MAX - 1) || !e.started) return 0;
  if (line < 1) line = 1;
  std::string file = Canonical(name);
  CheckDumps();
  e.known.clear();
  if (e.child && !DrainNotes(*e.child)) {
    Say("ERROR: the TeX child broke the protocol; it is stopped");
    KillChild(e.child);
  }
  int32_t pages = e.header.pages, keep = pages;
  for (const Served& s : e.history)
    if (s.file == file && s.last >= line) keep = std::min(keep, s.pagesBefore);
  // An edit of the preamble as last served: its format no longer serves.
  if (file == Canonical(e.mainFile) && line <= e.preambleLast) e.preamble = 0;
  auto sent = [&](const Child& c) {
    auto it = c.maxServed.find(file);
    return it != c.maxServed.end() && it->second >= line;
  };
  bool childRead = false;
  if (e.child) childRead = sent(*e.child) || e.child->pages > keep;
  // The checkpoints sent the line die, and those whose run started from outputs that have
  // changed since; the newest one left resumes the run that must go back.
  for (auto& cp : e.checkpoints)
    if (sent(*cp->state) || cp->state->inputs != e.outHash || cp->state->pages > keep) DropCheckpoint(cp);
  e.checkpoints.erase(std::remove(e.checkpoints.begin(), e.checkpoints.end(), nullptr), e.checkpoints.end());
  bool redo = childRead || (!e.child && (keep < pages || e.resume));
  Checkpoint* from = redo && !e.checkpoints.empty() ? e.checkpoints.back().get() : nullptr;
  e.resume = from ? from->id : 0;
  if (from) keep = std::min(keep, from->state->pages);  // its later pages come again at once
  e.header.firstfont = -1;
  if (keep < pages) {
    DropPages(keep);
  }
  if (childRead || keep < pages) {
    std::vector<Served> kept;
    for (const Served& s : e.history)
      if (s.pagesBefore <= keep && !(s.file == file && s.last >= line) && (!from || s.seq <= from->seq))
        kept.push_back(s);
    e.history.swap(kept);
  }
  if (childRead) KillChild(e.child, from != nullptr);
  if (keep < pages || childRead) {
    e.ended = false;
    e.header.pause = 1;
  }
  return e.header.pages;
}

int Set_SaveState(int state) {
  Engine& e = E();
  if (state != 2 || !g_current || g_current->preambleDone) return 0;
  g_current->preambleDone = true;
  if (g_current == e.child.get()) {
    e.preambleLast = g_current->mainLast;
    e.preamble = Hash(e.format + "\n" + g_current->mainText);
    e.preambleText = g_current->mainText;  // dumped once the call has returned its page
  }
  return 1;
}

int Setup_TCX(const char* name) {
  Engine& e = E();
  if (!name || !*name) {
    if (!e.tcx.empty()) DropCheckpoints();
    e.tcx.clear();
    return 1;
  }
  if (!SafeName(name, 255) || strchr(name, '/')) return 0;
  std::string where = FirstLine({"kpsewhich", "-format=web2c files", name});
  if (where.empty()) return 0;
  if (e.tcx != name) {
    KillChild(e.warm);
    DropCheckpoints();
  }
  e.tcx = name;
  return 1;
}

int RestartTeX(void) {
  Engine& e = E();
  DropCheckpoints();
  KillChild(e.child);
  CloseParked();
  e.known.clear();
  e.history.clear();
  DropPages(0);
  if (e.started) {
    e.ended = false;
    e.header.pause = 1;
  }
  return 1;
}

int Set_Input_Procs(TeXInputOpen_Fn open, TeXInputLine_Fn line) {
  E().inputOpen = open;
  E().inputLine = line;
  return 1;
}
int Enable_StdIn_Redirection(int on) {
  Engine& e = E();
  if (e.stdinRedirected != (on != 0)) {  // the agents were told at their start
    KillChild(e.warm);
    DropCheckpoints();
  }
  e.stdinRedirected = on != 0;
  return 1;
}
int Set_InputExists_Proc(TeXInputExists_Fn exists) {
  E().inputExists = exists;
  return 1;
}
int Set_Output_Procs(TeXOutputOpen_Fn open, TeXOutputWrite_Fn write) {
  E().outputOpen = open;
  E().outputWrite = write;
  return 1;
}
int Set_OutputSeek_Proc(TeXOutputSeek_Fn seek) {
  E().outputSeek = seek;
  return 1;
}
int Set_OutputClose_Proc(TeXOutputClose_Fn close) {
  E().outputClose = close;
  return 1;
}
int Enable_StdOut_Redirection(int on) {
  E().stdoutRedirected = on != 0;
  return 1;
}
int Set_FileReVersion_Proc(TeXFileReVersion_Fn reversion) {
  E().reversion = reversion;
  return 1;
}
int Set_Error_Hook(TeXErrorHook_Fn hook) {
  E().errorHook = hook;
  return 1;
}
int Set_System_Hook(TeXSystemHook_Fn hook) {
  E().systemHook = hook;
  return 1;
}

// TeX lines that test whether each name is a defined control sequence and print the answers.
// Every character comes through \string, so that none of them is ever read as TeX: no ^^ form,
// no active character, no group or parameter character can act.
std::string CheckLines(const std::vector<std::string>& names, bool etex) {
  std::string lines(1, '\0');
  auto add = [&](const std::string& line) {
    uint32_t n = static_cast<uint32_t>(line.size());
    lines.append(reinterpret_cast<const char*>(&n), 4);
    lines += line;
  };
  for (size_t i = 0; i < names.size(); i++) {
    std::string cs;
    for (char ch : names[i]) cs += std::string("\\string ") + ch;
    std::string yes = "\\immediate\\write16{QUELTCS " + std::to_string(i) + " 1}";
    std::string no = "\\immediate\\write16{QUELTCS " + std::to_string(i) + " 0}";
    if (etex)
      add("\\ifcsname " + cs + "\\endcsname" + yes + "\\else" + no + "\\fi");
    else
      add("\\expandafter\\ifx\\csname " + cs + "\\endcsname\\relax" + no + "\\else" + yes + "\\fi");
  }
  add("\\immediate\\write16{QUELTCS END}");
  return lines;
}

// Asks a copy of the live child, waiting at its request for lines, whether names are defined;
// false when no child waits so or the copy did not answer within 100 ms.
// Lets a stopped or running child go on to its next line (it asks first, after SIGUSR1),
// answering its other questions, for at most ms; true when it waits there.
bool ToLineRequest(Child& c, double ms) {
  auto t0 = Clock::now();
  bool wasStopped = c.stopped, asked = false;
  auto atLine = [&] { return c.hasPending && (c.pending.kind == 'L' || c.pending.kind == 'Q'); };
  for (;;) {
    if (!DrainNotes(c)) return false;
    if (atLine()) break;
    if (c.hasPending) {
      c.hasPending = false;
      Answer(c, c.pending);
      continue;
    }
    if (Ms(t0) >= ms) break;
    if (!asked) {
      kill(c.process.pid, SIGUSR1);
      asked = true;
    }
    if (c.stopped) {
      kill(-c.process.pid, SIGCONT);
      c.stopped = false;
    }
    pollfd p[2] = {{c.sock, POLLIN, 0}, {c.output, POLLIN, 0}};
    if (poll(p, 2, 2) > 0 && p[1].revents) ReadOutput(c);
    if (p[0].revents & (POLLHUP | POLLERR)) return false;
  }
  bool waiting = atLine();
  if (!waiting && wasStopped && !c.stopped) {
    kill(-c.process.pid, SIGSTOP);
    c.stopped = true;
  }
  return waiting;
}

bool AskCopy(const std::vector<std::string>& names, std::vector<int>& answers) {
  Engine& e = E();
  auto t0 = Clock::now();
  if (!e.child || !ToLineRequest(*e.child, 60)) {
    Say("INFO: CheckTeXCS: the run does not come to a line");
    return false;
  }
  Child& c = *e.child;
  if (c.stopped) {  // stopped with its request already sent: it waits there
    kill(-c.process.pid, SIGCONT);
    c.stopped = false;
  }
  std::string path = c.dir + "/.quelt-cs-" + std::to_string(++e.checks);
  uint32_t n = static_cast<uint32_t>(path.size());
  std::string payload(reinterpret_cast<const char*>(&n), 4);
  payload += path + CheckLines(names, e.pdftex);
  Send(c, 'K', payload.data(), static_cast<uint32_t>(payload.size()));
  std::string text;
  while (Ms(t0) < 100 && text.find("QUELTCS END") == std::string::npos) {  // the wait for the request too
    usleep(2000);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[4096];
    text.clear();
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536) text.append(buf, static_cast<size_t>(got));
    close(fd);
  }
  unlink(path.c_str());
  Say("INFO: CheckTeXCS asked a copy: " + std::to_string(Ms(t0)) + " ms");
  if (text.find("QUELTCS END") == std::string::npos) return false;
  answers.assign(names.size(), -1);
  for (size_t at = text.find("QUELTCS "); at != std::string::npos; at = text.find("QUELTCS ", at + 1)) {
    unsigned long i = 0;
    int yes = 0;
    if (sscanf(text.c_str() + at, "QUELTCS %lu %d", &i, &yes) == 2 && i < names.size()) answers[i] = yes == 1;
  }
  return std::find(answers.begin(), answers.end(), -1) == answers.end();
}

int CheckTeXCS(const char* text, int length) {
  Engine& e = E();
  if (!text || length <= 0 || length > 255 || !e.started) return 0;
  std::string name(text, static_cast<size_t>(length));
  // A name is never TeX to run: texts with TeX's own specials, blanks or controls answer 0.
  for (unsigned char ch : name)
    if (ch < 33 || ch == 127 || strchr("\\{}%#", ch)) return 0;
  auto it = e.known.find(name);
  if (it != e.known.end()) return it->second;
  std::vector<int> answers;
  if (AskCopy({name}, answers)) {
    e.known[name] = answers[0];
    return answers[0];
  }
  if (e.child) return 0;  // a run that does not wait for lines now: unknown for the time being
  // No run: a one-off run of the format (a dumped preamble's own knows the preamble's names).
  CheckDumps();
  std::string cs;
  for (char ch : name) cs += std::string("\\string ") + ch;
  std::vector<std::string> argv = {e.program, "-fmt=" + ChildFormat(), "-progname=" + e.progname,
                                   "-interaction=nonstopmode", "-no-shell-escape", "-output-directory=" + e.session,
                                   "\\expandafter\\ifx\\csname " + cs +
                                       "\\endcsname\\relax\\else\\message{QUELT:DEFINED}\\fi\\csname @@end\\endcsname\\end"};
  platform::SpawnOptions options;
  options.searchPath = true;
  options.environment = {"openout_any=p", "shell_escape=f", "LD_PRELOAD", "QUELT_FD", "TEXMFOUTPUT=" + e.session,
                         "TEXFORMATS=" + e.session + "/fmt:"};
  FILE* f = platform::Pipe_OpenArgv(argv, "r", 0, &options);
  if (!f) return 0;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  platform::Pipe_Close(f);
  int known = out.find("QUELT:DEFINED") != std::string::npos;
  e.known[name] = known;
  return known;
}

int SetTeXInterrupt(int on) {
  Engine& e = E();
  if (on != 1 || !e.inCall.load()) return 0;
  e.interrupt = 1;
  int group = e.group.load();
  if (group > 0) kill(-group, SIGTERM), kill(-group, SIGCONT);
  return 1;
}

}  // extern "C"
