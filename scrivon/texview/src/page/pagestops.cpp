// The stop points of the shown pages: the page table, cursors, virtual points, searches, steps.
#include "texview/pagestops.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "texview/pagesource.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"

// Keeps the stop points that link places on the shown pages to source positions, and answers the
// questions the view asks of them. The point and region arrays belong to DVI_View; the page table
// here records where the points of each page begin, closed by an end entry. StopPoints adds
// virtual points for source positions no character shows, after which the searches turn clicks and
// source positions into point indexes. Cursors can hold an index or a page with an offset, and
// PCursor2SPoint and SPoint2PCursor convert between the two. The step functions move along the
// array by source position or by word.
PageStops Page_Stops = {DVI_View.stops, 0, {}, 0, DVI_View.regions, 0, 0, 0, {}, {}};

// Codes 11 to 15 and 27 to 31 both map to the ligatures U+FB00 to U+FB04; the remaining codes map
// to themselves.
uint16_t CharMap[256] = {
#define ROW(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFB00, 0xFB01, 0xFB02, 0xFB03, 0xFB04,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 0xFB00, 0xFB01, 0xFB02, 0xFB03, 0xFB04,
    ROW(32), ROW(40), ROW(48), ROW(56), ROW(64), ROW(72), ROW(80), ROW(88), ROW(96), ROW(104), ROW(112),
    ROW(120), ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184), ROW(192),
    ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

uint16_t Map_StopCode(uint16_t code) { return code < 256 ? CharMap[code] : code; }

// Returns the number of letters, or 0 with out untouched when c is no ligature. The result has no
// terminating zero: U+FB03 gives 'f', 'f', 'i' and 3.
int Expand_Ligature(char16_t c, char16_t out[3]) {
  static const char* const kLetters[7] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  if (c < 0xFB00 || c > 0xFB06) return 0;
  const char* l = kLetters[c - 0xFB00];
  int n = 0;
  for (; l[n]; n++) out[n] = static_cast<char16_t>(l[n]);
  return n;
}

namespace {

bool HasLine(const StopPoint& p) { return p.line > 0; }
bool SameSource(const StopPoint& a, const StopPoint& b) { return a.line == b.line && a.column == b.column; }

}  // namespace

// ---- The page table and cursors --------------------------------------------------------------

void Add_PageRect(PageStops& s, int32_t page, int left, int top, int right, int bottom, float w, float h) {
  // Pages beyond the table's limit are dropped silently. A page must be added before its own
  // points, because s.count at this moment becomes its first index.
  if (s.pageCount >= PAGERECT_MAX) return;
  s.pages[s.pageCount++] = PageRect{page, s.count, left, top, right, bottom, w, h};
  Close_PageTable(s);
}

// The end entry lets code read pages[k + 1].first for the last page too, so the table needs one
// slot more than PAGERECT_MAX. It takes s.count as it stands now: points appended later belong to
// the last page only after another call.
void Close_PageTable(PageStops& s) {
  s.pages[s.pageCount] = PageRect{-1, s.count, 0, 0, 0, 0, 0, 0};
}

int PCursor2SPoint(const PageStops& s, PCursor& c) {
  const int n = s.pageCount;
  if (n <= 0) return 0;
  // Pages outside the shown range give side -1 or 1 and the first or last point. The two tests
  // rely on page numbers ascending in the table.
  if (c.page < s.pages[0].page) {
    c.side = -1, c.index = 0;
    return 1;
  }
  if (c.page > s.pages[n - 1].page) {
    c.side = 1, c.index = s.pages[n].first - 1;
    return 1;
  }
  for (int k = 0; k < n; k++) {
    if (s.pages[k].page != c.page) continue;
    // The offset is held within the page: with pages starting at 0 and 40, offset 55 on the first
    // gives 39.
    c.index = std::min(s.pages[k].first + std::max(c.offset, 0), s.pages[k + 1].first - 1);
    c.side = 0;
    return 1;
  }
  std::string text;
  char part[64];
  snprintf(part, sizeof part, "p=%d, sp=%d in %d:", c.page, c.index, n);
  text = part;
  for (int k = 0; k < n; k++) {
    snprintf(part, sizeof part, "%d(sp=%d) ", s.pages[k].page, s.pages[k].first);
    text += part;
  }
  snprintf(part, sizeof part, "..(sp=%d)", s.pages[n].first);
  text += part;
  PS_message("ERROR: PCursor2SPoint failed: ", text.c_str());
  return 0;
}

