// The scanner: text and binary token modes.
//
// Bytes come straight from the slot's window (cur to limit); only an empty window calls the
// slot's refill, and then with the open braces put aside (Refill), because a procedure-driven
// source may run PostScript that scans text of its own.  Name, number and string texts are
// collected in the call's own buffers for the same reason; procedure elements wait on the
// operand stack above the marks of their open braces.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pscodecs/ascii85.h"
#include "pskernel/pskernel.h"
#include "pskernel/psscan.h"
#include "bintoken.h"
#include "kernelops.h"

int& PS_ProcDepth = xlevel;

namespace {

int Err(uint32_t id) { return static_cast<int>(id); }

constexpr int kBroken = -2;  // a refill took away procedure elements gathered on the stack

// The slow path of reading: the open braces are put aside while the slot refills.
int Refill(PSFile* f) {
  int level = xlevel;
  if (level == 0) return PS_getc(f);
  int marks[PS_PROCMARKS];
  memcpy(marks, PS_ProcMarks, sizeof marks);
  int count = PS_VStackCount;
  xlevel = 0;
  int c = PS_getc(f);
  xlevel = level;
  memcpy(PS_ProcMarks, marks, sizeof marks);
  if (PS_VStackCount > count) {
    PS_message("WARNING: ", "PS_token drops what the input's refill left on the operand stack");
    PS_VStackCount = count;
  } else if (PS_VStackCount < count) {
    PS_message("ERROR: ", "PS_token: the input's refill took away a procedure being read");
    return kBroken;
  }
  return c;
}

inline int Get(PSFile* f) { return f->cur < f->limit ? *f->cur++ : Refill(f); }
// Only after a Get that gave a byte: that byte is then the one before cur.
inline void Unget(PSFile* f) { f->cur--; }

// Drops the open braces and what was gathered for them.
void Abandon() {
  if (xlevel > 0) {
    if (PS_ProcMarks[0] >= 0 && PS_ProcMarks[0] <= PS_VStackCount) PS_VStackCount = PS_ProcMarks[0];
    xlevel = 0;
  }
}

int Fail(int error) {
  Abandon();
  return error;
}

uint32_t FixedName(uint32_t& id, const char* text) {
  if (!id) id = PS_name(text, 0);
  return id;
}

uint32_t g_closeBracket, g_openDict, g_closeDict;

// ---- Collected text --------------------------------------------------------------------------

// Bytes of a string literal: a buffer on the stack, grown on the heap for long strings.  The
// limit is the free part of the operand stack, as the collection area always had, and the 16-bit
// length of a string.
struct Collector {
  uint8_t local[1024];
  uint8_t* bytes = local;
  size_t size = sizeof local;
  size_t n = 0;
  size_t limit;
  bool overflow = false;

  Collector() {
    size_t area = static_cast<size_t>(PS_VSTACK_SIZE - PS_VStackCount) * sizeof(PSObject);
    limit = area < size_t{PS_TOKEN_MAXSTRING} ? area : size_t{PS_TOKEN_MAXSTRING};
  }
  ~Collector() {
    if (bytes != local) xfree(bytes, "PS_token");
  }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  void Put(uint8_t b) {
    if (n >= limit) {
      overflow = true;
      return;
    }
    if (n == size && !Grow()) {
      overflow = true;
      return;
    }
    bytes[n++] = b;
  }
  // n bytes as n calls of Put would take them.
  void Append(const uint8_t* from, size_t count) {
    if (count <= size - n && count <= limit - n) {
      memcpy(bytes + n, from, count);
      n += count;
      return;
    }
    for (size_t i = 0; i < count; i++) Put(from[i]);
  }
  bool Grow() {
    size_t grown = size * 4 < limit ? size * 4 : limit;
    uint8_t* more = static_cast<uint8_t*>(xmalloc(grown, "PS_token"));
    if (!more) return false;
    memcpy(more, bytes, n);
    if (bytes != local) xfree(bytes, "PS_token");
    bytes = more;
    size = grown;
    return true;
  }
};

// A new VM string with the collected bytes and a NUL after them.
int MakeString(const Collector& text, PSObject* out) {
  uint8_t* body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(text.n + 1), 1));
  if (!body) return Err(PS_Errors.VMerror);
  memcpy(body, text.bytes, text.n);
  body[text.n] = 0;
  *out = PSObject{};
  out->tag = static_cast<uint8_t>(PS_STRING | (PS_GlobalMode ? PS_GLOBAL : 0));
  out->length = static_cast<uint16_t>(text.n);
  out->value.bytes = body;
  return 0;
}

