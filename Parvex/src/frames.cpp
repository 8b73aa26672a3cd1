// The frame registry, the string pool and the other fixed blocks.
//
// A frame entry (24 bytes, 128 entries):
//   u16 atom of the frame's name (0 = free, and the end of the used entries), u16 unused,
//   u32 process id of the registering process, u64 window (0 after its owner detached),
//   u64 start time of the registering process (clock ticks since boot).
// A window is live while the process that registered it runs with the same start time; the
// start time takes the place of the window class, so a reused process id is not taken for it.
// Atoms: 1-based indexes into the atom table that follows the block (64-byte names).
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/system.h"
#include "tns.h"

namespace tns {

namespace {

constexpr int32_t kFrameAtom = 0;
constexpr int32_t kFramePid = 4;
constexpr int32_t kFrameWindow = 8;
constexpr int32_t kFrameStart = 16;

int32_t FrameEntry(int i) { return GetSlot(kSlotFrames) + i * kFrameEntrySize; }
int32_t AtomTable() { return GetSlot(kSlotFrames) + kFrameBlockSize; }

bool BlocksValid() {
  return GetSlot(kSlotFrames) > 0 && At(GetSlot(kSlotFrames), kFrameBlockSize + kAtomCount * kAtomSize);
}

uint16_t EntryAtom(int i) {
  uint16_t atom = 0;
  if (const char* p = At(FrameEntry(i) + kFrameAtom, 2)) memcpy(&atom, p, 2);
  return atom;
}

uint64_t Get64(int32_t offset) {
  uint64_t value = 0;
  if (const char* p = At(offset, 8)) memcpy(&value, p, 8);
  return value;
}

void Set64(int32_t offset, uint64_t value) {
  if (char* p = At(offset, 8)) memcpy(p, &value, 8);
}

const char* AtomText(uint16_t atom) {
  if (atom == 0 || atom > kAtomCount) return nullptr;
  char* text = At(AtomTable() + (atom - 1) * kAtomSize, kAtomSize);
  if (!text) return nullptr;
  text[kAtomSize - 1] = 0;
  return text;
}

// The atom of a name, made when `add` is set; 0 when absent, too long or the table is full.
uint16_t FindAtom(const char* name, bool add) {
  if (!name || !*name || strlen(name) >= static_cast<size_t>(kAtomSize)) return 0;
  for (uint16_t atom = 1; atom <= kAtomCount; atom++) {
    const char* text = AtomText(atom);
    if (!text) return 0;
    if (!*text) {
      if (!add) return 0;
      memcpy(At(AtomTable() + (atom - 1) * kAtomSize, kAtomSize), name, strlen(name) + 1);
      return atom;
    }
    if (strcasecmp(text, name) == 0) return atom;
  }
  return 0;
}

bool EntryLive(int i) {
  int32_t entry = FrameEntry(i);
  if (Get64(entry + kFrameWindow) == 0) return false;
  return platform::ProcessAlive(Get32(entry + kFramePid), Get64(entry + kFrameStart));
}

}  // namespace

void InitFrames() {
  SetSlot(kSlotFrameSize, kFrameBlockSize);
  int32_t frames = Alloc(kFrameBlockSize + kAtomCount * kAtomSize);
  if (frames != kAllocFailed) {
    memset(At(frames, kFrameBlockSize + kAtomCount * kAtomSize), 0, kFrameBlockSize + kAtomCount * kAtomSize);
    SetSlot(kSlotFrames, frames);
  }
  int32_t tracking = Alloc(kConsoleTrackingSize);
  if (tracking != kAllocFailed) {
    memset(At(tracking, kConsoleTrackingSize), 0, kConsoleTrackingSize);
    SetSlot(kSlotConsoleTracking, tracking);
  }
  SetSlot(kSlotImageIndexSize, kImageIndexSize);
  int32_t images = Alloc(kImageIndexSize);
  if (images != kAllocFailed) {
    memset(At(images, kImageIndexSize), 0, kImageIndexSize);
    SetSlot(kSlotImageIndex, images);
  }
}

}  // namespace tns

using namespace tns;

