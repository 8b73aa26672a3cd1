#include "pscodecs/ascii85.h"

#include "codec_internal.h"

using namespace pscodecs;

namespace {

constexpr uint64_t kMaxGroup = 0xFFFFFFFFu;
const char kPrefix[] = "ASCII85Decode ERROR: ";
const char kInvalidPrefix[] = "ASCII85Decode ERROR: Invalid data in input streem: ";

int Invalid(PSCodec* codec, uint8_t byte) {
  char shown[8];
  ShowByte(shown, sizeof shown, byte);
  Say(codec, kInvalidPrefix, "%s", shown);
  return Stop(codec, PSC_ERROR_DATA);
}

// The value of five digits (each 0 to 84); the last four digits' part fits 32 bits, only the
// first one's can go past them.
inline uint64_t GroupValue(unsigned d0, unsigned d1, unsigned d2, unsigned d3, unsigned d4) {
  return uint64_t{d0} * (85u * 85u * 85u * 85u) + (d1 * (85u * 85u * 85u) + d2 * (85u * 85u) + d3 * 85u + d4);
}

// A character's part of a group's value at each place (the last digit's place first): the digit
// times its power of 85, or for a character that is no digit 2^40, which puts any sum that holds
// it above the largest group (five digits sum to less than 2^33).
struct Places {
  uint64_t at[5][256];
};
constexpr Places MakePlaces() {
  Places t{};
  uint64_t power = 1;
  for (int place = 0; place < 5; place++) {
    for (int c = 0; c < 256; c++) t.at[place][c] = (c >= 33 && c <= 117) ? uint64_t(c - 33) * power : uint64_t{1} << 40;
    power *= 85;
  }
  return t;
}
constexpr Places kPlaceTable = MakePlaces();
constexpr const uint64_t (&kPlaces)[5][256] = kPlaceTable.at;

inline uint64_t GroupAt(const uint8_t* p) {
  return kPlaces[4][p[0]] + kPlaces[3][p[1]] + kPlaces[2][p[2]] + kPlaces[1][p[3]] + kPlaces[0][p[4]];
}

// The group of the six bytes at p when one of its first five is a blank, which is left out.
__attribute__((noinline)) bool BlankGroupAt(const uint8_t* p, uint64_t* value) {
  int blank = 0;
  while (blank < 5 && p[blank] > 32) blank++;
  if (blank == 5) return false;
  uint8_t g[5];
  for (int k = 0; k < 5; k++) g[k] = p[k < blank ? k : k + 1];
  *value = GroupAt(g);
  return *value <= kMaxGroup;
}

// Runs of plain groups from p on, while a group starts at or before last (six bytes before the
// input's end) and the output has room for it: each group is the sum of its five digits' places,
// and a group with one blank among its first six bytes (a line's end inside it) is taken with the
// blank left out.  Returns where the first other group starts, for the careful loop.
const uint8_t* PlainGroups(const uint8_t* p, const uint8_t* last, uint8_t** cursor, uint8_t* outEnd) {
  uint8_t* out = *cursor;
  while (p <= last && outEnd - out >= 4) {
    // Each group takes at most six bytes: so many need no other bound.
    size_t passes = static_cast<size_t>(last - p) / 6 + 1;
    const size_t room = static_cast<size_t>(outEnd - out) / 4;
    if (passes > room) passes = room;
    for (; passes; passes--) {
      uint64_t value = GroupAt(p);
      size_t used = 5;
      if (value > kMaxGroup) {
        if (!BlankGroupAt(p, &value)) {
          *cursor = out;
          return p;
        }
        used = 6;
      }
      const uint32_t v = static_cast<uint32_t>(value);
      out[0] = static_cast<uint8_t>(v >> 24);
      out[1] = static_cast<uint8_t>(v >> 16);
      out[2] = static_cast<uint8_t>(v >> 8);
      out[3] = static_cast<uint8_t>(v);
      out += 4;
      p += used;
    }
  }
  *cursor = out;
  return p;
}

// Puts the bytes of a group out, or into the queue when they find no room.
void Emit(PSC_ASCII85Decode* s, PSCodecIO* io, uint32_t value, int count) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  if (OutRoom(io) >= static_cast<size_t>(count)) {
    memcpy(io->out + io->outUsed, bytes, static_cast<size_t>(count));
    io->outUsed += static_cast<size_t>(count);
    return;
  }
  memcpy(s->queue, bytes, static_cast<size_t>(count));
  s->queuePos = 0;
  s->queueLen = count;
}

