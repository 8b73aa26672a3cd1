/*
 * Builds a folder of PostScript benchmark programs and returns their names and paths in a fixed
 * order. KernelPrograms is the way in: it writes the short loops of kTexts, a long text that
 * exercises the scanner and, on request, one program per decode filter. A filter program needs
 * encoded data, so FilterText first runs the shared sample through the matching encoder and writes
 * the result beside the program. That program then decodes the data and checks its length, which
 * ties the encoders, kDecoded and the generated PostScript together. A program file that already
 * exists is kept as it is, so a changed text takes effect only in a folder without the old file.
 */
#include "psprograms.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace psbench {

namespace {

namespace fs = std::filesystem;

// A program's body runs `repeat` times (once: as it stands).  The counts are set so that the
// faster interpreter still takes about a second: a shorter row's ratio is mostly noise.
struct Text {
  // Names both the row and its file, so it must be unique: a second entry of the same name would
  // find the first one's file and run that.
  const char* name;
  // Must leave the operand stack as it found it, since the rounds follow one another in one run
  // and leftovers would pile up.
  const char* body;
  int repeat;
};

const Text kTexts[] = {
    {"loop_dispatch", "0 3000000 { 1 add } repeat pop 0 1 1 2000000 { add } for pop 0 { 1 add dup 1000000 eq { exit } if } loop pop", 7},
    {"unbound_calls", "/inc { 1 add } def 0 2000000 { inc } repeat pop", 18},
    {"bound_calls", "/inc { 1 add } bind def /run { 0 2000000 { inc } repeat pop } bind def run", 18},
    {"recursion", "/fib { dup 2 lt { } { dup 1 sub fib exch 2 sub fib add } ifelse } bind def 27 fib pop", 26},
    {"name_lookup", "/target 5 def 5 dict begin /a 1 def 5 dict begin /b 1 def 5 dict begin /c 1 def "
                    "5 dict begin /d 1 def 0 1500000 { target add } repeat pop end end end end", 30},
    {"dict_put_get", "/d 2000 dict def 0 1 1999 { d exch dup put } for "
                     "0 1 300 { pop 0 1 1999 { d exch get pop } for } for "
                     "0 1 200 { pop 0 1 1999 { d exch 7 put } for } for", 25},
    {"symbol_table", "/keys 500 array def 0 1 499 { dup 12 string cvs cvn keys 3 1 roll put } for /st 1000 dict def "
                     "300 { st begin keys { 1 def } forall end keys { st exch known pop } forall "
                     "keys { st exch get pop } forall } repeat", 35},
    {"real_arithmetic", "0.0 1 1 2000000 { pop 1.000001 mul 0.5 add } for pop "
                        "1.0 1000000 { 3.0 div 0.25 sub 2.0 mul } repeat pop", 11},
    {"array_sort", "/n 2000 def /a n array def /seed 1 def "
                   "/rand { seed 1103515245 mul 12345 add 16#7fffffff and /seed exch def seed } bind def "
                   "/isort { /v exch def 1 1 v length 1 sub { /i exch def /x v i get def /j i def "
                   "{ j 0 eq { exit } if v j 1 sub get dup x le { pop exit } if v j 3 -1 roll put /j j 1 sub def } loop "
                   "v j x put } for } bind def "
                   "0 1 n 1 sub { a exch rand 10000 mod put } for a isort", 5},
    {"cvs", "/buf 30 string def 1 1 600000 { buf cvs pop } for 1 1 300000 { 0.5 mul buf cvs pop } for", 12},
    {"search", "/hay (the quick brown fox jumps over the lazy dog and keeps on running across the wide open "
               "field until the end) def 300000 { hay (field) search { pop pop pop } if } repeat "
               "300000 { hay (zebra) search pop pop } repeat", 27},
    {"search_long", "/hay 4000 string def 0 1 3999 { hay exch dup 7 mod 97 add put } for "
                    "hay 3990 (xyz) putinterval 100000 { hay (xyz) search { pop pop pop } if } repeat "
                    "100000 { hay (abq) search pop pop } repeat", 20},
    {"string_build", "/s 20000 string def /w (abcdefghij) def 400 { 0 1 1999 { s exch 10 mul w putinterval } for } repeat", 26},
    {"getinterval_putinterval", "/s 1000 string def /t 1000 string def "
                                "1500000 { t 300 s 100 500 getinterval putinterval } repeat "
                                "/a 1000 array def /b 1000 array def "
                                "300000 { b 500 a 10 200 getinterval putinterval } repeat", 7},
    // The million small arrays of its second half are never freed: four rounds keep about 250 MB.
    {"aload_astore", "/a 50 array def 0 1 49 { a exch dup put } for 900000 { a aload astore pop } repeat "
                     "1000000 { 1 2 3 3 array astore aload pop pop pop pop } repeat", 4},
    {"forall", "/a 1000 array def 0 1 999 { a exch dup put } for 0 2000 { a { add } forall } repeat pop "
               "/s 1000 string def 0 1000 { s { add } forall } repeat pop", 22},
    {"save_restore", "/d 10 dict def 300000 { save d /x 5 put 10 array pop restore } repeat", 3},
};

// 67108864 bytes. The sample is cut to this length and the filter programs compare their count
// with it.
constexpr size_t kDecoded = 64u << 20;

// Text-like bytes: words of a small vocabulary picked by a fixed generator, so that the
// compressing filters see data of a usual ratio (about 3 to 1).
std::string SampleData() {
  static const char* const kWords[] = {"the", "interpreter", "reads", "a", "stream", "of", "bytes", "through",
                                        "filter", "and", "each", "procedure", "dictionary", "name", "value",
                                        "0.5", "moveto", "lineto", "stroke", "1024", "showpage", "font"};
  std::string data;
  data.reserve(kDecoded);
  uint32_t x = 12345;
  while (data.size() < kDecoded) {
    // Unsigned arithmetic wraps at 32 bits, so the bytes are the same on every run. The first step
    // takes 12345 to 3554416254.
    x = x * 1103515245u + 12345u;
    // The word comes from the high bits because the low bits of such a generator repeat after a
    // short period. For 3554416254 the shift gives 54236, and 54236 mod 22 is 6: "bytes".
    data += kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
    data += ((x >> 8) & 15) == 0 ? '\n' : ' ';
  }
  // The last word usually overshoots; the cut makes the length exact, as the check in the filter
  // programs needs.
  data.resize(kDecoded);
  return data;
}

std::string Flate(const std::string& in) {
  // The worst-case size, so one call has room enough. compress2 then replaces it with the length
  // really used, to which the string is cut below.
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), 6) != Z_OK)
    return std::string();
  out.resize(size);
  return out;
}