int SPoint2PCursor(const PageStops& s, PCursor& c) {
  // A cursor beside the shown pages has only a substitute index, so its stored page and offset are
  // left alone.
  if (c.side != 0) return 0;
  const bool valid = c.index >= 0 && c.index < s.count;
  auto source = [&] {
    if (!valid) return;
    const StopPoint& p = s.stops[c.index];
    c.file = p.file, c.line = p.line, c.column = p.column;
  };
  for (int k = 0; k < s.pageCount; k++) {
    if (c.index >= s.pages[k].first && c.index < s.pages[k + 1].first) {
      c.page = s.pages[k].page;
      c.offset = c.index - s.pages[k].first;
      source();
      return 1;
    }
  }
  char text[64];
  snprintf(text, sizeof text, "SPIndex=%d, among %d pages", c.index, s.pageCount);
  PS_message("WARNING: SPoint2PCursor not saved ", text);
  // With no page holding the index, the cursor falls back to the start of the first shown page,
  // but still takes the source position if the point exists.
  c.page = s.pageCount > 0 ? s.pages[0].page : 0;
  c.offset = 0;
  source();
  return 0;
}

// ---- Virtual points ----------------------------------------------------------------------------

int StopPoints(PageStops& s, int32_t first, SourceProbeFn probe) {
  const auto start = std::chrono::steady_clock::now();
  if (!probe) {
    Forget_SourceProbe();
    probe = Buffer_SourceProbe;
  }
  first = std::max(first, 0);
  if (first >= s.count) return 0;
  const int n = s.count - first;
  // The points to read move to the top of the array; the reading index then runs ahead of the
  // writing one, and a virtual point may take only slots already read.
  const int top = STOPPOINT_COUNT - n;
  memmove(&s.stops[top], &s.stops[first], static_cast<size_t>(n) * sizeof(StopPoint));
  int write = first, added = 0;
  bool lost = false;
  for (int read = top; read < STOPPOINT_COUNT; read++) {
    const StopPoint r = s.stops[read];
    s.stops[write++] = r;
    const StopPoint* next = read + 1 < STOPPOINT_COUNT ? &s.stops[read + 1] : nullptr;
    // Only a characterless point outside math with a known source position can be followed by a
    // virtual one.
    if (r.code != SP_NOCHAR || (r.flags & SP_MATH) || r.file == 0 || r.line <= 0 || r.column < 0) continue;
    // The run's end point stands one column past its last character; a next point beyond it
    // leaves a source position that no character shows.
    const bool nextOfFile = next && next->file == r.file;
    // If the next point of the same file is not further on in the source, there is no gap to fill.
    if (nextOfFile && !(next->line > r.line || (next->line == r.line && next->column > r.column))) continue;
    int kind = 0;
    switch (probe(r.file, r.line, r.column)) {
      case PROBE_BLANK:
      case PROBE_END_CONTINUED:
        kind = 1;
        break;
      case PROBE_END:
        // The line is used up here. If the next point is on line + 1 at column 5, that line's
        // start is not shown and gets a point at column 1; if it already stands at column 1,
        // nothing is missing.
        if (nextOfFile && next->line == r.line + 1)
          kind = next->column > 1 ? 2 : 0;
        else
          kind = 2;
        break;
      default:
        break;
    }
    if (!kind) continue;
    // The slot at write may be reused only once it has been read. With a full array and first 0,
    // write is 1 after reading slot 0, so a virtual point would destroy the unread slot 1.
    if (write > read) {
      lost = true;
      continue;
    }
    StopPoint v = r;
    if (kind == 1) {
      v.column = r.column + 1;
    } else {
      v.line = r.line + 1;
      v.column = 1;
    }
    const StopPoint* before = write - 2 >= first ? &s.stops[write - 2] : nullptr;
    // The x is halfway to the next point on the same line, else as far to the right as the
    // previous point is to the left, else half the width or 10. Points at 100 and 110 give 105.
    if (next && next->y == r.y) {
      v.x = r.x + (next->x - r.x) / 2;
    } else if (before && before->y == r.y) {
      v.x = r.x + (r.x - before->x);
    } else {
      v.x = r.x + (r.width ? r.width / 2 : 10);
    }
    s.stops[write++] = v;
    added++;
  }
  if (lost) PS_message("WARNING: StopPoints Array is full. ", "Virtual points lost.");
  s.count = write;
  const long ms =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  char text[96];
  snprintf(text, sizeof text, " %d points for %d in %ld ms", added, n, ms);
  PS_message("Added Virtual ", text);
  return added;
}

