// The page view's geometry and scroll arithmetic.
#include "texview/viewlayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pskernel/psmessage.h"

// Computes the page view's sizes in pixels and its zoom, scroll and scroll bar arithmetic, without
// drawing anything. Page size, pixels per point and zoom feed Compute_Layout, whose results the
// scroll functions use, so it must run again after one of its inputs changes; the zoom functions
// here see to that. Page numbers and scrollY together form the vertical position, which
// Vertical_Bar joins and Set_VerticalPosition takes apart. Fit_Rectangle and Zoom_Centered may
// leave the scroll outside its range, which Clamp_Scroll corrects.
void Init_View_Layout(ViewLayout& v, float pointsWidth, float pointsHeight) {
  v = ViewLayout{};
  v.pointsWidth = pointsWidth > 0 ? pointsWidth : 595;
  v.pointsHeight = pointsHeight > 0 ? pointsHeight : 595;
  Compute_Layout(v);
}

void Compute_Layout(ViewLayout& v) {
  v.pageWidth = static_cast<int32_t>(v.pointsWidth * v.pixelsPerPoint * v.zoom);
  v.pageHeight = static_cast<int32_t>(v.pointsHeight * v.pixelsPerPoint * v.zoom);
  // Margins and gap do not grow with the zoom. Two columns of 1190 with gap 5 and margin 10 give
  // 1195 + 20 + 1190 = 2405.
  v.virtualWidth = (v.gap + v.pageWidth) * v.extraColumns + 2 * v.margin + v.pageWidth;
  v.pitch = 2 * v.margin + v.pageHeight;
}

float Set_Zoom(ViewLayout& v, float z) {
  const float max = Zoom_Max(v);
  // A request that is NaN or infinite becomes 1, since min alone would not catch a NaN.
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
    // When the window is wider than the content, the negative scroll centres it: 800 wide content
    // in a 1000 wide window gives -100.
    v.scrollX = (v.virtualWidth - v.clientWidth) / 2;
  }
  v.scrollY = std::clamp(v.scrollY, 0, std::max(v.pitch - 2 * v.margin, 0));
}

// Widens the cases that compute with amount alone or subtract from it, which could overflow an
// int; the rest goes to Scroll_Delta.
int64_t Scroll_Delta64(int code, int amount, int e, int p, int s) {
  const int64_t a = amount;
  switch (code) {
    case -4: return -8 * a;
    case 4: return 8 * a;
    case 0: return a - p;
    default: return Scroll_Delta(code, amount, e, p, s);
  }
}

int Scroll_Target(int position, int64_t delta, int span) {
  const int64_t n = int64_t{position} + delta;
  return static_cast<int>(std::clamp<int64_t>(n, 0, std::max(span, 0)));
}

float Zoom_Max(const ViewLayout& v) {
  // Limits the page width to 32000 pixels: 595 points at 2 pixels each allow a zoom of about 26.9.
  // The result is at least ZOOM_MIN, which std::clamp needs for its bounds to be in order.
  const float max = 32000.0f / (v.pointsWidth * v.pixelsPerPoint);
  return std::isfinite(max) && max >= ZOOM_MIN ? max : ZOOM_MIN;
}

// Mode 1 fits the width over all columns, mode 2 the height, other modes the smaller of both. The
// value is not limited here and can even be negative in a tiny window; Set_Zoom applies the
// limits.
float Fit_Zoom_Value(const ViewLayout& v, int mode) {
  const float width = (static_cast<float>(v.clientWidth - 2 * v.margin - v.gap * v.extraColumns) /
                       static_cast<float>(v.extraColumns + 1)) / (v.pointsWidth * v.pixelsPerPoint);
  const float height = static_cast<float>(v.clientHeight - 2 * v.margin) / (v.pointsHeight * v.pixelsPerPoint);
  if (mode == 1) return width;
  if (mode == 2) return height;
  return std::min(width, height);
}

