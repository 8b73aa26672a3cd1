// UTF-8 and UTF-16, number text in the C locale, and paths relative to the document folder.
#include <charconv>
#include <cstring>
#include <string>

#include "pskernel/psutil.h"

// Converts text between UTF-8 and 16-bit units, prints numbers, and compares paths without regard
// to ASCII case or slash direction. The converters and Format_G write into a caller's buffer, cut
// what doesn't fit, end with a zero and return the length without it. The path functions share
// TeX_DocumentDir, which is joined to names as it stands and so must end in its own separator.
char TeX_DocumentDir[PS_PATH_SIZE];

namespace {

// Continuation bytes that follow each lead byte, and what the summed bytes carry beyond the value.
int Trailing(uint8_t lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// Lead and continuation marks are summed along with the value and taken off at once. For C3 A9 the
// sum is 0x30C0 + 0xA9 = 0x3169, and less 0x3080 that is 0xE9.
constexpr uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u};

// a-z without case, '/' equal to '\\', and optionally the no-break space equal to a blank.
int Fold(unsigned char c, bool blanks) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c == '\\') return '/';
  if (blanks && c == 160) return ' ';
  return c;
}

}  // namespace

int UTF8_to_Unicode(const uint8_t* src, int n, uint16_t* dst, int max) {
  if (!dst || max <= 0) return 0;
  int out = 0;
  int i = 0;
  // One unit stays free for the closing zero; with max 1 the result is just that zero.
  while (i < n && out < max - 1) {
    int extra = Trailing(src[i]);
    if (i + extra >= n) {
      dst[out++] = 0xFFFD;  // a sequence cut by the end of the input
      break;
    }
    uint32_t value = 0;
    for (int k = 0; k <= extra; k++) {
      value += src[i++];
      if (k < extra) value <<= 6;
    }
    value -= kOffsets[extra];
    dst[out++] = static_cast<uint16_t>(value);
  }
  dst[out] = 0;
  return out;
}

int Unicode_to_UTF8(const uint16_t* src, int n, uint8_t* dst, int max) {
  if (!dst || max <= 0) return 0;
  int out = 0;
  for (int i = 0; i < n; i++) {
    uint16_t u = src[i];
    int length = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    // Stops before a character that would not fit whole with the closing zero, so no sequence is
    // cut in half.
    if (out + length + 1 > max) break;
    if (length == 1) {
      dst[out++] = static_cast<uint8_t>(u);
    } else if (length == 2) {
      dst[out++] = static_cast<uint8_t>(0xC0 | (u >> 6));
      dst[out++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else {
      dst[out++] = static_cast<uint8_t>(0xE0 | (u >> 12));
      dst[out++] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      dst[out++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    }
  }
  dst[out] = 0;
  return out;
}

int Format_G(char* buffer, int size, double value) {
  if (!buffer || size <= 0) return 0;
  char text[64];
  // Six significant digits, as %g prints them, but independent of the locale: 1234567 becomes
  // 1.23457e+06.
  std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, 6);
  size_t n = static_cast<size_t>(r.ptr - text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buffer, text, n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

const char* Relative_Path(const char* path) {
  if (!path) return path;
  size_t i = 0;
  for (; TeX_DocumentDir[i]; i++) {
    // A path shorter than the folder fails here at its closing zero, so the loop can't run past
    // its end.
    if (Fold(static_cast<unsigned char>(path[i]), false) != Fold(static_cast<unsigned char>(TeX_DocumentDir[i]), false))
      return path;
  }
  // An empty folder, or a path equal to the folder, gives the whole path back. Otherwise the
  // result points into path, so it lives no longer than path does.
  return (i > 0 && path[i]) ? path + i : path;
}

int Is_Absolute_Path(const char* path) {
  if (!path) return 0;
  unsigned char c = static_cast<unsigned char>(path[0]);
  if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':') return 1;
  if (c == '/') return 1;
  if (c == '\\' && path[1] == '\\') return 1;
  return 0;
}

int Compare_Path(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  if (!*a) return *b ? -1 : 0;
  // Declared outside the block because b points into it during the comparison below.
  std::string joined;
  if (!Is_Absolute_Path(b) && b[0] != '*') {
    joined = std::string(TeX_DocumentDir) + b;
    b = joined.c_str();
  }
  for (size_t i = 0;; i++) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (!x && !y) return 0;
    // Either string ending first gives -1, so the result tells equal from different but is no
    // sorting order.
    if (!x || !y) return -1;
    if (Fold(x, true) != Fold(y, true)) return 1;
  }
}
