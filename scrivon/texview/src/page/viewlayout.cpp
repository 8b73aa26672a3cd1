// The page view's geometry and scroll arithmetic.
#include "texview/viewlayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pskernel/psmessage.h"

void Init_View_Layout(ViewLayout& v, float pointsWidth, float pointsHeight) {
  v = ViewLayout{};
  v.pointsWidth = pointsWidth > 0 ? pointsWidth : 595;
  v.pointsHeight = pointsHeight > 0 ? pointsHeight : 595;
  Compute_Layout(v);
}

void Compute_Layout(ViewLayout& v) {
  v.pageWidth = static_cast<int32_t>(v.pointsWidth * v.pixelsPerPoint * v.zoom);
  v.pageHeight = static_cast<int32_t>(v.pointsHeight * v.pixelsPerPoint * v.zoom);
  v.virtualWidth = (v.gap + v.pageWidth) * v.extraColumns + 2 * v.margin + v.pageWidth;
  v.pitch = 2 * v.margin + v.pageHeight;
}

float Set_Zoom(ViewLayout& v, float z) {
  const float max = 32000.0f / (v.pointsWidth * v.pixelsPerPoint);
  float taken = std::isfinite(z) ? std::min(z, max) : 1.0f;
  if (!(taken >= ZOOM_MIN)) taken = ZOOM_MIN;
  char text[96];
  if (taken == z) {
    snprintf(text, sizeof text, "%f", taken);
  } else {
    snprintf(text, sizeof text, "%f (%f truncated by %f..%f)", taken, z, ZOOM_MIN, max);
  }
  PS_message("Set New Zoom Factor: ", text);
  v.zoom = taken;
  Compute_Layout(v);
  return taken;
}

void Clamp_Scroll(ViewLayout& v) {
  if (v.clientWidth <= v.virtualWidth) {
    v.scrollX = std::clamp(v.scrollX, 0, std::max(v.virtualWidth - v.clientWidth, 0));
  } else {
    v.scrollX = (v.virtualWidth - v.clientWidth) / 2;
  }
  v.scrollY = std::clamp(v.scrollY, 0, std::max(v.pitch - 2 * v.margin, 0));
}

int Scroll_Delta(int code, int amount, int e, int p, int s) {
  switch (code) {
    case -4: return -8 * amount;
    case -3: return -p;
    case -2: return amount ? e / 5 - e : 1 - e / 2;
    case -1: return 1 - e / 16;
    case 0: return amount - p;
    case 1: return e / 16 + 1;
    case 2: return amount ? e - e / 5 : e / 2 + 1;
    case 3: return s - p;
    case 4: return 8 * amount;
    default: return 0;
  }
}

ScrollBarState Vertical_Bar(const ViewLayout& v, int pages) {
  if (pages >= 0) {
    const int64_t range = int64_t{pages} * v.pitch + 32;
    const int64_t position = int64_t{v.page} / (v.extraColumns + 1) * v.pitch + v.scrollY;
    return {static_cast<int>(std::min<int64_t>(position, INT32_MAX)), v.clientHeight,
            static_cast<int>(std::clamp<int64_t>(range, v.clientHeight + 1, INT32_MAX))};
  }
  return {v.scrollY, v.clientHeight, v.pitch - 2 * v.margin + v.clientHeight};
}

ScrollBarState Horizontal_Bar(const ViewLayout& v) { return {v.scrollX, v.clientWidth, v.virtualWidth}; }

void Set_VerticalPosition(ViewLayout& v, int position) {
  if (v.pitch <= 0) return;
  position = std::max(position, 0);
  v.page = position / v.pitch * (v.extraColumns + 1);
  v.scrollY = position % v.pitch;
}

int Wheel_Steps(int* accumulator, int rotation, int notch) {
  if (notch == 0) return 0;
  *accumulator += rotation;
  const int steps = *accumulator / notch;
  *accumulator -= steps * notch;
  return steps;
}
