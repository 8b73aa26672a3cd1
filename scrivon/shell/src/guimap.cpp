// The GUI text mappings between script strings and control texts.
#include "shell/guimap.h"

#include <cstring>

// Turns script strings into control texts and control texts back into script strings.
// Make_ControlString goes inward, choosing its conversion by the mode unit of GuiInputMapping;
// Put_ControlString goes outward by the mode unit of GuiOutputMapping and fills the caller's
// buffer. Wide strings pass through as 16-bit units and ignore the mode. Both ways share the UTF-8
// helpers, which replace what they cannot convert and do not fail. The two tables are global
// state, so a change to them affects the next conversion.
GuiMappingTable GuiInputMapping;
GuiMappingTable GuiOutputMapping;

// Every entry maps to itself, so switching to mode 1 or 3 without filling a table keeps byte
// values: 0x41 still gives 0x41.
void Reset_GuiMappings() {
  for (GuiMappingTable* t : {&GuiInputMapping, &GuiOutputMapping}) {
    for (int i = 0; i < GUIMAP_ENTRIES; i++) t->units[i] = static_cast<uint16_t>(i);
    t->units[GUIMAP_MODE] = 0;
    t->units[GUIMAP_MODE + 1] = 0;
  }
}

namespace {

// Length of a well-formed UTF-8 sequence at p (n bytes left) and its code point; 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8Sequence(const uint8_t* p, size_t n, char32_t& c) {
  // The caller must have at least one byte left, since p[0] is read before n is looked at.
  uint8_t b = p[0];
  if (b < 0x80) {
    c = b;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is refused before its missing bytes are read.
  if (n < len) return 0;
  for (size_t i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // min catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to 0xD800 and
  // falls to the surrogate test.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

void AppendUnit32(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600 here; its upper ten bits 0x3D give D83D and its lower ten 0x200 give
    // DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// UTF-8 of one character of text at i; the units it took in `used`.  An unpaired surrogate
// becomes U+FFFD.
std::string CharUtf8(const std::u16string& text, size_t i, size_t& used) {
  char32_t c = text[i];
  used = 1;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    // The reverse of AppendUnit32: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    used = 2;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    c = 0xFFFD;
  }
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

// Strict UTF-8 (mode 2): a byte that starts no sequence becomes U+FFFD.
std::u16string FromUtf8(const uint8_t* bytes, size_t length, bool latin1Fallback) {
  std::u16string out;
  // No sequence yields more units than it has bytes (four bytes give two units), so length is
  // enough room.
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    char32_t c;
    size_t n = Utf8Sequence(bytes + i, length - i, c);
    if (n == 0) {
      // Only one byte is skipped, so decoding picks up again at the next one. With the fallback,
      // E9 61 becomes U+00E9 and then 'a'; without it, U+FFFD and then 'a'.
      AppendUnit32(out, latin1Fallback ? bytes[i] : 0xFFFD);
      i++;
    } else {
      AppendUnit32(out, c);
      i += n;
    }
  }
  return out;
}

// Writes whole characters' UTF-8 while they fit into capacity - 1 bytes; the bytes written.
int PutUtf8(const std::u16string& text, uint8_t* out, size_t capacity) {
  // capacity must be at least 1, or the subtraction wraps round; Put_ControlString returns early
  // for 0.
  size_t room = capacity - 1, w = 0;
  for (size_t i = 0; i < text.size();) {
    size_t used;
    std::string s = CharUtf8(text, i, used);
    // Stops at the first character that does not fit, even if a later, shorter one would, so the
    // output is always a start of the text.
    if (w + s.size() > room) break;
    memcpy(out + w, s.data(), s.size());
    w += s.size();
    i += used;
  }
  out[w] = 0;
  return static_cast<int>(w);
}

}  // namespace

std::u16string LocalToControl(const uint8_t* bytes, size_t length) { return FromUtf8(bytes, length, true); }

std::string ControlToLocal(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t used;
    out += CharUtf8(text, i, used);
    i += used;
  }
  return out;
}

std::u16string Make_ControlString(const void* data, size_t length, int wide) {
  // In the wide form length counts 16-bit units, otherwise bytes.
  if (wide) {
    // Copied byte-wise: the units need not lie on an even address.
    std::u16string text(length, u'\0');
    if (length) memcpy(text.data(), data, length * sizeof(char16_t));
    return text;
  }
  const uint8_t* b = static_cast<const uint8_t*>(data);
  int mode = GuiInputMapping.units[GUIMAP_MODE];
  // A byte order mark overrides modes 0, 1 and 3. In mode 2 it is not looked for, and FF and FE
  // each decode to U+FFFD.
  if (mode != 2 && length >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    bool little = b[0] == 0xFF;
    std::u16string out;
    // Leaves out the mark and ignores an odd last byte: 7 bytes give 7 / 2 - 1 = 2 units.
    size_t n = length / 2 - 1;
    out.reserve(n);
    for (size_t k = 0; k < n; k++) {
      const uint8_t* p = b + 2 + 2 * k;
      out.push_back(static_cast<char16_t>(little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]));
    }
    return out;
  }
  switch (mode) {
    case 0:
      return LocalToControl(b, length);
    case 1: {
      std::string mapped(length, '\0');
      // Mode 1 exchanges bytes before decoding, so the table's results are themselves read as
      // UTF-8 with the single-byte fallback.
      for (size_t i = 0; i < length; i++) mapped[i] = static_cast<char>(GuiInputMapping.units[b[i]] & 0xFF);
      return LocalToControl(reinterpret_cast<const uint8_t*>(mapped.data()), length);
    }
    case 2:
      return FromUtf8(b, length, false);
    case 3: {
      std::u16string out(length, u'\0');
      // Mode 3 takes no UTF-8 at all: each byte selects one whole unit, so text and input have
      // equal lengths.
      for (size_t i = 0; i < length; i++) out[i] = static_cast<char16_t>(GuiInputMapping.units[b[i]]);
      return out;
    }
    default:
      return std::u16string();
  }
}

