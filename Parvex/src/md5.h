// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tns {

void Md5(const void* data, size_t length, uint8_t digest[16]);

}
