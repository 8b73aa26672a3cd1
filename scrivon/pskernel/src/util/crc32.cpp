// CRC-32 with the reflected polynomial 0xEDB88320, eight bytes a step (slicing by eight).
#include <bit>
#include <cstring>

#include "pskernel/psutil.h"

static_assert(std::endian::native == std::endian::little, "the eight-byte step reads little-endian words");

namespace {

struct Tables {
  uint32_t t[8][256];
  Tables() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++)
      for (int k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

const Tables& CrcTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

uint32_t Update_CRC32(uint32_t crc, const uint8_t* bytes, uint32_t n) {
  if (!bytes) return 0;
  const Tables& T = CrcTables();
  uint32_t c = ~crc;
  while (n >= 8) {
    uint32_t lo, hi;
    memcpy(&lo, bytes, 4);
    memcpy(&hi, bytes + 4, 4);
    // The words are read in the machine's (little-endian) order, which is the order the reflected
    // register consumes bytes in.
    lo ^= c;
    c = T.t[7][lo & 0xFF] ^ T.t[6][(lo >> 8) & 0xFF] ^ T.t[5][(lo >> 16) & 0xFF] ^ T.t[4][lo >> 24] ^
        T.t[3][hi & 0xFF] ^ T.t[2][(hi >> 8) & 0xFF] ^ T.t[1][(hi >> 16) & 0xFF] ^ T.t[0][hi >> 24];
    bytes += 8;
    n -= 8;
  }
  while (n--) c = T.t[0][(c ^ *bytes++) & 0xFF] ^ (c >> 8);
  return ~c;
}