extern "C" {

const char* TNSINIFile(int which) {
  if (which == 0) return g_process.commonIni;
  if (which == 1) return g_process.userIni;
  return nullptr;
}

int RegisterFrame(const char* name, TNSWindow window) {
  return tns::Guarded("RegisterFrame", 0, [&] {
    if (!g_process.base || !name) return 0;
    CacheLock lock;
    if (!BlocksValid()) return 0;
    uint16_t atom = FindAtom(name, true);
    if (!atom) return 0;
    for (int i = 0; i < kFrameCount; i++) {
      uint16_t own = EntryAtom(i);
      if (own != 0 && own != atom) continue;
      int32_t entry = FrameEntry(i);
      memcpy(At(entry + kFrameAtom, 2), &atom, 2);
      int pid = platform::CurrentProcessId();
      Set32(entry + kFramePid, pid);
      Set64(entry + kFrameWindow, window);
      if (window) Set64(entry + kFrameStart, platform::ProcessStartTime(pid));
      return 1;
    }
    return 0;
  });
}

TNSWindow FindFrame(const char* name) {
  return tns::Guarded("FindFrame", TNSWindow{0}, [&]() -> TNSWindow {
    if (!g_process.base || !name) return 0;
    CacheLock lock;
    if (!BlocksValid()) return 0;
    uint16_t atom = FindAtom(name, false);
    if (!atom) return 0;
    for (int i = 0; i < kFrameCount; i++) {
      uint16_t own = EntryAtom(i);
      if (own == 0) break;
      if (own != atom) continue;
      return EntryLive(i) ? Get64(FrameEntry(i) + kFrameWindow) : 0;
    }
    return 0;
  });
}

int FrameList(char* buffer, unsigned size) {
  return tns::Guarded("FrameList", 0, [&] {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!g_process.base) return 0;
    CacheLock lock;
    if (!BlocksValid()) return 0;
    unsigned used = 0;
    for (int i = 0; i < kFrameCount; i++) {
      uint16_t atom = EntryAtom(i);
      if (atom == 0) break;
      if (!EntryLive(i)) continue;
      const char* name = AtomText(atom);
      if (!name) continue;
      size_t length = strlen(name);
      if (used + length + 2 > size) break;  // the name, its zero and the final empty name
      memcpy(buffer + used, name, length + 1);
      used += static_cast<unsigned>(length + 1);
    }
    buffer[used] = 0;
    return static_cast<int>(used);
  });
}

int TNSAddToPool(const char* text) {
  return tns::Guarded("TNSAddToPool", 0, [&] {
    if (!g_process.base || !text) return 0;
    CacheLock lock;
    size_t length = strlen(text);
    int32_t top = GetSlot(kSlotPoolTop);
    if (length >= static_cast<size_t>(kArenaLimit) ||
        static_cast<int64_t>(GetSlot(kSlotArenaTop)) + static_cast<int64_t>(length) + 1 >= top ||
        !At(top - static_cast<int32_t>(length) - 1, length + 1)) {
      Log("ERROR: too few shared memmory, extend it.", nullptr);
      return 0;
    }
    top -= static_cast<int32_t>(length + 1);
    memcpy(At(top, length + 1), text, length + 1);
    SetSlot(kSlotPoolTop, top);
    return static_cast<int>(length);
  });
}

char* TNSGetPool(void) {
  if (!g_process.base) return nullptr;
  return At(GetSlot(kSlotPoolTop));
}

void TNSClearPool(void) {
  tns::Guarded("TNSClearPool", [&] {
    if (!g_process.base) return;
    CacheLock lock;
    int32_t limit = GetSlot(kSlotArenaLimit);
    if (!At(limit - 1)) return;
    SetSlot(kSlotPoolTop, limit - 1);
    *At(limit - 1) = 0;
  });
}

void TNSDeinstallPooledFonts(void) {}

void* TNSGetConsoleTracking(void) {
  if (!g_process.base) return nullptr;
  return At(GetSlot(kSlotConsoleTracking), kConsoleTrackingSize);
}

int TNSImageCacheIndexPool(void** block, int* size) {
  if (block) *block = g_process.base ? At(GetSlot(kSlotImageIndex), kImageIndexSize) : nullptr;
  if (size) *size = kImageIndexSize;
  return 1;
}

}