// ---- Searches ----------------------------------------------------------------------------------

int Find_SP_Matchers(const PageStops& s, PCursor& c, int* before, int* after) {
  constexpr int64_t kFar = int64_t{1024} * 65536;
  int pre = -1, post = -1;
  int64_t dPre = kFar, dPost = kFar;
  for (int i = 0; i < s.count; i++) {
    const StopPoint& p = s.stops[i];
    // Line and column fold into one distance in which a line weighs 65536 columns. Two lines down
    // and three columns back is 131069, and 1024 lines or more is too far.
    const int64_t d = (int64_t{p.line} - c.line) * 65536 + (int64_t{p.column} - c.column);
    if (d == 0) {
      pre = post = i;
      dPre = dPost = 0;
      break;
    }
    if (d < 0 && -d < dPre) dPre = -d, pre = i;
    if (d > 0 && d < dPost) dPost = d, post = i;
  }
  char text[96];
  snprintf(text, sizeof text, "Pre=%d(%d.%d), Post=%d(%d.%d)", pre, static_cast<int>(dPre >> 16),
           static_cast<int>(dPre & 0xFFFF), post, static_cast<int>(dPost >> 16), static_cast<int>(dPost & 0xFFFF));
  PS_message("WARNING: One of matchers is not found: ", text);
  if (before) *before = pre;
  if (after) *after = post;
  if (pre < 0 || post < 0) return 0;
  // The cursor goes midway in the array: neighbours 10 and 13 give 11, and an exact match gives
  // its own index.
  c.index = (pre + post) / 2;
  c.side = 0;
  SPoint2PCursor(s, c);
  return 1;
}

// Looks for a point on the cursor's line with a column less than 20 away, starting at the cursor's
// index. A null name accepts points of every file.
int Search_StopPoint(const PageStops& s, PCursor& c, const char* name, FileNameFn fileName) {
  if (s.count <= 0) return 0;
  if (!fileName) fileName = Document_SourceName;
  const int start = c.index >= 0 && c.index < s.count ? c.index : 0;
  int32_t knownFile = -1;
  bool knownMatch = false;
  auto counts = [&](const StopPoint& p) {
    if (!name) return true;
    // Neighbouring points mostly share a file, so the last answer is kept and the name is looked
    // up again only when the file number changes.
    if (p.file != knownFile) {
      char text[260];
      knownFile = p.file;
      knownMatch = p.file != 0 && fileName(p.file, text, sizeof text) && Compare_Path(name, text) == 0;
    }
    return knownMatch;
  };
  int best = -1, bestDistance = 20;
  auto consider = [&](int i) {
    const StopPoint& p = s.stops[i];
    if (p.line != c.line || !counts(p)) return;
    const int d = std::abs(p.column - c.column);
    if (d < bestDistance) bestDistance = d, best = i;
  };
  // The search widens in both directions and needs enough passes for the longer side: from 2 among
  // 10 points, 8 passes reach index 9. At equal column distance the first one met wins, which is
  // the one closest to the start.
  const int passes = std::max(s.count - start, start + 1);
  for (int k = 0; k < passes && bestDistance > 0; k++) {
    if (start + k < s.count) consider(start + k);
    if (bestDistance > 0 && k > 0 && start - k >= 0) consider(start - k);
  }
  if (best < 0) return 0;
  while (best > 0 && SameSource(s.stops[best - 1], s.stops[best])) best--;
  c.index = best;
  c.side = 0;
  SPoint2PCursor(s, c);
  return 1;
}

