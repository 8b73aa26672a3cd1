// Any bytes as a TeX child's DVI file, fed in pieces as it grows (the first byte picks the piece
// size): the reader ends in a state, every page it gives runs from a bop to an eop inside what
// was fed, and feeding byte by byte gives the same pages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pages.h"

namespace {

std::vector<quelt::ShippedPage> Read(const uint8_t* data, size_t size, size_t step, quelt::PageReader& r) {
  std::vector<quelt::ShippedPage> pages;
  for (size_t at = 0; at < size && r.state() == quelt::PageReader::kReading; at += step) {
    r.Feed(data + at, step < size - at ? step : size - at);
    for (auto& p : r.TakePages()) pages.push_back(std::move(p));
  }
  return pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  size_t step = 1 + data[0] % 97;
  data++, size--;
  quelt::PageReader a, b;
  auto pages = Read(data, size, step, a);
  auto again = Read(data, size, 1, b);
  if (a.state() != b.state() || pages.size() != again.size()) abort();
  for (size_t i = 0; i < pages.size(); i++) {
    const auto& p = pages[i];
    if (p.bytes.size() < 46 || p.bytes.front() != 139 || p.bytes.back() != 140) abort();
    if (p.fileEnd <= 0 || static_cast<size_t>(p.fileEnd) > size) abort();
    if (p.bytes != again[i].bytes || p.colorstack != again[i].colorstack) abort();
    for (uint32_t f : p.defined)
      if (!a.fonts().count(f)) abort();
  }
  if (a.state() == quelt::PageReader::kBad && a.error().empty()) abort();
  return 0;
}
