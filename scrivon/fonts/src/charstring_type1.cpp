// Type 1 charstrings: the cipher, the marking and hint-collecting pass, the encoder and the
// Type 1 to Type 1 recomputation on the fixed flex and hint-replacement subroutines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "charstring_common.h"
#include "pscodecs/eexec.h"
#include "fonts/fontdict.h"
#include "pskernel/pskernel.h"

namespace {

using namespace cs;

// The fixed new subroutines, plain, before the filler and the cipher.
const std::vector<uint8_t> kFixedSubrs[5] = {
    {0x8E, 0x8B, 0x0C, 0x10, 0x0C, 0x11, 0x0C, 0x11, 0x0C, 0x21, 0x0B},  // 3 0 callothersubr pop pop setcurrentpoint return
    {0x8B, 0x8C, 0x0C, 0x10, 0x0B},                                      // 0 1 callothersubr return
    {0x8B, 0x8D, 0x0C, 0x10, 0x0B},                                      // 0 2 callothersubr return
    {0x0B},                                                              // return
    {0x8C, 0x8E, 0x0C, 0x10, 0x0C, 0x11, 0x0A, 0x0B},                    // 1 3 callothersubr pop callsubr return
};
// CS_PutFiller takes these ten characters in turn by i % 10, so the terminating zero of the array
// does not get into a charstring. The length and that 10 have to change together.
const char kFiller[] = "Lgsigq HbV";

std::string Int(long v) { return std::to_string(v); }

// Copies the bytes into kernel memory as a marked string. A string length has 16 bits, so anything
// past 65535 bytes is cut off, and an empty string still gets a body of one byte. When the
// allocation fails the result is an empty object rather than a string, which StoreGlyph and
// CS_MakeHintSubr test for by its type.
PSObject NewString(const std::vector<uint8_t>& bytes) {
  const auto length = static_cast<uint16_t>(bytes.size() > 65535 ? 65535 : bytes.size());
  auto* body = static_cast<uint8_t*>(PS_alloc(length ? length : 1, 1));
  if (!body) {
    PS_message("VMERROR", " Can't allocate new CharString");
    return PSObject{};
  }
  if (length) memcpy(body, bytes.data(), length);
  PSObject s = PS_makelocalstring(body, length);
  s.savelevel = static_cast<uint8_t>(PS_stamplevel());
  CS_Mark(&s);  // marked from the start
  return s;
}

// The converter's trace of every operator byte and subroutine call, on the standard error stream.
void Trace(const CharStringContext& cx, const char* format, int v) {
  if (cx.options.trace) fprintf(stderr, format, v);
}

// ---- ProcessString ---------------------------------------------------------------------------

void Process(CharStringContext& cx, const uint8_t* bytes, int n, int mode, int level);

// The operands are relative, so the point is accumulated in cx.cx and cx.cy as unrounded floats;
// the rounding happens in CS_ExtendBBox, on the sum.
void TrackPoint(CharStringContext& cx, float dx, float dy) {
  cx.cx += dx;
  cx.cy += dy;
  if (cx.options.extend_bbox) CS_ExtendBBox(cx, cx.cx, cx.cy);
}

// The converter follows the current point through every path operator.
void TrackPath(CharStringContext& cx, int op) {
  // Must run before the stack is cleared, since the operands are read from there. Unlike Arg, the
  // helper a(i) counts from the bottom of the stack, and a missing operand counts as 0. Curves
  // pass their control points to the box too, so the box encloses the control polygon and can be
  // larger than the curve itself.
  if (!cx.options.extend_bbox) return;
  auto a = [&](int i) { return i < cx.depth ? cx.stack[i] : 0.0f; };
  switch (op) {
    case kRmoveto: case kRlineto: TrackPoint(cx, a(0), a(1)); break;
    case kHmoveto: case kHlineto: TrackPoint(cx, a(0), 0); break;
    case kVmoveto: case kVlineto: TrackPoint(cx, 0, a(0)); break;
    case kRrcurveto:
      TrackPoint(cx, a(0), a(1));
      TrackPoint(cx, a(2), a(3));
      TrackPoint(cx, a(4), a(5));
      break;
    // This curve leaves vertically and arrives horizontally, so its four operands are dy1, dx2,
    // dy2, dx3. From (0,0), the operands 10 20 30 40 give the points (0,10), (20,40) and (60,40).
    case kVhcurveto:
      TrackPoint(cx, 0, a(0));
      TrackPoint(cx, a(1), a(2));
      TrackPoint(cx, a(3), 0);
      break;
    case kHvcurveto:
      TrackPoint(cx, a(0), 0);
      TrackPoint(cx, a(1), a(2));
      TrackPoint(cx, 0, a(3));
      break;
    default: break;
  }
}

// Runs a seac part in mode 0: marks it (the converter runs it marked or not).
void ProcessSeacPart(CharStringContext& cx, float code) {
  int c = 0;
  uint32_t name = SeacName(cx, code, &c);
  const bool conv = cx.options.converter_seac;
  if (name == N().notdef) {
    if (conv) {
      char text[64];
      snprintf(text, sizeof text, "No character %d in Standard encoding", c);
      PS_message("ERROR MakeTTF: ", text);
    } else {
      fprintf(stderr, "No character %d in Standard encoding\n", c);
    }
    return;
  }
  int entry = PS_known(cx.charstrings, name);
  if (entry < 0) {
    if (conv) {
      PS_message("ERROR MakeTTF: ", (std::string("No seac refered character ") + PS_namestring(name) + " in font").c_str());
    } else {
      fprintf(stderr, "No seac refered character %s in font\n", PS_namestring(name));
    }
    return;
  }
  PSObject* v = &cx.charstrings->entries[entry].value;
  if (PS_type(v) != PS_STRING) return;
  // A part that is already marked has had its subroutines marked as well, so the marking pass can
  // skip it. The converter runs it again, because its points may fall elsewhere in this composite
  // and have to enter the bounding box.
  if (CS_Marked(v) && !conv) return;
  CS_Mark(v);
  cx.depth = 0;
  // While in_seac is set, Process refuses a further seac, which keeps composites one level deep
  // and stops a pair of glyphs that name each other from recursing without end.
  bool outer = cx.in_seac;
  cx.in_seac = true;
  std::vector<uint8_t> plain;
  Decipher(cx, v->value.bytes, v->length, plain);
  Process(cx, plain.data(), static_cast<int>(plain.size()), 0, 0);
  cx.in_seac = outer;
}

// The stack holds the arguments, then their count, then the entry number on top. In mode 1 or with
// converter_othersubr the arguments go to the interpreter's stack, where a later pop finds them.
// Otherwise they are kept in other_args and no PostScript is run.
void ProcessOtherSubr(CharStringContext& cx, int mode) {
  int k = CS_Round(Arg(cx, 0));
  int n = CS_Round(Arg(cx, 1));
  Drop(cx, 2);
  if (n < 0) n = 0;
  // Holding the count to the depth keeps a wild value from reading below the bottom of the stack.
  if (n > cx.depth) n = cx.depth;
  bool in_range = k >= 0 && k < cx.othersubr_count;
  if (!in_range) {
    PS_message("ProcessString: othersubr# is out of range: ", Int(k).c_str());
    // The converter handles entries 0 to 3 by itself without running the font's procedure, so it
    // can go on when the font has no such entry. From 4 up the procedure is really run, so an out
    // of range number must leave here before RunOtherSubr indexes the array.
    if (!(cx.options.converter_othersubr && k >= 0 && k <= 3)) return;
  }
  if (mode == 1 || cx.options.converter_othersubr) {
    // Pushed from the top down, so the bottom argument ends on top of the interpreter's stack. For
    // entry 0 that is the first of three arguments, which is dropped below; the two pops that
    // follow then give the end point back as x, then y.
    for (int i = 0; i < n; i++) InterpPush(cx.stack[cx.depth - 1 - i]);
    Drop(cx, n);
    if (k == 0) InterpDrop(cx);
    else if (k == 3) cx.replacement_count++;
    else if (k >= 4) RunOtherSubr(cx, k);
    return;
  }
  // Stored top first and taken from the end by pop, which gives the same order as the
  // interpreter's stack: arguments 1 2 3 are stored as 3 2 1, and the first pop returns 1.
  for (int i = 0; i < n; i++) cx.other_args[i] = cx.stack[cx.depth - 1 - i];
  cx.other_count = n;
  Drop(cx, n);
  if (k == 3) {
    PSObject* slot = nullptr;
    const uint8_t* b;
    int len;
    // Hint replacement may answer with subroutine 3 in place of the number it was given. This pass
    // does not run the procedure and would not see that call, so subroutine 3 is marked here.
    if (SubrBytes(cx, 3, b, len, &slot)) CS_Mark(slot);
    cx.replacement_count++;
  }
}

// Runs plain bytes, calling itself for each subroutine with level one higher. All levels share the
// operand stack, the current point and the operation count in cx. Mode 0 marks what the glyph
// uses; mode 1 also collects hints, sets the starting point and takes the results of OtherSubrs
// from the interpreter's stack.
void Process(CharStringContext& cx, const uint8_t* bytes, int n, int mode, int level) {
  Reader r(bytes, n);
  bool is_number;
  float value;
  int op;
  auto hint = [&](int kind, float pos, float width) {
    if (mode == 1) CS_AddHint(cx, kind, pos, width);
  };
  while (r.Next(is_number, value, op)) {
    // Once the count has passed its bound it stays there, so when a nested call returns, the
    // caller's next token fails here as well and the whole chain of calls unwinds.
    if (!CountOperation(cx)) return;
    if (is_number) {
      Push(cx, value);
      continue;
    }
    Trace(cx, "[%d]", op);
    switch (op) {
      case kHstem:
        if (cx.depth >= 2) hint(0, Arg(cx, 1), Arg(cx, 0));
        cx.depth = 0;
        break;
      case kVstem:
        // A vertical stem is given relative to the side bearing, and the hint list holds it from
        // the origin: with a side bearing of 50, the operands 30 80 give a stem at 80 with width
        // 80.
        if (cx.depth >= 2) hint(1, Arg(cx, 1) + cx.hint_sbx, Arg(cx, 0));
        cx.depth = 0;
        break;
      // All of these clear the stack, and endchar does no more than that: the loop goes on to the
      // end of the data or to a return.
      case kVmoveto: case kRlineto: case kHlineto: case kVlineto: case kRrcurveto: case kClosepath:
      case kEndchar: case 15: case kRmoveto: case kHmoveto: case kVhcurveto: case kHvcurveto:
        TrackPath(cx, op);
        cx.depth = 0;
        break;
      case kCallsubr: {
        if (cx.depth < 1) break;
        int s = CS_Round(Arg(cx, 0));
        Drop(cx, 1);
        const uint8_t* b;
        int len;
        PSObject* slot = nullptr;
        // The bytes lie in the context's cache of deciphered subroutines. Nested calls fill other
        // entries but do not resize the cache while cx.subrs and its count stay the same, so b
        // remains valid through the recursion below.
        if (!SubrPlain(cx, s, b, len, &slot)) {
          PS_message("ProcessCharing: Illegal call of unexistant subroutine: ", Int(s).c_str());
          break;
        }
        // Marked before the depth test, so a subroutine whose call is skipped for its nesting is
        // still kept with the font.
        CS_Mark(slot);
        if (!EnterSubr(cx, level)) break;
        Trace(cx, "{%d:", s);
        Process(cx, b, len, mode, level + 1);
        Trace(cx, "}", 0);
        break;
      }
      case kReturn: return;
      case kHsbw:
        // Kept as the font gives them (a div makes fractions): the metrics round them once.
        cx.sbx = Arg(cx, 1);
        cx.wx = Arg(cx, 0);
        cx.sby = 0;
        cx.hint_sbx = HintOffset(cx.sbx);
        Drop(cx, 2);
        // Mode 0 leaves the current point alone. The seac case relies on this: it sets the
        // accent's starting point and then runs the accent in mode 0, whose own hsbw must not move
        // the point back.
        if (mode == 1) {
          cx.cx = cx.sbx;
          cx.cy = 0;
        }
        break;
      case kDotsection: break;
      case kVstem3:
        // Three pairs of position and width, bottom pair first: i = 0 reads Arg 5 and 4, i = 1
        // reads 3 and 2, i = 2 reads 1 and 0. With fewer than six operands no hint is taken, since
        // the pairs would be misaligned.
        if (cx.depth >= 6)
          for (int i = 0; i < 3; i++) hint(1, Arg(cx, 5 - 2 * i) + cx.hint_sbx, Arg(cx, 4 - 2 * i));
        cx.depth = 0;
        break;
      case kHstem3:
        if (cx.depth >= 6)
          for (int i = 0; i < 3; i++) hint(0, Arg(cx, 5 - 2 * i), Arg(cx, 4 - 2 * i));
        cx.depth = 0;
        break;
      case kSeac: {
        // Read into locals first, because ProcessSeacPart clears the stack that holds them.
        float asb = Arg(cx, 4), adx = Arg(cx, 3), ady = Arg(cx, 2), bchar = Arg(cx, 1), achar = Arg(cx, 0);
        Drop(cx, 5);
        if (cx.in_seac) {
          PS_message("WARNING: ", "a seac part that is itself a seac is not followed");
          break;
        }
        // The converter needs the outlines of both parts for the bounding box, so the base runs
        // from the current point and the accent from its offset: asb 20 and adx 100 start it at x
        // = 120. Without the converter, mode 0 just marks the parts, and mode 1 does not enter
        // them, so the hints collected are those of the composite itself.
        if (cx.options.converter_seac) {
          ProcessSeacPart(cx, bchar);
          cx.cx = asb + adx;
          cx.cy = ady;
          ProcessSeacPart(cx, achar);
        } else if (mode == 0) {
          ProcessSeacPart(cx, achar);
          ProcessSeacPart(cx, bchar);
        }
        break;
      }
      case kSbw:
        cx.sbx = Arg(cx, 3);
        cx.sby = Arg(cx, 2);
        cx.wx = Arg(cx, 1);
        cx.hint_sbx = HintOffset(cx.sbx);
        if (mode == 1) {
          cx.cx = cx.sbx;
          cx.cy = cx.sby;
        }
        cx.depth = 0;
        break;
      case kDiv: {
        if (cx.depth < 2) break;
        // The divisor is on top: 301 2 div leaves 150.5. The fraction stays on the stack as a
        // float, and rounding is left to whoever uses it.
        float b = Arg(cx, 0), a = Arg(cx, 1);
        Drop(cx, 2);
        if (b == 0) {
          ReportDivision(cx);
          Push(cx, 0);
        } else {
          Push(cx, a / b);
        }
        break;
      }
      case kCallothersubr: ProcessOtherSubr(cx, mode); break;
      case kPop:
        // Pop has to read from the place where ProcessOtherSubr put the arguments, so these
        // conditions mirror the ones there. The converter ignores an empty interpreter stack
        // silently, while mode 1 without it reports one.
        if (mode == 1 && !cx.options.converter_othersubr) {
          float v;
          bool bad;
          if (InterpPop(cx, v, bad)) Push(cx, v);
          else PS_message("T1-pop: ", bad ? "a number was expected" : "stack underflow");
        } else if (cx.options.converter_othersubr) {
          float v;
          bool bad;
          if (InterpPop(cx, v, bad)) Push(cx, v);
        } else if (cx.other_count > 0) {
          Push(cx, cx.other_args[--cx.other_count]);
        }
        break;
      case kSetcurrentpoint:
        if (cx.options.extend_bbox) {
          // These operands are an absolute position, so they replace the point instead of being
          // added to it.
          cx.cx = Arg(cx, 1);
          cx.cy = Arg(cx, 0);
        }
        Drop(cx, 2);
        break;
      default:
        if (op >= 32) PS_message("WARNING: ProcessString: UNKNOWN_12_", Int(op - 32).c_str());
        else PS_message("WARNING: ProcessString: UNKNOWN_", Int(op).c_str());
        break;
    }
  }
}

// ---- RecomputeCharString ---------------------------------------------------------------------

void StartPath(CharStringContext& cx) {
  // Closes a group of hints when drawing resumes. The stems written since hint_mark become a
  // subroutine, which is why a return is appended before the bytes are moved out. Hints ahead of
  // the first path operator have no mark and stay in the glyph itself.
  if (cx.in_path) return;
  if (cx.hint_mark >= 0) {
    CS_PutByte(cx, kReturn);
    CS_MakeHintSubr(cx, cx.hint_mark, static_cast<int>(cx.out.size()));
  }
  cx.in_path = true;
}

void StartHint(CharStringContext& cx) {
  // Outside a path there is nothing to do: either these are the glyph's first hints, or a group is
  // already open and its mark must stay at its first stem.
  if (!cx.in_path) return;
  cx.hint_mark = static_cast<int>(cx.out.size());
  cx.in_path = false;
}

void PutCall(CharStringContext& cx, int subr) {
  CS_PutNumber(cx, subr);
  CS_PutByte(cx, kCallsubr);
}

// A stem pair (edge, width) from `origin` (exact, written): both edges rounded once.
void PutStemPair(CharStringContext& cx, double origin, int32_t written_origin, double edge, double width) {
  // Both edges are rounded as absolute positions and the width is taken between them. With an
  // exact origin of 10.4 written as 10, edge 20.3 and width 5.4 give edges 30.7 and 36.1, rounded
  // to 31 and 36, so 21 and 5 are written. Rounding the operands one by one would write 20 and 5
  // and put the stem one unit off.
  int32_t a = CS_Round(static_cast<float>(origin + edge));
  int32_t b = CS_Round(static_cast<float>(origin + edge + width));
  // The difference of two 32-bit values can need 33 bits, so it is taken in 64 bits and then
  // clamped.
  CS_PutNumber(cx, static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(a) - written_origin, INT32_MIN, INT32_MAX)));
  CS_PutNumber(cx, static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(b) - a, INT32_MIN, INT32_MAX)));
}

