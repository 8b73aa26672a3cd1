// Stop points from random bytes: the first bytes choose the page table, a mouse point and a
// cursor; every 12 bytes after them make one stop point (small coordinates, codes from a few
// classes, source positions on a few lines).  The probe answers from the bytes too.  Virtual
// points must keep every real point, indices must stay inside the array, and the spelling marks
// must touch only the points they were given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "editor/psedit.h"
#include "kernel_harness.h"
#include "texview/pagespell.h"
#include "texview/pagestops.h"

namespace {

StopPoint g_stops[STOPPOINT_COUNT + 1];
PageRegion g_regions[PAGEREGION_COUNT];
const uint8_t* g_data = nullptr;
size_t g_size = 0;

SourceProbe Probe(int32_t file, int32_t line, int32_t column) {
  if (!g_size) return PROBE_NONE;
  return static_cast<SourceProbe>(g_data[static_cast<size_t>(file + line * 7 + column) % g_size] % 5);
}
bool Check(const char16_t* w, int n) { return n > 0 && (w[0] + n) % 3 != 0; }
void Line(void*, int, int, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  if (size < 8 || size > 12 * 20000) return 0;
  for (int c = 'a'; c <= 'z'; c++) PSEdit_LowCatCodes[c] = 11;
  g_data = data, g_size = size;
  PageStops s{};
  s.stops = g_stops;
  s.regions = g_regions;
  const int pages = data[0] % (PAGERECT_MAX + 4);
  const int mx = data[1] * 4, my = data[2] * 4;
  PCursor c{};
  c.page = data[3] % 40 - 2, c.offset = data[4] - 3, c.line = data[5] % 12, c.column = data[6] % 40;
  c.index = data[7] * 64 - 10;
  const uint16_t codes[] = {SP_NOCHAR, SP_BOX, 0x2D, 0x27, 12, 'a', 'e', 'x', 300, 0};
  size_t at = 8;
  int perPage = pages ? static_cast<int>((size - 8) / 12 / pages) + 1 : 1;
  for (int p = 0; at + 12 <= size && s.count < STOPPOINT_COUNT; p++) {
    if (pages && s.count % perPage == 0) Add_PageRect(s, p / perPage * 2, 0, 0, 10, 10, 1, 1);
    const uint8_t* b = data + at;
    StopPoint& q = s.stops[s.count++];
    q.x = b[0] * 3, q.y = (b[1] % 8) * 40, q.code = codes[b[2] % 10] ? codes[b[2] % 10] : b[3];
    q.width = b[4] % 20, q.flags = b[5];
    q.file = b[6] % 3, q.line = b[7] % 12 - 1, q.column = b[8] % 40 - 1;
    at += 12;
  }
  Close_PageTable(s);
  s.regionCount = data[1] % 8;
  for (int i = 0; i < s.regionCount; i++) s.regions[i] = PageRegion{data[i % size] % 7, 0, 0, i * 30, i * 30 + 40, 0, 300, 0};
  const int real = s.count;
  std::vector<StopPoint> before(s.stops, s.stops + real);

  PageSpell_Hooks = {Check, Line, nullptr};
  PageSpell_Options.target = 2 | (data[2] & 1), PageSpell_Options.handleAbbrevs = data[3] & 1;
  const int from = real ? data[4] % real : 0;
  Spell_StopPoints(s, from, real);
  for (int i = 0; i < from; i++) fuzzing::Check(s.stops[i].flags == before[i].flags);
  Age_Spell_WordCache();

  StopPoints(s, data[5] % (real + 1), Probe);
  fuzzing::Check(s.count >= real && s.count <= STOPPOINT_COUNT);
  Close_PageTable(s);

  int pre = 0, post = 0;
  PCursor d = c;
  Find_SP_Matchers(s, d, &pre, &post);
  fuzzing::Check(pre >= -1 && pre < s.count && post >= -1 && post < s.count);
  d = c;
  if (Search_StopPoint(s, d, nullptr)) fuzzing::Check(d.index >= 0 && d.index < s.count);
  const int n = Find_Nearest_SP(s, mx, my, data[6] & 1);
  fuzzing::Check(n >= -1 && n < s.count);
  fuzzing::Check(s.hitWord.length <= SP_WORD_MAX && (!s.hitWord.valid || s.hitWord.text[s.hitWord.length] == 0));
  Hit_Display_Rect(s, mx, my);
  d = c;
  PCursor2SPoint(s, d);
  d.side = 0;
  SPoint2PCursor(s, d);
  for (int i = -1; i <= s.count; i += 1 + s.count / 64) {
    for (int r : {Source_Run_Start(s, i), Next_Source_SP(s, i), Prev_Word_SP(s, i), Next_Word_SP(s, i)})
      fuzzing::Check(r == i || (r >= 0 && r < s.count));
  }
  return 0;
}