namespace {

SourcePos PosOf(const StopPoint& p) { return SourcePos{p.file, p.line, p.column}; }

void WordOfRun(PageStops& s, int nearest) {
  const uint32_t parity = s.stops[nearest].flags & SP_PARITY;
  auto marked = [&](int i) {
    // The parity flag has to match as well, or two misspelled words standing side by side would
    // merge into one.
    return i >= 0 && i < s.count && (s.stops[i].flags & SP_MISSPELLED) && (s.stops[i].flags & SP_PARITY) == parity;
  };
  int a = nearest, b = nearest;
  while (marked(a - 1)) a--;
  while (marked(b + 1)) b++;
  SPHitWord& w = s.hitWord;
  w.valid = 1;
  w.first = PosOf(s.stops[a]);
  w.last = PosOf(s.stops[b]);
  w.length = 0;
  for (int i = a; i <= b; i++) {
    const uint16_t code = s.stops[i].code;
    // Hyphens, boxes and characterless points add no text, so a word divided at a line end is put
    // together again.
    if (code == SP_NOCHAR || code == 0x2D || code == SP_BOX) continue;
    const char16_t u = static_cast<char16_t>(Map_StopCode(code));
    char16_t letters[3];
    int n = Expand_Ligature(u, letters);
    if (!n) letters[0] = u, n = 1;
    for (int k = 0; k < n && w.length < SP_WORD_MAX; k++) w.text[w.length++] = letters[k];
  }
  w.text[w.length] = 0;
}

}  // namespace

// Returns the point for a click, or -1, and leaves either hitRange or hitWord describing it, or
// neither. Both are cleared first so that nothing remains from an earlier click.
int Find_Nearest_SP(PageStops& s, int x, int y, bool wide) {
  x += s.originX, y += s.originY;
  s.hitRange = SPHitRange{};
  s.hitWord = SPHitWord{};
  // Distances are squared: the limit of 1000 reaches about 31 units, the wide one 10000.
  const int64_t limit = wide ? 100000000 : 1000;
  int nearest = -1;
  int64_t best = limit;
  for (int i = 0; i < s.count; i++) {
    const int64_t dx = int64_t{s.stops[i].x} - x, dy = int64_t{s.stops[i].y} - y;
    const int64_t d = dx * dx + dy * dy;
    if (d < best) best = d, nearest = i;
  }
  if (nearest < 0) return -1;
  if (!HasLine(s.stops[nearest])) nearest = Source_Run_Start(s, nearest);
  // Inside a box: the box point or the next one, whichever stands nearer.
  for (int i = 0; i + 1 < s.count; i++) {
    const StopPoint &b = s.stops[i], &e = s.stops[i + 1];
    // For a box point, width serves as its height: the click must lie between b.y - b.width and
    // b.y, and between the x of the box and of the next point.
    if (b.code != SP_BOX || b.x > x || e.x < x || !(y > b.y - b.width && y <= b.y)) continue;
    const int hit = (e.x - x) < (x - b.x) ? i + 1 : i;
    if (b.file == e.file) s.hitRange = SPHitRange{1, PosOf(b), PosOf(e)};
    return hit;
  }
  if (s.stops[nearest].flags & SP_MISSPELLED) {
    WordOfRun(s, nearest);
    return nearest;
  }
  int left, right;
  // The click lies between the nearest point and its neighbour on that side. Both ends then spread
  // over points with the same source position, so the range covers whole runs.
  if (s.stops[nearest].x < x) {
    left = nearest, right = std::min(nearest + 1, s.count - 1);
  } else {
    left = std::max(nearest - 1, 0), right = nearest;
  }
  auto same = [&](int a, int b) {
    return s.stops[a].file == s.stops[b].file && SameSource(s.stops[a], s.stops[b]);
  };
  while (left > 0 && same(left - 1, left)) left--;
  while (right + 1 < s.count && same(right + 1, right)) right++;
  s.hitRange = SPHitRange{1, PosOf(s.stops[left]), PosOf(s.stops[right])};
  return nearest;
}

