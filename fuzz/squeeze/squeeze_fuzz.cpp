// Any bytes as a PostScript program: the squeezer ends with 0 or 1 and a message, its output
// begins "%!", and a squeezed program squeezed again comes out the same (the tokens and their
// packing are a fixed point).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "squeeze/squeeze.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out, error;
  int status = squeeze::Squeeze_Bytes(std::string_view(reinterpret_cast<const char*>(data), size), out, error);
  Check(status == 0 || status == 1);
  Check(out.compare(0, 3, "%!\n") == 0);
  Check(status == 0 ? error.empty() : !error.empty());
  if (status == 0) {
    std::string again, error2;
    Check(squeeze::Squeeze_Bytes(out, again, error2) == 0);
    Check(again == out);
  }
  return 0;
}
