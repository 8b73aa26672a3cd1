// File-name databases: ls-R files (and the network index of packages), alias files, the roots
// they cover, the lookup through them, and mirrors that copy found files into a local folder.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/system.h"
#include "tns.h"

namespace tns {

namespace {

constexpr int32_t kLsrBuckets = 15991;
constexpr int32_t kAliasBuckets = 1009;
// Longer lines are dropped whole (a directory line with the files under it): cutting them, as a
// fixed line buffer would, turns their tails into bogus entries.
constexpr size_t kLineMax = 1023;
// An ls-R larger than this could never fit the cache anyway.
constexpr size_t kMaxDatabaseSize = 256u << 20;
// Room for an alias value with its terminator: LoadAliasesIni keeps at most 127 characters of each
// value.
constexpr int kAliasValueSize = 128;
// A database stops loading when less than this is left of the cache, so that values, formats and
// answers still find room.
constexpr int32_t kArenaReserve = 1 << 20;
// Counts calls of MatchFrom within one PathMatch, not characters. A pattern with several "//" can
// branch at each of them, and when the budget runs out the match simply fails.
constexpr int kMatchBudget = 100000;
// Add asks for 12 bytes plus the name for each entry, so a walk that reaches this count could only
// be going round in a loop. The chain walks stop there instead of hanging.
constexpr int32_t kMaxSteps = kArenaLimit / 12;  // no chain of the arena is longer

bool Tracing() { return g_process.trace != 0; }

bool IsSep(char c) { return c == '/' || c == '\\'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Path comparison ignores the case of ASCII letters and treats '/' and '\' as the same character;
// other bytes must be equal.
bool SameChar(char a, char b) { return (IsSep(a) && IsSep(b)) || Upper(a) == Upper(b); }

std::string Slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// A leading "!!" on a path entry is a mark, not part of the folder name. An empty entry is fine,
// because the second character is read only when the first is '!'.
std::string WithoutBangs(const char* entry) { return (entry[0] == '!' && entry[1] == '!') ? entry + 2 : entry; }

// Appends {name -> value} entries at the ends of a table's chains.  Each chain is walked once,
// when it is first touched, so that loading a database is linear in its size.
struct ChainAppender {
  // An unusable table leaves buckets_ at 0, which makes every Add return false, so callers need no
  // check of their own after construction.
  explicit ChainAppender(int32_t table) : table_(table), buckets_(Get32(table)) {
    if (buckets_ <= 0 || !At(table, 4 * static_cast<size_t>(buckets_) + 8)) buckets_ = 0;
    links_.assign(static_cast<size_t>(buckets_), -1);
  }
  // False when the arena is full (logged by the allocator) or the table is unusable.
  bool Add(const char* name, size_t length, int32_t value) {
    if (!buckets_) return false;
    if (length > kLineMax) return true;  // longer than any line of a database: not entered
    uint32_t h = HashBytes(name, length, static_cast<uint32_t>(buckets_));
    int32_t& link = links_[h];
    if (link < 0) {
      // The first link is the bucket's own word, after the 4-byte count at the head of the table:
      // bucket 2 lies at table + 12. From there the walk moves to the word that ends the chain.
      link = table_ + 4 + 4 * static_cast<int32_t>(h);
      for (int32_t steps = 0; Get32(link) && steps < kMaxSteps; steps++) link = Get32(link) + kEntryNext;
    }
    int32_t entry = Alloc(static_cast<int32_t>(length + 12));
    if (entry == kAllocFailed) return false;
    Set32(entry + kEntryNext, 0);
    Set32(entry + kEntryValue, value);
    char* text = At(entry + kEntryName, length + 1);
    memcpy(text, name, length);
    text[length] = 0;
    // The entry is linked only after its next word, value and name are complete, so the chain is
    // well formed at each step. The end of the chain is now the next word of this new entry.
    Set32(link, entry);
    link = entry + kEntryNext;
    return true;
  }

  int32_t table_;
  int32_t buckets_;
  std::vector<int32_t> links_;  // per bucket: the word that names the next entry, -1 = not known yet
};

// Calls line(begin, length) for every line of the text, without its trailing control characters.
template <typename Line>
void ForLines(const std::string& text, Line line) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // A last line without a newline is still delivered, and an empty line arrives with length 0.
    // Trimming also removes the '\r' of "\r\n" and trailing tabs, but not spaces. The callback
    // returns false to stop the whole walk.
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    const char* last = stop;
    while (last > p && static_cast<unsigned char>(last[-1]) < 32) last--;
    if (!line(p, static_cast<size_t>(last - p))) return;
    p = nl ? nl + 1 : end;
  }
}

bool HasZero(const char* line, size_t length) { return std::string_view(line, length).find('\0') != std::string_view::npos; }

// A folder component that starts with '.' and goes on: hidden folders and "..".
bool HasHiddenComponent(const std::string& dir) {
  for (size_t i = dir.find('.'); i != std::string::npos; i = dir.find('.', i + 1)) {
    bool starts = i == 0 || IsSep(dir[i - 1]);
    if (starts && i + 1 < dir.size() && !IsSep(dir[i + 1])) return true;
  }
  return false;
}

// Both ends of the component are checked, so "a/../b" is caught while "a..b" and "..." pass as
// ordinary names.
bool HasDotDotComponent(const std::string& path) {
  for (size_t i = 0; i + 1 < path.size(); i++) {
    bool starts = i == 0 || IsSep(path[i - 1]);
    bool ends = i + 2 == path.size() || IsSep(path[i + 2]);
    if (starts && ends && path[i] == '.' && path[i + 1] == '.') return true;
  }
  return false;
}

// The result keeps its final '/', so a file name can be appended directly: "/t/ls-R" gives "/t/"
// and a bare "ls-R" gives "./". Only '/' is looked for, so backslashes must be converted
// beforehand.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void AppendRoot(const char* root) { SetSlot(kSlotRoots, ListAppend(GetSlot(kSlotRoots), root, 0)); }

// Matches character by character until the two differ, then lets "//" in the pattern stand for any
// number of folders, including none. With path "/t/a/tfm/x.tfm" and pattern "/t//tfm/", the common
// part is "/t/"; the loop then tries each component start, passes over "a", and recurses at
// "tfm/x.tfm", where the pattern ends and only a file name is left.
bool MatchFrom(const char* path, const char* pathStart, const char* pattern, const char* patternStart, int& budget) {
  if (--budget < 0) return false;
  while (*pattern && *path && SameChar(*path, *pattern)) {
    path++;
    pattern++;
  }
  if (!*pattern) {
    // The file must lie in that very folder.
    if (IsSep(*path)) path++;
    return !strpbrk(path, "/\\");
  }
  if (!*path) return false;
  // The first '/' of the pair was consumed by the loop above, so the second one is recognised by
  // looking back. The comparison with patternStart keeps that look back inside the string.
  if (IsSep(*pattern) && pattern > patternStart && IsSep(pattern[-1])) {
    while (IsSep(*pattern)) pattern++;
    // A pattern that ends in "//" accepts the file at any depth below the folder.
    if (!*pattern) return true;
    for (const char* r = path; *r; r++)
      if (r > pathStart && IsSep(r[-1]) && SameChar(*r, *pattern) && MatchFrom(r, pathStart, pattern, patternStart, budget))
        return true;
  }
  return false;
}

// After ":package:" and one '/'.
const char* PastPackage(const char* s) {
  const char* second = strchr(s + 1, ':');
  if (!second) return nullptr;
  second++;
  return IsSep(*second) ? second + 1 : second;
}

// The entries of `name` in its chain of the table.
template <typename Visit>
void ForEntries(int32_t table, const char* name, Visit visit) {
  int32_t n = Get32(table);
  if (table <= 0 || n <= 0 || !At(table, 4 * static_cast<size_t>(n) + 8)) return;
  int32_t slot = table + 4 + 4 * static_cast<int32_t>(Hash(name, static_cast<uint32_t>(n)));
  for (int32_t entry = Get32(slot), steps = 0; entry && steps < kMaxSteps; entry = Next(entry), steps++) {
    if (NameAtIs(entry + kEntryName, name) && !visit(entry, EntryName(entry))) return;
  }
}

// The network index: [Info] TEXMFNETMAP of SETUP.INI beside the common TEXMF.INI.
void LoadNetworkIndex() {
  const char* common = g_process.commonIni;
  if (!common) return;
  std::string folder = common;
  size_t slash = folder.find_last_of('/');
  folder.resize(slash == std::string::npos ? 0 : slash);
  char value[kValueSize];
  Sources_NoteFile(folder + "/SETUP.INI");
  platform::Ini_ReadString(folder + "/SETUP.INI", "Info", "TEXMFNETMAP", "%s\\Update\\ls-R.net", value, sizeof value);
  // The folder takes the place of each "%s" as plain text: the value is never used as a format.
  std::string path = Slashed(value);
  // The search resumes after the inserted folder, so a "%s" inside the folder's own name is not
  // replaced in turn. With folder "/etc/tex" the default value becomes "/etc/tex/Update/ls-R.net".
  // At most three marks are replaced.
  size_t at = 0;
  for (int n = 0; n < 3; n++) {
    size_t mark = path.find("%s", at);
    if (mark == std::string::npos) break;
    path.replace(mark, 2, folder);
    at = mark + folder.size();
  }
  Log("Checking Network TEXMF Index=", path.c_str());
  if (!path.empty()) Sources_NoteFile(path);
  if (path.empty() || !platform::IsReadableFile(path)) return;
  Log("Loading Network TEXMF Index=", path.c_str());
  if (!LoadLsR(path.c_str(), true)) return;
  int32_t stored = AllocString(path.c_str());
  // The slot is filled only after the index has loaded; LoadDatabases tests it to decide whether
  // TEXMF gains the network root.
  if (stored != kAllocFailed) SetSlot(kSlotNetIndex, stored);
}

// A text that is one brace group: '{' first, its matching '}' last.
bool IsOneGroup(const std::string& s) {
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return false;
  int depth = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '{') depth++;
    if (s[i] == '}' && --depth == 0) return i + 1 == s.size();
  }
  return false;
}

