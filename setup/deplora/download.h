// Fetching package archives with an outside program (wget or curl), judged only by the file it
// leaves: its size, CRC-32 and, when the index gives it, SHA-256.
#pragma once

#include <cstdint>
#include <string>

namespace deplora {

// 1 when the address may be fetched for a package: "http://" or "https://" with no blank or
// control character, and plain http only from a loopback host unless the package's SHA-256 is
// known.  Otherwise 0 with the error reported.
bool Address_Allowed(const std::string& url, bool haveSha256);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets and port).
bool Is_Loopback_Host(const std::string& url);

// Runs the download program; 1 when none was found, else 0 with the CRC of the file it left.
int Run_Downloader(const std::string& url, const std::string& file, int32_t size, uint32_t* crc);

// The marked packages' archives: a positive count when every archive needed is at hand, 0 when
// nothing needs installing, -1 after a failure (the error count has risen).
int Download_Marked_Packages();

// The folder downloads go to ("<user cache>/varnel", made 0700 and the user's own); empty when
// it cannot be made safely.
std::string Download_Folder();

}  // namespace deplora
