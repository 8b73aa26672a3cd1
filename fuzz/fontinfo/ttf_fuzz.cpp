// Any bytes as a TrueType font (the first byte picks the collection index): ttf_init refuses it
// or loads it, and outlira's output in every mode has balanced strings and ends as its mode says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fontinfo/ttf.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool BalancedStrings(const std::string& ps) {
  int depth = 0;
  for (size_t i = 0; i < ps.size(); ++i) {
    char c = ps[i];
    if (depth > 0 && c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return false;
      --depth;
    }
  }
  return depth == 0;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint64_t index = data[0] == 0xff ? uint64_t{1} << 31 : data[0] % 4;
  std::vector<uint8_t> bytes(data + 1, data + size);
  for (int mode = 0; mode < 3; ++mode) {
    std::string error, log;
    auto font = fontinfo::ttf_init_bytes(bytes, index, &error, &log);
    if (!font) {
      Check(!error.empty());
      return 0;
    }
    fontinfo::OutliraMode m;
    m.encoding = mode == 1;
    m.encodingName = "E(n";
    m.metrics = mode == 2;
    std::string out;
    if (!fontinfo::Outlira_Describe(*font, m, &out, &error)) {
      Check(out.empty() && !error.empty());
      continue;
    }
    Check(BalancedStrings(out));
    Check(EndsWith(out, mode == 0 ? ">>\n" : mode == 1 ? "readonly def\n" : "def\n"));
  }
  return 0;
}