// The final partial group: n digits (2 to 4) are completed as if the missing ones were as large
// as they can be without changing the bytes, and give n - 1 bytes; a lone digit gives nothing.
bool FinishGroup(PSC_ASCII85Decode* s, PSCodecIO* io) {
  int n = s->digits;
  if (n >= 2) {
    uint64_t value = s->value;
    for (int i = n; i < 5; i++) value *= 85;
    value += (uint64_t{1} << (8 * (5 - n))) - 1;
    if (value > kMaxGroup) return false;
    Emit(s, io, static_cast<uint32_t>(value), n - 1);
  }
  s->digits = 0;
  s->value = 0;
  return true;
}

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_ASCII85Decode*>(codec);
  for (;;) {
    if (!Drain(s->queue, s->queuePos, s->queueLen, io)) return PSC_OK;
    if (s->ended) return Stop(codec, PSC_END);
    if (io->inUsed == io->inLen) {
      if (!io->last) return PSC_OK;
      if (s->tilde) {
        Say(codec, kPrefix, "%s", "Invalid end of data");
        return Stop(codec, PSC_ERROR_DATA);
      }
      if (!FinishGroup(s, io)) return Invalid(codec, '~');
      s->ended = 1;
      continue;
    }
    if (s->digits == 0 && !s->tilde) {
      // The bulk: whole groups of five digits straight into the room, blanks between digits
      // skipped and 'z' taken as it is; anything else is left to the byte-by-byte path below.
      const uint8_t* in = io->in;
      size_t i = io->inUsed, end = io->inLen;
      uint8_t* out = io->out + io->outUsed;
      uint8_t* outEnd = io->out + io->outLen;
      while (outEnd - out >= 4 && i < end) {
        if (end - i >= 6) {
          i = static_cast<size_t>(PlainGroups(in + i, in + end - 6, &out, outEnd) - in);
          if (outEnd - out < 4 || i == end) break;  // the groups can take the input to its end
        }
        uint64_t value;
        size_t next = i + 5;
        unsigned d0 = 85, d1 = 0, d2 = 0, d3 = 0, d4 = 0;
        if (end - i >= 5) {
          d0 = in[i] - 33u;
          d1 = in[i + 1] - 33u;
          d2 = in[i + 2] - 33u;
          d3 = in[i + 3] - 33u;
          d4 = in[i + 4] - 33u;
        }
        if ((d0 > 84u) | (d1 > 84u) | (d2 > 84u) | (d3 > 84u) | (d4 > 84u)) {
          if (in[i] == 'z') {
            memset(out, 0, 4);
            out += 4;
            i++;
            continue;
          }
          unsigned d[5];
          int n = 0;
          for (next = i; n < 5 && next < end; next++) {
            uint8_t c = in[next];
            if (c < 33) continue;
            if (c - 33u > 84u) break;
            d[n++] = c - 33u;
          }
          if (n < 5) break;
          value = GroupValue(d[0], d[1], d[2], d[3], d[4]);
        } else {
          value = GroupValue(d0, d1, d2, d3, d4);
        }
        if (value > kMaxGroup) break;
        out[0] = static_cast<uint8_t>(value >> 24);
        out[1] = static_cast<uint8_t>(value >> 16);
        out[2] = static_cast<uint8_t>(value >> 8);
        out[3] = static_cast<uint8_t>(value);
        out += 4;
        i = next;
      }
      io->inUsed = i;
      io->outUsed = static_cast<size_t>(out - io->out);
      if (io->inUsed == io->inLen) continue;
    }
    uint8_t c = io->in[io->inUsed];
    if (s->tilde) {
      if (c != '>') {
        Say(codec, kPrefix, "%s", "Invalid end of data");
        return Stop(codec, PSC_ERROR_DATA);
      }
      io->inUsed++;
      s->tilde = 0;
      if (!FinishGroup(s, io)) return Invalid(codec, '>');
      s->ended = 1;
      continue;
    }
    io->inUsed++;
    if (c < 33) continue;
    if (c <= 'u') {
      s->value = s->value * 85 + (c - 33);
      if (++s->digits == 5) {
        if (s->value > kMaxGroup) return Invalid(codec, c);
        Emit(s, io, static_cast<uint32_t>(s->value), 4);
        s->digits = 0;
        s->value = 0;
      }
    } else if (c == 'z' && s->digits == 0) {
      Emit(s, io, 0, 4);
    } else if (c == '~') {
      s->tilde = 1;
    } else {
      return Invalid(codec, c);
    }
  }
}

