// Making the marked packages' archives available: a copy in the distribution root that matches
// the index, or a download from the index's bases (the next older base after a failure, each
// once per package), judged by size, CRC-32 and, when the index gives it, SHA-256.
#pragma once

#include <cstdint>
#include <string>

namespace vrp {

// Fetches `url` into `file`: 0 when it ran (the file is judged afterwards, `crc` holding the
// CRC-32 of its bytes), 1 when no downloader is at hand.  `haveSha256`: the index gives the
// package's SHA-256 (the address rules of vrp/address.h).
using Package_Fetcher = int (*)(const std::string& url, const std::string& file, int32_t size, bool haveSha256,
                                uint32_t* crc);
void Set_Package_Fetcher(Package_Fetcher fetcher);

// The marked packages' archives: a positive count when every archive needed is at hand, 0 when
// nothing needs installing, -1 after a failure (the error count has risen).
int Download_Marked_Packages();

// The folder downloads go to ("<user cache>/varnel", made 0700 and the user's own); empty when
// it cannot be made safely.
std::string Download_Folder();

}  // namespace vrp
