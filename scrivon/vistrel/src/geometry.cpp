// The frame's place and size from the stored values and the screen.
#include <algorithm>

#include "vistrel/vistrel.h"

namespace vistrel {

FramePlace Frame_Place(const StoredPlace& s, long clientWidth, long clientHeight, const Rect& v) {
  const long defaultWidth = std::min(clientWidth, 960L);
  long x = s.hasX ? s.x : clientWidth - defaultWidth;
  long y = s.hasY ? s.y : 20;
  long w = s.hasW ? s.w : defaultWidth;
  long h = s.hasH ? s.h : clientHeight - 30;
  // The view's size is applied last and wins over the minimum: in a view 700 wide, a stored w of
  // 300 becomes 800, then 700.
  w = std::min(std::max(w, 800L), v.w);
  h = std::min(std::max(h, 600L), v.h);
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // Needs the clamped w: x 1500 with w 900 in a view 1920 wide moves back to 1020.
  if (x + w > v.x + v.w) x = std::max(v.x, v.x + v.w - w);
  if (y + h > v.y + v.h) y = std::max(v.y, v.y + v.h - h);
  FramePlace place;
  place.rect = {x, y, w, h};
  place.maximised = s.hasMax && s.max != 0;
  return place;
}

}  // namespace vistrel
