// PDF syntax from the input's bytes through the string rewriting that encrypted output applies to
// annotation entries a document or a prolog procedure made: every string found is replaced by its
// hexadecimal form, and doing that again must change nothing (each string read back whole, with
// the same bytes), with the text outside strings kept.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdfwrite/pdfcrypt.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char b : bytes) out += digits[b >> 4], out += digits[b & 15];
  return out + ">";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t strings = 0;
  std::string once = PDF_MapStrings(text, [&](const std::string& b) {
    strings++;
    return Hex(b);
  });
  size_t again = 0;
  std::string twice = PDF_MapStrings(once, [&](const std::string& b) {
    again++;
    return Hex(b);
  });
  if (twice != once || again != strings) abort();
  return 0;
}
