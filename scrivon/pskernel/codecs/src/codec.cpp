/*
 * Dispatches through the codec's own function pointers, repeating any final status.
 */
#include "pscodecs/codec.h"

int PSCodec_Process(PSCodec* codec, PSCodecIO* io) {
  if (codec->status != PSC_OK) return codec->status;
  if (io->inUsed > io->inLen || io->outUsed > io->outLen) return PSC_ERROR_RANGE;
  return codec->process(codec, io);
}

void PSCodec_Release(PSCodec* codec) {
  if (codec->release) codec->release(codec);
  // Cleared so a second call does nothing.
  codec->release = nullptr;
}
