// Restricted mode and the quit hook.
//
// The execution loop asks PS_RestrictedRefuses before every operator outside its fast switch while
// untrusted code runs, with the operands on the stack as the operator will see them.  So every
// check here reads the operands in place and decides before the operator has touched anything;
// what is not ours to judge (a wrong type, too few operands) is left to the operator's own error.
//
// The protection of the system's dictionaries lives here too, not in the access bits: a registry
// of what untrusted code may not change, consulted only while it runs.  Trusted code afterwards
// sees the dictionaries exactly as before, and nothing untrusted code does (save, restore,
// readwriteaccess) can take the protection away.
#include "pskernel/psrestrict.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Parvex.h"
#include "kernelops.h"
#include "platform/folders.h"
#include "platform/judgedopen.h"
#include "platform/registry.h"
#include "platform/sandbox.h"
#include "platform/system.h"
#include "pskernel/pskernel.h"

int PS_UntrustedLevel = 0;

namespace {

namespace fs = std::filesystem;
int& g_untrusted = PS_UntrustedLevel;

PSQuitHook g_quit = nullptr;

// ---- Folders ---------------------------------------------------------------------------------

std::vector<std::string> g_readFolders;   // the host's, resolved
std::vector<std::string> g_writeFolders;  // the host's, resolved
bool g_temporaryReadable = true;  // PS_HideTemporaryFolder
std::vector<std::string> g_systemFolders; // TeX trees, the installation, the temporary folder (unless hidden)
// The configuration, never written by untrusted code whatever the write folders: the profile
// folder, the installation, the system's configuration folder, the runtime folder of the shared
// cache, and the INI files and the registry store wherever they lie.
std::vector<std::string> g_configFolders;
// Of those, what untrusted code may not read either: the user's INI file, the registry store and
// the runtime folder.
std::vector<std::string> g_privateFolders;
std::string g_home;  // resolved; the entries below it whose names begin with '.' are configuration

int Err(uint32_t id) { return static_cast<int>(id); }

// The path with every link and "." or ".." resolved.  Components that do not exist yet are kept
// as written below the last one that does; a ".." among them, a dangling link, a loop of links or
// a component that cannot be looked at makes the path unresolvable (false).
bool Resolve(const std::string& text, std::string* out) {
  std::error_code ec;
  fs::path whole = fs::absolute(fs::path(text), ec);
  if (ec) return false;
  fs::path current = whole.root_path();
  bool missing = false;
  for (const fs::path& part : whole.relative_path()) {
    std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Below a missing folder the system would fail; we refuse rather than guess.
      if (missing) return false;
      current = current.parent_path();
      continue;
    }
    fs::path next = current / part;
    if (missing) {
      current = next;
      continue;
    }
    fs::file_status st = fs::symlink_status(next, ec);
    if (ec && st.type() != fs::file_type::not_found) return false;
    if (st.type() == fs::file_type::not_found) {
      missing = true;
      current = next;
      continue;
    }
    // An existing component below the resolved folder: itself when it is no link, else its
    // canonical form (a link that leads nowhere fails here, so that writing through it cannot
    // create a file wherever it points).
    if (st.type() != fs::file_type::symlink) {
      current = next;
      continue;
    }
    fs::path real = fs::canonical(next, ec);
    if (ec) return false;
    current = real;
  }
  *out = current.string();
  return true;
}

bool Below(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

bool BelowAny(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders)
    if (Below(path, f)) return true;
  return false;
}

// An existing folder, resolved; empty otherwise.
std::string ResolvedFolder(const std::string& text) {
  if (text.empty()) return "";
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(text), ec);
  if (ec || !fs::is_directory(real, ec)) return "";
  return real.string();
}

// The resolved forms of the configuration's folder and file names.  The lists are made again at
// every outermost entry (each page of a document), and resolving them walks every component of
// every name through the system: the answers for the same names are kept for a second, which
// still sees a changed configuration (its names differ) at once and a changed link soon.
struct ResolvedNames {
  std::chrono::steady_clock::time_point made;
  std::unordered_map<std::string, std::string> folders;               // ResolvedFolder
  std::unordered_map<std::string, std::pair<bool, std::string>> paths;  // Resolve
};
ResolvedNames g_resolved;

// True when the names were forgotten (the first time, and then at most once a second).
bool ForgetOldResolvedNames() {
  auto now = std::chrono::steady_clock::now();
  if (now - g_resolved.made > std::chrono::seconds(1)) {
    g_resolved.folders.clear();
    g_resolved.paths.clear();
    g_resolved.made = now;
    return true;
  }
  return false;
}

const std::string& KnownFolder(const std::string& text) {
  auto found = g_resolved.folders.find(text);
  if (found == g_resolved.folders.end()) found = g_resolved.folders.emplace(text, ResolvedFolder(text)).first;
  return found->second;
}

bool KnownPath(const std::string& text, std::string* out) {
  auto found = g_resolved.paths.find(text);
  if (found == g_resolved.paths.end()) {
    std::string path;
    bool ok = Resolve(text, &path);
    found = g_resolved.paths.emplace(text, std::make_pair(ok, path)).first;
  }
  *out = found->second.second;
  return found->second.first;
}

void AddFolder(std::vector<std::string>* list, const std::string& text) {
  const std::string& f = KnownFolder(text);
  if (!f.empty() && std::find(list->begin(), list->end(), f) == list->end()) list->push_back(f);
}