// TEXMF of [common] gains the network root as its last alternative, in the cache only.
void AddNetworkRoot() {
  const char* value = GetValue("common", "TEXMF");
  if (!value) {
    Log("WARNING: TEXMF is not set: the network root is not added to it", nullptr);
    return;
  }
  Log("Got TEXMF = ", value);
  static const std::string kRootTail = ",:*:}";
  std::string s = value;
  // Network roots that are already at the end are removed first, so running this again does not
  // pile them up. "{/t,:*:}" shrinks to "{/t}", then loses its '}' and gets the tail back, while a
  // plain "/t" becomes "{/t,:*:}". The size test keeps the compare position within the string.
  while (s.size() > 5 && s.compare(s.size() - kRootTail.size(), kRootTail.size(), kRootTail) == 0) {
    s.resize(s.size() - kRootTail.size());
    s += '}';
  }
  if (IsOneGroup(s)) s.pop_back();
  else s.insert(0, 1, '{');
  s += kRootTail;
  StoreValue("common", "TEXMF", s.c_str(), false);
  Log("Set TEXMF = ", s.c_str());
  const char* now = GetValue("common", "TEXMF");
  Log("Got TEXMF = ", now ? now : "");
}

}  // namespace

// Turns each file line into an entry {file name -> text of its folder}. In "/t/ls-R", the line
// "./fonts/tfm:" sets the folder to "/t/fonts/tfm/", and a following "cmr10.tfm" is stored with
// that folder as its value. True means at least one entry was added, even if loading stopped early
// for lack of room.
bool LoadLsR(const char* path, bool network) {
  if (!path || !g_process.base) return false;
  // LoadDatabases holds this lock already when it calls here, so the lock has to nest within a
  // thread.
  CacheLock lock;
  int32_t table = GetSlot(kSlotLsrTable);
  if (table <= 0) return false;
  Log("Load DB: ", path);
  std::string text;
  if (!platform::ReadWholeFile(path, text, kMaxDatabaseSize)) {
    Log("WARNING: Can't read file: ", path);
    return false;
  }
  const std::string folder = FolderOf(Slashed(path));
  std::string prefix = folder;
  std::string directory = folder;  // files before any folder line lie in the file's own folder
  bool skipping = network;         // ... except in the network index, where they have no package
  int32_t directoryText = 0;       // made when the folder's first file is added
  size_t added = 0;
  bool longLines = false;
  ChainAppender append(table);
  std::string dir, full;  // a folder line's own text and its folder: kept for the next one's
  const bool anyZero = memchr(text.data(), 0, text.size()) != nullptr;  // else no line has one

  ForLines(text, [&](const char* line, size_t length) {
    if (length == 0 || (anyZero && HasZero(line, length))) return true;
    if (length > kLineMax) {
      longLines = true;
      // The folder of an overlong line is not known, so its files must not be filed under the
      // folder before it.
      if (line[length - 1] == ':') skipping = true;
      return true;
    }
    // A package line must be tested before the folder test, since it may also end in ':'. It
    // becomes the prefix of the folder lines after it: ":pkg:" followed by "./tfm:" gives
    // ":pkg:/tfm/". Files are skipped until such a folder line comes.
    if (network && line[0] == ':') {
      size_t second = std::string_view(line, length).find(':', 1);
      if (second != std::string_view::npos) {
        prefix.assign(line, second + 1);
        skipping = true;
      }
      return true;
    }
    if (line[length - 1] == ':') {
      dir.assign(line, length - 1);
      if (dir[0] == '/') {
        full = dir;
      } else {
        // A relative folder line is reduced to its part below the prefix: "." becomes empty and
        // "./a" or ".//a" becomes "a". An absolute line was taken as it stands, without the
        // prefix.
        if (dir == ".") dir.clear();
        else if (dir.compare(0, 2, "./") == 0) dir.erase(0, dir.compare(0, 3, ".//") == 0 ? 3 : 2);
        full = prefix;
        if (!full.empty() && !IsSep(full.back()) && !dir.empty()) full += '/';
        full += dir;
      }
      // Only the line's own text is tested, so a dotted folder in the path of the ls-R file itself
      // does not hide its relative folders. This also ends any skipping begun by an earlier line.
      skipping = HasHiddenComponent(dir);
      if (!full.empty() && !IsSep(full.back())) full += '/';
      directory.swap(full);
      directoryText = 0;
      return true;
    }
    if (skipping || line[0] == '%') return true;
    if ((length == 1 && line[0] == '.') || (length == 2 && line[0] == '.' && line[1] == '.')) return true;
    if (GetSlot(kSlotPoolTop) - GetSlot(kSlotArenaTop) < kArenaReserve) {
      Log("ERROR: The cache is too small for the whole file-name database: ", path);
      return false;
    }
    // All files of a folder share one stored string, and a folder without usable files costs no
    // space.
    if (!directoryText) {
      directoryText = AllocString(directory.c_str());
      if (directoryText == kAllocFailed) return false;
    }
    if (!append.Add(line, length, directoryText)) return false;
    added++;
    return true;
  });

  if (longLines) Log("WARNING: Skipped lines too long to be names in ", path);
  if (!added) {
    Log("WARNING: No usable entries in ", path);
    Log("WARNING: Use 'Options|Directories ...' editor dialog to generate ls-R", nullptr);
    return false;
  }
  // DBLookup consults the tables only for directories covered by some root, so a database adds its
  // root after it has given entries. The single root ":*:" stands for all packages of the network
  // index.
  AppendRoot(prefix[0] == ':' ? ":*:" : folder.c_str());
  return true;
}

