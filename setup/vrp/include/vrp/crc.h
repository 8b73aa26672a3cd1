// CRC-32 of the package manager: the IEEE 802.3 form that zlib's crc32 computes (reflected,
// preset to all ones, complemented at the end).  A running value starts at 0 and may be carried
// from call to call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrp {

// The running CRC after `count` more bytes; 0 when `bytes` is null (a fresh start).
uint32_t CRC32_Update(uint32_t crc, const void* bytes, size_t count);

// "%x-%x": the high and the low 16 bits in hexadecimal, as the package index writes a CRC.
void Format_Index_CRC(uint32_t crc, char out[16]);

}  // namespace vrp
