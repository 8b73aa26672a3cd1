// Process attach and detach, the names of the shared objects, the arena.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cachekey.h"
#include "platform/errtext.h"
#include "platform/msgbox.h"
#include "platform/system.h"
#include "tns.h"

namespace tns {

Process g_process;
ExportProbe g_exportProbe = nullptr;

namespace {

constexpr const char* kInitErrorCaption = "Varnel Parvex Initialization Error";
constexpr const char* kProfileSubfolder = "/Lgsigq HbV";
constexpr const char* kBareUserIni = "Varnel.INI";
// When the library cannot tell where it lies, every such installation shares these names.
constexpr const char* kFallbackKey = "000000000000000000000000";

void Box(const std::string& text, const char* caption, int icon) {
  platform::MessageBox(text.c_str(), caption, 0, 0, icon);
}

// The program's base name: after the last '/', up to the first '.'.
std::string ProgramBaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

// The common TEXMF.INI: the first one found walking up from the program's folder.
std::string FindCommonIni(const std::string& programPath) {
  std::string path = programPath;
  for (;;) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    std::string candidate = path.substr(0, slash + 1) + "TEXMF.INI";
    if (platform::FileExists(candidate)) return candidate;
    path.resize(slash);
  }
}

int32_t StoreString(const std::string& s) { return AllocString(s.c_str()); }

// Profile folder and user INI; returns the problem text of the copy, if any.
std::string SetUpUserIni() {
  std::string problem;
  std::string profile = platform::ProfileFolder();
  std::string userIni = kBareUserIni;
  if (!profile.empty()) {
    if (!platform::DirectoryExists(profile) && !platform::MakeDirectories(profile))
      Box(profile, "Parvex: initialization error - no profile directory", platform::IconWarning);
    SetSlot(kSlotProfile, StoreString(profile));
    std::string folder = profile + kProfileSubfolder;
    if (platform::DirectoryExists(folder) || platform::MakeDirectories(folder))
      userIni = folder + "/TEXMF.INI";
    else
      Box(folder, "Parvex: initialization error - can't create directory", platform::IconWarning);
  }
  if (!platform::FileExists(userIni)) {
    std::string shared = platform::SystemFolder() + "/Varnel.INI";
    char text[1024] = {};
    switch (platform::CopyFile(shared, userIni)) {
      case platform::CopyResult::Ok: break;
      case platform::CopyResult::NoSource:
        snprintf(text, sizeof text, "There is no shared profile `%s' to initialize user profile", shared.c_str());
        break;
      case platform::CopyResult::CannotRead:
        snprintf(text, sizeof text, "Can't read shared profile: %s", shared.c_str());
        break;
      case platform::CopyResult::CannotWrite:
        snprintf(text, sizeof text, "Can't write user profile: %s", userIni.c_str());
        break;
    }
    problem = text;
  }
  SetSlot(kSlotUserIni, StoreString(userIni));
  return problem;
}

// Builds the cache from nothing.  The layout version is written last, so that a process that
// dies part-way leaves a cache that the next user builds again.  Returns false when no
// TEXMF.INI can be found.
bool BuildCache() {
  SetSlot(kSlotVersion, 0);
  SetSlot(kSlotUserIni, 0);
  SetSlot(kSlotEnvRestore, -1);
  SetSlot(kSlotArenaTop, 0);
  SetSlot(kSlotArenaLimit, kArenaLimit);
  SetSlot(kSlotMsgIndex, 0);
  SetSlot(kSlotProfile, 0);
  SetSlot(kSlotPoolTop, kArenaLimit - 1);
  *At(kArenaLimit - 1) = 0;
  AllocString("MEM");  // offset 0 never names a record
  Set32(Alloc(4), 0);  // kSourcesAnchor: no record of the configuration's sources yet

  std::string problem = SetUpUserIni();

  std::string common = FindCommonIni(g_process.programPath);
  if (common.empty()) return false;
  SetSlot(kSlotCommonIni, StoreString(common));

  InitMessageStore();
  InitFrames();

  if (!problem.empty()) Log("There is problem: ", problem.c_str());
  SetSlot(kSlotArenaSaved, GetSlot(kSlotArenaTop));
  SetSlot(kSlotTrace, g_process.trace);
  g_process.commonIni = StringAt(GetSlot(kSlotCommonIni));
  Restart();
  SetSlot(kSlotVersion, kLayoutVersion);
  return true;
}

// The user INI and profile folder an attach would set up now (without making anything).
std::string ExpectedUserIni(std::string& profile) {
  profile = platform::ProfileFolder();
  if (profile.empty()) return kBareUserIni;
  std::string folder = profile + kProfileSubfolder;
  return platform::DirectoryExists(folder) ? folder + "/TEXMF.INI" : kBareUserIni;
}

// A cache that the last users left may grow by this much (search answers, formats of the
// sessions that kept it) before a lone attach builds it afresh.
constexpr int32_t kKeptGrowth = 1 << 20;

// Whether the cache that nobody else holds still is what building it now would make: the same
// INI files and databases, unchanged, and the same environment.  Any doubt answers no.
bool CacheStillValid(std::string& why) {
  int32_t top = GetSlot(kSlotArenaTop), saved = GetSlot(kSlotArenaSaved), poolTop = GetSlot(kSlotPoolTop);
  if (GetSlot(kSlotVersion) != kLayoutVersion || GetSlot(kSlotArenaLimit) != kArenaLimit || saved <= 0 ||
      saved > top || top >= poolTop || poolTop >= kArenaLimit) {
    why = "no complete cache";
    return false;
  }
  const char* common = StringAt(GetSlot(kSlotCommonIni));
  if (!common || FindCommonIni(g_process.programPath) != common) {
    why = "another common TEXMF.INI";
    return false;
  }
  std::string profile;
  std::string userIni = ExpectedUserIni(profile);
  const char* storedProfile = StringAt(GetSlot(kSlotProfile));
  const char* storedUser = StringAt(GetSlot(kSlotUserIni));
  if (!storedUser || userIni != storedUser || profile != (storedProfile ? storedProfile : "")) {
    why = "another user TEXMF.INI";
    return false;
  }
  // A missing user INI is made from the shared profile when there is one.
  if (!platform::FileExists(userIni) && platform::FileExists(platform::SystemFolder() + "/Varnel.INI")) {
    why = "a user TEXMF.INI to make";
    return false;
  }
  if (!Sources_Unchanged(why)) return false;
  int32_t built = Sources_ArenaTop();
  if (built < saved || top - built > kKeptGrowth) {
    why = "a cache grown too large";
    return false;
  }
  return true;
}

// Keeps the configuration and the databases of a valid cache; what the sessions before added on
// demand (the search formats with their answers) is dropped, to be made again as now.
bool KeepCache() {
  int32_t root = NewList("[root]");
  if (!root) return false;
  SetSlot(kSlotRootList, root);
  SetSlot(kSlotTrace, g_process.trace);
  return true;
}

void ReleaseAll() {
  platform::SharedMemory_Close(g_process.shm);
  g_process.base = nullptr;
  platform::UsersLock_Close(g_process.users);
}

}  // namespace

