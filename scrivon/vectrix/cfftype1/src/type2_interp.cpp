// The Type 2 charstring interpreter: every path and hint event goes to the emitters of the
// builder, which write Type 1 operators, measure, or print, by the conversion mode.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "state.h"

using namespace cfft1;

namespace {

// Type 2 operator codes; escaped codes are 100 + the second byte.
enum Op {
  kHstem = 1, kVstem = 3, kVmoveto = 4, kRlineto = 5, kHlineto = 6, kVlineto = 7, kRrcurveto = 8,
  kCallsubr = 10, kReturn = 11, kEscape = 12, kEndchar = 14, kHstemhm = 18, kHintmask = 19,
  kCntrmask = 20, kRmoveto = 21, kHmoveto = 22, kVstemhm = 23, kRcurveline = 24, kRlinecurve = 25,
  kVvcurveto = 26, kHhcurveto = 27, kShortint = 28, kCallgsubr = 29, kVhcurveto = 30, kHvcurveto = 31,
  // A second byte runs from 0 to 255, so escaped codes take 100 to 355 and cannot meet the
  // one-byte operators, which are below 32.
  kDotsection = 100, kAnd = 103, kOr = 104, kNot = 105, kAbs = 109, kAdd = 110, kSub = 111,
  kDiv = 112, kNeg = 114, kEq = 115, kDrop = 118, kPut = 120, kGet = 121, kIfelse = 122,
  kRandom = 123, kMul = 124, kSqrt = 126, kDup = 127, kExch = 128, kIndex = 129, kRoll = 130,
  kHflex = 134, kFlex = 135, kHflex1 = 136, kFlex1 = 137,
};

// Type 2 subroutine numbers are stored less this bias, so that short operands reach more of them:
// in a set of 200, operand -107 calls subroutine 0.
int Bias(uint32_t n) { return n < 1240 ? 107 : n < 33900 ? 1131 : 32768; }

uint32_t g_random = 1;
int Random15(void) {
  // The state starts at 1 in each process and runs on from glyph to glyph, so the same sequence of
  // conversions draws the same numbers. The result is between 0 and 32767.
  g_random = g_random * 1103515245u + 12345u;
  return static_cast<int>((g_random >> 16) & 0x7FFF);
}

// Glyph names (SIDs) a seac may name in the font being converted, by SID; empty: seac is
// written as a plain endchar.
std::vector<uint8_t> g_seacSids;

// StandardEncoding codes 161 and up in the order of their SIDs 96 to 149 (codes 32 to 126 are
// SIDs 1 to 95).
const uint8_t kStandardHigh[54] = {161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174,
                                   175, 177, 178, 179, 180, 182, 183, 184, 185, 186, 187, 188, 189, 191,
                                   193, 194, 195, 196, 197, 198, 199, 200, 202, 203, 205, 206, 207, 208,
                                   225, 227, 232, 233, 234, 235, 241, 245, 248, 249, 250, 251};

int StandardEncodingSid(int code) {
  // Code 65 gives SID 34, code 161 gives 96 and code 193 gives 124. Zero means that
  // StandardEncoding has no glyph at the code.
  if (code >= 32 && code <= 126) return code - 31;
  for (int i = 0; i < 54; i++)
    if (kStandardHigh[i] == code) return 96 + i;
  return 0;
}

// Holds no state of its own: the operand stack, stems and width live in font->conv, and the
// per-glyph state in g. A nested CFF_Scan_CharString can therefore make a new Interp and carry on
// with the caller's operands.
struct Interp {
  CFFFont* font;
  CFFConvFields& c;
  explicit Interp(CFFFont* f) : font(f), c(f->conv) {}

  void Push(float v) {
    // Division by zero or the root of a negative number ends up here; storing 0 keeps infinities
    // and NaN out of the coordinates computed later.
    if (!std::isfinite(v)) {
      Report(kNotANumber, "CFF_Scan_Error: a charstring computed a value that is not a number; 0 used");
      v = 0;
    }
    if (c.operandCount >= CFF_MAX_OPERANDS) {
      Report(kOperandOverflow, "CFF_Scan_Error: more than %d operands on the stack, the rest are dropped",
             CFF_MAX_OPERANDS);
      return;
    }
    c.operands[c.operandCount++] = v;
  }
  void Clear() { c.operandCount = 0; }

  // An operator with fewer operands than it takes: the stack goes.
  bool Need(int n, const char* op) {
    // On success the operands stay on the stack for the caller to read and clear. On failure the
    // stack is already empty, so the caller merely leaves its case.
    if (c.operandCount >= n) return true;
    Report(kOperandUnderflow, "CFF_Scan_Error: %s takes %d operands, the stack holds %d; cleared", op, n,
           c.operandCount);
    Clear();
    return false;
  }

