// Any bytes as a TeX child's terminal and log, fed in pieces the first byte chooses: every event
// keeps its bounds, and the same bytes give the same events whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "texlines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 17 + 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;
  std::vector<quelt::TeXEvent> a, b, c, d;
  quelt::TerminalReader t1, t2;
  quelt::LogReader l1, l2(data[0] % 100 + 1);
  for (size_t at = 0; at < n; at += piece) {
    size_t k = n - at < piece ? n - at : piece;
    t1.Feed(text + at, k, a);
    l1.Feed(text + at, k, c);
  }
  t1.End(a);
  t2.Feed(text, n, b);
  t2.End(b);
  l2.Feed(text, n, d);
  if (a.size() != b.size()) abort();
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].kind != 'e' || a[i].file != b[i].file || a[i].line != b[i].line || a[i].column != b[i].column ||
        a[i].line <= 0 || a[i].column < 0 || a[i].file.size() > quelt::kTeXLineMax)
      abort();
  for (auto& e : c)
    if (e.kind != 's' || e.text.size() > quelt::kTeXLineMax) abort();
  for (auto& e : d)
    if (e.kind != 's' || e.text.size() > quelt::kTeXLineMax) abort();
  return 0;
}
