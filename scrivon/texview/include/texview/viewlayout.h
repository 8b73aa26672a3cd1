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

// The new position of a scroll step: p + delta clamped to 0 .. span, computed without overflow
// (script amounts times 8 saturate).
int Scroll_Target(int position, int64_t delta, int span);
// Scroll_Delta in 64 bits (codes -4 and 4 multiply the amount by 8).
int64_t Scroll_Delta64(int code, int amount, int extent, int position, int span);

// The zoom that fits the page into the client: mode 1 the width (of the columns), 2 the height,
// anything else the smaller of both.  Not clamped (Set_Zoom clamps).
float Fit_Zoom_Value(const ViewLayout& v, int mode);
// The zoom limits for the layout's page: 0.025 .. 32000 / (page width in points x pixels per
// point), the upper limit at least the lower.
float Zoom_Max(const ViewLayout& v);

// Zooming into a rectangle of the window (corners x1, y1 and x2, y2): the factor (at most 44)
// applied so that the rectangle fills the client, the zoom kept within the limits of Set_Zoom,
// the scroll offsets moved so that the rectangle's corner stays in view.  False when either side
// is 0 (nothing done).
bool Fit_Rectangle(ViewLayout& v, int x1, int y1, int x2, int y2);

// Zoom about the window centre: the centre in page units before, the new zoom (clamped, logged),
// the scroll offsets that keep the centre in place.
float Zoom_Centered(ViewLayout& v, float zoom);

// ---- History ------------------------------------------------------------------------------------

struct DVI_Document;
struct ViewState {
  DVI_Document* document;
  int32_t page;
  float zoom;
  int32_t scrollX, scrollY;
  int32_t pageWidth, pageHeight;
  int32_t virtualWidth, pitch;
};
enum { VIEW_HISTORY_MAX = 128 };
// The view's history of places, oldest first; full: the oldest is dropped for the newest.
struct ViewHistory {
  ViewState entries[VIEW_HISTORY_MAX];
  int count = 0;
  void Push(const ViewState& s);
  // The newest entry taken out: false when empty.
  bool Pop(ViewState* out);
};
ViewState Capture_ViewState(const ViewLayout& v, DVI_Document* doc);

// The wheel: rotation added to the accumulator; whole notches taken out.  Answers the notches.
int Wheel_Steps(int* accumulator, int rotation, int notch);
