#include "pscodecs/lzw.h"

#include "codec_internal.h"

using namespace pscodecs;

namespace {

const char kPrefix[] = "LZWDecode ERROR: ";
constexpr int kMaxWidth = 12;

void ResetTable(PSC_LZWDecode* s) {
  s->next = PSC_LZW_FIRST;
  s->width = 9;
  s->old = -1;
}

// Writes the string of a code, straight into the output when it fits, else into the pending
// buffer from which the loop drains it.
void EmitString(PSC_LZWDecode* s, PSCodecIO* io, int code) {
  int length = s->length[code];
  uint8_t* target;
  if (OutRoom(io) >= static_cast<size_t>(length)) {
    target = io->out + io->outUsed;
    io->outUsed += static_cast<size_t>(length);
  } else {
    target = s->pending;
    s->pendingPos = 0;
    s->pendingLen = length;
  }
  for (int i = length - 1; i > 0; i--) {
    target[i] = s->suffix[code];
    code = s->prefix[code];
  }
  target[0] = static_cast<uint8_t>(code);
}

bool AddEntry(PSC_LZWDecode* s, int prefix, uint8_t byte) {
  if (s->next >= PSC_LZW_TABLE) return false;
  int code = s->next++;
  s->prefix[code] = static_cast<uint16_t>(prefix);
  s->suffix[code] = byte;
  s->first[code] = s->first[prefix];
  s->length[code] = static_cast<uint16_t>(s->length[prefix] + 1);
  if (s->next + s->earlyChange >= (1 << s->width) && s->width < kMaxWidth) s->width++;
  return true;
}

int Overfull(PSCodec* codec) {
  Say(codec, kPrefix, "%s", "string table overfull.");
  return Stop(codec, PSC_ERROR_DATA);
}

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_LZWDecode*>(codec);
  for (;;) {
    if (!Drain(s->pending, s->pendingPos, s->pendingLen, io)) return PSC_OK;
    if (s->ended) return Stop(codec, PSC_END);
    while (s->bitCount < s->width) {
      if (io->inUsed == io->inLen) {
        if (!io->last) return PSC_OK;
        return Stop(codec, PSC_END);  // the end of the input counts as the end-of-data code
      }
      s->bits = (s->bits << 8 | io->in[io->inUsed++]) & 0xFFFFFu;
      s->bitCount += 8;
    }
    s->bitCount -= s->width;
    int code = static_cast<int>(s->bits >> s->bitCount) & ((1 << s->width) - 1);
    if (code == PSC_LZW_CLEAR) {
      ResetTable(s);
      continue;
    }
    if (code == PSC_LZW_EOD) {
      s->ended = 1;
      continue;
    }
    if (s->old < 0) {
      if (code > 255) {
        Say(codec, kPrefix, " Codes: Cur=%d, Old=%d, Next=%d", code, s->old, s->next);
        return Stop(codec, PSC_ERROR_DATA);
      }
      EmitString(s, io, code);
    } else if (code < s->next) {
      if (!AddEntry(s, s->old, s->first[code])) return Overfull(codec);
      EmitString(s, io, code);
    } else if (code == s->next) {
      // The code being defined by this very step: the old string and its own first byte.
      if (!AddEntry(s, s->old, s->first[s->old])) return Overfull(codec);
      EmitString(s, io, code);
    } else {
      Say(codec, kPrefix, "Prefix code=%d, out of table=%d.", code, s->next);
      return Stop(codec, PSC_ERROR_DATA);
    }
    s->old = code;
  }
}

// Encoder.
constexpr int kHashSize = 5021;  // a prime above the table size
constexpr int kClearAt = PSC_LZW_TABLE - 2;  // a Clear follows the entry that makes this the next code

// The width a decoder with the same earlyChange reads at when its next free code is `next`.
int WidthFor(const PSC_LZWEncode* s, int next) {
  int width = 9;
  while (width < kMaxWidth && next + s->earlyChange >= (1 << width)) width++;
  return width;
}

void PutCode(PSC_LZWEncode* s, int code, int width) {
  s->bits = s->bits << width | static_cast<uint32_t>(code);
  s->bitCount += width;
  while (s->bitCount >= 8) {
    s->bitCount -= 8;
    s->pending[s->pendingLen++] = static_cast<uint8_t>(s->bits >> s->bitCount);
  }
  s->bits &= (1u << s->bitCount) - 1;
}

void ClearHash(PSC_LZWEncode* s) {
  memset(s->hashKey, 0, sizeof s->hashKey);
  s->next = PSC_LZW_FIRST;
}

