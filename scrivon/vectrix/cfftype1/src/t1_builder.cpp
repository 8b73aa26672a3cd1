// The Type 1 charstring builder: the charstring buffer and its number encoding, the emitters of
// the three modes, the subroutine pool, the charstring cipher and the eexec writer.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "pscodecs/eexec.h"
#include "state.h"

namespace cfft1 {

// Process-wide and unlocked, so only one conversion can run at a time. wx and wy hold the rounded
// point already written, while font->conv.x and y hold the exact one; the Type 1 emitters take
// each delta as the difference between the two worlds.
GlyphState g;
int64_t g_fontWork = 0;
bool g_fontWorkSaid = false;

namespace {

CFFByteSink g_sink = nullptr;
void* g_sinkContext = nullptr;

// Formats at most 1023 characters and strips trailing newlines, so the hook receives bare text
// whether or not the caller ended its message with one.
void Hook(const char* prefix, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') text[--n] = 0;
  CFF_GetMessageHook()(prefix, text);
}

}  // namespace

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Hook("", format, args);
  va_end(args);
}

void Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Hook("CFF_WARNING: ", format, args);
  va_end(args);
}

// The bit is set in g.reported before the message goes out and stays until ResetGlyphState, so a
// glyph with hundreds of fractional points gives one line per kind.
bool Report(Problem kind, const char* format, ...) {
  if (g.reported & kind) return false;
  g.reported |= kind;
  va_list args;
  va_start(args, format);
  Hook("", format, args);
  va_end(args);
  return true;
}

// With no sink set the bytes are dropped silently; Trace has its own fallback to stdout for that
// case.
void Out(const void* bytes, size_t n) {
  if (g_sink) {
    g_sink(g_sinkContext, static_cast<const uint8_t*>(bytes), n);
  }
}

void OutText(const char* text) { Out(text, strlen(text)); }

void OutPrintf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so a longer result is clipped to
  // the 511 characters that text really holds.
  if (n > 0) Out(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

// lround takes halves away from zero: 0.5 gives 1 and -0.5 gives -1. NaN must be tested first,
// because it fails both range comparisons and would reach lround.
int32_t RoundCoordinate(float v) {
  if (std::isnan(v)) return 0;
  if (v > 2000000.0f) return 2000000;
  if (v < -2000000.0f) return -2000000;
  return static_cast<int32_t>(std::lround(v));
}

int32_t CutInt(float v) {
  if (std::isnan(v)) return 0;
  // 2147483520 is the largest float below 2^31. Anything above it would not fit an int32_t, and
  // casting such a float is undefined, so the limits are handled before the cast.
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void ResetGlyphState(void) { g = GlyphState(); }

}  // namespace cfft1

using namespace cfft1;

namespace {

// ---- The charstring buffer ---------------------------------------------------------------------

uint8_t t1_cs_buf[T1_CS_BUF_SIZE];
int t1_cs_pos = 0;
// Set when a byte had to be dropped; stays set until a rewind to position 0, so a partial rewind
// does not hide that the charstring is incomplete.
bool t1_cs_full = false;

// ---- Trace mode text ---------------------------------------------------------------------------

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  if (g_sink)
    Out(text, len);
  else
    fwrite(text, 1, len, stdout);
}

bool TypeOne(const CFFFont* font) { return font->conv.mode == CFF_MODE_TYPE1; }
bool Tracing(const CFFFont* font) { return font->conv.mode == CFF_MODE_TRACE; }

// An integer delta that the emitters computed from rounded positions: written as it is.
void PutInt(int32_t v) { T1_CS_Num(v); }

// The rounded position for an exact coordinate; says "Rounded value" once per glyph when the
// coordinate was not whole.
int32_t Place(float exact, const char* what) {
  int32_t r = RoundCoordinate(exact);
  // Comparing as float is exact here, since integers up to 2,000,000 fit a float's 24-bit
  // significand.
  if (!std::isnan(exact) && static_cast<float>(r) != exact && std::fabs(exact) <= 2000000.0f)
    Report(kRoundedValue, "CFF_WARNING: Rounded value (%s): %g -> %d", what, static_cast<double>(exact), r);
  return r;
}

// ---- The subroutine pool -----------------------------------------------------------------------

// Bodies already filed in this font, for finding an equal one at once.
std::unordered_map<std::string, int> g_subrIndex;

// ---- Ciphers -----------------------------------------------------------------------------------

std::string charstring_buf;
uint16_t cs_r = CFF_CHARSTRING_KEY;

bool eexec_open = false;
uint16_t eexec_r = CFF_EEXEC_KEY;
int eexec_column = 0;

// The running key depends on every earlier byte of the stream, so bytes must pass through in
// output order, once each. Charstrings and eexec keep separate keys and can be interleaved.
uint8_t Encrypt(uint8_t p, uint16_t* r) {
  unsigned key = *r;
  uint8_t c = PSC_EncryptByte(&key, p);
  *r = static_cast<uint16_t>(key);
  return c;
}

}  // namespace

