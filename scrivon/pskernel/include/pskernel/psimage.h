// Start-up images: compiled, enciphered PostScript programs (".VM" files).
//
// An image is read through three layers: a deciphering stream (IDEA in ECB blocks), the
// LZWDecode filter and the token image, whose code stream the scanner reads in its binary token
// mode.  The cipher only keeps the images from casual reading; the image carries its own check
// (magic, version, length and CRC-32 inside the cipher), so a wrong key or a damaged image is
// refused before any of it runs.
#pragma once

#include <cstdint>

#include "pskernel/psfile.h"

extern "C" {

// Loads and runs one image with the key (eight 16-bit words); tokenmode 1 for a token image, 0
// when the deciphered, decompressed bytes are PostScript text.  0 or an error id.
int VMLoad(const char* path, const uint16_t* key, int tokenmode);

// The key of an operator set's image, built from the text of its start-up name.
void VM_KeyFromName(const char* name, uint16_t key[8]);

}  // extern "C"
