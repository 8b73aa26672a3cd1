// JPEG 2000 bytes through vectrix's decoder: either samples of the size the image says, or none.
#include <cstdint>

#include "kernel_harness.h"
#include "vectrix/jpx.h"

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  JPXImage image;
  if (JPX_Decode(data, size, &image)) {
    Check(image.components == 1 || image.components == 3 || image.components == 4);
    Check(image.samples.size() == static_cast<size_t>(image.width) * image.height * image.components);
    Check(image.samples.size() <= kJPXMaxBytes);
  } else {
    Check(image.samples.empty());
  }
  return 0;
}
