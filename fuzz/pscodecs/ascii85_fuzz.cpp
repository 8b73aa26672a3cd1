/*
 * Decodes the data as ASCII85 whole and in pieces, then encodes it with a line argument of 0 to 79
 * and expects it back.
 */
#include "codec_fuzz.h"

using namespace codecfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!Split(data, size, 1, &in)) return 0;
  Compare<PSC_ASCII85Decode>(in.data, in.size, in.sizes, in.nSizes, [](auto* c) { return PSC_ASCII85Decode_Init(c); });
  int line = in.params[0] % 80;
  RoundTrip<PSC_ASCII85Encode, PSC_ASCII85Decode>(
      in, [=](auto* c) { return PSC_ASCII85Encode_Init(c, line); }, [](auto* c) { return PSC_ASCII85Decode_Init(c); });
  return 0;
}
