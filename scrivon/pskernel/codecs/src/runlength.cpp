/*
 * Decodes and encodes run-length data, in which a length byte precedes either a literal or one
 * byte to repeat. The decoder keeps its mode and the count still due, so a packet may be split
 * over several calls. The encoder feeds bytes to Take, which builds packets in the pending queue,
 * and Encode empties that queue into the output before it takes more input.
 */
#include "pscodecs/runlength.h"

#include "codec_internal.h"

using namespace pscodecs;

namespace {

enum { kLength, kCopy, kRepeatByte, kRepeat };

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_RunLengthDecode*>(codec);
  for (;;) {
    switch (s->mode) {
      case kLength: {
        if (io->inUsed == io->inLen) return io->last ? Stop(codec, PSC_END) : PSC_OK;
        uint8_t length = io->in[io->inUsed++];
        if (length == 128) return Stop(codec, PSC_END);
        if (length < 128) {
          s->mode = kCopy;
          // A length of 4 copies the next 5 bytes.
          s->count = length + 1;
        } else {
          s->mode = kRepeatByte;
          // A length of 254 repeats the next byte 257 - 254 = 3 times; 129 gives the longest run,
          // 128.
          s->count = 257 - length;
        }
        break;
      }
      case kCopy: {
        if (io->outUsed == io->outLen) return PSC_OK;
        // A source that ends inside a copy run ends the data there.
        if (io->inUsed == io->inLen) return io->last ? Stop(codec, PSC_END) : PSC_OK;
        size_t n = static_cast<size_t>(s->count);
        if (n > InLeft(io)) n = InLeft(io);
        if (n > OutRoom(io)) n = OutRoom(io);
        if (n) memcpy(io->out + io->outUsed, io->in + io->inUsed, n);
        io->outUsed += n;
        io->inUsed += n;
        s->count -= static_cast<int>(n);
        if (s->count == 0) s->mode = kLength;
        break;
      }
      case kRepeatByte:
        if (io->inUsed == io->inLen) return io->last ? Stop(codec, PSC_END) : PSC_OK;
        s->byte = io->in[io->inUsed++];
        s->mode = kRepeat;
        break;
      case kRepeat: {
        // Only output room matters here, since the byte to repeat is already held; a run can
        // finish after the input has ended.
        if (io->outUsed == io->outLen) return PSC_OK;
        size_t n = static_cast<size_t>(s->count);
        if (n > OutRoom(io)) n = OutRoom(io);
        memset(io->out + io->outUsed, s->byte, n);
        io->outUsed += n;
        s->count -= static_cast<int>(n);
        if (s->count == 0) s->mode = kLength;
        break;
      }
    }
  }
}

// Encoder.  Bytes gather as a literal until three equal ones end it; the run then counts until a
// different byte, 128 bytes or a record boundary ends it.
void PutLiteral(PSC_RunLengthEncode* s, int n) {
  // n must be 1 to 128, which gives lengths 0 to 127 and stays clear of the end mark 128.
  s->pending[s->pendingLen++] = static_cast<uint8_t>(n - 1);
  memcpy(s->pending + s->pendingLen, s->literal, static_cast<size_t>(n));
  s->pendingLen += n;
}

void PutRun(PSC_RunLengthEncode* s) {
  // Runs hold 3 to 128 bytes, so the length byte lies between 254 and 129.
  s->pending[s->pendingLen++] = static_cast<uint8_t>(257 - s->runLen);
  s->pending[s->pendingLen++] = s->runByte;
  s->runLen = 0;
}

// At most one of runLen and literalLen is above 0, so a single packet leaves nothing behind.
void FlushPacket(PSC_RunLengthEncode* s) {
  if (s->runLen > 0) {
    PutRun(s);
  } else if (s->literalLen > 0) {
    PutLiteral(s, s->literalLen);
    s->literalLen = 0;
  }
}

void Take(PSC_RunLengthEncode* s, uint8_t byte) {
  if (s->runLen > 0) {
    if (byte == s->runByte && s->runLen < 128) {
      s->runLen++;
    } else {
      // The byte that ends a run starts the next literal, even when it equals runByte and the run
      // was merely full.
      PutRun(s);
      s->literal[0] = byte;
      s->literalLen = 1;
    }
  } else {
    s->literal[s->literalLen++] = byte;
    int n = s->literalLen;
    if (n >= 3 && s->literal[n - 2] == byte && s->literal[n - 3] == byte) {
      // The three equal bytes go to the run and those before them go out as a literal: "abccc"
      // queues "ab" and starts a run of three c.
      if (n > 3) PutLiteral(s, n - 3);
      s->literalLen = 0;
      s->runByte = byte;
      s->runLen = 3;
    } else if (n == 128) {
      PutLiteral(s, 128);
      s->literalLen = 0;
    }
  }
  // Counts source bytes, not coded ones. Closing the packet here keeps any packet from spanning
  // two records.
  if (s->recordSize > 0 && ++s->recordFill == s->recordSize) {
    FlushPacket(s);
    s->recordFill = 0;
  }
}

int Encode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_RunLengthEncode*>(codec);
  for (;;) {
    if (!Drain(s->pending, s->pendingPos, s->pendingLen, io)) return PSC_OK;
    if (io->inUsed < io->inLen) {
      // Each byte adds at most one packet, and the queue is empty here.
      while (io->inUsed < io->inLen && s->pendingLen == 0) Take(s, io->in[io->inUsed++]);
      continue;
    }
    if (!io->last) return PSC_OK;
    // closed is set once the end mark is queued, so the codec stops only after Drain has written
    // it out.
    if (s->closed) return Stop(codec, PSC_END);
    FlushPacket(s);
    s->pending[s->pendingLen++] = 128;
    s->closed = 1;
  }
}

}  // namespace

int PSC_RunLengthDecode_Init(PSC_RunLengthDecode* codec) {
  InitHead(&codec->head, "RunLengthDecode", Decode, nullptr);
  codec->mode = kLength;
  codec->count = 0;
  codec->byte = 0;
  return PSC_OK;
}

int PSC_RunLengthEncode_Init(PSC_RunLengthEncode* codec, int recordSize) {
  InitHead(&codec->head, "RunLengthEncode", Encode, nullptr);
  // 0 means no records; only a negative size is refused.
  if (recordSize < 0) return Stop(&codec->head, PSC_ERROR_RANGE);
  codec->recordSize = recordSize;
  codec->recordFill = 0;
  codec->closed = 0;
  codec->literalLen = 0;
  codec->runLen = 0;
  codec->runByte = 0;
  codec->pendingPos = codec->pendingLen = 0;
  return PSC_OK;
}
