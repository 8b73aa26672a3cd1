// Any bytes as the console's arguments (split at NUL bytes): the joined line split again by the C
// run-time's rules gives every argument back, as long as the arguments are words the join can
// carry (not empty, no tab or control byte, a program without a double quote, the command not
// beginning with "-").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) args.emplace_back();
    else args.back() += static_cast<char>(data[i]);
  }
  for (const std::string& a : args) {
    if (a.empty() || platform::HasControlCharacter(a) || a.find('\t') != std::string::npos) return 0;
  }
  if (args[0][0] == '-' || args[0].find('"') != std::string::npos) return 0;
  std::string line = console::Console_CommandLine(args);
  std::vector<std::string> back;
  std::string error;
  if (!platform::SplitCommandLine(line, back, error) || back != args) abort();
  return 0;
}
