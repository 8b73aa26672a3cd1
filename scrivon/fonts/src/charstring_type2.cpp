// Type 1 to Type 2 charstring conversion: hints collected by a first pass and declared once after
// the width, subroutines inlined, moves as rmoveto, flex as the flex operator, hint replacement
// as hintmask, seac as the four-argument endchar.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "charstring_common.h"
#include "pskernel/pskernel.h"

namespace {

using namespace cs;

std::string Int(long v) { return std::to_string(v); }

void TraceNumber(const CharStringContext& cx, float v) {
  if (!cx.options.trace) return;
  char text[64];
  snprintf(text, sizeof text, "Push: %d: %d", cx.depth, CS_Round(v));
  PS_message("RecomputeCharStringToT2: ", text);
}

void TraceOp(const CharStringContext& cx, int op) {
  if (!cx.options.trace) return;
  char text[32];
  snprintf(text, sizeof text, "Cmd: <%d>", op);
  PS_message("RecomputeCharStringToT2: ", text);
  if (op >= 32) fprintf(stderr, "[%d]", op - 32);
}

// Type 1 offsets add up in pending_dx and pending_dy until something uses them, so the side
// bearing that hsbw stores there joins the first move: sbx 50 followed by "100 0 rmoveto" gives
// one move of 150 0. Inside a flex nothing is written; the move only shifts flex_x and flex_y,
// which OtherSubr records as points.
void Move(CharStringContext& cx, float dx, float dy) {
  cx.pending_dx += dx;
  cx.pending_dy += dy;
  if (cx.in_flex) {
    cx.flex_x += cx.pending_dx;
    cx.flex_y += cx.pending_dy;
  } else {
    // A mask must come before the move that opens the subpath it governs, so it is flushed first.
    CS_PutHintMask(cx);
    float d[2] = {cx.pending_dx, cx.pending_dy};
    PutMoveValues(cx, d, "xy", kRmoveto);
    cx.in_path = true;
  }
  cx.pending_dx = cx.pending_dy = 0;
}

// Type 2 paths begin with a move: a line or curve that comes first starts at the current point.
void Draw(CharStringContext& cx, int n, int op) {
  if (!cx.in_path && !cx.in_flex) {
    // The operands of the pending line or curve are set aside, so the inserted move cannot disturb
    // them.
    float keep[CS_STACK_SIZE];
    int depth = cx.depth;
    std::copy(cx.stack, cx.stack + depth, keep);
    Move(cx, 0, 0);
    std::copy(keep, keep + depth, cx.stack);
    cx.depth = depth;
  }
  // Written ahead of the operands, never between them and their operator. If a move was just
  // inserted, it has already flushed the mask and this call writes nothing.
  CS_PutHintMask(cx);
  // One letter per operand, in stack order, saying which axis it moves along. For vhcurveto the
  // operands are dy1 dx2 dy2 dx3, hence "yxyx".
  const char* axes = op == kRlineto ? "xy" : op == kHlineto ? "x" : op == kVlineto ? "y"
                   : op == kVhcurveto ? "yxyx" : op == kHvcurveto ? "xxyy" : "xyxyxy";
  (void)n;
  PutMove(cx, axes, op);
}

// Closes a flex begun by OtherSubr case 1. Seven recorded points make one flex operator; another
// count becomes a straight line from the flex's start to where its moves ended. The flex height
// comes off the interpreter stack, where OtherSubr has just put it on top, and the two end
// coordinates below it stay for the charstring's own pops.
void FlexEnd(CharStringContext& cx) {
  float fh = 0;
  bool bad;
  bool have = InterpPop(cx, fh, bad);
  if (!have && bad) fh = 0;
  CS_PutHintMask(cx);
  if (cx.flex_count == 7) {
    // The points from where the flex began, each rounded once.
    float d[12];
    // Point 0 is the flex's reference point and gets no curve operand. Point 1 is therefore
    // measured from the flex's start and later points from the one before: points 1 and 2 at
    // (10,2) and (30,5) give 10 2 20 3.
    for (int i = 1; i < 7; i++) {
      d[2 * i - 2] = cx.flex_points[i][0] - (i > 1 ? cx.flex_points[i - 1][0] : 0);
      d[2 * i - 1] = cx.flex_points[i][1] - (i > 1 ? cx.flex_points[i - 1][1] : 0);
    }
    PutMoveValues(cx, d, "xyxyxyxyxyxy", -1);
    // The flex height is the thirteenth operand, after the twelve deltas, so the number and the
    // two-byte operator are written here separately.
    CS_PutNumber(cx, CS_Round(fh));
    CS_PutByte(cx, kEscape);
    CS_PutByte(cx, kT2Flex - 32);
  } else {
    PS_message("WARNING: Inconsistent Flex, Use straight line", nullptr);
    float d[2] = {cx.flex_x, cx.flex_y};
    PutMoveValues(cx, d, "xy", kRlineto);
  }
  cx.in_flex = false;
}

// Takes the OtherSubr number from the top of the stack and the argument count from below it, then
// hands the arguments to the interpreter stack for later pops. Numbers 0 to 3, flex and hint
// replacement, are converted here; RunOtherSubr handles the others.
void OtherSubr(CharStringContext& cx) {
  int k = CS_Round(Arg(cx, 0));
  int n = CS_Round(Arg(cx, 1));
  Drop(cx, 2);
  if (k < 0 || k >= cx.othersubr_count) {
    PS_message("RecomputeCharString: othersubr# is out of range: ", Int(k).c_str());
    // With converter_othersubr set, 0 to 3 still work in a font whose OtherSubrs array is too
    // short to hold them.
    if (!(cx.options.converter_othersubr && k >= 0 && k <= 3)) return;
  }
  if (n < 0) n = 0;
  if (n > cx.depth) n = cx.depth;
  // Pushed from the top down, so the first argument ends up on top: "fh x y" is pushed as y, x,
  // fh, and FlexEnd pops fh first.
  for (int i = 0; i < n; i++) InterpPush(cx.stack[cx.depth - 1 - i]);
  Drop(cx, n);
  switch (k) {
    case 0: FlexEnd(cx); break;
    case 1:
      cx.in_flex = true;
      cx.flex_x = cx.flex_y = 0;
      cx.flex_count = 0;
      break;
    case 2:
      // Points beyond the limit are counted but not stored, so the array cannot overflow and an
      // overlong flex still fails FlexEnd's test for seven.
      if (cx.flex_count < cx.options.flex_points && cx.flex_count < CS_CONVERTER_FLEX_POINTS) {
        cx.flex_points[cx.flex_count][0] = cx.flex_x;
        cx.flex_points[cx.flex_count][1] = cx.flex_y;
      }
      cx.flex_count++;
      break;
    case 3:
      // Hint replacement starts an empty set. The stem operators that follow fill it through
      // CS_MaskHint, and the next move or drawing operator writes it out.
      std::fill(std::begin(cx.mask), std::end(cx.mask), 0);
      cx.mask_count = 0;
      break;
    default: RunOtherSubr(cx, k); break;
  }
}

// Second pass: runs the deciphered Type 1 code and writes Type 2 as it goes. Returns 0 after
// endchar, 2 after seac, and -1 when the code ends, returns or runs out of operations without
// ending the glyph. A caller that gets -1 from a subroutine carries on; 0 and 2 pass up through
// all levels.
int ToT2(CharStringContext& cx, const uint8_t* bytes, int n, int level) {
  Reader r(bytes, n);
  bool is_number;
  float value;
  int op;
  while (r.Next(is_number, value, op)) {
    if (!CountOperation(cx)) return -1;
    if (is_number) {
      TraceNumber(cx, value);
      Push(cx, value);
      continue;
    }
    TraceOp(cx, op);
    switch (op) {
      case kHstem:
        // Stems were already declared after the width, so here a stem only selects its bit in the
        // mask.
        if (cx.depth >= 2) CS_MaskHint(cx, 0, Arg(cx, 1), Arg(cx, 0));
        cx.depth = 0;
        break;
      case kVstem:
        // Type 1 gives vertical stems relative to the left side bearing, so hint_sbx is added to
        // reach the position the stem was declared with.
        if (cx.depth >= 2) CS_MaskHint(cx, 1, Arg(cx, 1) + cx.hint_sbx, Arg(cx, 0));
        cx.depth = 0;
        break;
      case kHstem3: case kVstem3:
        // Three position and width pairs, deepest first: i = 0 reads Arg 5 and 4, i = 2 reads Arg
        // 1 and 0.
        if (cx.depth >= 6)
          for (int i = 0; i < 3; i++)
            CS_MaskHint(cx, op == kHstem3 ? 0 : 1, Arg(cx, 5 - 2 * i) + (op == kHstem3 ? 0 : cx.hint_sbx),
                        Arg(cx, 4 - 2 * i));
        cx.depth = 0;
        break;
      case kHsbw: case kSbw: {
        bool sbw = op == kSbw;
        float sbx = Arg(cx, sbw ? 3 : 1), sby = sbw ? Arg(cx, 2) : 0, wx = Arg(cx, sbw ? 1 : 0);
        cx.depth = 0;
        // The width is the first number of a Type 2 charstring and is taken by the first operator
        // that clears the stack, so it must precede the stems. It is written whole, with no
        // nominalWidthX taken off.
        CS_PutNumber(cx, CS_Round(wx));
        cx.hint_sbx = HintOffset(sbx);
        cx.pending_dx = sbx;
        cx.pending_dy = sby;
        cx.exact_x = cx.exact_y = 0;  // the side bearing comes with the first move
        cx.written_x = cx.written_y = 0;
        CS_PutStems(cx);
        break;
      }
      case kVmoveto: Move(cx, 0, Arg(cx, 0)); cx.depth = 0; break;
      case kHmoveto: Move(cx, Arg(cx, 0), 0); cx.depth = 0; break;
      case kRmoveto: Move(cx, Arg(cx, 1), Arg(cx, 0)); cx.depth = 0; break;
      case kRlineto: Draw(cx, 2, op); break;
      case kHlineto: case kVlineto: Draw(cx, 1, op); break;
      case kRrcurveto: Draw(cx, 6, op); break;
      case kVhcurveto: case kHvcurveto: Draw(cx, 4, op); break;
      // Type 2 has no closepath; a subpath is closed by the next move or by endchar.
      case kClosepath: case 15: case kDotsection: cx.depth = 0; break;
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
        if (cx.options.trace) fprintf(stderr, "{%d:", s);
        int result = ToT2(cx, b, len, level + 1);
        if (cx.options.trace) fprintf(stderr, "}");
        if (result == 0 || result == 2) return result;
        break;
      }
      case kReturn: return -1;
      case kEndchar: cx.depth = 0; CS_PutByte(cx, kEndchar); return 0;
      case kSeac: {
        float asb = Arg(cx, 4), adx = Arg(cx, 3), ady = Arg(cx, 2), bchar = Arg(cx, 1), achar = Arg(cx, 0);
        cx.depth = 0;
        if (SeacSound(cx, bchar, achar)) {
          // The accent is placed at adx - asb plus the composite's own side bearing, which still
          // waits in pending_dx if no move came first. With adx 100, asb 30 and side bearing 20
          // the offset is 90.
          CS_PutNumber(cx, CS_Round(adx - asb + cx.pending_dx));
          CS_PutNumber(cx, CS_Round(ady));
          CS_PutNumber(cx, CS_Round(bchar));
          CS_PutNumber(cx, CS_Round(achar));
        }
        CS_PutByte(cx, kEndchar);
        // Both character codes go back on the stack, and the 2 tells RebuildCharStringT2 that this
        // glyph has parts to rebuild.
        Push(cx, static_cast<float>(CS_Round(bchar)));
        Push(cx, static_cast<float>(CS_Round(achar)));
        return 2;
      }
      case kDiv: {
        if (cx.depth < 2) break;
        float b = Arg(cx, 0), a = Arg(cx, 1);
        Drop(cx, 2);
        if (b == 0) ReportDivision(cx);
        // A zero divisor still leaves one number, so the operands after it keep their places.
        Push(cx, b == 0 ? 0 : a / b);
        break;
      }
      case kCallothersubr: OtherSubr(cx); break;
      case kPop: {
        float v;
        bool bad;
        if (InterpPop(cx, v, bad)) Push(cx, v);
        else PS_message("Font-ERROR: ", bad ? "invalid type returned by OtherSubr" : "Empty stack after OtherSubr");
        break;
      }
      case kSetcurrentpoint: Drop(cx, 2); break;
      default:
        if (op >= 32) PS_message("WARNING: charpath unknown CS ESC code: ", Int(op - 32).c_str());
        else PS_message("WARNING: charpath unknown CS code: ", Int(op).c_str());
        break;
    }
  }
  return -1;
}

}  // namespace