// ---- Strings ---------------------------------------------------------------------------------

bool IsOctal(int c) { return c >= '0' && c <= '7'; }

// The bytes a string literal treats otherwise than by keeping them: '(', ')', '\\' and CR.
struct StringSpecials {
  bool at[256];
};
constexpr StringSpecials MakeStringSpecials() {
  StringSpecials t{};
  t.at[static_cast<unsigned char>('(')] = t.at[static_cast<unsigned char>(')')] = true;
  t.at[static_cast<unsigned char>('\\')] = t.at[static_cast<unsigned char>('\r')] = true;
  return t;
}
constexpr StringSpecials kStringSpecialTable = MakeStringSpecials();
constexpr const bool (&kStringSpecial)[256] = kStringSpecialTable.at;

// After the opening parenthesis.  A string too long to keep is read to its end all the same, so
// that the input stays in step, and then refused.
int StringLiteral(PSFile* f, PSObject* out) {
  Collector text;
  int depth = 1;
  int c = Get(f);
  for (;;) {
    if (c < 0) return Err(PS_Errors.syntaxerror);
    if (c == '(') {
      depth++;
      text.Put('(');
    } else if (c == ')') {
      if (--depth == 0) break;
      text.Put(')');
    } else if (c == '\r') {
      text.Put('\n');
      int d = Get(f);
      if (d == kBroken) return Err(PS_Errors.syntaxerror);
      if (d >= 0 && d != '\n') Unget(f);
    } else if (c == '\\') {
      c = Get(f);
      if (c < 0) continue;
      switch (c) {
        case 'n': text.Put('\n'); break;
        case 'r': text.Put('\r'); break;
        case 't': text.Put('\t'); break;
        case 'b': text.Put('\b'); break;
        case 'f': text.Put('\f'); break;
        case '\n': break;  // the line goes on
        case '\r': {
          int d = Get(f);
          if (d == kBroken) return Err(PS_Errors.syntaxerror);
          if (d >= 0 && d != '\n') Unget(f);
          break;
        }
        default:
          if (IsOctal(c)) {
            int value = c - '0';
            int digits = 1;
            for (;;) {
              c = Get(f);
              if (digits == 3 || c < 0 || !IsOctal(c)) break;
              value = value * 8 + (c - '0');
              digits++;
            }
            text.Put(static_cast<uint8_t>(value & 0xFF));
            // The byte that ended the escape is read as any other byte of the string.
            continue;
          }
          text.Put(static_cast<uint8_t>(c));
          break;
      }
    } else {
      text.Put(static_cast<uint8_t>(c));
      // The plain bytes after it, as many as the window holds, at once.
      uint8_t* from = f->cur;
      uint8_t* to = from;
      while (to < f->limit && !kStringSpecial[*to]) to++;
      if (to != from) {
        text.Append(from, static_cast<size_t>(to - from));
        f->cur = to;
      }
    }
    c = Get(f);
  }
  if (text.overflow) {
    PS_message("ERROR: ", "Too long ascii string, pool overflow...");
    return Err(PS_Errors.limitcheck);
  }
  return MakeString(text, out);
}