void CFF_SetOutput(CFFByteSink sink, void* context) {
  g_sink = sink;
  g_sinkContext = context;
}

// ---- Buffer and encoders -------------------------------------------------------------------------

void T1_CS_Byte(int byte) {
  // The byte is dropped rather than written past the end, and g.abandoned marks the glyph to stop.
  if (t1_cs_pos >= T1_CS_BUF_SIZE) {
    if (!t1_cs_full) Report(kBufferFull, "error: T1_CS_Buf full (%d bytes)", T1_CS_BUF_SIZE - 1);
    t1_cs_full = true;
    g.abandoned = true;
    return;
  }
  t1_cs_buf[t1_cs_pos++] = static_cast<uint8_t>(byte);
}

void T1_CS_Op(int code) {
  // Codes from 1000 up stand for two-byte escape operators: 1012 is written as 12 12, while a
  // plain 21 is the single byte 21.
  if (code >= 1000) {
    T1_CS_Byte(12);
    T1_CS_Byte(code - 1000);
  } else {
    T1_CS_Byte(code);
  }
}

// Picks the shortest Type 1 integer form: one byte for -107 to 107, two up to 1131 either side of
// zero, otherwise five.
void T1_CS_Num(int32_t v) {
  if (v >= -107 && v <= 107) {
    T1_CS_Byte(v + 139);
  } else if (v >= 108 && v <= 1131) {
    // For 500, v becomes 392, giving bytes 248 and 136; a reader gets back (248 - 247) * 256 + 136
    // + 108 = 500.
    v -= 108;
    T1_CS_Byte(v / 256 + 247);
    T1_CS_Byte(v % 256);
  } else if (v >= -1131 && v <= -108) {
    // The negative form mirrors this from 251: -500 gives w = 392 and bytes 252 and 136.
    int w = -v - 108;
    T1_CS_Byte(w / 256 + 251);
    T1_CS_Byte(w % 256);
  } else {
    // Prefix 255 with the whole 32-bit integer, high byte first. The unsigned copy keeps the
    // shifts well defined for negative values.
    uint32_t u = static_cast<uint32_t>(v);
    T1_CS_Byte(255);
    for (int shift = 24; shift >= 0; shift -= 8) T1_CS_Byte(static_cast<int>((u >> shift) & 0xFF));
  }
}

void T1_CS_Value(float v, const char* what) {
  float clamped = std::isnan(v) ? 0.0f : v;
  if (clamped > 2000000.0f) clamped = 2000000.0f;
  if (clamped < -2000000.0f) clamped = -2000000.0f;
  // Also true for NaN, which equals nothing, so a NaN written as 0 is reported as truncated.
  if (clamped != v)
    Report(kTruncatedValue, "CFF_WARNING: Truncated value (%s): %g -> %g", what, static_cast<double>(v),
           static_cast<double>(clamped));
  int32_t i = static_cast<int32_t>(clamped);
  // Labels starting with "stem" suppress this message, so the wording PutStem passes in affects
  // behaviour.
  if (static_cast<float>(i) != clamped && strncmp(what, "stem", 4) != 0)
    Report(kRoundedValue, "CFF_WARNING: Rounded value (%s): %g -> %d", what, static_cast<double>(clamped), i);
  T1_CS_Num(i);
}

