// Glyph outlines: the dispatch by FontType, Metrics widths, and the Type 1 charstring interpreter.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "font_internal.h"
#include "pscodecs/charstring.h"

namespace {

const FontKeyIds& k() { return Font_Keys(); }

bool IsNumber(const PSObject* o) { return o && (PS_type(o) == PS_INTEGER || PS_type(o) == PS_REAL); }
float NumberValue(const PSObject* o) { return PS_type(o) == PS_INTEGER ? static_cast<float>(o->value.i) : o->value.r; }
bool IsArrayObj(const PSObject* o) { return o && (PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY); }

// The Metrics dictionary of the font being drawn, or null.
const PSDict* g_metrics = nullptr;

void Inconsistent(const char* what) { PS_message("charpath WARNING: Inconsistent font: ", what); }

// CS_FLEX is seven because a flex section records one reference point and six curve points, which
// FlexEnd turns into two curves.
enum { CS_STACK = 24, CS_FLEX = 7 };

// One call's font state and the interpreter's state; nested calls (an OtherSubrs procedure that
// shows text) get their own.
struct Type1Call {
  PSDict* font;
  const PSDict* charStrings;
  const PSObject* subrs;
  int subrCount;
  const PSObject* otherSubrs;
  int otherCount;
  int lenIV;
  float stack[CS_STACK];
  int count;
  // Truncated left sidebearing from the latest hsbw or sbw; Seac subtracts it from the current
  // point to find the glyph origin again.
  int sbx;
  // While set, the moveto operators record their deltas in flexPoints and leave the current point
  // where it is.
  bool flex;
  float flexPoints[CS_FLEX][2];
  int flexCount;
  int subrDepth;
  int seacDepth;
  bool skip;  // the glyph nests too deep: it is dropped
  long operations;  // numbers and operators read for the glyph, subroutines included
};

// A glyph whose subroutines fan out within the nesting bound is dropped after this many numbers
// and operators instead of running for ever; real glyphs stay below a few thousand.
constexpr long kMaxOperations = 100000;
// Points at a local of the running Type1_GlyphPath, which puts the outer value back before it
// returns; null when no Type 1 glyph is being drawn.
Type1Call* g_call = nullptr;

PSObject g_standardEncoding{};
bool g_standardFetched = false;

// Tries systemdict first and otherwise runs the name and takes an array left on top of the operand
// stack. The flag is set before the attempt, so a failure is remembered as well and later calls do
// not try again.
const PSObject* StandardEncoding() {
  if (!g_standardFetched) {
    g_standardFetched = true;
    uint32_t id = PS_name("StandardEncoding", 0);
    const PSObject* v = PS_SystemDict ? Dict_Get(PS_SystemDict, id) : nullptr;
    if (v && IsArrayObj(v)) {
      g_standardEncoding = *v;
    } else {
      int before = PS_VStackCount;
      if (PS_exec_String("StandardEncoding") == 0 && PS_VStackCount > before &&
          IsArrayObj(&PS_VStack[PS_VStackCount - 1]))
        g_standardEncoding = PS_VStack[PS_VStackCount - 1];
      PS_cutdepth(before);
    }
  }
  return IsArrayObj(&g_standardEncoding) ? &g_standardEncoding : nullptr;
}

void MoveToDevice(float X, float Y) { Font_SetCurrentPoint(X, Y); }

// The current point in the user space of CTM (the plain difference when singular).
void UserPoint(float* u, float* v) {
  *u = GC.CurrentPoint[0], *v = GC.CurrentPoint[1];
  Matrix_ITransform(GC.CTM, u, v);
}

// Operands are read in place, so the caller clears the stack afterwards. With three operands
// Arg(2, 0) reads slot 1; with one operand it works out slot -1 and gives 0, while Arg(2, 1) gives
// the one operand there is.
float Arg(int n, int i) {
  // Argument i of n: the top n values from the bottom up; missing ones count 0.
  int at = g_call->count - n + i;
  return at >= 0 && at < g_call->count ? g_call->stack[at] : 0.0f;
}
float Pop() { return g_call->count > 0 ? g_call->stack[--g_call->count] : 0.0f; }
void Push(float v) {
  if (g_call->count < CS_STACK) g_call->stack[g_call->count++] = v;  // a 25th operand is dropped
}
void Clear() { g_call->count = 0; }

void Message(const char* text, int value) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%d", value);
  PS_message(text, buffer);
}