  // The width on the glyph's first stack-clearing operator: present when the operand count has
  // the extra leading operand.  Returns the index of the first operand after it.
  int Width(bool extra) {
    // Only the first stack-clearing operator may carry the width, so the flag is set even when
    // there is none. For example, hstem with 3 operands takes the first as the difference from
    // nominalWidthX and returns 1; with 2 operands it returns 0 and the default width from
    // CFF_Scan_Init stays.
    if (g.widthSeen) return 0;
    g.widthSeen = true;
    if (!extra || c.operandCount == 0) return 0;
    c.width = g.dict->nominalWidthX + c.operands[0];
    return 1;
  }

  void AddStem(int kind, float low, float high, int op) {
    // Counted before the limit is tested: the length of a hint mask follows from the stems
    // declared, and leaving out dropped ones would make the scan read mask bytes as operators.
    g.declaredStems++;
    if (c.stemCount >= CFF_MAX_STEMS) {
      Report(kStemOverflow, "CFF_Scan_Error: more than %d stems in a glyph, the rest are dropped", CFF_MAX_STEMS);
      return;
    }
    c.stems[c.stemCount] = CFFStem{kind, low, high};
    // The stem is stored but not yet counted, so stemCount is still its own index when it is
    // passed on.
    T1_Emit_Stem(font, c.stemCount, op);
    c.stemCount++;
  }

  void Stems(int kind, int op, int from) {
    float edge = 0;
    for (int i = from; i + 1 < c.operandCount; i += 2) {
      // Each pair is a distance from the previous stem's upper edge and a thickness: 10 20 30 40
      // gives the stems 10 to 30 and 60 to 100. The sum starts at 0 for every operator.
      float low = edge + c.operands[i];
      float high = low + c.operands[i + 1];
      edge = high;
      AddStem(kind, low, high, op);
    }
  }

  void Curve(float a, float b, float cc, float d, float e, float f) { T1_Emit_Curve(font, a, b, cc, d, e, f); }
  void CurveAt(int k) {
    // Reads six operands without a test; callers make sure that k + 5 is below the operand count.
    const float* s = c.operands;
    Curve(s[k], s[k + 1], s[k + 2], s[k + 3], s[k + 4], s[k + 5]);
  }

  // hvcurveto and vhcurveto: groups of four, alternating; a last single operand ends the last curve.
  void AlternatingCurves(bool vertical) {
    const float* s = c.operands;
    int n = c.operandCount;
    for (int k = 0; n - k >= 4; k += 4) {
      // The extra operand belongs to the last curve alone, when exactly five are left. With nine
      // operands the first curve takes 0 to 3 and ends with f = 0, and the second takes 4 to 7 and
      // has operand 8 as f.
      float f = (n - k == 5) ? s[k + 4] : 0;
      if (vertical)
        Curve(0, s[k], s[k + 1], s[k + 2], s[k + 3], f);
      else
        Curve(s[k], 0, s[k + 1], s[k + 2], f, s[k + 3]);
      vertical = !vertical;
    }
  }

  void Unknown(int op) {
    // The operand text is built only when this kind of message has not yet been given for the
    // glyph.
    if (!(g.reported & kUnknownOperator)) {
      std::string text;
      char number[32];
      for (int i = 0; i < c.operandCount; i++) {
        snprintf(number, sizeof number, "%g ", static_cast<double>(c.operands[i]));
        text += number;
      }
      Report(kUnknownOperator, "%s<%d> %% UNKNOWN CODE.", text.c_str(), op);
    }
    Clear();
  }

  void Seac(float adx, float ady, float bchar, float achar) {
    int32_t b = CutInt(bchar), a = CutInt(achar);
    bool known = b >= 0 && b <= 255 && a >= 0 && a <= 255;
    if (known) {
      int sb = StandardEncodingSid(b), sa = StandardEncodingSid(a);
      // Both components must have a standard SID and be present in the font, since Type 1 seac
      // finds them by StandardEncoding name. An empty g_seacSids fails the size test, which is how
      // seac gets switched off.
      known = sb && sa && static_cast<size_t>(sb) < g_seacSids.size() && static_cast<size_t>(sa) < g_seacSids.size() &&
              g_seacSids[sb] && g_seacSids[sa];
    }
    if (!known) {
      Report(kSeac, "CFF_Scan_Warning: seac of codes %d and %d names no glyph of the font; plain endchar", b, a);
      return;
    }
    // The operands go out in the order of Type 1 seac: accent side bearing, adx, ady, base code,
    // accent code. The side bearing is 0, in keeping with the 0 that hsbw gets in
    // CFF_to_T1_Charstrings.
    T1_CS_Num(0);
    T1_CS_Value(static_cast<float>(CutInt(adx)), "seac");
    T1_CS_Value(static_cast<float>(CutInt(ady)), "seac");
    T1_CS_Num(b);
    T1_CS_Num(a);
    // Two-byte Type 1 operators are passed as 1000 plus their second byte, so this is 12 6.
    T1_CS_Op(1006);
  }