const uint8_t* T1_CS_Data(void) { return t1_cs_buf; }
int T1_CS_Length(void) { return t1_cs_pos; }
// Only moves backward; a position beyond the current end is ignored. T1_Hint_Subr uses it to take
// stems back out of the charstring.
void T1_CS_Rewind(int position) {
  if (position < 0) position = 0;
  if (position < t1_cs_pos) t1_cs_pos = position;
  if (position == 0) t1_cs_full = false;
}
bool T1_CS_Overflowed(void) { return t1_cs_full; }

void T1_Written_Point(int32_t* x, int32_t* y) {
  *x = g.wx;
  *y = g.wy;
}

// ---- Emitters ------------------------------------------------------------------------------------

void CFF_Point(CFFFont* font, float dx, float dy) {
  CFFConvFields& c = font->conv;
  c.x += dx;
  c.y += dy;
  if (c.x < c.bbox[0]) c.bbox[0] = c.x;
  if (c.x > c.bbox[2]) c.bbox[2] = c.x;
  if (c.y < c.bbox[1]) c.bbox[1] = c.y;
  if (c.y > c.bbox[3]) c.bbox[3] = c.y;
  if (Tracing(font)) Trace("%g %g ", static_cast<double>(c.x), static_cast<double>(c.y));
}

void T1_Emit_Move(CFFFont* font, float dx, float dy) {
  CFFConvFields& c = font->conv;
  if (TypeOne(font)) {
    // Type 1 closes a subpath explicitly, whereas a Type 2 move does so implicitly, so closepath
    // (9) precedes each move but the first.
    if (c.subpathCount != 0) T1_CS_Op(9);
    c.subpathCount++;
    // Rounds the absolute target, not the delta, so errors do not build up: three steps of 0.4
    // from 0 land on 0, 1, 1, where rounded deltas would stay at 0. This must run before CFF_Point
    // advances c.x and c.y.
    int32_t x = Place(c.x + dx, "move"), y = Place(c.y + dy, "move");
    int32_t ix = x - g.wx, iy = y - g.wy;
    // An unchanged x gives vmoveto (4), even for a zero move; otherwise rmoveto (21), or hmoveto
    // (22) when y is unchanged.
    if (ix == 0) {
      PutInt(iy);
      T1_CS_Op(4);
    } else if (iy != 0) {
      PutInt(ix);
      PutInt(iy);
      T1_CS_Op(21);
    } else {
      PutInt(ix);
      T1_CS_Op(22);
    }
    g.wx = x;
    g.wy = y;
  }
  CFF_Point(font, dx, dy);
  if (Tracing(font)) Trace("m\n");
}

namespace {

// A line to the rounded position of the exact point (x, y).
void LineTo(float x, float y) {
  int32_t rx = Place(x, "line"), ry = Place(y, "line");
  int32_t ix = rx - g.wx, iy = ry - g.wy;
  // Same choice as for moves: vlineto (7), rlineto (5) or hlineto (6).
  if (ix == 0) {
    PutInt(iy);
    T1_CS_Op(7);
  } else if (iy != 0) {
    PutInt(ix);
    PutInt(iy);
    T1_CS_Op(5);
  } else {
    PutInt(ix);
    T1_CS_Op(6);
  }
  g.wx = rx;
  g.wy = ry;
}

// A curve through exact absolute points p (three x, y pairs), each rounded once.
void CurveTo(const float p[6]) {
  int32_t r[6];
  for (int i = 0; i < 6; i++) r[i] = Place(p[i], "curve");
  int32_t d[6] = {r[0] - g.wx, r[1] - g.wy, r[2] - r[0], r[3] - r[1], r[4] - r[2], r[5] - r[3]};
  // With all three x deltas zero after rounding the curve lies on a vertical line, so one line
  // operator is enough; the next test does the same for horizontal.
  if (d[0] == 0 && d[2] == 0 && d[4] == 0) {
    LineTo(p[4], p[5]);
    return;
  }
  if (d[1] == 0 && d[3] == 0 && d[5] == 0) {
    LineTo(p[4], p[5]);
    return;
  }
  // Starts horizontal and ends vertical: hvcurveto (31) leaves out the two zero deltas. The next
  // branch is its mirror, vhcurveto (30), and the rest need all six numbers for rrcurveto (8).
  if (d[1] == 0 && d[4] == 0) {
    PutInt(d[0]);
    PutInt(d[2]);
    PutInt(d[3]);
    PutInt(d[5]);
    T1_CS_Op(31);
  } else if (d[0] == 0 && d[5] == 0) {
    PutInt(d[1]);
    PutInt(d[2]);
    PutInt(d[3]);
    PutInt(d[4]);
    T1_CS_Op(30);
  } else {
    for (int32_t v : d) PutInt(v);
    T1_CS_Op(8);
  }
  g.wx = r[4];
  g.wy = r[5];
}

}  // namespace

