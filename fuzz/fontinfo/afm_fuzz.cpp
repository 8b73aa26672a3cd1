// Any bytes as an AFM file, read with the flags of the first byte: the parser returns one of its
// results, keeps no more records than the lines it read allow, and kernova's output of what it
// read has balanced strings in every mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fontinfo/afm.h"
#include "fontinfo/psout.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every "(" outside a string opens one that closes, PostScript's way (nesting, escapes).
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned flags = data[0] & fontinfo::kAFMAll;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  fontinfo::AFMStream stream(text);
  std::unique_ptr<fontinfo::AFMFontInfo> fi;
  int result = fontinfo::Parse_AFM(stream, fi, flags);
  Check(result == fontinfo::kAFMOk || result == fontinfo::kAFMParseError || result == fontinfo::kAFMEarlyEnd);
  Check(fi != nullptr);
  size_t tokens = text.size() / 2 + 1;  // every record takes a keyword and a value at least
  Check(fi->cmi.size() <= tokens && fi->pkd.size() <= tokens && fi->tkd.size() <= tokens &&
        fi->ccd.size() <= tokens);
  Check(fi->cmi.size() <= static_cast<size_t>(fi->numOfChars) || fi->numOfChars == 0);
  if (flags == fontinfo::kAFMAll) {
    for (int mode = 0; mode < 3; ++mode) {
      fontinfo::KernovaMode m;
      m.encoding = mode == 1;
      m.encodingName = "E(n";
      m.metrics = mode == 2;
      Check(BalancedStrings(fontinfo::Kernova_Output(*fi, m)));
    }
  }
  return 0;
}
