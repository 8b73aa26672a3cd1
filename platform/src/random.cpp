/*
 * Fills a buffer from the kernel's random source, retrying interrupted calls; returns 1 when full,
 * or zeroes the buffer and returns 0.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern "C" int Random_Bytes(void* out, size_t n) {
  auto* bytes = static_cast<uint8_t*>(out);
  size_t filled = 0;
  while (filled < n) {
    ssize_t got = getrandom(bytes + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      memset(out, 0, n);
      return 0;
    }
    filled += static_cast<size_t>(got);
  }
  return 1;
}
