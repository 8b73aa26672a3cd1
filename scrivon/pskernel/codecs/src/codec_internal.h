// What every codec's implementation shares: the head, messages, the end, queued output.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pscodecs/codec.h"

namespace pscodecs {

inline void InitHead(PSCodec* codec, const char* name, PSCodecProcessFn process,
                     PSCodecReleaseFn release) {
  codec->process = process;
  codec->release = release;
  codec->name = name;
  codec->status = PSC_OK;
  codec->messagePrefix = nullptr;
  codec->messageText[0] = 0;
}

// Leaves a message for the caller to log: a fixed prefix and a formatted text.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
inline void Say(PSCodec* codec, const char* prefix, const char* format, ...) {
  codec->messagePrefix = prefix;
  va_list args;
  va_start(args, format);
  vsnprintf(codec->messageText, sizeof codec->messageText, format, args);
  va_end(args);
}

// Ends the stream for good with a final status.
inline int Stop(PSCodec* codec, int status) {
  codec->status = status;
  return status;
}

inline size_t InLeft(const PSCodecIO* io) { return io->inLen - io->inUsed; }
inline size_t OutRoom(const PSCodecIO* io) { return io->outLen - io->outUsed; }

// Moves queued bytes q[pos..len) to the output; true when none is left.
inline bool Drain(const uint8_t* q, int& pos, int& len, PSCodecIO* io) {
  if (pos == len) {
    pos = len = 0;
    return true;
  }
  size_t n = static_cast<size_t>(len - pos);
  if (n > OutRoom(io)) n = OutRoom(io);
  memcpy(io->out + io->outUsed, q + pos, n);
  io->outUsed += n;
  pos += static_cast<int>(n);
  if (pos < len) return false;
  pos = len = 0;
  return true;
}

// A byte as an error message shows it: itself when printable ASCII, else an octal escape.
inline void ShowByte(char* text, size_t size, uint8_t byte) {
  if (byte >= 33 && byte < 127)
    snprintf(text, size, "%c", byte);
  else
    snprintf(text, size, "\\%03o", byte);
}

}  // namespace pscodecs
