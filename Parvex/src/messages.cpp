// The message store: the newest 1024 log lines of every program of the installation.
//
// Slot layout (105 bytes): bytes 0-2 colour (when byte 3 is 255), byte 3 the kind's low byte,
// bytes 4-104 the text (at most 100 characters and a zero).  The index names each slot's text
// (slot offset + 4); entry 0 is the newest, entry 1024 the slot the next message reuses.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tns.h"

namespace tns {

namespace {

constexpr int kIndexEntries = kMsgCapacity + 1;
// A split message gives each piece at least 100 - 50 text characters: a longer prefix is cut
// for the pieces, so that the split always makes progress.
constexpr size_t kMaxSplitPrefix = 50;

int32_t IndexEntry(int32_t index, int i) { return Get32(index + 4 * i); }

int32_t* Counter(int i) { return HeaderSlot(kSlotMsgCounters + i); }

void CountUp(int i) { __atomic_fetch_add(Counter(i), 1, __ATOMIC_RELAXED); }

// Stores one slot: prefix and as much of text as fits in kMsgLongest characters.
void StoreOne(const char* prefix, size_t prefixLength, const char* text, size_t textLength, int kind) {
  int32_t index = GetSlot(kSlotMsgIndex);
  if (!At(index, 4 * kIndexEntries)) return;
  int32_t reused = IndexEntry(index, kMsgCapacity);
  char* slotText = At(reused, kMsgLongest + 1);
  char* slotHead = At(reused - 4, 4);
  if (!slotText || !slotHead) return;
  slotHead[3] = 0;
  slotText[0] = 0;
  memmove(At(index + 4, 4 * kMsgCapacity), At(index, 4 * kMsgCapacity), 4 * kMsgCapacity);
  Set32(index, reused);
  int32_t held = std::min(GetSlot(kSlotMsgHeld) + 1, kMsgCapacity);
  SetSlot(kSlotMsgHeld, held);
  __atomic_store_n(Counter(0), held, __ATOMIC_RELAXED);

  size_t p = std::min(prefixLength, static_cast<size_t>(kMsgLongest));
  size_t t = std::min(textLength, kMsgLongest - p);
  memcpy(slotText, prefix, p);
  memcpy(slotText + p, text, t);
  slotText[p + t] = 0;

  if ((kind & 255) == 255) {
    slotHead[0] = static_cast<char>((kind >> 24) & 255);
    slotHead[1] = static_cast<char>((kind >> 16) & 255);
    slotHead[2] = static_cast<char>((kind >> 8) & 255);
    slotHead[3] = static_cast<char>(255);
  } else {
    slotHead[3] = static_cast<char>(kind & 255);
  }
  if (kind == 4) CountUp(2);
  if (kind == 5) CountUp(3);
  CountUp(1);
}

}  // namespace

void InitMessageStore() {
  SetSlot(kSlotMsgCapacity, kMsgCapacity);
  SetSlot(kSlotMsgLongest, kMsgLongest);
  int32_t index = Alloc(4 * kIndexEntries);
  int32_t slots = Alloc(kIndexEntries * kMsgSlotSize);
  if (index == kAllocFailed || slots == kAllocFailed) return;
  memset(At(slots, kIndexEntries * kMsgSlotSize), 0, kIndexEntries * kMsgSlotSize);
  for (int i = 0; i < kIndexEntries; i++) Set32(index + 4 * i, slots + i * kMsgSlotSize + 4);
  SetSlot(kSlotMsgHeld, 0);
  for (int i = 0; i < 4; i++) __atomic_store_n(Counter(i), 0, __ATOMIC_RELAXED);
  SetSlot(kSlotMsgIndex, index);
}

void StoreMessage(const char* prefix, const char* text, int kind) {
  if (!prefix) prefix = g_process.sections;
  if (!text) text = "";
  size_t prefixLength = strlen(prefix);
  size_t textLength = strlen(text);
  if (kind >= 256 && (kind & 255) != 255) {
    int pieceKind = kind & 255;
    if (prefixLength + textLength > static_cast<size_t>(kMsgLongest)) {
      prefixLength = std::min(prefixLength, kMaxSplitPrefix);
      while (prefixLength + textLength > static_cast<size_t>(kMsgLongest)) {
        size_t piece = kMsgLongest - prefixLength;
        StoreOne(prefix, prefixLength, text, piece, pieceKind);
        text += piece;
        textLength -= piece;
      }
    }
    StoreOne(prefix, prefixLength, text, textLength, pieceKind);
    return;
  }
  StoreOne(prefix, prefixLength, text, textLength, kind);
}

void Log(const char* text, const char* extra) {
  char prefix[kSectionListSize + 8];
  snprintf(prefix, sizeof prefix, "TNS-%s: ", g_process.sections);
  char message[1024];
  snprintf(message, sizeof message, "%s%s", text ? text : "", extra ? extra : "");
  CacheLock lock;
  if (!g_process.base || GetSlot(kSlotMsgIndex) == 0) return;
  StoreMessage(prefix, message, 257);
}

}  // namespace tns

extern "C" {

int TNSMessage(const char* prefix, const char* text, int kind) {
  return tns::Guarded("TNSMessage", 0, [&] {
    if (!tns::g_process.base) return 0;
    tns::CacheLock lock;
    if (tns::GetSlot(tns::kSlotMsgIndex) == 0) return 0;
    tns::StoreMessage(prefix, text, kind);
    return 1;
  });
}

int TNSGetMessages(char** out, int max) {
  return tns::Guarded("TNSGetMessages", 0, [&] {
    if (!tns::g_process.base || !out || max <= 0) return 0;
    tns::CacheLock lock;
    int32_t index = tns::GetSlot(tns::kSlotMsgIndex);
    if (!tns::At(index, 4 * (tns::kMsgCapacity + 1))) return 0;
    int held = std::clamp(tns::GetSlot(tns::kSlotMsgHeld), 0, tns::kMsgCapacity);
    int n = std::min(max, held);
    int filled = 0;
    for (int i = 0; i < n; i++) {
      char* text = tns::At(tns::Get32(index + 4 * i), tns::kMsgLongest + 1);
      if (!text || !tns::At(tns::Get32(index + 4 * i) - 4, 4)) break;
      text[tns::kMsgLongest] = 0;  // a damaged slot still ends inside itself
      out[filled++] = text;
    }
    return filled;
  });
}

int* TNSMsgInfo(void) {
  if (!tns::g_process.base) return nullptr;
  return tns::HeaderSlot(tns::kSlotMsgCounters);
}

}
