// Unpredictable bytes from the kernel's random source, for keys, salts and identifiers.
#pragma once

#include <cstddef>

extern "C" {
// Fills n bytes from getrandom(2), waiting until the source is seeded and retrying after
// interrupted or short reads.  1 when all n bytes were filled, 0 when the kernel refused (then
// out is left zeroed: never use it as a key).
int Random_Bytes(void* out, size_t n);
}
