// The screen driver's cache of glyph masks: an antialiased A8 mask per glyph shape, keyed by the
// shape itself (its path relative to a whole-pixel origin, on a 1/64 pixel grid), so that a glyph
// seen before at the same size, direction and sub-pixel phase is painted without being filled again.
//
// Lookups cost the same however many masks are kept: the table hashes every bit of every element
// of the key and grows with its entries; a key is compared in full only against entries of the same
// 64-bit hash.  The cache holds at most `budget` bytes (masks, keys and bookkeeping); beyond that
// the least recently used masks go, so a long document keeps the glyphs it is using.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "psgraph/pspath.h"

class GlyphMaskCache {
 public:
  struct Mask {
    cairo_surface_t* surface = nullptr;  // owned by the cache; null: the shape paints nothing
    int x = 0, y = 0;                    // the mask's corner relative to the origin pixel
  };
  struct Stats {
    uint64_t hits = 0, misses = 0;
    uint64_t compares = 0;  // whole-key comparisons made by Find
    uint64_t evicted = 0;
    size_t entries = 0, bytes = 0;
  };

  explicit GlyphMaskCache(size_t budget) : budget_(budget) {}
  ~GlyphMaskCache() { Clear(); }
  GlyphMaskCache(const GlyphMaskCache&) = delete;
  GlyphMaskCache& operator=(const GlyphMaskCache&) = delete;

  static uint64_t Hash(const PathElem* shape, size_t count);

  // The mask kept for the shape (now the most recently used), or null.
  const Mask* Find(const PathElem* shape, size_t count, uint64_t hash);
  // Keeps `mask` (the cache takes its surface) for a shape Find did not know; evicts the least
  // recently used masks while more than the budget is held (never the one just kept).
  const Mask* Put(const PathElem* shape, size_t count, uint64_t hash, Mask mask);
  void Clear();
  const Stats& stats() const { return stats_; }

 private:
  struct Entry {
    uint64_t hash;
    std::vector<PathElem> shape;
    Mask mask;
    size_t bytes;
  };
  using Order = std::list<Entry>;  // most recently used first
  void Evict();

  size_t budget_;
  Order order_;
  std::unordered_multimap<uint64_t, Order::iterator> index_;
  Stats stats_;
};
