// The page view's geometry: zoom, the page size in pixels, the column of pages with its margins,
// the scroll position within the current page's pitch, and the scroll arithmetic of keys, bars and
// the wheel.  Plain numbers, no window: the window (TeXView) keeps one and applies what these
// compute.  All sizes in pixels unless said otherwise.
#pragma once

#include <cstdint>

struct ViewLayout {
  int32_t page = 0;            // the page at the top, from 0
  float zoom = 1.0f;
  float pixelsPerPoint = 2.0f;
  float unitsPerPoint = 1000.0f / 72.0f;  // refocus positions: thousandths of an inch
  int32_t margin = 8, gap = 8, shadow = 5;
  int32_t extraColumns = 0;    // 0 or 1 (two pages side by side)
  int32_t continuous = 1;
  float pointsWidth = 595, pointsHeight = 595;  // the page size in points
  int32_t pageWidth = 0, pageHeight = 0;
  int32_t scrollX = 0, scrollY = 0;  // scrollY: the offset inside the current page's pitch
  int32_t virtualWidth = 0, pitch = 0;
  int32_t clientWidth = 0, clientHeight = 0;
};

enum { ZOOM_CACHE_MAX_TENTHS = 40 };  // a zoom above 4.0 draws past the page cache
constexpr float ZOOM_MIN = 0.025f;

// The start values on a page of w x h points.
void Init_View_Layout(ViewLayout& v, float pointsWidth, float pointsHeight);
// Page size, virtual width and pitch from the zoom and the page size in points.
void Compute_Layout(ViewLayout& v);
// The zoom clamped to 0.025 .. 32000 / (page width in points x pixels per point), logged; the
// geometry recomputed.  Answers the zoom taken.
float Set_Zoom(ViewLayout& v, float zoom);
// Horizontal offset within 0 .. virtual width - client width, or centred (negative) when the
// window is wider; vertical within 0 .. pitch - 2 x margin.
void Clamp_Scroll(ViewLayout& v);

// The step of a scroll code (-4 .. 4) for a window extent e, bar position p and span s.
int Scroll_Delta(int code, int amount, int extent, int position, int span);

// A scroll bar's numbers.
struct ScrollBarState {
  int position, thumb, range;
};
// The vertical bar over the whole document (pages: the document's count, or -1 without one).
ScrollBarState Vertical_Bar(const ViewLayout& v, int pages);
ScrollBarState Horizontal_Bar(const ViewLayout& v);
// A vertical bar position to page and scroll y (pitch rows; two columns count two pages a row).
void Set_VerticalPosition(ViewLayout& v, int position);

// The wheel: rotation added to the accumulator; whole notches taken out.  Answers the notches.
int Wheel_Steps(int* accumulator, int rotation, int notch);