void PutStems(CharStringContext& cx, int pairs, int op) {
  // With operands missing the pairs cannot be told apart, so CS_PutOp reports it and fills in
  // zeros.
  if (cx.depth < 2 * pairs) {
    CS_PutOp(cx, 2 * pairs, op);
    return;
  }
  // Vertical stems are measured from the side bearing, so they need its exact and written values.
  // Horizontal stems are measured from 0 here. PutSideBearing must therefore have run before the
  // first vertical stem.
  bool vertical = op == kVstem || op == kVstem3;
  double origin = vertical ? cx.exact_sbx : 0;
  int32_t written_origin = vertical ? cx.written_sbx : 0;
  int base = cx.depth - 2 * pairs;
  for (int i = 0; i < pairs; i++) PutStemPair(cx, origin, written_origin, cx.stack[base + 2 * i], cx.stack[base + 2 * i + 1]);
  cx.depth = base;
  if (op < 32) {
    CS_PutByte(cx, op);
  } else {
    CS_PutByte(cx, kEscape);
    CS_PutByte(cx, op - 32);
  }
}

// hsbw and sbw: the side bearing point starts the path, rounded once.
void PutSideBearing(CharStringContext& cx, int op) {
  int n = op == kSbw ? 4 : 2;
  if (cx.depth < n) {
    CS_PutOp(cx, n, op);
    return;
  }
  float* a = cx.stack + cx.depth - n;
  // The exact and the written value are both kept, so that later operators can make up for the
  // rounding. A side bearing of 10.4 is written as 10; a following move by 0.3 reaches 10.7,
  // rounds to 11 and is written as 1.
  cx.exact_sbx = cx.exact_x = a[0];
  cx.exact_y = op == kSbw ? a[1] : 0;
  cx.written_sbx = cx.written_x = CS_Round(a[0]);
  cx.written_y = op == kSbw ? CS_Round(a[1]) : 0;
  CS_PutOp(cx, n, op);
}