// Encoder: characters go through Put, which keeps the line length.
void Put(PSC_ASCII85Encode* s, uint8_t c) {
  if (s->lineLength && s->column >= s->lineLength) {
    s->pending[s->pendingLen++] = '\n';
    s->column = 0;
  }
  s->pending[s->pendingLen++] = c;
  s->column++;
}

void PutGroup(PSC_ASCII85Encode* s, const uint8_t* bytes, int count) {
  uint32_t value = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                   static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  if (count == 4 && value == 0) {
    Put(s, 'z');
    return;
  }
  uint8_t digits[5];
  for (int i = 4; i >= 0; i--) {
    digits[i] = static_cast<uint8_t>(value % 85 + 33);
    value /= 85;
  }
  for (int i = 0; i <= count; i++) Put(s, digits[i]);
}

int Encode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_ASCII85Encode*>(codec);
  for (;;) {
    if (!Drain(s->pending, s->pendingPos, s->pendingLen, io)) return PSC_OK;
    if (io->inUsed < io->inLen) {
      while (io->inUsed < io->inLen && s->groupLen < 4) s->group[s->groupLen++] = io->in[io->inUsed++];
      if (s->groupLen == 4) {
        PutGroup(s, s->group, 4);
        s->groupLen = 0;
      }
      continue;
    }
    if (!io->last) return PSC_OK;
    if (s->closed) return Stop(codec, PSC_END);
    if (s->groupLen > 0) {
      memset(s->group + s->groupLen, 0, static_cast<size_t>(4 - s->groupLen));
      PutGroup(s, s->group, s->groupLen);
      s->groupLen = 0;
    }
    if (s->lineLength && s->column + 2 > s->lineLength) {
      s->pending[s->pendingLen++] = '\n';
      s->column = 0;
    }
    s->pending[s->pendingLen++] = '~';
    s->pending[s->pendingLen++] = '>';
    s->column += 2;
    s->closed = 1;
  }
}

}  // namespace

int PSC_ASCII85Decode_Init(PSC_ASCII85Decode* codec) {
  InitHead(&codec->head, "ASCII85Decode", Decode, nullptr);
  codec->value = 0;
  codec->digits = 0;
  codec->tilde = 0;
  codec->ended = 0;
  codec->queuePos = codec->queueLen = 0;
  return PSC_OK;
}

int PSC_ASCII85Encode_Init(PSC_ASCII85Encode* codec, int lineLength) {
  InitHead(&codec->head, "ASCII85Encode", Encode, nullptr);
  if (lineLength < 0) lineLength = PSC_ASCII85_LINE;
  if (lineLength == 1) lineLength = 2;
  if (lineLength > 1 << 20) lineLength = 1 << 20;
  codec->lineLength = lineLength;
  codec->column = 0;
  codec->closed = 0;
  codec->groupLen = 0;
  codec->pendingPos = codec->pendingLen = 0;
  return PSC_OK;
}
