// Operand-stack, arithmetic, relational, logical and bitwise operators.
//
// Integers are 32 bits and wrap around (no promotion to real); reals are single precision; eq and
// ne count reals as equal within 1e-05.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernelops.h"

using namespace kops;

// Composite and file forms of copy live with their types.
int PS_copycomposite(void);
int PS_copyfile(void);

namespace {

// Double precision, so that the functions working in degrees round to single precision only once,
// at the end.
constexpr double kPi = 3.14159265358979323846;


// An integer or real with a length is a number vector: its value is a pointer, which no operator
// here may compute with (get and length read vectors).
bool IsPlainNumber(const PSObject* o) { return IsNumber(o) && o->length == 0; }
// A vector fails this test, so its pointer is never taken for an integer by BothInts, Logic or
// copy.
bool IsInt(const PSObject* o) { return Type(o) == PS_INTEGER && o->length == 0; }
bool IsVector(const PSObject* o) { return IsNumber(o) && o->length != 0; }

// Pops two numbers as reals with the operator's tags; a failed pop gives typecheck (the loop puts
// the operands back).
bool PopReals(const char* tagB, const char* tagA, float* a, float* b) {
  // Types are checked first, so that a wrong operand gives typecheck without the pop's report.
  if (!IsPlainNumber(Top(0)) || !IsPlainNumber(Top(1))) return false;
  // Cleared first, so that a failed pop of an earlier operator is not counted here. The right
  // operand lies on top and so comes off first.
  PS_PopErrors = 0;
  *b = PS_popnumber(tagB);
  *a = PS_popnumber(tagA);
  return PS_PopErrors == 0;
}

// Chooses the integer path of add, sub and mul. One real among the two sends both through
// PopReals, and the result is real.
bool BothInts() { return IsInt(Top(0)) && IsInt(Top(1)); }

void SetInt(PSObject* o, int32_t v) { *o = PS_makeint(v); }

// Keeps the low 32 bits: 2147483647 + 1 is 2147483648 in 64 bits and comes out as -2147483648.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The bytes of a name's text, or of a string.
bool TextOf(const PSObject* o, const uint8_t** bytes, int* n, char* scratch) {
  // A string's bytes are used in place, while a name's text is written to scratch. The result for
  // a name therefore lasts only as long as the caller's buffer.
  if (Type(o) == PS_STRING) {
    *bytes = o->value.bytes;
    *n = o->length;
    return true;
  }
  if (Type(o) == PS_NAME) {
    if (!PS_nametext(o->value.u, scratch, PS_OBJTEXT_SIZE)) return false;
    *bytes = reinterpret_cast<const uint8_t*>(scratch);
    *n = static_cast<int>(strlen(scratch));
    return true;
  }
  return false;
}

bool SameBytes(const uint8_t* a, int na, const uint8_t* b, int nb) {
  // Empty texts are equal without a look at their pointers, which memcmp may not be given as null
  // even for no bytes.
  return na == nb && (na == 0 || memcmp(a, b, static_cast<size_t>(na)) == 0);
}

// Never raises an error: types that do not match are just unequal. The order of the tests matters.
// Vectors go first because IsNumber accepts them too, and mixed numbers and string-name pairs must
// be settled before differing types are turned away.
bool Equal(const PSObject* a, const PSObject* b) {
  int ta = Type(a), tb = Type(b);
  // A vector equals only itself: the same list of the same type and length.
  if (IsVector(a) || IsVector(b))
    return ta == tb && a->length == b->length && a->value.ptr == b->value.ptr;
  if (IsNumber(a) && IsNumber(b)) {
    if (ta == PS_INTEGER && tb == PS_INTEGER) return a->value.i == b->value.i;
    // The tolerance is absolute, so 0.000001 equals 0.000002 while 1.0 and 1.0001 differ. It is
    // not transitive either: 0 equals 0.000008, which equals 0.000016, but 0 does not equal
    // 0.000016.
    return std::fabs(Real(a) - Real(b)) < 1e-05f;
  }
  // At least one side must be a string. Two names skip the text and are compared by value in the
  // switch.
  if ((ta == PS_STRING || ta == PS_NAME) && (tb == PS_STRING || tb == PS_NAME) && (ta == PS_STRING || tb == PS_STRING)) {
    char sa[PS_OBJTEXT_SIZE], sb[PS_OBJTEXT_SIZE];
    const uint8_t *x, *y;
    int nx, ny;
    if (!TextOf(a, &x, &nx, sa) || !TextOf(b, &y, &ny, sb)) return false;
    return SameBytes(x, nx, y, ny);
  }
  if (ta != tb) return false;
  switch (ta) {
    case PS_NULL:
    case PS_MARK:
      return true;
    case PS_BOOLEAN:
    case PS_NAME:
      return a->value.u == b->value.u;
    case PS_OPERATOR:
      // The length tells which member of the value is in use: the number when it is zero, the
      // pointer otherwise.
      if (a->length != b->length) return false;
      return a->length == 0 ? a->value.u == b->value.u : a->value.ptr == b->value.ptr;
    case PS_SAVE:
      return a->value.u == b->value.u && a->length == b->length;
    case PS_DICT:
    case PS_EXTENDED:
      return a->value.ptr == b->value.ptr;
    // Identity, not content: two arrays with equal elements in separate bodies differ, and so do
    // two of different length that start at the same element.
    case PS_ARRAY:
      return a->value.ptr == b->value.ptr && a->length == b->length;
    case PS_FILE:
      return a->value.u == b->value.u && a->length == b->length;
    default:
      return false;  // packed arrays, unicode strings and the rest
  }
}

// -1, 0, 1 for ge/gt/le/lt; false when the types cannot be ordered.
bool Order(const PSObject* a, const PSObject* b, int* order) {
  if (IsVector(a) || IsVector(b)) return false;
  // Integers are not compared as reals, because single precision cannot tell 16777217 from
  // 16777216.
  if (Type(a) == PS_INTEGER && Type(b) == PS_INTEGER) {
    *order = a->value.i < b->value.i ? -1 : a->value.i > b->value.i ? 1 : 0;
    return true;
  }
  if (IsNumber(a) && IsNumber(b)) {
    // There is no tolerance here, unlike in Equal: 1.0 and 1.000001 are equal for eq, yet the
    // first is also less for lt.
    float x = Real(a), y = Real(b);
    *order = x < y ? -1 : x > y ? 1 : 0;
    return true;
  }
  if (Type(a) == PS_STRING && Type(b) == PS_STRING) {
    int n = std::min(a->length, b->length);
    int c = n ? memcmp(a->value.bytes, b->value.bytes, static_cast<size_t>(n)) : 0;
    // When one string begins with the other, the shorter comes first: "ab" against "abc" gives 2 -
    // 3 = -1.
    if (c == 0) c = static_cast<int>(a->length) - static_cast<int>(b->length);
    *order = c < 0 ? -1 : c > 0 ? 1 : 0;
    return true;
  }
  return false;
}

// The lower operand is the left one, so 3 5 lt tests the order of 3 against 5, which is -1. A
// typecheck leaves both operands in place.
int Compare(bool (*test)(int)) {
  int order;
  if (!Order(Top(1), Top(0), &order)) return Typecheck();
  PS_VStackCount--;
  *Top(0) = PS_makebool(test(order));
  return 0;
}

// The real result of a one-operand function.
int RealFunction(const char* tag, bool (*allowed)(float), double (*f)(double), bool degrees) {
  // The operand is read before it is popped, so a value out of range is refused with the stack
  // unchanged. A null test admits every value.
  float x = Real(Top(0));
  if (allowed && !allowed(x)) return Err(PS_Errors.rangecheck);
  PS_PopErrors = 0;
  // The value is already in x; this call only takes the operand off.
  PS_popnumber(tag);
  double v = degrees ? x * kPi / 180.0 : x;
  Push(PS_makereal(static_cast<float>(f(v))));
  return 0;
}

int Logic(int which) {
  PSObject* a = Top(1);
  const PSObject* b = Top(0);
  if (Type(a) == PS_BOOLEAN && Type(b) == PS_BOOLEAN) {
    // Any nonzero value counts as true. Without this step, 2 and 1 would have no bit in common and
    // their and would be false.
    int x = a->value.i != 0, y = b->value.i != 0;
    *a = PS_makebool(which == 0 ? (x & y) : which == 1 ? (x | y) : (x ^ y));
  } else if (IsInt(a) && IsInt(b)) {
    int32_t x = a->value.i, y = b->value.i;
    // For 12 and 10 this gives 8 for and, 14 for or, 6 for xor.
    SetInt(a, which == 0 ? (x & y) : which == 1 ? (x | y) : (x ^ y));
  } else {
    return Typecheck();
  }
  PS_VStackCount--;
  return 0;
}

}  // namespace

