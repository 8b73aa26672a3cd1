// The commands of one page: the input is put between a bop and an eop of a sound file with the
// font tst10 (number 0) defined, and interpreted with one and with 128 characters a run.
#include <cstdint>
#include <vector>

#include "../dvi-fonts/harness.h"
#include "dvi/dvidoc.h"
#include "installation.h"

namespace {
void Be(std::vector<uint8_t>& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void FontDef(std::vector<uint8_t>& b) {
  b.push_back(243);
  b.push_back(0);
  Be(b, 0, 4);
  Be(b, 655360, 4);
  Be(b, 655360, 4);
  b.push_back(0);
  b.push_back(5);
  for (char c : std::string("tst10")) b.push_back(static_cast<uint8_t>(c));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  dvifuzz::Start();
  std::vector<uint8_t> b{247, 2};
  Be(b, 25400000, 4);
  Be(b, 473628672, 4);
  Be(b, 1000, 4);
  b.push_back(0);
  for (int page = 0; page < 2; page++) {
    size_t bop = b.size();
    b.push_back(139);
    for (int i = 0; i < 10; i++) Be(b, static_cast<uint64_t>(page + 1), 4);
    Be(b, page ? 15 : static_cast<uint64_t>(-1), 4);
    (void)bop;
    FontDef(b);
    b.insert(b.end(), data, data + size);
    b.push_back(140);
  }
  size_t second = 15 + 45 + 21 + size + 1;
  size_t post = b.size();
  b.push_back(248);
  Be(b, second, 4);
  Be(b, 25400000, 4);
  Be(b, 473628672, 4);
  Be(b, 1000, 4);
  Be(b, 0, 4);
  Be(b, 0, 4);
  Be(b, 10, 2);
  Be(b, 2, 2);
  FontDef(b);
  b.push_back(249);
  Be(b, post, 4);
  b.push_back(2);
  for (int i = 0; i < 4; i++) b.push_back(223);
  std::string path = dvifuzz::Write("page.dvi", b.data(), b.size());
  DVI_Document* doc = dvifuzz::Open(path);
  fuzzing::Check(doc && doc->pages == 2);
  dvifuzz::DrawAll(doc);
  return 0;
}
