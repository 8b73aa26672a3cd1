// Name ids: arithmetic ids for short names and Unicode glyph names, a pool for all others.
//
// The pool keeps its entries sorted by text with a first-byte index, as tools that list it expect.
// Lookups go through a hash of the texts instead of the binary search, and the text of a pool id
// comes from a table indexed by id (pool ids are handed out one after another), so neither the
// scanner nor the printers pay for a search.  A new name is appended after the sorted entries;
// the next reader of the sorted order sorts those appended and merges them in, so that interning
// costs the same with 100 names in the pool as with 128000.  Copies of texts are cut from large tagged blocks
// rather than taking one entry of the live-block table each.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "pskernel/pskernel.h"

namespace {

struct PoolEntry {
  uint32_t id;
  const char* text;
};

// The hash table of ids: a power of two, at least twice the names held, from a first size that
// a document's run mostly keeps to (each page of the table the texts reach costs the process a
// fault) up to one above twice the pool's limit.
constexpr size_t kFirstHashSize = 32768;
constexpr size_t kLastHashSize = 262144;
static_assert(kLastHashSize >= 2 * PS_NAMEPOOL_SIZE, "the last table holds the whole pool");
constexpr size_t kArenaSize = 65536;
constexpr size_t kOwnBlock = 16384;   // a longer text gets a block of its own

struct NamePool {
  PoolEntry* entries = nullptr;  // [0, sorted) sorted by text, unsigned byte order; then appended
  int count = 0;
  int sorted = 0;
  uint32_t last = PS_NAME_UNI_LAST;
  uint32_t index[257] = {};      // index[c]: sorted entries whose first byte is below c
  const char** texts = nullptr;  // by id - PS_NAME_POOL_FIRST
  uint32_t* lengths = nullptr;
  uint32_t* hash = nullptr;      // ids, 0 empty
  size_t hashSize = 0;
  char* arena = nullptr;
  size_t arenaLeft = 0;
  bool broken = false;           // the first allocation failed
};

NamePool g_pool;
char g_idText[16];
unsigned char g_cvnText[65536];

bool IsUpperHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool InLetterRange(unsigned char c) { return c >= 'A' && c <= 'z'; }

uint32_t ArithmeticId(const unsigned char* t, size_t n) {
  if (n == 1 && InLetterRange(t[0])) return t[0] - 64u;
  if (n == 2 && InLetterRange(t[0]) && InLetterRange(t[1])) return (t[0] - 64u) * 58u + (t[1] - 64u);
  if (n == 7 && t[0] == 'u' && t[1] == 'n' && t[2] == 'i') {
    uint32_t value = 0;
    for (int i = 3; i < 7; i++) {
      if (!IsUpperHex(t[i])) return 0;
      value = value * 16 + static_cast<uint32_t>(t[i] <= '9' ? t[i] - '0' : t[i] - 'A' + 10);
    }
    return PS_NAME_UNI_FIRST + value;
  }
  return 0;
}

// Writes the text of an arithmetic id (0 included, as "@").
void ArithmeticText(uint32_t id, char* out) {
  if (id < PS_NAME_TWO_FIRST) {
    out[0] = static_cast<char>(id + 64);
    out[1] = 0;
  } else if (id < PS_NAME_UNI_FIRST) {
    out[0] = static_cast<char>((id - 1) / 58 + 64);
    out[1] = static_cast<char>((id - 1) % 58 + 1 + 64);
    out[2] = 0;
  } else {
    snprintf(out, 16, "uni%04X", (id - PS_NAME_UNI_FIRST) & 0xFFFFu);
  }
}

uint64_t Load64(const unsigned char* t) {
  uint64_t w;
  memcpy(&w, t, 8);
  return w;
}

uint32_t Load32(const unsigned char* t) {
  uint32_t w;
  memcpy(&w, t, 4);
  return w;
}

// Eight bytes a step, then four, then one; the high half of each product folded back in.
uint32_t HashText(const unsigned char* t, size_t n) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = n * kMul;
  for (; n >= 8; t += 8, n -= 8) {
    h = (h ^ Load64(t)) * kMul;
    h ^= h >> 29;
  }
  if (n >= 4) {
    h = (h ^ Load32(t)) * kMul;
    h ^= h >> 29;
    t += 4;
    n -= 4;
  }
  for (; n; t++, n--) h = (h ^ *t) * kMul;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// memcmp(a, b, n) == 0 by words, the last of which may overlap the one before (no call, so that
// the probe loop keeps to few registers).
bool SameText(const unsigned char* a, const char* bText, size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(bText);
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (Load64(a + i) != Load64(b + i)) return false;
    return Load64(a + n - 8) == Load64(b + n - 8);
  }
  if (n >= 4) return Load32(a) == Load32(b) && Load32(a + n - 4) == Load32(b + n - 4);
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

bool MakePool() {
  if (g_pool.entries) return true;
  if (g_pool.broken) return false;
  g_pool.entries = static_cast<PoolEntry*>(xmalloc(sizeof(PoolEntry) * PS_NAMEPOOL_SIZE, "PSNamePool"));
  g_pool.texts = static_cast<const char**>(xmalloc(sizeof(char*) * PS_NAMEPOOL_SIZE, "PSNamePool"));
  g_pool.lengths = static_cast<uint32_t*>(xmalloc(sizeof(uint32_t) * PS_NAMEPOOL_SIZE, "PSNamePool"));
  g_pool.hash = static_cast<uint32_t*>(xmalloc(sizeof(uint32_t) * kFirstHashSize, "PSNamePool"));
  g_pool.hashSize = kFirstHashSize;
  if (!g_pool.entries || !g_pool.texts || !g_pool.lengths || !g_pool.hash) {
    g_pool.broken = true;
    g_pool.entries = nullptr;
    PS_message("ERROR: ", "Name Pool cannot be allocated");
    return false;
  }
  return true;
}

const char* PoolText(uint32_t id) { return g_pool.texts[id - PS_NAME_POOL_FIRST]; }

// The hash slot holding the text's id, or the empty slot where it belongs.
size_t HashSlot(const unsigned char* t, size_t n) {
  size_t mask = g_pool.hashSize - 1;
  for (size_t i = HashText(t, n) & mask;; i = (i + 1) & mask) {
    uint32_t id = g_pool.hash[i];
    if (!id) return i;
    size_t k = id - PS_NAME_POOL_FIRST;
    if (g_pool.lengths[k] == n && SameText(t, g_pool.texts[k], n)) return i;
  }
}

// A table twice the size with every id of the pool in it; false (the table as it was) when the
// memory cannot be had.
bool GrowHash() {
  const size_t size = g_pool.hashSize * 2;
  auto* hash = static_cast<uint32_t*>(xmalloc(sizeof(uint32_t) * size, "PSNamePool"));
  if (!hash) return false;
  const size_t mask = size - 1;
  for (int e = 0; e < g_pool.count; e++) {
    const uint32_t id = g_pool.entries[e].id;
    const size_t k = id - PS_NAME_POOL_FIRST;
    size_t i = HashText(reinterpret_cast<const unsigned char*>(g_pool.texts[k]), g_pool.lengths[k]) & mask;
    while (hash[i]) i = (i + 1) & mask;
    hash[i] = id;
  }
  xfree(g_pool.hash, "PSNamePool");
  g_pool.hash = hash;
  g_pool.hashSize = size;
  return true;
}

int CompareText(const unsigned char* a, size_t an, const char* b, size_t bn) {
  int c = memcmp(a, b, an < bn ? an : bn);
  if (c) return c;
  return an < bn ? -1 : an > bn ? 1 : 0;
}

const char* CopyText(const unsigned char* t, size_t n) {
  if (n + 1 > kOwnBlock) {
    char* own = static_cast<char*>(xmalloc(n + 1, "PSNamePool"));
    if (own) memcpy(own, t, n);
    return own;
  }
  if (g_pool.arenaLeft < n + 1) {
    g_pool.arena = static_cast<char*>(xmalloc(kArenaSize, "PSNamePool"));
    g_pool.arenaLeft = g_pool.arena ? kArenaSize : 0;
    if (!g_pool.arena) return nullptr;
  }
  char* copy = g_pool.arena;
  memcpy(copy, t, n);
  copy[n] = 0;
  g_pool.arena += n + 1;
  g_pool.arenaLeft -= n + 1;
  return copy;
}

// Looks the text up in the pool and, unless mode is negative, adds it.  keep: the text is the
// caller's NUL-terminated static text (mode 0 of PS_name).
uint32_t Intern(const unsigned char* t, size_t n, int mode, bool keep) {
  if (n == 0) return 0;
  uint32_t arithmetic = ArithmeticId(t, n);
  if (arithmetic) return arithmetic;
  if (!MakePool()) return 0;
  size_t slot = HashSlot(t, n);
  if (g_pool.hash[slot]) return g_pool.hash[slot];
  if (mode < 0) return static_cast<uint32_t>(mode);
  if (g_pool.count >= static_cast<int>(PS_NAMEPOOL_SIZE)) {
    char text[256];
    snprintf(text, sizeof text, "%.*s", static_cast<int>(n < 200 ? n : 200), reinterpret_cast<const char*>(t));
    PS_message("ERROR: Name Pool overfull on: ", text);
    return 0;
  }
  // More than half the table full: a larger one (the slot is found again in it).
  if (static_cast<size_t>(g_pool.count + 1) * 2 > g_pool.hashSize) {
    if (g_pool.hashSize >= kLastHashSize || !GrowHash()) {
      if (static_cast<size_t>(g_pool.count + 1) >= g_pool.hashSize) return 0;  // never full: the probe must end
    } else {
      slot = HashSlot(t, n);
    }
  }
  const char* stored = keep ? reinterpret_cast<const char*>(t) : CopyText(t, n);
  if (!stored) return 0;
  uint32_t id = ++g_pool.last;
  g_pool.entries[g_pool.count] = {id, stored};
  g_pool.texts[id - PS_NAME_POOL_FIRST] = stored;
  g_pool.lengths[id - PS_NAME_POOL_FIRST] = static_cast<uint32_t>(n);
  g_pool.hash[slot] = id;
  g_pool.count++;
  return id;
}

bool EntryBefore(const PoolEntry& a, const PoolEntry& b) {
  size_t an = g_pool.lengths[a.id - PS_NAME_POOL_FIRST];
  size_t bn = g_pool.lengths[b.id - PS_NAME_POOL_FIRST];
  return CompareText(reinterpret_cast<const unsigned char*>(a.text), an, b.text, bn) < 0;
}

// Brings the appended entries into the sorted order and the first-byte index up to date.
void SortPool() {
  if (g_pool.sorted == g_pool.count) return;
  PoolEntry* e = g_pool.entries;
  std::sort(e + g_pool.sorted, e + g_pool.count, EntryBefore);
  std::inplace_merge(e, e + g_pool.sorted, e + g_pool.count, EntryBefore);
  g_pool.sorted = g_pool.count;
  int k = 0;
  for (unsigned c = 0; c <= 256; c++) {
    while (k < g_pool.count && static_cast<unsigned char>(e[k].text[0]) < c) k++;
    g_pool.index[c] = static_cast<uint32_t>(k);
  }
}

}  // namespace