// ---- Operand stack ---------------------------------------------------------------------------

int KOp_pop(PSExecFrame*, const PSObject*) {
  // Only the count changes; the object stays in its slot until something is written over it. The
  // operand must be there before the call, since nothing here checks for an empty stack.
  PS_VStackCount--;
  return 0;
}

int KOp_exch(PSExecFrame*, const PSObject*) {
  std::swap(*Top(0), *Top(1));
  return 0;
}

int KOp_dup(PSExecFrame*, const PSObject*) {
  // Only the object is copied: a string or array then appears twice on the stack with one shared
  // body.
  Push(*Top(0));
  return 0;
}

int KOp_copy(PSExecFrame*, const PSObject*) {
  const PSObject* top = Top(0);
  // Only the top operand has been looked at so far; PS_copyfile checks the count and the other
  // type itself.
  if (Type(top) == PS_FILE) return PS_copyfile();
  if (!IsInt(top)) return PS_copycomposite();
  int n = top->value.i;
  if (n < 0) return Err(PS_Errors.rangecheck);
  int below = PS_VStackCount - 1;
  if (n > below) return Underflow();
  if (below + n >= PS_VSTACK_SIZE) return Err(PS_Errors.stackoverflow);
  PS_VStackCount--;
  // The first copy lands on the slot of the count operand, which is why n was read before. With a
  // b c 2 the count drops to 3 and slots 1 and 2 go to 3 and 4, giving a b c b c.
  memmove(&PS_VStack[PS_VStackCount], &PS_VStack[PS_VStackCount - n], sizeof(PSObject) * static_cast<size_t>(n));
  PS_VStackCount += n;
  return 0;
}

