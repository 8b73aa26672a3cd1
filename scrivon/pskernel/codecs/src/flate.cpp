#include "pscodecs/flate.h"

#include <zlib.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "codec_internal.h"

using namespace pscodecs;

namespace {

std::atomic<int> gFlateLevel{1};

const char kDecodePrefix[] = "ERROR: FlateDecode_Read ";

z_stream* Stream(void* p) { return static_cast<z_stream*>(p); }

uInt Clip(size_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n); }

// Points zlib at the caller's windows; Take moves the counts on by what zlib used.
void Give(z_stream* z, PSCodecIO* io) {
  z->next_in = const_cast<Bytef*>(io->in + io->inUsed);
  z->avail_in = Clip(InLeft(io));
  z->next_out = io->out + io->outUsed;
  z->avail_out = Clip(OutRoom(io));
}

void Take(z_stream* z, PSCodecIO* io) {
  io->inUsed = static_cast<size_t>(z->next_in - io->in);
  io->outUsed = static_cast<size_t>(z->next_out - io->out);
}

int DecodeFailure(PSCodec* codec, int rc) {
  const char* text;
  switch (rc) {
    case Z_BUF_ERROR: text = "not enought buffer room"; break;
    case Z_MEM_ERROR: text = "out of memory"; break;
    case Z_DATA_ERROR: text = "input data corrupted"; break;
    case Z_STREAM_ERROR: text = "inconsistent stream structure"; break;
    case Z_NEED_DICT: text = "dict request is unsupported"; break;
    default: text = "unknown ZLIB error code"; break;
  }
  Say(codec, kDecodePrefix, "%s", text);
  return Stop(codec, PSC_ERROR_DATA);
}

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_FlateDecode*>(codec);
  z_stream* z = Stream(s->stream);
  for (;;) {
    Give(z, io);
    int rc = inflate(z, Z_NO_FLUSH);
    Take(z, io);
    if (rc == Z_STREAM_END) return Stop(codec, PSC_END);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return DecodeFailure(codec, rc);
    // zlib reports no progress only for want of input or room; anything else would loop.
    if (rc == Z_BUF_ERROR && InLeft(io) > 0 && OutRoom(io) > 0) return DecodeFailure(codec, rc);
    if (OutRoom(io) == 0) {
      // The output is full; the stream's end may follow at once (its check value needs no
      // room), and is better seen now than at the next refill.
      if (InLeft(io) > 0) {
        uint8_t none;
        z->next_in = const_cast<Bytef*>(io->in + io->inUsed);
        z->avail_in = Clip(InLeft(io));
        z->next_out = &none;
        z->avail_out = 0;
        rc = inflate(z, Z_NO_FLUSH);
        io->inUsed = static_cast<size_t>(z->next_in - io->in);
        if (rc == Z_STREAM_END) return Stop(codec, PSC_END);
        if (rc != Z_OK && rc != Z_BUF_ERROR) return DecodeFailure(codec, rc);
      }
      return PSC_OK;
    }
    if (InLeft(io) == 0) {
      // zlib stops short of a full output only for want of input: a stream cut short ends here.
      return io->last ? Stop(codec, PSC_END) : PSC_OK;
    }
    // Windows larger than zlib's counters take more than one round.
  }
}

void ReleaseDecode(PSCodec* codec) {
  auto* s = reinterpret_cast<PSC_FlateDecode*>(codec);
  if (s->stream) {
    inflateEnd(Stream(s->stream));
    free(s->stream);
    s->stream = nullptr;
  }
}

int Encode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_FlateEncode*>(codec);
  z_stream* z = Stream(s->stream);
  for (;;) {
    if (io->last && InLeft(io) == 0 && s->totalIn == 0 && s->format == PSC_FLATE_ZLIB) {
      Say(codec, "WARNING: Closing null filled FlateEncode filter", "%s", "");
      return Stop(codec, PSC_END);
    }
    if (OutRoom(io) == 0) return PSC_OK;
    size_t before = io->inUsed;
    Give(z, io);
    bool finishing = io->last && z->avail_in == InLeft(io);
    int rc = deflate(z, finishing ? Z_FINISH : Z_NO_FLUSH);
    Take(z, io);
    s->totalIn += io->inUsed - before;
    if (rc == Z_STREAM_END) return Stop(codec, PSC_END);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      Say(codec, "ERROR:", "%s", "Error in deflate algorithm");
      return Stop(codec, PSC_ERROR_LIBRARY);
    }
    if (!io->last && InLeft(io) == 0) return PSC_OK;
  }
}

void ReleaseEncode(PSCodec* codec) {
  auto* s = reinterpret_cast<PSC_FlateEncode*>(codec);
  if (s->stream) {
    deflateEnd(Stream(s->stream));
    free(s->stream);
    s->stream = nullptr;
  }
}

int StartFailure(PSCodec* codec, void** stream, int rc) {
  free(*stream);
  *stream = nullptr;
  codec->release = nullptr;
  return Stop(codec, rc == Z_MEM_ERROR ? PSC_ERROR_MEMORY : PSC_ERROR_LIBRARY);
}

}  // namespace

int PSC_SetFlateLevel(int level) {
  if (level >= 1) gFlateLevel.store(level > 9 ? 9 : level);
  return gFlateLevel.load();
}

int PSC_FlateLevel(void) { return gFlateLevel.load(); }

int PSC_FlateDecode_Init(PSC_FlateDecode* codec, int format) {
  InitHead(&codec->head, "FlateDecode", Decode, ReleaseDecode);
  codec->stream = nullptr;
  codec->format = format;
  int bits;
  switch (format) {
    case PSC_FLATE_ZLIB: bits = MAX_WBITS; break;
    case PSC_FLATE_GZIP: bits = MAX_WBITS + 16; break;
    case PSC_FLATE_RAW: bits = -MAX_WBITS; break;
    case PSC_FLATE_AUTO: bits = MAX_WBITS + 32; break;
    default: codec->head.release = nullptr; return Stop(&codec->head, PSC_ERROR_RANGE);
  }
  codec->stream = calloc(1, sizeof(z_stream));
  if (!codec->stream) {
    codec->head.release = nullptr;
    return Stop(&codec->head, PSC_ERROR_MEMORY);
  }
  int rc = inflateInit2(Stream(codec->stream), bits);
  if (rc != Z_OK) return StartFailure(&codec->head, &codec->stream, rc);
  return PSC_OK;
}

int PSC_FlateEncode_Init(PSC_FlateEncode* codec, int format, int level) {
  InitHead(&codec->head, "FlateEncode", Encode, ReleaseEncode);
  codec->stream = nullptr;
  codec->format = format;
  codec->totalIn = 0;
  if (level < 0) level = PSC_FlateLevel();
  if (level > 9) level = 9;
  codec->level = level;
  int bits;
  switch (format) {
    case PSC_FLATE_ZLIB: bits = MAX_WBITS; break;
    case PSC_FLATE_GZIP: bits = MAX_WBITS + 16; break;
    case PSC_FLATE_RAW: bits = -MAX_WBITS; break;
    default: codec->head.release = nullptr; return Stop(&codec->head, PSC_ERROR_RANGE);
  }
  codec->stream = calloc(1, sizeof(z_stream));
  if (!codec->stream) {
    codec->head.release = nullptr;
    return Stop(&codec->head, PSC_ERROR_MEMORY);
  }
  int rc = deflateInit2(Stream(codec->stream), level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return StartFailure(&codec->head, &codec->stream, rc);
  return PSC_OK;
}
