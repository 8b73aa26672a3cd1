// A shading dictionary written as PostScript text (run untrusted, with the page's smoothness at
// its coarsest so that one input paints few pieces), then shfill and a shading pattern fill of
// it into the null driver.  The state must be whole afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const int level = shadingfuzz::Begin();
  std::string text(reinterpret_cast<const char*>(data), size);
  PS_exec_StringUntrusted(("1 setsmoothness { " + text +
                           " } stopped pop count 0 gt { dup type /dicttype eq { /sh exch def "
                           "{ sh shfill } stopped pop "
                           "{ << /PatternType 2 /Shading sh >> [0.5 0 0 0.5 10 10] makepattern setpattern "
                           "0 0 100 100 rectfill } stopped pop } if } if clear")
                              .c_str());
  shadingfuzz::End(level);
  return 0;
}