  // endchar: 0 when the glyph ends here.
  void Endchar() {
    if (c.mode == CFF_MODE_TYPE1 && c.subpathCount > 0) {
      T1_CS_Op(9);
      c.subpathCount = 0;  // closed once
    }
    // endchar takes no operands or the four of a seac, so a count of 1 or 5 means that a width
    // leads.
    int from = Width(c.operandCount == 1 || c.operandCount == 5);
    int n = c.operandCount - from;
    const float* s = c.operands + from;
    if (n == 4) {
      if (c.mode == CFF_MODE_TYPE1) Seac(s[0], s[1], s[2], s[3]);
    } else if (n != 0) {
      Report(kEndcharArguments, "CFF_Scan_Warning: mismatched number of arguments in endchar.");
    }
    Clear();
  }

  // A subroutine call: 0 when the glyph ended inside it.
  int Call(int fd, bool global) {
    if (!Need(1, global ? "callgsubr" : "callsubr")) return 1;
    // The number is popped before any test, so a refused call leaves the rest of the stack as it
    // was and the caller's code runs on.
    int32_t index = CutInt(c.operands[--c.operandCount]);
    const CFFIndex* set = global ? &font->globalSubrs : &g.dict->localSubrs;
    // With 40 local subroutines the bias is 107, so operand -100 calls number 7. The sum is made
    // in 64 bits because an extreme operand plus the bias could overflow 32.
    int64_t biased = static_cast<int64_t>(index) + (global ? c.globalBias : c.localBias);
    if (set->count == 0 || biased < 0 || biased >= set->count) {
      Report(kSubrRange, "CFF_Scan_Error: Call Subr(%lld) out of range", static_cast<long long>(biased));
      return 1;
    }
    if (g.depth >= CFF_MAX_CALL_DEPTH) {
      Report(kCallDepth, "CFF_Scan_Error: subroutines nest deeper than %d, call passed over", CFF_MAX_CALL_DEPTH);
      return 1;
    }
    uint32_t i = static_cast<uint32_t>(biased);
    const uint8_t* bytes = set->base + set->offsets[i];
    int length = static_cast<int>(set->offsets[i + 1] - set->offsets[i]);
    g.depth++;
    // The subroutine works on the same stack and the same g. Its 0 is handed up through every
    // level, so an endchar inside it ends the callers as well.
    int r = CFF_Scan_CharString(font, fd, bytes, length);
    g.depth--;
    return r;
  }

