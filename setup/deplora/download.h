// Fetching package archives with an outside program (wget or curl), judged only by the file it
// leaves: its size, CRC-32 and, when the index gives it, SHA-256.
#pragma once

#include <cstdint>
#include <string>

#include "vrp/address.h"

namespace deplora {

// The address rules live in the library (vrp/address.h).
using vrp::Address_Allowed;
using vrp::Is_Loopback_Host;

// Runs the download program; 1 when none was found, else 0 with the CRC of the file it left.
int Run_Downloader(const std::string& url, const std::string& file, int32_t size, uint32_t* crc);

// Makes the library's package downloads run the download program.
void Use_Program_Downloader();

}  // namespace deplora
