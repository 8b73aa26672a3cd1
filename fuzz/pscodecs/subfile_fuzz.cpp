#include "codec_fuzz.h"

using namespace codecfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!Split(data, size, 2, &in)) return 0;
  // The end string is taken from the front of the data, so that it often occurs in the rest.
  size_t eodLen = std::min<size_t>(in.params[0] % 8, in.size);
  const uint8_t* eod = in.data;
  int64_t count = in.params[1] % 4;
  Compare<PSC_SubFileDecode>(in.data + eodLen, in.size - eodLen, in.sizes, in.nSizes,
                             [&](auto* c) { return PSC_SubFileDecode_Init(c, count, eod, eodLen); });
  return 0;
}