int Put_ControlString(const std::u16string& text, void* buffer, size_t capacity, int wide) {
  if (capacity == 0) return 0;
  if (wide) {
    char16_t* out = static_cast<char16_t*>(buffer);
    // capacity includes the closing zero and counts units here: a capacity of 10 holds at most 9
    // units of text.
    size_t k = text.size() < capacity - 1 ? text.size() : capacity - 1;
    // A surrogate pair is not cut in half.
    if (k > 0 && k < text.size() && text[k - 1] >= 0xD800 && text[k - 1] <= 0xDBFF) k--;
    memcpy(out, text.data(), k * sizeof(char16_t));
    out[k] = 0;
    return static_cast<int>(k);
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int mode = GuiOutputMapping.units[GUIMAP_MODE];
  switch (mode) {
    case 0:
    case 2:
      return PutUtf8(text, out, capacity);
    case 1: {
      int n = PutUtf8(text, out, capacity);
      for (int i = 0; i < n; i++) out[i] = static_cast<uint8_t>(GuiInputMapping.units[out[i]] & 0xFF);
      return n;
    }
    case 3: {
      size_t k = text.size() < capacity - 1 ? text.size() : capacity - 1;
      for (size_t i = 0; i < k; i++) {
        int found = -1;
        // Looks the table up backwards. If several bytes map to the same unit, the lowest byte
        // wins. The search runs per unit, so a surrogate pair with neither half in the table comes
        // out as two asterisks.
        for (int b = 0; b < GUIMAP_ENTRIES && found < 0; b++)
          if (GuiOutputMapping.units[b] == text[i]) found = b;
        out[i] = static_cast<uint8_t>(found < 0 ? '*' : found);
      }
      out[k] = 0;
      return static_cast<int>(k);
    }
    default:
      return 0;
  }
}
