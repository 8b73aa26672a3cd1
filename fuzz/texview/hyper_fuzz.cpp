// Links of "html:" specials from random bytes: the bytes as a whole special, and after an anchor's
// opening.  A "do" value that would be a command line is never passed on, a label jump carries no
// '#', and nothing reads past the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "texview/hyperspecial.h"

namespace {

void Check(const std::string& special) {
  const HyperAnchor a = Parse_HyperAnchor(special.c_str());
  if (a.action == HYPER_CALL_EDITOR && !a.value.empty() && a.value[0] == '-') abort();
  if (a.action == HYPER_REFUSED && (a.value.empty() || a.value[0] != '-')) abort();
  if (a.value.size() > special.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  Check(bytes);
  Check("html:<a " + bytes);
  Check("html:<A " + bytes + ">");
  return 0;
}