  // Arithmetic and stack operators.  x is the top operand, y the one below.
  void Arithmetic(int op) {
    float* s = c.operands;
    // A reference, so lowering n pops the operands from the shared stack itself.
    int& n = c.operandCount;
    switch (op) {
      case kAnd: case kOr: case kAdd: case kSub: case kDiv: case kMul: case kEq: case kExch: {
        if (!Need(2, "an arithmetic operator")) return;
        float x = s[n - 1], y = s[n - 2];
        float r = 0;
        switch (op) {
          case kAnd: r = (y != 0 && x != 0) ? 1 : 0; break;
          case kOr: r = (y != 0 || x != 0) ? 1 : 0; break;
          case kAdd: r = y + x; break;
          case kSub: r = y - x; break;
          case kDiv: r = y / x; break;
          case kMul: r = y * x; break;
          case kEq: r = y == x ? 1 : 0; break;
          case kExch:
            s[n - 1] = y;
            s[n - 2] = x;
            return;
        }
        // The result goes back through Push, which turns a quotient by zero into 0. exch has
        // returned before this, having swapped in place.
        n -= 2;
        Push(r);
        return;
      }
      case kNot: case kAbs: case kNeg: case kSqrt: case kDrop: case kDup: {
        if (!Need(1, "an arithmetic operator")) return;
        float x = s[n - 1];
        if (op == kDrop) {
          n--;
          return;
        }
        if (op == kDup) {
          Push(x);
          return;
        }
        n--;
        Push(op == kNot ? (x == 0 ? 1.0f : 0.0f) : op == kAbs ? std::fabs(x) : op == kNeg ? -x : std::sqrt(x));
        return;
      }
      case kPut: {
        if (!Need(2, "put")) return;
        int32_t i = CutInt(s[n - 1]);
        float v = s[n - 2];
        n -= 2;
        if (i < 0 || i >= CFF_TRANSIENT)
          Report(kTransientIndex, "CFF_Scan_Error: put at %d outside the transient array, passed over", i);
        else
          c.transient[i] = v;
        return;
      }
      case kGet: {
        if (!Need(1, "get")) return;
        int32_t i = CutInt(s[n - 1]);
        // A bad index stays on the stack in place of the value, so the operators after it still
        // find the depth they expect.
        if (i < 0 || i >= CFF_TRANSIENT)
          Report(kTransientIndex, "CFF_Scan_Error: get at %d outside the transient array, passed over", i);
        else
          s[n - 1] = c.transient[i];
        return;
      }
      case kIfelse: {
        if (!Need(4, "ifelse")) return;
        float a = s[n - 4], b = s[n - 3], cc = s[n - 2], d = s[n - 1];
        n -= 4;
        // The operands 5 9 1 2 leave 5, because 1 is not above 2; 5 9 2 1 leave 9.
        Push(cc <= d ? a : b);
        return;
      }
      case kRandom:
        // Adding 1 keeps the result above zero, as Type 2 requires of random; it runs from
        // 0.000001 to 0.032768.
        Push(static_cast<float>(Random15() + 1) / 1000000.0f);
        return;
      case kIndex: {
        if (!Need(1, "index")) return;
        int32_t i = CutInt(s[n - 1]);
        if (i < 0) i = 0;
        // The index itself takes one place, so n - 1 elements can be chosen. The stack 7 8 9 1
        // becomes 7 8 9 8; a negative index was made 0 above and copies the top element.
        if (i >= n - 1) {
          Report(kOperandUnderflow, "CFF_Scan_Error: index %d past the stack of %d, cleared", i, n - 1);
          Clear();
          return;
        }
        s[n - 1] = s[n - 2 - i];
        return;
      }
      case kRoll: {
        if (!Need(2, "roll")) return;
        int32_t j = CutInt(s[n - 1]);
        int32_t count = CutInt(s[n - 2]);
        n -= 2;
        if (count <= 0 || count > n) {
          Report(kRollOperands, "CFF_Scan_ERROR: stack underflow in %d %d roll", count, j);
          return;
        }
        // The remainder of a negative j is negative in C++, so count is added to make it a shift
        // upward: -1 with count 3 becomes 2.
        int32_t shift = j % count;
        if (shift < 0) shift += count;
        if (shift == 0) return;
        float keep[CFF_MAX_OPERANDS];
        float* e = s + n - count;
        // Rolling 1 2 3 with count 3 and j 1 gives 3 1 2. The copy in keep is needed because
        // source and target overlap, and it fits because count is not above the operands on the
        // stack.
        for (int32_t i = 0; i < count; i++) keep[(i + shift) % count] = e[i];
        memcpy(e, keep, sizeof(float) * static_cast<size_t>(count));
        return;
      }
    }
  }
};

}  // namespace

int CFF_Scan_Init(CFFFont* font, int fd, int glyph) {
  CFFConvFields& c = font->conv;
  // The box starts inside out, so that the first point measured sets all four sides; RunGlyph
  // makes a box still inside out after the run all zeros.
  c.bbox[0] = c.bbox[1] = 10000;
  c.bbox[2] = c.bbox[3] = -10000;
  c.operandCount = 0;
  c.stemCount = 0;
  c.x = c.y = 0;
  ResetGlyphState();
  g.fontIndex = fd;
  g.glyph = glyph;
  const CFFFontDict* d = &font->fonts[fd];
  // In a CID-keyed font the default width, nominal width and local subroutines belong to the
  // glyph's own font dictionary, not to the top one. A negative glyph takes the first of them.
  if (d->isCID && d->fdCount > 0)
    d = glyph >= 0 ? CFF_GlyphDict(font, static_cast<uint32_t>(fd), static_cast<uint32_t>(glyph)) : &d->fdArray[0];
  g.dict = d;
  // Stands until Width finds a width in the charstring.
  c.width = d->defaultWidthX;
  c.globalBias = Bias(font->globalSubrs.count);
  c.localBias = Bias(d->localSubrs.count);
  return 0;
}

