// The page interpreter: one page, from its bop to its eop, in drawing mode or a scan mode.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"
#include "reader.h"

// The registers of the running page are global, so a nested run works on the same ones; h and v
// are in DVI units, hh and vv in device units.
DVIRegisters DVI_Regs;
// DVI units per device unit. They start at 1, so a division before the first page is defined.
int32_t DVI_HConv = 1, DVI_VConv = 1;
float DVI_HConvF = 1, DVI_VConvF = 1;
SourcePosition DVI_Source = {0, 0, 0, -1, -1, 1, 0};
DVIPageCounters DVI_Counters = {0, 0, 0, 0, -1, -1};
// Infinity stands for "no point remembered"; rules and characters put it back to that.
float DVI_LiteralPoint[2] = {INFINITY, INFINITY};
char DVI_Background[32];
char DVI_PaintedBackground[32];
DVIScanHooks DVI_ScanHooks;

void DVI_ResetSource(void) { DVI_Source = {0, 0, 0, -1, -1, 1, 0}; }

namespace {

using dvi::g_reader;

// The DVI stack: frames in one array that persists between pages; a run starts at g_base, which
// the page drawing raises around a nested run so an inner page never overwrites outer frames.
std::vector<DVIRegisters> g_stack(1);
// Index of the run's lowest frame. Push stores above it and Pop refuses to go below it.
size_t g_base = 0;
size_t g_sp = 0;  // the current frame

// Adds through unsigned values because signed overflow is undefined in C++: damaged moves wrap
// around, as 2147483647 + 1 gives -2147483648.
inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int kGraphicBox = 10;

void Error(const char* text) { PS_message("ERROR: ", text); }

void ForgetLiteralPoint() { DVI_LiteralPoint[0] = DVI_LiteralPoint[1] = INFINITY; }

// State of one call of DVI_Interpret. The mode can change on the way: an inline graphic switches
// drawing to skipping and back.
struct Run {
  DVI_Document* doc = nullptr;
  const DVIPage* page = nullptr;
  int mode = 0;
  int maxchars = 1;
  AppFont* font = nullptr;
  int32_t fontSize = 0;
  // -1 differs from both math values, so the first source special drawn with highlighting on sets
  // the colour.
  int lastMath = -1;
  bool done = false;
  // Inline graphics.
  int nesting = 0;
  // graphicStart is the position of the start marker's op-code, where the CRC begins; graphicAfter
  // is that of the command after the marker, where a rewind resumes.
  int64_t graphicStart = 0, graphicAfter = 0;
  int32_t graphicPoint[2] = {0, 0};
  DVIRegisters graphicRegs{};   // the registers and the stack at the start marker, for the rewind
  size_t graphicFrame = 0;
  // Not empty while a graphic is being drawn for the cache; Special tests it to tell such a
  // graphic from ordinary drawing.
  std::string graphicKey;
};

// Only sets a flag that the command loop tests, so the caller has to return by itself.
void EndPage(Run& r, const char* text) {
  Error(text);
  r.done = true;
}

void SelectFont(Run& r, uint32_t number) {
  if (TeXFont* f = DVI_FindFont(r.doc, number)) {
    r.font = f->font;
    r.fontSize = f->scaled;
    return;
  }
  TeXFontInfo info;
  memset(&info, 0, sizeof info);
  if (r.doc->dvibuf && GetTeXFontInfo(number, &info)) {
    info.name[sizeof info.name - 1] = 0;
    AppFont* font = APP_RegisterFont(info.name, info.checksum, info.designsize, 0);
    TeXFont* tf = static_cast<TeXFont*>(xmalloc(sizeof(TeXFont), "TeXFont structure"));
    // Without memory for the list entry the font is still used for this selection.
    if (tf) {
      *tf = {r.doc->fonts, number, info.scaled, font};
      r.doc->fonts = tf;
    }
    if (DVI_View.traceFlags & 2) {
      char text[400];
      snprintf(text, sizeof text, "%u: %s scaled %d/%u\n", number, info.name, info.scaled, info.designsize);
      PS_message("Quelt have defined font: ", text);
    }
    r.font = font;
    r.fontSize = info.scaled;
    return;
  }
  char text[32];
  snprintf(text, sizeof text, "%u", number);
  PS_message("ERROR: Unknown font identifier in DVI File: ", text);
  r.font = nullptr;
  r.fontSize = DVI_UNKNOWN_FONT_SIZE;
}

void Rule(Run& r, bool move) {
  // The height comes first, then the width. Both are read in scans too, or the operands would be
  // taken for commands.
  int32_t a = g_reader.Signed(4), b = g_reader.Signed(4);
  if (r.mode == DVI_SCAN_DRAW) {
    // Sizes of one DVI unit or less draw nothing; the rest round up to whole device units.
    int64_t ha = a <= 1 ? 0 : a, wb = b <= 1 ? 0 : b;
    // With a divisor of 100, a width of 250 gives (250 + 99) / 100 = 3, and a width of 1, already
    // turned into 0, gives 0. The 64-bit sum cannot overflow.
    int32_t width = static_cast<int32_t>((wb + DVI_HConv - 1) / DVI_HConv);
    int32_t height = static_cast<int32_t>((ha + DVI_VConv - 1) / DVI_VConv);
    DVI_Regs.hh = DVI_Regs.h / DVI_HConv;
    if (DVI_Calls.DVI_Rule) DVI_Calls.DVI_Rule(DVI_Regs.hh, DVI_Regs.vv, width, height);
  }
  DVI_Counters.rules++;
  ForgetLiteralPoint();
  // The move uses the width as read, not the rounded one, so rounding does not add up along a
  // line.
  if (move) DVI_Regs.h = Add(DVI_Regs.h, b);
}

// Decimal digits at text[i]; i moves past them.  `any` tells whether there were digits.
int32_t Number(const char* text, size_t& i, bool& any) {
  int64_t v = 0;
  any = false;
  while (text[i] >= '0' && text[i] <= '9') {
    if (v < 1000000000) v = v * 10 + (text[i] - '0');
    i++;
    any = true;
  }
  return static_cast<int32_t>(v);
}

void SourceSpecial(Run& r, int64_t p, const char* text) {
  DVI_Source.kind = 4;
  DVI_Source.special = static_cast<int32_t>(p);
  int math = text[0] == ';';
  DVI_Source.math = math;
  size_t i = 1;
  bool any;
  int32_t column = Number(text, i, any);
  DVI_Source.column = any ? column + 1 : 1;
  DVI_Source.step = 1;
  if (text[i] == '+') {
    i++;
    DVI_Source.step = Number(text, i, any);
  }
  if (text[i] == ':') {
    i++;
    DVI_Source.line = Number(text, i, any);
    // A second colon with nothing after it clears the file; without that colon the earlier file
    // stays in force.
    if (text[i] == ':') DVI_Source.file = text[i + 1] ? static_cast<int32_t>(p) : 0;
  }
  if (r.mode == DVI_SCAN_DRAW && DVI_View.highlightMath && math != r.lastMath) {
    r.lastMath = math;
    // Characters still waiting belong to the old colour and must be drawn before it changes.
    Flush_DVI_String();
    if (DVI_Calls.ColorTransform) DVI_Calls.ColorTransform(math);
  }
}

// Inline graphics of engine pages drawn for the page view.
bool GraphicMarkers(Run& r) {
  // The dvibuf is required because the CRC that names a graphic is computed from its bytes.
  return DVI_View.displayMode != 0 && DVI_View.inlineImageCache && r.doc->dvibuf;
}

// ":c" begins a graphic and ";c" ends it, in either case of the letter.
bool IsMarker(const char* text) { return (text[0] == ':' || text[0] == ';') && (text[1] == 'C' || text[1] == 'c'); }

// Covers the bytes from `from` up to but not including `to`, taken in whatever pieces the buffer
// hands out. If data runs out, the result covers what was there.
uint32_t RangeCRC(DVIBUF_Header* header, int64_t from, int64_t to) {
  uint32_t crc = 0;
  while (from < to) {
    const uint8_t* at = nullptr;
    int32_t n = DVIBUF_Get(header, from, &at);
    if (n <= 0 || !at) break;
    int64_t take = std::min<int64_t>(n, to - from);
    crc = Update_CRC32(crc, at, static_cast<uint32_t>(take));
    from += take;
  }
  return crc;
}

// Back to the command after the start marker, with the registers and the stack as they were there:
// the skipped commands moved them.
void Rewind(Run& r) {
  DVI_Seek(r.graphicAfter);
  DVI_Regs = r.graphicRegs;
  g_sp = r.graphicFrame;
}

// Begins the first pass over a graphic: its commands are skipped up to the matching end marker,
// which yields the CRC to look up. SkippedMarker then decides whether a second, drawing pass is
// needed.
void StartGraphic(Run& r, int64_t p) {
  Flush_DVI_String();
  // The cached font choice is dropped, so the next characters select their font anew.
  DVI_Run.font = nullptr;
  DVI_ForgetSelectedFont();
  PS_message("INFO: Start of inline graphics", "");
  // The graphic's device point: its DVI point through the current transformation.
  float x = static_cast<float>(DVI_Regs.h) / DVI_HConvF, y = static_cast<float>(DVI_Regs.v) / DVI_VConvF;
  Matrix_Transform(GC.CTM, &x, &y);
  r.graphicPoint[0] = Float_ToInt(x);
  r.graphicPoint[1] = Float_ToInt(y);
  r.graphicStart = p;
  r.graphicAfter = g_reader.Position();
  // Saved before any skipped command can move them, for Rewind.
  r.graphicRegs = DVI_Regs;
  r.graphicFrame = g_sp;
  r.nesting = 1;
  r.mode = DVI_SCAN_SKIPGRAPHIC;
}

// Counts nested markers until the outermost one closes. If the restore hook takes the key, drawing
// goes on after the end marker; otherwise the reader goes back and the graphic is drawn and
// measured.
void SkippedMarker(Run& r, int64_t p, const char* text) {
  r.nesting += text[0] == ':' ? 1 : -1;
  if (r.nesting > 0) return;
  char key[16];
  // The CRC runs from the start marker up to the end marker's op-code at p. As 32 bits it needs at
  // most 8 hex digits, so the key fits.
  snprintf(key, sizeof key, "%lx", static_cast<unsigned long>(RangeCRC(r.doc->dvibuf, r.graphicStart, p)));
  PS_message("INFO: End of inline graphics, CRC=", key);
  if (DVI_ScanHooks.ImageRestore && DVI_ScanHooks.ImageRestore(key, r.graphicPoint)) {
    r.mode = DVI_SCAN_DRAW;
    r.nesting = 0;
    return;
  }
  PS_message("INFO: Start inline image processing, CRC=", key);
  r.graphicKey = key;
  Rewind(r);
  // Accumulator 10 collects the box of what the graphic paints, for the cache.
  BBox_Enable(kGraphicBox, 1);
  // An inverted box, so the first point painted sets both corners.
  BBox_Set(kGraphicBox, 1e32f, 1e32f, -1e32f, -1e32f);
  // The start marker lies before the rewind point and is not met again, so its level is counted
  // here.
  r.nesting = 1;
  r.mode = DVI_SCAN_DRAW;
}

// Runs when the end marker is met for the second time: the measured box goes to the cache hook
// under the key of the first pass.
void EndGraphic(Run& r) {
  if (r.graphicKey.empty()) return;
  PS_message("INFO: Save processed inline image", "");
  BBox_Enable(kGraphicBox, 0);
  const BBoxBox& b = BBoxAcc.box[kGraphicBox];
  int32_t box[4] = {Float_ToInt(b.x0), Float_ToInt(b.y0), Float_ToInt(b.x1), Float_ToInt(b.y1)};
  if (DVI_ScanHooks.ImagePut) DVI_ScanHooks.ImagePut(r.graphicKey.c_str(), r.graphicPoint, box);
  // From here on a ':' marker starts a new graphic again instead of nesting.
  r.graphicKey.clear();
  r.nesting = 0;
}

// Reads one special with a k-byte length and sends it on by mode and first character: graphic
// markers, source positions, drawing specials, or the scan's hook.
void Special(Run& r, int k) {
  // The op-code has already been read, so its position is one back.
  int64_t p = g_reader.Position() - 1;
  uint64_t length = g_reader.Unsigned(k);
  // The whole text must be there: a length beyond the data ends the page.
  if (length > 0 && !DVI_Holds(p + 1 + k + static_cast<int64_t>(length) - 1)) {
    EndPage(r, "Special longer than the data left");
    return;
  }
  char* text = static_cast<char*>(xmalloc(static_cast<size_t>(length) + 1, "special"));
  if (!text) {
    EndPage(r, "No memory for a special");
    return;
  }
  for (uint64_t i = 0; i < length; i++) text[i] = static_cast<char>(g_reader.Byte());
  text[length] = 0;
  DVI_Counters.specials++;
  if (DVI_View.traceFlags & 1) {
    char prefix[80];
    snprintf(prefix, sizeof prefix, "INFO: special(%d.%d,%lld) ", r.mode, DVI_Counters.specials,
             static_cast<long long>(p));
    PS_message(prefix, text);
  }
  bool kept = false;
  if (r.mode == DVI_SCAN_SKIPGRAPHIC) {
    // Other specials inside a skipped graphic are read past without effect.
    if (IsMarker(text)) SkippedMarker(r, p, text);
  } else if ((r.mode == DVI_SCAN_DRAW || r.mode == DVI_SCAN_LABEL) && (text[0] == ':' || text[0] == ';')) {
    if (r.mode == DVI_SCAN_DRAW && DVI_View.displayMode != 0 && IsMarker(text)) {
      if (GraphicMarkers(r)) {
        if (!r.graphicKey.empty()) {
          // Drawing a graphic that is to be kept: inner markers only nest.
          r.nesting += text[0] == ':' ? 1 : -1;
          // The graphic's own end marker brings the count from 1 to 0 and closes it; inner pairs
          // cancel out.
          if (r.nesting <= 0) EndGraphic(r);
        } else if (text[0] == ':') {
          StartGraphic(r, p);
        }
      }
    } else {
      SourceSpecial(r, p, text);
    }
  } else if (r.mode == DVI_SCAN_DRAW) {
    // Waiting characters are drawn first, so they come out ahead of whatever the special does.
    if (DVI_Run.count) Flush_DVI_String();
    DVI_Run.font = nullptr;
    DVI_ForgetSelectedFont();
    if (DVI_Calls.Do_Special)
      DVI_Calls.Do_Special(r.doc, r.page, p, text, DVI_Regs.h, DVI_Regs.v, DVI_HConv, DVI_VConv);
    // The background is filled only if this is the page's first special and no rule or character
    // has been counted, because the fill would cover them.
    if (DVI_Counters.specials == 1 && DVI_Counters.rules == 0 && DVI_Counters.charsCounted == 0 &&
        static_cast<uint8_t>(DVI_Background[0]) > 1) {
      PS_message("Fill Background with Color: ", DVI_Background);
      if (DVI_Calls.FillBackground) DVI_Calls.FillBackground(DVI_Background);
      memcpy(DVI_PaintedBackground, DVI_Background, sizeof DVI_Background);
    }
  } else if (DVI_ScanHooks.Special) {
    // A hook that returns 1 takes over the text, which is then not freed here.
    kept = DVI_ScanHooks.Special(r.doc, r.page, r.mode, p, text) == 1;
  }
  if (!kept) xfree(text, "special");
}

void Push(Run& r) {
  // The depth counts from g_base, so a nested run has the full limit to itself.
  if (g_sp - g_base >= DVI_STACK_LIMIT) {
    EndPage(r, "DVI stack deeper than 65535 levels");
    return;
  }
  g_sp++;
  // Growing may move the array, which is why frames are held as indexes and not as pointers.
  if (g_sp >= g_stack.size()) g_stack.resize(g_sp + 1);
  // The slot is written after g_sp moves up; the one at g_base itself is not used by this run.
  g_stack[g_sp] = DVI_Regs;
}

void Pop() {
  if (g_sp <= g_base) {
    Error("More POPs than PUSHes");  // the registers stay as they are
    return;
  }
  DVI_Regs = g_stack[g_sp];
  g_sp--;
}

// After the width and count n come n pairs of 4-byte offsets, then n 2-byte glyph numbers. The two
// tables are read side by side in parts of DVI_GLYPH_PART, which keeps the buffers fixed in size.
void GlyphArray(Run& r) {
  Flush_DVI_String();
  if (r.mode == DVI_SCAN_DRAW && r.font) Select_DVI_Font(r.font, static_cast<float>(r.fontSize) / DVI_VConvF);
  int32_t w = g_reader.Signed(4);
  uint32_t n = g_reader.Unsigned(2);
  int64_t positions = g_reader.Position();
  // With 3 glyphs and positions at 1000, the numbers start at 1024 and the next command is at
  // 1030.
  int64_t ids = positions + 8 * static_cast<int64_t>(n);
  int64_t after = ids + 2 * static_cast<int64_t>(n);
  // Checking the last byte once covers both tables; with no glyphs there is nothing to check.
  if (n && !DVI_Holds(after - 1)) {
    EndPage(r, "Glyph array longer than the data left");
    return;
  }
  const int32_t h0 = DVI_Regs.h, v0 = DVI_Regs.v;
  int32_t dx[DVI_GLYPH_PART], dy[DVI_GLYPH_PART];
  uint8_t id[DVI_GLYPH_PART][2];
  for (uint32_t part = 0; part < n; part += DVI_GLYPH_PART) {
    uint32_t count = std::min<uint32_t>(DVI_GLYPH_PART, n - part);
    // Each part needs two seeks, since its offsets and its numbers lie apart.
    DVI_Seek(positions + 8 * static_cast<int64_t>(part));
    for (uint32_t i = 0; i < count; i++) {
      dx[i] = g_reader.Signed(4);
      dy[i] = g_reader.Signed(4);
    }
    DVI_Seek(ids + 2 * static_cast<int64_t>(part));
    for (uint32_t i = 0; i < count; i++) {
      id[i][0] = g_reader.Byte();
      id[i][1] = g_reader.Byte();
    }
    for (uint32_t i = 0; i < count; i++) {
      if (r.mode == DVI_SCAN_DRAW) {
        // Offsets count from the start of the array, not from the glyph before.
        DVI_Regs.h = Add(h0, dx[i]);
        DVI_Regs.v = Add(v0, dy[i]);
        int32_t source = -1;
        // Without a free stop point the glyph is still drawn, with source left at -1.
        if (DVI_View.displayMode != 0 && DVI_View.stopCount + 1 < STOPPOINT_COUNT) {
          StopPoint& s = DVI_View.stops[DVI_View.stopCount];
          s.x = s.y = 0;
          s.width = 0;
          s.code = static_cast<uint16_t>(id[i][0] << 8 | id[i][1]);
          // Bit 0 is kept as it was, the math flag goes to bit 1 and the special's position to bit
          // 3 and up: math 1 and position 100 give 2 + 800 = 802, plus bit 0.
          s.flags = (s.flags & 1) | static_cast<uint32_t>(DVI_Source.math) << 1 |
                    static_cast<uint32_t>(DVI_Source.special) << 3;
          s.file = DVI_Source.file;
          s.line = DVI_Source.line;
          s.column = DVI_Source.column;
          // A negative column stays as it is; any other moves on by the step for each glyph.
          if (DVI_Source.column >= 0) DVI_Source.column += DVI_Source.step;
          source = DVI_View.stopCount;
        }
        if (DVI_Calls.PS_ShowAt)
          DVI_Calls.PS_ShowAt(static_cast<float>(DVI_Regs.h / DVI_HConv), static_cast<float>(DVI_Regs.v / DVI_VConv),
                              id[i], 0x30002, 0.0f, DVI_View.stops, &source);
        ForgetLiteralPoint();
        // The slot is counted after the call, because source must point at it during the call. If
        // PS_ShowAt leaves a negative value there, the next glyph uses the same slot.
        if (source >= 0) DVI_View.stopCount++;
      } else if ((r.mode == DVI_SCAN_TEXT || r.mode == DVI_SCAN_UNICODE)) {
        auto match = r.mode == DVI_SCAN_TEXT ? DVI_ScanHooks.MatchText : DVI_ScanHooks.MatchTextUnicode;
        if (match) match(r.font, id[i], 2, DVI_Regs.v);
      }
      DVI_Counters.charsCounted++;
    }
  }
  DVI_Seek(after);
  if (r.mode == DVI_SCAN_DRAW) {
    // The glyphs' own offsets are undone: the array as a whole moves h by w and leaves v alone.
    DVI_Regs.h = Add(h0, w);
    DVI_Regs.v = v0;
    DVI_Regs.hh = DVI_Regs.h / DVI_HConv;
  }
}

// Steps over the command and logs its sizes. With l = 3 and k = 3 it passes 2 + 6 + 4 + 2 + 30 =
// 44 bytes after the op-code.
void TextAndGlyphs() {
  uint32_t l = g_reader.Unsigned(2);
  DVI_Seek(g_reader.Position() + 2 * static_cast<int64_t>(l));
  int32_t w = g_reader.Signed(4);
  uint32_t k = g_reader.Unsigned(2);
  DVI_Seek(g_reader.Position() + 10 * static_cast<int64_t>(k));
  char text[80];
  snprintf(text, sizeof text, "l=%u, w=%d, k=%u", l, w, k);
  PS_message("INFO: SET_TEXT_GLYPHS: ", text);
}

// Draws the codes or gives them to the scan's matcher, and counts them in either case. plane is
// the high byte of a two-byte character, 0 for the others.
void Characters(Run& r, const uint8_t* codes, int n, uint8_t plane, bool move) {
  if (r.mode == DVI_SCAN_DRAW) {
    int32_t h = Set_Char_String(r.font, r.fontSize, codes, n, plane, DVI_Regs.h, DVI_Regs.v);
    // The put commands draw without moving, so the returned h is dropped for them.
    if (move) {
      DVI_Regs.h = h;
      DVI_Regs.hh = h / DVI_HConv;
    }
    ForgetLiteralPoint();
  } else if (r.mode == DVI_SCAN_TEXT && DVI_ScanHooks.MatchText) {
    DVI_ScanHooks.MatchText(r.font, codes, n, DVI_Regs.v);
  } else if (r.mode == DVI_SCAN_UNICODE && DVI_ScanHooks.MatchTextUnicode) {
    DVI_ScanHooks.MatchTextUnicode(r.font, codes, n, DVI_Regs.v);
  }
  DVI_Counters.charsCounted += n;
}

void Eop(Run& r) {
  // The end marker is missing, so there is no key to look up: the skipped part is drawn after all,
  // from the start marker on. As done stays false, the loop comes to this eop again.
  if (r.mode == DVI_SCAN_SKIPGRAPHIC) {
    PS_message("WARNING: EOP at scanning end of image", "");
    Rewind(r);
    r.nesting = 0;
    r.mode = DVI_SCAN_DRAW;
    return;
  }
  // Reported only; the page still ends in the normal way.
  if (g_sp != g_base) Error("Stack not empty at EOP");
  // Characters still waiting have to be out before the page-end callback.
  Flush_DVI_String();
  if (r.mode == DVI_SCAN_DRAW && DVI_Calls.DVI_EOP)
    DVI_Calls.DVI_EOP(r.doc, r.page, DVI_Regs.h, DVI_Regs.v, DVI_HConv, DVI_VConv);
  r.done = true;
}

// The scans that take from characters only their count: the ones that look at specials alone.
bool Skims(int mode) {
  // Of these scans Skim handles the plain commands. The text scans are left out because they need
  // the characters themselves.
  return mode == DVI_SCAN_FIRSTPAGE || mode == DVI_SCAN_LABEL || mode == DVI_SCAN_SOURCE || mode == DVI_SCAN_TARGETS;
}

// The longest command Skim takes (a rule: 9 bytes) with room to spare: it reads without checks
// while the block holds this much.
constexpr ptrdiff_t kSkimReach = 16;

// Reads n bytes, high byte first, and moves p past them. It does not look at the block's end; the
// caller has to leave room.
inline int32_t Take(const uint8_t*& p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | *p++;
  return DVI_SignExtend(v, n);
}

// A scan's run over the plain commands in the reader's block (characters, rules, moves, push and
// pop, font changes), with the same effects as the command loop's cases in a scan that skims;
// it stops before anything else (bop, eop, specials, font definitions, the rest) and near the
// block's end, and those are left to the command loop.
void Skim(Run& r, int32_t vconv) {
  if (!g_reader.next || g_reader.end - g_reader.next <= kSkimReach) return;
  const uint8_t* p = g_reader.next;
  const uint8_t* const end = g_reader.end;
  // A command that starts before this point has more than 16 bytes ahead of it, so its operands
  // can be read unchecked.
  const uint8_t* const stop = end - kSkimReach;
  // Characters are counted here and added to the page's count when the run stops.
  int32_t chars = 0;
  while (p < stop) {
    const uint8_t op = *p;
    if (op < DVI_OP_SET1) {
      const uint8_t* first = p++;
      while (p < stop && *p < DVI_OP_SET1) p++;
      // One subtraction counts a whole stretch of one-byte characters.
      chars += static_cast<int32_t>(p - first);
      continue;
    }
    switch (op) {
      case DVI_OP_SET1:
      case DVI_OP_PUT1:
        chars++;
        p += 2;
        break;
      case DVI_OP_SET1 + 1:
      case DVI_OP_PUT1 + 1:
        chars++;
        p += 3;
        break;
      case DVI_OP_SET_RULE:
      case DVI_OP_PUT_RULE: {
        p++;
        // The height has no use in a scan but must be passed over to reach the width.
        Take(p, 4);
        int32_t b = Take(p, 4);
        DVI_Counters.rules++;
        ForgetLiteralPoint();
        if (op == DVI_OP_SET_RULE) DVI_Regs.h = Add(DVI_Regs.h, b);
        break;
      }
      case DVI_OP_NOP:
        p++;
        break;
      case DVI_OP_PUSH:
        p++;
        Push(r);
        // Too deep a stack has ended the page; the count and the reader's position are handed back
        // before leaving.
        if (r.done) {
          DVI_Counters.charsCounted += chars;
          g_reader.next = p;
          return;
        }
        break;
      case DVI_OP_POP:
        p++;
        Pop();
        break;
      case DVI_OP_RIGHT1: case DVI_OP_RIGHT1 + 1: case DVI_OP_RIGHT1 + 2: case DVI_OP_RIGHT4:
        p++;
        DVI_Regs.h = Add(DVI_Regs.h, Take(p, op - DVI_OP_RIGHT1 + 1));
        break;
      case DVI_OP_W0:
        p++;
        DVI_Regs.h = Add(DVI_Regs.h, DVI_Regs.w);
        break;
      case DVI_OP_W1: case DVI_OP_W1 + 1: case DVI_OP_W1 + 2: case DVI_OP_W4:
        p++;
        // The distance from the zero form is the operand's length: W1 + 1 lies 2 above W0 and so
        // takes 2 bytes.
        DVI_Regs.w = Take(p, op - DVI_OP_W0);
        DVI_Regs.h = Add(DVI_Regs.h, DVI_Regs.w);
        break;
      case DVI_OP_X0:
        p++;
        DVI_Regs.h = Add(DVI_Regs.h, DVI_Regs.x);
        break;
      case DVI_OP_X1: case DVI_OP_X1 + 1: case DVI_OP_X1 + 2: case DVI_OP_X4:
        p++;
        DVI_Regs.x = Take(p, op - DVI_OP_X0);
        DVI_Regs.h = Add(DVI_Regs.h, DVI_Regs.x);
        break;
      case DVI_OP_DOWN1: case DVI_OP_DOWN1 + 1: case DVI_OP_DOWN1 + 2: case DVI_OP_DOWN4:
        p++;
        DVI_Regs.v = Add(DVI_Regs.v, Take(p, op - DVI_OP_DOWN1 + 1));
        // Down moves also refresh vv, as in the command loop; right moves leave hh alone.
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_Y0:
        p++;
        DVI_Regs.v = Add(DVI_Regs.v, DVI_Regs.y);
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_Y1: case DVI_OP_Y1 + 1: case DVI_OP_Y1 + 2: case DVI_OP_Y4:
        p++;
        DVI_Regs.y = Take(p, op - DVI_OP_Y0);
        DVI_Regs.v = Add(DVI_Regs.v, DVI_Regs.y);
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_Z0:
        p++;
        DVI_Regs.v = Add(DVI_Regs.v, DVI_Regs.z);
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_Z1: case DVI_OP_Z1 + 1: case DVI_OP_Z1 + 2: case DVI_OP_Z4:
        p++;
        DVI_Regs.z = Take(p, op - DVI_OP_Z0);
        DVI_Regs.v = Add(DVI_Regs.v, DVI_Regs.z);
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_FNT1: case DVI_OP_FNT1 + 1: case DVI_OP_FNT1 + 2: case DVI_OP_FNT4: {
        p++;
        int n = op - DVI_OP_FNT1 + 1;
        uint32_t v = 0;
        // Font numbers are unsigned, so they are put together here and not by Take, which extends
        // the sign.
        for (int i = 0; i < n; i++) v = v << 8 | *p++;
        // A font registered on the way may run other pages: the reader is then the command
        // loop's to take up again.
        g_reader.next = p;
        DVI_Counters.charsCounted += chars;
        // Set to 0 because these characters are already in the page's count and would be added
        // again at the end.
        chars = 0;
        SelectFont(r, v);
        // If the reader has moved or holds another block, p and end no longer describe it.
        if (g_reader.next != p || g_reader.end != end) return;
        break;
      }
      default:
        if (op >= DVI_OP_FNT_NUM_0 && op <= DVI_OP_FNT_NUM_63) {
          p++;
          g_reader.next = p;
          DVI_Counters.charsCounted += chars;
          chars = 0;
          SelectFont(r, op - unsigned{DVI_OP_FNT_NUM_0});
          if (g_reader.next != p || g_reader.end != end) return;
          break;
        }
        DVI_Counters.charsCounted += chars;
        // p still points at the op-code, so the command loop reads it again and handles it.
        g_reader.next = p;
        return;
    }
  }
  DVI_Counters.charsCounted += chars;
  g_reader.next = p;
}

}  // namespace