// The folders every untrusted run may read: the TeX trees of the configuration, the
// installation's own tree and the temporary folder.  Asked again at each outermost entry, since
// the configuration may have been reloaded in between.
void FindSystemFolders() {
  g_systemFolders.clear();
  const char* trees = TNSFind("?\?<$TEXMF>");
  if (trees && trees[0] != '[') {
    std::string list = trees;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(start, end - start);
      if (dir.compare(0, 2, "!!") == 0) dir.erase(0, 2);
      if (!dir.empty() && dir[0] != ':') AddFolder(&g_systemFolders, dir);
      start = end + 1;
    }
  }
  if (const char* ini = TNSINIFile(0)) {
    std::string dir = fs::path(ini).parent_path().string();
    AddFolder(&g_systemFolders, dir);
  }
  if (g_temporaryReadable) AddFolder(&g_systemFolders, platform::TemporaryFolder());
}

// An existing file or folder, resolved, added to the list; a file not made yet is added as its
// resolved folder plus its name.
void AddPath(std::vector<std::string>* list, const std::string& text) {
  std::string path;
  if (text.empty() || !KnownPath(text, &path)) return;
  if (std::find(list->begin(), list->end(), path) == list->end()) list->push_back(path);
}

// Asked again at each outermost entry, as the system folders are.
void FindConfiguration() {
  g_configFolders.clear();
  g_privateFolders.clear();
  std::string userIni = TNSINIFile(1) ? TNSINIFile(1) : "";
  std::string store = userIni.empty() ? platform::Registry_DefaultPath() : platform::Registry_PathBeside(userIni);
  for (const std::string& f : {userIni, store}) {
    AddPath(&g_configFolders, f);
    AddPath(&g_privateFolders, f);
  }
  std::string runtime, why;
  if (platform::RuntimeDir(runtime, why)) {
    AddPath(&g_configFolders, runtime);
    AddPath(&g_privateFolders, runtime);
  }
  AddPath(&g_configFolders, platform::ProfileFolder());
  AddPath(&g_configFolders, platform::SystemFolder());
  if (const char* common = TNSINIFile(0)) {
    AddPath(&g_configFolders, common);
    AddPath(&g_configFolders, fs::path(common).parent_path().string());  // the installation
  }
  std::string program = platform::ProgramPath();
  if (!program.empty()) {
    // <root>/bin/program: the installation is <root>.
    fs::path bin = fs::path(program).parent_path();
    AddPath(&g_configFolders, bin.filename() == "bin" ? bin.parent_path().string() : bin.string());
  }
  g_home = KnownFolder(platform::ShellFolder(platform::kCsidlProfile));
}

bool HomeDotFile(const std::string& path) {
  if (g_home.empty() || g_home == "/" || !Below(path, g_home) || path.size() <= g_home.size() + 1) return false;
  return path[g_home.size() + 1] == '.';
}

bool Configuration(const std::string& path, bool write) {
  if (BelowAny(path, g_privateFolders)) return true;
  return write && (BelowAny(path, g_configFolders) || HomeDotFile(path));
}

// A path operand as the operators take it: the bytes up to a NUL, '\' read as '/'.  False for an
// operand that is not a string or name (the operator raises its own error for it).
bool PathText(const PSObject* o, std::string* out) {
  if (PS_type(o) == PS_STRING) {
    out->assign(reinterpret_cast<const char*>(o->value.bytes), o->length);
  } else if (PS_type(o) == PS_NAME) {
    *out = PS_namestring(o->value.u);
  } else {
    return false;
  }
  size_t nul = out->find('\0');
  if (nul != std::string::npos) out->resize(nul);
  for (char& c : *out)
    if (c == '\\') c = '/';
  return true;
}

bool Allowed(const std::string& text, bool write) {
  std::string path;
  if (!Resolve(text, &path)) return false;
  if (Configuration(path, write)) return false;
  if (BelowAny(path, g_writeFolders)) return true;
  if (write) return false;
  return BelowAny(path, g_readFolders) || BelowAny(path, g_systemFolders);
}

// Some operators cut long paths (at 259 bytes): judge what they would open as well.
bool PathAllowed(const std::string& text, bool write) {
  if (text.empty()) return true;  // opens nothing; the operator reports it
  if (!Allowed(text, write)) return false;
  if (text.size() > 259 && !Allowed(text.substr(0, 259), write)) return false;
  return true;
}

// ---- Protected objects ------------------------------------------------------------------------

// Sealed: no store of any kind.  Frozen: the keys a dictionary held when it was protected may not
// be redefined or removed, new keys may be added (the resource categories, whose procedures
// define instances into dictionaries of their own on behalf of documents).
std::unordered_set<const void*> g_sealed;
std::unordered_map<const void*, std::unordered_set<uint32_t>> g_frozen;
std::unordered_set<const void*> g_writable;  // dictionaries the host leaves open to documents
bool g_protected = false;
const void* g_docUserDict = nullptr;    // the userdict of untrusted code (below)
const void* g_docErrorDict = nullptr;   // its errordict
const void* g_docStatusDict = nullptr;  // and statusdict

struct Range {
  uintptr_t begin, end;
};
std::vector<Range> g_ranges;  // bodies of arrays and strings, sorted by begin, merged

// The 4 KB pages that hold a protected body or dictionary header, so that most stores of
// untrusted code (into its own objects, which lie on other pages) are let through without a
// search: page numbers with open addressing, each with a value (for the bodies: the first range
// that reaches into the page).
class PageSet {
 public:
  // Adds the page of address with value, unless it is there already.
  void Add(uintptr_t address, uint32_t value = 0) {
    if ((count_ + 1) * 2 > keys_.size()) Grow();
    Insert((address >> kShift) + 1, value);
  }
  bool Has(uintptr_t address) const { return Find(address) != nullptr; }
  // The value of the page of address, or null when the page is not in the set.
  const uint32_t* Find(uintptr_t address) const {
    if (keys_.empty()) return nullptr;
    uintptr_t page = (address >> kShift) + 1;
    for (size_t i = Slot(page);; i = (i + 1) & (keys_.size() - 1)) {
      if (keys_[i] == page) return &values_[i];
      if (keys_[i] == 0) return nullptr;
    }
  }
  void Clear() {
    keys_.clear();
    values_.clear();
    count_ = 0;
  }
  static constexpr int kShift = 12;