// Each line holds a real name, blanks, then the alias, and the table is keyed by the alias:
// "cmr10.tfm foo.tfm" makes a request for foo.tfm also try cmr10.tfm. The alias runs to the end of
// the line and may contain spaces. Lines starting with '%' or '#' and lines with one word are
// ignored.
bool LoadAliases(const char* path) {
  if (!path || !g_process.base) return false;
  CacheLock lock;
  int32_t table = GetSlot(kSlotAliasTable);
  std::string text;
  if (table <= 0 || !platform::ReadWholeFile(path, text, kMaxDatabaseSize)) return false;
  Log("Load File Alias Data Base: ", path);
  ChainAppender append(table);
  ForLines(text, [&](const char* line, size_t length) {
    if (length > kLineMax || HasZero(line, length)) return true;
    std::string s(line, length);
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos || s[a] == '%' || s[a] == '#') return true;
    size_t nameEnd = s.find_first_of(" \t", a);
    if (nameEnd == std::string::npos) return true;
    size_t b = s.find_first_not_of(" \t", nameEnd);
    size_t e = s.find_last_not_of(" \t");
    if (b == std::string::npos) return true;
    std::string name = s.substr(a, nameEnd - a);
    std::string alias = s.substr(b, e + 1 - b);
    int32_t target = AllocString(name.c_str());
    return target != kAllocFailed && append.Add(alias.c_str(), alias.size(), target);
  });
  return true;
}

