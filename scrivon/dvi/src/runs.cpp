// Character runs with their stop points, the pending glyph run and its flush, and the player of
// virtual-font packets.
#include <algorithm>
#include <cstring>
#include <string>

#include "dvi/dvicalls.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "pskernel/psmessage.h"

// Gathers glyphs into one pending run and shows each run with a single PS_ShowAt call.
// Set_Char_String writes a stop point for each character and passes the string to
// Play_Glyph_Stream; from there Play either appends real-font glyphs to the run or executes a
// virtual font's packets, whose characters come back through Play one level deeper. A run ends on
// a change of font, scale or baseline, on a jump wider than DVI_RUN_GAP, when full, after a
// zero-width character, and before a packet's rule. The last run stays pending until
// Flush_DVI_String is called.
GlyphRun DVI_Run;

namespace {

// Run-to-run state of one page.
struct RunState {
  // Flips between 0 and 1 when the font changes and at some breaks, and is stored in each stop
  // point's flags, so strings on either side of the change can be told apart.
  int parity = 0;
  AppFont* lastFont = nullptr;   // the font of the last run, for parity
  // Baseline and end of the last string that got stop points. DVI_ResetRuns leaves both alone;
  // they are compared only once charsCounted is above zero.
  int32_t lastV = 0;
  int32_t lastEnd = 0;
  AppFont* selectedFont = nullptr;  // the font and scale last selected by a flush
  int32_t selectedScale = 0;
} g_state;

// Packet commands one string may run, virtual fonts within virtual fonts included: the nesting
// limit alone still lets a font that sets itself a thousand times a packet run 1000^16 commands.
constexpr int64_t kPacketBudget = 1 << 20;
// What is left for the current string, shared by all its nested packets and refilled only by
// Play_Glyph_Stream.
int64_t g_packetBudget = kPacketBudget;
bool g_budgetLogged = false;
bool g_nestingLogged = false;  // once a string

// Widths (2^-16 of the design size) to DVI units at scale.
inline int32_t Scaled(int64_t u, int32_t scale) {
  // 0x10000 is a scale of one, so the value passes unchanged. Otherwise a width of 32768 (one
  // half) at scale 655360 gives 327680, with fractions cut toward zero.
  if (scale == 0x10000) return static_cast<int32_t>(u);
  double v = static_cast<double>(scale) * static_cast<double>(u) / 65536.0;
  // Limited before the cast, because converting an out-of-range double to an integer is undefined.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Positions wrap on overflow: the sum is made unsigned because signed overflow is undefined, and a
// damaged document can reach it.
inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void TraceCodes(AppFont* font, const uint8_t* codes, int n) {
  std::string text = font ? font->name : "(none)";
  text += " -> ";
  for (int i = 0; i < n && text.size() < 127; i++) text += static_cast<char>(codes[i]);
  if (text.size() > 127) text.resize(127);
  PS_message("Fonts: ", text.c_str());
}

void NoFont(const uint8_t* codes, int n) {
  char text[64];
  snprintf(text, sizeof text, "len=%d", n);
  PS_message("ERROR: There is no current DVI font. ", text);
  for (int i = 0; i < n; i++) {
    snprintf(text, sizeof text, "str[%d] = %d/%x", i, codes[i], codes[i]);
    PS_message("INFO: ", text);
  }
}

// Overwrites whatever run is pending, so callers flush first.
void StartRun(AppFont* font, int32_t scale, int32_t x, int32_t y) {
  DVI_Run.font = font;
  DVI_Run.scale = scale;
  DVI_Run.start_x = DVI_Run.end_x = x;
  DVI_Run.y = y;
  DVI_Run.count = 0;
}

// Appends the codes to the pending run, or to a new one if they don't continue it, and returns the
// x where they end. Nothing is shown unless the run has to be split.
int32_t PlayReal(AppFont* font, int32_t scale, const uint8_t* codes, int n, uint8_t plane, int32_t x, int32_t y,
                 int32_t source) {
  // Taken in 64 bits, since the difference of two 32-bit positions may not fit in 32.
  int64_t delta = static_cast<int64_t>(x) - DVI_Run.end_x;
  bool continues = DVI_Run.font == font && DVI_Run.scale == scale && (delta <= DVI_RUN_GAP && delta >= -DVI_RUN_GAP) &&
                   DVI_Run.y == y;
  if (!continues) {
    if ((DVI_View.traceFlags & 2) && DVI_Run.font && (delta > DVI_RUN_GAP || delta < -DVI_RUN_GAP)) {
      char text[32];
      snprintf(text, sizeof text, "%lld", static_cast<long long>(delta));
      PS_message("Split Char String At X Delta =", text);
    }
    Flush_DVI_String();
    StartRun(font, scale, x, y);
  }
  // A small gap to the run's old end is absorbed: the end moves to x while the start stays, so the
  // width given to PS_ShowAt includes the gap.
  DVI_Run.end_x = x;
  const uint32_t* widths = AppFont_Widths(font, plane);
  if (!widths) widths = AppFont_DefaultWidths;
  // Widths are summed unscaled and scaled once, which keeps cut fractions from adding up: two
  // widths of 3 at scale 1.5 give 9, while scaling each first would give 4 + 4 = 8.
  int64_t width = 0;  // since the run's last split
  for (int i = 0; i < n; i++) {
    if (DVI_Run.count == DVI_RUN_CAPACITY) {
      // The run is full: it is shown and the next one goes on where it ended.
      DVI_Run.end_x = Add(DVI_Run.end_x, Scaled(width, scale));
      width = 0;
      int32_t at = DVI_Run.end_x;
      Flush_DVI_String();
      StartRun(font, scale, at, y);
    }
    DVI_Run.codes[DVI_Run.count] = codes[i];
    // Index of the stop point this glyph belongs to, or -1 for none.
    DVI_Run.sources[DVI_Run.count] = source < 0 ? -1 : source + i;
    DVI_Run.count++;
    uint32_t w = widths[codes[i]];
    // The signed cast lets a negative width move the end left. The test below uses the unsigned
    // value, so such a width doesn't count as zero.
    width += static_cast<int32_t>(w);
    // A width of 0 or 1 closes the run after this glyph, and the next glyph starts a run with a
    // position of its own.
    if (w <= 1) {
      if (DVI_View.traceFlags & 2)
        PS_message("WARNING: Split glyph stream after ZERO width character in font: ", font->name);
      DVI_Run.end_x = Add(DVI_Run.end_x, Scaled(width, scale));
      width = 0;
      int32_t at = DVI_Run.end_x;
      Flush_DVI_String();
      StartRun(font, scale, at, y);
    }
  }
  DVI_Run.end_x = Add(DVI_Run.end_x, Scaled(width, scale));
  return DVI_Run.end_x;
}

// The commands of one packet; a command whose parameters run past the packet ends it.
struct Packet {
  const uint8_t* at;
  const uint8_t* end;
  // Must be asked before Unsigned or Signed, which read without checking the end.
  bool Has(int n) const { return end - at >= n; }
  uint32_t Unsigned(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | *at++;
    return v;
  }
  // n is 1 to 4. Shorter values have their top bit carried up: the byte 0xFE becomes -2. Four
  // bytes need no extension, and a shift by 32 would be undefined.
  int32_t Signed(int n) {
    uint32_t v = Unsigned(n);
    if (n < 4 && (v >> (8 * n - 1)) & 1) v |= ~0u << (8 * n);
    return static_cast<int32_t>(v);
  }
};

int32_t PlayVirtual(AppFont* font, int32_t scale, const uint8_t* codes, int n, uint8_t plane, int32_t x, int32_t y,
                    int32_t source, int32_t baseline, int depth);

int32_t Play(AppFont* font, int32_t scale, const uint8_t* codes, int n, uint8_t plane, int32_t x, int32_t y,
             int32_t source, int32_t baseline, int depth) {
  if (DVI_View.traceFlags & 2) TraceCodes(font, codes, n);
  if (!font) {
    NoFont(codes, n);
    return x;
  }
  if (!font->vf_fonts) return PlayReal(font, scale, codes, n, plane, x, y, source);
  return PlayVirtual(font, scale, codes, n, plane, x, y, source, baseline, depth);
}

// Packet values: fix_words of the virtual font's size, to 2^-16, then to DVI units.
inline int32_t PacketValue(int32_t raw, int32_t scale) { return Scaled(raw / 16, scale); }

// A DVI point in the driver's pixels: through the current transformation and the driver's ToDevice.
void DevicePoint(int32_t h, int32_t v, int32_t* x, int32_t* y) {
  float fx = static_cast<float>(h / DVI_HConv), fy = static_cast<float>(v / DVI_VConv);
  Matrix_Transform(GC.CTM, &fx, &fy);
  int point[2] = {Float_ToInt(fx), Float_ToInt(fy)};
  if (GC.Dev && GC.Dev->ToDevice) GC.Dev->ToDevice(point, 1);
  *x = point[0];
  *y = point[1];
}

// Paints a rule of height a and width b, after flushing so that glyphs set earlier are painted
// before it. If the character has a stop point without a width, the rule's corner supplies its
// position.
void PacketRule(AppFont* font, int32_t h, int32_t v, int32_t a, int32_t b, int32_t source) {
  if (DVI_Run.count) Flush_DVI_String();
  if (DVI_Calls.DVI_Rule) DVI_Calls.DVI_Rule(h / DVI_HConv, v / DVI_VConv, b / DVI_HConv, a / DVI_VConv);
  if (source < 0 || source >= STOPPOINT_COUNT) return;
  StopPoint& s = DVI_View.stops[source];
  if (s.width != 0) return;
  PS_message("WARNING: Compute Stop Point for syntized char", font ? "" : "");
  DevicePoint(h, v, &s.x, &s.y);
  if (source + 1 < STOPPOINT_COUNT) {
    StopPoint& e = DVI_View.stops[source + 1];
    // When the next entry is the end mark, it gets the rule's right edge, so the string's end has
    // a position too.
    if (e.code == 0xFFFF && e.width == 0) DevicePoint(Add(h, b), v, &e.x, &e.y);
  }
}

// Runs one character's packet from h, v. Both are copies, so movements inside the packet don't
// reach the caller.
void PlayPacket(AppFont* font, int32_t scale, uint32_t code, const uint8_t* packet, int32_t h, int32_t v,
                int32_t source, int32_t baseline, int depth) {
  // The packet starts with its length in two bytes, high byte first: 1 and 4 mean 260 bytes of
  // commands.
  Packet p{packet + 2, packet + 2 + (packet[0] << 8 | packet[1])};
  struct Saved {
    int32_t h, v, w, x, y, z;
  } stack[VF_STACK_LEVELS];
  // These registers hold values before scaling, while h and v are in DVI units; each use scales
  // them anew.
  int32_t w = 0, xr = 0, yr = 0, zr = 0;
  uint32_t f = 0;
  int pushDepth = 0;
  char text[160];
  auto draw = [&](uint8_t c, bool move) {
    VFFontEntry* entry = f < VF_FONT_COUNT ? &font->vf_fonts[f] : nullptr;
    AppFont* sub = entry ? entry->font : nullptr;
    // Scales multiply through the nesting: an entry at 0x8000 (one half) within scale 655360 sets
    // its glyphs at 327680.
    int32_t subScale = entry && entry->scale != 0x10000 ? Scaled(entry->scale, scale) : scale;
    // Only parts on the string's own baseline keep the source index, so a raised or lowered piece
    // is not tied to the character's stop point.
    int32_t subSource = source < 0 || v != baseline ? -1 : source;
    int32_t after = Play(sub, subScale, &c, 1, 0, h, v, subSource, baseline, depth + 1);
    if (move) h = after;
  };
  while (p.at < p.end) {
    // Once this is below zero, the enclosing packets also stop at their next command, which
    // unwinds the whole nest.
    if (--g_packetBudget < 0) {
      if (!g_budgetLogged) PS_message("ERROR: Virtual font packets run too long in font: ", font->name);
      g_budgetLogged = true;
      return;
    }
    uint8_t op = *p.at++;
    if (op < DVI_OP_SET1) {
      draw(op, true);
      continue;
    }
    int k = DVI_ParameterBytes(op);  // the parameter bytes (of a special: its length's)
    switch (op) {
      case DVI_OP_SET1:
      case DVI_OP_PUT1:
        if (!p.Has(1)) return;
        draw(static_cast<uint8_t>(p.Unsigned(1)), op == DVI_OP_SET1);
        break;
      case DVI_OP_SET_RULE:
      case DVI_OP_PUT_RULE: {
        if (!p.Has(8)) return;
        // Height comes first, then width. Separate declarators fix the order of the two reads; as
        // arguments of one call they could be read in either order.
        int32_t a = PacketValue(p.Signed(4), scale), b = PacketValue(p.Signed(4), scale);
        // A rule without a positive height and width paints nothing, but set_rule below still
        // moves by b.
        if (a >= 1 && b >= 1) PacketRule(font, h, v, a, b, source);
        if (op == DVI_OP_SET_RULE) h = Add(h, b);
        break;
      }
      case DVI_OP_NOP:
        break;
      case DVI_OP_BOP: case DVI_OP_EOP: case DVI_OP_PRE: case DVI_OP_POST: case DVI_OP_POST_POST:
        PS_message("ERROR: invalid BOP/EOP/PRE/POST/POSTPOST in VF: ", font->name);
        break;
      case DVI_OP_PUSH:
        // A push beyond the limit is counted but not stored, and its pop restores nothing. This
        // keeps the outer pushes and pops paired.
        if (pushDepth < VF_STACK_LEVELS)
          stack[pushDepth] = {h, v, w, xr, yr, zr};
        else
          PS_message("ERROR: VF Stack overflow in Font: ", font->name);
        pushDepth++;
        break;
      case DVI_OP_POP:
        if (pushDepth == 0) {
          PS_message("ERROR: VF Stack underflow in Font: ", font->name);
          break;
        }
        pushDepth--;
        if (pushDepth < VF_STACK_LEVELS) {
          const Saved& s = stack[pushDepth];
          h = s.h, v = s.v, w = s.w, xr = s.x, yr = s.y, zr = s.z;
        }
        break;
      case DVI_OP_RIGHT1: case DVI_OP_RIGHT1 + 1: case DVI_OP_RIGHT1 + 2: case DVI_OP_RIGHT4:
        if (!p.Has(k)) return;
        h = Add(h, PacketValue(p.Signed(k), scale));
        break;
      case DVI_OP_W0: case DVI_OP_W1: case DVI_OP_W1 + 1: case DVI_OP_W1 + 2: case DVI_OP_W4:
        if (!p.Has(k)) return;
        // The form without parameters (k is 0) reuses the last w; x, y and z work the same way.
        if (k) w = p.Signed(k) / 16;
        h = Add(h, Scaled(w, scale));
        break;
      case DVI_OP_X0: case DVI_OP_X1: case DVI_OP_X1 + 1: case DVI_OP_X1 + 2: case DVI_OP_X4:
        if (!p.Has(k)) return;
        if (k) xr = p.Signed(k) / 16;
        h = Add(h, Scaled(xr, scale));
        break;
      case DVI_OP_DOWN1: case DVI_OP_DOWN1 + 1: case DVI_OP_DOWN1 + 2: case DVI_OP_DOWN4:
        if (!p.Has(k)) return;
        v = Add(v, PacketValue(p.Signed(k), scale));
        break;
      case DVI_OP_Y0: case DVI_OP_Y1: case DVI_OP_Y1 + 1: case DVI_OP_Y1 + 2: case DVI_OP_Y4:
        if (!p.Has(k)) return;
        if (k) yr = p.Signed(k) / 16;
        v = Add(v, Scaled(yr, scale));
        break;
      case DVI_OP_Z0: case DVI_OP_Z1: case DVI_OP_Z1 + 1: case DVI_OP_Z1 + 2: case DVI_OP_Z4:
        if (!p.Has(k)) return;
        if (k) zr = p.Signed(k) / 16;
        v = Add(v, Scaled(zr, scale));
        break;
      case DVI_OP_FNT1: case DVI_OP_FNT1 + 1: case DVI_OP_FNT1 + 2: case DVI_OP_FNT4:
        if (!p.Has(k)) return;
        // Used as an index into vf_fonts. It is checked in draw, where a number out of range
        // leaves no font and so paints nothing.
        f = p.Unsigned(k);
        break;
      case DVI_OP_XXX1: case DVI_OP_XXX1 + 1: case DVI_OP_XXX1 + 2: case DVI_OP_XXX4: {
        if (!p.Has(k)) return;
        uint32_t length = p.Unsigned(k);
        size_t left = static_cast<size_t>(p.end - p.at);
        // The length is the packet's own claim, so the text shown is cut to the bytes that remain.
        size_t shown = length < left ? length : left;
        std::string line = "Font ";
        snprintf(text, sizeof text, "Font %s special(%u): ", font->name, length);
        line = text;
        line.append(reinterpret_cast<const char*>(p.at), shown);
        if (line.size() > 99) line.resize(99);
        PS_message("WARNING ", line.c_str());
        if (length > left) return;
        p.at += length;
        break;
      }
      default:
        if (op >= DVI_OP_FNT_NUM_0 && op <= DVI_OP_FNT_NUM_63) {
          f = op - unsigned{DVI_OP_FNT_NUM_0};
          break;
        }
        snprintf(text, sizeof text, "ERROR: Unsupported code %d in char %u of VF font: ", op, code);
        PS_message(text, font->name);
        break;
    }
  }
  if (pushDepth > 0) PS_message("WARNING: VF Stack not empty at end of VF-code of font: ", font->name);
}

int32_t PlayVirtual(AppFont* font, int32_t scale, const uint8_t* codes, int n, uint8_t plane, int32_t x, int32_t y,
                    int32_t source, int32_t baseline, int depth) {
  uint8_t** packets = AppFont_Packets(font, plane);
  const uint32_t* widths = AppFont_Widths(font, plane);
  for (int i = 0; i < n; i++) {
    const uint8_t* packet = packets ? packets[codes[i]] : nullptr;
    if (!packet || !widths) continue;
    // The advance comes from the font's width table, not from where the packet's commands leave h.
    // It also holds when the nesting limit skips the packet.
    int32_t h_end = Add(x, Scaled(static_cast<int32_t>(widths[codes[i]]), scale));
    if (depth >= VF_NESTING_LIMIT) {
      if (!g_nestingLogged) PS_message("ERROR: Virtual fonts nested deeper than 16 levels in font: ", font->name);
      g_nestingLogged = true;
    } else {
      PlayPacket(font, scale, codes[i], packet, x, y, source < 0 ? -1 : source + i, baseline, depth);
    }
    x = h_end;
  }
  return x;
}

}  // namespace

// Entry for one whole string. Nested fonts go through Play instead, as coming back here would
// refill the packet budget at every level.
int32_t Play_Glyph_Stream(AppFont* font, int32_t scale, const uint8_t* codes, int n, uint8_t plane, int32_t x,
                          int32_t y, int32_t source, int32_t baseline) {
  g_packetBudget = kPacketBudget;
  g_budgetLogged = false;
  g_nestingLogged = false;
  return Play(font, scale, codes, n, plane, x, y, source, baseline, 0);
}

// Drops a pending run without showing it; a caller that still wants it flushes first.
void DVI_ResetRuns(void) {
  DVI_Run.font = nullptr;
  DVI_Run.count = 0;
  g_state.parity = 0;
  g_state.lastFont = nullptr;
  g_state.selectedFont = nullptr;
}

// Makes the next flush call Select_DVI_Font even if font and scale are the same as last time.
void DVI_ForgetSelectedFont(void) { g_state.selectedFont = nullptr; }

void Flush_DVI_String(void) {
  if (DVI_Run.count == 0 || !DVI_Run.font) {
    DVI_Run.count = 0;
    DVI_Run.font = nullptr;
    return;
  }
  // The driver is told of a font only when font or scale differs from the last flush.
  if (DVI_Run.font != g_state.selectedFont || DVI_Run.scale != g_state.selectedScale) {
    g_state.selectedFont = DVI_Run.font;
    g_state.selectedScale = DVI_Run.scale;
    Select_DVI_Font(DVI_Run.font, static_cast<float>(DVI_Run.scale) / DVI_VConvF);
  }
  float x = static_cast<float>(DVI_Run.start_x) / DVI_HConvF;
  float y = static_cast<float>(DVI_Run.y) / DVI_VConvF;
  float width = static_cast<float>(static_cast<int64_t>(DVI_Run.end_x) - DVI_Run.start_x) / DVI_HConvF;
  DVI_Counters.charsShown += DVI_Run.count;
  int32_t before = DVI_Counters.charsShown - DVI_Run.count;
  // Tests whether the characters before..charsShown overlap the emphasised range, both without
  // their end. A run of 10 to 15 meets a range of 12 to 20, since 10 < 20 and 12 < 15, and is then
  // emphasised as a whole. A negative emphasisFirst turns this off.
  bool emphasised = before < DVI_Counters.emphasisEnd && DVI_Counters.emphasisFirst < DVI_Counters.charsShown &&
                    DVI_Counters.emphasisFirst >= 0;
  if (emphasised && DVI_Calls.Emphasis) DVI_Calls.Emphasis(Get_DVI_Color(8));
  if (DVI_Calls.PS_ShowAt)
    DVI_Calls.PS_ShowAt(x, y, DVI_Run.codes, static_cast<uint32_t>(DVI_Run.count), width, DVI_View.stops,
                        DVI_Run.sources);
  if (emphasised && DVI_Calls.Emphasis) DVI_Calls.Emphasis(0);
  if (DVI_View.traceFlags & 4) {
    std::string text(reinterpret_cast<const char*>(DVI_Run.codes), static_cast<size_t>(DVI_Run.count));
    PS_message("String: ", text.c_str());
  }
  DVI_Run.count = 0;
  DVI_Run.font = nullptr;
}

// Records stop points for the string, then plays it with their indexes. Without a display mode or
// enough room it is still played, with source -1 and no stop points.
int32_t Set_Char_String(AppFont* font, int32_t scale, const uint8_t* codes, int n, uint8_t plane, int32_t h,
                        int32_t v) {
  int& count = DVI_View.stopCount;
  // Room for the characters, a separator that stays and the end mark.
  if (DVI_View.displayMode == 0 || count < 0 || count + n + 2 > STOPPOINT_COUNT)
    return Play_Glyph_Stream(font, scale, codes, n, plane, h, v, -1, v);
  bool inverted = false;
  if (font != g_state.lastFont) {
    g_state.lastFont = font;
    g_state.parity ^= 1;
    inverted = true;
  }
  SourcePosition& src = DVI_Source;
  StopPoint* e = &DVI_View.stops[count];
  // The slot at count holds the last string's end mark. It is overwritten by the new first
  // character unless keep moves count past it, leaving it as a separator.
  if (DVI_Counters.charsCounted > 0 && e->code == 0xFFFF) {
    bool gap = static_cast<int64_t>(h) - g_state.lastEnd > 65536;
    bool newLine = v != g_state.lastV;
    auto separatorTest = [&] { return src.line != e->line || src.column != e->column; };
    bool keep;
    if (src.kind == 4) {
      const StopPoint* prev = count > 0 ? &DVI_View.stops[count - 1] : nullptr;
      // Text from the same source place as the character before gets no separator. A gap, or a new
      // line not preceded by code 45, flips the parity instead.
      if (prev && prev->column == src.column && prev->line == src.line && prev->file == src.file) {
        keep = false;
        // Skipped if the font change has already flipped the parity, since a second flip would
        // cancel the first.
        if (!inverted && ((newLine && prev->code != 45) || gap)) g_state.parity ^= 1;
      } else {
        keep = separatorTest();
      }
    } else if (src.kind == 3) {
      keep = separatorTest();
    } else {
      keep = newLine || gap;
      if (keep && src.kind == 2 && src.column < INT32_MAX) src.column++;
    }
    if (keep) count++;
  }
  // Writes n + 1 entries, the last being the new end mark. With count 5 and n 3, the codes go to
  // 5, 6 and 7 and the mark to 8, where count then stands for the next string.
  for (int i = 0; i <= n; i++) {
    StopPoint& s = DVI_View.stops[count + i];
    s.code = i < n ? static_cast<uint16_t>(plane << 8 | codes[i]) : 0xFFFF;
    s.x = s.y = 0;
    s.width = 0;
    // Bit 0 survives from the slot's earlier use; the math flag goes to bit 1, the parity to bit 2
    // and the special value from bit 3 up.
    s.flags = (s.flags & 1) | static_cast<uint32_t>(src.math & 1) << 1 | static_cast<uint32_t>(g_state.parity) << 2 |
              static_cast<uint32_t>(src.special) << 3;
    s.file = src.file;
    s.line = src.line;
    s.column = src.column;
    if (i < n && src.column >= 0)  // a special's column and step can be anything: saturated
      src.column = static_cast<int32_t>(
          std::clamp<int64_t>(int64_t{src.column} + src.step, INT32_MIN, INT32_MAX));
  }
  g_state.lastV = v;
  // The stop points must be written first: a flush or a packet's rule during the play already uses
  // them. count is raised only afterwards, as it is the index of the first character here.
  int32_t x_end = Play_Glyph_Stream(font, scale, codes, n, plane, h, v, count, v);
  count += n;
  g_state.lastEnd = x_end;
  return x_end;
}
