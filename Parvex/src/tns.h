// Parvex's private view of the shared cache: header slots, offsets and per-process state.
//
// The cache is one mapping of kCacheSize bytes: a header of 32 signed 32-bit slots (128 bytes),
// then the arena.  Every link inside is an offset counted from the end of the header; 0 names no
// record.  Records are written at arbitrary byte offsets, so their fields are read and written
// with the Get32/Set32 helpers, and every offset is checked against the mapping before use:
// a damaged or foreign cache makes lookups fail, never the program crash.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Parvex.h"
#include "ParvexTools.h"
#include "guard.h"
#include "platform/process.h"
#include "platform/shm.h"

namespace tns {

constexpr int32_t kLayoutVersion = 10;
constexpr size_t kCacheSize = 16000000;
constexpr size_t kHeaderSize = 128;
constexpr int32_t kArenaLimit = 15999868;  // kCacheSize - 132
constexpr int32_t kAllocFailed = -1;

enum Slot {
  kSlotVersion = 0,
  kSlotArenaTop = 1,
  kSlotArenaSaved = 2,
  kSlotArenaLimit = 3,
  kSlotTrace = 4,
  kSlotCommonIni = 5,
  kSlotCommonTable = 6,
  kSlotSectionTable = 7,
  kSlotRootList = 8,
  kSlotLsrTable = 9,
  kSlotAliasTable = 10,
  kSlotRoots = 11,
  kSlotMirrors = 12,
  kSlotModeration = 13,
  kSlotMsgCapacity = 14,
  kSlotMsgHeld = 15,
  kSlotMsgIndex = 16,
  kSlotMsgLongest = 17,
  kSlotMsgCounters = 18,  // four counters, slots 18 to 21
  kSlotUserIni = 22,
  kSlotEnvRestore = 23,
  kSlotFrameSize = 24,
  kSlotFrames = 25,
  kSlotPoolTop = 26,
  kSlotConsoleTracking = 27,
  kSlotImageIndexSize = 28,
  kSlotImageIndex = 29,
  kSlotProfile = 30,
  kSlotNetIndex = 31,
};

constexpr int kMsgCapacity = 1024;
constexpr int kMsgLongest = 100;
constexpr int kMsgSlotSize = 105;
constexpr int kFrameCount = 128;
constexpr int kFrameEntrySize = 24;
constexpr int kFrameBlockSize = kFrameCount * kFrameEntrySize;  // 3072
constexpr int kConsoleTrackingSize = 4624;
constexpr int kImageIndexSize = 32768;
// Frame names are kept in an atom table that follows the frame block: one name per entry,
// compared without regard to case, never deleted.
constexpr int kAtomCount = 256;
constexpr int kAtomSize = 64;
constexpr int kSectionListSize = 64;

enum SearchMode { kModeSearch = 0, kModeFind = 1 };

// Everything a process keeps of its own; nothing here is shared.
struct Process {
  bool attached = false;
  bool firstUser = false;
  char* base = nullptr;  // the mapping
  platform::SharedMemory shm;
  platform::NamedMutex cacheMutex;
  platform::UsersLock users;
  std::string key;
  char memoryName[64] = {};
  char mutexName[64] = {};
  char downloadName[64] = {};
  const char* commonIni = nullptr;
  const char* userIni = "Varnel.INI";
  int trace = 0;
  bool hasStderr = false;
  TNSStateNotifier notifier = nullptr;
  char sections[kSectionListSize] = {};
  int autoMake[2] = {0, 0};
  std::string programPath;
  // The download mutex, opened at the first download or generator run (downloadName).  A
  // generator started while its parent holds it borrows the parent's lock: then the mutex has
  // no descriptor of its own (it only orders our threads) and downloadLockFd is the parent's.
  platform::NamedMutex downloadMutex;
  int downloadMutexState = 0;  // 0 not opened yet, 1 open, 2 borrowed, -1 cannot be made
  int downloadLockFd = -1;     // the descriptor that holds the lock, handed on to generators
};

extern Process g_process;

// ---- header and offsets -------------------------------------------------------------------

inline int32_t* HeaderSlot(int slot) { return reinterpret_cast<int32_t*>(g_process.base) + slot; }
inline int32_t GetSlot(int slot) { return __atomic_load_n(HeaderSlot(slot), __ATOMIC_RELAXED); }
inline void SetSlot(int slot, int32_t value) { __atomic_store_n(HeaderSlot(slot), value, __ATOMIC_RELAXED); }

// The address of `bytes` bytes at `offset`, or null when they do not lie inside the mapping.
inline char* At(int64_t offset, size_t bytes = 1) {
  if (!g_process.base || offset < 0) return nullptr;
  size_t end = static_cast<size_t>(offset) + kHeaderSize + bytes;
  if (end > kCacheSize) return nullptr;
  return g_process.base + kHeaderSize + offset;
}

// The string at `offset` when it ends inside the mapping, else null.  Offset 0 is "none".
const char* StringAt(int64_t offset);

// The offset of an address inside the arena.
inline int32_t OffsetOf(const void* address) {
  return static_cast<int32_t>(static_cast<const char*>(address) - (g_process.base + kHeaderSize));
}

inline int32_t Get32(int64_t offset) {
  int32_t value = 0;
  if (const char* p = At(offset, 4)) memcpy(&value, p, 4);
  return value;
}
inline void Set32(int64_t offset, int32_t value) {
  if (char* p = At(offset, 4)) memcpy(p, &value, 4);
}

// ---- locking ------------------------------------------------------------------------------

// The cache mutex, taken by every process or thread that changes the cache (and by readers that
// must see it still).  The outermost Lock makes the generation word odd, the matching Unlock
// even again and larger: a reader without the mutex reads the generation, then what it needs,
// then the generation again, and trusts what it read only when both readings are the same even
// number.  A holder that dies leaves the word odd: readers then take the mutex (which the
// system let go), and the next holder moves the word on.
void Lock();
void Unlock();

// The generation word: the last 4 bytes of the mapping, after the arena, never reset while the
// mapping is shared.
constexpr size_t kGenerationOffset = kCacheSize - 4;
inline uint32_t* GenerationWord() { return reinterpret_cast<uint32_t*>(g_process.base + kGenerationOffset); }
// The generation for a read without the mutex; odd (no read to trust) while a holder is at work.
inline uint32_t ReadBegin() { return g_process.base ? __atomic_load_n(GenerationWord(), __ATOMIC_ACQUIRE) : 1u; }
// Whether nothing changed the cache since ReadBegin gave `generation`.
inline bool ReadValid(uint32_t generation) {
  if (generation & 1u) return false;
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  return __atomic_load_n(GenerationWord(), __ATOMIC_RELAXED) == generation;
}

struct CacheLock {
  CacheLock() { Lock(); }
  ~CacheLock() { Unlock(); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
};

// ---- arena --------------------------------------------------------------------------------

int32_t Alloc(int32_t n);
int32_t AllocString(const char* s);

// ---- containers ---------------------------------------------------------------------------

// An entry: {i32 next, i32 value, char name[]}.
constexpr int64_t kEntryNext = 0;
constexpr int64_t kEntryValue = 4;
constexpr int64_t kEntryName = 8;

uint32_t Hash(const char* name, uint32_t buckets);
// The same bucket for the first `length` bytes of a name (none of them zero).
uint32_t HashBytes(const char* name, size_t length, uint32_t buckets);
int32_t NewList(const char* name);
int32_t ListInsert(int32_t head, const char* name, int32_t value);
int32_t ListLookup(int32_t head, const char* name);
int32_t ListFirst(int32_t head);
int32_t Next(int32_t entry);
int32_t ListAppend(int32_t list, const char* name, int32_t value);
int32_t NewTable(int32_t buckets);
void TableAdd(int32_t table, const char* name, int32_t value);
int32_t TablePush(int32_t table, const char* name, int32_t value);
int32_t TableGet(int32_t table, const char* name);
const char* EntryName(int32_t entry);
// Names of the cache compare without regard to ASCII letter case (as strcasecmp in the C locale),
// inline: the lists and chains compare many names that differ in their first bytes.
inline bool SameNameIgnoringCase(const char* a, const char* b) {
  for (;; a++, b++) {
    unsigned x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) {
      if (x - 'A' < 26u) x += 'a' - 'A';
      if (y - 'A' < 26u) y += 'a' - 'A';
      if (x != y) return false;
    }
    if (!x) return true;
  }
}

// Whether the string at `offset` is `name` (ignoring ASCII case) and ends inside the mapping: the
// check of StringAt and the comparison in one walk.
inline bool NameAtIs(int32_t offset, const char* name) {
  const char* p = offset > 0 ? At(offset) : nullptr;
  if (!p) return false;
  size_t room = kCacheSize - kHeaderSize - static_cast<size_t>(offset);
  for (size_t i = 0; i < room; i++) {
    unsigned x = static_cast<unsigned char>(p[i]), y = static_cast<unsigned char>(name[i]);
    if (x != y) {
      if (x - 'A' < 26u) x += 'a' - 'A';
      if (y - 'A' < 26u) y += 'a' - 'A';
      if (x != y) return false;
    }
    if (!x) return true;
  }
  return false;
}

// Answer tables: the cached answers of a format, a chained hash table that readers walk without
// the mutex.  Table: {i32 buckets (a power of two), i32 count, i32 newest, i32 bucket[buckets]};
// entry: {i32 next in its chain, i32 value, i32 older (every entry, newest first), u32 hash,
// char name[]}.  A writer writes an entry whole before one 32-bit store links it; a table that
// grows is copied whole into a larger one, which one store of the word naming the table puts
// in its place.  So a writer killed at any point leaves every table whole.
constexpr int64_t kAnswerOlder = 8;
constexpr int64_t kAnswerName = 16;
int32_t NewAnswerTable(int32_t buckets);
// The value for the name (0 when the table has none); changes nothing.
int32_t AnswerGet(int32_t table, const char* name);
// Sets the name's value in the table named by the word at `tableWord` (growing it, which
// changes that word); false when the arena is full.
bool AnswerPut(int32_t tableWord, const char* name, int32_t value);
// Every entry, newest first: AnswerNewest, then AnswerOlder until 0.
int32_t AnswerNewest(int32_t table);
int32_t AnswerOlder(int32_t entry);
const char* AnswerName(int32_t entry);

inline int32_t EntryValue(int32_t entry) { return Get32(entry + kEntryValue); }
inline void SetEntryValue(int32_t entry, int32_t value) { Set32(entry + kEntryValue, value); }

// ---- messages -----------------------------------------------------------------------------

void Log(const char* text, const char* extra);
void StoreMessage(const char* prefix, const char* text, int kind);

// ---- attach -------------------------------------------------------------------------------

// The 24-character key of an installation from the library's path; also the three names.
std::string CacheKey(const std::string& libraryPath);
void ObjectNames(const std::string& key, char memory[64], char mutex[64], char download[64]);

// Attaches the calling process to the cache of the installation that holds `libraryPath`,
// taking `programPath` as the running program.  Returns 1, or 0 after the failure message.
int ProcessAttach(const char* libraryPath, const char* programPath);
void ProcessDetach();

// First-user parts that later layers fill in: the message store, the frame registry ...
void InitMessageStore();
void InitFrames();

// The configuration reload.
void Restart();

// The files and environment variables the configuration is built from (sources.cpp), for the
// attach that finds a cache nobody else holds.  Offset of the record's offset: the arena's
// second allocation, right after the dummy string at 0.
constexpr int64_t kSourcesAnchor = 4;
// From attach on, every environment variable looked up is noted (the first value of each).
void Sources_Watch();
// The reload: Begin forgets what was noted; NoteFile takes the file's stamp before it is read;
// End writes the record into the cache.
void Sources_Begin();
void Sources_NoteFile(const std::string& path);
// A folder of a search path that the reload kept (readable) or dropped.
void Sources_NoteFolder(const std::string& path, bool readable);
void Sources_End();
// True when every noted file has its stamp and every noted variable its value; else why not.
bool Sources_Unchanged(std::string& why);
// The arena top at the end of the last reload, -1 without a record.
int32_t Sources_ArenaTop();

// Sets the section list, cut at the last whole name when it is too long.
void SetSectionList(const char* sections);

// Tells the state notifier, when one is installed; returns null for the end-of-operation call.
const char* NotifyState(const char* text);

// ---- configuration ----
// Values of the two INI files cached per section, variables and their expansion, search formats,
// the file-name databases and mirrors.  Every function here runs with the cache mutex held (they
// take it themselves too; it nests).  Strings they return point into the cache (valid until the
// next Restart) or into buffers of the process; callers copy what they keep.

constexpr int kValueSize = 256;         // INI values are read with this buffer (255 characters)
constexpr int kFormatPathSize = 4096;   // the expansion of a format's path text
constexpr int kMaxDirectories = 256;    // directories kept from one path list
constexpr int kMaxBraceResults = 1024;  // texts one brace expansion may give
constexpr int kDBPathSize = 1024;       // a path formed by the database lookup (with its zero)
constexpr int kMaxCandidates = 64;      // a name and its aliases tried by the database lookup

// The section's cached value of the key: user INI, then common INI (where "#n" is special folder
// n); null for absent or empty.
const char* GetValue(const char* section, const char* key);
// Sets the cached value (null: forget it, so both files are read again; "": known empty) in
// front of every earlier one; with `write` and a value, also into the user INI.  False when the
// user INI could not be written (logged).
bool StoreValue(const char* section, const char* key, const char* value, bool write);
// A variable: the environment (or [ImportEnvironment] when it moderates), the process's
// sections, [memory], [common].  Null when unset.
const char* GetVar(const char* name);
// Names separated by ','; the first that is set wins.
const char* GetVarList(const char* names);

// The names being expanded, innermost first.
struct ExpandChain {
  const char* name;
  const ExpandChain* outer;
};
// Writes `text` with its variable references expanded into out[0 .. size-1] (always ended with
// a zero when size > 0) and returns the bytes still free (1 after a truncation).
int Expand(const char* text, char* out, int size, const ExpandChain* chain);
// Special folder CSIDL n, in a buffer of the process; null when there is none.
const char* FolderPath(int n);

// TNSFormat: 16 bytes of four offsets.
constexpr int64_t kFormatResults = 0;     // the answer table (below)
constexpr int64_t kFormatPaths = 4;       // first entry of the list of directories (in order)
constexpr int64_t kFormatExtensions = 8;  // extension text, 0 = none
constexpr int64_t kFormatGenerator = 12;  // generator name, 0 = none
constexpr int32_t kFormatSize = 16;

// The format record of a program (section list; "TNS" when empty), built on first use with the
// variables of that section list.  0 when it cannot be made (arena full).
int32_t GetFormat(const char* sections, const char* format);
// Splits at ';' outside braces ('\' read as '/'), brace-expands each piece and keeps what
// AcceptDir accepts (at most kMaxDirectories).
std::vector<std::string> SplitPath(const char* text);
// A leading "!!" aside: network entries (':') pass, relative ones ('.') do not, others must be
// readable folders (a trailing "//" aside).
bool AcceptDir(const char* entry);
// csh-style brace expansion; at most kMaxBraceResults texts.
std::vector<std::string> BraceExpand(const char* text);

// The database lookup of `name` in the directory entry: the path in out (size bytes), an empty
// text in out when a database covers the directory but lacks the name (or its aliases), or null
// when no database covers it (the caller looks on the disk).
const char* DBLookup(const char* name, const char* directory, char* out, size_t size);
// Case-insensitive, '/' = '\\'; "//" in the pattern stands for any depth.
bool PathMatch(const char* path, const char* pattern);
// Both network paths, or root a prefix of directory (case-insensitive, '/' = '\\').
bool RootCovers(const char* root, const char* directory);
// Copies a found file into its mirror folder and rewrites path (size bytes) to the copy.
void MirrorFile(char* path, size_t size);

// Loads one ls-R file (network: the package index, whose ':' lines set the package) into the
// database and appends its root; false when it gave no usable entry.
bool LoadLsR(const char* path, bool network);
// The two alias files of a tree; false when the file cannot be read.
bool LoadAliases(const char* path);
bool LoadAliasesIni(const char* path);
// The reload's two last steps: the databases of the "ls-R" format (with the network index and
// the network root in TEXMF), and the [Mirrors] of both INI files.
void LoadDatabases();
void LoadMirrors();

// ---- processes and downloads ----
// The setup-request channel, downloads through the package manager and generator runs.  None of
// these may be called with the cache mutex held (a download or a generator run lasts long); they
// take it themselves to log and to read the cache.  Programs are started from argument vectors,
// never through a shell: a file name or a package name is one argument, whatever it holds.

// The per-process WaitPassMSG word: -1 OFF, 0 AUTO (the initial value), else the wake mask that
// the waits of a download let through (1279 ON: all GUI input).
int GetWaitPassMSG();
void SetWaitPassMSG(int word);

// The requester's window: VARNELMASTERWINDOW (at most 128 characters, decimal) when it names a
// live window, else 0.
TNSWindow ParentWindow();
// The wake mask for a wait of a download: WaitPassMSG when it is 1 or more; for AUTO, 1279 when
// the window is this process's own and a GUI has installed its wait hook; else 0.
unsigned WakeMask(TNSWindow parent);

// True when a download server answers on the setup-request channel.
bool SetupServerRunning();
// Hands the package to the download server and waits for it (pumping GUI input of the mask).
// 1 when the server completed the request; 0 when there is no server, the user cancelled, a
// quit request ended the wait, or the server ended before completing it (logged "ERROR: Server
// terminated prematurelly ...").  The channel is free for the next request in every case.
int Send_SetupRequest(TNSWindow window, const char* item, unsigned mask);
// Waits for the first of the items, pumping GUI input of the mask.  The index of the item, or
// platform::kWaitQuit when a quit request ended the wait (never an item's index).
int LoopForMultipleObjects(int count, platform::WaitItem* items, unsigned mask);
// Starts a program (logged "Running: ", "CmdLine+: ", "CmdLine*: "); a program without '/' is
// looked up in PATH.  With `wait` it waits for the end and `child` may be null; else `child`
// receives the process, which the caller closes.  Elevation does not exist here: an elevated
// start runs unelevated (logged once).  False after logging "ERROR: " with the reason.
bool Run_Process(const std::vector<std::string>& argv, int show, int wait, int elevate, platform::ChildProcess* child);
// The same from a command line (split by the Windows C run-time rules; an unterminated quote of
// the program logs "ERROR malformed command: " and takes the rest).
bool Run_Process(const char* commandLine, int show, int wait, int elevate, platform::ChildProcess* child);

// The download mutex, opened on first use (a failure is logged "ERROR: [%s] of creating MUTEX
// '%s'" and the work goes on without it).  A process started as a generator by a holder of the
// mutex finds VARNEL_DOWNLOAD_LOCK in its environment ("descriptor:mutex name") and, when that
// descriptor is this installation's lock file, shares the parent's hold instead of waiting for
// it: the parent is blocked on its generator, so the two never run a download at once.
void DownloadLock();
void DownloadUnlock();
// While the mutex is held: hands the lock to a child started with these options.
void PassDownloadLock(platform::SpawnOptions& options);

// A name that may go to a generator or the package manager: not empty, no control character,
// no leading '-' (it would be read as an option).
bool AcceptableName(const char* name);

// The download of a file known only from the network index (its path ":package:..."), for the
// search in automatic-download mode: asks the download server, or starts setup ("setup", or
// "setup-noadm" when runAs is 0, from the running program's folder or the WIN32 folder beside
// it) with -w<window> -d <network index>+<package> and waits for its end or its completion
// event.  The caller has expanded $LOADIR (downloadFolder) and read [SETUP] RunAs once per
// process, logs them, and reloads and searches again afterwards whatever the result.  Holds the
// download mutex and tells the state notifier ("Download", then null).  1 when the request was
// completed, 0 when it failed or was refused (logged).
int Download(const char* networkPath, const char* downloadFolder, int runAs);

// Runs the format's generator for a missing file.  generator: the text after '*' in the format's
// definition (its words split as a command line); name: the file searched for.  Through a pipe:
// "strandel" of the running program's folder with the generator's words and the name, its
// output and error output logged line by line as "Message: "; else the generator itself (looked
// up in PATH) with the name, on our console.  Holds the download mutex and tells the state
// notifier (the generator, then null).  1 when the generator ran, 0 when it could not be started
// or the name was refused (logged); the caller searches again either way.
int RunGenerator(const char* generator, const char* name, bool throughPipe);

}  // namespace tns

