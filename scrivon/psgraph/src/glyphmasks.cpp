/*
 * Keeps masks in a list ordered by use, with a multimap from shape hash to list position beside
 * it. A caller hashes a shape with Hash, hands that value to Find and, on a miss, to Put, which
 * copies the shape and takes over the mask's surface. Both bring their entry to the front of the
 * list, so Evict takes its victims from the back, and the byte count in the statistics tells it
 * when to stop.
 */
#include "glyphmasks.h"

#include <cstring>

namespace {

inline uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace

uint64_t GlyphMaskCache::Hash(const PathElem* shape, size_t count) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ count;
  for (size_t i = 0; i < count; i++) {
    uint32_t kind, x, y;
    memcpy(&kind, &shape[i].kind, 4), memcpy(&x, &shape[i].x, 4), memcpy(&y, &shape[i].y, 4);
    // Every bit of the element reaches every bit of the state: the coordinates lie on a 1/64
    // grid, so their low mantissa bits are mostly zero and a plain multiply would lose them.
    h = Mix(h ^ (static_cast<uint64_t>(x) << 32 | y)) + kind;
  }
  return Mix(h);
}

const GlyphMaskCache::Mask* GlyphMaskCache::Find(const PathElem* shape, size_t count, uint64_t hash) {
  auto [it, end] = index_.equal_range(hash);
  for (; it != end; ++it) {
    Entry& e = *it->second;
    stats_.compares++;
    // The bytes are compared, not the numbers, so 0.0 and -0.0 make different keys, as they do in
    // Hash.
    if (e.shape.size() == count && !memcmp(e.shape.data(), shape, count * sizeof(PathElem))) {
      order_.splice(order_.begin(), order_, it->second);
      stats_.hits++;
      return &e.mask;
    }
  }
  stats_.misses++;
  return nullptr;
}

const GlyphMaskCache::Mask* GlyphMaskCache::Put(const PathElem* shape, size_t count, uint64_t hash, Mask mask) {
  size_t bytes = count * sizeof(PathElem) + sizeof(Entry) + 64;
  if (mask.surface)
    bytes += static_cast<size_t>(cairo_image_surface_get_stride(mask.surface)) *
             static_cast<size_t>(cairo_image_surface_get_height(mask.surface));
  order_.push_front(Entry{hash, std::vector<PathElem>(shape, shape + count), mask, bytes});
  index_.emplace(hash, order_.begin());
  stats_.entries++;
  stats_.bytes += bytes;
  Evict();
  return &order_.front().mask;
}

void GlyphMaskCache::Evict() {
  while (stats_.bytes > budget_ && order_.size() > 1) {
    auto last = std::prev(order_.end());
    // Different shapes may share a hash, so the index entry to erase is picked by the list
    // position it holds.
    auto [it, end] = index_.equal_range(last->hash);
    for (; it != end; ++it)
      if (it->second == last) {
        index_.erase(it);
        break;
      }
    if (last->mask.surface) cairo_surface_destroy(last->mask.surface);
    stats_.bytes -= last->bytes;
    stats_.entries--;
    stats_.evicted++;
    order_.erase(last);
  }
}

void GlyphMaskCache::Clear() {
  for (Entry& e : order_)
    if (e.mask.surface) cairo_surface_destroy(e.mask.surface);
  order_.clear();
  index_.clear();
  stats_.entries = 0, stats_.bytes = 0;
}