// Regions of kind 6 are passed over, and the first other region containing the point wins, edges
// included. Unlike Find_Nearest_SP, this adds no origin to x and y.
int Hit_Display_Rect(const PageStops& s, int x, int y) {
  for (int i = 0; i < s.regionCount; i++) {
    const PageRegion& r = s.regions[i];
    if (r.kind != 6 && r.left <= x && x <= r.right && r.top <= y && y <= r.bottom) return r.kind;
  }
  return 0;
}

// ---- Steps ----------------------------------------------------------------------------------------

int Source_Run_Start(const PageStops& s, int i) {
  if (i <= 0 || i > s.count) return i;
  int k = i - 1;
  while (k > 0 && !HasLine(s.stops[k])) k--;
  if (!HasLine(s.stops[k])) return i;
  while (k > 0 && SameSource(s.stops[k - 1], s.stops[k])) k--;
  return k;
}

// Skips the points that share i's position, then those without a line. At the end of the array the
// result stays on the last point.
int Next_Source_SP(const PageStops& s, int i) {
  if (s.count <= 0 || i < 0 || i >= s.count) return i;
  int k = i + 1;
  while (k < s.count && SameSource(s.stops[k], s.stops[i])) k++;
  while (k < s.count && !HasLine(s.stops[k])) k++;
  return std::min(k, s.count - 1);
}

int Prev_Word_SP(const PageStops& s, int i) {
  if (i <= 0 || i > s.count) return i;
  int k = i;
  // A characterless point directly before i begins the current word, so the search starts beyond
  // it; otherwise the step would stop at that same word.
  if (k - 1 >= 0 && s.stops[k - 1].code == SP_NOCHAR) k--;
  k--;
  while (k > 0 && !(HasLine(s.stops[k]) && s.stops[k].code == SP_NOCHAR)) k--;
  if (k < 0 || !HasLine(s.stops[k])) return i;
  return k;
}

int Next_Word_SP(const PageStops& s, int i) {
  if (i < 0 || i >= s.count) return i;
  int k = i + 1;
  while (k < s.count && !(HasLine(s.stops[k]) && s.stops[k].code == SP_NOCHAR)) k++;
  if (k >= s.count) return i;
  // Of two adjacent characterless points the second is taken, the one next to the following word.
  if (k + 1 < s.count && HasLine(s.stops[k + 1]) && s.stops[k + 1].code == SP_NOCHAR) k++;
  return k;
}

void Fill_StopHeights(PageStops& s, int first, int end) {
  end = std::min(end, s.count);
  // Going forward lets one value spread: widths 12, 0, 0 become 12, 12, 12. The point at first is
  // only a source and is not filled.
  for (int i = std::max(first, 0) + 1; i < end; i++)
    if (s.stops[i].width == 0) s.stops[i].width = s.stops[i - 1].width;
}