 private:
  size_t Slot(uintptr_t page) const {
    return static_cast<size_t>((page * 0x9E3779B97F4A7C15ull) >> 20) & (keys_.size() - 1);
  }
  void Insert(uintptr_t page, uint32_t value) {
    for (size_t i = Slot(page);; i = (i + 1) & (keys_.size() - 1)) {
      if (keys_[i] == page) return;
      if (keys_[i] == 0) {
        keys_[i] = page;
        values_[i] = value;
        count_++;
        return;
      }
    }
  }
  void Grow() {
    std::vector<uintptr_t> oldKeys;
    std::vector<uint32_t> oldValues;
    oldKeys.swap(keys_);
    oldValues.swap(values_);
    keys_.assign(oldKeys.empty() ? 64 : oldKeys.size() * 2, 0);
    values_.assign(keys_.size(), 0);
    count_ = 0;
    for (size_t i = 0; i < oldKeys.size(); i++)
      if (oldKeys[i]) Insert(oldKeys[i], oldValues[i]);
  }
  std::vector<uintptr_t> keys_;
  std::vector<uint32_t> values_;
  size_t count_ = 0;
};
PageSet g_rangePages;  // pages of g_ranges
PageSet g_dictPages;   // pages of the headers in g_sealed and g_frozen
// The dictionary last found unprotected (stores tend to go to one dictionary many times over);
// forgotten whenever the protection changes.
const void* g_openDict = nullptr;

void AddRange(const void* p, size_t bytes) {
  if (!p || !bytes) return;
  uintptr_t b = reinterpret_cast<uintptr_t>(p);
  g_ranges.push_back({b, b + bytes});
}

// How many of g_ranges the last MergeRanges left sorted and merged: the ranges after them are the
// ones added since.
size_t g_mergedRanges = 0;

void MergeRanges() {
  // Entries that sealed nothing new (a page after page of one document) leave it as it stands.
  if (g_ranges.size() == g_mergedRanges) return;
  auto byBegin = [](const Range& a, const Range& b) { return a.begin < b.begin; };
  const auto added = g_ranges.begin() + static_cast<std::ptrdiff_t>(g_mergedRanges);
  std::sort(added, g_ranges.end(), byBegin);
  std::inplace_merge(g_ranges.begin(), added, g_ranges.end(), byBegin);
  std::vector<Range> merged;
  for (const Range& r : g_ranges) {
    if (!merged.empty() && r.begin <= merged.back().end)
      merged.back().end = std::max(merged.back().end, r.end);
    else
      merged.push_back(r);
  }
  g_ranges.swap(merged);
  g_mergedRanges = g_ranges.size();
  g_rangePages.Clear();
  for (size_t i = 0; i < g_ranges.size(); i++) {
    const Range& r = g_ranges[i];
    for (uintptr_t page = r.begin >> PageSet::kShift; page <= (r.end - 1) >> PageSet::kShift; page++)
      g_rangePages.Add(page << PageSet::kShift, static_cast<uint32_t>(i));
  }
}

bool InRanges(const void* p, size_t bytes) {
  if (!p || !bytes || g_ranges.empty()) return false;
  uintptr_t b = reinterpret_cast<uintptr_t>(p), e = b + bytes;
  // The first page of [b, e) that a range reaches into names the first such range; the ranges
  // after it, in order, are the only ones that may overlap.
  for (uintptr_t page = b >> PageSet::kShift; page <= (e - 1) >> PageSet::kShift; page++) {
    const uint32_t* first = g_rangePages.Find(page << PageSet::kShift);
    if (!first) continue;
    for (size_t i = *first; i < g_ranges.size() && g_ranges[i].begin < e; i++)
      if (g_ranges[i].end > b) return true;
    return false;
  }
  return false;
}

// The body an object's stores would change: its bytes, or null for objects without one.
const void* Body(const PSObject* o, size_t* bytes) {
  switch (PS_type(o)) {
    case PS_ARRAY:
    case PS_PACKEDARRAY:
      *bytes = o->length * sizeof(PSObject);
      return o->value.ptr;
    case PS_OPERATOR:
      if (!o->length) return nullptr;
      *bytes = o->length * sizeof(PSObject);
      return o->value.ptr;
    case PS_STRING:
      *bytes = o->length;
      return o->value.ptr;
    case PS_UNICODESTRING:
      *bytes = o->length * sizeof(uint16_t);
      return o->value.ptr;
    default:
      return nullptr;
  }
}

bool IsDictLike(const PSObject* o) {
  return (PS_type(o) == PS_DICT || PS_type(o) == PS_EXTENDED) && o->value.ptr;
}

bool Excluded(const void* d) {
  return !d || d == PS_UserDict || d == g_docUserDict || d == g_docErrorDict || d == g_docStatusDict || d == PS_GlobalDict || d == PS_CustomDict || d == PS_ErrorInfoDict ||
         g_writable.count(d);
}

// Walks what is reachable from the roots.  A bound on the objects visited keeps a pathological
// start-up (or a cycle the visited sets miss) from holding the first untrusted run up.
class Walker {
 public:
  void Seal(PSDict* d) { Visit(DictObject(d), false); }
  // What the dictionary holds, not the dictionary itself.
  void SealValues(const PSDict* d) {
    if (d && !g_writable.count(d)) todo_.push_back({d, nullptr, 0, false});
  }
  void Freeze(PSDict* d) { Visit(DictObject(d), true); }
  void SealObject(const PSObject& o) { Visit(o, false); }
  void Run() {
    while (!todo_.empty() && visits_ < kMaxVisits) {
      Item item = todo_.back();
      todo_.pop_back();
      visits_++;
      if (item.dict) {
        const PSDict* d = item.dict;
        if (!d->entries) continue;
        for (int i = 0; i < d->count; i++) Visit(d->entries[i].value, item.frozen);
      } else {
        for (int i = 0; i < item.count; i++) Visit(item.elements[i], item.frozen);
      }
    }
  }