// Horizontal stems come before vertical ones, each kind by rising position, as Type 2 requires.
// Width is not compared; the stable sort keeps such ties in the order collected.
int CS_CompareHints(const StemHint& a, const StemHint& b) {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (a.position != b.position) return a.position < b.position ? -1 : 1;
  return 0;
}

// Sets the bit of a declared stem, matching kind, position and width exactly. Bits follow the
// order of cx.hints, so that array must not change between CS_PutStems and the last mask. Stem 10
// is bit 32 of byte 1. Without hint replacement there are no masks and the call does nothing.
void CS_MaskHint(CharStringContext& cx, int kind, float position, float width) {
  if (cx.replacement_count <= 0) return;
  for (int i = 0; i < cx.hint_count; i++) {
    const StemHint& h = cx.hints[i];
    if (h.kind == kind && h.position == position && h.width == width) {
      // mask_count counts distinct stems, so a repeated stem must not raise it.
      if (!(cx.mask[i / 8] & (128 >> (i % 8)))) {
        cx.mask[i / 8] |= static_cast<uint8_t>(128 >> (i % 8));
        cx.mask_count++;
      }
      return;
    }
  }
  char text[64];
  std::string line;
  snprintf(text, sizeof text, "%s%g+%g in ", kind ? "V" : "H", position, width);
  line = text;
  for (int i = 0; i < cx.hint_count && line.size() < 400; i++) {
    snprintf(text, sizeof text, "%s%g+%g ", cx.hints[i].kind ? "V" : "H", cx.hints[i].position, cx.hints[i].width);
    line += text;
  }
  PS_message("WARNING: Can't locate hint ", line.c_str());
}

