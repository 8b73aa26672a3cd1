// Any bytes as standard input of the executive: the completeness check ends, and a complete text
// stays complete when a complete line follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "strandel/strandel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (strandel::StatementComplete(text) && text.find_first_of("%(<{") == std::string::npos &&
      !strandel::StatementComplete(text + "\n1 2 add\n"))
    abort();
  return 0;
}
