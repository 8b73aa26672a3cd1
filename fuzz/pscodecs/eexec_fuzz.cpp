/*
 * Decodes the data as eexec input with a form and skip count chosen by two parameter bytes, then
 * round-trips it.
 */
#include "codec_fuzz.h"

using namespace codecfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!Split(data, size, 2, &in)) return 0;
  int form = in.params[0] % 3;
  int skip = in.params[1] % 6;
  Compare<PSC_eexecDecode>(in.data, in.size, in.sizes, in.nSizes,
                           [=](auto* c) { return PSC_eexecDecode_Init(c, PSC_EEXEC_KEY, form, skip); });
  // The chosen form and skip play no part here: the decoder is fixed to binary with skip 0.
  RoundTrip<PSC_eexecEncode, PSC_eexecDecode>(
      in, [](auto* c) { return PSC_eexecEncode_Init(c, PSC_EEXEC_KEY); },
      [](auto* c) { return PSC_eexecDecode_Init(c, PSC_EEXEC_KEY, PSC_EEXEC_BINARY, 0); });
  return 0;
}
