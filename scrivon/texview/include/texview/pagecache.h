// The page cache: drawn pages kept as bitmaps of their pixel size, with what the drawing made
// besides pixels (the page's active rectangles and stop points, positions relative to the page's
// corner).  A repaint of a cached page is a copy.  Bounded in entries (32) and in pixel area
// (four times the budget), ordered from least (index 0) to most recently used, and never freeing
// an entry that the current or the previous paint used.
//
// The bitmaps come from a factory (the page view's: cairo image surfaces of platform/drawctx.h;
// tests: their own).  The screen driver has no layers, so every entry holds a bitmap, whatever
// PageCache.Mode says.  GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "dvi/dviview.h"  // PageRegion, StopPoint

enum {
  PAGECACHE_ENTRIES = 32,
  PAGECACHE_BUDGET_START = 1000000,  // pixels; the area limit is four times the budget
};

struct PageBitmapFactory {
  void* (*create)(int width, int height);  // null when it cannot be made
  bool (*ok)(void* bitmap);                // a made bitmap that is usable
  void (*free)(void* bitmap);
};

struct PageCache_Entry {
  int32_t valid;   // holds the current drawing of its page; 0: free for reuse
  int32_t page;
  int32_t width, height;
  void* bitmap;
  std::vector<PageRegion> display;  // "PageCache[i].Display"
  std::vector<StopPoint> stops;     // "PageCache[i].SPList"
  int32_t inUse, inUseBefore;
};

struct PageCacheState {
  PageCache_Entry entries[PAGECACHE_ENTRIES + 1];  // and a scratch entry past them
  int32_t count;
  int32_t budget;  // setmaxpagecache while the cache is enabled, 0 while disabled
  PageBitmapFactory factory;
};
extern PageCacheState PageCache;

// Found: the index of a valid entry of that page and size, moved to the newest place and marked in
// use; -1 when none.
int Find_PageCache_Entry(int page, int width, int height);
// A new entry for a page of that size (a free entry of that size reused first), marked valid and
// in use: its index, or -1 when no bitmap can be had.
int Alloc_PageCache_Bitmap(int page, int width, int height);
// With first page < 1 every entry becomes free, else those of that page and later.  Bitmaps stay.
void Invalidate_PageCache(const char* reason, int firstPage);
// Frees one entry (a free one first, else the oldest when no paint uses it): 1, or 0.
int Squeeze_PageCache();
// Deletes an entry's bitmap and lists (the entry stays in its place).
void Free_PageCache_Entry(int index);
// The start of a paint: in use moves to in use before.
void Age_PageCache();
// Frees every entry (the view goes).
void Clear_PageCache();
// The cached area in pixels (tests and the dump).
int64_t PageCache_Area();

// Hits and misses since the start (the dump).
struct PageCacheCounters {
  int64_t hits, misses;
};
extern PageCacheCounters PageCache_Counters;
