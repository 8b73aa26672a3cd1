// Brace expansion, path lists and path matching over arbitrary texts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "tns.h"

// One input drives all the checks: the whole text goes to expansion and splitting, whose result
// counts are bounded, then its two halves go to the matchers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Attach();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the library sees C strings
  std::vector<std::string> out = tns::BraceExpand(text.c_str());
  // Even an empty text must expand to at least one result.
  if (out.empty() || out.size() > static_cast<size_t>(tns::kMaxBraceResults)) abort();
  if (tns::SplitPath(text.c_str()).size() > static_cast<size_t>(tns::kMaxDirectories)) abort();
  // With an odd length the pattern gets the extra byte: 5 bytes split into 2 and 3.
  size_t half = text.size() / 2;
  std::string path = text.substr(0, half), pattern = text.substr(half);
  // The answers are ignored, so these calls only have to return; swapping the arguments tries each
  // half as the pattern.
  tns::PathMatch(path.c_str(), pattern.c_str());
  tns::PathMatch(pattern.c_str(), path.c_str());
  tns::RootCovers(path.c_str(), pattern.c_str());
  return 0;
}
