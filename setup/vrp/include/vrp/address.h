// Which addresses the package manager fetches from.
#pragma once

#include <string>

namespace vrp {

// 1 when the address may be fetched for a package: "http://" or "https://" with no blank or
// control character, and plain http only from a loopback host unless the package's SHA-256 is
// known.  Otherwise 0 with the error reported.
bool Address_Allowed(const std::string& url, bool haveSha256);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets and port).
bool Is_Loopback_Host(const std::string& url);

}  // namespace vrp
