/*
 * Decodes and builds frames of one kind byte, a four-byte payload length with the low byte first,
 * and the payload. ParseMessage checks kind and length before the payload is complete, so a bad
 * header is refused without waiting for more bytes.
 */
#include "protocol.h"

#include <cstring>

namespace quelt {

long ParseMessage(const uint8_t* bytes, size_t size, Message& out) {
  if (size < 5) return size && !strchr("EOLUCWXQ", static_cast<char>(bytes[0])) ? -1 : 0;
  char kind = static_cast<char>(bytes[0]);
  uint32_t n = bytes[1] | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]} << 16 | uint32_t{bytes[4]} << 24;
  switch (kind) {
    case 'E':
    case 'O':
      if (n == 0 || n >= kNameMax) return -1;
      break;
    // A four-byte stream number stands before the name: n = 9 leaves a name of 5 bytes.
    case 'W':
      if (n <= 4 || n - 4 >= kNameMax) return -1;
      break;
    case 'L':
    case 'C':
    case 'X':
    case 'Q':
      if (n != 4) return -1;
      break;
    case 'U':
      if (n != 12) return -1;
      break;
    default:
      return -1;
  }
  // size is at least 5 here, so the subtraction cannot wrap.
  if (size - 5 < n) return 0;
  out = Message{};
  out.kind = kind;
  if (kind == 'E' || kind == 'O' || kind == 'W') {
    size_t skip = kind == 'W' ? 4 : 0;
    if (skip) memcpy(&out.stream, bytes + 5, 4);
    out.name.assign(reinterpret_cast<const char*>(bytes + 5 + skip), n - skip);
    if (out.name.find('\0') != std::string::npos) return -1;
  } else {
    memcpy(&out.stream, bytes + 5, 4);
    if (kind == 'U') memcpy(&out.dviSize, bytes + 9, 8);
  }
  return static_cast<long>(5 + n);
}

long ParseHello(const uint8_t* bytes, size_t size, int32_t& pid) {
  if (size >= 1 && bytes[0] != 'H') return -1;
  if (size < 5) return 0;
  uint32_t n = bytes[1] | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]} << 16 | uint32_t{bytes[4]} << 24;
  if (n != 4) return -1;
  if (size < 9) return 0;
  uint32_t id;
  memcpy(&id, bytes + 5, 4);
  // The upper bound keeps the cast below from making the id negative.
  if (id < 2 || id > INT32_MAX) return -1;
  pid = static_cast<int32_t>(id);
  return 9;
}

std::string Frame(char kind, const void* payload, uint32_t length) {
  std::string out(5 + length, '\0');
  out[0] = kind;
  // A length of 258 goes out as 02 01 00 00.
  for (int i = 0; i < 4; i++) out[1 + i] = static_cast<char>(length >> (8 * i));
  if (length) memcpy(&out[5], payload, length);
  return out;
}

}  // namespace quelt
