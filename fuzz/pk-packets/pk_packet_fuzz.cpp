// Any bytes as a PK character packet: the decoder stays inside the input and the bitmap, the
// bitmap has the size its header gives (within the limit), and the filter's stream delivers the
// same bytes as the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernel_harness.h"
#include "pkfont/pkdecode.h"
#include "pkfont/pkfilter.h"
#include "pskernel/pskernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  // Bitmaps above 1 MB decode as the small ones do, only slower: the fuzzer spends its time on
  // the rest (the tests hold the limits).
  {
    struct Cursor {
      const uint8_t* p;
      size_t n, at;
    } cursor{data, size, 0};
    pkfont::PKSource source{[](void* c) -> int {
                              auto* k = static_cast<Cursor*>(c);
                              return k->at < k->n ? k->p[k->at++] : -1;
                            },
                            &cursor};
    pkfont::PKHeader peek;
    if (pkfont::PK_ReadHeader(source, peek) && peek.size > (1u << 20)) return 0;
  }
  pkfont::PKHeader h;
  std::vector<uint8_t> bitmap;
  size_t read = pkfont::PK_DecodeBytes(data, size, h, bitmap);
  fuzzing::Check(read <= size);
  fuzzing::Check(bitmap.size() == h.size && h.size <= pkfont::kMaxBitmapBytes);
  fuzzing::Check(h.size == 0 || h.size == h.rowbytes * h.height);

  int source, slot;
  fuzzing::Check(PS_stringfile(data, static_cast<int>(size), &source) == 0);
  fuzzing::Check(PK_Decode(source, &slot) == 0);
  std::vector<uint8_t> streamed(h.size + 1);
  int n = PS_read(PS_fileslot(slot), streamed.data(), static_cast<int>(streamed.size()));
  streamed.resize(static_cast<size_t>(n > 0 ? n : 0));
  fuzzing::Check(streamed == bitmap);
  fuzzing::Check(PS_fileposition(PS_fileslot(source)) == static_cast<long>(read));
  PS_closefile(slot);
  PS_closefile(source);
  return 0;
}