// Runs commands from the reader's present position until eop or an error. The registers get their
// start values at bop and not here, so the caller has to place the reader at the page's bop.
void DVI_Interpret(DVI_Document* doc, const DVIPage* page, int32_t h_origin, int32_t v_origin, int32_t hconv,
                   int32_t vconv, int mode, int maxchars) {
  if (!doc || !page) return;
  // The divisors are used in divisions throughout, so values below 1 are refused before any state
  // changes.
  if (hconv < 1 || vconv < 1) {
    Error("DVI divisors below 1: the page is not drawn");
    return;
  }
  if (DVI_Calls.ColorTransform) DVI_Calls.ColorTransform(0);
  if (mode == DVI_SCAN_DRAW) ForgetLiteralPoint();
  Run r;
  r.doc = doc;
  r.page = page;
  r.mode = mode;
  // A run length below 1 is taken as 1.
  r.maxchars = std::clamp(maxchars, 1, static_cast<int>(DVI_MAX_RUN));
  // Whatever an earlier run left above the base is dropped.
  g_sp = g_base;
  DVI_HConv = hconv;
  DVI_VConv = vconv;
  DVI_HConvF = static_cast<float>(hconv);
  DVI_VConvF = static_cast<float>(vconv);
  // The emphasis range is carried over while the page's other counters start again from 0.
  int32_t emphasis[2] = {DVI_Counters.emphasisFirst, DVI_Counters.emphasisEnd};
  DVI_Counters = {0, 0, 0, 0, emphasis[0], emphasis[1]};
  DVI_ResetRuns();

  uint8_t codes[DVI_MAX_RUN];
  // Tested once: the mode changes within a run only between drawing and skipping a graphic, and
  // neither of these skims.
  const bool skims = Skims(r.mode);
  while (!r.done) {
    if (skims) {
      Skim(r, vconv);
      if (r.done) break;
    }
    int n = 0;
    uint8_t op = g_reader.Byte();
    // Collects neighbouring characters into one run; a set1 adds the byte after it. For 65, 66,
    // 128, 200, 143 with room to spare, codes gets 65, 66, 200 and op ends as 143, the command to
    // run next.
    while (op <= DVI_OP_SET1 && n < r.maxchars) {
      codes[n++] = op < DVI_OP_SET1 ? op : g_reader.Byte();
      // No byte is read ahead once the run is full, or that command would be lost.
      if (n < r.maxchars) op = g_reader.Byte();
    }
    if (n) {
      // Characters are read and counted in every mode; mode 8 draws nothing.
      if (r.mode != DVI_SCAN_SKIPGRAPHIC) {
        Characters(r, codes, n, 0, true);
      } else {
        DVI_Counters.charsCounted += n;
      }
      // A full run leaves op on a character already handled, so it must not reach the switch.
      if (n == r.maxchars) {
        Flush_DVI_String();
        continue;
      }
    }
    switch (op) {
      case DVI_OP_SET1 + 1:
      case DVI_OP_PUT1 + 1: {
        uint8_t c[2];
        c[0] = g_reader.Byte();
        c[1] = g_reader.Byte();
        if (r.mode == DVI_SCAN_DRAW) {
          // The first byte goes along as the plane and the second as the code.
          Characters(r, c + 1, 1, c[0], op == DVI_OP_SET1 + 1);
        } else {
          // The scans match both bytes as one character.
          auto match = r.mode == DVI_SCAN_TEXT ? DVI_ScanHooks.MatchText
                       : r.mode == DVI_SCAN_UNICODE ? DVI_ScanHooks.MatchTextUnicode : nullptr;
          if (match) match(r.font, c, 2, DVI_Regs.v);
          DVI_Counters.charsCounted++;
        }
        break;
      }
      case DVI_OP_PUT1: {
        uint8_t c = g_reader.Byte();
        if (r.mode != DVI_SCAN_SKIPGRAPHIC)
          Characters(r, &c, 1, 0, false);
        else
          DVI_Counters.charsCounted++;
        break;
      }
      case DVI_OP_SET_RULE:
      case DVI_OP_PUT_RULE:
        if (r.mode == DVI_SCAN_SKIPGRAPHIC) {
          // A skipped rule is neither drawn nor counted, but its move keeps h in step.
          int32_t a = g_reader.Signed(4), b = g_reader.Signed(4);
          (void)a;
          if (op == DVI_OP_SET_RULE) DVI_Regs.h = Add(DVI_Regs.h, b);
        } else {
          Rule(r, op == DVI_OP_SET_RULE);
        }
        break;
      case DVI_OP_NOP:
        break;
      case DVI_OP_BOP:
        // The standard's ten page counters and the pointer to the previous page, 44 bytes in all,
        // are passed over.
        for (int i = 0; i < 11; i++) g_reader.Unsigned(4);
        DVI_Regs.h = h_origin;
        // vv is derived from v below, and later by each vertical move.
        DVI_Regs.v = v_origin;
        DVI_Regs.w = DVI_Regs.x = DVI_Regs.y = DVI_Regs.z = 0;
        DVI_Regs.vv = v_origin / vconv;
        if (r.mode == DVI_SCAN_DRAW && DVI_Calls.DVI_BOP) DVI_Calls.DVI_BOP(doc, page, h_origin, v_origin, hconv, vconv);
        break;
      case DVI_OP_EOP:
        Eop(r);
        break;
      case DVI_OP_PUSH:
        Push(r);
        break;
      case DVI_OP_POP:
        Pop();
        break;
      case DVI_OP_RIGHT1: case DVI_OP_RIGHT1 + 1: case DVI_OP_RIGHT1 + 2: case DVI_OP_RIGHT4:
        // The operand length comes from the op-code's place in its group: RIGHT1 reads 1 byte,
        // RIGHT4 reads 4.
        DVI_Regs.h = Add(DVI_Regs.h, g_reader.Signed(op - DVI_OP_RIGHT1 + 1));
        break;
      case DVI_OP_W0:
        DVI_Regs.h = Add(DVI_Regs.h, DVI_Regs.w);
        break;
      case DVI_OP_W1: case DVI_OP_W1 + 1: case DVI_OP_W1 + 2: case DVI_OP_W4:
        DVI_Regs.w = g_reader.Signed(op - DVI_OP_W0);
        DVI_Regs.h = Add(DVI_Regs.h, DVI_Regs.w);
        break;
      case DVI_OP_X0:
        DVI_Regs.h = Add(DVI_Regs.h, DVI_Regs.x);
        break;
      case DVI_OP_X1: case DVI_OP_X1 + 1: case DVI_OP_X1 + 2: case DVI_OP_X4:
        DVI_Regs.x = g_reader.Signed(op - DVI_OP_X0);
        DVI_Regs.h = Add(DVI_Regs.h, DVI_Regs.x);
        break;
      case DVI_OP_DOWN1: case DVI_OP_DOWN1 + 1: case DVI_OP_DOWN1 + 2: case DVI_OP_DOWN4:
        DVI_Regs.v = Add(DVI_Regs.v, g_reader.Signed(op - DVI_OP_DOWN1 + 1));
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_Y0:
        DVI_Regs.v = Add(DVI_Regs.v, DVI_Regs.y);
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_Y1: case DVI_OP_Y1 + 1: case DVI_OP_Y1 + 2: case DVI_OP_Y4:
        DVI_Regs.y = g_reader.Signed(op - DVI_OP_Y0);
        DVI_Regs.v = Add(DVI_Regs.v, DVI_Regs.y);
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_Z0:
        DVI_Regs.v = Add(DVI_Regs.v, DVI_Regs.z);
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_Z1: case DVI_OP_Z1 + 1: case DVI_OP_Z1 + 2: case DVI_OP_Z4:
        DVI_Regs.z = g_reader.Signed(op - DVI_OP_Z0);
        DVI_Regs.v = Add(DVI_Regs.v, DVI_Regs.z);
        DVI_Regs.vv = DVI_Regs.v / vconv;
        break;
      case DVI_OP_FNT1: case DVI_OP_FNT1 + 1: case DVI_OP_FNT1 + 2: case DVI_OP_FNT4:
        SelectFont(r, g_reader.Unsigned(op - DVI_OP_FNT1 + 1));
        break;
      case DVI_OP_XXX1: case DVI_OP_XXX1 + 1: case DVI_OP_XXX1 + 2: case DVI_OP_XXX4:
        Special(r, op - DVI_OP_XXX1 + 1);
        break;
      case DVI_OP_FNT_DEF1: case DVI_OP_FNT_DEF1 + 1: case DVI_OP_FNT_DEF1 + 2: case DVI_OP_FNT_DEF4:
        Define_DVI_Font(doc, op - DVI_OP_FNT_DEF1 + 1);
        break;
      case DVI_OP_PRE: case DVI_OP_POST: case DVI_OP_POST_POST: case 250: case 251: {  // 250, 251: undefined
        // Op-codes that cannot stand inside a page end it, since the bytes after them cannot be
        // read as page commands.
        char text[64];
        snprintf(text, sizeof text, "Illegal op-code %d(decimal) inside the page", op);
        EndPage(r, text);
        break;
      }
      case XDV_OP_NATIVE_FONT_DEF:
        Define_DVI_Font(doc, XDV_OP_NATIVE_FONT_DEF);
        break;
      case XDV_OP_GLYPHS:
        GlyphArray(r);
        break;
      case XDV_OP_TEXT_AND_GLYPHS:
        TextAndGlyphs();
        break;
      default:
        if (op >= DVI_OP_FNT_NUM_0 && op <= DVI_OP_FNT_NUM_63) {
          SelectFont(r, op - unsigned{DVI_OP_FNT_NUM_0});
          break;
        }
        {
          // The length of an unknown command is not known either, so there is no place to resume
          // from.
          char text[64];
          snprintf(text, sizeof text, "Unknown op-code %d, ScanType=%d", op, r.mode);
          EndPage(r, text);
        }
        break;
    }
  }
}

// The page drawing raises the stack base around a nested run and puts it back afterwards.
size_t DVI_StackBase(void) { return g_base; }
// A base beyond the array is moved to its last frame. The array starts with one frame and only
// grows, so size() - 1 cannot wrap.
void DVI_SetStackBase(size_t base) { g_base = base < g_stack.size() ? base : g_stack.size() - 1; }
size_t DVI_StackCurrent(void) { return g_sp; }
// DVI_Interpret sets the current frame to its base, so after a nested run the outer run's frame
// has to be put back with this, along with the base.
void DVI_SetStackCurrent(size_t frame) { g_sp = frame < g_stack.size() ? frame : g_stack.size() - 1; }