int KOp_index(PSExecFrame*, const PSObject*) {
  int n = Top(0)->value.i;
  // Top(0) is the index itself, so object n lies at Top(n + 1). For a b c 1 the count is 4, n may
  // be 0 to 2, and Top(2) is b.
  if (n < 0 || n >= PS_VStackCount - 1) return Err(PS_Errors.rangecheck);
  *Top(0) = *Top(n + 1);
  return 0;
}

int KOp_roll(PSExecFrame*, const PSObject*) {
  int n = Top(1)->value.i;
  int j = Top(0)->value.i;
  if (n < 0) return Err(PS_Errors.rangecheck);
  int below = PS_VStackCount - 2;
  if (n > below) return Underflow();
  // The objects were rotated through the free room above the stack: it must hold n of them.
  if (below + n >= PS_VSTACK_SIZE) return Err(PS_Errors.stackoverflow);
  PS_VStackCount -= 2;
  // This also keeps a zero n away from the remainder below.
  if (n < 2) return 0;
  j %= n;
  // The remainder keeps the sign of j: for n = 3, a roll by -1 becomes a roll by 2.
  if (j < 0) j += n;
  if (j == 0) return 0;
  PSObject* first = &PS_VStack[PS_VStackCount - n];
  // A positive j moves the top j objects below the others: a b c 3 1 roll makes c the new first
  // and leaves c a b.
  std::rotate(first, first + (n - j), first + n);
  return 0;
}

