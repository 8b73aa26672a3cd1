// The scanner's binary tokens of documents: bytes 128 to 159 of a text introduce a number, a
// string, a name of the system name table, a number array or a whole binary object sequence.
//
// Everything read is checked against what the input holds: lengths and offsets stay inside the
// sequence, arrays nest at most kMaxDepth deep, and one sequence makes at most kMaxObjects
// objects (offsets may share or loop back to arrays: each reference is a new array, so the budget
// ends a loop or a blow-up with limitcheck rather than memory).
#include "bintoken.h"

#include <cstring>
#include <vector>

#include "pskernel/pskernel.h"

namespace {

constexpr uint32_t kMaxSequence = 16u << 20;  // bytes of one binary object sequence
// ArrayOf and Object call each other for nested arrays, so this also bounds the native stack. The
// top-level array has depth 0, so 32 levels pass and a 33rd gives limitcheck.
constexpr int kMaxDepth = 32;
constexpr uint32_t kMaxObjects = 1u << 20;

// Callers test the result as nonzero for failure; 0 stands for success.
int Err(uint32_t id) { return static_cast<int>(id); }

// The system name table of binary encodings, by index.
const char* const kSystemNames[] = {
    "abs", "add", "aload", "anchorsearch", "and", "arc", "arcn", "arct", "arcto", "array", "ashow", "astore",
    "awidthshow", "begin", "bind", "bitshift", "ceiling", "charpath", "clear", "cleartomark", "clip", "clippath",
    "closepath", "concat", "concatmatrix", "copy", "count", "counttomark", "currentcmykcolor", "currentdash",
    "currentdict", "currentfile", "currentfont", "currentgray", "currentgstate", "currenthsbcolor",
    "currentlinecap", "currentlinejoin", "currentlinewidth", "currentmatrix", "currentpoint", "currentrgbcolor",
    "currentshared", "curveto", "cvi", "cvlit", "cvn", "cvr", "cvrs", "cvs", "cvx", "def", "defineusername", "dict",
    "div", "dtransform", "dup", "end", "eoclip", "eofill", "eoviewclip", "eq", "exch", "exec", "exit", "file", "fill",
    "findfont", "flattenpath", "floor", "flush", "flushfile", "for", "forall", "ge", "get", "getinterval", "grestore",
    "gsave", "gstate", "gt", "identmatrix", "idiv", "idtransform", "if", "ifelse", "image", "imagemask", "index",
    "ineofill", "infill", "initviewclip", "inueofill", "inufill", "invertmatrix", "itransform", "known", "le",
    "length", "lineto", "load", "loop", "lt", "makefont", "matrix", "maxlength", "mod", "moveto", "mul", "ne", "neg",
    "newpath", "not", "null", "or", "pathbbox", "pathforall", "pop", "print", "printobject", "put", "putinterval",
    "rcurveto", "read", "readhexstring", "readline", "readstring", "rectclip", "rectfill", "rectstroke",
    "rectviewclip", "repeat", "restore", "rlineto", "rmoveto", "roll", "rotate", "round", "save", "scale",
    "scalefont", "search", "selectfont", "setbbox", "setcachedevice", "setcachedevice2", "setcharwidth",
    "setcmykcolor", "setdash", "setfont", "setgray", "setgstate", "sethsbcolor", "setlinecap", "setlinejoin",
    "setlinewidth", "setmatrix", "setrgbcolor", "setshared", "shareddict", "show", "showpage", "stop", "stopped",
    "store", "string", "stringwidth", "stroke", "strokepath", "sub", "systemdict", "token", "transform", "translate",
    "truncate", "type", "uappend", "ucache", "ueofill", "ufill", "undef", "upath", "userdict", "ustroke", "viewclip",
    "viewclippath", "where", "widthshow", "write", "writehexstring", "writeobject", "writestring", "wtranslation",
    "xor", "xshow", "xyshow", "yshow", "FontDirectory", "SharedFontDirectory", "Courier", "Courier-Bold",
    "Courier-BoldOblique", "Courier-Oblique", "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique",
    "Helvetica-Oblique", "Symbol", "Times-Bold", "Times-BoldItalic", "Times-Italic", "Times-Roman",
    "execuserobject", "currentcolor", "currentcolorspace", "currentglobal", "execform", "filter", "findresource",
    "globaldict", "makepattern", "setcolor", "setcolorspace", "setglobal", "setpagedevice", "setpattern"};
// An entry's position is its encoded index ("abs" is 0, "add" is 1), so inserting or reordering
// names changes what documents mean.
constexpr uint32_t kSystemNameCount = sizeof kSystemNames / sizeof kSystemNames[0];

// Reads n bytes; false at the end of the input.
bool Read(PSFile* f, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // Takes bytes straight from the file's buffer and calls PS_getc only when cur has reached
    // limit. Bytes taken before a failure stay consumed.
    int c = f->cur < f->limit ? *f->cur++ : PS_getc(f);
    if (c < 0) return false;
    out[i] = static_cast<uint8_t>(c);
  }
  return true;
}

