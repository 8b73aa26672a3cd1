// Linked records of the shared cache: move-to-front lists, chained hash tables, and the answer
// tables of the search.  Every change runs with the cache mutex held; answer tables are also read
// without it.
#include <strings.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "tns.h"

namespace tns {

namespace {

// Eight ASCII bytes (little-endian in `x`, the first lowest), upper-cased, as the sum of each
// times 2 to the power of the bytes after it: what eight steps of the doubling sum below add.
uint64_t EightBytes(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t lower = (x + 0x1F * kOnes) & ~(x + 0x05 * kOnes) & (0x80 * kOnes);  // 'a' to 'z'
  x -= lower >> 2;
  x = ((x & 0x00FF00FF00FF00FFu) << 1) + ((x >> 8) & 0x00FF00FF00FF00FFu);
  x = ((x & 0x0000FFFF0000FFFFu) << 2) + ((x >> 16) & 0x0000FFFF0000FFFFu);
  return ((x & 0xFFFFFFFFu) << 4) + (x >> 32);
}

}  // namespace

uint32_t HashBytes(const char* name, size_t length, uint32_t buckets) {
  if (buckets == 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  const unsigned char* const end = p + length;
  uint32_t h = 0;
  // Over ASCII bytes the sum below stays under 2^62 for 30 bytes after a remainder (it starts
  // under 2^31 and at most doubles a byte, plus less than 128), so its remainder is taken once
  // every 24 or 30 bytes from a 64-bit sum instead of once a byte: the same value, without a
  // division a byte.  Eight bytes at a time while they are all ASCII.
  if (buckets <= 0x7FFFFF00u) {
    uint64_t wide = 0;
    if constexpr (std::endian::native == std::endian::little) {
      for (int blocks = 0; end - p >= 8; p += 8) {
        uint64_t x;
        memcpy(&x, p, 8);
        if (x & 0x8080808080808080u) break;
        wide = (wide << 8) + EightBytes(x);
        if (++blocks == 3) {
          wide %= buckets;
          blocks = 0;
        }
      }
      wide %= buckets;
    }
    while (p < end) {
      const unsigned char* stop = end - p > 30 ? p + 30 : end;
      for (; p < stop && *p < 128; p++) {
        unsigned c = *p;
        if (c - 'a' < 26u) c -= 'a' - 'A';
        wide = 2 * wide + c;
      }
      wide %= buckets;
      if (p < stop) break;  // a byte of 128 or more: the rest goes byte by byte
    }
    h = static_cast<uint32_t>(wide);
  }
  for (; p < end; p++) {
    int c = static_cast<signed char>(*p);  // bytes of 128 or more count as negative
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    h = (static_cast<uint32_t>(c) + 2 * h) % buckets;
  }
  return h;
}

uint32_t Hash(const char* name, uint32_t buckets) { return HashBytes(name, strlen(name), buckets); }

const char* EntryName(int32_t entry) { return entry > 0 ? StringAt(entry + kEntryName) : nullptr; }

static bool NameIs(int32_t entry, const char* name) { return entry > 0 && NameAtIs(entry + kEntryName, name); }

static int32_t NewEntry(const char* name, int32_t next, int32_t value) {
  size_t length = strlen(name);
  if (length > static_cast<size_t>(kArenaLimit)) return 0;
  int32_t entry = Alloc(static_cast<int32_t>(length + 12));
  if (entry == kAllocFailed) return 0;
  Set32(entry + kEntryNext, next);
  Set32(entry + kEntryValue, value);
  memcpy(At(entry + kEntryName, length + 1), name, length + 1);
  return entry;
}

int32_t NewList(const char* name) { return NewEntry(name, 0, 0); }

int32_t Next(int32_t entry) { return entry > 0 ? Get32(entry + kEntryNext) : 0; }

int32_t ListFirst(int32_t head) { return Next(head); }

int32_t ListInsert(int32_t head, const char* name, int32_t value) {
  if (head <= 0) return 0;
  int32_t first = Next(head);
  int32_t entry = first;
  if (!first || !NameIs(first, name)) {
    entry = NewEntry(name, first, value);
    if (!entry) return 0;
    Set32(head + kEntryNext, entry);
    Set32(head + kEntryValue, Get32(head + kEntryValue) + 1);
  }
  SetEntryValue(entry, value);
  return entry;
}

int32_t ListLookup(int32_t head, const char* name) {
  if (head <= 0) return 0;
  int32_t previous = head;
  // A corrupt chain could loop: never walk more entries than the arena could hold.
  for (int32_t entry = Next(head), steps = 0; entry && steps < kArenaLimit / 12; entry = Next(entry), steps++) {
    if (NameIs(entry, name)) {
      if (previous != head) {
        Set32(previous + kEntryNext, Next(entry));
        Set32(entry + kEntryNext, Next(head));
        Set32(head + kEntryNext, entry);
      }
      return EntryValue(entry);
    }
    previous = entry;
  }
  return 0;
}

int32_t ListAppend(int32_t list, const char* name, int32_t value) {
  int32_t entry = NewEntry(name, 0, value);
  if (!entry) return list;
  if (list <= 0) return entry;
  int32_t last = list;
  for (int32_t steps = 0; Next(last) && steps < kArenaLimit / 12; steps++) last = Next(last);
  Set32(last + kEntryNext, entry);
  return list;
}

static int32_t Buckets(int32_t table) {
  int32_t n = Get32(table);
  return (table > 0 && n > 0 && At(table, 4 * static_cast<size_t>(n) + 8)) ? n : 0;
}

static int32_t BucketSlot(int32_t table, const char* name) {
  int32_t n = Buckets(table);
  if (!n) return 0;
  return table + 4 + 4 * static_cast<int32_t>(Hash(name, static_cast<uint32_t>(n)));
}

int32_t NewTable(int32_t buckets) {
  if (buckets <= 0 || buckets > kArenaLimit / 4) return 0;
  int32_t table = Alloc(4 * buckets + 8);
  if (table == kAllocFailed) return 0;
  memset(At(table, 4 * static_cast<size_t>(buckets) + 8), 0, 4 * static_cast<size_t>(buckets) + 8);
  Set32(table, buckets);
  return table;
}

void TableAdd(int32_t table, const char* name, int32_t value) {
  int32_t slot = BucketSlot(table, name);
  if (!slot) return;
  int32_t entry = NewEntry(name, 0, value);
  if (!entry) return;
  int32_t link = slot;  // the word that will name the new entry
  for (int32_t steps = 0; Get32(link) && steps < kArenaLimit / 12; steps++) link = Get32(link) + kEntryNext;
  Set32(link, entry);
}

int32_t TablePush(int32_t table, const char* name, int32_t value) {
  int32_t slot = BucketSlot(table, name);
  if (!slot) return 0;
  int32_t entry = NewEntry(name, Get32(slot), value);
  if (entry) Set32(slot, entry);
  return (slot - table - 4) / 4;
}

int32_t TableGet(int32_t table, const char* name) {
  int32_t slot = BucketSlot(table, name);
  if (!slot) return 0;
  for (int32_t entry = Get32(slot), steps = 0; entry && steps < kArenaLimit / 12; entry = Next(entry), steps++)
    if (NameIs(entry, name)) return EntryValue(entry);
  return 0;
}

}  // namespace tns

// ---- answer tables ----------------------------------------------------------------------------

namespace tns {

namespace {

constexpr int32_t kTableBuckets = 0, kTableCount = 4, kTableNewest = 8, kTableFirstBucket = 12;
constexpr int32_t kMaxAnswerBuckets = 1 << 20;

// FNV-1a over the name with ASCII letters folded: names compare without regard to case.
uint32_t AnswerHash(const char* name) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) {
    unsigned c = *p;
    if (c - 'A' < 26u) c += 'a' - 'A';
    h = (h ^ c) * 16777619u;
  }
  return h;
}

// The bucket count of a table whose words all lie in the mapping, else 0.
int32_t AnswerBuckets(int32_t table) {
  int32_t n = table > 0 ? Get32(table + kTableBuckets) : 0;
  if (n <= 0 || n > kMaxAnswerBuckets || (n & (n - 1)) || !At(table, kTableFirstBucket + 4 * static_cast<size_t>(n)))
    return 0;
  return n;
}

inline int32_t Load32(int32_t offset) {
  const char* p = At(offset, 4);
  if (!p || (offset & 3)) return p ? Get32(offset) : 0;
  return __atomic_load_n(reinterpret_cast<const int32_t*>(p), __ATOMIC_ACQUIRE);
}
// A store that readers without the mutex see whole, after everything written before it.
inline void Publish32(int32_t offset, int32_t value) {
  char* p = At(offset, 4);
  if (!p) return;
  if (offset & 3) Set32(offset, value);
  else __atomic_store_n(reinterpret_cast<int32_t*>(p), value, __ATOMIC_RELEASE);
}

// Room for n bytes at a multiple of 4, so that the words of a record can be stored whole.
int32_t AllocWords(int32_t n) {
  int32_t top = GetSlot(kSlotArenaTop);
  if ((top & 3) && Alloc(4 - (top & 3)) == kAllocFailed) return kAllocFailed;
  return Alloc((n + 3) & ~3);
}

int32_t FindAnswer(int32_t table, const char* name, uint32_t hash) {
  int32_t n = AnswerBuckets(table);
  if (!n) return 0;
  int32_t entry = Load32(table + kTableFirstBucket + 4 * static_cast<int32_t>(hash & static_cast<uint32_t>(n - 1)));
  for (int32_t steps = 0; entry > 0 && steps < kArenaLimit / 20; entry = Load32(entry + kEntryNext), steps++)
    if (static_cast<uint32_t>(Get32(entry + 12)) == hash && NameAtIs(entry + kAnswerName, name)) return entry;
  return 0;
}

// Writes an entry and links it in front of its chain and of the table's list.
bool LinkAnswer(int32_t table, const char* name, uint32_t hash, int32_t value) {
  int32_t n = AnswerBuckets(table);
  if (!n) return false;
  size_t length = strlen(name);
  if (length > static_cast<size_t>(kArenaLimit)) return false;
  int32_t entry = AllocWords(static_cast<int32_t>(kAnswerName + length + 1));
  if (entry == kAllocFailed) return false;
  int32_t slot = table + kTableFirstBucket + 4 * static_cast<int32_t>(hash & static_cast<uint32_t>(n - 1));
  Set32(entry + kEntryNext, Get32(slot));
  Set32(entry + kEntryValue, value);
  Set32(entry + kAnswerOlder, Get32(table + kTableNewest));
  Set32(entry + 12, static_cast<int32_t>(hash));
  memcpy(At(entry + kAnswerName, length + 1), name, length + 1);
  Publish32(table + kTableNewest, entry);
  Publish32(slot, entry);
  Set32(table + kTableCount, Get32(table + kTableCount) + 1);
  return true;
}

}  // namespace