int KOp_clear(PSExecFrame*, const PSObject*) {
  PS_VStackCount = 0;
  return 0;
}

int KOp_count(PSExecFrame*, const PSObject*) {
  // The count is taken before the push and so leaves out the result itself.
  Push(PS_makeint(PS_VStackCount));
  return 0;
}

int KOp_mark(PSExecFrame*, const PSObject*) {
  Push(PS_makemark());
  return 0;
}

namespace {
// Searches from the top down, so that with nested marks the innermost is found. An empty stack
// gives -1 as well.
int MarkIndex() {
  for (int i = PS_VStackCount - 1; i >= 0; i--)
    if (Type(&PS_VStack[i]) == PS_MARK) return i;
  return -1;
}
}  // namespace

int KOp_cleartomark(PSExecFrame*, const PSObject*) {
  int m = MarkIndex();
  if (m < 0) return Err(PS_Errors.unmatchedmark);
  // The mark lies at index m, so a count of m removes it together with everything above.
  PS_VStackCount = m;
  return 0;
}

int KOp_counttomark(PSExecFrame*, const PSObject*) {
  int m = MarkIndex();
  if (m < 0) return Err(PS_Errors.unmatchedmark);
  // With the mark at index 2 and a count of 6, the objects at 3, 4 and 5 give 3.
  Push(PS_makeint(PS_VStackCount - m - 1));
  return 0;
}

// ---- Arithmetic ------------------------------------------------------------------------------

int KOp_add(PSExecFrame*, const PSObject*) {
  if (BothInts()) {
    SetInt(Top(1), Wrap(int64_t{Top(1)->value.i} + Top(0)->value.i));
    PS_VStackCount--;
    return 0;
  }
  float a, b;
  if (!PopReals("add.2", "add.1", &a, &b)) return Typecheck();
  // Both operands are already off, so the push alone leaves the stack one shorter.
  Push(PS_makereal(a + b));
  return 0;
}

int KOp_sub(PSExecFrame*, const PSObject*) {
  if (BothInts()) {
    SetInt(Top(1), Wrap(int64_t{Top(1)->value.i} - Top(0)->value.i));
    PS_VStackCount--;
    return 0;
  }
  float a, b;
  if (!PopReals("sub divisor", "sub numerator", &a, &b)) return Typecheck();
  Push(PS_makereal(a - b));
  return 0;
}

int KOp_mul(PSExecFrame*, const PSObject*) {
  if (BothInts()) {
    // The product of two 32-bit integers fits in 64 bits. 65536 by 65536 is 4294967296, whose low
    // 32 bits are 0.
    SetInt(Top(1), Wrap(int64_t{Top(1)->value.i} * Top(0)->value.i));
    PS_VStackCount--;
    return 0;
  }
  float a, b;
  if (!PopReals("mul.2", "mul.1", &a, &b)) return Typecheck();
  float r = a * b;
  // Infinity times zero ends here; a product that merely overflows is pushed as infinity.
  if (std::isnan(r)) return Err(PS_Errors.undefinedresult);
  Push(PS_makereal(r));
  return 0;
}

// There is no integer path: 6 3 div gives the real 2.0.
int KOp_div(PSExecFrame*, const PSObject*) {
  float a, b;
  if (!PopReals("div divisor", "div numerator", &a, &b)) return Typecheck();
  if (std::fabs(b) < 1e-20f) return Err(PS_Errors.undefinedresult);
  Push(PS_makereal(a / b));
  return 0;
}

namespace {
// The quotient is cut toward zero and the remainder takes the sign of the dividend: -7 by 2 gives
// -3 and -1. Both operands are read as integers without a type check.
int IntDivide(bool remainder) {
  int64_t a = Top(1)->value.i, b = Top(0)->value.i;
  if (b == 0) return Err(PS_Errors.undefinedresult);
  // In 64 bits, so that -2147483648 by -1 wraps instead of trapping.
  SetInt(Top(1), Wrap(remainder ? a % b : a / b));
  PS_VStackCount--;
  return 0;
}
}  // namespace

