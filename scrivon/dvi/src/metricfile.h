// Reading a metric file whole, and a bounded big-endian cursor over its bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dvi {

// The file's bytes, at most limit of them: false when it cannot be opened or is larger.
bool ReadMetricFile(const char* path, std::vector<uint8_t>& bytes, size_t limit);
// The same for a file the document named (its fonts): the path is judged against the folders
// the document's PostScript may read and opened as judged (no link swapped in since); false,
// with a message, when it lies outside them.
bool ReadFontFile(const char* path, std::vector<uint8_t>& bytes, size_t limit);

// Reads past the end set `bad` and give 0; nothing reads outside [data, data + size).
struct ByteCursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool bad = false;

  size_t Left() const { return at < size ? size - at : 0; }
  uint32_t Unsigned(int n) {
    if (n < 1 || Left() < static_cast<size_t>(n)) {
      bad = true;
      at = size;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | data[at++];
    return v;
  }
  int32_t Signed(int n) {
    uint32_t v = Unsigned(n);
    if (n < 4 && n > 0 && (v >> (8 * n - 1)) & 1) v |= ~0u << (8 * n);
    return static_cast<int32_t>(v);
  }
  void Skip(size_t n) {
    if (Left() < n) {
      bad = true;
      at = size;
    } else {
      at += n;
    }
  }
};

// The path of a metric file of that format ("tfm", "vf", "ovf") and font name through the pool's
// search, or null.  The text is the search's buffer: copy it before the next search.
const char* FindMetricFile(const char* format, const char* name);

// Log helpers: prefix and text joined through PS_message.
void Log(const char* prefix, const std::string& text);

}  // namespace dvi