// Returns 0 when the glyph is over, by endchar or because it was abandoned, and 1 when this run of
// bytes ended by return or ran out, so that a calling charstring goes on. It calls itself through
// Interp::Call for subroutines.
int CFF_Scan_CharString(CFFFont* font, int fd, const uint8_t* bytes, int length) {
  Interp in(font);
  CFFConvFields& c = font->conv;
  int i = 0;
  auto cut_short = [&]() {
    Report(kCutShort, "CFF_Scan_Error: a charstring ends inside a number or operator");
    return 1;
  };
  while (i < length) {
    if (g.abandoned) return 0;
    // Counts each number and operator, those inside subroutines included, since g is shared by the
    // nested runs. The depth limit alone would not bound the time, because subroutines that each
    // call others several times multiply the steps.
    if (++g.work > CFF_GLYPH_WORK) {
      Report(kWork, "CFF_Scan_Error: the glyph takes more than %d steps of work, abandoned", CFF_GLYPH_WORK);
      g.abandoned = true;
      return 0;
    }
    if (++g_fontWork > CFF_FONT_WORK) {
      if (!g_fontWorkSaid)
        Say("CFF_Scan_Error: the font takes more than %d steps of work; its further glyphs are abandoned",
            CFF_FONT_WORK);
      g_fontWorkSaid = true;
      g.abandoned = true;
      return 0;
    }
    int b0 = bytes[i++];
    if (b0 >= 32) {
      if (b0 <= 246) {
        // One byte covers -107 to 107: byte 139 is 0 and byte 239 is 100.
        in.Push(static_cast<float>(b0 - 139));
      } else if (b0 <= 254) {
        if (i >= length) return cut_short();
        int b1 = bytes[i++];
        // Two bytes go on where one ends: 247 0 is 108 and 250 255 is 1131, while 251 0 is -108
        // and 254 255 is -1131.
        in.Push(static_cast<float>(b0 <= 250 ? (b0 - 247) * 256 + b1 + 108 : -(b0 - 251) * 256 - b1 - 108));
      } else {
        if (length - i < 4) return cut_short();
        uint32_t u = (static_cast<uint32_t>(bytes[i]) << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3];
        i += 4;
        // A signed 16.16 fixed-point number: the bytes 0 1 128 0 make 98304, which is 1.5. The
        // bytes are joined as unsigned and then cast to bring in the sign.
        in.Push(static_cast<float>(static_cast<int32_t>(u)) / 65536.0f);
      }
      continue;
    }
    if (b0 == kShortint) {
      if (length - i < 2) return cut_short();
      // The cast to 16 bits brings in the sign: the bytes 255 254 are -2.
      in.Push(static_cast<float>(static_cast<int16_t>((bytes[i] << 8) | bytes[i + 1])));
      i += 2;
      continue;
    }
    int op = b0;
    if (b0 == kEscape) {
      if (i >= length) return cut_short();
      op = 100 + bytes[i++];
    }
    const float* s = c.operands;
    // The count as it was before the operator; it does not follow the pops and clears made through
    // in.
    int n = c.operandCount;
    switch (op) {
      case kHstem: case kHstemhm: case kVstem: case kVstemhm: {
        int from = in.Width(n % 2 == 1);
        in.Stems(op == kHstem || op == kHstemhm ? 0 : 1, op, from);
        in.Clear();
        break;
      }
      case kHintmask: case kCntrmask: {
        int from = in.Width(n % 2 == 1);
        // Operands in front of a mask are vertical stems whose vstemhm was left out. They must be
        // added before the mask is measured, since they count towards its length.
        in.Stems(1, op, from);
        in.Clear();
        // One bit for each declared stem, rounded up to whole bytes: 8 stems take 1 byte and 9
        // take 2.
        int maskBytes = (g.declaredStems + 7) / 8;
        uint8_t mask[(CFF_MAX_STEMS + 7) / 8] = {};
        int have = length - i < maskBytes ? length - i : maskBytes;
        // Bytes beyond the mask array belong to dropped stems. They are not copied, but i still
        // moves past them below, so the scan stays on an operator boundary.
        for (int k = 0; k < have && k < static_cast<int>(sizeof mask); k++) mask[k] = bytes[i + k];
        if (have < maskBytes) Report(kCutShort, "CFF_Scan_Error: a charstring ends inside a hint mask");
        i += have;
        // A counter mask groups stems for counter control; it replaces no hints.
        if (op == kHintmask || c.mode == CFF_MODE_TRACE) T1_Emit_HintMask(font, mask, op);
        break;
      }
      case kRmoveto: {
        int from = in.Width(n == 3);
        if (n - from < 2) {
          // This test is bound to fail here; the call is made for its report and for clearing the
          // stack.
          in.Need(from + 2, "rmoveto");
          break;
        }
        T1_Emit_Move(font, s[from], s[from + 1]);
        in.Clear();
        break;
      }
      case kHmoveto: case kVmoveto: {
        int from = in.Width(n == 2);
        if (n - from < 1) {
          in.Need(from + 1, op == kHmoveto ? "hmoveto" : "vmoveto");
          break;
        }
        if (op == kHmoveto)
          T1_Emit_Move(font, s[from], 0);
        else
          T1_Emit_Move(font, 0, s[from]);
        in.Clear();
        break;
      }
      case kRlineto:
        if (!in.Need(2, "rlineto")) break;
        for (int k = 0; k + 1 < n; k += 2) T1_Emit_Line(font, s[k], s[k + 1]);
        in.Clear();
        break;
      case kHlineto: case kVlineto: {
        if (!in.Need(1, op == kHlineto ? "hlineto" : "vlineto")) break;
        bool horizontal = op == kHlineto;
        // Each operand is one line and the direction turns after each: hlineto 10 20 30 goes 10
        // across, 20 up and 30 across.
        for (int k = 0; k < n; k++, horizontal = !horizontal) {
          if (horizontal)
            T1_Emit_Line(font, s[k], 0);
          else
            T1_Emit_Line(font, 0, s[k]);
        }
        in.Clear();
        break;
      }
      case kRrcurveto:
        if (!in.Need(6, "rrcurveto")) break;
        for (int k = 0; k + 5 < n; k += 6) in.CurveAt(k);
        in.Clear();
        break;
      case kRcurveline: {
        if (!in.Need(2, "rcurveline")) break;
        int k = 0;
        // Eight operands left means a curve and at least the two for the line. With 14 there are
        // curves at 0 and 6, then the line at 12.
        for (; n - k >= 8; k += 6) in.CurveAt(k);
        // Six or seven left means that the closing line is missing, so they are drawn as one more
        // curve.
        if (n - k >= 6)
          in.CurveAt(k);
        else
          T1_Emit_Line(font, s[k], s[k + 1]);
        in.Clear();
        break;
      }
      case kRlinecurve: {
        if (!in.Need(6, "rlinecurve")) break;
        int k = 0;
        // Lines are drawn while a pair can be spared from the six of the curve: 10 operands give
        // lines at 0 and 2 and the curve at 4.
        for (; n - k >= 8; k += 2) T1_Emit_Line(font, s[k], s[k + 1]);
        in.CurveAt(k);
        in.Clear();
        break;
      }
      case kVvcurveto: case kHhcurveto: {
        if (!in.Need(4, op == kVvcurveto ? "vvcurveto" : "hhcurveto")) break;
        int k = 0;
        float first = 0;
        // An odd count puts one operand in front: the first curve's starting offset across the
        // main direction. It is zeroed after that curve, as the later ones start straight along
        // the axis.
        if (n % 2 == 1) first = s[k++];
        for (; n - k >= 4; k += 4) {
          if (op == kVvcurveto)
            in.Curve(first, s[k], s[k + 1], s[k + 2], 0, s[k + 3]);
          else
            in.Curve(s[k], first, s[k + 1], s[k + 2], s[k + 3], 0);
          first = 0;
        }
        in.Clear();
        break;
      }
      case kVhcurveto: case kHvcurveto:
        if (!in.Need(4, op == kVhcurveto ? "vhcurveto" : "hvcurveto")) break;
        in.AlternatingCurves(op == kVhcurveto);
        in.Clear();
        break;
      case kFlex: {
        if (!in.Need(13, "flex")) break;
        T1_Emit_Flex(font, s, s[12], op);
        in.Clear();
        break;
      }
      case kHflex: {
        if (!in.Need(7, "hflex")) break;
        // Fills in the zeros that hflex leaves out, to make six dx dy pairs. The fifth point takes
        // back the dy of the second, so the flex ends at the height where it began.
        const float d[12] = {s[0], 0, s[1], s[2], s[3], 0, s[4], 0, s[5], -s[2], s[6], 0};
        T1_Emit_Flex(font, d, 50, op);
        in.Clear();
        break;
      }
      case kHflex1: {
        if (!in.Need(9, "hflex1")) break;
        // The last dy is the negated sum of the other three, which brings the end point back to
        // the starting height.
        const float d[12] = {s[0], s[1], s[2], s[3], s[4], 0, s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7])};
        T1_Emit_Flex(font, d, 50, op);
        in.Clear();
        break;
      }
      case kFlex1: {
        if (!in.Need(11, "flex1")) break;
        float dx = s[0] + s[2] + s[4] + s[6] + s[8], dy = s[1] + s[3] + s[5] + s[7] + s[9];
        float d[12];
        for (int k = 0; k < 10; k++) d[k] = s[k];
        // The one remaining operand moves along the axis on which the first five points went
        // further; the other axis returns to the start. Sums of dx 100 and dy 5 give a last point
        // of s[10], -5.
        if (std::fabs(dx) > std::fabs(dy)) {
          d[10] = s[10];
          d[11] = -dy;
        } else {
          d[10] = -dx;
          d[11] = s[10];
        }
        T1_Emit_Flex(font, d, 50, op);
        in.Clear();
        break;
      }
      case kEndchar:
        in.Endchar();
        return 0;
      case kCallsubr: case kCallgsubr:
        if (in.Call(fd, op == kCallgsubr) == 0) return 0;
        break;
      case kReturn:
        return 1;
      case kDotsection:
        if (c.mode == CFF_MODE_TYPE1) T1_CS_Op(1000);
        break;
      case kAnd: case kOr: case kNot: case kAbs: case kAdd: case kSub: case kDiv: case kNeg: case kEq:
      case kDrop: case kPut: case kGet: case kIfelse: case kRandom: case kMul: case kSqrt: case kDup:
      case kExch: case kIndex: case kRoll:
        in.Arithmetic(op);
        break;
      default:
        in.Unknown(op);
        break;
    }
  }
  return 1;
}