// The sections map in different directions. In TeXFonts, "a=b" makes a.tfm try b.tfm and a.vf try
// b.vf; in Aliases a request for a tries b; in Truncated it is reversed, and a request for b tries
// a. When the arena fills up, the entries made so far stay and the result is still true.
bool LoadAliasesIni(const char* path) {
  if (!path || !g_process.base) return false;
  CacheLock lock;
  int32_t table = GetSlot(kSlotAliasTable);
  platform::IniText ini;
  if (table <= 0 || !platform::Ini_Load(path, ini)) return false;
  Log("Load File Alias Data Base: ", path);
  ChainAppender append(table);
  auto add = [&](const std::string& request, const std::string& tryAlso) {
    int32_t target = AllocString(tryAlso.c_str());
    return target != kAllocFailed && append.Add(request.c_str(), request.size(), target);
  };
  auto value = [&](const char* section, const std::string& key) {
    const platform::IniLine* entry = platform::Ini_FindEntry(ini, section, key.c_str());
    std::string v = entry ? entry->value : std::string();
    if (v.size() >= static_cast<size_t>(kAliasValueSize)) v.resize(kAliasValueSize - 1);
    return v;
  };
  for (const std::string& key : platform::Ini_KeyNames(ini, "TeXFonts")) {
    std::string v = value("TeXFonts", key);
    if (v.empty()) continue;
    if (!add(key + ".tfm", v + ".tfm") || !add(key + ".vf", v + ".vf")) return true;
  }
  for (const std::string& key : platform::Ini_KeyNames(ini, "Truncated")) {
    std::string v = value("Truncated", key);
    if (!v.empty() && !add(v, key)) return true;
  }
  for (const std::string& key : platform::Ini_KeyNames(ini, "Aliases")) {
    std::string v = value("Aliases", key);
    if (!v.empty() && !add(key, v)) return true;
  }
  return true;
}

