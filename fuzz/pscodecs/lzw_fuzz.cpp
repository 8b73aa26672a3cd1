/*
 * Decodes the data as LZW, then round-trips it.
 */
#include "codec_fuzz.h"

using namespace codecfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!Split(data, size, 1, &in)) return 0;
  int early = in.params[0] & 1;
  int mode = (in.params[0] >> 1) & 1;
  Compare<PSC_LZWDecode>(in.data, in.size, in.sizes, in.nSizes, [=](auto* c) { return PSC_LZWDecode_Init(c, early); });
  // Both sides must share early; mode goes to the encoder alone, so the decoder has to read either
  // mode's output untold.
  RoundTrip<PSC_LZWEncode, PSC_LZWDecode>(
      in, [=](auto* c) { return PSC_LZWEncode_Init(c, mode, early); }, [=](auto* c) { return PSC_LZWDecode_Init(c, early); });
  return 0;
}
