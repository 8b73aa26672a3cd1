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
#include "platform/system.h"
#include "pskernel/pskernel.h"

namespace {

namespace fs = std::filesystem;

int g_untrusted = 0;
PSQuitHook g_quit = nullptr;

// ---- Folders ---------------------------------------------------------------------------------

std::vector<std::string> g_readFolders;   // the host's, resolved
std::vector<std::string> g_writeFolders;  // the host's, resolved
std::vector<std::string> g_systemFolders; // TeX trees, the installation, the temporary folder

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
    // An existing component: its canonical form (a link that leads nowhere fails here, so that
    // writing through it cannot create a file wherever it points).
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

void AddFolder(std::vector<std::string>* list, const std::string& text) {
  std::string f = ResolvedFolder(text);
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
  AddFolder(&g_systemFolders, platform::TemporaryFolder());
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

struct Range {
  uintptr_t begin, end;
};
std::vector<Range> g_ranges;  // bodies of arrays and strings, sorted by begin, merged

void AddRange(const void* p, size_t bytes) {
  if (!p || !bytes) return;
  uintptr_t b = reinterpret_cast<uintptr_t>(p);
  g_ranges.push_back({b, b + bytes});
}

void MergeRanges() {
  std::sort(g_ranges.begin(), g_ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> merged;
  for (const Range& r : g_ranges) {
    if (!merged.empty() && r.begin <= merged.back().end)
      merged.back().end = std::max(merged.back().end, r.end);
    else
      merged.push_back(r);
  }
  g_ranges.swap(merged);
}

bool InRanges(const void* p, size_t bytes) {
  if (!p || !bytes || g_ranges.empty()) return false;
  uintptr_t b = reinterpret_cast<uintptr_t>(p), e = b + bytes;
  auto it = std::upper_bound(g_ranges.begin(), g_ranges.end(), b, [](uintptr_t v, const Range& r) { return v < r.begin; });
  if (it != g_ranges.begin() && std::prev(it)->end > b) return true;
  return it != g_ranges.end() && it->begin < e;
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
  return !d || d == PS_UserDict || d == PS_GlobalDict || d == PS_CustomDict || d == PS_ErrorInfoDict ||
         g_writable.count(d);
}

// Walks what is reachable from the roots.  A bound on the objects visited keeps a pathological
// start-up (or a cycle the visited sets miss) from holding the first untrusted run up.
class Walker {
 public:
  void Seal(PSDict* d) { Visit(DictObject(d), false); }
  void Freeze(PSDict* d) { Visit(DictObject(d), true); }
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
        return;
      }
      const PSDict* dict = static_cast<const PSDict*>(d);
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

// An object whose body or header untrusted code may not change at all.
bool Sealed(const PSObject* o) {
  if (IsDictLike(o)) return g_sealed.count(o->value.ptr) || g_frozen.count(o->value.ptr);
  size_t bytes = 0;
  const void* body = Body(o, &bytes);
  return body && InRanges(body, bytes);
}

// May key be stored into (or removed from) the dictionary?
bool KeyRefused(const void* dict, const PSObject* key) {
  if (g_sealed.count(dict)) return true;
  auto it = g_frozen.find(dict);
  if (it == g_frozen.end()) return false;
  uint32_t id = PS_keyof(key, 1);
  return id && it->second.count(id);
}

// The store target at depth k: a protected dictionary (for key at depth keyDepth), array or string.
bool TargetRefused(int k, int keyDepth) {
  if (!Has(k + 1)) return false;
  const PSObject* t = Top(k);
  if (IsDictLike(t)) {
    if (keyDepth < 0 || !Has(keyDepth + 1)) return g_sealed.count(t->value.ptr) || g_frozen.count(t->value.ptr);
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

void PS_EnterUntrusted(void) {
  PS_ProtectSystem();
  if (g_untrusted == 0) FindSystemFolders();
  g_untrusted++;
}
void PS_LeaveUntrusted(void) {
  if (g_untrusted > 0) g_untrusted--;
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

void PS_RestrictOperator(uint32_t code) { g_marked.insert(code); }

int PS_RestrictedRefuses(uint32_t code) {
  if (!PS_IsUntrusted()) return 0;
  if (!g_marked.empty() && g_marked.count(code)) return Err(PS_Errors.invalidaccess);
  // Every set's rows tell: open, refused, or judged on the operands at hand.
  const PSOperatorRow* row = PS_operatorrow(code);
  if (!row) return 0;
  switch (row->policy.kind) {
    case PS_POLICY_REFUSED:
      return Err(PS_Errors.invalidaccess);
    case PS_POLICY_JUDGED:
      return row->policy.judge ? row->policy.judge() : 0;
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

void PS_LeaveWritable(PSDict* dict) {
  if (!dict) return;
  g_writable.insert(dict);
  g_sealed.erase(dict);
  g_frozen.erase(dict);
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