int Trunc(float v) { return Float_ToInt(static_cast<double>(v)); }

void Charstring(const uint8_t* bytes, int32_t length, float* wx);

bool GlyphCharstring(uint32_t name, const PSObject** out) {
  const PSObject* cs = Dict_Get(g_call->charStrings, name);
  if (!cs || PS_type(cs) != PS_STRING) return false;
  *out = cs;
  return true;
}

// Builds an accented glyph by running the base and then the accent charstring through Charstring
// in the same Type1Call. A component that cannot be found is reported and left out, and the other
// one is still tried.
void Seac() {
  float asb = Arg(5, 0), adx = Arg(5, 1), ady = Arg(5, 2);
  int bchar = Trunc(Arg(5, 3)), achar = Trunc(Arg(5, 4));
  Clear();
  if (g_call->seacDepth >= FONT_SEAC_DEPTH) {
    PS_message("WARNING: charpath: accented character inside an accented character, glyph skipped", nullptr);
    g_call->skip = true;
    return;
  }
  float u, v;
  UserPoint(&u, &v);
  // The glyph's own hsbw has already moved to its sidebearing, so that is taken off again: with
  // sbx 50 and a current x of 50 the origin is 0. It is worked out before the loop because a
  // component's hsbw overwrites sbx.
  const float originX = u - static_cast<float>(g_call->sbx), originY = v;
  PS_moveto(originX, originY, 0);
  const PSObject* enc = StandardEncoding();
  const int codes[2] = {bchar, achar};
  g_call->seacDepth++;
  for (int part = 0; part < 2 && !g_call->skip; part++) {
    int c = codes[part];
    uint32_t name = k().notdef;
    if (enc && c >= 0 && c <= 255 && c < enc->length && PS_type(&enc->value.elements[c]) == PS_NAME)
      name = enc->value.elements[c].value.u;
    if (name == k().notdef) {
      fprintf(stderr, "No character %d in Standard encoding\n", c);
      continue;
    }
    const PSObject* cs = nullptr;
    if (!GlyphCharstring(name, &cs)) {
      fprintf(stderr, "No seac refered character %s in font\n", PS_namestring(name));
      continue;
    }
    // With asb 20 and adx 120 the start is 100 to the right of the origin; the accent's own hsbw
    // then adds its sidebearing of 20 and lands on 120.
    if (part == 1 && codes[0] >= 0) {
      // The accent sits relative to the base character's origin.
      PS_moveto(originX + adx - asb, originY + ady, 0);
    }
    Clear();
    // The component's width is thrown away, so the composite keeps the one from its own hsbw.
    float w = 0;
    Charstring(cs->value.bytes, cs->length, &w);
  }
  g_call->seacDepth--;
}

// PS_curveto with 1 measures its three points from the current point, so the recorded deltas are
// summed up here. The first point is the flex reference point, which is not on the outline: with x
// deltas 50, -40, 20, 20 the first curve gets 10, 30 and 50.
void FlexEnd() {
  Type1Call& c = *g_call;
  float (*p)[2] = c.flexPoints;
  if (c.flexCount == 7) {
    float x1 = p[0][0] + p[1][0], y1 = p[0][1] + p[1][1];
    float x2 = x1 + p[2][0], y2 = y1 + p[2][1];
    float x3 = x2 + p[3][0], y3 = y2 + p[3][1];
    PS_curveto(x1, y1, x2, y2, x3, y3, 1);
    float x4 = p[4][0], y4 = p[4][1];
    float x5 = x4 + p[5][0], y5 = y4 + p[5][1];
    float x6 = x5 + p[6][0], y6 = y5 + p[6][1];
    PS_curveto(x4, y4, x5, y5, x6, y6, 1);
  } else {
    PS_message("WARNING: Inconsistent Flex, Use straight line", nullptr);
    int i = 0;
    if (c.flexCount >= 2) {
      PS_lineto(p[0][0] + p[1][0], p[0][1] + p[1][1], 1);
      i = 2;
    }
    for (; i < c.flexCount; i++) PS_lineto(p[i][0], p[i][1], 1);
  }
  // CallOtherSubr left the first argument on top. Dropping it leaves the end point's x above its
  // y, which the charstring's two pop operators then fetch.
  if (PS_VStackCount > 0) PS_drop(1);
  c.flex = false;
}

