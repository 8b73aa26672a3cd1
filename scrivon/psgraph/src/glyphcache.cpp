/*
 * Keeps rendered glyphs under a budget of bytes, with those used recently near the front of a list
 * and an open-addressed hash table whose slots hold iterators into it. Find returns a cached
 * glyph, and Put adds one, then evicts from the back of the list. The cache owns the cairo
 * surfaces of its entries and destroys them on removal, so a returned pointer lasts only until its
 * entry is removed.
 */
#include "glyphcache.h"

#include <cstring>
#include <iterator>

namespace {

// Spreads every input bit down to the low bits, which matter most because Lookup masks the hash
// with the table size.
inline uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// The key's bytes without padding: every member is a multiple of 4 bytes and 8-byte members lead.
static_assert(sizeof(GlyphKey) == 4 * 8 + 4 + 4 + 6 * 4 + 4 * 4 + 2 * 4 + 2 * 4, "GlyphKey has no padding");

}  // namespace

// Compares raw bytes, which works only while the key has no padding, as asserted above.
bool GlyphKey::operator==(const GlyphKey& o) const { return memcmp(this, &o, sizeof *this) == 0; }

size_t GlyphKeyHash::operator()(const GlyphKey& k) const {
  uint64_t words[sizeof(GlyphKey) / 8];
  memcpy(words, &k, sizeof words);
  return static_cast<size_t>(GlyphCache_Digest(words, sizeof words / 8));
}

uint64_t GlyphCache_Digest(const uint64_t* words, size_t count) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ count;
  for (size_t i = 0; i < count; i++) h = Mix(h ^ words[i]);
  return h;
}

// Returns the slot holding the key, or else the free slot where it belongs. The mask needs a power
// of two, kept by the 1024 of Clear and the doubling in Grow; the probe ends because Put keeps at
// least half the slots free.
size_t GlyphCache::Lookup(const GlyphKey& key, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (slots_[i].used && !(slots_[i].hash == hash && slots_[i].it->key == key)) i = (i + 1) & mask;
  return i;
}

void GlyphCache::Unlink(size_t slot) {
  // Backward shift: the entries after the slot that probed past it move back, so that no probe
  // meets a gap before its key.
  const size_t mask = slots_.size() - 1;
  size_t gap = slot;
  // Entries with homes 5, 5 and 6 sit in slots 5, 6 and 7. Unlinking slot 5 moves the other two
  // down by one and clears slot 7.
  for (size_t j = (gap + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
    const size_t home = static_cast<size_t>(slots_[j].hash) & mask;
    // Movable when its home does not lie cyclically in (gap, j].
    const bool between = gap <= j ? (home > gap && home <= j) : (home > gap || home <= j);
    if (!between) {
      slots_[gap] = slots_[j];
      gap = j;
    }
  }
  slots_[gap] = Slot{};
  used_--;
}

void GlyphCache::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    size_t i = static_cast<size_t>(s.hash) & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

const GlyphRender* GlyphCache::Find(const GlyphKey& key) {
  if (!enabled) {
    stats_.misses++;
    return nullptr;
  }
  const Slot& slot = slots_[Lookup(key, GlyphKeyHash()(key))];
  if (!slot.used) {
    stats_.misses++;
    return nullptr;
  }
  Entry& e = *slot.it;
  // An entry is moved only after more than an eighth of the list's length in newer moves, so
  // repeated hits near the front cost no relinking. With 80 entries that means 11 moves.
  if (moves_ - e.front > order_.size() / 8) {
    order_.splice(order_.begin(), order_, slot.it);
    e.front = ++moves_;
  }
  stats_.hits++;
  return &e.glyph;
}

const GlyphRender* GlyphCache::Put(const GlyphKey& key, const GlyphRender& glyph, int level) {
  if (!enabled) return nullptr;
  size_t bytes = sizeof(Entry) + sizeof(Slot) * 2 + 32;  // the entry, its list node and its slots
  if (glyph.surface)
    bytes += static_cast<size_t>(cairo_image_surface_get_stride(glyph.surface)) *
             static_cast<size_t>(cairo_image_surface_get_height(glyph.surface));
  const uint64_t hash = GlyphKeyHash()(key);
  size_t slot = Lookup(key, hash);
  if (slots_[slot].used) {
    Remove(slots_[slot].it);
    // Remove may have shifted other entries back, so the slot found before is stale.
    slot = Lookup(key, hash);
  }
  level = level < 0 ? 0 : level > 255 ? 255 : level;
  above_[level]++;
  order_.push_front(Entry{key, glyph, bytes, level, ++moves_, hash});
  slots_[slot] = Slot{hash, order_.begin(), true};
  if (++used_ * 2 > slots_.size()) Grow();
  stats_.entries++;
  stats_.bytes += bytes;
  Evict();
  return &order_.front().glyph;
}

void GlyphCache::Remove(Order::iterator it) {
  // The slot goes first, since Lookup compares keys through the list node that erase frees.
  Unlink(Lookup(it->key, it->hash));
  above_[it->level]--;
  if (it->glyph.surface) cairo_surface_destroy(it->glyph.surface);
  stats_.bytes -= it->bytes;
  stats_.entries--;
  order_.erase(it);
}

void GlyphCache::Evict() {
  // The newest entry stays even when it alone exceeds the budget, so Put can return it.
  while (stats_.bytes > budget_ && order_.size() > 1) {
    Remove(std::prev(order_.end()));
    stats_.evicted++;
  }
}

void GlyphCache::DropAbove(int level) {
  if (level < 0) level = 0;
  size_t above = 0;
  for (int l = level + 1; l < 256; l++) above += above_[l];
  // The counts per level spare the walk over the list when nothing lies above.
  if (above == 0) return;
  for (auto it = order_.begin(); it != order_.end();) {
    auto next = std::next(it);
    if (it->level > level) {
      Remove(it);
      stats_.dropped++;
    }
    it = next;
  }
}

void GlyphCache::Clear() {
  for (Entry& e : order_)
    if (e.glyph.surface) cairo_surface_destroy(e.glyph.surface);
  order_.clear();
  std::vector<Slot>(1024).swap(slots_);
  used_ = 0;
  memset(above_, 0, sizeof above_);
  stats_ = Stats{};
}

void GlyphCache::SetBudget(size_t budget) {
  budget_ = budget;
  Evict();
}

GlyphCache& GlyphCache_Get(void) {
  static GlyphCache cache(32u << 20);
  return cache;
}
