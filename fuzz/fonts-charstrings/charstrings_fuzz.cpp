// Builds a Type 1 font from the input and runs it through every pass and both writers.
//
// Input: a flags byte (bits 0-1 lenIV 4, 0, -1 or 12; bit 2 charstrings taken as they are,
// not enciphered by the harness), a byte whose value modulo 32 is the number of Subrs, then
// records of a 16-bit big-endian length and that many bytes: the Subrs first, then at most 8
// glyphs (.notdef, c65, c66, ...).  StandardEncoding maps code n to the name cn, so that seac
// finds the glyphs.  Checks that nothing crashes and that each glyph leaves the operand stack
// at its depth.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/cff_write.h"
#include "fonts/charstring.h"
#include "fonts/dump_font.h"
#include "pskernel/pskernel.h"

namespace {

int Quiet(const char*, const char*) { return 0; }

void Check(bool ok) {
  if (!ok) abort();
}

void Start() {
  static bool started = [] {
    PS_setmessagehook(&Quiet);
    if (PS_initcore() != 1) return false;
    PS_SystemDict = PS_dict(64);
    PS_UserDict = PS_dict(64);
    PS_resetstacks();
    PS_GlobalMode = 1;
    PSObject enc;
    PS_array(&enc, 256);
    for (int i = 0; i < 256; i++) enc.value.elements[i] = PS_makename(PS_name(("c" + std::to_string(i)).c_str(), 1), 0);
    PS_GlobalMode = 0;
    PS_def(PS_SystemDict, PS_name("StandardEncoding", 0), &enc);
    return true;
  }();
  Check(started);
}

PSObject String(const uint8_t* bytes, size_t n, int len_iv, bool as_given) {
  std::vector<uint8_t> b;
  if (!as_given)
    for (int i = 0; i < len_iv; i++) b.push_back(static_cast<uint8_t>(i));
  b.insert(b.end(), bytes, bytes + n);
  if (!as_given) CS_EncipherBytes(b.data(), static_cast<int>(b.size()), len_iv);
  PSObject s{};
  s.tag = PS_STRING;
  s.length = static_cast<uint16_t>(b.size());
  s.value.bytes = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(b.size() + 1), 1));
  if (!b.empty()) memcpy(s.value.bytes, b.data(), b.size());
  return s;
}

PSObject Dict(PSDict* d) {
  PSObject o{};
  o.tag = PS_DICT;
  o.value.dict = d;
  return o;
}

void Run(const uint8_t* data, size_t size) {
  if (size < 2) return;
  static const int kLenIV[4] = {4, 0, -1, 12};
  int len_iv = kLenIV[data[0] & 3];
  bool as_given = (data[0] & 4) != 0;
  int subr_count = data[1] % 32;
  std::vector<std::pair<const uint8_t*, size_t>> records;
  for (size_t i = 2; i + 2 <= size && records.size() < static_cast<size_t>(subr_count) + 8;) {
    size_t n = static_cast<size_t>(data[i]) << 8 | data[i + 1];
    i += 2;
    if (n > size - i) n = size - i;
    records.emplace_back(data + i, n);
    i += n;
  }
  PSDict* font = PS_dict(8);
  PSDict* cs = PS_dict(8);
  PSDict* priv = PS_dict(8);
  Check(font && cs && priv);
  PSObject subrs, others;
  int nsubrs = static_cast<int>(records.size()) < subr_count ? static_cast<int>(records.size()) : subr_count;
  PS_array(&subrs, nsubrs);
  for (int i = 0; i < nsubrs; i++) subrs.value.elements[i] = String(records[i].first, records[i].second, len_iv, as_given);
  PS_array(&others, 6);
  for (int i = 0; i < 6; i++) {
    PS_array(&others.value.elements[i], 0);
    others.value.elements[i].tag |= PS_EXEC;
  }
  for (size_t g = nsubrs; g < records.size(); g++) {
    std::string name = g == static_cast<size_t>(nsubrs) ? ".notdef" : "c" + std::to_string(64 + g - nsubrs);
    PSObject s = String(records[g].first, records[g].second, len_iv, as_given);
    PS_def(cs, PS_name(name.c_str(), 1), &s);
  }
  PSObject v = PS_makeint(len_iv);
  PS_def(priv, PS_name("lenIV", 0), &v);
  PS_def(priv, PS_name("Subrs", 0), &subrs);
  PS_def(priv, PS_name("OtherSubrs", 0), &others);
  v = Dict(cs);
  PS_def(font, PS_name("CharStrings", 0), &v);
  v = Dict(priv);
  PS_def(font, PS_name("Private", 0), &v);
  v = PS_makename(PS_name("Fuzz", 0), 0);
  PS_def(font, PS_name("FontName", 0), &v);

  int depth = PS_VStackCount;
  int out;
  Check(PS_file("/dev/null", "wb", &out) == 0);
  for (int pass = 0; pass < 4; pass++) {
    CharStringContext cx;
    Check(CS_SetupFont(cx, font));
    for (int i = 0; i < cx.charstrings->count; i++) {
      CS_EmbedGlyph(cx, i, pass >= 1, pass == 2);
      Check(PS_VStackCount == depth);
      if (pass == 3) {
        const PSObject& s = cx.charstrings->entries[i].value;
        cx.depth = 0;
        ProcessString(cx, s.value.bytes, s.length, 1);
        PS_VStackCount = depth;
      }
    }
    if (pass == 2) {
      PSDict* empty = PS_dict(1);
      cx.charstrings = cx.new_charstrings ? cx.new_charstrings : empty;
      cx.subr_count = 0;
      CFF_Write(cx, font, PS_fileslot(out));
    } else {
      PSObject f = Dict(font);
      DumpFontContext dump;
      dump.subr_count = cx.subr_count;
      dump.len_iv = cx.len_iv;
      Dump_ChooseProcedures(dump, &f);
      Dump_Font(dump, &f, PS_fileslot(out), pass == 1);
      Check(PS_VStackCount == depth);
    }
  }
  PS_closefile(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  int level = PS_save();
  Run(data, size);
  if (level >= 0) PS_restore(level, 1);
  PS_VStackCount = 0;
  return 0;
}
