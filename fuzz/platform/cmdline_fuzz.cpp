// The command-line splitter on any bytes: a line is refused exactly when it holds a control
// character other than tab, and what JoinCommandLine makes of a list of words splits back into
// those very words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace {

bool Refused(std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 32 && c != '\t') || u == 127) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (bool cut : {false, true}) {
    platform::CommandLine parsed;
    std::string error;
    if (platform::ParseCommandLine(text, cut, parsed, error) == Refused(text)) abort();
  }

  // The input as a list of words, split at zero bytes.
  std::vector<std::string> words(1);
  for (char c : text) {
    if (c == 0) words.emplace_back();
    else words.back() += c;
  }
  for (const std::string& w : words)
    if (Refused(w)) return 0;  // such words cannot be written in a line at all
  // The program's rule has no escape for a double quote, and an empty program is no program.
  if (words[0].empty() || words[0].find('"') != std::string::npos) return 0;
  std::string line = platform::JoinCommandLine(words);
  for (bool cut : {false, true}) {
    platform::CommandLine back;
    std::string error;
    if (!platform::ParseCommandLine(line, cut, back, error)) abort();
    if (back.argv != words || back.hasInput || back.unterminatedProgram) abort();
  }
  return 0;
}