namespace {

// Returns the whole index, not the glyph's entry, and null when the font or glyph number is out of
// range.
const CFFIndex* GlyphCharString(const CFFFont* font, int fd, int glyph) {
  if (fd < 0 || static_cast<uint32_t>(fd) >= font->fontCount) return nullptr;
  const CFFIndex* cs = &font->fonts[fd].charStrings;
  if (glyph < 0 || static_cast<uint32_t>(glyph) >= cs->count) return nullptr;
  return cs;
}

// Runs glyph g in the current mode; the leftover operands are reported with the label.
int RunGlyph(CFFFont* font, int fd, int glyph, const char* label) {
  // A glyph that is out of range runs nothing and counts as ended without endchar.
  int r = 1;
  const CFFIndex* cs = GlyphCharString(font, fd, glyph);
  if (cs) {
    const uint8_t* bytes = cs->base + cs->offsets[glyph];
    r = CFF_Scan_CharString(font, fd, bytes, static_cast<int>(cs->offsets[glyph + 1] - cs->offsets[glyph]));
  }
  CFFConvFields& c = font->conv;
  // endchar and the path operators clear the stack, so operands left here point to a charstring
  // that stopped early. An abandoned glyph has had its own message.
  if (c.operandCount > 0 && !g.abandoned) {
    std::string glyphName = CFF_T1_Glyph_Name(font, fd, glyph, 0);
    Say("%s(%d(%s), %d(%s)); [sp=%d]  = [%g %g %g %g]", label, fd, font->fonts[fd].name ? font->fonts[fd].name : "",
        glyph, glyphName.c_str(), c.operandCount, static_cast<double>(c.bbox[0]), static_cast<double>(c.bbox[1]),
        static_cast<double>(c.bbox[2]), static_cast<double>(c.bbox[3]));
  }
  if (c.bbox[0] > c.bbox[2] || c.bbox[1] > c.bbox[3]) c.bbox[0] = c.bbox[1] = c.bbox[2] = c.bbox[3] = 0;
  return r;
}

// The font's work bound holds across the glyphs measured or traced one by one: it starts again
// only when the record holds other data (a new scan).
const uint8_t* g_workData = nullptr;
void StartFontWork(const CFFFont* font) {
  if (font->data != g_workData) {
    g_workData = font->data;
    g_fontWork = 0;
    g_fontWorkSaid = false;
  }
}

void SetSeacNames(const CFFFont* font, int fd, bool allowed) {
  // Emptied first, so that names from an earlier font cannot let a seac through. It stays empty
  // when glyphs are named by CID, since the components would not be found by their standard names.
  g_seacSids.clear();
  if (!allowed || fd < 0 || static_cast<uint32_t>(fd) >= font->fontCount) return;
  const CFFFontDict& d = font->fonts[fd];
  if (d.isCID) return;
  g_seacSids.assign(150, 0);  // StandardEncoding's glyphs are SIDs 1 to 149
  for (uint32_t k = 0; k < d.charsetCount; k++)
    if (d.charset[k] > 0 && d.charset[k] < 150) g_seacSids[static_cast<size_t>(d.charset[k])] = 1;
}

}  // namespace