 private:
  static constexpr long kMaxVisits = 4000000;
  struct Item {
    const PSDict* dict;
    const PSObject* elements;
    int count;
    bool frozen;
  };
  std::vector<Item> todo_;
  std::unordered_set<const void*> bodies_;
  long visits_ = 0;
  size_t sorted_ = g_ranges.size();  // every walk ends with the ranges merged and sorted

  bool SealedBefore(const void* p, size_t bytes) const {
    uintptr_t b = reinterpret_cast<uintptr_t>(p), e = b + bytes;
    auto end = g_ranges.begin() + static_cast<std::ptrdiff_t>(sorted_);
    auto it = std::upper_bound(g_ranges.begin(), end, b, [](uintptr_t v, const Range& r) { return v < r.begin; });
    if (it != g_ranges.begin() && std::prev(it)->end > b) return true;
    return it != end && it->begin < e;
  }

  static PSObject DictObject(PSDict* d) {
    PSObject o{};
    o.tag = PS_DICT;
    o.value.dict = d;
    return o;
  }

  void Visit(const PSObject& o, bool frozen) {
    if (IsDictLike(&o)) {
      const void* d = o.value.ptr;
      if (d == PS_CategoryDirectory) frozen = true;
      if (Excluded(d) || g_sealed.count(d)) return;
      if (PS_type(&o) == PS_EXTENDED) {
        // Records of their own layout: only the header is known, and protected.
        g_sealed.insert(d);
        g_dictPages.Add(reinterpret_cast<uintptr_t>(d));
        g_openDict = nullptr;
        return;
      }
      const PSDict* dict = static_cast<const PSDict*>(d);
      g_dictPages.Add(reinterpret_cast<uintptr_t>(d));
      g_openDict = nullptr;
      if (frozen) {
        if (g_frozen.count(d)) return;
        std::unordered_set<uint32_t>& keys = g_frozen[d];
        if (dict->entries)
          for (int i = 0; i < dict->count; i++) keys.insert(dict->entries[i].key);
      } else {
        g_frozen.erase(d);
        g_sealed.insert(d);
      }
      todo_.push_back({dict, nullptr, 0, frozen});
      return;
    }
    size_t bytes = 0;
    const void* body = Body(&o, &bytes);
    if (!body || !bytes) return;
    // Sealed by an earlier walk, with what it holds: the walks at every entry stay short.
    if (SealedBefore(body, bytes)) return;
    AddRange(body, bytes);
    int t = PS_type(&o);
    if (t == PS_STRING || t == PS_UNICODESTRING) return;
    if (!bodies_.insert(body).second) return;
    todo_.push_back({nullptr, static_cast<const PSObject*>(body), o.length, frozen});
  }
};

// ---- Checks of the operators --------------------------------------------------------------------

inline PSObject* Top(int k) { return &PS_VStack[PS_VStackCount - 1 - k]; }
inline bool Has(int n) { return PS_VStackCount >= n; }

// Whether a dictionary (or record) is sealed or frozen.  One whose header lies on no page of a
// protected one is not.
bool Protected(const void* dict) {
  if (dict == g_openDict || !g_dictPages.Has(reinterpret_cast<uintptr_t>(dict))) return false;
  if (g_sealed.count(dict) || g_frozen.count(dict)) return true;
  g_openDict = dict;
  return false;
}

// An object whose body or header untrusted code may not change at all.
bool Sealed(const PSObject* o) {
  if (IsDictLike(o)) return Protected(o->value.ptr);
  size_t bytes = 0;
  const void* body = Body(o, &bytes);
  return body && InRanges(body, bytes);
}

// May key be stored into (or removed from) the dictionary?
bool KeyRefused(const void* dict, const PSObject* key) {
  if (!Protected(dict)) return false;
  if (g_sealed.count(dict)) return true;
  auto it = g_frozen.find(dict);
  if (it == g_frozen.end()) return false;
  uint32_t id = PS_keyof(key, 1);
  // globaldict lies between userdict and systemdict for every lookup, trusted code's too: a name
  // of systemdict defined there would take its place.
  if (id && dict == PS_GlobalDict && PS_SystemDict && PS_known(PS_SystemDict, id) >= 0) return true;
  return id && it->second.count(id);
}

// The store target at depth k: a protected dictionary (for key at depth keyDepth), array or string.
bool TargetRefused(int k, int keyDepth) {
  if (!Has(k + 1)) return false;
  const PSObject* t = Top(k);
  if (IsDictLike(t)) {
    if (keyDepth < 0 || !Has(keyDepth + 1)) return Protected(t->value.ptr);
    return KeyRefused(t->value.ptr, Top(keyDepth));
  }
  return Sealed(t);
}

// A buffer the operator writes into (a string at depth k).
bool BufferRefused(int k) { return Has(k + 1) && Sealed(Top(k)); }

bool CopyRefused() {
  if (!Has(2)) return false;
  const PSObject* to = Top(0);
  if (!IsDictLike(to)) return Sealed(to);
  if (g_sealed.count(to->value.ptr)) return true;
  auto it = g_frozen.find(to->value.ptr);
  if (it == g_frozen.end()) return false;
  const PSObject* from = Top(1);
  if (!IsDictLike(from)) return false;
  const PSDict* src = static_cast<const PSDict*>(from->value.ptr);
  if (!src->entries) return false;
  for (int i = 0; i < src->count; i++)
    if (it->second.count(src->entries[i].key)) return true;
  return false;
}