// Builds the value from the most significant byte down, whichever end that is at. The bytes 01 02
// give 258 with low false and 513 with low true. With n at most 4 nothing is shifted out.
uint32_t Unsigned(const uint8_t* p, int n, bool low) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[low ? n - 1 - i : i];
  return v;
}

// Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, not
// 1065353216.0.
float Ieee(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Scaling is done in double and narrowed here once. A float holds 24 significant bits, so a large
// 32-bit fixed point value loses its lowest ones.
PSObject Real(double v) { return PS_makereal(static_cast<float>(v)); }

// A number of representation r (the number tokens' and number arrays'), or -1 when r is none.
// Its size in bytes, and the number made of them.
int NumberSize(int r) {
  int base = r & 127;
  if (base < 32) return 4;
  if (base < 48) return 2;
  if (base == 48 || base == 49) return 4;
  return -1;
}

PSObject Number(int r, const uint8_t* p) {
  // The high bit of the representation selects the byte order; the low seven bits give the kind
  // and scale.
  const bool low = (r & 128) != 0 || (r & 127) == 49;  // 49: this machine's own reals, low byte first
  const int base = r & 127;
  if (base >= 48) return PS_makereal(Ieee(Unsigned(p, 4, low)));
  // The scale is the number of fraction bits, 0 to 31 for four bytes and 0 to 15 for two.
  // Representation 34 is a 16-bit number with scale 2, so the bytes 00 0A give 10 / 4 = 2.5. Scale
  // 0 yields an integer object instead of a real.
  const int scale = base < 32 ? base : base - 32;
  const int32_t v = base < 32 ? static_cast<int32_t>(Unsigned(p, 4, low))
                              : static_cast<int16_t>(static_cast<uint16_t>(Unsigned(p, 2, low)));
  if (scale == 0) return PS_makeint(v);
  return Real(static_cast<double>(v) / static_cast<double>(1u << scale));
}

int MakeString(const uint8_t* bytes, uint32_t n, PSObject* out) {
  // The length field of an object has 16 bits, so a longer string would be cut by the cast below.
  // The check also keeps n + 1 from wrapping.
  if (n > 65535) return Err(PS_Errors.limitcheck);
  uint8_t* body = static_cast<uint8_t*>(PS_alloc(n + 1, 1));
  if (!body) return Err(PS_Errors.VMerror);
  if (n) memcpy(body, bytes, n);
  body[n] = 0;
  *out = PSObject{};
  // The tag and the save level must both match the memory PS_alloc has just used: PS_gcheck reads
  // the global bit to decide whether the string may be stored in global objects, and the stamp is
  // 0 in global mode.
  out->tag = static_cast<uint8_t>(PS_STRING | (PS_GlobalMode ? PS_GLOBAL : 0));
  out->length = static_cast<uint16_t>(n);
  out->value.bytes = body;
  out->savelevel = static_cast<uint8_t>(PS_stamplevel());
  return 0;
}

int MakeName(const char* text, size_t n, bool exec, PSObject* out) {
  uint32_t id = PS_namen(text, n, 1);
  // A zero id for a text that is not empty means that no name could be made.
  if (!id && n) return Err(PS_Errors.limitcheck);
  *out = PS_makename(id, exec ? 1 : 0);
  return 0;
}

int SystemName(uint32_t index, bool exec, PSObject* out) {
  if (index >= kSystemNameCount) return Err(PS_Errors.undefined);
  return MakeName(kSystemNames[index], strlen(kSystemNames[index]), exec, out);
}

// ---- Binary object sequences --------------------------------------------------------------------

struct Sequence {
  const uint8_t* objects;  // the object array (offsets count from here)
  uint32_t size;           // bytes from there to the end of the sequence
  bool low;                // multi-byte fields low byte first
  uint32_t made = 0;
};

int Object(Sequence& s, uint32_t at, int depth, PSObject* out);

int ArrayOf(Sequence& s, uint32_t offset, uint32_t n, int depth, bool exec, PSObject* out) {
  if (depth >= kMaxDepth) return Err(PS_Errors.limitcheck);
  // This check lets Object read its eight bytes without testing them again. The sum is taken in 64
  // bits because an offset near the 32-bit limit would wrap and pass. Three elements at offset 16
  // need a size of at least 40.
  if (offset % 8 || uint64_t{offset} + uint64_t{n} * 8 > s.size) return Err(PS_Errors.syntaxerror);
  // The elements are charged before they are allocated, so an oversized request takes no memory.
  // Depth alone would not be enough: an array whose two elements both refer back to it doubles at
  // each level, which is billions of objects by level 32.
  if ((s.made += n) > kMaxObjects) return Err(PS_Errors.limitcheck);
  PSObject array;
  if (int e = PS_newarray(&array, static_cast<int>(n))) return e;
  for (uint32_t i = 0; i < n; i++) {
    PSObject element;
    if (int e = Object(s, offset + 8 * i, depth + 1, &element)) return e;
    array.value.elements[i] = element;
    // An immediately evaluated name brings the store level of the dictionary entry it was copied
    // from. PS_put skips the undo record when an element's store level equals the current level,
    // so a stale one could lose an undo; the element takes the array's own level instead.
    array.value.elements[i].storelevel = array.savelevel;
  }
  array.length = static_cast<uint16_t>(n);
  if (exec) array.tag = static_cast<uint8_t>(array.tag | PS_EXEC);
  *out = array;
  return 0;
}

// Decodes the eight bytes at offset at: type with the executable bit on top, one byte that is
// ignored, a 16-bit length and a 32-bit value. What length and value mean depends on the type; for
// strings, arrays and spelled-out names value is an offset from the start of the objects.
int Object(Sequence& s, uint32_t at, int depth, PSObject* out) {
  const uint8_t* p = s.objects + at;
  const int type = p[0] & 0x7F;
  const bool exec = (p[0] & 0x80) != 0;
  const uint32_t length = Unsigned(p + 2, 2, s.low);
  const uint32_t value = Unsigned(p + 4, 4, s.low);
  // Finds n bytes at offset value, or fails when they pass the end of the sequence. The sum is
  // 64-bit so that a huge offset cannot wrap.
  auto text = [&](uint32_t n, const uint8_t** bytes) {
    if (uint64_t{value} + n > s.size) return false;
    *bytes = s.objects + value;
    return true;
  };
  const uint8_t* bytes = nullptr;
  switch (type) {
    case 0:  // null
      *out = PSObject{};
      out->tag = PS_NULL;
      break;
    case 1:
      *out = PS_makeint(static_cast<int32_t>(value));
      break;
    case 2:  // a real: IEEE when the scale is 0, else a fixed point number
      if (length == 0)
        *out = PS_makereal(Ieee(value));
      else if (length < 32)
        *out = Real(static_cast<double>(static_cast<int32_t>(value)) / static_cast<double>(1u << length));
      else
        return Err(PS_Errors.syntaxerror);
      break;
    case 3:  // a name, and 6: an immediately evaluated name
    case 6: {
      // With this length, value is an index into the system name table and not an offset to text.
      if (length == 0xFFFF) {
        if (int e = SystemName(value, exec, out)) return e;
      } else if (length == 0) {
        return Err(PS_Errors.undefined);  // the user name table: defineusername is not built
      } else {
        if (!text(length, &bytes)) return Err(PS_Errors.syntaxerror);
        if (int e = MakeName(reinterpret_cast<const char*>(bytes), length, exec, out)) return e;
      }
      if (type == 6) {
        PSObject key = *out;
        // The lookup works on a literal copy of the name, and PS_load overwrites that copy with
        // the value found on the dictionary stack.
        key.tag = static_cast<uint8_t>(key.tag & ~PS_EXEC);
        if (!PS_load(&key)) return Err(PS_Errors.undefined);
        *out = key;
      }
      // Returns before the executable bit is applied below: MakeName has already set it for a
      // name, and a looked-up value keeps its own attribute.
      return 0;
    }
    case 4:
      *out = PS_makebool(value != 0);
      break;
    case 5:
      // An empty string may carry any offset, since none of its bytes are read.
      if (!text(length, &bytes) && length) return Err(PS_Errors.syntaxerror);
      if (int e = MakeString(bytes, length, out)) return e;
      break;
    case 9:
      return ArrayOf(s, value, length, depth, exec, out);
    case 10:
      *out = PS_makemark();
      break;
    default:
      return Err(PS_Errors.syntaxerror);
  }
  if (exec) out->tag = static_cast<uint8_t>(out->tag | PS_EXEC);
  return 0;
}

int ObjectSequence(PSFile* f, int first, PSObject* out) {
  uint8_t head[7];
  // The short header is four bytes with the token byte: an 8-bit count and a 16-bit total. A zero
  // count announces the long form of eight bytes, with a 16-bit count and a 32-bit total. The
  // bytes 129 2 20 0 mean low byte first, two objects and 20 bytes in all, leaving a body of 16,
  // just the two objects.
  if (!Read(f, head, 3)) return Err(PS_Errors.syntaxerror);
  const bool low = first == 129 || first == 131;
  uint32_t count = head[0], total;
  uint32_t header = 4;
  if (count) {
    total = Unsigned(head + 1, 2, low);
  } else {
    if (!Read(f, head + 3, 4)) return Err(PS_Errors.syntaxerror);
    count = Unsigned(head + 1, 2, low);
    total = Unsigned(head + 3, 4, low);
    header = 8;
  }
  // The total includes the header, so a smaller one would wrap the subtraction below. The upper
  // limit is tested before the buffer is allocated, as the total comes from the document.
  if (total < header || total > kMaxSequence) return Err(total > kMaxSequence ? PS_Errors.limitcheck : PS_Errors.syntaxerror);
  std::vector<uint8_t> body(total - header);
  if (!Read(f, body.data(), body.size())) return Err(PS_Errors.syntaxerror);
  // The sequence only points into body, which is gone after the return; MakeString therefore
  // copies its bytes into VM.
  Sequence s{body.data(), static_cast<uint32_t>(body.size()), low};
  if (uint64_t{count} * 8 > s.size || count > 65535) return Err(PS_Errors.syntaxerror);
  return ArrayOf(s, 0, count, 0, true, out);
}

}  // namespace

