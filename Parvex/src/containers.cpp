// Linked records of the shared cache: move-to-front lists and chained hash tables.
// Every operation runs with the cache mutex held.
#include <strings.h>

#include "tns.h"

namespace tns {

uint32_t Hash(const char* name, uint32_t buckets) {
  if (buckets == 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  uint32_t h = 0;
  // Over ASCII bytes the sum below never wraps in 32 bits, so its remainder can be taken once in
  // a while from a 64-bit sum instead of once a byte: the same value, without a division a byte.
  if (buckets <= 0x7FFFFF00u) {
    uint64_t wide = 0;
    for (; *p && *p < 128; p++) {
      unsigned c = *p;
      if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
      wide = 2 * wide + c;
      if (wide >= (uint64_t{1} << 62)) wide %= buckets;
    }
    h = static_cast<uint32_t>(wide % buckets);
  }
  for (; *p; p++) {
    int c = static_cast<signed char>(*p);  // bytes of 128 or more count as negative
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    h = (static_cast<uint32_t>(c) + 2 * h) % buckets;
  }
  return h;
}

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