// The top operand is the procedure number and the next the argument count. Numbers 0 to 3 are
// handled here even when the font has its own procedures; higher ones run the font's procedure.
void CallOtherSubr() {
  Type1Call& c = *g_call;
  int i = Trunc(Pop());
  int n = Trunc(Pop());
  bool legal = c.otherSubrs ? (i >= 0 && i < c.otherCount) : (i >= 0 && i <= 3);
  if (n < 0) n = 0;
  if (n > c.count) n = c.count;  // never more than the stack holds
  if (!legal) {
    Message("Illegal call of unexistant othersubr: ", i);
    c.count -= n;
    return;
  }
  // Popping reverses the order, so the first argument ends on top of the PostScript stack. The
  // values go through Trunc and arrive as integers.
  for (int a = 0; a < n; a++) {
    int v = Trunc(Pop());
    PS_pushint(v);
  }
  switch (i) {
    case 0:
      FlexEnd();
      break;
    case 1:
      c.flex = true;
      c.flexCount = 0;
      break;
    // Nothing to do: flex points are recorded by the moveto operators, and the subroutine number
    // given to 3 stays on the PostScript stack, where the next pop finds it for callsubr.
    case 2:
    case 3:
      break;
    default: {
      const PSObject& proc = c.otherSubrs->value.elements[i];
      if (!IsArrayObj(&proc)) break;
      const int depth = PS_DictStack.depth;
      if (PS_begin(PS_SystemDict)) break;
      if (PS_begin(c.font)) {
        PS_DictStack.depth = depth;
        break;
      }
      Type1Call* mine = g_call;
      int e = PS_exec(proc.value.elements, proc.length, nullptr);
      // Arg, Pop and Push work through g_call, so it must name this call's state again before the
      // interpreter goes on.
      g_call = mine;
      if (e) PS_handleerror(e);
      // Takes off both dictionaries and whatever the procedure left open above them; an error is
      // reported, but the glyph goes on.
      if (PS_DictStack.depth > depth) PS_DictStack.depth = depth;
      break;
    }
  }
}

// Carries out the pop operator. With an empty PostScript stack or a non-number on top nothing is
// pushed, and the non-number stays where it is.
void PopFromPostScript() {
  if (PS_VStackCount < 1) {
    PS_message("Font-ERROR: ", "Empty stack after OtherSubr");
    return;
  }
  const PSObject* top = &PS_VStack[PS_VStackCount - 1];
  if (!IsNumber(top)) {
    PS_message("Font-ERROR: ", "invalid type returned by OtherSubr");
    return;
  }
  Push(NumberValue(top));
  PS_drop(1);
}

