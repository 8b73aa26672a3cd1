// Configuration values and variables: the per-section caches of the two INI files, the variable
// lookup and the expansion of variable references.
//
// A section's key table maps a key to 0 (not read yet), 1 (read: empty or absent) or the offset
// of its value.  Values are read once per reload; TNSetValue pushes a new entry in front, which
// hides the older ones for every process.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/system.h"
#include "tns.h"

namespace tns {

namespace {

constexpr int32_t kKeyBuckets = 97;
constexpr int32_t kNotRead = 0;
constexpr int32_t kEmpty = 1;
// An expansion follows at most this many references and this many nested ones: a value that
// refers to another twice, and that one to the next twice, ... would otherwise run for ages
// without ever filling the output.
constexpr int kMaxReferences = 10000;
constexpr int kMaxNesting = 256;

// The first entry of `name` in the table's chain, or 0.
int32_t FindEntry(int32_t table, const char* name) {
  int32_t n = Get32(table);
  if (table <= 0 || n <= 0 || !At(table, 4 * static_cast<size_t>(n) + 8)) return 0;
  int32_t slot = table + 4 + 4 * static_cast<int32_t>(Hash(name, static_cast<uint32_t>(n)));
  for (int32_t entry = Get32(slot), steps = 0; entry && steps < kArenaLimit / 12; entry = Next(entry), steps++) {
    const char* own = EntryName(entry);
    if (own && SameNameIgnoringCase(own, name)) return entry;
  }
  return 0;
}

// The key table of a section, made when `make` is set and it is absent; 0 when there is none.
int32_t KeyTable(const char* section, bool make) {
  int32_t sections = GetSlot(kSlotSectionTable);
  if (sections <= 0) return 0;
  int32_t table = TableGet(sections, section);
  if (table || !make) return table;
  table = NewTable(kKeyBuckets);
  if (table) TableAdd(sections, section, table);
  return table;
}

std::string ReadProfile(const char* path, const char* section, const char* key) {
  if (!path) return {};
  char value[kValueSize];
  platform::Ini_ReadString(path, section, key, "", value, sizeof value);
  return value;
}

// "#n" with n all digits: the special folder, when there is one.
std::string FolderValue(const std::string& value) {
  if (value.size() < 2 || value.size() > 6 || value[0] != '#') return value;
  for (size_t i = 1; i < value.size(); i++)
    if (!isdigit(static_cast<unsigned char>(value[i]))) return value;
  const char* folder = FolderPath(atoi(value.c_str() + 1));
  return folder ? folder : value;
}

bool SameName(const char* a, const char* b) { return SameNameIgnoringCase(a, b); }

struct ExpandState {
  int references = 0;
  bool stop = false;
};

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool InChain(const ExpandChain* chain, const char* name) {
  for (; chain; chain = chain->outer)
    if (SameName(chain->name, name)) return true;
  return false;
}

int Depth(const ExpandChain* chain) {
  int depth = 0;
  for (; chain; chain = chain->outer) depth++;
  return depth;
}

void LogRecursion(const char* name, const ExpandChain* chain) {
  std::string text = name;
  for (; chain; chain = chain->outer) {
    text += " <- ";
    text += chain->name;
    if (SameName(chain->name, name)) break;
  }
  Log("ERROR: Variable Recursion: ", text.c_str());
}

// Expands `text` at out (room bytes free there, the zero included) and returns the room left;
// out moves past what was written, which always ends with a zero.
int ExpandInto(const char* text, char*& out, int room, const ExpandChain* chain, ExpandState& state) {
  const char* whole = text;
  *out = 0;
  while (*text && !state.stop) {
    const char* dollar = strchr(text, '$');
    size_t run = dollar ? static_cast<size_t>(dollar - text) : strlen(text);
    if (run >= static_cast<size_t>(room)) {
      memcpy(out, text, static_cast<size_t>(room - 1));
      out += room - 1;
      *out = 0;
      Log("Truncated expansion of: ", text);
      state.stop = true;
      return 1;
    }
    memcpy(out, text, run);
    out += run;
    *out = 0;
    room -= static_cast<int>(run);
    text += run;
    if (!*text) break;

    std::string name;
    const char* after;
    if (text[1] == '{') {
      const char* close = strchr(text + 2, '}');
      if (!close) {
        if (chain) {
          Log("ERROR: Missed variable terminator ('}') in definition of: ", chain->name);
          std::string head = std::string("ERROR: ") + chain->name + "=";
          Log(head.c_str(), whole);
        } else {
          Log("ERROR: Missed variable terminator ('}') in string: ", whole);
        }
        text += 2;
        continue;
      }
      name.assign(text + 2, close);
      after = close + 1;
    } else if (IsNameChar(text[1])) {
      const char* end = text + 1;
      while (IsNameChar(*end)) end++;
      name.assign(text + 1, end);
      after = end;
    } else {
      Log("ERROR: Bad variable expression: ", text);
      if (room > 1) {
        *out++ = '$';
        *out = 0;
        room--;
      }
      text++;
      continue;
    }
    if (InChain(chain, name.c_str())) {
      LogRecursion(name.c_str(), chain);
      state.stop = true;
      return room;
    }
    if (++state.references > kMaxReferences || Depth(chain) >= kMaxNesting) {
      Log("ERROR: Too many variable references in: ", whole);
      state.stop = true;
      return room;
    }
    if (const char* value = GetVarList(name.c_str())) {
      std::string copy = value;  // the lookups below may add to the cache, never move it; still, own it
      ExpandChain link{name.c_str(), chain};
      room = ExpandInto(copy.c_str(), out, room, &link, state);
    }
    text = after;
  }
  return room;
}

}  // namespace

const char* GetValue(const char* section, const char* key) {
  if (!section || !key || !g_process.base) return nullptr;
  CacheLock lock;
  int32_t table = KeyTable(section, true);
  if (!table) return nullptr;
  int32_t entry = FindEntry(table, key);
  int32_t cached = entry ? EntryValue(entry) : kNotRead;
  if (cached == kEmpty) return nullptr;
  if (cached != kNotRead) return StringAt(cached);

  std::string value = ReadProfile(g_process.userIni, section, key);
  if (value.empty()) value = FolderValue(ReadProfile(g_process.commonIni, section, key));
  int32_t stored = value.empty() ? kEmpty : AllocString(value.c_str());
  if (stored == kAllocFailed) return nullptr;
  // A forgotten value (0 in front) is filled in where it stands, so that it stays in front.
  if (entry) SetEntryValue(entry, stored);
  else TableAdd(table, key, stored);
  return stored == kEmpty ? nullptr : StringAt(stored);
}

bool StoreValue(const char* section, const char* key, const char* value, bool write) {
  if (!section || !key || !g_process.base) return false;
  CacheLock lock;
  int32_t table = KeyTable(section, true);
  if (table) {
    int32_t stored = !value ? kNotRead : (*value ? AllocString(value) : kEmpty);
    if (stored != kAllocFailed) TablePush(table, key, stored);
  }
  if (!write || !value) return true;
  std::string error;
  if (!platform::Ini_WriteString(g_process.userIni, section, key, value, &error)) {
    Log("ERROR: Can't write user profile: ", error.c_str());
    return false;
  }
  return true;
}

const char* GetVar(const char* name) {
  if (!name || !g_process.base) return nullptr;
  CacheLock lock;
  if (GetSlot(kSlotModeration) == 1) {
    if (const char* imported = GetValue("ImportEnvironment", name))
      if (const char* value = platform::GetEnv(imported)) return value;
  } else if (const char* value = platform::GetEnv(name)) {
    Log("WARNING: There is inherited environment variable: ", name);
    return value;
  }
  std::string sections = g_process.sections;
  size_t at = 0;
  while (at <= sections.size()) {
    size_t comma = sections.find(',', at);
    std::string section = sections.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!section.empty())
      if (const char* value = GetValue(section.c_str(), name)) return value;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (const char* value = GetValue("memory", name)) return value;
  return GetValue("common", name);
}

const char* GetVarList(const char* names) {
  if (!names) return nullptr;
  std::string list = names;
  size_t at = 0;
  for (;;) {
    size_t comma = list.find(',', at);
    std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (const char* value = GetVar(name.c_str())) return value;
    if (comma == std::string::npos) return nullptr;
    at = comma + 1;
  }
}

int Expand(const char* text, char* out, int size, const ExpandChain* chain) {
  if (!out || size <= 0) return 0;
  *out = 0;
  if (!text) return size;
  CacheLock lock;
  ExpandState state;
  char* at = out;
  return ExpandInto(text, at, size, chain, state);
}

const char* FolderPath(int n) {
  static char buffer[260];
  std::string path = platform::ShellFolder(n);
  if (path.empty() || path.size() >= sizeof buffer) return nullptr;
  memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}

}  // namespace tns

extern "C" {

const char* TNSValue(const char* section, const char* key) {
  if (!tns::g_process.base) return nullptr;
  return tns::Guarded("TNSValue", static_cast<const char*>(nullptr), [&] {
    tns::CacheLock lock;
    return tns::GetValue(section, key);
  });
}

int TNSetValue(const char* section, const char* key, const char* value) {
  if (!tns::g_process.base) return 0;
  tns::Guarded("TNSetValue", [&] {
    tns::CacheLock lock;
    tns::StoreValue(section, key, value, true);
  });
  return 0;
}

const char* TNSVar(const char* name) {
  if (!tns::g_process.base) return nullptr;
  return tns::Guarded("TNSVar", static_cast<const char*>(nullptr), [&] {
    tns::CacheLock lock;
    return tns::GetVar(name);
  });
}

}