// Attribute changes of a protected dictionary's header would outlive the untrusted run.
bool HeaderRefused() { return Has(1) && IsDictLike(Top(0)) && Sealed(Top(0)); }

// readwriteaccess takes every restriction away: refused for protected objects and for every
// object that carries one (the library's texts, executeonly procedures, read-only strings).
bool FullAccessRefused() {
  if (!Has(1)) return false;
  const PSObject* o = Top(0);
  if (o->tag & (PS_NOREAD | PS_NOWRITE)) return true;
  if (IsDictLike(o) && (static_cast<const PSDict*>(o->value.ptr)->flags & (PS_DICT_NOREAD | PS_DICT_NOWRITE)))
    return true;
  return Sealed(o);
}

// A filter that encodes into a string writes the string.
bool FilterRefused() {
  if (!Has(2) || PS_type(Top(0)) != PS_NAME) return false;
  if (!strstr(PS_namestring(Top(0)->value.u), "Encode")) return false;
  if (BufferRefused(1)) return true;
  return Has(3) && PS_type(Top(1)) == PS_DICT && BufferRefused(2);
}

// The library's requests that change the process, the configuration or the cache: management
// ("!...") and the cache recycling ("*<format>name").  Expansions and searches are queries.
bool RequestRefused() {
  if (!Has(1) || PS_type(Top(0)) != PS_STRING) return false;
  std::string text(reinterpret_cast<const char*>(Top(0)->value.bytes), Top(0)->length);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (!text.empty() && text[0] == '!') return true;
  return text.compare(0, 2, "*<") == 0;
}

// defineresource in the category of categories stores into CategoryDirectory itself, past the
// operators: a category the system had may not be replaced.
bool CategoryRefused() {
  if (!Has(3) || PS_type(Top(0)) != PS_NAME || !PS_CategoryDirectory) return false;
  if (strcmp(PS_namestring(Top(0)->value.u), "Category") != 0) return false;
  return KeyRefused(PS_CategoryDirectory, Top(2));
}

int FileAccess(int k, bool write) {
  if (!Has(k + 1)) return 0;
  std::string text;
  if (!PathText(Top(k), &text)) return 0;
  return PathAllowed(text, write) ? 0 : Err(PS_Errors.invalidfileaccess);
}

// file and gzfile: the access string tells reading from writing; one the operator refuses anyway
// is left to it.
int OpenAccess() {
  if (!Has(2) || PS_type(Top(0)) != PS_STRING) return 0;
  const PSObject* a = Top(0);
  std::string mode(reinterpret_cast<const char*>(a->value.bytes), a->length);
  bool write = mode.find_first_of("wa+") != std::string::npos;
  if (!write && mode != "r") return 0;
  return FileAccess(1, write);
}

// filenameforall lists the folder of its template; wildcards above the last component would reach
// folders no one has judged.
int ListAccess() {
  if (!Has(3)) return 0;
  std::string text;
  if (!PathText(Top(2), &text)) return 0;
  size_t slash = text.rfind('/');
  std::string folder = slash == std::string::npos ? "." : text.substr(0, slash + 1);
  if (folder.find_first_of("*?[") != std::string::npos) return Err(PS_Errors.invalidfileaccess);
  return PathAllowed(folder, false) ? 0 : Err(PS_Errors.invalidfileaccess);
}

std::unordered_set<uint32_t> g_marked;  // operators the sets refuse to untrusted code

int Access() { return Err(PS_Errors.invalidaccess); }

}  // namespace

// ---- The judges the kernel's rows name ------------------------------------------------------------

// The library's requests, with the buffer they fill.
int PS_JudgeRequest(void) { return RequestRefused() || BufferRefused(1) ? Access() : 0; }
// file and gzfile.
int PS_JudgeOpen(void) { return OpenAccess(); }
// A path to read at depth 0 (run, status, fileisdir) or 1 (idecrun).
int PS_JudgeRead0(void) { return FileAccess(0, false); }
int PS_JudgeRead1(void) { return FileAccess(1, false); }
// A path to write at depth 0 (deletefile, mkdir).
int PS_JudgeWrite0(void) { return FileAccess(0, true); }
int PS_JudgeRename(void) {
  if (int e = FileAccess(1, true)) return e;
  return FileAccess(0, true);
}
int PS_JudgeList(void) {
  if (BufferRefused(0)) return Access();
  return ListAccess();
}
// Stores into the system's dictionaries, arrays and strings.
int PS_JudgeDef(void) {
  if (!Has(2) || PS_DictStack.depth <= 0) return 0;
  return KeyRefused(PS_DictStack.dicts[PS_DictStack.depth - 1], Top(1)) ? Access() : 0;
}
int PS_JudgePut(void) { return TargetRefused(2, 1) ? Access() : 0; }
int PS_JudgeUndef(void) { return TargetRefused(1, 0) ? Access() : 0; }
int PS_JudgePutInterval(void) { return TargetRefused(2, -1) ? Access() : 0; }
int PS_JudgeCopy(void) { return CopyRefused() ? Access() : 0; }
// A buffer the operator writes into, at depth 0, 1 or 2.
int PS_JudgeBuffer0(void) { return BufferRefused(0) ? Access() : 0; }
int PS_JudgeBuffer1(void) { return BufferRefused(1) ? Access() : 0; }
int PS_JudgeBuffer2(void) { return BufferRefused(2) ? Access() : 0; }
int PS_JudgeFilter(void) { return FilterRefused() ? Access() : 0; }
int PS_JudgeCategory(void) { return CategoryRefused() ? Access() : 0; }
// The attributes of a protected dictionary's header.
int PS_JudgeHeader(void) { return HeaderRefused() ? Access() : 0; }
int PS_JudgeFullAccess(void) { return FullAccessRefused() ? Access() : 0; }

