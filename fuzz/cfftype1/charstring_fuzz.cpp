// Any bytes as a Type 2 charstring: glyph 1 of a CFF program made here whose local and global
// subroutines are the same bytes (so that calls recurse and fan out).  The first byte picks the
// mode.  The interpreter must stay within its bounds and every glyph must get a charstring.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cfftype1/cfftype1.h"

namespace {

// Most significant byte first: Big(258, 2) gives the bytes 1 and 2. n must not exceed 4, the width
// of v.
std::string Big(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// Lays out a CFF INDEX: a two-byte count, the offset size 4, one offset more than there are items,
// then the data. Offsets start at 1, so {"F"} gets the offsets 1 and 2 and takes 12 bytes.
std::string Index(const std::vector<std::string>& items) {
  std::string out = Big(static_cast<uint32_t>(items.size()), 2) + '\4';
  uint32_t off = 1;
  out += Big(off, 4);
  for (const std::string& it : items) out += Big(off += static_cast<uint32_t>(it.size()), 4);
  for (const std::string& it : items) out += it;
  return out;
}
// The long form takes five bytes for every value, so filling in an offset later never changes a
// length.
std::string Int(int32_t v) { return "\x1d" + Big(static_cast<uint32_t>(v), 4); }

std::string Program(const std::string& cs) {
  std::string header("\x01\x00\x04\x04", 4);
  std::string name = Index({"F"});
  std::string gsubrs = Index({cs, cs.substr(0, cs.size() / 2)});
  std::string charstrings = Index({std::string("\x0e"), cs, std::string("\x0e")});
  // Three operands of five bytes with one operator each make 18 bytes, whatever the last value is.
  // That length becomes the Subrs offset, counted from the start of this block, so the local
  // subroutines must follow it directly.
  std::string priv = Int(7) + "\x14" + Int(3) + "\x15" + Int(0) + "\x13";  // Subrs offset fixed below
  auto top = [&](int32_t csOff, int32_t privOff) {
    return Int(csOff) + "\x11" + Int(static_cast<int32_t>(priv.size())) + Int(privOff) + "\x12";
  };
  // Measured with zero offsets, since the real ones depend on this size.
  size_t topSize = Index({top(0, 0)}).size();
  // The 2 is the empty String INDEX, written as two zero bytes after the top dictionary.
  size_t csOff = header.size() + name.size() + topSize + 2 + gsubrs.size();
  size_t privOff = csOff + charstrings.size();
  priv = Int(7) + "\x14" + Int(3) + "\x15" + Int(static_cast<int32_t>(priv.size())) + "\x13";
  return header + name + Index({top(static_cast<int32_t>(csOff), static_cast<int32_t>(privOff))}) + std::string(2, '\0') +
         gsubrs + charstrings + priv + Index({cs, cs.substr(cs.size() / 2)});
}

void Sink(void*, const uint8_t*, size_t) {}
int Quiet(const char*, const char*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  CFF_SetMessageHook(Quiet);
  CFF_SetOutput(Sink, nullptr);
  std::string bytes = Program(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  CFFFont font{};
  CFF_Scan(&font, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  // The input fills only charstrings and subroutines, so the tables around them must scan the same
  // for every input.
  if (font.fontCount != 1 || font.fonts[0].charStrings.count != 3) std::abort();
  switch (data[0] % 3) {
    case 0: {
      CFF_to_T1_Charstrings(&font, 0);
      int n = 0;
      // Byte 14 is endchar, which must close each converted glyph.
      for (CFFCharStringNode* c = font.conv.charStrings; c; c = c->next, n++)
        if (c->length < 5 || c->bytes[c->length - 1] != 14) std::abort();
      if (n != 3) std::abort();
      CFF_Free_Hints(&font);
      break;
    }
    case 1:
      CFF_Scan_BBox(&font, 0, 1);
      break;
    default:
      CFF_Trace_Glyph(&font, 0, 1);
  }
  CFF_Free(&font);
  CFF_SetOutput(nullptr, nullptr);
  return 0;
}