std::string Hex(const std::string& in) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(in.size() * 2 + in.size() / 32 + 2);
  for (size_t i = 0; i < in.size(); i++) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    // A line holds 32 input bytes, that is 64 digits; the decoder skips the newlines.
    if (i % 32 == 31) out += '\n';
  }
  out += '>';
  return out;
}

std::string Ascii85(const std::string& in) {
  std::string out;
  size_t column = 0;
  // Breaks the line after 64 characters, counted across groups.
  auto put = [&](char c) {
    out += c;
    if (++column == 64) {
      out += '\n';
      column = 0;
    }
  };
  for (size_t i = 0; i < in.size(); i += 4) {
    size_t n = in.size() - i < 4 ? in.size() - i : 4;
    uint32_t v = 0;
    // A short last group is filled with zero bytes on the right.
    for (size_t k = 0; k < 4; k++) v = (v << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    // The short form stands for four zero bytes, so a partial group of zeros has to be written out
    // in digits.
    if (n == 4 && v == 0) {
      put('z');
      continue;
    }
    char group[5];
    // The remainders give the lowest digit first, hence the filling from the end.
    for (int k = 4; k >= 0; k--) {
      group[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    // n bytes need n + 1 digits. A lone "a" gives 0x61000000, whose first two digits are 31 and
    // 14: "@/".
    for (size_t k = 0; k < n + 1; k++) put(group[k]);
  }
  // Added without the line breaker, so that no newline can fall inside the marker.
  out += "~>";
  return out;
}

// LZW codes of 9 to 12 bits with the early change of the PostScript default, a Clear before the
// table fills, and the end-of-data code.
std::string Lzw(const std::string& in) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  int width = 9;
  // Packs codes from the high bit down. At most 7 bits wait between calls, so 12 more fit easily;
  // bits already written stay above them and are masked off.
  auto emit = [&](int code) {
    bits = (bits << width) | static_cast<uint32_t>(code);
    count += width;
    while (count >= 8) {
      out += static_cast<char>((bits >> (count - 8)) & 0xFF);
      count -= 8;
    }
  };
  std::vector<int> table(4096 * 256, -1);  // code of (prefix code, byte), -1 when absent
  // 0 to 255 are the single bytes, 256 is Clear and 257 is end of data.
  int next = 258;
  auto reset = [&]() {
    std::fill(table.begin(), table.end(), -1);
    next = 258;
    width = 9;
  };
  emit(256);
  if (in.empty()) {
    emit(257);
  } else {
    int w = static_cast<unsigned char>(in[0]);
    for (size_t i = 1; i < in.size(); i++) {
      int c = static_cast<unsigned char>(in[i]);
      // w is the code of the longest match so far. For "aaa" the codes are 256, 97, 258, 257: the
      // first pair becomes 258 and the second finds it.
      int& slot = table[static_cast<size_t>(w) * 256 + static_cast<size_t>(c)];
      if (slot >= 0) {
        w = slot;
        continue;
      }
      emit(w);
      slot = next++;
      // The decoder adds each entry one code later than this side. When next reaches 512 here, the
      // decoder stands at 511, which is where the early change widens the codes to 10 bits.
      if (next >= (1 << width) && width < 12) width++;
      if (next >= 4094) {
        // Clear must go out before the reset, while the width is still the one the decoder
        // expects.
        emit(256);
        reset();
      }
      w = c;
    }
    emit(w);
    // The decoder adds one more entry on reading the last code, though none is made here; next + 1
    // allows for it, so that the end code has the right width.
    if (next + 1 >= (1 << width) && width < 12) width++;
    emit(257);
  }
  // The last bits move to the top of their byte, with zeros below.
  if (count > 0) out += static_cast<char>((bits << (8 - count)) & 0xFF);
  return out;
}


// 60000 lines of numbers, names, strings with escapes, procedures and hexadecimal strings,
// `copies` times over (10: 44 MB).
std::string ScannerText(int copies) {
  std::string text;
  char line[256];
  // The copies are written out because a procedure under repeat would be scanned just once.
  for (int c = 0; c < copies; c++) {
    for (int i = 0; i < 60000; i++) {
      // The brackets gather all the tokens of a line into one array, so a single pop clears the
      // stack.
      snprintf(line, sizeof line,
               "[ %d %d.5 /name%d (string %d with \\(escapes\\)) { %d add /x%d exch } <4142%02x> ] pop\n", i, i,
               i % 500, i, i, i % 50, i % 256);
      text += line;
    }
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A readstring loop over the filter's decoded data, which the filter's data file gives, a few
// times over (the file stays in the page cache).
std::string FilterText(const std::string& folder, const std::string& filter) {
  // Made at the first call and shared by the later ones, so a run without filters never builds it.
  static const std::string sample = SampleData();
  std::string data = folder + "/" + filter + ".data";
  if (filter == "FlateDecode") WriteFile(data, Flate(sample));
  if (filter == "ASCIIHexDecode") WriteFile(data, Hex(sample));
  if (filter == "ASCII85Decode") WriteFile(data, Ascii85(sample));
  if (filter == "LZWDecode") WriteFile(data, Lzw(sample));
  int repeat = filter == "LZWDecode" ? 5 : filter == "ASCII85Decode" ? 10 : filter == "FlateDecode" ? 6 : 16;
  // Each round adds the length of the piece read before it tests for the end, so a short last
  // piece counts too. A wrong total executes an undefined name, which raises an error. The path
  // stands in a PostScript string as it is, so the folder name must hold no backslash or
  // unbalanced parenthesis.
  return "/buf 32768 string def " + std::to_string(repeat) + " { /f (" + data + ") (r) file /" + filter +
         " filter def 0 { f buf readstring exch length 3 -1 roll add exch not { exit } if } loop " +
         std::to_string(kDecoded) + " ne { wrong_decoded_length } if f closefile } repeat\n";
}

}  // namespace

std::vector<Program> KernelPrograms(const std::string& folder, bool filters) {
  std::vector<Program> list;
  auto add = [&](const std::string& name, const std::string& text) {
    std::string path = folder + "/" + name + ".ps";
    if (!fs::exists(path)) WriteFile(path, text);
    list.push_back({name, path});
  };
  add("startup", "");
  for (const Text& t : kTexts) {
    std::string body = t.body;
    add(t.name, t.repeat > 1 ? std::to_string(t.repeat) + " { " + body + " } repeat\n" : body + "\n");
  }
  // Tested here as well as in the name of economy: the text is not built when its file exists.
  if (!fs::exists(folder + "/scanner.ps")) WriteFile(folder + "/scanner.ps", ScannerText(10));
  list.push_back({"scanner", folder + "/scanner.ps"});
  if (filters) {
    for (const char* f : {"FlateDecode", "ASCIIHexDecode", "ASCII85Decode", "LZWDecode"}) {
      std::string path = folder + "/" + f + ".ps";
      // Writes the data file first, then the program. The test looks at the program alone, so
      // remove both to have the data made again.
      if (!fs::exists(path)) WriteFile(path, FilterText(folder, f));
      list.push_back({f, path});
    }
  }
  return list;
}

}  // namespace psbench