// After '<' when the next byte is no second '<' or '~'.
int HexString(PSFile* f, PSObject* out) {
  Collector text;
  int high = -1;
  for (;;) {
    // Digits and blanks straight from the window; any other byte, or the window's end, below.
    uint8_t* p = f->cur;
    while (p < f->limit) {
      const uint8_t b = *p;
      if (b > 32) {
        const int v = PS_HexValue[b];
        if (v == 255) break;
        if (high < 0) {
          high = v;
        } else {
          text.Put(static_cast<uint8_t>(high * 16 + v));
          high = -1;
        }
      }
      p++;
    }
    f->cur = p;
    int c = Get(f);
    if (c < 0) return Err(PS_Errors.syntaxerror);
    if (c <= 32) continue;
    if (c == '>') break;
    int v = PS_HexValue[c];
    if (v == 255) {
      char shown[2] = {static_cast<char>(c), 0};
      PS_message("Invalid code scanned in hex string: ", shown);
      v = 0;
    }
    if (high < 0) {
      high = v;
    } else {
      text.Put(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) text.Put(static_cast<uint8_t>(high * 16));
  if (text.overflow) {
    PS_message("ERROR: ", "Too long hex string, pool overflow...");
    return Err(PS_Errors.limitcheck);
  }
  return MakeString(text, out);
}

// After "<~": the ASCII85 decoder reads from the slot's window and stops right behind "~>".
int ASCII85String(PSFile* f, PSObject* out) {
  Collector text;
  PSC_ASCII85Decode codec;
  PSC_ASCII85Decode_Init(&codec);
  int result = 0;
  uint8_t room[256];
  for (;;) {
    if (f->cur >= f->limit) {
      int c = Refill(f);
      if (c < 0) {
        result = Err(PS_Errors.syntaxerror);
        break;
      }
      Unget(f);
    }
    PSCodecIO io{f->cur, static_cast<size_t>(f->limit - f->cur), 0, room, sizeof room, 0, 0};
    int r = PSCodec_Process(&codec.head, &io);
    f->cur += io.inUsed;
    for (size_t i = 0; i < io.outUsed; i++) text.Put(room[i]);
    if (codec.head.messagePrefix) {
      PS_message(codec.head.messagePrefix, codec.head.messageText);
      codec.head.messagePrefix = nullptr;
    }
    if (r == PSC_END) break;
    if (r < 0) {
      result = Err(PS_Errors.syntaxerror);
      break;
    }
  }
  PSCodec_Release(&codec.head);
  if (result) return result;
  if (text.overflow) {
    PS_message("ERROR: Stack overflow in reading ASCII85 string.", nullptr);
    return Err(PS_Errors.limitcheck);
  }
  return MakeString(text, out);
}

// ---- Names and numbers -----------------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The C library's decimal conversion, in the C locale whatever the program's locale is; text
// after the longest number is ignored.
float Convert(const char* t, int n) {
  const char* p = t;
  const char* end = t + n;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    p++;
  }
  double value = 0;
  std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the direction is the exponent's sign.
    const char* e = p;
    while (e < end && *e != 'e' && *e != 'E') e++;
    value = (e + 1 < end && e[1] == '-') ? 0.0 : HUGE_VAL;
  } else if (r.ec != std::errc()) {
    value = 0;
  }
  return static_cast<float>(negative ? -value : value);
}

// Digits t[start..point), a point and digits up to the end, fifteen digits at most: their value
// is a quotient of two numbers a double holds exactly, and the division rounds it as the
// conversion of the text does.  False for any other text.
bool ShortDecimal(const char* t, int n, int start, int point, bool negative, float* value) {
  static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (n - start - 1 > 15) return false;
  uint64_t digits = 0;
  for (int i = start; i < n; i++) {
    if (i == point) continue;
    if (!IsDigit(t[i])) return false;
    digits = digits * 10 + static_cast<uint64_t>(t[i] - '0');
  }
  double v = static_cast<double>(digits) / kPowers[n - point - 1];
  *value = static_cast<float>(negative ? -v : v);
  return true;
}

