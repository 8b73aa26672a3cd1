// The files and environment variables the configuration was built from.
//
// A process that attaches while nobody else is attached finds the cache that the last users left.
// When every INI file and file-name database that went into it is as it was, and every
// environment variable that was consulted has its old value, a rebuild would make the same
// configuration: the cache is kept (attach.cpp).  The configuration reload notes each file before
// it reads it (its stamp: size, times, inode) and every variable looked up while the cache is
// mapped; the end of the reload writes them into the cache, where later lookups are appended.
//
// Record (at the offset stored at kSourcesAnchor): {i32 magic, i32 arena top after the reload,
// i32 first variable, i32 file count, file count x {i32 path, i32 kind, u64 size, u64 inode,
// u64 device, i64 modified, i64 changed}}; kind 0: absent, 1: a file with that stamp, 2: a
// readable folder (only that counts for a folder of a search path).  A variable: {i32 next,
// i32 value (0: unset), name}.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/system.h"
#include "tns.h"

namespace tns {

namespace {

constexpr int32_t kMagic = 0x31435253;  // "SRC1"
constexpr int32_t kRecordHead = 16;
constexpr int32_t kFileSize = 48;
constexpr int32_t kMaxSources = 4096;
constexpr int32_t kMaxVariables = 4096;

struct Variable {
  std::string name;
  bool set;
  std::string value;
};

// Noted while a reload runs (the record is written at its end).
struct Source {
  std::string path;
  int kind;
  platform::FileStamp stamp;
};
std::vector<Source> g_files;
std::vector<Variable> g_variables;
bool g_reloading = false;
bool g_quiet = false;  // the attach's own checks note nothing

int64_t Get64(int32_t offset) {
  int64_t value = 0;
  if (const char* p = At(offset, 8)) memcpy(&value, p, 8);
  return value;
}
void Set64(int32_t offset, int64_t value) {
  if (char* p = At(offset, 8)) memcpy(p, &value, 8);
}

// The record, when the anchor names a whole one inside the used arena; else 0.
int32_t Record() {
  if (!g_process.base) return 0;
  int32_t record = Get32(kSourcesAnchor);
  int32_t top = GetSlot(kSlotArenaTop);
  if (record <= kSourcesAnchor || record >= top || !At(record, kRecordHead) || Get32(record) != kMagic) return 0;
  int32_t count = Get32(record + 12);
  if (count < 0 || count > kMaxSources || static_cast<int64_t>(record) + kRecordHead + int64_t{count} * kFileSize > top)
    return 0;
  return record;
}

int32_t NewVariable(const char* name, const char* value) {
  size_t length = strlen(name);
  int32_t stored = 0;
  if (value) {
    stored = AllocString(value);
    if (stored == kAllocFailed) return 0;
  }
  int32_t entry = Alloc(static_cast<int32_t>(8 + length + 1));
  if (entry == kAllocFailed) return 0;
  Set32(entry, 0);
  Set32(entry + 4, stored);
  memcpy(At(entry + 8, length + 1), name, length + 1);
  return entry;
}

void Observe(const char* name, const char* value) {
  if (g_quiet || !name || !g_process.base) return;
  CacheLock lock;
  int32_t record = Record();
  if (!record) {
    for (const Variable& v : g_variables)
      if (v.name == name) return;
    if (g_variables.size() < static_cast<size_t>(kMaxVariables)) g_variables.push_back({name, value != nullptr, value ? value : ""});
    return;
  }
  // Only the first lookup of a name counts: that is what the cache was built with.
  int32_t link = record + 8;
  for (int32_t steps = 0; Get32(link) && steps < kMaxVariables; steps++) {
    int32_t entry = Get32(link);
    const char* own = StringAt(entry + 8);
    if (!own) return;  // damaged: the attach will not trust it
    if (strcmp(own, name) == 0) return;
    link = entry;
  }
  if (int32_t entry = NewVariable(name, value)) Set32(link, entry);
}

}  // namespace

void Sources_Watch() { platform::SetEnvObserver(Observe); }

void Sources_Begin() {
  Set32(kSourcesAnchor, 0);
  g_files.clear();
  g_reloading = true;
}

void Sources_NoteFile(const std::string& path) {
  if (!g_reloading || g_files.size() >= static_cast<size_t>(kMaxSources)) return;
  platform::FileStamp stamp = platform::StampOf(path);
  g_files.push_back({path, stamp.exists ? 1 : 0, stamp});
}

void Sources_NoteFolder(const std::string& path, bool readable) {
  if (!g_reloading || g_files.size() >= static_cast<size_t>(kMaxSources)) return;
  g_files.push_back({path, readable ? 2 : 0, platform::FileStamp{}});
}

void Sources_End() {
  CacheLock lock;
  g_reloading = false;
  int32_t count = static_cast<int32_t>(g_files.size());
  std::vector<int32_t> paths;
  for (const Source& file : g_files) {
    int32_t path = AllocString(file.path.c_str());
    if (path == kAllocFailed) return;  // no record: the next lone attach builds again
    paths.push_back(path);
  }
  int32_t record = Alloc(kRecordHead + count * kFileSize);
  if (record == kAllocFailed) return;
  Set32(record, kMagic);
  Set32(record + 8, 0);
  Set32(record + 12, count);
  for (int32_t i = 0; i < count; i++) {
    const Source& file = g_files[static_cast<size_t>(i)];
    const platform::FileStamp& s = file.stamp;
    int32_t at = record + kRecordHead + i * kFileSize;
    Set32(at, paths[static_cast<size_t>(i)]);
    Set32(at + 4, file.kind);
    Set64(at + 8, static_cast<int64_t>(s.size));
    Set64(at + 16, static_cast<int64_t>(s.inode));
    Set64(at + 24, static_cast<int64_t>(s.device));
    Set64(at + 32, s.modifiedNs);
    Set64(at + 40, s.changedNs);
  }
  int32_t link = record + 8;
  for (const Variable& v : g_variables) {
    int32_t entry = NewVariable(v.name.c_str(), v.set ? v.value.c_str() : nullptr);
    if (!entry) return;
    Set32(link, entry);
    link = entry;
  }
  Set32(record + 4, GetSlot(kSlotArenaTop));
  Set32(kSourcesAnchor, record);
  g_files.clear();
  g_variables.clear();
}

bool Sources_Unchanged(std::string& why) {
  int32_t record = Record();
  if (!record) {
    why = "no record of its sources";
    return false;
  }
  g_quiet = true;
  struct Quiet {
    ~Quiet() { g_quiet = false; }
  } quiet;
  int32_t count = Get32(record + 12);
  for (int32_t i = 0; i < count; i++) {
    int32_t at = record + kRecordHead + i * kFileSize;
    const char* path = StringAt(Get32(at));
    if (!path) {
      why = "a damaged record of its sources";
      return false;
    }
    int32_t kind = Get32(at + 4);
    if (kind == 2) {
      if (!platform::IsReadableDirectory(path)) {
        why = std::string("gone: ") + path;
        return false;
      }
      continue;
    }
    platform::FileStamp was;
    was.exists = kind == 1;
    if (was.exists) {
      was.size = static_cast<uint64_t>(Get64(at + 8));
      was.inode = static_cast<uint64_t>(Get64(at + 16));
      was.device = static_cast<uint64_t>(Get64(at + 24));
      was.modifiedNs = Get64(at + 32);
      was.changedNs = Get64(at + 40);
    }
    if (!(platform::StampOf(path) == was)) {
      why = std::string("changed: ") + path;
      return false;
    }
  }
  int32_t entry = Get32(record + 8);
  for (int32_t steps = 0; entry && steps < kMaxVariables; steps++, entry = Get32(entry)) {
    const char* name = StringAt(entry + 8);
    int32_t stored = Get32(entry + 4);
    const char* was = stored ? StringAt(stored) : nullptr;
    if (!name || (stored && !was)) {
      why = "a damaged record of its sources";
      return false;
    }
    const char* now = platform::GetEnv(name);
    if ((now == nullptr) != (was == nullptr) || (now && strcmp(now, was) != 0)) {
      why = std::string("another value of the environment variable ") + name;
      return false;
    }
  }
  if (entry) {
    why = "a damaged record of its sources";
    return false;
  }
  return true;
}

int32_t Sources_ArenaTop() {
  int32_t record = Record();
  return record ? Get32(record + 4) : -1;
}

}  // namespace tns