// Interprets one charstring (or subroutine); *wx gets the width of its hsbw or sbw.
void Charstring(const uint8_t* bytes, int32_t length, float* wx) {
  Type1Call& c = *g_call;
  PSC_CharstringReader reader;
  PSC_CharstringBegin(&reader, bytes, length > 0 ? static_cast<size_t>(length) : 0, c.lenIV);
  PSC_CharstringToken token;
  int kind;
  // The skip flag is tested before a token is read, so setting it in a subroutine or a seac
  // component also stops the callers.
  while (!c.skip && (kind = PSC_CharstringNext(&reader, &token)) != PSC_CS_END) {
    if (++c.operations > kMaxOperations) {
      PS_message("WARNING: charpath: the glyph runs too many charstring operations, glyph skipped", nullptr);
      c.skip = true;
      break;
    }
    if (kind == PSC_CS_TRUNCATED) return;
    if (kind == PSC_CS_NUMBER) {
      Push(static_cast<float>(token.number));
      continue;
    }
    const int b = token.op;
    switch (b) {
      case 1:
      case 3:
      case 14:
      case 15:
        Clear();
        break;
      case 4:
      case 21:
      case 22: {
        float dx = b == 21 ? Arg(2, 0) : b == 22 ? Arg(1, 0) : 0.0f;
        float dy = b == 21 ? Arg(2, 1) : b == 4 ? Arg(1, 0) : 0.0f;
        if (c.flex) {
          if (c.flexCount < CS_FLEX) {  // points past the seventh are dropped
            c.flexPoints[c.flexCount][0] = dx, c.flexPoints[c.flexCount][1] = dy;
            c.flexCount++;
          }
        } else {
          PS_moveto(dx, dy, 1);
        }
        Clear();
        break;
      }
      case 5:
        PS_lineto(Arg(2, 0), Arg(2, 1), 1);
        Clear();
        break;
      case 6:
        PS_lineto(Arg(1, 0), 0, 1);
        Clear();
        break;
      case 7:
        PS_lineto(0, Arg(1, 0), 1);
        Clear();
        break;
      // The operands are chained deltas, while PS_curveto measures from the current point: 10 0 10
      // 10 0 10 becomes (10,0), (20,10), (20,20).
      case 8: {
        float d[6];
        for (int i = 0; i < 6; i++) d[i] = Arg(6, i);
        PS_curveto(d[0], d[1], d[0] + d[2], d[1] + d[3], d[0] + d[2] + d[4], d[1] + d[3] + d[5], 1);
        Clear();
        break;
      }
      // Starts vertically and ends horizontally, so the first dx and the last dy are 0 and not
      // among the operands; operator 31 is the mirror case.
      case 30: {
        float dy1 = Arg(4, 0), dx2 = Arg(4, 1), dy2 = Arg(4, 2), dx3 = Arg(4, 3);
        PS_curveto(0, dy1, dx2, dy1 + dy2, dx2 + dx3, dy1 + dy2, 1);
        Clear();
        break;
      }
      case 31: {
        float dx1 = Arg(4, 0), dx2 = Arg(4, 1), dy2 = Arg(4, 2), dy3 = Arg(4, 3);
        PS_curveto(dx1, 0, dx1 + dx2, dy2, dx1 + dx2, dy2 + dy3, 1);
        Clear();
        break;
      }
      case 9: {
        // A Type 1 closepath leaves the current point alone, and the next relative moveto counts
        // from it, so the point is saved around PS_closepath.
        float x = GC.CurrentPoint[0], y = GC.CurrentPoint[1];
        PS_closepath();
        GC.CurrentPoint[0] = x, GC.CurrentPoint[1] = y;
        break;
      }
      case 10: {
        int n = Trunc(Pop());
        // Without a Subrs array subrCount is 0, so the range test rejects n before subrs is
        // dereferenced.
        if (n < 0 || n >= c.subrCount || PS_type(&c.subrs->value.elements[n]) != PS_STRING) {
          Message("Illegal call of unexistant subroutine: ", n);
          break;
        }
        if (c.subrDepth >= FONT_SUBR_DEPTH) {
          Message("WARNING: charpath: subroutines nest too deep, glyph skipped at subroutine ", n);
          c.skip = true;
          break;
        }
        const PSObject& s = c.subrs->value.elements[n];
        c.subrDepth++;
        // Runs on the same operand stack, so operands below the number reach the subroutine and
        // its leftovers come back.
        Charstring(s.value.bytes, s.length, wx);
        c.subrDepth--;
        break;
      }
      case 11:
        return;
      case 13: {
        // The move is relative: Type1_GlyphPath and Seac put the current point on the glyph origin
        // first.
        float sbx = Arg(2, 0), w = Arg(2, 1);
        c.sbx = Trunc(sbx);
        PS_moveto(static_cast<float>(c.sbx), 0, 1);
        *wx = w;
        Clear();
        break;
      }
      case 12: {
        const int e = token.escape;
        switch (e) {
          case 0:
          case 1:
          case 2:
            Clear();
            break;
          case 6:
            Seac();
            break;
          case 7: {
            float sbx = Arg(4, 0), sby = Arg(4, 1), w = Arg(4, 2);
            c.sbx = Trunc(sbx);
            PS_moveto(static_cast<float>(c.sbx), sby, 1);
            *wx = w;
            Clear();
            break;
          }
          case 12: {
            // 300 2 div gives 150; a zero divisor gives 0, and with fewer than two operands the
            // stack stays as it is.
            if (c.count < 2) break;
            float d = Pop(), a = Pop();
            Push(d != 0 ? a / d : 0.0f);
            break;
          }
          case 16:
            CallOtherSubr();
            break;
          case 17:
            PopFromPostScript();
            break;
          case 33:
            // This is setcurrentpoint after a flex: FlexEnd's curves already ended there, so the
            // two coordinates are discarded.
            Pop();
            Pop();
            break;
          default:
            Message("WARNING: charpath unknown CS ESC code: ", e);
            break;
        }
        break;
      }
      default:
        Message("WARNING: charpath unknown CS code: ", b);
        break;
    }
  }
}

}  // namespace