void T1_Emit_Line(CFFFont* font, float dx, float dy) {
  CFFConvFields& c = font->conv;
  if (TypeOne(font)) LineTo(c.x + dx, c.y + dy);
  CFF_Point(font, dx, dy);
  if (Tracing(font)) Trace("l\n");
}

void T1_Emit_Curve(CFFFont* font, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
  CFFConvFields& c = font->conv;
  if (TypeOne(font)) {
    float p[6];
    p[0] = c.x + dx1;
    p[1] = c.y + dy1;
    p[2] = p[0] + dx2;
    p[3] = p[1] + dy2;
    p[4] = p[2] + dx3;
    p[5] = p[3] + dy3;
    CurveTo(p);
  }
  CFF_Point(font, dx1, dy1);
  CFF_Point(font, dx2, dy2);
  CFF_Point(font, dx3, dy3);
  if (Tracing(font)) Trace("c\n");
}

void T1_Emit_Flex(CFFFont* font, const float d[12], float fd, int op) {
  CFFConvFields& c = font->conv;
  if (!TypeOne(font)) {
    for (int k = 0; k < 6; k++) CFF_Point(font, d[2 * k], d[2 * k + 1]);
    if (Tracing(font)) Trace("%g flex (%d)\n", static_cast<double>(fd), op);
    return;
  }
  // jx, jy is where the two curves join and tx, ty is the end point, both relative to the start. A
  // zero ty means the flex ends level with its start, a zero tx means directly above or below it.
  float jx = d[0] + d[2] + d[4], jy = d[1] + d[3] + d[5];
  float tx = jx + d[6] + d[8] + d[10], ty = jy + d[7] + d[9] + d[11];
  bool flex = (ty == 0 && jy <= 20) || (ty != 0 && tx == 0 && jx <= 20);
  if (!flex) {
    Report(kFlexCurve, "The flex %g,%g %g,%g %g,%g %g,%g %g,%g %g,%g (d=%g,%g) will be curve", d[0], d[1], d[2],
           d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], static_cast<double>(tx), static_cast<double>(ty));
    T1_Emit_Curve(font, d[0], d[1], d[2], d[3], d[4], d[5]);
    T1_Emit_Curve(font, d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  c.flexCount++;
  // The seven points of the Type 1 flex, each rounded once: the reference point halfway along
  // the chord, then the six control and end points.
  float px = c.x, py = c.y;
  int32_t point[6][2];
  for (int k = 0; k < 6; k++) {
    px += d[2 * k];
    py += d[2 * k + 1];
    point[k][0] = Place(px, "flex");
    point[k][1] = Place(py, "flex");
  }
  // The halving cuts toward zero, but the first control point is measured from rx, ry, so nothing
  // is lost: for a chord from 0 to 101 the reference is 50, and a control point at 10 is written
  // as -40.
  int32_t rx = g.wx + (point[5][0] - g.wx) / 2, ry = g.wy + (point[5][1] - g.wy) / 2;
  // Subroutine 1 starts the flex, and subroutine 2 follows each of the seven rmovetos to record
  // its point. The full rmoveto form is kept even for zero deltas.
  T1_CS_Num(1);
  T1_CS_Op(10);
  PutInt(rx - g.wx);
  PutInt(ry - g.wy);
  T1_CS_Op(21);
  T1_CS_Num(2);
  T1_CS_Op(10);
  int32_t fromx = rx, fromy = ry;
  for (int k = 0; k < 6; k++) {
    PutInt(point[k][0] - fromx);
    PutInt(point[k][1] - fromy);
    T1_CS_Op(21);
    T1_CS_Num(2);
    T1_CS_Op(10);
    fromx = point[k][0];
    fromy = point[k][1];
  }
  CFF_Point(font, tx, ty);
  // Subroutine 0 ends the flex and takes the flex depth and then the end point, which is absolute
  // here, unlike the deltas before it.
  T1_CS_Value(fd, "flex fd");
  PutInt(point[5][0]);
  PutInt(point[5][1]);
  T1_CS_Num(0);
  T1_CS_Op(10);
  g.wx = point[5][0];
  g.wy = point[5][1];
}

namespace {

// The Type 1 operators want a base and a width, so the stored upper edge is turned into a
// difference; kind 0 is hstem (1), any other vstem (3).
void PutStem(const CFFStem& s) {
  T1_CS_Value(s.low, "stem base");
  T1_CS_Value(s.high - s.low, "stem width");
  T1_CS_Op(s.kind == 0 ? 1 : 3);
}

}  // namespace

void T1_Emit_Stem(CFFFont* font, int index, int op) {
  CFFConvFields& c = font->conv;
  if (index < 0 || index >= c.stemCount) return;
  const CFFStem& s = c.stems[index];
  if (Tracing(font)) {
    Trace("%g %g %s (%d)\n", static_cast<double>(s.low), static_cast<double>(s.high), s.kind ? "vstem" : "hstem", op);
  } else if (TypeOne(font) && (op == 1 || op == 3)) {
    PutStem(s);
  }
}

void T1_Emit_HintMask(CFFFont* font, const uint8_t* mask, int op) {
  CFFConvFields& c = font->conv;
  // One bit per stem, rounded up to whole bytes: 9 stems need 2, and mask must hold that many.
  int bytes = (c.stemCount + 7) / 8;
  if (Tracing(font)) {
    Trace("HintMask(%d): ", op);
    for (int i = 0; i < bytes; i++) Trace("%x ", mask[i]);
    Trace("\n");
    return;
  }
  if (!TypeOne(font)) return;
  int mark = T1_CS_Length();
  for (int i = 0; i < c.stemCount; i++)
    if (mask[i / 8] & (0x80 >> (i % 8))) PutStem(c.stems[i]);
  // The stems were written to the charstring only as scratch space; this call moves them into a
  // subroutine and leaves its number to be passed to subroutine 4.
  int n = T1_Hint_Subr(font, mark);
  T1_CS_Num(n);
  T1_CS_Num(4);
  T1_CS_Op(10);
  c.hintReplacementCount++;
}

// Turns everything from mark to the end of the buffer, plus a return (11), into a subroutine and
// removes it from the charstring. Equal bodies share one number, so masks selecting the same stems
// cost one entry.
int T1_Hint_Subr(CFFFont* font, int mark) {
  CFFConvFields& c = font->conv;
  T1_CS_Byte(11);
  if (mark < 0 || mark > t1_cs_pos) mark = t1_cs_pos;
  std::string body(reinterpret_cast<const char*>(t1_cs_buf) + mark, static_cast<size_t>(t1_cs_pos - mark));
  T1_CS_Rewind(mark);
  auto found = g_subrIndex.find(body);
  if (found != g_subrIndex.end()) return found->second;
  CFFSubrNode* node = new CFFSubrNode;
  // New nodes go to the front of the list, so the head has the highest number and the list runs in
  // descending order.
  node->number = c.subrs ? c.subrs->number + 1 : 0;
  // The length counts the four-byte prefix, so the body starts at offset 4.
  node->length = static_cast<int32_t>(body.size() + 4);
  node->bytes = new uint8_t[body.size() + 4];
  memcpy(node->bytes, "VRL:", 4);
  memcpy(node->bytes + 4, body.data(), body.size());
  node->next = c.subrs;
  c.subrs = node;
  g_subrIndex.emplace(std::move(body), node->number);
  return node->number;
}

void CFF_Free_Hints(CFFFont* font) {
  CFFConvFields& c = font->conv;
  for (CFFSubrNode* n = c.subrs; n;) {
    // The link is read before the node is deleted.
    CFFSubrNode* next = n->next;
    delete[] n->bytes;
    delete n;
    n = next;
  }
  for (CFFCharStringNode* n = c.charStrings; n;) {
    CFFCharStringNode* next = n->next;
    delete[] n->bytes;
    delete n;
    n = next;
  }
  c.subrs = nullptr;
  c.charStrings = nullptr;
  // The index outlives any single font, so without this the next font could be given numbers of
  // subroutines that were just freed.
  g_subrIndex.clear();
}

// ---- Ciphers and eexec ---------------------------------------------------------------------------

void Charstring_Begin(void) {
  charstring_buf.clear();
  cs_r = CFF_CHARSTRING_KEY;
  for (int i = 0; i < 4; i++) Charstring_Put(0);
}

void Charstring_Put(int byte) { charstring_buf.push_back(static_cast<char>(Encrypt(static_cast<uint8_t>(byte), &cs_r))); }

// The pointer is good only until the next Charstring_Begin or Charstring_Put, which may move the
// string's storage.
const uint8_t* Charstring_Data(void) { return reinterpret_cast<const uint8_t*>(charstring_buf.data()); }
int Charstring_Length(void) { return static_cast<int>(charstring_buf.size()); }

void Eexec_Put(int byte) {
  if (!eexec_open) {
    uint8_t b = static_cast<uint8_t>(byte);
    Out(&b, 1);
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  char text[3];
  size_t n = 0;
  if (eexec_column >= 64) {
    text[n++] = '\n';
    eexec_column = 0;
  }
  text[n++] = kHex[(byte >> 4) & 15];
  text[n++] = kHex[byte & 15];
  eexec_column += 2;
  Out(text, n);
}

void Eexec_WriteBytes(const uint8_t* bytes, size_t n) {
  if (!eexec_open) {
    Out(bytes, n);
    return;
  }
  // Encrypted bytes as hex lines of 64 digits, built a line at a time.
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(n * 2 + n / 32 + 2);
  for (size_t i = 0; i < n; i++) {
    uint8_t c = Encrypt(bytes[i], &eexec_r);
    // The break goes in before the next digit rather than after the 64th, and the column carries
    // over between calls, so line length does not depend on how the text was split up.
    if (eexec_column >= 64) {
      text += '\n';
      eexec_column = 0;
    }
    text += kHex[c >> 4];
    text += kHex[c & 15];
    eexec_column += 2;
  }
  Out(text.data(), text.size());
}

void Eexec_Write(const char* text) { Eexec_WriteBytes(reinterpret_cast<const uint8_t*>(text), strlen(text)); }

void Eexec_Begin(void) {
  eexec_column = 0;
  // Must be set before the lead bytes are written, or they would go out as plain binary. eexec
  // discards these first four decrypted bytes.
  eexec_open = true;
  eexec_r = CFF_EEXEC_KEY;
  const uint8_t zeros[4] = {0, 0, 0, 0};
  Eexec_WriteBytes(zeros, 4);
}

void Eexec_End(void) {
  // Closed first so that what follows is plain text. The newline ends the last hex line, then come
  // the customary 512 zeros and cleartomark.
  eexec_open = false;
  OutText("\n");
  for (int i = 0; i < 8; i++) OutText("0000000000000000000000000000000000000000000000000000000000000000\n");
  OutText("cleartomark\n");
}