namespace {

// ---- What an untrusted run leaves behind ---------------------------------------------------------
//
// Untrusted code sees a userdict of its own: the host's entries are copied into it, and what the
// code defines there never reaches the host's userdict, where trusted code (an error handler, an
// event procedure) would find it by name.  The one dictionary lasts from run to run, so that a
// document's files and statements see one another's definitions; it is made again when a
// restore took the level it was made at.  The bodies the host's userdict and globaldict reach are
// sealed, and globaldict's keys frozen, at every outermost entry: the code may not change the
// host's procedures in place, nor put a name of systemdict in front of it.  The operand and
// dictionary stacks are given back as they were at the entry.
//
// errordict and statusdict are copied in the same way: producers install handlers of their own
// (`errordict /nocurrentpoint {...} put`) and set printer flags (`statusdict /manualfeed true
// put`).  Those run and count only while untrusted code runs: the host's dictionaries are back in
// place at the exit, and the procedures copied from them stay sealed.

struct DocUserDict {
  PSDict* dict = nullptr;
  int level = -1;
  uint32_t serial = 0;
  std::unordered_map<uint32_t, PSObject> copied;  // the host's values as last copied
};
DocUserDict g_doc;

PSDict* g_hostUserDict = nullptr;
std::vector<PSObject> g_savedOperands;
PSDictStack g_savedDicts;

uint32_t SerialBelow(int level) { return level > 0 ? PS_LocalVM.levels[level - 1].serial : 0; }

bool Same(const PSObject& a, const PSObject& b) { return memcmp(&a, &b, sizeof a) == 0; }

// The copy of host that untrusted code sees, in local VM, made again when a restore took the
// level it was made at; at least minimum entries.
PSDict* DocumentCopy(DocUserDict& rec, PSDict* host, int minimum) {
  int level = PS_currentlevel();
  bool alive = rec.dict && rec.level <= level && rec.serial == SerialBelow(rec.level);
  if (!alive) {
    int mode = PS_GlobalMode;
    PS_GlobalMode = 0;
    rec.dict = PS_dict(host->maximum > minimum ? host->maximum : minimum);
    PS_GlobalMode = mode;
    rec.level = level;
    rec.serial = SerialBelow(level);
    rec.copied.clear();
    if (!rec.dict) return nullptr;
  }
  // The host's entries, new or changed since the last copy, unless the code redefined them.
  if (host->entries) {
    for (int i = 0; i < host->count; i++) {
      const PSDictEntry& e = host->entries[i];
      int at = PS_known(rec.dict, e.key);
      auto last = rec.copied.find(e.key);
      bool mine = at >= 0 && (last == rec.copied.end() || !Same(rec.dict->entries[at].value, last->second));
      if (mine) continue;
      if (at >= 0 && Same(rec.dict->entries[at].value, e.value)) continue;
      if (PS_def(rec.dict, e.key, &e.value) == 0) rec.copied[e.key] = e.value;
    }
  }
  return rec.dict;
}

PSDict* DocumentUserDict(PSDict* host) {
  PSDict* d = DocumentCopy(g_doc, host, 1024);
  g_docUserDict = d;
  return d;
}

DocUserDict g_docErrors;
PSDict* g_hostErrorDict = nullptr;
DocUserDict g_docStatus;

PSDict* DocumentErrorDict(PSDict* host) {
  PSDict* d = DocumentCopy(g_docErrors, host, 64);
  g_docErrorDict = d;
  return d;
}

// globaldict's keys that untrusted code defined: its own to change in a later run.
std::unordered_set<uint32_t> g_docGlobalKeys;
std::unordered_set<uint32_t> g_globalKeysAtEntry;

void ProtectHostState() {
  Walker walk;
  if (PS_UserDict) walk.SealValues(PS_UserDict);
  g_globalKeysAtEntry.clear();
  if (PS_GlobalDict) {
    std::unordered_set<uint32_t>& keys = g_frozen[PS_GlobalDict];
    g_dictPages.Add(reinterpret_cast<uintptr_t>(PS_GlobalDict));
    g_openDict = nullptr;
    if (PS_GlobalDict->entries) {
      for (int i = 0; i < PS_GlobalDict->count; i++) {
        uint32_t key = PS_GlobalDict->entries[i].key;
        g_globalKeysAtEntry.insert(key);
        if (g_docGlobalKeys.count(key)) continue;
        keys.insert(key);
        walk.SealObject(PS_GlobalDict->entries[i].value);
      }
    }
  }
  walk.Run();
  MergeRanges();
}

void NoteDocumentGlobalKeys() {
  if (!PS_GlobalDict || !PS_GlobalDict->entries) return;
  for (int i = 0; i < PS_GlobalDict->count; i++) {
    uint32_t key = PS_GlobalDict->entries[i].key;
    if (!g_globalKeysAtEntry.count(key)) g_docGlobalKeys.insert(key);
  }
}

void Swap(PSDict* from, PSDict* to) {
  for (int i = 0; i < PS_DictStack.depth; i++)
    if (PS_DictStack.dicts[i] == from) PS_DictStack.dicts[i] = to;
  PS_UserDict = to;
}

// The process environment the folder lists come from, as one text.
std::string FolderEnvironment() {
  std::string text;
  for (const char* name : {"TEXMF", "TMPDIR", "HOME", "APPDATA", "VARNEL_SYSCONFDIR", "XDG_RUNTIME_DIR",
                           "XDG_CONFIG_HOME"}) {
    const char* v = getenv(name);
    text += v ? v : "";
    text += '\n';
  }
  return text;
}

void EnterOutermost() {
  // The folder lists are found again with the resolved names they are made of (at most once a
  // second), and whenever the environment they come from changed.
  static std::string environment;
  std::string now = FolderEnvironment();
  if (ForgetOldResolvedNames() || now != environment) {
    environment = now;
    FindSystemFolders();
    FindConfiguration();
  }
  g_savedOperands.assign(PS_VStack, PS_VStack + PS_VStackCount);
  g_savedDicts = PS_DictStack;
  g_hostUserDict = PS_UserDict;
  ProtectHostState();
  if (PSDict* doc = PS_UserDict ? DocumentUserDict(PS_UserDict) : nullptr) {
    Swap(PS_UserDict, doc);
    // statusdict is a name of systemdict, so the document's copy stands in its userdict (dvips'
    // `statusdict /manualfeed true put`).
    if (PSDict* status = PS_StatusDict ? DocumentCopy(g_docStatus, PS_StatusDict, 32) : nullptr) {
      g_docStatusDict = status;
      PSObject o{};
      o.tag = PS_DICT;
      o.value.dict = status;
      PS_def(doc, PS_name("statusdict", 0), &o);
    }
  }
  g_hostErrorDict = PS_ErrorDict;
  if (PSDict* doc = PS_ErrorDict ? DocumentErrorDict(PS_ErrorDict) : nullptr) PS_ErrorDict = doc;
}

void LeaveOutermost() {
  NoteDocumentGlobalKeys();
  if (g_hostUserDict) PS_UserDict = g_hostUserDict;
  g_hostUserDict = nullptr;
  if (g_hostErrorDict) PS_ErrorDict = g_hostErrorDict;
  g_hostErrorDict = nullptr;
  // A restore of a save the host had left on the operand stack may have taken what the stacks
  // held: those are not given back (nor what lay above them).
  int level = PS_currentlevel();
  PS_DictStack = g_savedDicts;
  for (int d = 0; d < PS_DictStack.depth; d++) {
    if (PS_DictStack.dicts[d] && PS_DictStack.dicts[d]->savelevel > level) {
      PS_DictStack.depth = d;
      break;
    }
  }
  size_t n = std::min(g_savedOperands.size(), static_cast<size_t>(PS_VSTACK_SIZE));
  for (size_t i = 0; i < n; i++) {
    if (g_savedOperands[i].savelevel > level) {
      n = i;
      break;
    }
  }
  if (n) memcpy(PS_VStack, g_savedOperands.data(), n * sizeof(PSObject));
  PS_VStackCount = static_cast<int>(n);
  g_savedOperands.clear();
}

const PSOperatorPolicy* Decision(uint32_t code);
}  // namespace