// a - b, saturated: stems of a hostile font lie anywhere in 32 bits.
int32_t Difference(int32_t a, int32_t b) {
  int64_t d = static_cast<int64_t>(a) - b;
  return static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
}

// The stems after the width, in as many operators as keep each within the 48 operands a Type 2
// charstring may stack (the first operator carries the width as well); each operator's first
// stem counts from 0.
void CS_PutStems(CharStringContext& cx) {
  constexpr int kMaxOperands = 48;
  int stacked = 1;  // the width
  for (int kind = 0; kind < 2; kind++) {
    int op = kind == 0 ? (cx.replacement_count > 0 ? kT2Hstemhm : kHstem)
                       : (cx.replacement_count > 0 ? kT2Vstemhm : kVstem);
    int32_t previous_end = 0;
    for (int i = 0; i < cx.hint_count; i++) {
      const StemHint& h = cx.hints[i];
      if (h.kind != kind) continue;
      // With the width counted, 23 stems make 47 operands and a 24th would make 49, so the
      // operator goes out first. Later operators have room for 24 stems.
      if (stacked + 2 > kMaxOperands) {
        CS_PutByte(cx, op);
        stacked = 0;
        previous_end = 0;
      }
      int32_t start = CS_Round(h.position);
      // Each stem is written as the gap from the previous stem's end, then its own extent: stems
      // 10+20 and 50+5 become 10 20 20 5. Both edges are rounded before subtracting, so rounding
      // errors do not add up along the row.
      CS_PutNumber(cx, Difference(start, previous_end));
      int32_t end = CS_Round(h.position + h.width);
      CS_PutNumber(cx, Difference(end, start));
      previous_end = end;
      stacked += 2;
    }
    // Without horizontal stems only the width is stacked, and it waits for the vertical operator
    // or, failing that, for the first move or endchar.
    if (stacked >= 2) {  // this kind's stems are on the stack
      CS_PutByte(cx, op);
      stacked = 0;
    }
  }
  std::fill(std::begin(cx.mask), std::end(cx.mask), 0);
  cx.mask_count = 0;
}