// Writes the glyph anew into cx.out. Returns 2 when a seac ended it, with the base and accent
// codes left on the stack for SeacParts, and -1 in the other cases: end of data, a return, or the
// operation bound.
int Recompute(CharStringContext& cx, const uint8_t* bytes, int n, int level) {
  Reader r(bytes, n);
  bool is_number;
  float value;
  int op;
  while (r.Next(is_number, value, op)) {
    if (!CountOperation(cx)) return -1;
    if (is_number) {
      Push(cx, value);
      continue;
    }
    switch (op) {
      case kHlineto: case kHmoveto:
        StartPath(cx);
        PutMove(cx, "x", op);
        break;
      case kVlineto: case kVmoveto:
        StartPath(cx);
        PutMove(cx, "y", op);
        break;
      case kRlineto: case kRmoveto:
        StartPath(cx);
        PutMove(cx, "xy", op);
        break;
      // The axis strings give the direction of each operand from the bottom up: dy1 dx2 dy2 dx3
      // for this operator, dx1 dx2 dy2 dy3 for the next.
      case kVhcurveto:
        StartPath(cx);
        PutMove(cx, "yxyx", op);
        break;
      case kHvcurveto:
        StartPath(cx);
        PutMove(cx, "xxyy", op);
        break;
      case kRrcurveto:
        StartPath(cx);
        PutMove(cx, "xyxyxy", op);
        break;
      case kClosepath:
        StartPath(cx);
        CS_PutOp(cx, 0, op);
        break;
      // StartHint has to come before the stem is written, as it records the current end of the
      // output as the start of the group.
      case kHstem: case kVstem:
        StartHint(cx);
        PutStems(cx, 1, op);
        break;
      case kVstem3: case kHstem3:
        StartHint(cx);
        PutStems(cx, 3, op);
        break;
      case kHsbw: case kSbw: PutSideBearing(cx, op); break;
      case kEndchar: case 15: case kDotsection: CS_PutOp(cx, 0, op); break;
      // Subroutines are expanded in place: what they contain is written straight into the glyph,
      // and neither the call nor the return is copied. The new glyph therefore does not depend on
      // the font's old subroutine numbers.
      case kCallsubr: {
        if (cx.depth < 1) break;
        int s = CS_Round(Arg(cx, 0));
        Drop(cx, 1);
        const uint8_t* b;
        int len;
        if (!SubrPlain(cx, s, b, len, nullptr)) {
          PS_message("RecomputeCharString: Illegal call of unexistant subroutine: ", Int(s).c_str());
          break;
        }
        if (!EnterSubr(cx, level)) break;
        // A seac ends the whole glyph, so 2 is passed up through all levels. With -1 the caller
        // carries on after its callsubr.
        if (Recompute(cx, b, len, level + 1) == 2) return 2;
        break;
      }
      case kReturn: return -1;
      case kSeac: {
        float bchar = Arg(cx, 1), achar = Arg(cx, 0);
        // When the composite cannot stand, a bare endchar takes its place. The codes are pushed in
        // both cases, so SeacParts can still follow the part that exists and report the one that
        // does not.
        if (SeacSound(cx, bchar, achar)) {
          CS_PutOp(cx, 5, op);
        } else {
          cx.depth = 0;
          CS_PutOp(cx, 0, kEndchar);
        }
        cx.depth = 0;
        Push(cx, static_cast<float>(CS_Round(bchar)));
        Push(cx, static_cast<float>(CS_Round(achar)));
        return 2;
      }
      case kDiv: {
        if (cx.depth < 2) break;
        float b = Arg(cx, 0), a = Arg(cx, 1);
        Drop(cx, 2);
        if (b == 0) ReportDivision(cx);
        Push(cx, b == 0 ? 0 : a / b);
        break;
      }
      case kCallothersubr: {
        int k = CS_Round(Arg(cx, 0));
        int count = CS_Round(Arg(cx, 1));
        if (k < 0 || k >= cx.othersubr_count) {
          PS_message("RecomputeCharString: othersubr# is out of range: ", Int(k).c_str());
          Drop(cx, 2);
          break;
        }
        Drop(cx, 2);
        if (count < 0) count = 0;
        // Besides guarding the reads below, this bounds args: the depth is at most CS_STACK_SIZE,
        // the size of the array.
        if (count > cx.depth) count = cx.depth;
        float args[CS_STACK_SIZE];
        for (int i = 0; i < count; i++) args[i] = cx.stack[cx.depth - count + i];  // bottom first
        for (int i = count - 1; i >= 0; i--) InterpPush(args[i]);
        Drop(cx, count);
        // Entries 0 to 2 become calls of the fixed subroutines with the same numbers. Entry 3
        // writes nothing: its argument stays on the interpreter's stack, the following pop and
        // callsubr fetch and expand that subroutine, and its stems are grouped afresh by StartHint
        // and StartPath.
        if (k <= 2) {
          CS_MakeFixedSubrs(cx);
          StartPath(cx);
          if (k == 0) {
            // The argument count is not written, because fixed subroutine 0 supplies its own 3 0
            // callothersubr. The first argument is then dropped from the interpreter's stack, so
            // that the font's own two pops find the end point.
            for (int i = 0; i < count; i++) CS_PutNumber(cx, CS_Round(args[i]));
            PutCall(cx, 0);
            InterpDrop(cx);
          } else {
            PutCall(cx, k);
          }
        } else if (k >= 4) {
          RunOtherSubr(cx, k);
        }
        break;
      }
      case kPop: {
        float v;
        bool bad;
        if (InterpPop(cx, v, bad)) Push(cx, v);
        else PS_message("Font-ERROR: ", bad ? "invalid type returned by OtherSubr" : "Empty stack after OtherSubr");
        break;
      }
      // Nothing is written here: fixed subroutine 0 already holds the pops and the setcurrentpoint
      // that end a flex.
      case kSetcurrentpoint: Drop(cx, 2); break;
      default:
        if (op >= 32) PS_message("WARNING: charpath unknown CS ESC code: ", Int(op - 32).c_str());
        else PS_message("WARNING: charpath unknown CS code: ", Int(op).c_str());
        break;
    }
  }
  return -1;
}