const char* StringAt(int64_t offset) {
  if (offset <= 0) return nullptr;
  const char* p = At(offset);
  if (!p) return nullptr;
  size_t room = kCacheSize - kHeaderSize - static_cast<size_t>(offset);
  return memchr(p, 0, room) ? p : nullptr;
}

namespace {

// The generation word made odd for the holder of the mutex; an odd word found here was left by a
// holder that died, and is moved on all the same.
void BeginChange() {
  uint32_t g = __atomic_load_n(GenerationWord(), __ATOMIC_RELAXED);
  __atomic_store_n(GenerationWord(), g + ((g & 1u) ? 2u : 1u), __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
}

}  // namespace

void Lock() {
  platform::NamedMutex_Lock(g_process.cacheMutex);
  if (g_process.cacheMutex.depth == 1 && g_process.base) BeginChange();
}

void Unlock() {
  if (g_process.cacheMutex.depth == 1 && g_process.base) {
    uint32_t g = __atomic_load_n(GenerationWord(), __ATOMIC_RELAXED);
    __atomic_store_n(GenerationWord(), (g | 1u) + 1u, __ATOMIC_RELEASE);
  }
  platform::NamedMutex_Unlock(g_process.cacheMutex);
}

int32_t Alloc(int32_t n) {
  int32_t top = GetSlot(kSlotArenaTop);
  int32_t poolTop = GetSlot(kSlotPoolTop);
  if (n < 0 || top < 0 || static_cast<int64_t>(top) + n >= poolTop || !At(top, static_cast<size_t>(n))) {
    Log("ERROR: too few shared memmory, extend it.", nullptr);
    return kAllocFailed;
  }
  SetSlot(kSlotArenaTop, top + n);
  return top;
}

int32_t AllocString(const char* s) {
  size_t length = strlen(s);
  if (length >= static_cast<size_t>(kArenaLimit)) return kAllocFailed;
  int32_t offset = Alloc(static_cast<int32_t>(length + 1));
  if (offset == kAllocFailed) return kAllocFailed;
  memcpy(At(offset, length + 1), s, length + 1);
  return offset;
}

std::string CacheKey(const std::string& libraryPath) { return platform::CacheKey(libraryPath); }

void ObjectNames(const std::string& key, char memory[64], char mutex[64], char download[64]) {
  snprintf(memory, 64, "Varnel-TeX Cache-Memory-%s", key.c_str());
  snprintf(mutex, 64, "Varnel-TeX Cache-Mutex-%s", key.c_str());
  snprintf(download, 64, "Varnel-TeX Download-Mutex-%s", key.c_str());
}

int ProcessAttach(const char* libraryPath, const char* programPath) {
  Process& p = g_process;
  if (p.attached) return 1;
  p.hasStderr = platform::HasStandardError();
  p.key = (libraryPath && *libraryPath) ? CacheKey(libraryPath) : kFallbackKey;
  ObjectNames(p.key, p.memoryName, p.mutexName, p.downloadName);
  p.notifier = nullptr;
  p.programPath = programPath ? programPath : "";

  std::string error;
  if (!platform::NamedMutex_Open(p.cacheMutex, p.mutexName, error)) {
    char text[512];
    snprintf(text, sizeof text, "ERROR [%s] in creating of MUTEX Name=`%s'", error.c_str(), p.mutexName);
    Box(text, kInitErrorCaption, platform::IconWarning);
    return 0;
  }
  Lock();

  // The users lock decides whether anybody else has the cache mapped; a cache whose users have
  // all gone is built afresh.
  std::string usersName = std::string(p.memoryName) + ".users";
  bool alone = platform::UsersLock_Open(p.users, usersName, error) && platform::UsersLock_TryAlone(p.users);
  Sources_Watch();
  bool kept = false;
  std::string why;
  if (alone) {
    // Nobody has it mapped: keep what the last users left when it is still valid, else start
    // from zeros (a failure shows in the mapping below).
    if (platform::SharedMemory_Open(p.shm, p.memoryName, kCacheSize, error)) {
      p.base = static_cast<char*>(p.shm.base);
      kept = !p.shm.created && CacheStillValid(why) && KeepCache();
      if (!kept) {
        platform::SharedMemory_Close(p.shm);
        p.base = nullptr;
      }
    }
    if (!kept) platform::RuntimeFile_Empty(p.memoryName, error);
  }
  if (!kept && !platform::SharedMemory_Open(p.shm, p.memoryName, kCacheSize, error)) {
    char text[512];
    snprintf(text, sizeof text, "ERROR [%s] in creating of Shared Memory Name=`%s', Size=%d", error.c_str(),
             p.memoryName, static_cast<int>(kCacheSize));
    ReleaseAll();
    Unlock();
    Box(text, kInitErrorCaption, platform::IconWarning);
    return 0;
  }
  p.base = static_cast<char*>(p.shm.base);
  BeginChange();  // the mutex was taken before the mapping was there
  platform::UsersLock_Share(p.users);

  std::string base = ProgramBaseName(p.programPath);
  snprintf(p.sections, sizeof p.sections, "%s", base.c_str());
  int strandel = strcasecmp(base.c_str(), "Strandel") == 0;
  p.autoMake[kModeSearch] = p.autoMake[kModeFind] = strandel;

  // A version of 0 in a mapping that others hold is a build that failed part-way.
  int32_t version = GetSlot(kSlotVersion);
  p.firstUser = !kept && (alone || version == 0);
  if (p.firstUser) {
    // Others hold the mapping: the generation word stays, for their reads without the mutex.
    if (!alone) memset(p.base, 0, kGenerationOffset);
    if (!BuildCache()) {
      ReleaseAll();
      Unlock();
      Box("Can't locate TEXMF.INI file.", kInitErrorCaption, platform::IconError);
      return 0;
    }
    if (!why.empty()) Log("INFO: The cache is built again: ", why.c_str());
  } else if (version == kLayoutVersion) {
    int32_t entry = GetSlot(kSlotEnvRestore);
    if (entry >= 0 && !platform::GetEnv("USERPROFILE")) {
      if (const char* text = StringAt(entry)) putenv(strdup(text));
    }
  }
  version = GetSlot(kSlotVersion);
  Unlock();
  if (version != kLayoutVersion) {
    ReleaseAll();
    Box("There is already running incompatible version of TNS", "Varnel Parvex Error", platform::IconError);
    return 0;
  }
  p.commonIni = StringAt(GetSlot(kSlotCommonIni));
  const char* user = StringAt(GetSlot(kSlotUserIni));
  p.userIni = user ? user : kBareUserIni;
  p.trace = GetSlot(kSlotTrace);
  p.attached = true;
  return 1;
}

void ProcessDetach() {
  Process& p = g_process;
  if (!p.attached) return;
  {
    CacheLock lock;
    int32_t frames = GetSlot(kSlotFrames);
    int pid = platform::CurrentProcessId();
    for (int i = 0; i < kFrameCount; i++) {
      int32_t entry = frames + i * kFrameEntrySize;
      if (Get32(entry + 4) == pid) {
        if (char* window = At(entry + 8, 8)) memset(window, 0, 8);
      }
    }
  }
  p.attached = false;
  ReleaseAll();
  platform::NamedMutex_Close(p.cacheMutex);
}

const char* NotifyState(const char* text) {
  if (g_process.notifier) g_process.notifier(text);
  return nullptr;
}

}  // namespace tns

extern "C" {

int DllEntryPoint(void*, unsigned, void*) { return 0; }

TNSStateNotifier TNSSetStateNotifier(TNSStateNotifier notifier) {
  tns::g_process.notifier = notifier;
  return notifier;
}

int TNSToolAttach(const char* libraryPath, const char* programPath) {
  return tns::Guarded("TNSToolAttach", 0, [&] { return tns::ProcessAttach(libraryPath, programPath); });
}

void TNSToolDetach(void) {
  tns::Guarded("TNSToolDetach", [] { tns::ProcessDetach(); });
}

int TNSToolIsFirstUser(void) { return tns::g_process.firstUser ? 1 : 0; }
void TNSToolLockCache(void) { tns::Guarded("TNSToolLockCache", [] { tns::Lock(); }); }
void TNSToolUnlockCache(void) { tns::Guarded("TNSToolUnlockCache", [] { tns::Unlock(); }); }
const char* TNSToolCacheKey(void) { return tns::g_process.key.c_str(); }

}