uint32_t PS_name(const char* text, int mode) {
  if (!text) return 0;
  return Intern(reinterpret_cast<const unsigned char*>(text), strlen(text), mode, mode == 0);
}

uint32_t PS_namen(const char* text, size_t n, int mode) {
  if (!text) return 0;
  n = strnlen(text, n);
  return Intern(reinterpret_cast<const unsigned char*>(text), n, mode, false);
}

uint32_t PS_nametoken(const char* text, size_t n) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  // The common case first, without the call: a text the pool holds.
  if (n && g_pool.entries && !ArithmeticId(t, n)) {
    if (uint32_t id = g_pool.hash[HashSlot(t, n)]) return id;
  }
  return Intern(t, n, 1, false);
}

uint32_t PS_cvn(const PSObject* obj, int mode) {
  switch (PS_type(obj)) {
    case PS_STRING: {
      size_t n = obj->length;
      if (n && !obj->value.bytes) return 0;
      for (size_t i = 0; i < n; i++) {
        uint8_t b = obj->value.bytes[i];
        g_cvnText[i] = b ? b : 255;
      }
      return Intern(g_cvnText, n, mode < 0 ? mode : 1, false);
    }
    case PS_REAL: {
      char text[32];
      int n = Format_G(text, sizeof text, obj->value.r);
      return Intern(reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(n), mode < 0 ? mode : 1, false);
    }
    default:
      return 0;
  }
}

