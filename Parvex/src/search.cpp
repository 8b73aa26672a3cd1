// The file search: TNSearch (and the search of TNSFind), directory scans, the definition mode,
// and TNSNewFile.
//
// The cache may be rebuilt by any process between two of our locks (a reload throws the whole
// arena away and fills it anew), so no offset or pointer into it is kept across an unlock: the
// search copies the format's directories, extensions and generator under the mutex, searches on
// the copy, and finds the format record again whenever it comes back to write an answer.  The
// answer itself is copied into a buffer of the calling thread.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dirscan.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "tns.h"

namespace tns {

const char* const kNoFormat = "[Can't determine Format]";

namespace {

constexpr int32_t kNotSearched = 0;
constexpr int32_t kMaxSteps = kArenaLimit / 12;  // no list of the arena is longer
constexpr size_t kQuotedNameMax = 128;           // of a quoted name only this much counts
constexpr size_t kDownloadFolderSize = 260;

int g_autoDownload[2] = {1, 0};

thread_local char t_result[kResultSize];

bool Tracing() { return g_process.trace != 0; }

// The cache mutex as one search holds it: taken for a run of steps that only touch the cache
// (the cached answer, the database lookups, the answer stored), let go before the disk is
// scanned, a download or a generator runs, or a mirror copies a file.  Each take and release is
// a system call, which a search that ends in the databases makes once.
class MutexHold {
 public:
  MutexHold() = default;
  ~MutexHold() { Release(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  void Take() {
    if (!held_) Lock();
    held_ = true;
  }
  void Release() {
    if (held_) {
      Unlock();
      releases_++;
    }
    held_ = false;
  }
  // Changes whenever the mutex was let go: while it stays the same, nothing else touched the
  // cache, so what was read under this hold is still true.
  unsigned Epoch() const { return held_ ? releases_ * 2 + 1 : releases_ * 2; }

 private:
  bool held_ = false;
  unsigned releases_ = 0;
};

bool EndsWithTwoSlashes(const std::string& s) { return s.size() > 3 && s.compare(s.size() - 2, 2, "//") == 0; }

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

const char* CopyOut(const std::string& text, char* out, size_t size) {
  if (text.size() >= size) {
    Log("WARNING: Path too long for the answer: ", text.c_str());
    return nullptr;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// A text fit for the log: control characters shown as '?'.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return out;
}

// The extensions of a format's extension text, each starting with '.': ".ofm.tfm" gives ".ofm"
// and ".tfm".
std::vector<std::string> Extensions(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find('.', at + 1);
    if (next == std::string::npos) next = text.size();
    if (next > at) out.push_back(text.substr(at, next - at));
    at = next;
  }
  return out;
}

// Every format record of every program: visit(programEntry, formatEntry, record).
template <typename Visit>
void ForEachFormat(Visit visit) {
  int32_t root = GetSlot(kSlotRootList);
  int32_t steps = 0;
  for (int32_t program = ListFirst(root); program && steps < kMaxSteps; program = Next(program), steps++) {
    int32_t formats = EntryValue(program);
    for (int32_t f = ListFirst(formats); f && steps < kMaxSteps; f = Next(f), steps++) {
      int32_t record = EntryValue(f);
      if (At(record, kFormatSize)) visit(program, f, record);
    }
  }
}

// Resets the answers for the name in one format's results; the number that held one.
int ResetName(int32_t record, const char* name) {
  int count = 0;
  int32_t steps = 0;
  for (int32_t e = AnswerNewest(Get32(record + kFormatResults)); e && steps < kMaxSteps; e = AnswerOlder(e), steps++) {
    const char* own = AnswerName(e);
    if (!own || !SameNameIgnoringCase(own, name) || EntryValue(e) == kNotSearched) continue;
    SetEntryValue(e, kNotSearched);
    count++;
  }
  return count;
}

// What one pass of the search needs of the format, copied under the mutex.
struct FormatCopy {
  std::vector<std::string> paths;
  std::string extensions;
  std::string generator;
  bool networkIndex = false;
};

enum class Cached { Nothing, Absent, Path };

// What the cache holds for the name, looked up when the format is copied.
struct CachedAnswer {
  Cached kind = Cached::Nothing;
  std::string path;
};

// The format record of the program (made when it is first used) copied out, with the cached
// answer for the name when `answer` is given.  `needed` tells from the answer whether the search
// goes on (else the directories are not copied).  False when the record cannot be made.
template <typename Needed>
bool CopyFormat(MutexHold& hold, const char* sections, const std::string& format, const std::string& name,
                FormatCopy& copy, CachedAnswer* answer, Needed needed) {
  hold.Take();
  bool trace = Tracing();
  if (trace) Log("INFO: Getting file Type path: ", format.c_str());
  int32_t record = GetFormat(sections, format.c_str());
  if (!record) return false;
  copy = FormatCopy();
  copy.networkIndex = GetSlot(kSlotNetIndex) != 0;
  if (answer) {
    int32_t value = AnswerGet(Get32(record + kFormatResults), name.c_str());
    const char* path = value > kAnswerAbsent ? StringAt(value) : nullptr;
    answer->kind = path ? Cached::Path : value == kAnswerAbsent ? Cached::Absent : Cached::Nothing;
    if (path) answer->path = path;
    if (!needed(*answer, copy.networkIndex)) return true;
  }
  int32_t steps = 0;
  for (int32_t e = Get32(record + kFormatPaths); e && steps < kMaxSteps; e = Next(e), steps++)
    if (const char* dir = EntryName(e)) copy.paths.push_back(dir);
  if (const char* text = StringAt(Get32(record + kFormatExtensions))) copy.extensions = text;
  if (const char* text = StringAt(Get32(record + kFormatGenerator))) copy.generator = text;
  if (trace) Log("INFO: file Type path got.", nullptr);
  return true;
}

bool CopyFormat(MutexHold& hold, const char* sections, const std::string& format, const std::string& name,
                FormatCopy& copy) {
  return CopyFormat(hold, sections, format, name, copy, nullptr, [](const CachedAnswer&, bool) { return true; });
}

// Sets the cached answer (a path, or absent for null) of the name; false when the record is gone
// and cannot be made again, or the arena is full.
bool StoreAnswer(int32_t record, const std::string& name, const char* path) {
  int32_t value = kAnswerAbsent;
  if (path) {
    value = AllocString(path);
    if (value == kAllocFailed) return false;
  }
  return AnswerPut(record + kFormatResults, name.c_str(), value);
}

// A file known only from the network index becomes the cached answer (unless it is already).
void StoreNetworkPath(const char* sections, const std::string& format, const std::string& name, const char* path) {
  CacheLock lock;
  int32_t record = GetFormat(sections, format.c_str());
  if (!record) return;
  int32_t value = AnswerGet(Get32(record + kFormatResults), name.c_str());
  const char* cached = value > kAnswerAbsent ? StringAt(value) : nullptr;
  if (cached && strcmp(cached, path) == 0) return;
  StoreAnswer(record, name, path);
}

// The last step of a search: a path that another process stored meanwhile wins; else ours (or
// absent) is stored.  Returns the answer, in out.
// `known` is the cached answer read under the same hold when the mutex was held throughout since;
// the results list is then not walked a second time for a name that was not there.
const char* FinishSearch(MutexHold& hold, const char* sections, const std::string& format, const std::string& name,
                         const char* found, char* out, size_t size, const CachedAnswer* known = nullptr) {
  hold.Take();
  const char* result = found;
  if (int32_t record = GetFormat(sections, format.c_str())) {
    int32_t value = known && known->kind == Cached::Nothing  ? kNotSearched
                    : known && known->kind == Cached::Absent ? kAnswerAbsent
                                                              : AnswerGet(Get32(record + kFormatResults), name.c_str());
    const char* cached = value > kAnswerAbsent ? StringAt(value) : nullptr;
    if (cached) {
      result = CopyOut(cached, out, size);
    } else if (value == kNotSearched || found) {
      StoreAnswer(record, name, found);
    }
  }
  if (Tracing()) Log("File: ", result ? result : "NONE");
  return result;
}

// The record of the program's format when it is there, found without the mutex and without
// changing anything; 0 otherwise.  Only worth as much as the generation read around it.
int32_t PeekFormat(const char* sections, const char* format) {
  const char* program = sections && *sections ? sections : "TNS";
  int32_t steps = 0;
  for (int32_t p = ListFirst(GetSlot(kSlotRootList)); p > 0 && steps < kMaxSteps; p = Next(p), steps++) {
    if (!NameAtIs(p + kEntryName, program)) continue;
    for (int32_t f = ListFirst(EntryValue(p)); f > 0 && steps < kMaxSteps; f = Next(f), steps++)
      if (NameAtIs(f + kEntryName, format)) return At(EntryValue(f), kFormatSize) ? EntryValue(f) : 0;
    return 0;
  }
  return 0;
}

// The cached answer read without the mutex: true when it was read whole (kind and path set);
// false when a holder of the mutex was at work, or the format has no record yet.
bool PeekAnswer(const char* sections, const std::string& format, const std::string& name, CachedAnswer& answer,
                bool& networkIndex) {
  for (int attempt = 0; attempt < 4; attempt++) {
    const uint32_t generation = ReadBegin();
    if (generation & 1u) return false;
    int32_t record = PeekFormat(sections, format.c_str());
    if (!record) return false;
    int32_t value = AnswerGet(Get32(record + kFormatResults), name.c_str());
    answer.kind = value == kAnswerAbsent ? Cached::Absent : Cached::Nothing;
    answer.path.clear();
    if (value > kAnswerAbsent) {
      const char* path = StringAt(value);
      if (path) {
        size_t length = strnlen(path, kResultSize);
        answer.path.assign(path, length);
        answer.kind = Cached::Path;
      }
    }
    networkIndex = GetSlot(kSlotNetIndex) != 0;
    if (ReadValid(generation)) return true;
  }
  return false;
}

// The first download of the process expands $LOADIR and reads [SETUP] RunAs once.
struct DownloadSettings {
  std::string folder;
  int runAs = 1;
};

const DownloadSettings& Settings() {
  static std::once_flag once;
  static DownloadSettings settings;
  std::call_once(once, [] {
    CacheLock lock;
    char folder[kDownloadFolderSize];
    Expand("$LOADIR", folder, sizeof folder, nullptr);
    settings.folder = folder;
    Log("INFO: Download Dir=", folder);
    if (const char* runAs = GetValue("SETUP", "RunAs")) {
      char* end = nullptr;
      long n = strtol(runAs, &end, 10);
      if (end != runAs && *end == 0) settings.runAs = static_cast<int>(n);
    }
  });
  return settings;
}

// The INI files of a format in definition mode: the entries of its path text that are readable
// files (the format's own list keeps folders only).
std::vector<std::string> DefinitionFiles(const std::string& format) {
  CacheLock lock;
  const char* definition = GetValue("TNS", format.c_str());
  std::string pathText = definition ? definition : format;
  if (definition) pathText = pathText.substr(0, pathText.find('+'));
  char expanded[kFormatPathSize];
  ExpandChain chain{format.c_str(), nullptr};
  Expand(pathText.c_str(), expanded, sizeof expanded, &chain);
  std::vector<std::string> files;
  std::string text = expanded;
  for (char& c : text)
    if (c == '\\') c = '/';
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); i++) {
    if (i < text.size() && text[i] == '{') depth++;
    if (i < text.size() && text[i] == '}' && depth > 0) depth--;
    if (i < text.size() && !(text[i] == ';' && depth == 0)) continue;
    for (std::string entry : BraceExpand(text.substr(start, i - start).c_str())) {
      if (entry.compare(0, 2, "!!") == 0) entry.erase(0, 2);
      if (entry.empty() || entry[0] == ':') continue;
      if (platform::IsReadableFile(entry) && files.size() < static_cast<size_t>(kMaxDirectories)) files.push_back(entry);
    }
    start = i + 1;
  }
  return files;
}

// One pass over the format's directories (step 5 of the search).
const char* SearchIn(MutexHold& hold, const std::vector<std::string>& paths, const char* name, char* out, size_t size);

const char* SearchOnce(MutexHold& hold, const FormatCopy& f, const std::string& format, const std::string& name,
                       const char* sections, bool definition, char* out, size_t size) {
  out[0] = 0;
  bool bare = f.extensions.empty() || name.find('.') != std::string::npos;
  if (bare && definition) {
    std::vector<std::string> files = DefinitionFiles(format);
    if (files.empty()) {
      Log("There is no path for file type: ", format.c_str());
      return nullptr;
    }
    hold.Release();  // the INI files are read from the disk
    return DefinitionLookup(files, sections, name.c_str(), out, size);
  }
  if (f.paths.empty()) {
    Log("There is no path for file type: ", format.c_str());
    return nullptr;
  }
  if (bare) return SearchIn(hold, f.paths, name.c_str(), out, size);
  for (const std::string& extension : Extensions(f.extensions)) {
    std::string candidate = name + extension;
    if (Tracing()) Log("Search File: ", candidate.c_str());
    if (SearchIn(hold, f.paths, candidate.c_str(), out, size)) return out;
  }
  return nullptr;
}

struct ScanState {
  std::set<std::pair<uint64_t, uint64_t>> entered;
  std::unordered_set<std::string> listed;  // the same, by path: no second look at the system
  bool tooDeepLogged = false;
};

// Listings of scanned folders, kept per thread: a scan of a folder that has not changed since it
// was listed (and had settled then) asks the system for its stamp only, and knows without a look
// whether a name lies in it.
struct KnownFolder {
  platform::FolderListing listing;
  std::unordered_set<std::string> files;  // the entries that are not folders
  bool trusted = false;                   // listed when its last change was long enough ago
};
constexpr size_t kMaxKnownFolders = 8192;
thread_local std::unordered_map<std::string, std::shared_ptr<const KnownFolder>> t_known;

std::shared_ptr<const KnownFolder> Listing(const std::string& folder, platform::ListResult& result) {
  platform::FolderStamp stamp;
  result = platform::StampFolder(folder, stamp);
  if (result != platform::ListResult::Ok) return nullptr;
  auto known = t_known.find(folder);
  if (known != t_known.end() && known->second->trusted && known->second->listing.stamp == stamp) return known->second;
  auto fresh = std::make_shared<KnownFolder>();
  result = platform::ListFolder(folder, fresh->listing);
  if (result != platform::ListResult::Ok) return nullptr;
  for (const platform::FolderEntry& entry : fresh->listing.entries)
    if (entry.kind != platform::EntryKind::Folder) fresh->files.insert(entry.name);
  fresh->trusted = fresh->listing.startedNs - fresh->listing.stamp.changedNs >= platform::kSettledFolderNs;
  if (t_known.size() >= kMaxKnownFolders) t_known.clear();  // the scans hold their own references
  t_known[folder] = fresh;
  return fresh;
}

const char* ScanFolder(const std::string& folder, const char* name, char* out, size_t size, int depth,
                       ScanState& state) {
  if (!state.listed.insert(folder).second) return nullptr;
  platform::ListResult result;
  std::shared_ptr<const KnownFolder> known = Listing(folder, result);
  switch (result) {
    case platform::ListResult::Ok: break;
    case platform::ListResult::NotAFolder: Log("WARNING: is not a directory: ", folder.c_str()); return nullptr;
    case platform::ListResult::Absent:
    case platform::ListResult::Unreadable: Log("WARNING: absent directory: ", folder.c_str()); return nullptr;
  }
  // A folder reached a second time (through a link) has been scanned, or is being scanned.
  if (!state.entered.insert({known->listing.stamp.device, known->listing.stamp.inode}).second) return nullptr;
  // A name with folders of its own is not one entry of the listing: the system is asked.
  std::string candidate = Joined(folder, name);
  bool listed = strchr(name, '/') || known->files.count(name);
  if (listed && platform::IsReadableFile(candidate)) {
    if (Tracing()) Log("OK: ", candidate.c_str());
    return CopyOut(candidate, out, size);
  }
  if (Tracing()) Log("Scan: ", folder.c_str());
  for (const platform::FolderEntry& entry : known->listing.entries) {
    std::string path = Joined(folder, entry.name);
    if (entry.kind == platform::EntryKind::Inaccessible) {
      Log("ERROR: Can't access directory: ", path.c_str());
      continue;
    }
    if (entry.kind != platform::EntryKind::Folder) continue;
    if (depth >= kMaxScanDepth) {
      if (!state.tooDeepLogged) Log("WARNING: Directory scan goes no deeper than this: ", folder.c_str());
      state.tooDeepLogged = true;
      break;
    }
    if (ScanFolder(path, name, out, size, depth + 1, state)) return out;
  }
  return nullptr;
}

const char* ScanFrom(std::string folder, const char* name, char* out, size_t size, ScanState& state) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  state.tooDeepLogged = false;
  return ScanFolder(folder, name, out, size, 0, state);
}

}  // namespace

