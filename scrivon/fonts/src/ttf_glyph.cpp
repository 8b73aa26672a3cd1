// The TrueType glyph writer: one quadratic outline with the stems that touch its points as a
// glyf entry with hint instructions, its loca entry and hmtx record; the CVT registry.
#include <algorithm>
#include <cstdio>

#include "fonts/ttf_build.h"
#include "pskernel/pskernel.h"

bool TTF_ProcessHints = true;
// The index the next glyph will get. put_glyph raises it by one for each glyph, empty ones
// included.
int TTF_GlyphCount = 0;

namespace {

// The position of a value is the index that the glyph instructions push, so entries are only
// appended until the next reset.
std::vector<int32_t> g_cvt;

enum : uint8_t {
  kSVTCAy = 0x00, kSVTCAx = 0x01, kMDAP1 = 0x2F, kMIAP1 = 0x3F, kALIGNRP = 0x3C, kMIRP = 0xFD,
  kIUPy = 0x30, kIUPx = 0x31, kROFF = 0x7A, kPUSHB = 0xB0, kPUSHW = 0xB8,
};

template <typename Stem>
bool SameStem(const Stem& a, const Stem& b) {
  // Compared by position and width rather than by index, so a stem declared twice counts as one.
  return a.pos == b.pos && a.width == b.width;
}

int32_t StemCvt(const HStem& s) { return s.cvt; }
// Vertical stems have no CVT position, so the x pass rounds their first edge where it stands.
int32_t StemCvt(const VStem&) { return -1; }

// One pass: the y pass over yHint with the horizontal stems, or the x pass over xHint.
template <typename Stem>
void Pass(TTFFont* font, TTPoint* points, int n, int32_t TTPoint::*hint, const Stem* stems, int stem_count, bool y) {
  // A point's hint below 512 puts it on the first edge of that stem, 512 and above on the opposite
  // edge, and -1 on none: 3 and 515 are the two edges of stem 3. For each stem, one point is
  // anchored, the others on its edge are aligned to it, and the opposite edge is placed at the
  // stem width. Hints are set to -1 as they are used, so the points are changed.
  TTFTable* g = font->glyf;
  bool started = false;
  for (int i = 0; i < n; i++) {
    int k = points[i].*hint;
    if (k < 0 || k >= 512 || k >= stem_count) continue;
    if (!started) put_byte(g, y ? kSVTCAy : kSVTCAx);
    started = true;
    const Stem& stem = stems[k];
    if (y && StemCvt(stem) != -1) {
      // The point goes first and the CVT index second, because MIAP pops the index from the top of
      // the stack.
      push_value(font, i);
      push_value(font, StemCvt(stem));
      put_byte(g, kMIAP1);
    } else {
      push_value(font, i);
      put_byte(g, kMDAP1);
    }
    for (int j = i + 1; j < n; j++) {
      int h = points[j].*hint;
      if (h >= 0 && h < 512 && h < stem_count && SameStem(stems[h], stem)) {
        push_value(font, j);
        put_byte(g, kALIGNRP);
        points[j].*hint = -1;
      }
    }
    int m = -1;
    // The search starts at 0, since the opposite edge may come earlier in the outline than the
    // anchor.
    for (int j = 0; j < n; j++) {
      int h = points[j].*hint;
      if (h >= 512 && h - 512 < stem_count && SameStem(stems[h - 512], stem)) {
        m = j;
        break;
      }
    }
    if (m >= 0) {
      push_value(font, m);
      push_value(font, TTEncode(stem.width));
      // This form of MIRP also makes the moved point reference point 0, so the ALIGNRPs that
      // follow align to the opposite edge, no longer to the anchor.
      put_byte(g, kMIRP);
      points[m].*hint = -1;
      for (int j = m + 1; j < n; j++) {
        int h = points[j].*hint;
        if (h >= 512 && h - 512 < stem_count && SameStem(stems[h - 512], stem)) {
          push_value(font, j);
          put_byte(g, kALIGNRP);
          points[j].*hint = -1;
        }
      }
    }
    points[i].*hint = -1;
  }
}

}  // namespace

// Equal values share an entry: 80, 90, 80 give 0, 1, 0 in an empty table. When the table is full a
// message is printed and index 1 is returned.
int TTEncode(int32_t value) {
  for (size_t i = 0; i < g_cvt.size(); i++)
    if (g_cvt[i] == value) return static_cast<int>(i);
  if (g_cvt.size() >= TT_CVT_SIZE) {
    PS_message("TTEncode-ERROR ", "CVT table overfull");
    return 1;
  }
  g_cvt.push_back(value);
  return static_cast<int>(g_cvt.size() - 1);
}

void TTF_ResetCVT(void) { g_cvt.clear(); }
const std::vector<int32_t>& TTF_CVT(void) { return g_cvt; }

void push_value(TTFFont* font, int32_t value) {
  // Values from 0 to 255 take the byte form, two bytes in all. Others, such as -5 or 300, need the
  // signed word form with three.
  if (value >= 0 && value < 256) {
    put_byte(font->glyf, kPUSHB);
    put_byte(font->glyf, value);
  } else {
    put_byte(font->glyf, kPUSHW);
    put_i16(font->glyf, TTF_ClampI16(value, "pushed value"));
  }
}