// ---- file search ----
// TNSearch and TNSFind: the search of a file by format and name with its cached answers,
// downloads and generator runs, TNSNewFile, the request language of TNSFind and the usage report.
// A search copies what it needs of the cache under the mutex and works on its copy; it never
// holds the mutex across a disk scan, a download or a generator run.  Answers are returned in
// a buffer of the calling thread (valid until that thread's next search), never as pointers
// into the cache, which another process's reload may overwrite at any moment.
namespace tns {

constexpr int kResultSize = 4096;      // a search's answer, with its zero
constexpr int kReplySize = 4096;       // the answer of a variable request, with its zero
constexpr int kRequestMax = 255;       // the longest request TNSFind takes
constexpr int kMaxScanDepth = 64;      // folders below the top that a directory scan enters
constexpr int32_t kAnswerAbsent = 1;   // a cached answer: the name is known to be absent
extern const char* const kNoFormat;    // "[Can't determine Format]"

// The AutoDownload word of a search mode: 1 ON, 0 INFO (the network path is the answer), -1 OFF.
// Mode 0 (TNSearch) starts ON, mode 1 (TNSFind) INFO.
int GetAutoDownload(int mode);
void SetAutoDownload(int mode, int word);

// The search of a mode (kModeSearch for TNSearch, kModeFind for TNSFind) for the process's
// section list.  A path in a buffer of the calling thread, null when nothing was found, or
// kNoFormat when the format record cannot be made.
const char* Search(const char* format, const char* name, int mode);
// The name in each directory entry in turn: through the databases, else on disk (an entry
// ending in "//" scanned to any depth).  The path in out, or null.
const char* SearchPaths(const std::vector<std::string>& paths, const char* name, char* out, size_t size);
// Whether the name has a ".." component: no search joins such a name to a format's folder.
bool ClimbsOut(const char* name);
// Depth first below the folder, links to folders followed but every folder entered once, at
// most kMaxScanDepth levels down.  The path in out, or null.
const char* ScanDir(const char* directory, const char* name, char* out, size_t size);
// Definition mode: the key in the section named by the section list ("[name]..."), in each INI
// file in turn, then the key's shortened forms ending in '*'.  The value (each '*' in it replaced
// by what the key's '*' stood for) in out, or null.
const char* DefinitionLookup(const std::vector<std::string>& iniFiles, const char* sections, const char* key,
                             char* out, size_t size);
// Resets the cached answers for the name in that format of every program; the number reset.
int ForgetName(const char* format, const char* name);
// TNSNewFile: tells the database and the cached answers of a new file; the answers reset.
int NewFile(const char* path);

// A request of TNSFind, parsed; nothing is done yet.
enum class RequestKind {
  Invalid,     // reply "[Invalid request format]"
  Management,  // '!': reply `reply` (for an unknown command "[invalid TNS management command]")
  Variables,   // "?sections<expression>"
  PathList,    // "??sections<expression>": the expansion as a list of existing folders
  Recycle,     // "*<format>name": forget the cached answers
  Search,      // "sections<format>name"
};
enum class ManagementAction { None, Finish, Trace, Usage, Make, Download, WaitPass, Console };
struct Request {
  RequestKind kind = RequestKind::Invalid;
  ManagementAction action = ManagementAction::None;
  int value = 0;            // the word that Make, Download and WaitPass set
  bool bothModes = false;   // Make and Download: both modes, else mode 0 only
  const char* reply = "";   // the fixed reply of a management request
  std::string sections, format, name, expression;
};
Request ParseRequest(const char* text);
// TNSFind: the reply, never null.
const char* Find(const char* request);
const char* FindUntrusted(const char* request);  // TNSFindUntrusted
const char* SearchUntrusted(const char* format, const char* name);  // TNSearchUntrusted

// The usage report of the whole cache, as TNS_Report prints it.
std::string UsageReport();
// Prints the usage report to the standard output and flushes it.
void Report();

}  // namespace tns