bool Fit_Rectangle(ViewLayout& v, int x1, int y1, int x2, int y2) {
  const int64_t w = std::abs(int64_t{x2} - x1), h = std::abs(int64_t{y2} - y1);
  if (w < 1 || h < 1) return false;
  float scale = std::min(static_cast<float>(v.clientWidth) / w, static_cast<float>(v.clientHeight) / h);
  scale = std::min(scale, 44.0f);
  // The zoom stays within Set_Zoom's limits: repeated zooms would overflow the page's pixel size.
  const float zoom = std::clamp(v.zoom * scale, ZOOM_MIN, Zoom_Max(v));
  // The scale is taken again from the limited zoom, or the scroll would be placed for a size the
  // page does not get.
  scale = zoom / v.zoom;
  const int left = std::min(x1, x2), top = std::min(y1, y2);
  auto place = [&](int64_t half, int64_t scroll, int64_t corner, int client) {
    // Brings the rectangle's middle to the window's middle. With margin 10, scroll 0, left 110,
    // width 200, scale 2 and client 800: (100 - 10 + 0 + 110) * 2 - 400 + 10 = 10.
    const double at = (static_cast<double>(half) - v.margin + scroll + corner) * scale - client / 2 + v.margin;
    return static_cast<int32_t>(std::clamp(at, -2.0e9, 2.0e9));
  };
  v.scrollX = place(w / 2, v.scrollX, left, v.clientWidth);
  v.scrollY = place(h / 2, v.scrollY, top, v.clientHeight);
  v.zoom = zoom;
  Compute_Layout(v);
  return true;
}

float Zoom_Centered(ViewLayout& v, float zoom) {
  const double old = v.zoom;
  // The centre is taken in unzoomed units before Set_Zoom replaces v.zoom. From zoom 1 to 2 with
  // client 800, margin 10 and scroll 10, the centre is 400 and the new scroll 10 - 400 + 800 =
  // 410.
  const double cx = (v.clientWidth / 2 - v.margin + v.scrollX) / old;
  const double cy = (v.clientHeight / 2 - v.margin + v.scrollY) / old;
  const float taken = Set_Zoom(v, zoom);
  auto place = [](double at) { return static_cast<int32_t>(std::clamp(at, -2.0e9, 2.0e9)); };
  v.scrollX = place(v.margin - v.clientWidth / 2 + std::trunc(std::trunc(cx) * taken));
  v.scrollY = place(v.margin - v.clientHeight / 2 + std::trunc(std::trunc(cy) * taken));
  return taken;
}

void ViewHistory::Push(const ViewState& s) {
  // A full history loses its oldest entry, so pushing does not fail.
  if (count == VIEW_HISTORY_MAX) {
    for (int i = 1; i < count; i++) entries[i - 1] = entries[i];
    count--;
  }
  entries[count++] = s;
}

bool ViewHistory::Pop(ViewState* out) {
  if (count == 0) return false;
  *out = entries[--count];
  return true;
}

ViewState Capture_ViewState(const ViewLayout& v, DVI_Document* doc) {
  return ViewState{doc, v.page, v.zoom, v.scrollX, v.scrollY, v.pageWidth, v.pageHeight, v.virtualWidth, v.pitch};
}

// Negative codes go back and positive ones forward, with e the visible extent, p the position and
// s the far end. For e = 800, code 1 moves 51, and code 2 moves 640 with a nonzero amount, else
// 401.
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
    // The division gives the row: page 5 in two columns is row 2, so pitch 1000 and scrollY 30
    // give 2030.
    const int64_t position = int64_t{v.page} / (v.extraColumns + 1) * v.pitch + v.scrollY;
    return {static_cast<int>(std::min<int64_t>(position, INT32_MAX)), v.clientHeight,
            static_cast<int>(std::clamp<int64_t>(range, v.clientHeight + 1, INT32_MAX))};
  }
  // A negative page count means a bar for the current page alone; less the window height, its
  // range is the largest scrollY Clamp_Scroll allows.
  return {v.scrollY, v.clientHeight, v.pitch - 2 * v.margin + v.clientHeight};
}

ScrollBarState Horizontal_Bar(const ViewLayout& v) { return {v.scrollX, v.clientWidth, v.virtualWidth}; }

void Set_VerticalPosition(ViewLayout& v, int position) {
  if (v.pitch <= 0) return;
  position = std::max(position, 0);
  // Gives the first page of the row: 2030 with pitch 1000 and two columns is page 4, scrollY 30.
  v.page = position / v.pitch * (v.extraColumns + 1);
  v.scrollY = position % v.pitch;
}

// The remainder stays in the accumulator for the next call. With notch 120, three rotations of 50
// give 0, 0 and 1 steps and leave 30; division towards zero treats backward turns alike.
int Wheel_Steps(int* accumulator, int rotation, int notch) {
  if (notch == 0) return 0;
  *accumulator += rotation;
  const int steps = *accumulator / notch;
  *accumulator -= steps * notch;
  return steps;
}
