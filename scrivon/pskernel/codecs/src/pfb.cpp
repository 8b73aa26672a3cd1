/*
 * Turns a PFB font file into plain text form as a stream, and lists the segments of one held in
 * memory. The decoder is a state machine that walks mark, type, four length bytes and body, then
 * returns to the mark; text bodies get their line ends changed and binary bodies become hex
 * digits. Its state lives in the codec struct, so input and output may stop at any byte and the
 * next call goes on from there. PSC_PFBDecode_BinaryLeft and PSC_PFBDecode_PassBinary let a caller
 * take binary bytes directly instead of as hex.
 */
#include "pscodecs/pfb.h"

#include <algorithm>

#include "codec_internal.h"

using namespace pscodecs;

namespace {

enum { kDetect, kPass, kMark, kType, kLength, kText, kBinary };

const char kDigits[] = "0123456789ABCDEF";

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_PFBDecode*>(codec);
  for (;;) {
    // A low digit held back by a full output goes out before anything else, even before the end of
    // the input is seen, or the last byte of the data would lose half its digits.
    if (s->lowDigit >= 0) {
      if (io->outUsed == io->outLen) return PSC_OK;
      io->out[io->outUsed++] = static_cast<uint8_t>(s->lowDigit);
      s->lowDigit = -1;
    }
    if (io->inUsed == io->inLen) return io->last ? Stop(codec, PSC_END) : PSC_OK;
    switch (s->state) {
      case kDetect:
        // The byte is only looked at, not taken, so the next state sees it again.
        s->state = io->in[io->inUsed] == PSC_PFB_MARK ? kMark : kPass;
        break;
      case kPass: {
        if (io->outUsed == io->outLen) return PSC_OK;
        size_t n = InLeft(io) < OutRoom(io) ? InLeft(io) : OutRoom(io);
        if (n) memcpy(io->out + io->outUsed, io->in + io->inUsed, n);
        io->inUsed += n;
        io->outUsed += n;
        break;
      }
      case kMark:
        if (io->in[io->inUsed] != PSC_PFB_MARK) {
          Say(codec, "Strange PFb record ...", "%s", "");
          s->state = kPass;  // the byte itself passes too
          break;
        }
        io->inUsed++;
        s->state = kType;
        break;
      case kType:
        s->type = io->in[io->inUsed++];
        if (s->type == PSC_PFB_TEXT || s->type == PSC_PFB_BINARY) {
          s->state = kLength;
          s->lengthBytes = 0;
          s->remaining = 0;
          break;
        }
        if (s->type != PSC_PFB_END) {
          Say(codec, "Strange PFB/PFA record type ", "%d", s->type);
          return Stop(codec, PSC_ERROR_DATA);
        }
        return Stop(codec, PSC_END);
      case kLength:
        // The length comes low byte first: 10 02 00 00 in hex gives 0x0210, or 528 bytes.
        s->remaining |= static_cast<uint32_t>(io->in[io->inUsed++]) << (8 * s->lengthBytes);
        if (++s->lengthBytes == 4) {
          // An empty record has no body, so the body states are entered only with remaining above
          // 0.
          if (s->remaining == 0)
            s->state = kMark;
          else
            s->state = s->type == PSC_PFB_TEXT ? kText : kBinary;
        }
        break;
      case kText: {
        if (io->outUsed == io->outLen) return PSC_OK;
        size_t n = InLeft(io) < OutRoom(io) ? InLeft(io) : OutRoom(io);
        if (n > s->remaining) n = s->remaining;
        const uint8_t* in = io->in + io->inUsed;
        uint8_t* out = io->out + io->outUsed;
        // One byte gives one byte here, so a CR LF pair comes out as two line feeds.
        for (size_t i = 0; i < n; i++) out[i] = in[i] == '\r' ? '\n' : in[i];
        io->inUsed += n;
        io->outUsed += n;
        s->remaining -= static_cast<uint32_t>(n);
        if (s->remaining == 0) s->state = kMark;
        break;
      }
      case kBinary: {
        if (io->outUsed == io->outLen) return PSC_OK;
        {
          // Two digits a byte, for as many bytes as input, output and the record allow.
          size_t n = std::min<size_t>({s->remaining, InLeft(io), OutRoom(io) / 2});
          const uint8_t* in = io->in + io->inUsed;
          uint8_t* out = io->out + io->outUsed;
          for (size_t i = 0; i < n; i++) {
            out[2 * i] = static_cast<uint8_t>(kDigits[in[i] >> 4]);
            out[2 * i + 1] = static_cast<uint8_t>(kDigits[in[i] & 15]);
          }
          io->inUsed += n;
          io->outUsed += 2 * n;
          s->remaining -= static_cast<uint32_t>(n);
        }
        // With room for one digit only, the byte is split: 0x4F writes '4' now and keeps 'F' in
        // lowDigit for the next round.
        if (s->remaining > 0 && io->inUsed < io->inLen && OutRoom(io) == 1) {
          uint8_t byte = io->in[io->inUsed++];
          io->out[io->outUsed++] = static_cast<uint8_t>(kDigits[byte >> 4]);
          s->lowDigit = kDigits[byte & 15];
          s->remaining--;
        }
        if (s->remaining == 0) s->state = kMark;
        break;
      }
    }
  }
}

}  // namespace