// Follows the two seac parts of a rebuilt glyph (accent first), each rebuilt the same way.
void SeacParts(CharStringContext& cx, void (*rebuild)(CharStringContext&, int), const char* prefix) {
  float accent = Arg(cx, 0), base = Arg(cx, 1);
  cx.depth = 0;
  if (cx.in_seac) {
    PS_message("WARNING: ", "a seac part that is itself a seac is not followed");
    return;
  }
  for (float code : {accent, base}) {
    int c = 0;
    uint32_t name = SeacName(cx, code, &c);
    if (name == N().notdef) {
      char text[64];
      snprintf(text, sizeof text, "No character %d in Standard encoding\n", c);
      PS_message((std::string(prefix) + "incomplete seac: ").c_str(), text);
      continue;
    }
    int entry = PS_known(cx.charstrings, name);
    if (entry < 0) {
      PS_message((std::string(prefix) + "incomplete seac, no glyph: ").c_str(), PS_namestring(name));
      continue;
    }
    PSObject* v = &cx.charstrings->entries[entry].value;
    // The mark doubles as a record that the part has been dealt with, so an accent shared by many
    // glyphs is rebuilt once. It is set before the rebuild starts.
    if (CS_Marked(v)) continue;
    CS_Mark(v);
    cx.depth = 0;
    // With in_seac set, RebuildCharString does not begin a new glyph, so the parts share the outer
    // glyph's operation count, its reports and its interpreter base. Clearing it afterwards is
    // right because the test above has shown it was false on entry.
    cx.in_seac = true;
    rebuild(cx, entry);
    cx.in_seac = false;
  }
}

}  // namespace

