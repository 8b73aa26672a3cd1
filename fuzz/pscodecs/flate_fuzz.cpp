#include "codec_fuzz.h"

using namespace codecfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!Split(data, size, 1, &in)) return 0;
  int format = in.params[0] & 3;
  Compare<PSC_FlateDecode>(in.data, in.size, in.sizes, in.nSizes, [=](auto* c) { return PSC_FlateDecode_Init(c, format); });
  int level = (in.params[0] >> 2) % 10;
  int encoded = format == PSC_FLATE_AUTO ? PSC_FLATE_ZLIB : format;
  // Stored blocks follow the room deflate is given, so the encoder is compared only with itself
  // at levels that compress.
  if (level > 0 && in.size > 0) {
    RoundTrip<PSC_FlateEncode, PSC_FlateDecode>(
        in, [=](auto* c) { return PSC_FlateEncode_Init(c, encoded, level); },
        [=](auto* c) { return PSC_FlateDecode_Init(c, format); });
  }
  return 0;
}