int PSC_PFBDecode_Init(PSC_PFBDecode* codec, int detect) {
  InitHead(&codec->head, "PFBDecode", Decode, nullptr);
  codec->state = detect ? kDetect : kPass;
  codec->type = 0;
  codec->remaining = 0;
  codec->lengthBytes = 0;
  codec->lowDigit = -1;
  return PSC_OK;
}

// Gives 0 while a low digit waits, since that digit must come out before any raw byte that follows
// it.
size_t PSC_PFBDecode_BinaryLeft(const PSC_PFBDecode* codec) {
  if (codec->head.status != PSC_OK || codec->state != kBinary || codec->lowDigit >= 0) return 0;
  return codec->remaining;
}

// Only moves the count, as if Decode had used n bytes; the caller advances its own input. A count
// beyond the record changes nothing.
void PSC_PFBDecode_PassBinary(PSC_PFBDecode* codec, size_t n) {
  if (codec->state != kBinary || n > codec->remaining) return;
  codec->remaining -= static_cast<uint32_t>(n);
  if (codec->remaining == 0) codec->state = kMark;
}

// Stores offsets into data and copies no bytes. On an error, count still tells how many segments
// were filled in before it.
int PSC_PFB_Parse(const uint8_t* data, size_t size, PSC_PFBSegment* segments, int capacity,
                  int* count, const char** problem) {
  const char* why = nullptr;
  int found = 0;
  size_t at = 0;
  if (size == 0 || data[0] != PSC_PFB_MARK) why = "not a PFB file";
  while (!why && at < size) {
    if (data[at] != PSC_PFB_MARK) {
      why = "segment without mark";
      break;
    }
    if (size - at < 2) {
      why = "segment header cut short";
      break;
    }
    int type = data[at + 1];
    // Whatever follows the end mark is ignored. Data that stops right after a segment, with no end
    // mark, is accepted too.
    if (type == PSC_PFB_END) break;
    if (type != PSC_PFB_TEXT && type != PSC_PFB_BINARY) {
      why = "unknown segment type";
      break;
    }
    if (size - at < 6) {
      why = "segment header cut short";
      break;
    }
    size_t length = static_cast<size_t>(data[at + 2]) | static_cast<size_t>(data[at + 3]) << 8 |
                    static_cast<size_t>(data[at + 4]) << 16 | static_cast<size_t>(data[at + 5]) << 24;
    at += 6;
    // Compared with what is left rather than by adding to at, which could overflow where size_t
    // has 32 bits.
    if (length > size - at) {
      why = "segment longer than the file";
      break;
    }
    if (found == capacity) {
      why = "more segments than room";
      break;
    }
    segments[found].type = type;
    segments[found].offset = at;
    segments[found].length = length;
    found++;
    at += length;
  }
  if (count) *count = found;
  if (problem) *problem = why;
  return why ? PSC_ERROR_DATA : PSC_OK;
}
