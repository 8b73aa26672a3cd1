// Variable expansion: the input's first lines are the [common] section (NAME=value), its last
// line the text to expand, its first byte the output size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "tns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int outSize = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t last = text.find_last_of('\n');
  std::string variables = last == std::string::npos ? std::string() : text.substr(0, last);
  std::string expand = last == std::string::npos ? text : text.substr(last + 1);
  fuzzing::Configure("[ImportEnvironment]\nNONE=NONE\n[common]\n" + variables + "\n");
  std::vector<char> out(static_cast<size_t>(outSize) + 16, '#');
  int room = tns::Expand(expand.c_str(), out.data(), outSize, nullptr);
  if (outSize > 0 && (room < 1 || room > outSize)) abort();
  for (size_t i = static_cast<size_t>(outSize); i < out.size(); i++)
    if (out[i] != '#') abort();  // wrote past the buffer
  tns::ExpandChain chain{"X", nullptr};
  tns::Expand(expand.c_str(), out.data(), outSize, &chain);
  return 0;
}
