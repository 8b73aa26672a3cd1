// The rendered glyphs of raster pages: one antialiased mask per glyph of a font at a size and a
// sub-pixel phase, with the glyph's advance, so that a glyph shown again is painted without running
// its charstring (Type 1, CFF, TrueType) or its BuildChar / BuildGlyph procedure (Type 3) again.
//
// The key is small and compared whole: the font record's cache id (never used twice in a process,
// so a font freed by restore or defined anew under the same name is never mistaken for another), a
// digest of the parts of the font dictionary the glyph is made from (taken at each show, so that a
// dictionary changed in place makes new glyphs), the glyph (its name and the charstring object or
// the code), the font matrix, the linear part of CTM, the page's pixel scale and the phase of the
// origin (in 1/64 pixel, on a coarser grid: see show.cpp).  At most `budget` bytes are kept; the least
// recently used glyphs go first (a glyph found is moved to the front of the order only when an
// eighth of the cache has gone before it since its last move: it never comes near the end, and
// most lookups move nothing), and a restore drops the glyphs of the fonts it frees.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

struct GlyphKey {
  uint64_t font = 0;       // FontIdRecord::CacheId
  uint64_t state = 0;      // digest of the dictionary's parts (GlyphCache_Digest)
  uint64_t glyph = 0;      // name id, or code | 1 << 40 for a code
  uint64_t source = 0;     // the charstring object's value (a pointer or a glyph index), 0 for Type 3
  uint32_t sourceLength = 0;
  uint32_t kind = 0;       // what made the glyph: 1 outline, 3 procedure
  float fontMatrix[6] = {0, 0, 0, 0, 0, 0};
  float ctm[4] = {0, 0, 0, 0};
  float pixelScale[2] = {0, 0};
  int32_t phase[2] = {0, 0};  // the origin's offset from its whole pixel, in 1/64 pixel

  bool operator==(const GlyphKey& o) const;
};

struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const;
};

struct GlyphRender {
  cairo_surface_t* surface = nullptr;  // A8 mask (one reference owned by the cache); null: no ink
  int x = 0, y = 0;                    // the mask's corner relative to the origin's whole pixel
  float advance[2] = {0, 0};           // device space
  float box[4] = {0, 0, 0, 0};         // the ink's box relative to the origin, device space
  bool hasBox = false;
};

class GlyphCache {
 public:
  struct Stats {
    uint64_t hits = 0, misses = 0, evicted = 0, dropped = 0;
    size_t entries = 0, bytes = 0;
  };

  explicit GlyphCache(size_t budget) : budget_(budget) {}
  ~GlyphCache() { Clear(); }
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;

  // The glyph kept for the key (now the most recently used), or null.
  const GlyphRender* Find(const GlyphKey& key);
  // Keeps a glyph Find did not know (the cache takes the surface's reference); `level` is the save
  // level of the font's record.  Evicts the least recently used beyond the budget.
  const GlyphRender* Put(const GlyphKey& key, const GlyphRender& glyph, int level);
  // Drops the glyphs of records made above the save level (restore frees them).
  void DropAbove(int level);
  // Empties the cache and its counts.
  void Clear();
  void SetBudget(size_t budget);
  const Stats& stats() const { return stats_; }

  // Off: every glyph is made afresh and nothing is kept (the pixels are the same; for tests).
  bool enabled = true;

 private:
  struct Entry {
    GlyphKey key;
    GlyphRender glyph;
    size_t bytes;
    int level;
    uint64_t front;  // moves_ when the entry was last put at the front
    uint64_t hash;   // GlyphKeyHash of the key
  };
  using Order = std::list<Entry>;  // most recently used first
  // The index: open addressing with linear probing, at most half full, the key's hash kept beside
  // its entry so that a probe reads the entry only when the hashes agree.
  struct Slot {
    uint64_t hash = 0;
    Order::iterator it;
    bool used = false;
  };
  size_t Lookup(const GlyphKey& key, uint64_t hash) const;  // the key's slot, or an unused one
  void Unlink(size_t slot);                                 // empties a used slot
  void Grow();
  void Remove(Order::iterator it);
  void Evict();

  size_t budget_;
  uint64_t moves_ = 0;       // entries put at the front so far
  size_t above_[256] = {0};  // entries by level: a restore with none above it costs nothing
  Order order_;
  std::vector<Slot> slots_ = std::vector<Slot>(1024);
  size_t used_ = 0;
  Stats stats_;
};

// The one cache of the process (the screen driver's raster pages), kept across pages.
GlyphCache& GlyphCache_Get(void);
// A digest of 64-bit words.
uint64_t GlyphCache_Digest(const uint64_t* words, size_t count);
