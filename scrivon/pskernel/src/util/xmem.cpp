// Tagged memory: every live block in one table, so that double and foreign frees are caught.
//
// The table keeps the layout the messages and tools describe (entries {pointer, size}, a free list
// threaded through the size fields of released entries).  Beside it an open-addressing hash from
// block address to entry index lets xfree find any block at once instead of walking the table from
// its newest entry; when the hash cannot grow, xfree falls back to that walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"

namespace {

struct LiveBlock {
  void* block;
  uint32_t size;  // a released entry holds the index of the next free one (0xFFFFFFFF: none)
};

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

LiveBlock g_table[XMEM_TABLE_SIZE];
int g_used = 0;                  // entries ever used
uint32_t g_freeHead = kNoEntry;  // most recently released entry
int g_live = 0;
size_t g_liveBytes = 0;

// Hash slots hold entry index + 1; 0 is an empty slot.  Linear probing, load kept below 1/2.
uint32_t* g_hash = nullptr;
size_t g_hashSize = 0;  // a power of two, or 0 before the first block
bool g_hashBroken = false;

size_t HashOf(const void* p, size_t mask) {
  uint64_t x = reinterpret_cast<uintptr_t>(p);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<size_t>(x) & mask;
}

void HashPut(uint32_t entry) {
  size_t mask = g_hashSize - 1;
  size_t i = HashOf(g_table[entry].block, mask);
  while (g_hash[i]) i = (i + 1) & mask;
  g_hash[i] = entry + 1;
}

bool HashGrow() {
  size_t size = g_hashSize ? g_hashSize * 2 : 4096;
  uint32_t* fresh = static_cast<uint32_t*>(calloc(size, sizeof(uint32_t)));
  if (!fresh) return false;
  uint32_t* old = g_hash;
  size_t oldSize = g_hashSize;
  g_hash = fresh;
  g_hashSize = size;
  for (size_t i = 0; i < oldSize; i++)
    if (old[i]) HashPut(old[i] - 1);
  free(old);
  return true;
}

// The hash slot of block, or g_hashSize when absent.
size_t HashFind(const void* block) {
  if (!g_hashSize) return 0;
  size_t mask = g_hashSize - 1;
  for (size_t i = HashOf(block, mask);; i = (i + 1) & mask) {
    uint32_t e = g_hash[i];
    if (!e) return g_hashSize;
    if (g_table[e - 1].block == block) return i;
  }
}

// Removes slot i, moving later members of its probe run back so that no run is broken.
void HashErase(size_t i) {
  size_t mask = g_hashSize - 1;
  g_hash[i] = 0;
  for (size_t j = (i + 1) & mask; g_hash[j]; j = (j + 1) & mask) {
    size_t home = HashOf(g_table[g_hash[j] - 1].block, mask);
    // The member at j may fill the hole at i when its home does not lie in (i, j].
    bool between = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
    if (!between) {
      g_hash[i] = g_hash[j];
      g_hash[j] = 0;
      i = j;
    }
  }
}

int LinearFind(const void* block) {
  for (int i = g_used - 1; i >= 0; i--)
    if (g_table[i].block == block) return i;
  return -1;
}

int FindEntry(const void* block) {
  if (g_hashBroken) return LinearFind(block);
  size_t slot = HashFind(block);
  return slot < g_hashSize ? static_cast<int>(g_hash[slot] - 1) : -1;
}

void Report(const char* prefix, const char* text) { PS_message(prefix, text); }

}  // namespace

void* xmalloc(size_t size, const char* tag) {
  if (!tag) tag = "";
  void* block = calloc(size ? size : 1, 1);
  if (!block) {
    char text[300];
    snprintf(text, sizeof text, "%zu for %s", size, tag);
    Report("ERROR: Out of memory on malloc of ", text);
    return nullptr;
  }
  uint32_t entry;
  if (g_freeHead != kNoEntry) {
    entry = g_freeHead;
    g_freeHead = g_table[entry].size;
  } else if (g_used < XMEM_TABLE_SIZE) {
    entry = static_cast<uint32_t>(g_used++);
  } else {
    Report("ERROR: Too many allocated memory for ", tag);
    return block;
  }
  g_table[entry].block = block;
  g_table[entry].size = static_cast<uint32_t>(size);
  g_live++;
  g_liveBytes += size;
  if (!g_hashBroken) {
    if (static_cast<size_t>(g_live) * 2 >= g_hashSize && !HashGrow()) {
      g_hashBroken = true;
    } else {
      HashPut(entry);
    }
  }
  return block;
}

void xfree(void* block, const char* tag) {
  if (!tag) tag = "";
  if (!block) {
    Report("ERROR: Try to deallocate NULL at ", tag);
    return;
  }
  int entry = FindEntry(block);
  if (entry < 0) {
    Report("ERROR: xfree can't find chunk in ", tag);
    return;
  }
  if (!g_hashBroken) HashErase(HashFind(block));
  g_liveBytes -= g_table[entry].size;
  g_live--;
  g_table[entry].block = nullptr;
  g_table[entry].size = g_freeHead;
  g_freeHead = static_cast<uint32_t>(entry);
  free(block);
}

char* xstrdup(const char* text) {
  size_t n = strlen(text) + 1;
  char* block = static_cast<char*>(xmalloc(n, text));
  if (!block) {
    Report("ERROR: Out of memory in strdup: ", text);
    return nullptr;
  }
  memcpy(block, text, n);
  return block;
}

int XMem_LiveBlocks(void) { return g_live; }
size_t XMem_LiveBytes(void) { return g_liveBytes; }
int XMem_EntriesUsed(void) { return g_used; }
int XMem_EntryOf(const void* block) { return block ? FindEntry(block) : -1; }
