#include "glyphcache.h"

#include <cstring>
#include <iterator>

namespace {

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

const GlyphRender* GlyphCache::Find(const GlyphKey& key) {
  if (!enabled) {
    stats_.misses++;
    return nullptr;
  }
  auto it = index_.find(key);
  if (it == index_.end()) {
    stats_.misses++;
    return nullptr;
  }
  Entry& e = *it->second;
  if (moves_ - e.front > order_.size() / 8) {
    order_.splice(order_.begin(), order_, it->second);
    e.front = ++moves_;
  }
  stats_.hits++;
  return &e.glyph;
}

const GlyphRender* GlyphCache::Put(const GlyphKey& key, const GlyphRender& glyph, int level) {
  if (!enabled) return nullptr;
  size_t bytes = sizeof(Entry) + 96;  // the entry, its list node and its slot in the index
  if (glyph.surface)
    bytes += static_cast<size_t>(cairo_image_surface_get_stride(glyph.surface)) *
             static_cast<size_t>(cairo_image_surface_get_height(glyph.surface));
  auto found = index_.find(key);
  if (found != index_.end()) Remove(found->second);
  level = level < 0 ? 0 : level > 255 ? 255 : level;
  above_[level]++;
  order_.push_front(Entry{key, glyph, bytes, level, ++moves_});
  index_.emplace(key, order_.begin());
  stats_.entries++;
  stats_.bytes += bytes;
  Evict();
  return &order_.front().glyph;
}

void GlyphCache::Remove(Order::iterator it) {
  index_.erase(it->key);
  above_[it->level]--;
  if (it->glyph.surface) cairo_surface_destroy(it->glyph.surface);
  stats_.bytes -= it->bytes;
  stats_.entries--;
  order_.erase(it);
}

void GlyphCache::Evict() {
  while (stats_.bytes > budget_ && order_.size() > 1) {
    Remove(std::prev(order_.end()));
    stats_.evicted++;
  }
}

void GlyphCache::DropAbove(int level) {
  if (level < 0) level = 0;
  size_t above = 0;
  for (int l = level + 1; l < 256; l++) above += above_[l];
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
  index_.clear();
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
