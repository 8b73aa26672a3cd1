// Small Type 1 fonts in memory for the font program tests: a charstring assembler and
// disassembler, enciphered charstrings and a font with the standard flex and hint subroutines,
// and a collector of the interpreter's messages.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/charstring.h"
#include "pskernel/pskernel.h"

namespace cstest {

using Bytes = std::vector<uint8_t>;

// Installs itself as the message hook for its own lifetime and puts the earlier hook back at the
// end. The hook is a plain function, so it reaches the object through the static current_; the
// tests keep one collector alive at a time.
class Messages {
 public:
  Messages() : previous_(PS_getmessagehook()) {
    current_ = this;
    PS_setmessagehook(&Hook);
  }
  ~Messages() { PS_setmessagehook(previous_); }
  bool Has(const std::string& text) const { return Count(text) > 0; }
  // Counts lines, not occurrences: a line holding the text twice adds one.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  // A null prefix or text is taken as empty, because building a std::string from a null pointer is
  // undefined.
  static int Hook(const char* prefix, const char* text) {
    current_->lines_.push_back(std::string(prefix ? prefix : "") + (text ? text : ""));
    return 1;
  }
  static inline Messages* current_ = nullptr;
  PSMessageHook previous_;
  std::vector<std::string> lines_;
};

// Codes from 32 up stand for the two-byte operators 12 n, kept as 32 + n: div is 12 12 and so 44,
// hstem3 is 12 2 and so 34. Asm and Disasm both rely on this folding.
inline const std::map<std::string, int> kType1Ops = {
    {"hstem", 1},      {"vstem", 3},          {"vmoveto", 4},   {"rlineto", 5},  {"hlineto", 6},
    {"vlineto", 7},    {"rrcurveto", 8},      {"closepath", 9}, {"callsubr", 10}, {"return", 11},
    {"hsbw", 13},      {"endchar", 14},       {"rmoveto", 21},  {"hmoveto", 22}, {"vhcurveto", 30},
    {"hvcurveto", 31}, {"dotsection", 32},    {"vstem3", 33},   {"hstem3", 34},  {"seac", 38},
    {"sbw", 39},       {"div", 44},           {"callothersubr", 48}, {"pop", 49}, {"setcurrentpoint", 65},
};

// A Type 1 charstring from its text, plain.
inline Bytes Asm(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  for (std::string t; in >> t;) {
    auto op = kType1Ops.find(t);
    if (op != kType1Ops.end()) {
      if (op->second >= 32) out.push_back(12);
      out.push_back(static_cast<uint8_t>(op->second >= 32 ? op->second - 32 : op->second));
      continue;
    }
    // A token that is neither an operator nor starts with a number makes std::stoi throw, so a
    // misspelled operator cannot slip into the charstring.
    int v = std::stoi(t);
    // The shortest form is chosen by range. 500 leaves 392 after taking off 108, which gives the
    // bytes 248 136; -500 gives 252 136. Values beyond 1131 either way take 255 and four bytes,
    // high byte first.
    if (v >= -107 && v <= 107) out.push_back(static_cast<uint8_t>(v + 139));
    else if (v >= 108 && v <= 1131) out.insert(out.end(), {uint8_t((v - 108) / 256 + 247), uint8_t((v - 108) % 256)});
    else if (v >= -1131 && v <= -108) out.insert(out.end(), {uint8_t((-v - 108) / 256 + 251), uint8_t((-v - 108) % 256)});
    else out.insert(out.end(), {255, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  return out;
}

// A plain charstring as text (Type 1 or Type 2 operator names; hint masks as <hex>).
inline std::string Disasm(const Bytes& b, bool type2) {
  // Turning the table around loses nothing, since no two names in kType1Ops share a code.
  static const std::map<int, std::string> t1 = [] {
    std::map<int, std::string> m;
    for (auto& [name, code] : kType1Ops) m[code] = name;
    return m;
  }();
  static const std::map<int, std::string> t2 = {
      {1, "hstem"},   {3, "vstem"},    {4, "vmoveto"},  {5, "rlineto"},   {6, "hlineto"},  {7, "vlineto"},
      {8, "rrcurveto"}, {10, "callsubr"}, {11, "return"}, {14, "endchar"}, {18, "hstemhm"}, {19, "hintmask"},
      {21, "rmoveto"}, {22, "hmoveto"}, {23, "vstemhm"}, {30, "vhcurveto"}, {31, "hvcurveto"}, {67, "flex"},
  };
  std::string out;
  // args counts the numbers since the last operator and stems the stem hints so far. A hintmask's
  // length is not stored in the charstring, so it has to be worked out from stems.
  int args = 0, stems = 0;
  for (size_t i = 0; i < b.size();) {
    int v = b[i++];
    if (!out.empty()) out += ' ';
    if (v >= 32 || v == 28) {
      int n;
      if (v == 28) {
        // The cast to int16_t brings back the sign: FF FE reads as -2, not 65534.
        n = static_cast<int16_t>(b[i] << 8 | b[i + 1]);
        i += 2;
      } else if (v <= 246) n = v - 139;
      else if (v <= 250) n = (v - 247) * 256 + b[i++] + 108;
      else if (v <= 254) n = -(v - 251) * 256 - b[i++] - 108;
      else {
        n = static_cast<int32_t>(uint32_t(b[i]) << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]);
        i += 4;
      }
      out += std::to_string(n);
      args++;
      continue;
    }
    int op = v == 12 ? 32 + b[i++] : v;
    const auto& names = type2 ? t2 : t1;
    auto it = names.find(op);
    out += it != names.end() ? it->second : "op" + std::to_string(op);
    // Each stem takes two operands. Halving also drops a leading width: five operands are a width
    // and two stems.
    if (type2 && (op == 1 || op == 3 || op == 18 || op == 23)) stems += args / 2;
    if (type2 && op == 19) {
      out += " <";
      // One bit for each stem, rounded up to whole bytes, so nine stems take two mask bytes. A
      // wrong count here would make the mask's tail read as operators.
      for (int k = 0; k < (stems + 7) / 8; k++) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02X", b[i++]);
        out += hex;
      }
      out += ">";
    }
    args = 0;
  }
  return out;
}

inline PSObject MakeString(const Bytes& bytes) {
  PSObject s{};
  s.tag = PS_STRING;
  s.length = static_cast<uint16_t>(bytes.size());
  // The extra byte keeps the request above zero for an empty string. The length field has 16 bits,
  // so a string must stay below 65536 bytes.
  s.value.bytes = static_cast<uint8_t*>(PS_alloc(bytes.size() + 1, 1));
  if (!bytes.empty()) memcpy(s.value.bytes, bytes.data(), bytes.size());
  return s;
}

inline PSObject Charstring(const std::string& text, int len_iv) {
  // The filler bytes, then the program (sized once: GCC 12 misreads a growing insert here).
  Bytes p = Asm(text);
  // A len_iv of zero or less adds no filler; 4 puts 5A 5B 5C 5D in front of the program.
  size_t lead = len_iv > 0 ? static_cast<size_t>(len_iv) : 0;
  Bytes b(lead + p.size());
  for (size_t i = 0; i < lead; i++) b[i] = static_cast<uint8_t>(0x5A + i);
  for (size_t i = 0; i < p.size(); i++) b[lead + i] = p[i];
  // Filler and program go through the cipher in one pass, because each enciphered byte depends on
  // those before it. len_iv is handed on unchanged, negative values included.
  CS_EncipherBytes(b.data(), static_cast<int>(b.size()), len_iv);
  return MakeString(b);
}

// The object points at d itself, so later changes to the dictionary show through it.
inline PSObject DictObject(PSDict* d) {
  PSObject o{};
  o.tag = PS_DICT;
  o.value.dict = d;
  return o;
}

// ASSERT_TRUE needs a function returning void. A failure leaves only Def; the caller runs on with
// the key undefined.
inline void Def(PSDict* d, const char* key, const PSObject& v) { ASSERT_TRUE(PS_def(d, PS_name(key, 1), &v)); }

struct Glyph {
  const char* name;
  std::string text;
};

// A Type 1 font in memory with the standard flex and hint subroutines 0 to 4 and `subrs` after
// them, and four empty OtherSubrs.
inline PSDict* MakeFont(const std::vector<Glyph>& glyphs, const std::vector<std::string>& subrs = {}, int len_iv = 4,
                 const char* fontname = "Test") {
  // Subroutine 0 ends a flex and sets the point it gets back, 1 starts one, 2 adds a point to it,
  // and 4 calls the subroutine whose number OtherSubr 3 hands back. A caller's own subroutines
  // therefore start at number 5.
  std::vector<std::string> all = {"3 0 callothersubr pop pop setcurrentpoint return", "0 1 callothersubr return",
                                  "0 2 callothersubr return", "return", "1 3 callothersubr pop callsubr return"};
  all.insert(all.end(), subrs.begin(), subrs.end());
  PSDict* font = PS_dict(10);
  PSDict* cs = PS_dict(static_cast<int>(glyphs.size()));
  PSDict* priv = PS_dict(10);
  for (const Glyph& g : glyphs) Def(cs, g.name, Charstring(g.text, len_iv));
  PSObject subr_array, others;
  PS_array(&subr_array, static_cast<int>(all.size()));
  for (size_t i = 0; i < all.size(); i++) subr_array.value.elements[i] = Charstring(all[i], len_iv);
  PS_array(&others, 4);
  for (int i = 0; i < 4; i++) {
    PS_array(&others.value.elements[i], 0);
    // The flag is added to the array's tag, so each entry is an executable procedure with an empty
    // body.
    others.value.elements[i].tag |= PS_EXEC;
  }
  Def(priv, "Subrs", subr_array);
  Def(priv, "OtherSubrs", others);
  Def(priv, "lenIV", PS_makeint(len_iv));
  Def(font, "CharStrings", DictObject(cs));
  Def(font, "Private", DictObject(priv));
  // A null fontname leaves the key out, for fonts without a name.
  if (fontname) Def(font, "FontName", PS_makename(PS_name(fontname, 1), 0));
  return font;
}

// The rewritten glyph, plain, as text.
inline std::string Rebuilt(CharStringContext& cx, const char* name, bool type2) {
  // The two bracketed texts let a failed comparison show whether the whole dictionary or just this
  // glyph is absent.
  if (!cx.new_charstrings) return "(none)";
  int i = PS_known(cx.new_charstrings, PS_name(name, 1));
  if (i < 0) return "(missing)";
  const PSObject& s = cx.new_charstrings->entries[i].value;
  return Disasm(CS_DecipherBytes(s.value.bytes, s.length, cx.len_iv), type2);
}

}  // namespace cstest