// A Metrics entry may be a number or an array whose second element is the width: [20 600] gives
// 600, and the sidebearing is not applied here. No entry, or one of another shape, keeps the width
// passed in.
float Metrics_Width(uint32_t name, float width) {
  const PSObject* v = g_metrics ? Dict_Get(g_metrics, name) : nullptr;
  if (!v) return width;
  if (IsNumber(v)) return NumberValue(v);
  if (IsArrayObj(v) && v->length >= 2 && IsNumber(&v->value.elements[1])) return NumberValue(&v->value.elements[1]);
  PS_message("WARNING: Strange type of Metrics entry", nullptr);
  return width;
}

// Runs a charstring on the state of the glyph being drawn, sharing its stack, limits and skip
// flag; outside such a call it draws nothing and gives 0.
float Type1_CharString(const uint8_t* bytes, int32_t length) {
  if (!g_call) return 0;
  float wx = 0;
  Charstring(bytes, length, &wx);
  return wx;
}

int Font_GlyphPath(PSDict* font, const float* matrix, const uint8_t* codes, uint32_t n) {
  const PSObject* type = Dict_Get(font, PS_FontKeys.FontType);
  if (!type) {
    Inconsistent("Missed FontType key");
    return ErrorId(PS_Errors.invalidfont);
  }
  if (PS_type(type) != PS_INTEGER) {
    Inconsistent("Invalid type of FontType key");
    return ErrorId(PS_Errors.invalidfont);
  }
  const PSObject* metrics = Dict_Get(font, k().Metrics);
  const PSDict* saved = g_metrics;
  g_metrics = metrics && PS_type(metrics) == PS_DICT ? metrics->value.dict : nullptr;
  int r;
  switch (type->value.i) {
    case 1:
    case 2:
      r = Type1_GlyphPath(font, matrix, codes, n);
      break;
    case 42:
      r = Type42_GlyphPath(font, matrix, codes, n);
      break;
    default: {
      char text[64];
      snprintf(text, sizeof text, "Invalid Font Type%d", type->value.i);
      Inconsistent(text);
      r = ErrorId(PS_Errors.invalidfont);
    }
  }
  g_metrics = saved;
  return r;
}

// The font's matrix when none is given: 0, or the error after its message.
int Font_MatrixOf(PSDict* font, const float* given, float* m) {
  if (given) {
    memcpy(m, given, 6 * sizeof(float));
    return 0;
  }
  const PSObject* fm = Dict_Get(font, PS_FontKeys.FontMatrix);
  if (!fm) {
    Inconsistent("No FontMatrix");
    return ErrorId(PS_Errors.invalidfont);
  }
  if (!IsArrayObj(fm)) {
    Inconsistent("Invalid FontMatrix");
    return ErrorId(PS_Errors.invalidfont);
  }
  PS_GetMatrix(fm, m);
  return 0;
}