// An exponent at t[e] ('E' or 'e'): a digit or sign must follow, then (after an optional sign)
// only digits up to the end.
bool ExponentOk(const char* t, int n, int e) {
  int i = e + 1;
  if (i >= n || !(IsDigit(t[i]) || t[i] == '+' || t[i] == '-')) return false;
  if (t[i] == '+' || t[i] == '-') i++;
  while (i < n && IsDigit(t[i])) i++;
  return i == n;
}

// The number syntax; false when the text is no number (it is then a name).
bool ParseNumber(const char* t, int n, PSObject* o) {
  int i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  int start = i;
  uint32_t magnitude = 0;
  double big = 0;
  bool overflow = false;
  // Nine digits stay below 2^31 - 1: they need no check.
  for (const int plain = n < start + 9 ? n : start + 9; i < plain && IsDigit(t[i]); i++)
    magnitude = magnitude * 10 + static_cast<uint32_t>(t[i] - '0');
  for (; i < n && IsDigit(t[i]); i++) {
    uint32_t d = static_cast<uint32_t>(t[i] - '0');
    if (!overflow && magnitude > (2147483647u - d) / 10u) {
      overflow = true;
      big = magnitude;
    }
    if (overflow)
      big = big * 10 + d;
    else
      magnitude = magnitude * 10 + d;
  }
  int digits = i - start;
  double value = overflow ? big : magnitude;
  if (i == n) {
    // A sign alone is a name, as in the language; digits make an integer unless they overflowed.
    if (!digits) return false;
    if (overflow)
      *o = PS_makereal(static_cast<float>(negative ? -value : value));
    else
      *o = PS_makeint(negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude));
    return true;
  }
  char c = t[i];
  if (c == '.') {
    if (i + 1 == n) {
      *o = PS_makereal(static_cast<float>(negative ? -value : value));
      return true;
    }
    char d = t[i + 1];
    if (IsDigit(d)) {
      float v;
      if (!ShortDecimal(t, n, start, i, negative, &v)) v = Convert(t, n);
      *o = PS_makereal(v);
      return true;
    }
    if ((d == 'E' || d == 'e') && digits && ExponentOk(t, n, i + 1)) {
      *o = PS_makereal(Convert(t, n));
      return true;
    }
    return false;
  }
  if ((c == 'E' || c == 'e') && digits) {
    if (!ExponentOk(t, n, i)) return false;
    *o = PS_makereal(Convert(t, n));
    return true;
  }
  if (c == '#' && digits && !overflow && magnitude >= 2 && magnitude <= 36) {
    uint32_t radix = magnitude;
    uint32_t v = 0;
    for (int j = i + 1; j < n; j++) {
      uint32_t dv = PS_DigitValue[static_cast<unsigned char>(t[j])];
      if (dv >= radix) return false;
      v = v * radix + dv;
    }
    *o = PS_makeint(static_cast<int32_t>(negative ? 0u - v : v));
    return true;
  }
  return false;
}

// The delimiter d that ended a name or number: white space is consumed (CR LF as one), any
// other delimiter put back.  0, or the error of a broken refill.
int EndAt(PSFile* f, int d) {
  if (d > 32) {
    Unget(f);
  } else if (d == '\r') {
    int e = Get(f);
    if (e == kBroken) return Err(PS_Errors.syntaxerror);
    if (e >= 0 && e != '\n') Unget(f);
  }
  return 0;
}

// After a name or number text of the full length: a byte that would extend it makes the token too
// long.  The rest of it is read to its delimiter all the same, so that no tail of it runs as a
// token of its own, and the token is refused.
int Overlong(PSFile* f) {
  int d = Get(f);
  if (d == kBroken) return Err(PS_Errors.syntaxerror);
  if (d < 0) return 0;
  if (PS_CharClass[d]) return EndAt(f, d);
  do {
    d = Get(f);
    if (d == kBroken) return Err(PS_Errors.syntaxerror);
  } while (d >= 0 && !PS_CharClass[d]);
  if (d >= 0)
    if (int e = EndAt(f, d)) return e;
  PS_message("ERROR: ", "Too long name or number, more than 127 characters...");
  return Err(PS_Errors.limitcheck);
}

