/*
 * Decodes the data as run-length input, then round-trips it with a varying record argument.
 */
#include "codec_fuzz.h"

using namespace codecfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!Split(data, size, 1, &in)) return 0;
  Compare<PSC_RunLengthDecode>(in.data, in.size, in.sizes, in.nSizes, [](auto* c) { return PSC_RunLengthDecode_Init(c); });
  // Multiples of 5 become 0, so that value comes up often: 10 gives 0, 7 stays 7.
  int record = in.params[0] % 5 == 0 ? 0 : in.params[0];
  RoundTrip<PSC_RunLengthEncode, PSC_RunLengthDecode>(
      in, [=](auto* c) { return PSC_RunLengthEncode_Init(c, record); }, [](auto* c) { return PSC_RunLengthDecode_Init(c); });
  return 0;
}
