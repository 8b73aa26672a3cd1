// The page cache: entries, the budget walk and the squeeze.
#include "texview/pagecache.h"

#include <cstdio>
#include <utility>

#include "pskernel/psmessage.h"

PageCacheState PageCache = {{}, 0, PAGECACHE_BUDGET_START, {nullptr, nullptr, nullptr}};
PageCacheCounters PageCache_Counters;

namespace {

PageCache_Entry& Scratch() { return PageCache.entries[PAGECACHE_ENTRIES]; }

// Moves entry i to the newest place; the entries above it shift down by one.
int MoveToNewest(int i) {
  PageCacheState& c = PageCache;
  const int last = c.count - 1;
  if (i == last) return i;
  Scratch() = std::move(c.entries[i]);
  for (int k = i; k < last; k++) c.entries[k] = std::move(c.entries[k + 1]);
  c.entries[last] = std::move(Scratch());
  Scratch() = PageCache_Entry{};
  return last;
}

// Removes entry i (already freed); the younger ones move down.
void Remove(int i) {
  PageCacheState& c = PageCache;
  for (int k = i; k + 1 < c.count; k++) c.entries[k] = std::move(c.entries[k + 1]);
  c.count--;
  c.entries[c.count] = PageCache_Entry{};
}

int64_t Area(const PageCache_Entry& e) { return int64_t{e.width} * e.height; }

}  // namespace

int Find_PageCache_Entry(int page, int width, int height) {
  PageCacheState& c = PageCache;
  for (int i = c.count - 1; i >= 0; i--) {
    PageCache_Entry& e = c.entries[i];
    if (!e.valid || e.page != page || e.width != width || e.height != height) continue;
    const int at = MoveToNewest(i);
    c.entries[at].inUse = 1;
    return at;
  }
  return -1;
}

void Free_PageCache_Entry(int index) {
  PageCache_Entry& e = PageCache.entries[index];
  if (e.bitmap && PageCache.factory.free) PageCache.factory.free(e.bitmap);
  e.bitmap = nullptr;
  std::vector<PageRegion>().swap(e.display);
  std::vector<StopPoint>().swap(e.stops);
  e.valid = 0;
}

int Squeeze_PageCache() {
  PageCacheState& c = PageCache;
  if (c.count == 0) {
    PS_message("INFO: Page Cache squizing ...", "FAILING");
    return 0;
  }
  PS_message("INFO: Page Cache squizing ...", "GOING");
  for (int i = 0; i < c.count; i++) {
    if (c.entries[i].valid) continue;
    Free_PageCache_Entry(i);
    Remove(i);
    return 1;
  }
  if (c.entries[0].inUse || c.entries[0].inUseBefore) return 0;
  Free_PageCache_Entry(0);
  Remove(0);
  return 1;
}

int Alloc_PageCache_Bitmap(int page, int width, int height) {
  PageCacheState& c = PageCache;
  // Reuse a free entry of the same size: its bitmap is drawn over.
  for (int i = c.count - 1; i >= 0; i--) {
    PageCache_Entry& e = c.entries[i];
    if (e.valid || e.width != width || e.height != height || !e.bitmap) continue;
    const int at = MoveToNewest(i);
    PageCache_Entry& n = c.entries[at];
    n.valid = 1, n.page = page, n.inUse = 1;
    n.display.clear();
    n.stops.clear();
    return at;
  }
  // A page that alone passes the area limit could never be had within it: the caller draws it
  // directly instead of emptying the cache for an allocation bound to fail.
  if (int64_t{width} * height > int64_t{4} * c.budget) {
    char text[96];
    snprintf(text, sizeof text, "%d x %d above %lld", width, height, static_cast<long long>(int64_t{4} * c.budget));
    PS_message("WARNING: Page cache bitmap beyond the budget: ", text);
    return -1;
  }
  // The budget walk: from the newest down, the first entry that makes the sum pass the limit and
  // that no paint uses goes, with every older one.
  const int64_t limit = int64_t{4} * c.budget;
  int64_t sum = int64_t{width} * height;
  bool passed = false;
  for (int i = c.count - 1; i >= 0; i--) {
    sum += Area(c.entries[i]);
    if (sum <= limit || c.entries[i].inUse || c.entries[i].inUseBefore) continue;
    passed = true;
    // An older entry that a paint uses stays: the cache then grows past the limit instead.
    int write = 0;
    for (int k = 0; k < c.count; k++) {
      PageCache_Entry& o = c.entries[k];
      if (k <= i && !o.inUse && !o.inUseBefore) {
        Free_PageCache_Entry(k);
        continue;
      }
      if (write != k) c.entries[write] = std::move(o);
      write++;
    }
    for (int k = write; k < c.count; k++) c.entries[k] = PageCache_Entry{};
    c.count = write;
    break;
  }
  if (!passed && c.count + 1 >= PAGECACHE_ENTRIES) Squeeze_PageCache();
  if (c.count >= PAGECACHE_ENTRIES && !Squeeze_PageCache()) return -1;
  for (;;) {
    PageCache_Entry& e = c.entries[c.count];
    e = PageCache_Entry{};
    e.page = page, e.width = width, e.height = height;
    e.bitmap = c.factory.create ? c.factory.create(width, height) : nullptr;
    if (e.bitmap && (!c.factory.ok || c.factory.ok(e.bitmap))) break;
    int64_t total = 0;
    for (int i = 0; i < c.count; i++) total += Area(c.entries[i]);
    char text[96];
    snprintf(text, sizeof text, "%d x %d = %lld", width, height, static_cast<long long>(total + int64_t{width} * height));
    PS_message("WARNING: Can't allocate page cache bitmap: ", text);
    if (e.bitmap) {
      PS_message("WARNING: wxBitMap != NULL && (!wxBitmap.IsOk())", "");
      if (c.factory.free) c.factory.free(e.bitmap);
      e.bitmap = nullptr;
    }
    if (c.count == 0 || !Squeeze_PageCache()) return -1;
  }
  const int at = c.count;
  PageCache_Entry& e = c.entries[at];
  char text[128];
  snprintf(text, sizeof text, "%d x %d = %lld; Geom=%d x %d in slot %d ", width, height,
           static_cast<long long>(PageCache_Area() + int64_t{width} * height), width, height, at);
  PS_message("INFO: Created* bitmap: ", text);
  e.valid = 1, e.inUse = 1;
  c.count++;
  return at;
}

void Invalidate_PageCache(const char* reason, int firstPage) {
  char text[96];
  snprintf(text, sizeof text, "%s from page %d", reason ? reason : "", firstPage);
  PS_message("INFO: Invalidate_PageCache: ", text);
  for (int i = 0; i < PageCache.count; i++)
    if (firstPage < 1 || PageCache.entries[i].page >= firstPage) PageCache.entries[i].valid = 0;
}

void Age_PageCache() {
  for (int i = 0; i < PageCache.count; i++) {
    PageCache.entries[i].inUseBefore = PageCache.entries[i].inUse;
    PageCache.entries[i].inUse = 0;
  }
}

void Clear_PageCache() {
  for (int i = 0; i < PageCache.count; i++) Free_PageCache_Entry(i);
  for (auto& e : PageCache.entries) e = PageCache_Entry{};
  PageCache.count = 0;
}

int64_t PageCache_Area() {
  int64_t a = 0;
  for (int i = 0; i < PageCache.count; i++)
    if (PageCache.entries[i].bitmap) a += Area(PageCache.entries[i]);
  return a;
}
