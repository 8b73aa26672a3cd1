/*
 * Runs the PFB decoder whole and in pieces, then checks the segment parser on the same bytes.
 */
#include "codec_fuzz.h"

using namespace codecfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!Split(data, size, 1, &in)) return 0;
  int detect = in.params[0] & 1;
  Compare<PSC_PFBDecode>(in.data, in.size, in.sizes, in.nSizes, [=](auto* c) { return PSC_PFBDecode_Init(c, detect); });
  PSC_PFBSegment segments[8];
  int count = 0;
  const char* problem = nullptr;
  int status = PSC_PFB_Parse(in.data, in.size, segments, 8, &count, &problem);
  // Testing the offset first keeps the subtraction from wrapping: with size 10 and offset 4,
  // length 7 fails because 6 bytes remain.
  for (int i = 0; i < count; i++)
    if (segments[i].offset > in.size || segments[i].length > in.size - segments[i].offset) Fail("segment out of the file", "PFB");
  if ((status == PSC_OK) != (problem == nullptr)) Fail("status and problem disagree", "PFB");
  return 0;
}
