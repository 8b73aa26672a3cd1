// Text search and character translation: findword, translatechars and translatechars+.
//
// Every read of a table or a source stays inside the object's length: a value that lies past the
// end of a table (the source value 0xFFFF against a table of 65535 units, the most a string can
// hold) is left as it is.  The operators that write into a string refuse one that may not be
// written.
#include <cstring>
#include <vector>

#include "sysops.h"

using namespace kops;

namespace {

constexpr int kByteTable = 256;
// A table this long maps 16-bit values, and makes a byte source be read as UTF-8.
constexpr int kUnicodeTable = 65535;

int Rangecheck() { return Err(PS_Errors.rangecheck); }
int Access() { return Err(PS_Errors.invalidaccess); }

}  // namespace

// string int table -> start end bool
int KOp_findword(PSExecFrame*, const PSObject*) {
  const PSObject* text = Top(2);
  const PSObject* table = Top(0);
  if ((text->tag | table->tag) & PS_NOREAD) return Access();
  if (table->length != kByteTable) return Rangecheck();
  const uint8_t* s = text->value.bytes;
  const uint8_t* word = table->value.bytes;
  int n = text->length;
  int p = Top(1)->value.i < 0 ? 0 : Top(1)->value.i;
  int start, end;
  bool inWord = false;
  // One past the last word character before `before` (0 when there is none).
  auto afterLastWord = [&](int before) {
    int i = before;
    while (i > 0 && !word[s[i - 1]]) i--;
    return i;
  };
  if (p >= n) {
    start = afterLastWord(n);
    end = n;
  } else if (word[s[p]]) {
    inWord = true;
    start = p;
    while (start > 0 && word[s[start - 1]]) start--;
    end = p + 1;
    while (end < n && word[s[end]]) end++;
  } else {
    start = afterLastWord(p);
    end = p + 1;
    while (end < n && !word[s[end]]) end++;
  }
  *Top(2) = PS_makeint(start);
  *Top(1) = PS_makeint(end);
  *Top(0) = PS_makebool(inWord);
  return 0;
}

// string table -> string, rewritten in place
int KOp_translatechars(PSExecFrame*, const PSObject*) {
  PSObject* s = Top(1);
  const PSObject* table = Top(0);
  if (s->tag & PS_NOWRITE) return Access();
  if ((s->tag | table->tag) & PS_NOREAD) return Access();
  bool bytes = Type(table) == PS_STRING;
  if (bytes ? table->length != kByteTable : table->length < kByteTable) return Rangecheck();
  // A copy, since the table may be (a part of) the string being rewritten.
  uint8_t map[kByteTable];
  for (int b = 0; b < kByteTable; b++)
    map[b] = bytes ? table->value.bytes[b] : static_cast<uint8_t>(table->value.units[b] & 0xFF);
  for (int i = 0; i < s->length; i++) s->value.bytes[i] = map[s->value.bytes[i]];
  PS_VStackCount--;
  return 0;
}

namespace {

// The lead byte's count of continuation bytes, and the offset that the shifted sum carries.
struct Utf8Lead {
  int more;
  uint32_t offset;
};
Utf8Lead LeadOf(uint8_t b) {
  if (b < 192) return {0, 0};
  if (b < 224) return {1, 0x3080u};
  if (b < 240) return {2, 0xE2080u};
  if (b < 248) return {3, 0x3C82080u};
  if (b < 252) return {4, 0xFA082080u};
  return {5, 0x82082080u};
}

// The next source item: a byte, a unit's low byte, a unit, or a UTF-8 sequence's value kept to 16
// bits.  A sequence cut by the end of the source is its lead byte alone.
uint32_t NextItem(const std::vector<uint16_t>& src, bool unicodeSrc, bool utf8, size_t* at) {
  uint16_t first = src[(*at)++];
  if (unicodeSrc) return utf8 ? first : (first & 0xFFu);
  if (!utf8) return first;
  Utf8Lead lead = LeadOf(static_cast<uint8_t>(first));
  if (lead.more == 0 || *at + lead.more > src.size()) return first;
  uint32_t v = first;
  for (int k = 0; k < lead.more; k++) v = (v << 6) + src[(*at)++];  // wraps for the longest forms
  return (v - lead.offset) & 0xFFFFu;
}

// The UTF-8 form of a 16-bit value: 1, 2 or 3 bytes.
int EncodeUtf8(uint32_t v, uint8_t out[3]) {
  if (v < 0x80) {
    out[0] = static_cast<uint8_t>(v);
    return 1;
  }
  if (v < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (v >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    return 2;
  }
  out[0] = static_cast<uint8_t>(0xE0 | (v >> 12));
  out[1] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | (v & 0x3F));
  return 3;
}

}  // namespace

// dst src table -> dst'
int KOp_translatechars_plus(PSExecFrame*, const PSObject*) {
  PSObject dst = *Top(2);
  const PSObject* src = Top(1);
  const PSObject* table = Top(0);
  bool intTable = Type(table) == PS_INTEGER;
  if (dst.tag & PS_NOWRITE) return Access();
  if ((src->tag | (intTable ? 0 : table->tag)) & PS_NOREAD) return Access();
  int tableLength = intTable ? 0 : table->length;
  if (!intTable && tableLength != kByteTable && tableLength < kUnicodeTable) return Rangecheck();
  uint32_t flags = intTable ? static_cast<uint32_t>(table->value.i) : 0;
  bool unicodeTable = !intTable && Type(table) == PS_UNICODESTRING;
  bool utf8In = intTable ? (flags & 2) != 0 : tableLength >= kUnicodeTable;
  bool unicodeOut = intTable ? (flags & 1) != 0 : unicodeTable;
  bool unicodeSrc = Type(src) == PS_UNICODESTRING;
  bool unicodeDst = Type(&dst) == PS_UNICODESTRING;

  // The source and table are copied first: either may share its bytes with the destination.
  std::vector<uint16_t> items(src->length);
  for (size_t i = 0; i < items.size(); i++) items[i] = unicodeSrc ? src->value.units[i] : src->value.bytes[i];
  std::vector<uint16_t> map(static_cast<size_t>(tableLength));
  for (size_t i = 0; i < map.size(); i++) map[i] = unicodeTable ? table->value.units[i] : table->value.bytes[i];
  auto mapped = [&](uint32_t v) { return v < map.size() ? map[v] : v; };

  size_t at = 0;
  int written = 0;
  const int room = dst.length;
  while (at < items.size()) {
    uint32_t v = NextItem(items, unicodeSrc, utf8In, &at);
    if (!intTable) v = mapped(v);
    if (unicodeOut && !unicodeDst) {
      uint8_t bytes[3];
      int n = EncodeUtf8(v, bytes);
      if (written + n > room) break;
      memcpy(dst.value.bytes + written, bytes, static_cast<size_t>(n));
      written += n;
      continue;
    }
    if (written >= room) break;
    if (unicodeDst)
      dst.value.units[written++] = static_cast<uint16_t>(v);
    else
      dst.value.bytes[written++] = static_cast<uint8_t>(v);
  }
  dst.length = static_cast<uint16_t>(written);
  PS_VStackCount -= 2;
  *Top(0) = dst;
  return 0;
}