// ---- Shared pieces ---------------------------------------------------------------------------

namespace cs {

// Writes a path operator whose operands move the current point along `axes` ('x' or 'y' per
// operand, bottom first): each as the rounded new point less the point written before.
void PutMove(CharStringContext& cx, const char* axes, int op) {
  int n = static_cast<int>(strlen(axes));
  if (cx.depth < n) {
    CS_PutOp(cx, n, op);  // reported, the missing operands written as 0
    return;
  }
  // Lowering the depth does not erase the values; they are still in the array just above it, and
  // PutMoveValues reads them before anything else is pushed.
  cx.depth -= n;
  PutMoveValues(cx, cx.stack + cx.depth, axes, op);
}

// Keeps the rounding error from adding up. Three moves of 0.4 from 0 reach 0.4, 0.8 and 1.2, which
// round to 0, 1 and 1, so 0, 1 and 0 are written and the end is right to within half a unit.
// Rounding each move alone would write three zeros.
void PutMoveValues(CharStringContext& cx, const float* values, const char* axes, int op) {
  for (int i = 0; axes[i]; i++) {
    double& exact = axes[i] == 'x' ? cx.exact_x : cx.exact_y;
    int32_t& written = axes[i] == 'x' ? cx.written_x : cx.written_y;
    exact += values[i];
    int32_t now = CS_Round(static_cast<float>(exact));
    CS_PutNumber(cx, static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(now) - written, INT32_MIN, INT32_MAX)));
    written = now;
  }
  // Written as a single byte, so an escaped operator (32 and up) cannot be passed here.
  if (op >= 0) CS_PutByte(cx, op);
}

const Names& N() {
  static Names names = {PS_name("CharStrings", 0), PS_name("Private", 0), PS_name("Subrs", 0),
                        PS_name("OtherSubrs", 0),  PS_name("lenIV", 0),   PS_name("StandardEncoding", 0),
                        PS_name(".notdef", 0)};
  return names;
}

void Push(CharStringContext& cx, float v) {
  // A number that does not fit is lost, and the ones already on the stack keep their places.
  if (cx.depth >= CS_STACK_SIZE) {
    if (!cx.reported_overflow) PS_message("WARNING: ", "charstring operand stack full: further numbers are dropped");
    cx.reported_overflow = true;
    return;
  }
  cx.stack[cx.depth++] = v;
}

float Arg(const CharStringContext& cx, int from_top) {
  return from_top < cx.depth ? cx.stack[cx.depth - 1 - from_top] : 0.0f;
}

void Drop(CharStringContext& cx, int n) { cx.depth = n >= cx.depth ? 0 : cx.depth - n; }

void InterpPush(float v) { PS_pushreal(v); }

bool InterpPop(CharStringContext& cx, float& v, bool& bad_type) {
  bad_type = false;
  // Values that lay on the interpreter's stack before the glyph began belong to the caller, so the
  // stack counts as empty at interp_base.
  if (PS_VStackCount <= cx.interp_base) return false;
  PSObject* top = &PS_VStack[PS_VStackCount - 1];
  // Dropped before its type is tested, so a value of the wrong type is consumed as well. The
  // pointer still refers to its slot in the stack array, which is read before anything is pushed.
  PS_drop(1);
  if (PS_type(top) == PS_INTEGER) v = static_cast<float>(top->value.i);
  else if (PS_type(top) == PS_REAL) v = top->value.r;
  else {
    bad_type = true;
    return false;
  }
  return true;
}

void InterpDrop(CharStringContext& cx) {
  if (PS_VStackCount > cx.interp_base) PS_drop(1);
}

void RunOtherSubr(CharStringContext& cx, int k) {
  // k must already be known to lie within the font's OtherSubrs; both callers test it.
  PSObject proc = cx.othersubrs[k];
  if (PS_begin(PS_SystemDict) != 0) return;
  // The font is optional, and whether its begin succeeded is remembered so that the ends match the
  // begins, also after a failed procedure. A failure is reported and the pass goes on with
  // whatever is on the stack.
  bool font = cx.font && PS_begin(cx.font) == 0;
  int r;
  if (PS_type(&proc) == PS_ARRAY || PS_type(&proc) == PS_PACKEDARRAY) r = PS_exec(proc.value.elements, proc.length, nullptr);
  else r = PS_exec(&proc, 1, nullptr);
  if (font) PS_end();
  PS_end();
  if (r) PS_message("WARNING: OtherSubr failed: ", std::to_string(k).c_str());
}

bool EnterSubr(CharStringContext& cx, int level) {
  // The glyph itself is level 0 and counts toward the bound, so a call is allowed as long as the
  // level it would open is below CS_MAX_SUBR_DEPTH.
  if (level + 1 < CS_MAX_SUBR_DEPTH) return true;
  if (!cx.reported_depth) PS_message("WARNING: ", "subroutines nest deeper than 10 levels: the call is skipped");
  cx.reported_depth = true;
  return false;
}

void Decipher(const CharStringContext& cx, const uint8_t* bytes, int n, std::vector<uint8_t>& buffer) {
  // The buffer is first given the full enciphered length and then cut to the number of bytes the
  // decoder returns, since the leading lenIV bytes are not part of the result.
  buffer.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
  if (n > 0) buffer.resize(PSC_CharstringDecrypt(bytes, static_cast<size_t>(n), buffer.data(), cx.len_iv));
}

void ProcessPlain(CharStringContext& cx, const uint8_t* bytes, int n, int mode) { Process(cx, bytes, n, mode, 0); }
int RecomputePlain(CharStringContext& cx, const uint8_t* bytes, int n) { return Recompute(cx, bytes, n, 0); }

bool SubrPlain(CharStringContext& cx, int n, const uint8_t*& bytes, int& length, PSObject** slot) {
  const uint8_t* raw;
  int raw_length;
  // This call also checks n, which the cache below is indexed with.
  if (!SubrBytes(cx, n, raw, raw_length, slot)) return false;
  // The cache belongs to one Subrs array, recognised by its address and count, and is dropped when
  // either differs. A string replaced within the same array would not be noticed.
  if (cx.subr_plain_of != cx.subrs || static_cast<int>(cx.subr_plain.size()) != cx.subr_count) {
    cx.subr_plain.assign(cx.subr_count, {});
    cx.subr_ready.assign(cx.subr_count, 0);
    cx.subr_plain_of = cx.subrs;
  }
  // A separate flag is needed because a subroutine may be empty once deciphered, so an empty entry
  // does not mean it has yet to be filled.
  if (!cx.subr_ready[n]) {
    Decipher(cx, raw, raw_length, cx.subr_plain[n]);
    cx.subr_ready[n] = 1;
  }
  bytes = cx.subr_plain[n].data();
  length = static_cast<int>(cx.subr_plain[n].size());
  return true;
}

