/*
 * Computes CRC-32 through zlib, in pieces of at most 1 GiB because its length argument may be
 * narrower than size_t, and formats the value as two hexadecimal halves.
 */
#include "vrp/crc.h"

#include <zlib.h>

#include <cstdio>

namespace vrp {

uint32_t CRC32_Update(uint32_t crc, const void* bytes, size_t count) {
  if (!bytes) return 0;
  const auto* p = static_cast<const Bytef*>(bytes);
  uLong value = crc;
  while (count > 0) {
    uInt piece = count > (1u << 30) ? (1u << 30) : static_cast<uInt>(count);
    value = crc32(value, p, piece);
    p += piece;
    count -= piece;
  }
  return static_cast<uint32_t>(value);
}

// Neither half is zero-padded: 0x0012000A gives "12-a".
void Format_Index_CRC(uint32_t crc, char out[16]) { snprintf(out, 16, "%x-%x", crc >> 16, crc & 0xFFFF); }

}  // namespace vrp