int GetAutoDownload(int mode) { return g_autoDownload[mode == kModeFind ? 1 : 0]; }
void SetAutoDownload(int mode, int word) { g_autoDownload[mode == kModeFind ? 1 : 0] = word; }

bool ClimbsOut(const char* name) {
  for (const char* p = name; p && *p;) {
    const char* end = p + strcspn(p, "/\\");
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

const char* ScanDir(const char* directory, const char* name, char* out, size_t size) {
  if (!directory || !name || !out || size == 0 || ClimbsOut(name)) return nullptr;
  ScanState state;
  return ScanFrom(directory, name, out, size, state);
}

namespace {

const char* SearchIn(MutexHold& hold, const std::vector<std::string>& paths, const char* name, char* out, size_t size) {
  if (!name || !out || size == 0) return nullptr;
  // A name that climbs out of the folder would reach anywhere: it is no file of the format.
  if (ClimbsOut(name)) {
    Log("WARNING: a name that climbs out of its folder is not searched: ", Printable(name).c_str());
    return nullptr;
  }
  bool trace = Tracing();
  // One hold for every database step: the entries are walked in order; those that a database
  // covers are answered at once, the others are kept for the disk, up to the first database hit.
  // The disk entries before that hit are then scanned without the mutex, in order, and the first
  // file found wins; the database hit is the answer when none is.
  hold.Take();
  std::vector<const std::string*> disk;
  std::string databaseHit;
  for (const std::string& path : paths) {
    if (path == ".") continue;
    const char* entry = path.compare(0, 2, "!!") == 0 ? path.c_str() + 2 : path.c_str();
    if (trace) Log("Check directory: ", entry);
    if (const char* hit = DBLookup(name, entry, out, size)) {
      if (!*hit) continue;  // a database covers the folder and lacks the name: the disk is not asked
      databaseHit = hit;
      break;
    }
    if (!*entry || entry[0] == ':') continue;  // network entries have nothing on disk
    disk.push_back(&path);
  }
  if (disk.empty()) return databaseHit.empty() ? nullptr : CopyOut(databaseHit, out, size);
  hold.Release();
  // A folder that one entry's scan went through holds no such name for the next entry's scan.
  ScanState scanned;
  for (const std::string* path : disk) {
    std::string entry = path->compare(0, 2, "!!") == 0 ? path->substr(2) : *path;
    if (trace) Log("Recursive search: ", entry.c_str());
    if (EndsWithTwoSlashes(entry)) {
      if (ScanFrom(entry.substr(0, entry.size() - 2), name, out, size, scanned)) return out;
      continue;
    }
    std::string candidate = Joined(entry, name);
    if (platform::IsReadableFile(candidate)) return CopyOut(candidate, out, size);
  }
  return databaseHit.empty() ? nullptr : CopyOut(databaseHit, out, size);
}

}  // namespace

const char* SearchPaths(const std::vector<std::string>& paths, const char* name, char* out, size_t size) {
  MutexHold hold;
  return SearchIn(hold, paths, name, out, size);
}

const char* DefinitionLookup(const std::vector<std::string>& iniFiles, const char* sections, const char* key,
                             char* out, size_t size) {
  if (!key || !out || size == 0) return nullptr;
  if (Tracing()) Log("Search Definition: ", key);
  std::string list = sections ? sections : "";
  size_t open = list.find('[');
  std::string section = open == std::string::npos ? list : list.substr(open + 1);
  section = section.substr(0, section.find(']'));
  std::vector<platform::IniText> files(iniFiles.size());
  std::vector<bool> loaded(iniFiles.size());
  for (size_t i = 0; i < iniFiles.size(); i++) loaded[i] = platform::Ini_Load(iniFiles[i], files[i]);
  std::string whole = key;
  // The key itself, then ever shorter heads of it followed by '*', down to '*' alone.
  for (size_t keep = whole.size() + 1; keep-- > 0;) {
    bool exact = keep == whole.size();
    std::string tried = exact ? whole : whole.substr(0, keep) + "*";
    std::string stands = exact ? std::string() : whole.substr(keep);
    for (size_t i = 0; i < files.size(); i++) {
      if (!loaded[i]) continue;
      const platform::IniLine* line = platform::Ini_FindEntry(files[i], section.c_str(), tried.c_str());
      if (!line || line->value.empty()) continue;
      std::string value = line->value.substr(0, kValueSize - 1);
      std::string answer;
      for (char c : value) {
        if (c == '*') answer += stands;
        else answer += c;
      }
      return CopyOut(answer, out, size);
    }
  }
  return nullptr;
}

const char* Search(const char* formatArg, const char* nameArg, int mode) {
  if (!formatArg || !nameArg || !g_process.base) return nullptr;
  mode = mode == kModeFind ? kModeFind : kModeSearch;
  bool console = g_process.hasStderr;
  int autoMake = g_process.autoMake[mode];
  bool make = autoMake < 0 || (autoMake == 0 && console);
  bool pipe = autoMake < -1 || (autoMake == -1 && !console);
  int download = g_autoDownload[mode];
  if (Tracing()) {
    char text[512];
    snprintf(text, sizeof text, "_TNSearch(%.150s,%.150s,%d); D=%d, A[0]=%d, A[1]=%d", formatArg, nameArg, mode, download,
             g_process.autoMake[0], g_process.autoMake[1]);
    Log("INFO: ", text);
  }

  std::string format = formatArg;
  bool forced = !format.empty() && format[0] == '*';
  if (forced) format.erase(0, 1);
  std::string name = nameArg;
  if (!name.empty() && name[0] == '"') {
    name = name.substr(1, kQuotedNameMax);
    name = name.substr(0, name.find('"'));
  }
  // The section list is read once: the whole search belongs to the program it names.
  char sections[kSectionListSize];
  memcpy(sections, g_process.sections, sizeof sections);
  sections[sizeof sections - 1] = 0;
  bool definition = sections[0] == '[';
  char* out = t_result;
  const size_t size = sizeof t_result;

  // A cached answer ends the search at once, unless it is absent and the search forced, or a
  // file of the network index that is to be downloaded.
  auto searchGoesOn = [&](const CachedAnswer& a, bool networkIndex) {
    if (a.kind == Cached::Absent) return forced;
    if (a.kind == Cached::Path) return networkIndex && a.path[0] == ':' && download > 0;
    return true;
  };
  // A cached answer is read without the mutex when nobody changes the cache meanwhile.
  if (!Tracing()) {
    CachedAnswer peeked;
    bool networkIndex = false;
    if (PeekAnswer(sections, format, name, peeked, networkIndex) && peeked.kind != Cached::Nothing &&
        !searchGoesOn(peeked, networkIndex)) {
      if (peeked.kind == Cached::Absent) return nullptr;
      bool remote = networkIndex && peeked.path[0] == ':';
      return remote && download < 0 ? nullptr : CopyOut(peeked.path, out, size);
    }
  }
  MutexHold hold;
  FormatCopy f;
  CachedAnswer cached;
  if (!CopyFormat(hold, sections, format, name, f, &cached, searchGoesOn)) return kNoFormat;
  const unsigned epoch = hold.Epoch();
  if (cached.kind == Cached::Absent && !forced) return nullptr;
  if (cached.kind == Cached::Path) {
    bool remote = f.networkIndex && cached.path[0] == ':';
    if (!remote || download == 0) return CopyOut(cached.path, out, size);
    if (download < 0) return nullptr;
    // ON: the file is fetched below.
  }

  const char* found = nullptr;
  for (;;) {
    found = SearchOnce(hold, f, format, name, sections, definition, out, size);
    if (definition && (f.extensions.empty() || name.find('.') != std::string::npos)) break;
    if (Tracing()) Log("Downloading ? ", found ? found : "NULL");
    if (found && f.networkIndex && found[0] == ':') {
      std::string remote = found;
      if (Tracing()) {
        char text[64];
        snprintf(text, sizeof text, "INFO: Downloading(%d): ", download);
        Log(text, remote.c_str());
      }
      if (download >= -1) StoreNetworkPath(sections, format, name, remote.c_str());
      if (download > 0) {
        hold.Release();
        const DownloadSettings& settings = Settings();
        Download(remote.c_str(), settings.folder.c_str(), settings.runAs);
        Log("INFO: ", "TNSRestart...");
        Restart();
        download = -2;
        Log("Search again", nullptr);
        if (!CopyFormat(hold, sections, format, name, f)) return kNoFormat;
        continue;
      }
      if (download < 0) {
        if (download == -2) Log("ERROR: Can't download ", remote.c_str());
        if (Tracing()) Log("File: ", "NONE");
        return nullptr;
      }
      // INFO: the network path is the answer.
    }
    // A mirror copies the file, which is not done under the mutex.
    if (found && GetSlot(kSlotMirrors) != 0) {
      hold.Release();
      MirrorFile(out, size);
    }
    if (make && strcasecmp(f.generator.c_str(), "mktextex") == 0)
      make = name.size() > 3 && strcasecmp(name.c_str() + name.size() - 3, ".fd") == 0;
    if (make && !found && !f.generator.empty()) {
      hold.Release();
      RunGenerator(f.generator.c_str(), name.c_str(), pipe);
      make = false;
      if (!CopyFormat(hold, sections, format, name, f)) return kNoFormat;
      continue;
    }
    break;
  }
  return FinishSearch(hold, sections, format, name, found, out, size, hold.Epoch() == epoch ? &cached : nullptr);
}

int ForgetName(const char* format, const char* name) {
  if (!format || !name || !g_process.base) return 0;
  CacheLock lock;
  int count = 0;
  ForEachFormat([&](int32_t, int32_t formatEntry, int32_t record) {
    const char* own = EntryName(formatEntry);
    if (own && strcasecmp(own, format) == 0) count += ResetName(record, name);
  });
  return count;
}

int NewFile(const char* pathArg) {
  if (!pathArg || !g_process.base) return 0;
  std::string path = pathArg;
  for (char& c : path)
    if (c == '\\') c = '/';
  // A line break would add lines of its own to an ls-R file; no such name is a file of the tree.
  if (platform::HasControlCharacter(path)) {
    Log("ERROR: TNSNewFile: refused a name with a control character: ", Printable(path).c_str());
    return 0;
  }
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return 0;
  std::string folder = path.substr(0, slash + 1);
  std::string name = path.substr(slash + 1);

  CacheLock lock;
  Log("TNSNewFile: ", path.c_str());
  int32_t steps = 0;
  for (int32_t root = GetSlot(kSlotRoots); root && steps < kMaxSteps; root = Next(root), steps++) {
    const char* rootText = EntryName(root);
    if (!rootText || rootText[0] == ':' || !RootCovers(rootText, folder.c_str())) continue;
    int32_t table = GetSlot(kSlotLsrTable);
    int32_t folderText = table > 0 ? AllocString(folder.c_str()) : kAllocFailed;
    if (folderText != kAllocFailed) TableAdd(table, name.c_str(), folderText);
    std::string lsr = std::string(rootText) + "ls-R";
    std::string relative = folder.substr(strlen(rootText));
    if (!relative.empty() && relative.back() == '/') relative.pop_back();
    std::string error;
    if (platform::AppendToFile(lsr, "\n./" + relative + ":\n" + name + "\n", error))
      Log("TNSNewFile: Updating ", lsr.c_str());
    else
      Log("ERROR: Can't update ls-R file: ", lsr.c_str());
    break;
  }

  Log("TNSNewFile: Clearing Requests for: ", name.c_str());
  int count = 0;
  size_t dot = name.find('.');
  std::string suffix = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string shortcut = dot == std::string::npos ? std::string() : name.substr(0, dot);
  bool shortcutLogged = false;
  ForEachFormat([&](int32_t, int32_t, int32_t record) {
    count += ResetName(record, name.c_str());
    const char* extensions = StringAt(Get32(record + kFormatExtensions));
    if (!extensions || suffix.empty() || shortcut.empty()) return;
    for (const std::string& extension : Extensions(extensions)) {
      if (strcasecmp(extension.c_str(), suffix.c_str()) != 0) continue;
      if (!shortcutLogged) Log("TNSNewFile: Clearing shortcut: ", shortcut.c_str());
      shortcutLogged = true;
      count += ResetName(record, shortcut.c_str());
      break;
    }
  });
  return count;
}

}  // namespace tns

extern "C" {

const char* TNSearch(const char* format, const char* name) {
  return tns::Guarded("TNSearch", static_cast<const char*>(nullptr),
                      [&] { return tns::Search(format, name, tns::kModeSearch); });
}

int TNSNewFile(const char* path) {
  return tns::Guarded("TNSNewFile", 0, [&] { return tns::NewFile(path); });
}

}