bool SubrBytes(CharStringContext& cx, int n, const uint8_t*& bytes, int& length, PSObject** slot) {
  if (n < 0 || n >= cx.subr_count || !cx.subrs) return false;
  PSObject* s = &cx.subrs[n];
  if (PS_type(s) != PS_STRING) return false;
  bytes = s->value.bytes;
  length = s->length;
  if (slot) *slot = s;
  return true;
}

uint32_t SeacName(const CharStringContext& cx, float code, int* out_code) {
  int c = CS_Round(code);
  // Set before any of the tests, so callers can name the bad code in their messages. When
  // CS_SetupFont found no usable StandardEncoding, the type test below turns all codes into
  // .notdef.
  if (out_code) *out_code = c;
  if (c < 0 || c > 255) return N().notdef;
  const PSObject& enc = cx.standard_encoding;
  if ((PS_type(&enc) != PS_ARRAY && PS_type(&enc) != PS_PACKEDARRAY) || c >= enc.length) return N().notdef;
  const PSObject& name = enc.value.elements[c];
  if (PS_type(&name) != PS_NAME) return N().notdef;
  return name.value.u;
}

void ReportDivision(CharStringContext& cx) {
  if (!cx.reported_div) PS_message("WARNING: ", "division by 0 in a charstring gives 0");
  cx.reported_div = true;
}

bool SeacSound(CharStringContext& cx, float bchar, float achar) {
  for (float code : {bchar, achar}) {
    uint32_t name = SeacName(cx, code, nullptr);
    // No message here: SeacParts runs after the glyph is stored and reports the missing part
    // itself.
    if (name == N().notdef || PS_known(cx.charstrings, name) < 0) return false;
    if (name == cx.glyph) {
      PS_message("WARNING: a seac whose part is the glyph itself is left out: ", PS_namestring(name));
      return false;
    }
  }
  return true;
}

void StoreGlyph(CharStringContext& cx, uint32_t name) {
  // Created with the first glyph stored, with room for as many entries as the font has
  // charstrings.
  if (!cx.new_charstrings) {
    cx.new_charstrings = PS_dict(cx.charstrings ? cx.charstrings->count : 1);
    if (!cx.new_charstrings) {
      PS_message("VMERROR", " Can't allocate new CharString");
      return;
    }
  }
  PSObject s;
  if (cx.options.plain_output) {
    // Taken by the writer before the context goes: no VM, no cipher.
    const size_t kBlock = 65536;
    size_t n = cx.out.size() > 65535 ? 65535 : cx.out.size();
    // A block is filled only within its reserved capacity, so inserting does not reallocate it and
    // the strings already pointing into it stay valid. Each glyph takes one byte more than its
    // length, so the longest, 65535 bytes, exactly fills a fresh block of 65536.
    if (cx.arena.empty() || cx.arena.back().capacity() - cx.arena.back().size() < n + 1) {
      cx.arena.emplace_back();
      cx.arena.back().reserve(n + 1 > kBlock ? n + 1 : kBlock);
    }
    std::vector<uint8_t>& block = cx.arena.back();
    size_t at = block.size();
    block.insert(block.end(), cx.out.begin(), cx.out.begin() + n);
    block.push_back(0);
    s = PS_makelocalstring(block.data() + at, static_cast<uint16_t>(n));
    CS_Mark(&s);
  } else {
    s = NewString(cx.out);
    if (PS_type(&s) != PS_STRING) return;
    CS_EncipherBytes(s.value.bytes, s.length, CS_OutLenIV(cx));
  }
  if (!PS_def(cx.new_charstrings, name, &s)) PS_message("VMERROR", " Can't allocate new CharString");
}

void BeginGlyph(CharStringContext& cx) {
  cx.depth = 0;
  cx.other_count = 0;
  // The depth at this moment is the floor for InterpPop and InterpDrop, and EndGlyph cuts the
  // stack back to it, so the two calls have to be paired.
  cx.interp_base = PS_VStackCount;
  cx.reported_depth = cx.reported_overflow = cx.reported_truncation = cx.reported_div = false;
  cx.operations = 0;
  cx.cut = false;
}

bool CountOperation(CharStringContext& cx) {
  // The nesting bound alone does not limit the work: where each of three levels calls the next 100
  // times, the innermost subroutine runs a million times. The count therefore covers the glyph
  // together with its subroutines and seac parts.
  if (++cx.operations <= CS_MAX_OPERATIONS) return true;
  if (!cx.cut) PS_message("ERROR: ", "the glyph runs too many charstring operations: it ends there");
  cx.cut = true;
  return false;
}

void EndGlyph(CharStringContext& cx) {
  PS_cutdepth(cx.interp_base);
}

void RebuildSeacParts(CharStringContext& cx, void (*rebuild)(CharStringContext&, int), const char* prefix) {
  SeacParts(cx, rebuild, prefix);
}

}  // namespace cs

// ---- Public functions ------------------------------------------------------------------------

void CS_EncipherBytes(uint8_t* bytes, int n, int len_iv) {
  // A negative lenIV stands for plain charstrings, which are left as they are. Otherwise the bytes
  // are enciphered in place and must already begin with their filler; this function does not add
  // it.
  if (len_iv < 0 || n <= 0) return;
  PSC_CharstringEncrypt(bytes, static_cast<size_t>(n), bytes);
}

std::vector<uint8_t> CS_DecipherBytes(const uint8_t* bytes, int n, int len_iv) {
  if (n <= 0) return {};
  std::vector<uint8_t> plain(static_cast<size_t>(n));
  plain.resize(PSC_CharstringDecrypt(bytes, static_cast<size_t>(n), plain.data(), len_iv));
  return plain;
}

void CS_PutFiller(std::vector<uint8_t>& out, int len_iv) {
  for (int i = 0; i < len_iv; i++) out.push_back(static_cast<uint8_t>(kFiller[i % 10]));
}

