// Any bytes as a command line of system: refused with a reason or split within the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "strandel/strandel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  strandel::SystemCommand command;
  std::string error;
  if (!strandel::PrepareSystemCommand(line, command, error)) {
    if (error.empty()) abort();
    return 0;
  }
  if (command.argv.empty() || command.argv.size() > strandel::kMaxSystemArguments) abort();
  if (command.argv[0].empty() || command.argv[0].size() > strandel::kMaxProgramPath) abort();
  if (command.argv[0].find('\\') != std::string::npos) abort();
  return 0;
}
