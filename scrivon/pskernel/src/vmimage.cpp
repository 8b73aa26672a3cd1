// Start-up images.
#include "pskernel/psimage.h"

#include <cstring>

#include "pskernel/pskernel.h"

int VMLoad(const char*, const uint16_t*, int) { return static_cast<int>(PS_Errors.unregistered); }

void VM_KeyFromName(const char* name, uint16_t key[8]) {
  memset(key, 0, 8 * sizeof(uint16_t));
  for (int i = 0; name && name[i]; i++) key[i % 8] = static_cast<uint16_t>(key[i % 8] * 31 + static_cast<uint8_t>(name[i]));
}
