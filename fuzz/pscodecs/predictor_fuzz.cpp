/*
 * Four parameter bytes pick a predictor setup, which decodes the data and, if accepted,
 * round-trips it.
 */
#include "codec_fuzz.h"

using namespace codecfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!Split(data, size, 4, &in)) return 0;
  static const int kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 3};
  static const int kBits[] = {1, 2, 4, 8, 16, 3};
  PSC_PredictorParams p;
  p.predictor = kPredictors[in.params[0] % 9];
  p.bitsPerComponent = kBits[in.params[1] % 6];
  // Zero colors and columns can occur, so Init meets them too; Compare accepts a refusal as long
  // as both Inits return the same code.
  p.colors = in.params[2] % 6;
  p.columns = in.params[3] % 40;
  Compare<PSC_PredictorDecode>(in.data, in.size, in.sizes, in.nSizes, [&](auto* c) { return PSC_PredictorDecode_Init(c, &p); });
  // RoundTrip aborts unless the encoder reaches PSC_END, so refused parameters must not get there.
  if (PSC_PredictorCheck(&p, nullptr) == PSC_OK) {
    RoundTrip<PSC_PredictorEncode, PSC_PredictorDecode>(
        in, [&](auto* c) { return PSC_PredictorEncode_Init(c, &p); }, [&](auto* c) { return PSC_PredictorDecode_Init(c, &p); });
  }
  return 0;
}