int KOp_idiv(PSExecFrame*, const PSObject*) { return IntDivide(false); }
int KOp_mod(PSExecFrame*, const PSObject*) { return IntDivide(true); }

int KOp_abs(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  if (!IsPlainNumber(o)) return Typecheck();
  // -2147483648 has no positive counterpart in 32 bits and wraps back to itself.
  if (Type(o) == PS_INTEGER)
    SetInt(o, Wrap(o->value.i < 0 ? -int64_t{o->value.i} : o->value.i));
  else if (Type(o) == PS_REAL)
    *o = PS_makereal(std::fabs(o->value.r));
  else
    return Typecheck();
  return 0;
}

int KOp_neg(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  if (!IsPlainNumber(o)) return Typecheck();
  if (Type(o) == PS_INTEGER)
    SetInt(o, Wrap(-int64_t{o->value.i}));
  else if (Type(o) == PS_REAL)
    *o = PS_makereal(-o->value.r);
  else
    return Typecheck();
  return 0;
}

namespace {
int Rounding(float (*f)(float)) {
  PSObject* o = Top(0);
  // An integer stays an integer; any other operand is read as a real without a check.
  if (Type(o) == PS_INTEGER) return 0;
  *o = PS_makereal(f(o->value.r));
  return 0;
}
// The standard functions are overloaded; these wrappers give Rounding and RealFunction one plain
// signature to point at.
float Ceiling(float x) { return std::ceil(x); }
float Floor(float x) { return std::floor(x); }
// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
float Round(float x) { return std::floor(x + 0.5f); }
float Truncate(float x) { return std::trunc(x); }
bool NotNegative(float x) { return x >= 0; }
// Zero is refused too, since its logarithm is not finite.
bool Positive(float x) { return x > 0; }
double Sqrt(double x) { return std::sqrt(x); }
double Cos(double x) { return std::cos(x); }
double Sin(double x) { return std::sin(x); }
double Ln(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
}  // namespace

int KOp_ceiling(PSExecFrame*, const PSObject*) { return Rounding(Ceiling); }
int KOp_floor(PSExecFrame*, const PSObject*) { return Rounding(Floor); }
int KOp_round(PSExecFrame*, const PSObject*) { return Rounding(Round); }
int KOp_truncate(PSExecFrame*, const PSObject*) { return Rounding(Truncate); }
int KOp_sqrt(PSExecFrame*, const PSObject*) { return RealFunction("sqrt", NotNegative, Sqrt, false); }
int KOp_cos(PSExecFrame*, const PSObject*) { return RealFunction("cos", nullptr, Cos, true); }
int KOp_sin(PSExecFrame*, const PSObject*) { return RealFunction("sin", nullptr, Sin, true); }
int KOp_ln(PSExecFrame*, const PSObject*) { return RealFunction("log", Positive, Ln, false); }
int KOp_log(PSExecFrame*, const PSObject*) { return RealFunction("log", Positive, Log10, false); }

int KOp_atan(PSExecFrame*, const PSObject*) {
  float num, den;
  if (!PopReals("atan.den", "atan.num", &num, &den)) return Typecheck();
  if (num == 0 && den == 0) return Err(PS_Errors.undefinedresult);
  double angle = std::atan2(static_cast<double>(num), static_cast<double>(den)) * 180.0 / kPi;
  // atan2 answers from -180 to 180, the operator from 0 up to 360: -1 over 0 gives -90 and so 270.
  if (angle < 0) angle += 360.0;
  float r = static_cast<float>(angle);
  // A tiny negative angle plus 360 can round up to exactly 360 in single precision.
  if (r >= 360.0f) r = 0.0f;
  Push(PS_makereal(r));
  return 0;
}

int KOp_exp(PSExecFrame*, const PSObject*) {
  float base, exponent;
  if (!PopReals("exp.exponent", "exp.base", &base, &exponent)) return Typecheck();
  Push(PS_makereal(static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)))));
  return 0;
}