// Gathers a name or number token whose first byte is c (for a '/' the slashes are part of it).
// created: the token is a new object (a // name's value is not).
int NameOrNumber(PSFile* f, int c, PSObject* out, bool* created) {
  char text[PS_TOKENTEXT_SIZE];
  int n = 0;
  text[n++] = static_cast<char>(c);
  if (c == '/') {
    int d = Get(f);
    if (d == kBroken) return Err(PS_Errors.syntaxerror);
    if (d == '/')
      text[n++] = '/';
    else if (d >= 0)
      Unget(f);
  }
  // The common case first: the rest of the token and its delimiter lie in the window, within the
  // length limit.  Otherwise byte by byte, from the same place.
  uint8_t* from = f->cur;
  uint8_t* stop = f->limit;
  if (stop - from > PS_TOKEN_MAXNAME - n) stop = from + (PS_TOKEN_MAXNAME - n);
  uint8_t* to = from;
  char* put = text + n;
  while (to < stop && !PS_CharClass[*to]) *put++ = static_cast<char>(*to++);
  if (to < stop) {
    n += static_cast<int>(to - from);
    f->cur = to + 1;
    if (int e = EndAt(f, *to)) return e;
  }
  while (to == stop && n < PS_TOKEN_MAXNAME) {
    int d = Get(f);
    if (d == kBroken) return Err(PS_Errors.syntaxerror);
    if (d < 0) break;
    if (PS_CharClass[d]) {
      if (int e = EndAt(f, d)) return e;
      break;
    }
    text[n++] = static_cast<char>(d);
  }
  text[n] = 0;
  if (n == PS_TOKEN_MAXNAME) {
    int e = Overlong(f);
    if (e) return e;
  }
  *created = true;
  if (PS_NumberChars[static_cast<unsigned char>(text[0])] && ParseNumber(text, n, out)) return 0;
  if (text[0] == '/' && n >= 2 && text[1] == '/') {
    PSObject key = PS_makename(PS_nametoken(text + 2, static_cast<size_t>(n - 2)), 0);
    if (n == 2 || !PS_load(&key)) return Err(n > 2 && !key.value.u ? PS_Errors.limitcheck : PS_Errors.undefined);
    *out = key;
    *created = false;
    return 0;
  }
  // A name the full pool cannot take is refused, not given the id of the empty name.
  if (text[0] == '/') {
    *out = PS_makename(PS_nametoken(text + 1, static_cast<size_t>(n - 1)), 0);
    return n > 1 && !out->value.u ? Err(PS_Errors.limitcheck) : 0;
  }
  *out = PS_makename(PS_nametoken(text, static_cast<size_t>(n)), 1);
  return out->value.u ? 0 : Err(PS_Errors.limitcheck);
}

// ---- Binary token mode -----------------------------------------------------------------------

int PoolString(uint32_t k, PSObject* out) {
  const uint8_t* pool = PS_VMTokenPool;
  uint32_t size = PS_VMTokenPoolSize;
  if (!pool || size < 2) return Err(PS_Errors.syntaxerror);
  uint32_t count = (pool[0] ^ PS_VMMASK_POOLCOUNT) | (static_cast<uint32_t>(pool[1]) << 8);
  if (k >= count) {
    fprintf(stderr, "Strings Index out of range sInd=%d, sCnt=%d\n", static_cast<int>(k), static_cast<int>(count));
    return Err(PS_Errors.syntaxerror);
  }
  uint64_t table = 2 + 3 * (static_cast<uint64_t>(count) + 1);
  if (table > size) return Err(PS_Errors.syntaxerror);
  auto offset = [&](uint32_t i) {
    const uint8_t* p = pool + 2 + 3 * i;
    return (p[0] ^ PS_VMMASK_POOLOFFSET) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8);
  };
  uint32_t from = offset(k);
  uint32_t length = (offset(k + 1) - from) & 0xFFFFu;
  if (static_cast<uint64_t>(from) + length > size) return Err(PS_Errors.syntaxerror);
  uint8_t* body = static_cast<uint8_t*>(PS_alloc(length + 1, 1));
  if (!body) return Err(PS_Errors.VMerror);
  for (uint32_t i = 0; i < length; i++) body[i] = pool[from + i] ^ PS_VMMASK_POOLBYTE;
  body[length] = 0;
  *out = PSObject{};
  out->tag = static_cast<uint8_t>(PS_STRING | (PS_GlobalMode ? PS_GLOBAL : 0));
  out->length = static_cast<uint16_t>(length);
  out->value.bytes = body;
  return 0;
}

