// Builds a Type 1 font from the input and converts it to TrueType and to OpenType.
//
// Input: a flags byte (bits 0-1 lenIV 4, 0, -1 or 12; bit 2 charstrings taken as they are, not
// enciphered by the harness; bit 3 a slanted FontMatrix), a byte whose
// value modulo 32 is the number of Subrs, then records of a 16-bit big-endian length and that
// many bytes: the Subrs first, then at most 8 glyphs (.notdef, c65, c66, ...), which the font's
// encoding names at codes 64 on.  StandardEncoding maps code n to the name cn, so that seac
// finds the glyphs.  Checks that each conversion succeeds, leaves the operand stack at its
// depth, and writes a font whose directory holds 12 or 13 (TrueType) or 9 (OpenType) tables, none
// empty, and whose 32-bit words sum to 0xB1B0AFBA.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/ttf_build.h"
#include "fonts/charstring.h"
#include "pskernel/pskernel.h"

namespace {

int Quiet(const char*, const char*) { return 0; }

void Check(bool ok) {
  if (!ok) abort();
}

std::string g_folder;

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
    char folder[] = "/tmp/fonts-outline-fuzz-XXXXXX";
    if (!mkdtemp(folder)) return false;
    g_folder = folder;
    atexit([] {
      for (const char* f : {"/o.ttf", "/o.otf"}) remove((g_folder + f).c_str());
      remove(g_folder.c_str());
    });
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
  s.length = static_cast<uint16_t>(b.size() > 65535 ? 65535 : b.size());
  s.value.bytes = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(b.size() + 1), 1));
  if (!b.empty()) memcpy(s.value.bytes, b.data(), s.length);
  return s;
}

PSObject Dict(PSDict* d) {
  PSObject o{};
  o.tag = PS_DICT;
  o.value.dict = d;
  return o;
}

void Def(PSDict* d, const char* key, const PSObject& v) { PS_def(d, PS_name(key, 1), &v); }

PSObject Numbers(const std::vector<double>& v) {
  PSObject a;
  PS_array(&a, static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); i++) {
    a.value.elements[i] = PS_makeint(0);
    a.value.elements[i].tag = PS_REAL;
    a.value.elements[i].value.r = static_cast<float>(v[i]);
  }
  return a;
}

uint32_t U32(const std::string& d, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24 | static_cast<uint8_t>(d[at + 1]) << 16 |
         static_cast<uint8_t>(d[at + 2]) << 8 | static_cast<uint8_t>(d[at + 3]);
}

std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
  fclose(f);
  return out;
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
  PSDict* font = PS_dict(12);
  PSDict* cs = PS_dict(8);
  PSDict* priv = PS_dict(8);
  PSDict* info = PS_dict(2);
  Check(font && cs && priv && info);
  PSObject subrs;
  int nsubrs = static_cast<int>(records.size()) < subr_count ? static_cast<int>(records.size()) : subr_count;
  PS_array(&subrs, nsubrs);
  for (int i = 0; i < nsubrs; i++) subrs.value.elements[i] = String(records[i].first, records[i].second, len_iv, as_given);
  PSObject encoding;
  PS_array(&encoding, 256);
  for (int i = 0; i < 256; i++) encoding.value.elements[i] = PS_makename(PS_name(".notdef", 0), 0);
  for (size_t g = nsubrs; g < records.size(); g++) {
    std::string name = g == static_cast<size_t>(nsubrs) ? ".notdef" : "c" + std::to_string(64 + g - nsubrs);
    PSObject s = String(records[g].first, records[g].second, len_iv, as_given);
    PS_def(cs, PS_name(name.c_str(), 1), &s);
    encoding.value.elements[64 + g - nsubrs] = PS_makename(PS_name(name.c_str(), 1), 0);
  }
  Def(priv, "lenIV", PS_makeint(len_iv));
  Def(priv, "Subrs", subrs);
  Def(priv, "BlueValues", Numbers({-15, 0, 700, 715}));
  Def(font, "CharStrings", Dict(cs));
  Def(font, "Private", Dict(priv));
  Def(font, "FontName", PS_makename(PS_name("Fuzz", 0), 0));
  Def(font, "FontMatrix", Numbers({0.001, 0, (data[0] & 8) ? 0.0002 : 0, 0.001, 0, 0}));
  Def(font, "FontBBox", Numbers({0, -200, 1000, 900}));
  Def(info, "FullName", PS_makename(PS_name("Fuzz Regular", 1), 0));
  Def(font, "FontInfo", Dict(info));

  int depth = PS_VStackCount;
  for (std::string name : {"/o.ttf", "/o.otf"}) {
    std::string path = g_folder + name;
    bool ttf = name.ends_with(".ttf");
    int out;
    Check(PS_file(path.c_str(), "wb", &out) == 0);
    ConvertRequest r;
    r.family = "Fuzz";
    r.encoding = encoding;
    r.output = PS_fileslot(out);
    r.output_name = path;
    int result = Convert_to_TTF(font, r);
    Check(PS_closefile(out) == 0);
    Check(result == 0);
    Check(PS_VStackCount == depth);
    std::string d = ReadFile(path);
    Check(d.size() >= 12);
    // TrueType: 13 tables, 12 when no glyph registers a CVT value (no empty table is written).
    uint32_t tables = static_cast<uint8_t>(d[4]) << 8 | static_cast<uint8_t>(d[5]);
    Check(ttf ? tables == 13 || tables == 12 : tables == 9);
    Check(d.size() >= 12 + 16 * tables);
    for (uint32_t i = 0; i < tables; i++) Check(U32(d, 12 + 16 * i + 12) > 0);
    while (d.size() % 4) d.push_back(0);
    uint32_t sum = 0;
    for (size_t i = 0; i < d.size(); i += 4) sum += U32(d, i);
    Check(sum == 0xB1B0AFBAu);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  int level = PS_save();
  Run(data, size);
  if (level >= 0) PS_restore(level, 1);
  return 0;
}