void PS_EnterUntrusted(void) {
  PS_ProtectSystem();
  Decision(0);  // the loop's table of codes to look at
  if (g_untrusted == 0) EnterOutermost();
  g_untrusted++;
}
void PS_LeaveUntrusted(void) {
  if (g_untrusted <= 0) return;
  if (--g_untrusted == 0) LeaveOutermost();
}
int PS_IsUntrusted(void) { return g_untrusted > 0; }

int PS_exec_FileUntrusted(const char* path) {
  PS_EnterUntrusted();
  int r = PS_exec_File(path);
  PS_LeaveUntrusted();
  return r;
}
int PS_exec_StringUntrusted(const char* text) {
  PS_EnterUntrusted();
  int r = PS_exec_String(text);
  PS_LeaveUntrusted();
  return r;
}

void PS_AllowReadFolder(const char* path) {
  if (path) AddFolder(&g_readFolders, path);
}
void PS_AllowWriteFolder(const char* path) {
  if (path) AddFolder(&g_writeFolders, path);
}
void PS_ClearAllowedFolders(void) {
  g_readFolders.clear();
  g_writeFolders.clear();
}

int PS_CheckFileAccess(const char* path, int write) {
  if (!PS_IsUntrusted() || !path) return 0;
  std::string text = path;
  for (char& c : text)
    if (c == '\\') c = '/';
  return PathAllowed(text, write != 0) ? 0 : Err(PS_Errors.invalidfileaccess);
}