int PS_binarytoken(PSFile* f, int first, PSObject* out, bool* sequence) {
  uint8_t b[8];
  *sequence = false;
  // The flag is set before parsing, so it is true for a sequence that fails as well.
  if (first >= 128 && first <= 131) {
    *sequence = true;
    return ObjectSequence(f, first, out);
  }
  switch (first) {
    case 132:
    case 133:
      if (!Read(f, b, 4)) return Err(PS_Errors.syntaxerror);
      *out = PS_makeint(static_cast<int32_t>(Unsigned(b, 4, first == 133)));
      return 0;
    case 134:
    case 135:
      // The cast through 16 bits extends the sign: FF FE is read as 65534 and becomes -2.
      if (!Read(f, b, 2)) return Err(PS_Errors.syntaxerror);
      *out = PS_makeint(static_cast<int16_t>(static_cast<uint16_t>(Unsigned(b, 2, first == 135))));
      return 0;
    case 136:
      if (!Read(f, b, 1)) return Err(PS_Errors.syntaxerror);
      *out = PS_makeint(static_cast<int8_t>(b[0]));
      return 0;
    case 137: {  // a fixed point number: its representation, then 2 or 4 bytes
      if (!Read(f, b, 1)) return Err(PS_Errors.syntaxerror);
      const int r = b[0];
      const int size = NumberSize(r);
      // The negative size must be refused before it is cast to a length for Read. Representations
      // 48 and 49 are reals, which have their own tokens, and are refused here. The read reuses b,
      // which is why r was saved first.
      if (size < 0 || (r & 127) >= 48 || !Read(f, b, static_cast<size_t>(size))) return Err(PS_Errors.syntaxerror);
      *out = Number(r, b);
      return 0;
    }
    case 138:
    case 139:
    case 140:  // this machine's own reals: IEEE, low byte first
      if (!Read(f, b, 4)) return Err(PS_Errors.syntaxerror);
      *out = PS_makereal(Ieee(Unsigned(b, 4, first != 138)));
      return 0;
    case 141:
      if (!Read(f, b, 1)) return Err(PS_Errors.syntaxerror);
      *out = PS_makebool(b[0] != 0);
      return 0;
    case 142:
    case 143:
    case 144: {
      uint32_t n;
      if (first == 142) {
        if (!Read(f, b, 1)) return Err(PS_Errors.syntaxerror);
        n = b[0];
      } else {
        if (!Read(f, b, 2)) return Err(PS_Errors.syntaxerror);
        n = Unsigned(b, 2, first == 144);
      }
      // The bytes are collected outside VM first, so a string cut off by the end of the input
      // takes no VM. The length fields here reach at most 65535, within MakeString's limit.
      std::vector<uint8_t> bytes(n);
      if (!Read(f, bytes.data(), n)) return Err(PS_Errors.syntaxerror);
      return MakeString(bytes.data(), n, out);
    }
    case 145:
    case 146:
      if (!Read(f, b, 1)) return Err(PS_Errors.syntaxerror);
      return SystemName(b[0], first == 146, out);
    case 147:
    case 148:  // the user name table: defineusername is not built
      // The index byte is consumed although the result is an error, so that reading goes on after
      // the token.
      if (!Read(f, b, 1)) return Err(PS_Errors.syntaxerror);
      return Err(PS_Errors.undefined);
    case 149: {  // a homogeneous number array: representation, count, numbers
      if (!Read(f, b, 3)) return Err(PS_Errors.syntaxerror);
      const int r = b[0];
      const int size = NumberSize(r);
      if (size < 0) return Err(PS_Errors.syntaxerror);
      // The high bit of the representation gives the byte order of the count too: 160, 3, 0
      // announces three 16-bit integers, low byte first.
      const uint32_t n = Unsigned(b + 1, 2, (r & 128) != 0);
      PSObject array;
      if (int e = PS_newarray(&array, static_cast<int>(n))) return e;
      for (uint32_t i = 0; i < n; i++) {
        if (!Read(f, b, static_cast<size_t>(size))) return Err(PS_Errors.syntaxerror);
        array.value.elements[i] = Number(r, b);
        // Assigning the number replaced the level stamps PS_newarray had put on the element, so
        // they are set again.
        array.value.elements[i].savelevel = array.value.elements[i].storelevel = array.savelevel;
      }
      array.length = static_cast<uint16_t>(n);
      *out = array;
      return 0;
    }
    default:  // 150 to 159 are no tokens
      return Err(PS_Errors.syntaxerror);
  }
}