// A plain prefix test that knows nothing of component borders: "/t" also covers "/text". The
// caller needs a root that ends in a separator, or its own check of the next character. Two names
// that start with ':' match whatever their packages are.
bool RootCovers(const char* root, const char* directory) {
  if (!root || !directory) return false;
  if (root[0] == ':' && directory[0] == ':') return true;
  for (; *root; root++, directory++)
    if (!*directory || !SameChar(*root, *directory)) return false;
  return true;
}

bool PathMatch(const char* path, const char* pattern) {
  if (!path || !pattern) return false;
  // The package names are cut off on both sides and not compared, so the pattern ":*:/fonts//"
  // matches a file of any package below "fonts". If either side lacks its second ':', both are
  // compared in full.
  if (path[0] == ':' && pattern[0] == ':') {
    const char* p = PastPackage(path);
    const char* q = PastPackage(pattern);
    if (p && q) {
      path = p;
      pattern = q;
    }
  }
  int budget = kMatchBudget;
  return MatchFrom(path, path, pattern, pattern, budget);
}

// There are three outcomes: null when the arguments are unusable or no database covers the
// directory, out holding an empty string when a database covers it but has no match, and out
// holding the path when the file is found.
const char* DBLookup(const char* name, const char* directory, char* out, size_t size) {
  if (!name || !directory || !out || size == 0 || !g_process.base) return nullptr;
  CacheLock lock;
  int32_t lsr = GetSlot(kSlotLsrTable);
  if (lsr <= 0) return nullptr;
  std::string base = Slashed(name);
  std::string search = WithoutBangs(directory);
  size_t slash = base.find_last_of('/');
  // Folders in the requested name move to the search pattern, because the table is keyed by bare
  // file names: "sub/a.tfm" in "/t" searches "/t/sub/" for "a.tfm".
  if (slash != std::string::npos && slash > 0) {
    search += '/';
    search.append(base, 0, slash);
    search += '/';
    base.erase(0, slash + 1);
  } else if (search.empty() || !IsSep(search.back())) {
    search += '/';
  }

  bool covered = false;
  for (int32_t root = GetSlot(kSlotRoots), steps = 0; root && steps < kMaxSteps && !covered;
       root = Next(root), steps++)
    covered = RootCovers(EntryName(root), search.c_str());
  if (!covered) return nullptr;

  // The requested name comes first, so an alias counts only when no entry of that name fits.
  // Aliases of aliases are not followed, and the limit on candidates includes the name itself.
  std::vector<std::string> candidates{base};
  if (int32_t aliases = GetSlot(kSlotAliasTable); aliases > 0) {
    ForEntries(aliases, base.c_str(), [&](int32_t entry, const char*) {
      if (const char* other = StringAt(EntryValue(entry))) candidates.push_back(other);
      return candidates.size() < static_cast<size_t>(kMaxCandidates);
    });
  }
  for (const std::string& candidate : candidates) {
    bool found = false;
    ForEntries(lsr, candidate.c_str(), [&](int32_t entry, const char* own) {
      const char* dir = StringAt(EntryValue(entry));
      if (!dir) return true;
      std::string path = std::string(dir) + own;
      // An entry whose path would not fit in out with its terminator is passed over, and the walk
      // goes on to the next one.
      if (path.size() >= size || !PathMatch(path.c_str(), search.c_str())) return true;
      // A listed file may be gone from the disk, so it must be readable to count. Paths that start
      // with ':' name package files and are accepted from the index alone.
      if (path[0] != ':' && !platform::IsReadableFile(path)) return true;
      memcpy(out, path.c_str(), path.size() + 1);
      found = true;
      return false;
    });
    if (found) return out;
  }
  out[0] = 0;
  return out;
}