int CFF_to_T1_Glyph(CFFFont* font, int fd, int glyph) {
  // Scan state, mode, output buffer and subpath count must all be set before the run. The body is
  // left in the buffer without endchar or hsbw, which CFF_to_T1_Charstrings adds.
  CFF_Scan_Init(font, fd, glyph);
  font->conv.mode = CFF_MODE_TYPE1;
  T1_CS_Rewind(0);
  font->conv.subpathCount = 0;
  int r = RunGlyph(font, fd, glyph, "CFF_to_T1_Glyph");
  // A charstring that ends without endchar still closes its last subpath.
  if (r != 0 && font->conv.subpathCount > 0) T1_CS_Op(9);
  return r;
}

void CFF_Scan_BBox(CFFFont* font, int fontIndex, int glyph) {
  // The mode is put back at the end, so measuring does not change the mode the caller had set.
  int mode = font->conv.mode;
  CFF_Scan_Init(font, fontIndex, glyph);
  font->conv.mode = CFF_MODE_BOUNDS;
  StartFontWork(font);
  RunGlyph(font, fontIndex, glyph, "CFF_Scan_BBox");
  // The box is copied out because the next CFF_Scan_Init resets the one in conv.
  memcpy(font->glyphBox, font->conv.bbox, sizeof font->glyphBox);
  font->conv.mode = mode;
}

void CFF_Trace_Glyph(CFFFont* font, int fontIndex, int glyph) {
  int mode = font->conv.mode;
  CFF_Scan_Init(font, fontIndex, glyph);
  font->conv.mode = CFF_MODE_TRACE;
  StartFontWork(font);
  RunGlyph(font, fontIndex, glyph, "CFF_Trace_Glyph");
  font->conv.mode = mode;
}