namespace {

bool JudgeHeld(const std::string& real, bool write, void*) { return Allowed(real, write); }

int JudgedError(platform::JudgedResult r) {
  switch (r) {
    case platform::JudgedResult::Ok: return 0;
    case platform::JudgedResult::Refused: return Err(PS_Errors.invalidfileaccess);
    case platform::JudgedResult::Missing: return Err(PS_Errors.undefinedfilename);
    case platform::JudgedResult::Failed: break;
  }
  return Err(PS_Errors.ioerror);
}

std::string Native(const char* path) {
  std::string text = path ? path : "";
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// What the marks and every set's rows say of each code (open, refused, or judged on the operands
// at hand), gathered when first asked, so that an operator pays one look-up, not a walk through
// the tables.  Made again when the sets, their tables or the marks change.
std::vector<PSOperatorPolicy> g_decisions;
const PSOperatorSet* g_decidedSets = nullptr;
int g_decidedCount = -1;

PSOperatorPolicy Decide(uint32_t code) {
  if (!g_marked.empty() && g_marked.count(code)) return PS_POLICY_refused;
  const PSOperatorRow* row = PS_operatorrow(code);
  return row ? row->policy : PS_POLICY_open;
}

std::vector<uint8_t> g_looks;  // by code: 1 when the policy is not open (the loop's inline test)

const PSOperatorPolicy* Decision(uint32_t code) {
  if (g_decidedSets != PS_OperatorSets || g_decidedCount != PS_OperatorSetCount) {
    int sets = PS_OperatorSetCount > 0 ? PS_OperatorSetCount : 1;
    g_decisions.resize(static_cast<size_t>(sets) * 256);
    g_looks.resize(g_decisions.size());
    for (size_t c = 0; c < g_decisions.size(); c++) {
      g_decisions[c] = Decide(static_cast<uint32_t>(c));
      g_looks[c] = g_decisions[c].kind != PS_POLICY_OPEN;
    }
    g_decidedSets = PS_OperatorSets;
    g_decidedCount = PS_OperatorSetCount;
    PS_RestrictedLooks = g_looks.data();
    PS_RestrictedLookCount = static_cast<uint32_t>(g_looks.size());
  }
  return code < g_decisions.size() ? &g_decisions[code] : nullptr;
}

}  // namespace

int PS_OpenJudged(const char* path, int access, int* fd) {
  if (!fd) return Err(PS_Errors.typecheck);
  *fd = -1;
  platform::JudgedAccess how = access == 'w'   ? platform::JudgedAccess::Write
                               : access == 'a' ? platform::JudgedAccess::Append
                                               : platform::JudgedAccess::Read;
  platform::JudgedResult r;
  *fd = platform::Open_Judged(Native(path), how, JudgeHeld, nullptr, r);
  return JudgedError(r);
}

int PS_RemoveJudged(const char* path) {
  return JudgedError(platform::Remove_Judged(Native(path), JudgeHeld, nullptr));
}

int PS_MakeDirJudged(const char* path) {
  return JudgedError(platform::MakeDir_Judged(Native(path), JudgeHeld, nullptr));
}

int PS_RenameJudged(const char* from, const char* to) {
  return JudgedError(platform::Rename_Judged(Native(from), Native(to), JudgeHeld, nullptr));
}

void PS_HideTemporaryFolder(void) {
  g_temporaryReadable = false;
}

int PS_ConfineProcess(const char* const* extraRead) { return PS_ConfineProcessWriting(extraRead, nullptr); }

int PS_ConfineProcessWriting(const char* const* extraRead, const char* const* extraWrite) {
  static int done = 0;
  if (done) return done;
  FindSystemFolders();
  platform::SandboxFolders folders;
  folders.read = g_systemFolders;
  folders.read.insert(folders.read.end(), g_readFolders.begin(), g_readFolders.end());
  for (const char* const* p = extraRead; p && *p; p++) folders.read.push_back(*p);
  // The library reads its INI files on demand; the clock its time zone.
  for (int which : {0, 1})
    if (const char* ini = TNSINIFile(which)) folders.read.push_back(fs::path(ini).parent_path().string());
  folders.read.push_back(platform::SystemFolder());
  // The process's own entry of /proc (what it could tell of itself anyway; the sanitizers and the
  // C library read it), never another process's.
  for (const char* f : {"/etc/localtime", "/usr/share/zoneinfo", "/dev/urandom", "/proc/self"})
    folders.read.push_back(f);
  folders.write = g_writeFolders;
  for (const char* const* p = extraWrite; p && *p; p++) folders.write.push_back(*p);
  folders.write.push_back("/dev/null");
  std::string runtime, why;
  if (platform::RuntimeDir(runtime, why)) folders.shared.push_back(runtime);
  switch (platform::Sandbox_Restrict(folders, why)) {
    case platform::SandboxResult::Applied:
      done = 1;
      break;
    case platform::SandboxResult::Unsupported:
      // Into the log, not onto the console: the run goes on with the interpreter's checks.
      TNSMessage("INFO: Restricted mode without Landlock: ", why.c_str(), 2);
      done = 2;
      break;
    case platform::SandboxResult::Failed:
      TNSMessage("WARNING: Restricted mode without Landlock: ", why.c_str(), 4);
      done = 3;
      break;
  }
  return done;
}

int PS_BufferSealed(const PSObject* object) { return object && PS_IsUntrusted() && Sealed(object) ? 1 : 0; }

const uint8_t* PS_RestrictedLooks = nullptr;
uint32_t PS_RestrictedLookCount = 0;

void PS_RestrictedForget(void) {
  g_decidedCount = -1;
  PS_RestrictedLooks = nullptr;
  PS_RestrictedLookCount = 0;
}

void PS_RestrictOperator(uint32_t code) {
  g_marked.insert(code);
  PS_RestrictedForget();
}

int PS_RestrictedRefuses(uint32_t code) {
  if (g_untrusted <= 0) return 0;
  const PSOperatorPolicy* known = Decision(code);
  PSOperatorPolicy policy = known ? *known : Decide(code);
  switch (policy.kind) {
    case PS_POLICY_REFUSED:
      return Err(PS_Errors.invalidaccess);
    case PS_POLICY_JUDGED:
      return policy.judge ? policy.judge() : 0;
    default:
      return 0;
  }
}

void PS_ProtectSystem(void) {
  if (g_protected) return;
  g_protected = true;
  Walker walk;
  PSDict* roots[] = {PS_SystemDict, PS_ErrorDict, PS_InternalDict, PS_FilterDict, PS_StatusDict};
  for (PSDict* d : roots)
    if (d) walk.Seal(d);
  walk.Run();
  // Reached only through the resource categories (or not at all from systemdict).
  if (PS_CategoryDirectory) walk.Freeze(PS_CategoryDirectory);
  walk.Run();
  MergeRanges();
}

void PS_RestrictedRestored(int level) {
  // A restore of a save the host left on the operand stack can take the document's errordict:
  // errors then go to the host's, which untrusted code cannot change.
  if (g_hostErrorDict && PS_ErrorDict == g_docErrorDict && g_docErrors.level > level) {
    PS_ErrorDict = g_hostErrorDict;
    g_docErrors.dict = nullptr;
    g_docErrorDict = nullptr;
  }
}

void PS_LeaveWritable(PSDict* dict) {
  if (!dict) return;
  g_writable.insert(dict);
  g_sealed.erase(dict);
  g_frozen.erase(dict);
  g_openDict = nullptr;
}

void PS_SetQuitHook(PSQuitHook hook) { g_quit = hook; }

int PS_quit(void) {
  if (PS_IsUntrusted()) return Err(PS_Errors.invalidaccess);
  if (g_quit) return g_quit();
  PS_flushconsole();
  fflush(stdout);
  fflush(stderr);
  exit(0);
}