// Draws n character codes through the font's Encoding or, with codes null, the one glyph whose
// name id is n. Outlines join the current path, and the current point ends up after the last
// advance.
int Type1_GlyphPath(PSDict* font, const float* matrix, const uint8_t* codes, uint32_t n) {
  const PSObject* cs = Dict_Get(font, k().CharStrings);
  const PSObject* enc = Dict_Get(font, PS_FontKeys.Encoding);
  const PSObject* priv = Dict_Get(font, k().Private);
  if (!cs || PS_type(cs) != PS_DICT) {
    Inconsistent("No CharStrings");
    return ErrorId(PS_Errors.invalidfont);
  }
  if (!IsArrayObj(enc)) {
    Inconsistent("No Encoding");
    return ErrorId(PS_Errors.invalidfont);
  }
  if (!priv || PS_type(priv) != PS_DICT) {
    Inconsistent("No Private");
    return ErrorId(PS_Errors.invalidfont);
  }
  float M[6];
  // The early returns come before g_call is set, so it cannot be left pointing at a dead local.
  if (int e = Font_MatrixOf(font, matrix, M)) return e;
  Type1Call call{};
  call.font = font;
  call.charStrings = cs->value.dict;
  const PSObject* subrs = Dict_Get(priv->value.dict, k().Subrs);
  if (IsArrayObj(subrs)) call.subrs = subrs, call.subrCount = subrs->length;
  const PSObject* others = Dict_Get(priv->value.dict, k().OtherSubrs);
  if (IsArrayObj(others)) call.otherSubrs = others, call.otherCount = others->length;
  const PSObject* leniv = Dict_Get(priv->value.dict, k().lenIV);
  call.lenIV = leniv && PS_type(leniv) == PS_INTEGER ? leniv->value.i : 4;
  Type1Call* outer = g_call;
  g_call = &call;

  float old[6];
  memcpy(old, GC.CTM, sizeof old);
  Matrix_Concat(GC.CTM, M);
  const uint32_t count = codes ? (n & 0xFFFF) : 1;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t name;
    if (codes) {
      if (codes[i] >= enc->length || PS_type(&enc->value.elements[codes[i]]) != PS_NAME) continue;
      name = enc->value.elements[codes[i]].value.u;
    } else {
      name = n;
    }
    const PSObject* glyph = nullptr;
    if (!GlyphCharstring(name, &glyph)) {
      if (!codes) break;
      continue;
    }
    // Reset for each glyph, so one dropped glyph does not stop the rest of the string.
    call.count = 0;
    call.flex = false;
    call.flexCount = 0;
    call.skip = false;
    call.operations = 0;
    call.subrDepth = call.seacDepth = 0;
    const float start[2] = {GC.CurrentPoint[0], GC.CurrentPoint[1]};
    const int32_t pathStart = GC.PathCount;
    // The glyph origin: the current point moved by M's translation (in the old user space).
    float u = start[0], v = start[1];
    // With old scaling by 2, a start of 10 and M[4] = 3, u is 5, then 8, and X is 16.
    Matrix_ITransform(old, &u, &v);
    u += M[4], v += M[5];
    float X = old[0] * u + old[2] * v + old[4], Y = old[1] * u + old[3] * v + old[5];
    MoveToDevice(X, Y);
    float wx = 0;
    Charstring(glyph->value.bytes, glyph->length, &wx);
    if (call.skip) GC.PathCount = pathStart;  // the glyph nests too deep: no outline
    float width = g_metrics ? Metrics_Width(name, wx) : wx;
    // The outline left the current point elsewhere, so the advance is counted from the start
    // again; the width is in glyph units and is applied under the concatenated matrix.
    MoveToDevice(start[0], start[1]);
    PS_moveto(width, 0, 1);
  }
  memcpy(GC.CTM, old, sizeof old);
  g_call = outer;
  return 0;
}