namespace {

// The five standard subroutines: flex end, flex start, flex point, the empty one, hint replacement.
void FileStandardSubrs(CFFFont* font) {
  const auto file = [&](std::initializer_list<int> numbersThenOps, int numbers) {
    T1_CS_Rewind(0);
    int k = 0;
    for (int v : numbersThenOps) {
      // The first values of the list, as many as numbers says, are written as operands and the
      // rest as operators.
      if (k++ < numbers)
        T1_CS_Num(v);
      else
        T1_CS_Op(v);
    }
    T1_Hint_Subr(font, 0);
  };
  // The order of these five calls fixes the subroutine numbers 0 to 4, so nothing may be filed
  // before or between them.
  file({3, 0, 1016, 1017, 1017, 1033}, 2);  // 3 0 callothersubr pop pop setcurrentpoint
  file({0, 1, 1016}, 2);                    // 0 1 callothersubr
  file({0, 2, 1016}, 2);                    // 0 2 callothersubr
  file({}, 0);                              // (return alone)
  file({1, 3, 1016, 1017, 10}, 2);          // 1 3 callothersubr pop callsubr
}

}  // namespace

int CFF_to_T1_Charstrings(CFFFont* font, int fd, int flags) {
  const bool seacAllowed = !(flags & CFF_T1_CID_NAMES);
  CFFConvFields& c = font->conv;
  // The lists of an earlier conversion go first, as the new nodes are linked in front of whatever
  // the record holds.
  CFF_Free_Hints(font);
  c.flexCount = c.hintReplacementCount = 0;
  T1_CS_Rewind(0);
  // A full conversion starts with a fresh work bound even for data already measured. Setting
  // g_workData makes later measuring of the same data go on from this count.
  g_fontWork = 0;
  g_fontWorkSaid = false;
  g_workData = font->data;
  FileStandardSubrs(font);
  SetSeacNames(font, fd, seacAllowed);
  // A font number out of range gives no glyphs, which leaves just the standard subroutines.
  uint32_t glyphs = fd >= 0 && static_cast<uint32_t>(fd) < font->fontCount ? font->fonts[fd].charStrings.count : 0;
  bool workSaid = false;
  for (uint32_t gi = 0; gi < glyphs; gi++) {
    int glyph = static_cast<int>(gi);
    if (g_fontWork > CFF_FONT_WORK) {
      // Once the font's bound is used up, the charstring is not run, but this still sets the
      // default width that the empty glyph is written with.
      CFF_Scan_Init(font, fd, glyph);
      T1_CS_Rewind(0);
      if (!workSaid) Say("CFF_Scan_Error: glyphs %d and up are written empty", glyph);
      workSaid = true;
    } else {
      CFF_to_T1_Glyph(font, fd, glyph);
      // The 16 bytes kept back are room for the endchar, the two hsbw operands and the hsbw
      // operator added below, at most 8 bytes in all.
      if (g.abandoned || T1_CS_Overflowed() || T1_CS_Length() > T1_CS_BUF_SIZE - 16) {
        Say("CFF_Scan_Error: glyph %d (%s) does not convert within %d bytes and its work bound; written empty", glyph,
            CFF_T1_Glyph_Name(font, fd, glyph, 0), T1_CS_BUF_SIZE);
        T1_CS_Rewind(0);
      }
    }
    T1_CS_Op(14);
    // The width is known only after the glyph has run, so hsbw is written behind the body and the
    // two parts change places when copied. A body of 40 bytes and 4 of hsbw give a node of 48:
    // mark at 0, hsbw at 4, body at 8.
    int bodyLength = T1_CS_Length();
    // The width is rounded once, as the points are: a width of 562.85 is 563, not 562.
    T1_CS_Num(0);
    T1_CS_Num(RoundCoordinate(c.width));
    T1_CS_Op(13);
    int total = T1_CS_Length();
    CFFCharStringNode* node = new CFFCharStringNode;
    node->glyph = glyph;
    node->length = 4 + total;
    node->bytes = new uint8_t[static_cast<size_t>(node->length)];
    memcpy(node->bytes, "VRL:", 4);
    memcpy(node->bytes + 4, T1_CS_Data() + bodyLength, static_cast<size_t>(total - bodyLength));
    memcpy(node->bytes + 4 + (total - bodyLength), T1_CS_Data(), static_cast<size_t>(bodyLength));
    // Linking at the front leaves the last glyph first in the list.
    node->next = c.charStrings;
    c.charStrings = node;
    T1_CS_Rewind(0);
  }
  // The list ran from the newest subroutine; the writer wants them from 0 up.
  CFFSubrNode* reversed = nullptr;
  // Reverses the links in place. CFF_to_T1_Font depends on this, since it sizes the Subrs array
  // from the number of the last node.
  for (CFFSubrNode* n = c.subrs; n;) {
    CFFSubrNode* next = n->next;
    n->next = reversed;
    reversed = n;
    n = next;
  }
  c.subrs = reversed;
  return 1;
}