int KOp_rand(PSExecFrame*, const PSObject*) {
  // Two separate statements fix the order of the draws; within one expression it would be
  // unspecified, and one seed could give different results.
  int high = CLib_rand();
  int low = CLib_rand();
  Push(PS_makeint((high << 16) | low));
  return 0;
}

int KOp_srand(PSExecFrame*, const PSObject*) {
  CLib_srand(static_cast<unsigned>(Top(0)->value.i));
  PS_VStackCount--;
  return 0;
}

int KOp_rrand(PSExecFrame*, const PSObject*) {
  Push(PS_makeint(1));
  return 0;
}

// ---- Relational, logical, bitwise ------------------------------------------------------------

int KOp_eq(PSExecFrame*, const PSObject*) {
  // Compared before the count drops, because the result is written over the left operand.
  bool same = Equal(Top(1), Top(0));
  PS_VStackCount--;
  *Top(0) = PS_makebool(same);
  return 0;
}

int KOp_ne(PSExecFrame*, const PSObject*) {
  bool same = Equal(Top(1), Top(0));
  PS_VStackCount--;
  *Top(0) = PS_makebool(!same);
  return 0;
}

int KOp_eqcase(PSExecFrame*, const PSObject*) {
  const PSObject* a = Top(1);
  const PSObject* b = Top(0);
  bool same = a->length == b->length;
  for (int i = 0; same && i < a->length; i++) {
    uint8_t x = a->value.bytes[i], y = b->value.bytes[i];
    // Only ASCII letters are folded ('A' is 65 and becomes 97); other bytes must match exactly.
    // Both operands are read as strings without a type check.
    if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 32);
    same = x == y;
  }
  PS_VStackCount--;
  *Top(0) = PS_makebool(same);
  return 0;
}

int KOp_ge(PSExecFrame*, const PSObject*) {
  return Compare([](int o) { return o >= 0; });
}
int KOp_gt(PSExecFrame*, const PSObject*) {
  return Compare([](int o) { return o > 0; });
}
int KOp_le(PSExecFrame*, const PSObject*) {
  return Compare([](int o) { return o <= 0; });
}
int KOp_lt(PSExecFrame*, const PSObject*) {
  return Compare([](int o) { return o < 0; });
}

int KOp_and(PSExecFrame*, const PSObject*) { return Logic(0); }
int KOp_or(PSExecFrame*, const PSObject*) { return Logic(1); }
int KOp_xor(PSExecFrame*, const PSObject*) { return Logic(2); }

int KOp_not(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  // A boolean is inverted as a truth value, an integer bit by bit: 5 becomes -6.
  if (Type(o) == PS_BOOLEAN)
    *o = PS_makebool(!o->value.i);
  else if (IsInt(o))
    SetInt(o, ~o->value.i);
  else
    return Typecheck();
  return 0;
}

int KOp_true(PSExecFrame*, const PSObject*) {
  Push(PS_makebool(1));
  return 0;
}

int KOp_false(PSExecFrame*, const PSObject*) {
  Push(PS_makebool(0));
  return 0;
}

int KOp_bitshift(PSExecFrame*, const PSObject*) {
  uint32_t v = static_cast<uint32_t>(Top(1)->value.i);
  // Held in 64 bits, so that -2147483648 can be negated below.
  int64_t shift = Top(0)->value.i;
  int32_t r;
  // C++ does not define shifts by 32 or more, so the amount is taken modulo 32: 33 shifts by 1,
  // and 32 changes nothing. A right shift copies the sign bit, so -8 shifted by -1 gives -4.
  if (shift >= 0)
    r = static_cast<int32_t>(v << (shift % 32));
  else
    r = static_cast<int32_t>(v) >> ((-shift) % 32);
  SetInt(Top(1), r);
  PS_VStackCount--;
  return 0;
}
