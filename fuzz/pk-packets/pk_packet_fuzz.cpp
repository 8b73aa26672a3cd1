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
  pkfont::PKHeader h;
  std::vector<uint8_t> bitmap;
  size_t read = pkfont::PK_DecodeBytes(data, size, h, bitmap);
  fuzzing::Check(read <= size);
  fuzzing::Check(bitmap.size() == h.size && h.size <= pkfont::kMaxBitmapBytes);
  fuzzing::Check(h.size == 0 || h.size == h.rowbytes * h.height);

  int source, slot;
  fuzzing::Check(PS_stringfile(data, static_cast<int>(size), &source) == 0);
  fuzzing::Check(PK_Decode(source, &slot) == 0);
  std::vector<uint8_t> streamed;
  for (int c; (c = PS_getc(PS_fileslot(slot))) >= 0;) streamed.push_back(static_cast<uint8_t>(c));
  fuzzing::Check(streamed == bitmap);
  fuzzing::Check(PS_fileposition(PS_fileslot(source)) == static_cast<long>(read));
  PS_closefile(slot);
  PS_closefile(source);
  return 0;
}
