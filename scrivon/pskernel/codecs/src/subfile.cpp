#include "pscodecs/subfile.h"

#include <cstdlib>

#include "codec_internal.h"

using namespace pscodecs;

namespace {

size_t Copy(PSCodecIO* io, size_t limit) {
  size_t n = InLeft(io) < OutRoom(io) ? InLeft(io) : OutRoom(io);
  if (n > limit) n = limit;
  if (n) memcpy(io->out + io->outUsed, io->in + io->inUsed, n);
  io->inUsed += n;
  io->outUsed += n;
  return n;
}

// EODString empty: all bytes, or exactly count of them.
int DecodeCounted(PSC_SubFileDecode* s, PSCodecIO* io) {
  for (;;) {
    if (s->count > 0) {
      s->count -= static_cast<int64_t>(Copy(io, static_cast<size_t>(s->count)));
      if (s->count == 0) return Stop(&s->head, PSC_END);
    } else {
      Copy(io, SIZE_MAX);
    }
    if (io->inUsed == io->inLen) return io->last ? Stop(&s->head, PSC_END) : PSC_OK;
    if (io->outUsed == io->outLen) return PSC_OK;
  }
}

// EODString with count 0: the bytes before the first occurrence.  Held bytes are always a prefix
// of the string (the part matched so far), so nothing but the match length is kept.
int DecodeUntil(PSC_SubFileDecode* s, PSCodecIO* io) {
  const uint8_t* eod = s->eod;
  for (;;) {
    if (s->releasePos < s->releaseLen) {
      size_t n = s->releaseLen - s->releasePos;
      if (n > OutRoom(io)) n = OutRoom(io);
      memcpy(io->out + io->outUsed, eod + s->releasePos, n);
      io->outUsed += n;
      s->releasePos += n;
      if (s->releasePos < s->releaseLen) return PSC_OK;
      s->releasePos = s->releaseLen = 0;
    }
    if (s->ended) return Stop(&s->head, PSC_END);
    if (io->inUsed == io->inLen) {
      if (!io->last) return PSC_OK;
      // The source ended inside a partial match: the held bytes were data after all.
      s->releasePos = 0;
      s->releaseLen = s->matched;
      s->matched = 0;
      s->ended = 1;
      continue;
    }
    if (s->matched == 0) {
      // The common case: copy up to the next byte that could start the string.
      const uint8_t* from = io->in + io->inUsed;
      size_t n = InLeft(io) < OutRoom(io) ? InLeft(io) : OutRoom(io);
      const void* hit = memchr(from, eod[0], n);
      size_t plain = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - from) : n;
      memcpy(io->out + io->outUsed, from, plain);
      io->inUsed += plain;
      io->outUsed += plain;
      if (!hit) {
        if (io->inUsed == io->inLen) continue;
        return PSC_OK;  // the output is full
      }
    }
    uint8_t c = io->in[io->inUsed];
    if (eod[s->matched] == c) {
      io->inUsed++;
      if (++s->matched == s->eodLen) return Stop(&s->head, PSC_END);
      continue;
    }
    // A failed match: the held bytes pass but for their longest end that still starts the
    // string; the byte is tried again against that.
    size_t keep = s->border[s->matched];
    s->releasePos = 0;
    s->releaseLen = s->matched - keep;
    s->matched = keep;
  }
}

// EODString with count n: everything passes, and the data ends after the n-th occurrence.
int DecodeOccurrences(PSC_SubFileDecode* s, PSCodecIO* io) {
  const uint8_t* eod = s->eod;
  for (;;) {
    if (io->inUsed == io->inLen) return io->last ? Stop(&s->head, PSC_END) : PSC_OK;
    if (io->outUsed == io->outLen) return PSC_OK;
    uint8_t c = io->in[io->inUsed++];
    io->out[io->outUsed++] = c;
    while (s->matched > 0 && eod[s->matched] != c) s->matched = s->border[s->matched];
    if (eod[s->matched] == c && ++s->matched == s->eodLen) {
      s->matched = 0;
      if (--s->count == 0) return Stop(&s->head, PSC_END);
    }
  }
}

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_SubFileDecode*>(codec);
  if (s->eodLen == 0) return DecodeCounted(s, io);
  if (s->count == 0) return DecodeUntil(s, io);
  return DecodeOccurrences(s, io);
}

void Release(PSCodec* codec) {
  auto* s = reinterpret_cast<PSC_SubFileDecode*>(codec);
  free(s->eod);
  free(s->border);
  s->eod = nullptr;
  s->border = nullptr;
}

int Pass(PSCodec* codec, PSCodecIO* io) {
  Copy(io, SIZE_MAX);
  if (io->last && io->inUsed == io->inLen) return Stop(codec, PSC_END);
  return PSC_OK;
}

}  // namespace

int PSC_SubFileDecode_Init(PSC_SubFileDecode* codec, int64_t count, const uint8_t* eod, size_t eodLen) {
  InitHead(&codec->head, "SubFileDecode", Decode, Release);
  codec->count = count;
  codec->eod = nullptr;
  codec->border = nullptr;
  codec->eodLen = eodLen;
  codec->matched = 0;
  codec->releasePos = codec->releaseLen = 0;
  codec->ended = 0;
  if (count < 0) return Stop(&codec->head, PSC_ERROR_RANGE);
  if (eodLen == 0) return PSC_OK;
  codec->eod = static_cast<uint8_t*>(malloc(eodLen));
  codec->border = static_cast<size_t*>(malloc((eodLen + 1) * sizeof(size_t)));
  if (!codec->eod || !codec->border) return Stop(&codec->head, PSC_ERROR_MEMORY);
  memcpy(codec->eod, eod, eodLen);
  // border[m] for the prefix of length m (the usual failure function of string matching).
  size_t* border = codec->border;
  border[0] = 0;
  if (eodLen >= 1) border[1] = 0;
  size_t k = 0;
  for (size_t m = 1; m < eodLen; m++) {
    while (k > 0 && codec->eod[m] != codec->eod[k]) k = border[k];
    if (codec->eod[m] == codec->eod[k]) k++;
    border[m + 1] = k;
  }
  return PSC_OK;
}

int PSC_NullEncode_Init(PSC_NullEncode* codec) {
  InitHead(&codec->head, "NullEncode", Pass, nullptr);
  return PSC_OK;
}