void LoadDatabases() {
  CacheLock lock;
  // Everything is cleared first, so an early return leaves no old tables in use. Databases then
  // load in path order, and that order decides which of several equal names a lookup finds first.
  SetSlot(kSlotRoots, 0);
  SetSlot(kSlotLsrTable, 0);
  SetSlot(kSlotAliasTable, 0);
  int32_t format = GetFormat("TNS", "ls-R");
  if (!format) {
    Log("ERROR: There is no path type: ", "ls-R");
    return;
  }
  SetSlot(kSlotLsrTable, NewTable(kLsrBuckets));
  SetSlot(kSlotAliasTable, NewTable(kAliasBuckets));
  bool anyDatabase = false, anyAlias = false;
  for (int32_t e = Get32(format + kFormatPaths), steps = 0; e && steps < kMaxSteps; e = Next(e), steps++) {
    const char* name = EntryName(e);
    if (!name) continue;
    std::string entry = WithoutBangs(name);
    if (Tracing()) Log("Check path: ", entry.c_str());
    if (entry.empty() || entry[0] == ':') continue;  // the network root has no files of its own
    std::string base = Slashed(entry);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string lsr = base + "/ls-R";
    std::string aliases = base + "/aliases", aliasesIni = base + "/aliases.ini";
    for (const std::string* file : {&lsr, &aliases, &aliasesIni}) Sources_NoteFile(*file);
    if (!platform::IsReadableFile(lsr)) Log("WARNING: There is no file: ", lsr.c_str());
    else if (LoadLsR(lsr.c_str(), false)) anyDatabase = true;
    bool one = platform::IsReadableFile(aliases) && LoadAliases(aliases.c_str());
    bool two = platform::IsReadableFile(aliasesIni) && LoadAliasesIni(aliasesIni.c_str());
    if (!one && !two) Log("WARNING: There is no alias file(s): ", (entry + "/Aliases[.ini]").c_str());
    anyAlias = anyAlias || one || two;
  }
  // With the slot at 0, DBLookup returns null at once instead of reporting that a file is absent.
  // A missing alias table merely leaves it with the requested name.
  if (!anyDatabase) SetSlot(kSlotLsrTable, 0);
  if (!anyAlias) SetSlot(kSlotAliasTable, 0);
  if (!anyDatabase) return;
  // The network index shares the ls-R table and is loaded after the local databases, so local
  // entries stand earlier in each chain and win over network ones.
  LoadNetworkIndex();
  if (GetSlot(kSlotNetIndex)) AddNetworkRoot();
}