// One code after its first byte b (below 252).
int BinaryToken(PSFile* f, int b, PSObject* out, bool* created) {
  uint32_t code = static_cast<uint32_t>(b);
  if (b >= 224) {
    int low = Get(f);
    if (low < 0) return Err(PS_Errors.syntaxerror);
    code = static_cast<uint32_t>(b - 224) * 256u + static_cast<uint32_t>(low);
  }
  int count = PS_VMTokenCount;
  if (count <= 0 || !PS_VMTokens) return Err(PS_Errors.syntaxerror);
  uint32_t n = static_cast<uint32_t>(count);
  uint32_t q = code / n, r = code % n;
  *created = false;
  switch (q) {
    case 0:
      *out = PS_VMTokens[r];
      out->tag |= PS_EXEC;
      return 0;
    case 1:
      *out = PS_VMTokens[r];
      out->tag &= static_cast<uint8_t>(~PS_EXEC);
      return 0;
    case 2: {
      PSObject key = PS_VMTokens[r];
      int type = PS_type(&key);
      bool keyType = type == PS_NAME || type == PS_INTEGER || type == PS_BOOLEAN || type == PS_STRING;
      if (!keyType || !PS_load(&key)) return Err(PS_Errors.undefined);
      *out = key;
      return 0;
    }
    default:
      *created = true;
      return PoolString(code - 3 * n, out);
  }
}

// ---- Procedures ------------------------------------------------------------------------------

int OpenBrace() {
  if (xlevel >= PS_PROCMARKS) {
    PS_message("ERROR: PS_token: Too many {{{{'s, nesting deeper than 64 levels", nullptr);
    return Fail(Err(PS_Errors.limitcheck));
  }
  PS_ProcMarks[xlevel++] = PS_VStackCount;
  return 0;
}

// Closes the innermost brace into *proc.
int CloseBrace(PSObject* proc) {
  xlevel--;
  int mark = PS_ProcMarks[xlevel];
  int n = PS_VStackCount - mark;
  if (mark < 0 || n < 0) return Fail(Err(PS_Errors.syntaxerror));
  if (n > PS_TOKEN_MAXSTRING) {
    PS_message("ERROR: ", "PS_token: procedure with more than 65535 elements");
    return Fail(Err(PS_Errors.limitcheck));
  }
  PSObject body;
  int e = PS_newarrayfrom(&body, &PS_VStack[mark], n, PS_stamplevel());
  if (e) return Fail(e);
  PS_VStackCount = mark;
  if (PS_Packing)
    body.tag = static_cast<uint8_t>((body.tag & PS_GLOBAL) | PS_PACKEDARRAY | PS_EXEC | PS_NOWRITE);
  else
    body.tag = static_cast<uint8_t>(body.tag | PS_EXEC);
  *proc = body;
  return 0;
}

int EndOfInput(int toplevel) {
  if (xlevel && toplevel) return Fail(Err(PS_Errors.syntaxerror));
  return Err(PS_Errors.endoffile);
}

}  // namespace

