// The key that names the shared objects of one installation, and the MD5 digest it is made from.
//
// Every process of one installation (the library and the programs that link no suite library,
// such as the package manager) must agree on the key, so it is made in one place: the path is
// lower-cased, '\' becomes '/', the text is cut at its first "/bin/" (so the programs' folder and
// any folder below it give the installation's key), and the MD5 digest of what remains is read
// as four big-endian words, each written as six base-36 digits (0-9, A-Z), least significant
// first: 24 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// MD5 message digest (RFC 1321) of `length` bytes.
void Md5(const void* data, size_t length, uint8_t digest[16]);

// The installation key of a path inside the installation (normally the library's own path).
std::string CacheKey(const std::string& path);

}  // namespace platform