int put_glyph(TTFFont* font, int contours, const int32_t* ends, TTPoint* points, int32_t width, const HStem* hstems,
              int hstem_count, const VStem* vstems, int vstem_count) {
  if (contours < 0) contours = 0;
  // The entry after the contour ends holds the number of points.
  int n = contours ? ends[contours] : 0;
  if (n > TT_MAX_POINTS) n = TT_MAX_POINTS;
  int32_t box[4] = {32000, 32000, -32000, -32000};
  if (contours) {
    int last = std::min(ends[contours - 1], n - 1);
    for (int i = 0; i <= last; i++) {
      box[0] = std::min(box[0], points[i].x);
      box[1] = std::min(box[1], points[i].y);
      box[2] = std::max(box[2], points[i].x);
      box[3] = std::max(box[3], points[i].y);
    }
    for (int i = 0; i < 4; i++) box[i] = TTF_ClampI16(box[i], "glyph box");
    TTF_State.xMin = static_cast<int16_t>(std::min<int32_t>(TTF_State.xMin, box[0]));
    TTF_State.yMin = static_cast<int16_t>(std::min<int32_t>(TTF_State.yMin, box[1]));
    TTF_State.xMax = static_cast<int16_t>(std::max<int32_t>(TTF_State.xMax, box[2]));
    TTF_State.yMax = static_cast<int16_t>(std::max<int32_t>(TTF_State.yMax, box[3]));
  }
  TTF_Maxp.maxContours = static_cast<uint16_t>(std::max<int>(TTF_Maxp.maxContours, contours));
  if (TTF_Maxp.maxPoints <= n) TTF_Maxp.maxPoints = static_cast<uint16_t>(n + 1);
  TTFTable* loca = ttf_add_table(font, "loca");
  TTFTable* glyf = ttf_add_table(font, "glyf");
  TTFTable* hmtx = ttf_add_table(font, "hmtx");
  uint16_t advance = TTF_ClampU16(width, "advance width");
  int16_t lsb = contours ? static_cast<int16_t>(box[0]) : 0;
  // Written for an empty glyph too, so hmtx keeps one record per glyph.
  put_u16(hmtx, advance);
  put_i16(hmtx, lsb);
  TTFHMetrics& m = TTF_HMetrics;
  m.advanceWidthMax = std::max<int32_t>(m.advanceWidthMax, advance);
  if (contours) {
    m.any = true;
    m.minLeftSideBearing = std::min<int32_t>(m.minLeftSideBearing, lsb);
    m.minRightSideBearing = std::min<int32_t>(m.minRightSideBearing, advance - box[2]);
    m.xMaxExtent = std::max<int32_t>(m.xMaxExtent, box[2]);
  }
  while (glyf && glyf->length % 4) put_byte(glyf, 0);
  // The offset where this glyph starts. An empty glyph adds no data, so the next one gets the same
  // offset, which marks a length of zero.
  put_u32(loca, glyf ? glyf->length : 0);
  if (contours && glyf) {
    put_i16(glyf, TTF_ClampI16(contours, "contour count"));
    for (int i = 0; i < 4; i++) put_i16(glyf, box[i]);
    for (int i = 0; i < contours; i++) put_u16(glyf, static_cast<uint32_t>(std::clamp(ends[i], 0, n - 1)));
    if (TTF_ProcessHints) {
      uint32_t at = glyf->length;
      // Room for the instruction length, patched once both passes have been written.
      put_u16(glyf, 0);
      Pass(font, points, n, &TTPoint::yHint, hstems, hstem_count, true);
      Pass(font, points, n, &TTPoint::xHint, vstems, vstem_count, false);
      // Points that no instruction touched are interpolated between the moved ones, so this must
      // follow both passes.
      put_byte(glyf, kIUPy);
      put_byte(glyf, kIUPx);
      uint32_t size = glyf->length - at - 2;
      patch_u16(glyf, at, TTF_ClampU16(size, "instruction length"));
      TTF_Maxp.maxSizeOfInstructions = static_cast<uint16_t>(
          std::max<uint32_t>(TTF_Maxp.maxSizeOfInstructions, std::min<uint32_t>(size, 65535)));
    } else {
      put_u16(glyf, 1);
      put_byte(glyf, kROFF);
    }
    // Only the on-curve bit is set, without the short or repeat forms, so each coordinate below is
    // a full 16-bit delta.
    for (int i = 0; i < n; i++) put_byte(glyf, points[i].flag ? 0x01 : 0x00);
    int32_t prev = 0;
    for (int i = 0; i < n; i++) {
      // Coordinates are stored as differences from the point before: x values 100, 600, 600 become
      // 100, 500, 0. All x values come first, then all y values.
      put_i16(glyf, TTF_ClampI16(static_cast<int64_t>(points[i].x) - prev, "x delta"));
      prev = points[i].x;
    }
    prev = 0;
    for (int i = 0; i < n; i++) {
      put_i16(glyf, TTF_ClampI16(static_cast<int64_t>(points[i].y) - prev, "y delta"));
      prev = points[i].y;
    }
  }
  return TTF_GlyphCount++;
}

void put_loca_end(TTFFont* font) {
  TTFTable* glyf = ttf_add_table(font, "glyf");
  while (glyf && glyf->length % 4) put_byte(glyf, 0);
  put_u32(ttf_add_table(font, "loca"), glyf ? glyf->length : 0);
}
