// What the Type 1 and Type 2 passes share inside the component: the reader of enciphered
// charstrings, the operand stack helpers, the interpreter stack used by OtherSubrs, and the
// storing of new charstrings.
#pragma once

#include <cstdint>
#include <vector>

#include "fonts/charstring.h"
#include "pscodecs/charstring.h"

namespace cs {

// Operator codes; an escaped operator 12 x is 32 + x.
enum Op {
  kHstem = 1, kVstem = 3, kVmoveto = 4, kRlineto = 5, kHlineto = 6, kVlineto = 7, kRrcurveto = 8,
  kClosepath = 9, kCallsubr = 10, kReturn = 11, kEscape = 12, kHsbw = 13, kEndchar = 14, kRmoveto = 21,
  kHmoveto = 22, kVhcurveto = 30, kHvcurveto = 31,
  kDotsection = 32, kVstem3 = 33, kHstem3 = 34, kSeac = 38, kSbw = 39, kDiv = 44, kCallothersubr = 48,
  kPop = 49, kSetcurrentpoint = 65,
  // Type 2
  kT2Hstemhm = 18, kT2Hintmask = 19, kT2Vstemhm = 23, kT2Flex = 32 + 35,
};

// A pass over one enciphered (or, for lenIV -1, plain) charstring, through the kernel codecs'
// token reader.
struct Reader {
  PSC_CharstringReader r;
  Reader(const uint8_t* bytes, int n, int len_iv) { PSC_CharstringBegin(&r, bytes, n > 0 ? n : 0, len_iv); }
  // Over plain bytes (deciphered, without their lenIV bytes).
  Reader(const uint8_t* bytes, int n) : Reader(bytes, n, -1) {}
  // The next token: true with a number in value, or an operator in op (escapes as 32 + x).
  // False at the end of the data (a number cut by the end is dropped).
  bool Next(bool& is_number, float& value, int& op) {
    PSC_CharstringToken t;
    int kind = PSC_CharstringNextInline(&r, &t);
    if (kind == PSC_CS_NUMBER) {
      is_number = true;
      value = static_cast<float>(t.number);
      return true;
    }
    if (kind != PSC_CS_OPERATOR) return false;
    is_number = false;
    op = t.op == kEscape ? 32 + t.escape : t.op;
    return true;
  }
};

// Counts one number or operator of the glyph's pass; false once the pass has read
// CS_MAX_OPERATIONS of them (reported once), and the pass then ends the glyph.
bool CountOperation(CharStringContext& cx);

// Writes a path operator whose operands (the top strlen(axes) of the stack, bottom first) move
// the current point along axes ('x' or 'y' each): each as the rounded new point less the point
// written before (CharStringContext's exact_ and written_ points), so that fractions are
// rounded once, not once an operand.
void PutMove(CharStringContext& cx, const char* axes, int op);
// The same with the operands given (strlen(axes) of them); an op below 0 writes no operator.
void PutMoveValues(CharStringContext& cx, const float* values, const char* axes, int op);

// The glyph's operand stack.
void Push(CharStringContext& cx, float v);
float Arg(const CharStringContext& cx, int from_top);  // 0 when absent
void Drop(CharStringContext& cx, int n);

// The interpreter's operand stack, never below the glyph's base.
void InterpPush(float v);
bool InterpPop(CharStringContext& cx, float& v, bool& bad_type);
void InterpDrop(CharStringContext& cx);

// The plain bytes of an enciphered glyph into buffer.
void Decipher(const CharStringContext& cx, const uint8_t* bytes, int n, std::vector<uint8_t>& buffer);

// The passes over plain bytes.
void ProcessPlain(CharStringContext& cx, const uint8_t* bytes, int n, int mode);
int RecomputePlain(CharStringContext& cx, const uint8_t* bytes, int n);
int ToT2Plain(CharStringContext& cx, const uint8_t* bytes, int n);

// Runs OtherSubrs[k] with systemdict and the font on the dictionary stack.
void RunOtherSubr(CharStringContext& cx, int k);

// Reports a callsubr beyond the nesting bound once per glyph; true when the call may run.
bool EnterSubr(CharStringContext& cx, int level);

// The subroutine n as bytes, when 0 <= n < subr_count and it is a string.
bool SubrBytes(CharStringContext& cx, int n, const uint8_t*& bytes, int& length, PSObject** slot);
// The same deciphered, after its lenIV bytes (kept in the context for the next call).
bool SubrPlain(CharStringContext& cx, int n, const uint8_t*& bytes, int& length, PSObject** slot);

// The glyph name of a seac code through StandardEncoding (.notdef for codes outside 0..255).
uint32_t SeacName(const CharStringContext& cx, float code, int* out_code);

// A division by 0 (which gives 0), reported once per glyph.
void ReportDivision(CharStringContext& cx);

// Whether a seac's two parts name other glyphs of the font: a code without a glyph, or a part
// that is the glyph itself, would leave a composite that no reader can draw (reported).
bool SeacSound(CharStringContext& cx, float bchar, float achar);

// Stores the output buffer as a new marked, enciphered string under the glyph's name.
void StoreGlyph(CharStringContext& cx, uint32_t name);

// The name ids the passes use.
struct Names {
  uint32_t CharStrings, Private, Subrs, OtherSubrs, lenIV, StandardEncoding, notdef;
};
const Names& N();

// Starts a glyph: the per-glyph fields cleared and the interpreter stack's base recorded.
void BeginGlyph(CharStringContext& cx);
// Ends a glyph: the interpreter's operand stack gets its depth back.
void EndGlyph(CharStringContext& cx);

// Follows the two seac parts of a rebuilt glyph (their codes the top two operands, accent on
// top), each rebuilt with `rebuild`; messages begin with prefix.
void RebuildSeacParts(CharStringContext& cx, void (*rebuild)(CharStringContext&, int), const char* prefix);

// The side bearing as the whole number the hints are offset by; a wild one (or none) is held at
// 16 bits, the range of a glyph's units.
inline int HintOffset(double sbx) {
  if (sbx >= -32768 && sbx <= 32767) return static_cast<int>(sbx);
  return sbx > 0 ? 32767 : sbx < 0 ? -32768 : 0;
}

}  // namespace cs