bool CS_SetupFont(CharStringContext& cx, PSDict* font) {
  // The whole context is reset, options included, so a caller has to set its options after this
  // call.
  cx = CharStringContext{};
  cx.font = font;
  PSObject v;
  if (!Font_Get(font, N().CharStrings, PS_DICT, &v)) return false;
  cx.charstrings = v.value.dict;
  if (!Font_Get(font, N().Private, PS_DICT, &v)) return false;
  cx.private_dict = v.value.dict;
  // Subrs and OtherSubrs may be absent. Their counts then stay 0, and the range tests elsewhere
  // reject any call.
  if (Font_Get(cx.private_dict, N().Subrs, PS_ARRAY, &v)) {
    cx.subrs = v.value.elements;
    cx.subr_count = v.length;
  }
  if (Font_Get(cx.private_dict, N().OtherSubrs, PS_ARRAY, &v)) {
    cx.othersubrs = v.value.elements;
    cx.othersubr_count = v.length;
  }
  int len_iv;
  cx.len_iv = Font_GetInt(cx.private_dict, N().lenIV, &len_iv) ? len_iv : CS_DEFAULT_LENIV;
  // Any negative value is brought to -1, the one value that means no cipher and no leading bytes.
  if (cx.len_iv < -1) cx.len_iv = -1;
  // Every charstring begins with lenIV bytes, and the writers begin every new one with that
  // much filler: a lenIV longer than every charstring of the font and than any output buffer is
  // no font (2147483647 would ask for gigabytes a glyph).
  if (cx.len_iv > CS_CONVERTER_OUT_SIZE) {
    int longest = 0;
    for (int i = 0; i < cx.charstrings->count; i++) {
      const PSObject& g = cx.charstrings->entries[i].value;
      if (PS_type(&g) == PS_STRING) longest = std::max<int>(longest, g.length);
    }
    if (cx.len_iv > longest) {
      PS_message("ERROR: ", "lenIV is longer than every charstring of the font and any output");
      return false;
    }
  }
  PSObject enc = PS_makename(N().StandardEncoding, 1);
  // Accepted only as a full array of 256 entries. If the lookup gives anything else the font still
  // loads, but seac parts cannot be found by their codes.
  if (PS_load(&enc) && PS_type(&enc) == PS_ARRAY && enc.length == 256) cx.standard_encoding = enc;
  cx.out.reserve(CS_OUT_SIZE);
  return true;
}

void CS_ClearMarks(CharStringContext& cx) {
  // The marks sit on the font's own string objects and not in the context, so they outlast one use
  // of the font and would be taken for those of the next.
  if (cx.charstrings)
    for (int i = 0; i < cx.charstrings->count; i++) CS_Unmark(&cx.charstrings->entries[i].value);
  for (int i = 0; i < cx.subr_count; i++) CS_Unmark(&cx.subrs[i]);
}

// Does not begin or end the glyph: the caller has to bracket it with BeginGlyph and EndGlyph, as
// CS_EmbedGlyph does.
void ProcessString(CharStringContext& cx, const uint8_t* bytes, int n, int mode) {
  std::vector<uint8_t> plain;
  Decipher(cx, bytes, n, plain);
  Process(cx, plain.data(), static_cast<int>(plain.size()), mode, 0);
}

int RecomputeCharString(CharStringContext& cx, const uint8_t* bytes, int n) {
  std::vector<uint8_t> plain;
  Decipher(cx, bytes, n, plain);
  return Recompute(cx, plain.data(), static_cast<int>(plain.size()), 0);
}

void RebuildCharString(CharStringContext& cx, int entry) {
  if (!cx.charstrings || entry < 0 || entry >= cx.charstrings->count) return;
  PSDictEntry e = cx.charstrings->entries[entry];
  if (PS_type(&e.value) != PS_STRING) return;
  bool outer = cx.in_seac;
  // A seac part runs within the glyph that named it, whose BeginGlyph and EndGlyph cover both.
  if (!outer) BeginGlyph(cx);
  cx.out.clear();
  if (!cx.options.plain_output) CS_PutFiller(cx.out, CS_OutLenIV(cx));
  cx.in_path = false;
  // No group is open at the start, so the first hints are written directly into the glyph.
  cx.hint_mark = -1;
  cx.glyph = e.key;
  int result = RecomputeCharString(cx, e.value.value.bytes, e.value.length);
  if (cx.cut && result != 2) {
    cx.depth = 0;
    CS_PutOp(cx, 0, kEndchar);  // a glyph cut short still ends
  }
  // Must come before the parts are followed: SeacParts calls this function again, which clears
  // cx.out. The two seac codes are on the operand stack and survive the storing.
  StoreGlyph(cx, e.key);
  if (result == 2) SeacParts(cx, RebuildCharString, "Warning: ");
  if (!outer) EndGlyph(cx);
}

void CS_EmbedGlyph(CharStringContext& cx, int entry, bool recompute, bool type2) {
  if (!cx.charstrings || entry < 0 || entry >= cx.charstrings->count) return;
  PSObject* v = &cx.charstrings->entries[entry].value;
  // Marked before the glyph is run, so a seac that leads back to it finds it done.
  CS_Mark(v);
  if (recompute) {
    if (type2) RebuildCharStringT2(cx, entry);
    else RebuildCharString(cx, entry);
    return;
  }
  if (PS_type(v) != PS_STRING) return;
  // The glyph's own bytes are kept in this case; it is run in mode 0 just to mark the subroutines
  // and seac parts it needs.
  BeginGlyph(cx);
  ProcessString(cx, v->value.bytes, v->length, 0);
  EndGlyph(cx);
}

void CS_MakeFixedSubrs(CharStringContext& cx) {
  // The array itself tells whether the work is done, so callers may call this freely before each
  // use. After a failed allocation it is reset, and the next call tries again.
  if (PS_type(&cx.new_subrs) == PS_ARRAY) return;
  // At least the five fixed entries, otherwise the font's own count as a first guess;
  // CS_MakeHintSubr enlarges the array when the hint groups need more.
  int capacity = cx.subr_count > 5 ? cx.subr_count : 5;
  if (!PS_array(&cx.new_subrs, capacity) || PS_type(&cx.new_subrs) != PS_ARRAY) {
    PS_message("VMERROR", " Can't allocate new Subrs");
    cx.new_subrs = PSObject{};
    return;
  }
  for (int i = 0; i < 5; i++) {
    std::vector<uint8_t> bytes;
    CS_PutFiller(bytes, CS_OutLenIV(cx));
    bytes.insert(bytes.end(), kFixedSubrs[i].begin(), kFixedSubrs[i].end());
    CS_EncipherBytes(bytes.data(), static_cast<int>(bytes.size()), CS_OutLenIV(cx));
    cx.new_subrs.value.elements[i] = NewString(bytes);
  }
  cx.new_subr_count = 5;
}


void CS_PutByte(CharStringContext& cx, int byte) {
  // The limit applies to the whole output, filler included. Bytes beyond it are dropped one by
  // one, so a number or operator can be cut in the middle.
  if (static_cast<int>(cx.out.size()) >= cx.options.out_size) {
    if (!cx.reported_truncation) PS_message("ERROR: CharString is too long - will be truncated", nullptr);
    cx.reported_truncation = true;
    return;
  }
  cx.out.push_back(static_cast<uint8_t>(byte));
}