int PS_nametext(uint32_t id, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const char* text;
  char arithmetic[16];
  if (id == 0) {
    text = "";  // the empty name
  } else if (id <= PS_NAME_UNI_LAST) {
    ArithmeticText(id, arithmetic);
    text = arithmetic;
  } else if (g_pool.entries && id - PS_NAME_POOL_FIRST < static_cast<uint32_t>(g_pool.count)) {
    text = PoolText(id);
  } else {
    buffer[0] = 0;
    return 0;
  }
  snprintf(buffer, size, "%s", text);
  return 1;
}

const char* PS_namestring(uint32_t id) {
  if (id <= PS_NAME_UNI_LAST) {
    ArithmeticText(id, g_idText);
    return g_idText;
  }
  if (g_pool.entries && id - PS_NAME_POOL_FIRST < static_cast<uint32_t>(g_pool.count)) return PoolText(id);
  fprintf(stderr, "\nERROR: Unknown ID=%d, at PSNamePoolSize=%d\n", static_cast<int>(id), g_pool.count);
  return "*Unknown*";
}

int PS_namepoolcount(void) { return g_pool.count; }

const char* PS_namepoolentry(int i, uint32_t* id) {
  if (i < 0 || i >= g_pool.count) return nullptr;
  SortPool();
  if (id) *id = g_pool.entries[i].id;
  return g_pool.entries[i].text;
}

uint32_t PS_booleankey(int b) {
  static uint32_t ids[2];
  int k = b ? 1 : 0;
  if (!ids[k]) ids[k] = PS_name(k ? "booleantype\ttrue" : "booleantype\tfalse", 0);
  return ids[k];
}