// Writes the collected mask once and clears it, so later calls add nothing until new stems are
// selected. An empty mask leaves the previous one in force.
void CS_PutHintMask(CharStringContext& cx) {
  if (cx.replacement_count <= 0 || cx.mask_count == 0) return;
  CS_PutByte(cx, kT2Hintmask);
  // A reader derives the mask's length from the number of stems, so the byte count must follow
  // hint_count: 10 stems take 2 bytes.
  for (int i = 0; i < (cx.hint_count + 7) / 8; i++) CS_PutByte(cx, cx.mask[i]);
  std::fill(std::begin(cx.mask), std::end(cx.mask), 0);
  cx.mask_count = 0;
}

// Runs the second pass alone on enciphered bytes. The caller prepares cx beforehand and, on -1,
// still has to add the endchar, as RebuildCharStringT2 does.
int RecomputeCharStringToT2(CharStringContext& cx, const uint8_t* bytes, int n) {
  std::vector<uint8_t> plain;
  Decipher(cx, bytes, n, plain);
  return ToT2(cx, plain.data(), static_cast<int>(plain.size()), 0);
}

// Converts one glyph in two passes over the same deciphered bytes. ProcessPlain collects the
// stems, they are sorted, then ToT2 writes the output with the stems declared up front. It also
// serves as the callback for seac parts, so the outer glyph's type2 flag is restored and only the
// outermost call begins and ends the glyph.
void RebuildCharStringT2(CharStringContext& cx, int entry) {
  if (!cx.charstrings || entry < 0 || entry >= cx.charstrings->count) return;
  PSDictEntry e = cx.charstrings->entries[entry];
  if (PS_type(&e.value) != PS_STRING) return;
  bool outer = cx.in_seac;
  bool outer_type2 = cx.type2;
  if (!outer) BeginGlyph(cx);
  cx.type2 = true;
  cx.hint_count = 0;
  cx.replacement_count = 0;
  cx.depth = 0;
  cx.sbx = cx.wx = 0;
  cx.hint_sbx = 0;
  cx.glyph = e.key;
  int base = PS_VStackCount;
  // A seac part being rebuilt inside the composite's call keeps a buffer of its own.
  std::vector<uint8_t> own;
  std::vector<uint8_t>& plain = outer ? own : cx.glyph_plain;
  Decipher(cx, e.value.value.bytes, e.value.length, plain);
  ProcessPlain(cx, plain.data(), static_cast<int>(plain.size()), 1);
  PS_cutdepth(base);
  // Must come before ToT2: the order fixed here gives both the stem deltas and the mask bits.
  std::stable_sort(cx.hints, cx.hints + cx.hint_count,
                   [](const StemHint& a, const StemHint& b) { return CS_CompareHints(a, b) < 0; });
  cx.out.clear();
  if (!cx.options.plain_output) CS_PutFiller(cx.out, cx.len_iv);
  // The first pass ran on the same context, so path, flex, mask and stack state start afresh. The
  // stems and replacement_count are kept, because the second pass depends on them.
  cx.in_path = false;
  cx.hint_mark = -1;
  cx.in_flex = false;
  cx.flex_count = 0;
  cx.pending_dx = cx.pending_dy = 0;
  cx.depth = 0;
  cx.hint_sbx = 0;
  std::fill(std::begin(cx.mask), std::end(cx.mask), 0);
  cx.mask_count = 0;
  cx.operations = 0;  // the second pass has a budget of its own
  int result = ToT2(cx, plain.data(), static_cast<int>(plain.size()), 0);
  if (result == -1) CS_PutByte(cx, kEndchar);  // a Type 2 charstring must end
  StoreGlyph(cx, e.key);
  if (result == 2 && cx.options.follow_seac) RebuildSeacParts(cx, RebuildCharStringT2, "WARNING: ");
  cx.type2 = outer_type2;
  if (!outer) EndGlyph(cx);
}