void CS_PutNumber(CharStringContext& cx, int32_t v) {
  // Small values take one byte: 100 becomes 239. Up to 1131 either way they take two: for 500, 500
  // - 108 = 392 gives 248 and 136, and -500 gives 252 and 136.
  if (v >= -107 && v <= 107) {
    CS_PutByte(cx, v + 139);
  } else if (v >= 108 && v <= 1131) {
    CS_PutByte(cx, (v - 108) / 256 + 247);
    CS_PutByte(cx, (v - 108) % 256);
  } else if (v >= -1131 && v <= -108) {
    CS_PutByte(cx, (-v - 108) / 256 + 251);
    CS_PutByte(cx, (-v - 108) % 256);
  } else if (!cx.type2) {
    // Type 1 reads the four bytes after 255 as a whole 32-bit integer. Type 2 takes them as a
    // fixed-point number, so it uses the 16-bit form with prefix 28 below.
    uint32_t u = static_cast<uint32_t>(v);
    CS_PutByte(cx, 255);
    for (int shift = 24; shift >= 0; shift -= 8) CS_PutByte(cx, (u >> shift) & 0xFF);
  } else if (v >= -32768 && v <= 32767) {
    uint32_t u = static_cast<uint32_t>(v);
    CS_PutByte(cx, 28);
    CS_PutByte(cx, (u >> 8) & 0xFF);
    CS_PutByte(cx, u & 0xFF);
  } else {
    PS_message("CFF-ERROR: Can't pack too large integer ", Int(v).c_str());
    // 139 is the code of 0. It keeps the number of operands right, so the operator that follows
    // still finds its full set.
    CS_PutByte(cx, 139);
  }
}

void CS_PutOp(CharStringContext& cx, int n, int op) {
  // The missing operands are taken to be the bottom ones, so their zeros go out first: rmoveto
  // with just 7 on the stack is written as 0 7.
  if (cx.depth < n) {
    char text[64];
    snprintf(text, sizeof text, "%d < %d [%d]", cx.depth, n, op);
    PS_message("PDF-FontLoader Error stack underflow ", text);
    // The missing operands are written as 0: an operator without its operands would leave a
    // charstring that no reader can follow.
    for (int i = cx.depth; i < n; i++) CS_PutNumber(cx, 0);
    n = cx.depth;
  }
  for (int i = cx.depth - n; i < cx.depth; i++) CS_PutNumber(cx, CS_Round(cx.stack[i]));
  // Only the operands written are removed; anything deeper stays for later operators.
  cx.depth -= n;
  if (op < 32) {
    CS_PutByte(cx, op);
  } else {
    CS_PutByte(cx, kEscape);
    CS_PutByte(cx, op - 32);
  }
}

void CS_AddHint(CharStringContext& cx, int kind, float position, float width) {
  for (int i = 0; i < cx.hint_count; i++) {
    const StemHint& h = cx.hints[i];
    // Compared exactly, as floats, so stems that differ by a fraction count as two. The list keeps
    // the order of first appearance, and hints past CS_MAX_HINTS are ignored without a message.
    if (h.kind == kind && h.position == position && h.width == width) return;
  }
  if (cx.hint_count >= CS_MAX_HINTS) return;
  cx.hints[cx.hint_count++] = StemHint{kind, position, width};
}

void CS_MakeHintSubr(CharStringContext& cx, int from, int to) {
  // Needed first, because the call written at the end goes through fixed subroutine 4.
  CS_MakeFixedSubrs(cx);
  if (from < 0) from = 0;
  if (to > static_cast<int>(cx.out.size())) to = static_cast<int>(cx.out.size());
  if (from > to) from = to;
  std::vector<uint8_t> bytes;
  CS_PutFiller(bytes, CS_OutLenIV(cx));
  bytes.insert(bytes.end(), cx.out.begin() + from, cx.out.begin() + to);
  CS_EncipherBytes(bytes.data(), static_cast<int>(bytes.size()), CS_OutLenIV(cx));
  int index = -1;
  if (PS_type(&cx.new_subrs) == PS_ARRAY) {
    for (int i = 0; i < cx.new_subr_count; i++) {
      const PSObject& s = cx.new_subrs.value.elements[i];
      // Equal groups share one subroutine. Comparing enciphered bytes is enough, since the same
      // filler, content and cipher give the same result each time.
      if (s.length == bytes.size() && (bytes.empty() || memcmp(s.value.bytes, bytes.data(), bytes.size()) == 0)) {
        index = i;
        break;
      }
    }
    if (index < 0) {
      if (cx.new_subr_count >= cx.new_subrs.length && cx.new_subrs.length < 65535) {
        // Grow: five fixed entries plus the distinct hint groups may pass the font's own count.
        PSObject bigger;
        // Doubles the room, 5 to 10 to 20 and so on, up to 65535, the longest an array can be. The
        // copied objects go on pointing at the same string bodies.
        int capacity = cx.new_subrs.length * 2 > 65535 ? 65535 : cx.new_subrs.length * 2;
        if (PS_array(&bigger, capacity) && PS_type(&bigger) == PS_ARRAY) {
          memcpy(bigger.value.elements, cx.new_subrs.value.elements, sizeof(PSObject) * cx.new_subr_count);
          cx.new_subrs = bigger;
        }
      }
      if (cx.new_subr_count < cx.new_subrs.length) {
        PSObject s = NewString(bytes);
        if (PS_type(&s) == PS_STRING) {
          index = cx.new_subr_count++;
          cx.new_subrs.value.elements[index] = s;
        }
      }
    }
  }
  if (index < 0) {
    PS_message("VMERROR", " Can't allocate new Subrs");
    index = 3;  // a bare return keeps the charstring sound
  }
  // The group is cut from the glyph and a call takes its place. For subroutine 7 that is 7 4
  // callsubr: fixed subroutine 4 hands the 7 to OtherSubrs 3, pops the answer and calls it.
  // Everything from the mark on is removed, so the group has to be the last thing in the output.
  cx.out.resize(from);
  cx.hint_mark = -1;
  CS_PutNumber(cx, index);
  CS_PutNumber(cx, 4);
  CS_PutByte(cx, kCallsubr);
}

void CS_ExtendBBox(CharStringContext& cx, float x, float y) {
  int32_t ix = CS_Round(x), iy = CS_Round(y);
  // The first point sets both corners. Starting from zeros instead would draw the origin into the
  // box of a glyph that lies away from it.
  if (cx.bbox_empty) {
    cx.bbox[0] = cx.bbox[2] = ix;
    cx.bbox[1] = cx.bbox[3] = iy;
    cx.bbox_empty = false;
    return;
  }
  if (ix < cx.bbox[0]) cx.bbox[0] = ix;
  if (iy < cx.bbox[1]) cx.bbox[1] = iy;
  if (ix > cx.bbox[2]) cx.bbox[2] = ix;
  if (iy > cx.bbox[3]) cx.bbox[3] = iy;
}