int PS_token(PSFile* f, PSObject* out, int toplevel) {
  if (toplevel && xlevel) {
    PS_message("WARNING: ", "PS_token resets non-zero xlevel");
    Abandon();
  }
  if (!f) return Err(PS_Errors.endoffile);
  for (;;) {
    PSObject token{};
    bool created = true;
    int e = 0;
    int c;
    bool binary = f->flags & 1;
    if (binary) {
      c = Get(f);
    } else {
      do c = Get(f);
      while (c >= 0 && c <= 32);
    }
    if (c == kBroken) return Fail(Err(PS_Errors.syntaxerror));
    if (c < 0) {
      // A program read through a filter whose data was damaged ends with the filter's error.
      if (int e = PS_filtererror(f)) return Fail(e);
      return EndOfInput(toplevel);
    }
    if (binary && c < 252) {
      e = BinaryToken(f, c, &token, &created);
    } else if (!binary && c >= 128 && c <= 159) {
      bool sequence = false;
      e = PS_binarytoken(f, c, &token, &sequence);
      if (!e && sequence && xlevel == 0) {
        // A binary object sequence met outside a procedure runs at once: its objects become a
        // procedure operator, which the loop runs (an empty one is nothing at all).
        if (token.length == 0) continue;
        token.tag = static_cast<uint8_t>((token.tag & (PS_NOREAD | PS_NOWRITE | PS_GLOBAL)) | PS_OPERATOR | PS_EXEC);
      }
    } else {
      if (binary) c = "[]{}"[c - 252];
      switch (c) {
        case '%':
          for (;;) {
            c = Get(f);
            if (c == kBroken) return Fail(Err(PS_Errors.syntaxerror));
            if (c < 0 || c == '\n') break;
            if (c == '\r') {
              int d = Get(f);
              if (d == kBroken) return Fail(Err(PS_Errors.syntaxerror));
              if (d >= 0 && d != '\n') Unget(f);
              break;
            }
          }
          continue;
        case '(':
          e = StringLiteral(f, &token);
          break;
        case '<': {
          int d = Get(f);
          if (d == kBroken) return Fail(Err(PS_Errors.syntaxerror));
          if (d == '<') {
            token = PS_makename(FixedName(g_openDict, "<<"), 1);
          } else if (d == '~') {
            e = ASCII85String(f, &token);
          } else {
            if (d >= 0) Unget(f);
            e = HexString(f, &token);
          }
          break;
        }
        case '>': {
          int d = Get(f);
          if (d == kBroken) return Fail(Err(PS_Errors.syntaxerror));
          if (d == '>') {
            token = PS_makename(FixedName(g_closeDict, ">>"), 1);
            break;
          }
          if (d >= 0) Unget(f);
          e = NameOrNumber(f, c, &token, &created);
          break;
        }
        case '[':
          // Inside a procedure it is the operator that pushes the mark when the procedure runs,
          // so that aload, get and forall over the procedure never hand out a live mark.
          token = xlevel > 0 ? PS_makeoperator(PSOP_mark) : PS_makemark();
          break;
        case ']':
          token = PS_makename(FixedName(g_closeBracket, "]"), 1);
          break;
        case '{':
          if ((e = OpenBrace()) != 0) return e;
          continue;
        case '}':
          if (xlevel == 0) {
            PS_message("PS_token: Too many }}}}}'s, more then {{{{'s, check your files", nullptr);
            continue;
          }
          if ((e = CloseBrace(&token)) != 0) return e;
          if (xlevel == 0) {
            *out = token;
            return 0;
          }
          if (PS_VStackCount >= PS_VSTACK_SIZE) break;  // refused below
          PS_VStack[PS_VStackCount++] = token;
          continue;
        default:
          e = NameOrNumber(f, c, &token, &created);
          break;
      }
    }
    if (e) return Fail(e);
    if (created) token.savelevel = static_cast<uint8_t>(PS_stamplevel());
    if (xlevel == 0) {
      *out = token;
      return 0;
    }
    if (PS_VStackCount >= PS_VSTACK_SIZE) {
      PS_message("ERROR: ", "Operand stack overflow in process of procedure collection");
      return Fail(Err(PS_Errors.limitcheck));
    }
    PS_VStack[PS_VStackCount++] = token;
  }
}