int Slot(const PSC_LZWEncode* s, uint32_t key) {
  int slot = static_cast<int>((key * 2654435761u) % kHashSize);
  while (s->hashKey[slot] != 0 && s->hashKey[slot] != key + 1) slot = (slot + 1) % kHashSize;
  return slot;
}

// A decoder reads a code after its table has grown by one entry for each code since the first
// after Clear, one entry behind the encoder, which adds an entry right after each code it puts.
void TakeCompressing(PSC_LZWEncode* s, uint8_t byte) {
  if (s->current < 0) {
    s->current = byte;
    return;
  }
  uint32_t key = static_cast<uint32_t>(s->current) << 8 | byte;
  int slot = Slot(s, key);
  if (s->hashKey[slot] != 0) {
    s->current = s->hashCode[slot];
    return;
  }
  PutCode(s, s->current, WidthFor(s, s->next - 1));
  s->hashKey[slot] = key + 1;
  s->hashCode[slot] = static_cast<uint16_t>(s->next++);
  s->current = byte;
  if (s->next >= kClearAt) {
    PutCode(s, PSC_LZW_CLEAR, WidthFor(s, s->next - 1));
    ClearHash(s);
  }
}

void TakePlain(PSC_LZWEncode* s, uint8_t byte) {
  if (s->sinceClear == PSC_LZW_PLAIN_RUN) {
    PutCode(s, PSC_LZW_CLEAR, 9);
    s->sinceClear = 0;
  }
  PutCode(s, byte, 9);
  s->sinceClear++;
}

void Close(PSC_LZWEncode* s) {
  if (s->mode == PSC_LZW_PLAIN) {
    PutCode(s, PSC_LZW_EOD, 9);
  } else {
    if (s->current >= 0) PutCode(s, s->current, WidthFor(s, s->next - 1));
    // No entry follows the last code, so the decoder has caught up when it reads this one.
    PutCode(s, PSC_LZW_EOD, WidthFor(s, s->next));
  }
  if (s->bitCount > 0) {
    s->pending[s->pendingLen++] = static_cast<uint8_t>(s->bits << (8 - s->bitCount));
    s->bitCount = 0;
  }
}

int Encode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_LZWEncode*>(codec);
  for (;;) {
    if (!Drain(s->pending, s->pendingPos, s->pendingLen, io)) return PSC_OK;
    if (!s->started) {
      PutCode(s, PSC_LZW_CLEAR, 9);
      s->started = 1;
      continue;
    }
    if (io->inUsed < io->inLen) {
      // At most two codes per byte: the queue (16 bytes) is drained before it could fill.
      while (io->inUsed < io->inLen && s->pendingLen < 8) {
        uint8_t byte = io->in[io->inUsed++];
        if (s->mode == PSC_LZW_PLAIN)
          TakePlain(s, byte);
        else
          TakeCompressing(s, byte);
      }
      continue;
    }
    if (!io->last) return PSC_OK;
    if (s->closed) return Stop(codec, PSC_END);
    Close(s);
    s->closed = 1;
  }
}

}  // namespace

int PSC_LZWDecode_Init(PSC_LZWDecode* codec, int earlyChange) {
  InitHead(&codec->head, "LZWDecode", Decode, nullptr);
  if (earlyChange != 0 && earlyChange != 1) return Stop(&codec->head, PSC_ERROR_RANGE);
  codec->earlyChange = earlyChange;
  for (int i = 0; i < 256; i++) {
    codec->prefix[i] = 0;
    codec->suffix[i] = static_cast<uint8_t>(i);
    codec->first[i] = static_cast<uint8_t>(i);
    codec->length[i] = 1;
  }
  ResetTable(codec);
  codec->bits = 0;
  codec->bitCount = 0;
  codec->ended = 0;
  codec->pendingPos = codec->pendingLen = 0;
  return PSC_OK;
}

int PSC_LZWEncode_Init(PSC_LZWEncode* codec, int mode, int earlyChange) {
  InitHead(&codec->head, "LZWEncode", Encode, nullptr);
  if ((mode != PSC_LZW_PLAIN && mode != PSC_LZW_COMPRESS) || (earlyChange != 0 && earlyChange != 1))
    return Stop(&codec->head, PSC_ERROR_RANGE);
  codec->mode = mode;
  codec->earlyChange = earlyChange;
  codec->current = -1;
  codec->sinceClear = 0;
  codec->started = codec->closed = 0;
  codec->bits = 0;
  codec->bitCount = 0;
  codec->pendingPos = codec->pendingLen = 0;
  ClearHash(codec);
  return PSC_OK;
}