void LoadMirrors() {
  CacheLock lock;
  int32_t list = 0;
  // The user's file is read first and MirrorFile takes the first entry that fits, so the user's
  // mirrors win over the common ones.
  for (const char* file : {g_process.userIni, g_process.commonIni}) {
    if (!file) continue;
    platform::IniText ini;
    if (!platform::Ini_Load(file, ini)) continue;
    for (const std::string& key : platform::Ini_KeyNames(ini, "Mirrors")) {
      const platform::IniLine* line = platform::Ini_FindEntry(ini, "Mirrors", key.c_str());
      std::string value = line ? line->value.substr(0, kValueSize - 1) : std::string();
      char source[kDBPathSize], target[kDBPathSize];
      Expand(key.c_str(), source, sizeof source, nullptr);
      Expand(value.c_str(), target, sizeof target, nullptr);
      std::string from = Slashed(source), to = Slashed(target);
      if (from.empty() || to.empty()) continue;
      int32_t stored = AllocString(to.c_str());
      // This leaves only the loop over the keys. Entries already in the list are kept, and the
      // slot is set once at the end.
      if (stored == kAllocFailed) break;
      int32_t first = ListAppend(list, from.c_str(), stored);
      if (!first) break;
      list = first;
    }
  }
  SetSlot(kSlotMirrors, list);
}

// The path is both input and output: it is replaced by the copy's path on success and left alone
// otherwise, so the caller can go on with the original file. With the mirror "/net/t" ->
// "/home/m", "/net/t/fonts/a.tfm" becomes "/home/m/fonts/a.tfm".
void MirrorFile(char* path, size_t size) {
  if (!path || !*path || !g_process.base) return;
  std::string source = path, folder, rest;
  {
    // The lock covers just the list walk. What is needed later is copied into local strings, so
    // the slow file copy runs without holding the cache.
    CacheLock lock;
    int32_t mirror = GetSlot(kSlotMirrors);
    for (int32_t steps = 0; mirror && steps < kMaxSteps; mirror = Next(mirror), steps++) {
      const char* key = EntryName(mirror);
      const char* value = StringAt(EntryValue(mirror));
      if (!key || !*key || !value) continue;
      size_t length = strlen(key);
      // The second test demands a component border after the key, so "/net/t" does not take in
      // "/net/text/a.tfm".
      if (!RootCovers(key, path) || !(IsSep(key[length - 1]) || IsSep(path[length]))) continue;
      // A value that starts with '-' excludes its folder from mirroring. The walk ends here, so
      // such an entry must stand before a broader one that also covers the path.
      if (value[0] == '-') return;
      folder = value;
      rest = path + length;
      break;
    }
  }
  if (folder.empty()) return;
  while (!folder.empty() && folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A file that already lies in the mirror folder stays where it is.
  if (RootCovers((folder + "/").c_str(), source.c_str())) return;
  // Leading separators are dropped because the join below supplies its own '/'. A path with
  // nothing after the key leaves rest empty and is refused.
  size_t from = rest.find_first_not_of("/\\");
  rest = Slashed(from == std::string::npos ? std::string() : rest.substr(from));
  // The copy must stay inside the mirror folder.
  if (rest.empty() || HasDotDotComponent(rest)) {
    Log("WARNING: the file will not be cached: ", source.c_str());
    return;
  }
  std::string target = folder + "/" + rest;
  if (Tracing()) {
    Log("Copy file: ", source.c_str());
    Log("To:        ", target.c_str());
  }
  const char* failure = nullptr;
  const char* failed = nullptr;
  if (!platform::MakeDirectories(target.substr(0, target.find_last_of('/')))) {
    failure = "ERROR: Can't create directory for file: ";
    failed = target.c_str();
  } else {
    switch (platform::CopyFile(source, target)) {
      case platform::CopyResult::Ok: break;
      case platform::CopyResult::NoSource:
      case platform::CopyResult::CannotRead:
        failure = "WARNING: Can't open file: ";
        failed = source.c_str();
        break;
      case platform::CopyResult::CannotWrite:
        failure = "ERROR: Can't open for write file: ";
        failed = target.c_str();
        break;
    }
  }
  if (failure) {
    Log(failure, failed);
    Log("WARNING: the file will not be cached: ", source.c_str());
    return;
  }
  // If the new path does not fit in the caller's buffer, the copy remains on disk but the caller
  // keeps the original path.
  if (target.size() < size) memcpy(path, target.c_str(), target.size() + 1);
}

}  // namespace tns