int32_t NewAnswerTable(int32_t buckets) {
  if (buckets <= 0 || buckets > kMaxAnswerBuckets || (buckets & (buckets - 1))) return 0;
  int32_t table = AllocWords(kTableFirstBucket + 4 * buckets);
  if (table == kAllocFailed) return 0;
  memset(At(table, kTableFirstBucket + 4 * static_cast<size_t>(buckets)), 0, kTableFirstBucket + 4 * static_cast<size_t>(buckets));
  Set32(table + kTableBuckets, buckets);
  return table;
}

int32_t AnswerGet(int32_t table, const char* name) {
  int32_t entry = name ? FindAnswer(table, name, AnswerHash(name)) : 0;
  return entry ? Load32(entry + kEntryValue) : 0;
}

bool AnswerPut(int32_t tableWord, const char* name, int32_t value) {
  if (!name) return false;
  int32_t table = Get32(tableWord);
  const uint32_t hash = AnswerHash(name);
  if (int32_t entry = FindAnswer(table, name, hash)) {
    Publish32(entry + kEntryValue, value);
    return true;
  }
  int32_t n = AnswerBuckets(table);
  if (!n) return false;
  // Beyond two entries a bucket the table is copied into one of four times the buckets, oldest
  // entry first so that the list keeps its order, and put in place by one store.
  if (Get32(table + kTableCount) >= 2 * n && n < kMaxAnswerBuckets) {
    std::vector<int32_t> entries;
    for (int32_t e = AnswerNewest(table); e && entries.size() < static_cast<size_t>(kArenaLimit / 20); e = AnswerOlder(e))
      entries.push_back(e);
    int32_t grown = NewAnswerTable(std::min(4 * n, kMaxAnswerBuckets));
    bool whole = grown != 0;
    for (auto it = entries.rbegin(); whole && it != entries.rend(); ++it) {
      const char* own = AnswerName(*it);
      whole = own && LinkAnswer(grown, own, static_cast<uint32_t>(Get32(*it + 12)), Get32(*it + kEntryValue));
    }
    if (whole) {
      Publish32(tableWord, grown);
      table = grown;
    }
  }
  return LinkAnswer(table, name, hash, value);
}

int32_t AnswerNewest(int32_t table) { return AnswerBuckets(table) ? Get32(table + kTableNewest) : 0; }
int32_t AnswerOlder(int32_t entry) { return entry > 0 ? Get32(entry + kAnswerOlder) : 0; }
const char* AnswerName(int32_t entry) { return entry > 0 ? StringAt(entry + kAnswerName) : nullptr; }

}  // namespace tns
