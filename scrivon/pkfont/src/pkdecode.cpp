// The PK packet decoder: the header forms, the packed numbers and the two raster kinds.
#include "pkfont/pkdecode.h"

#include <algorithm>
#include <cstring>

#include "pskernel/psmessage.h"

namespace pkfont {

namespace {

const char kError[] = "PKDecode ERROR: ";

// PK command bytes met where a flag byte may stand.
enum : int { kXXX1 = 240, kXXX4 = 243, kYYY = 244, kPost = 245, kNoOp = 246, kPre = 247 };

// Entry i is 2^i - 1.
constexpr uint32_t kMasks[17] = {0x0,   0x1,   0x3,   0x7,    0xF,    0x1F,   0x3F,   0x7F,  0xFF,
                                 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Bytes of the source with the end remembered: a byte past the end reads as 0.
struct Input {
  PKSource source;
  bool ended = false;
  int Byte() {
    if (ended) return 0;
    int c = source.get(source.context);
    if (c < 0) {
      ended = true;
      return 0;
    }
    return c;
  }
  uint32_t Unsigned(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | static_cast<uint32_t>(Byte());
    return v;
  }
  int32_t Signed(int n) {
    uint32_t v = Unsigned(n);
    if (n < 4 && (v & (1u << (8 * n - 1)))) v |= ~0u << (8 * n);
    return static_cast<int32_t>(v);
  }
};

// The run-length state of one packet: nybbles, the pending repeat count and the packed numbers.
struct RunReader {
  Input& in;
  int dynf;
  int byte = 0;
  bool high = true;      // the next nybble is the high one of a new byte
  bool repeatGiven = false;
  uint32_t repeat = 0;   // how often the current row repeats

  int Nybble() {
    if (high) {
      byte = in.Byte();
      high = false;
      return byte >> 4;
    }
    high = true;
    return byte & 15;
  }

  // The next packed number; -1 once the data has ended.  Large values saturate, so that a count
  // never wraps.
  int64_t Packed() {
    for (;;) {
      int i = Nybble();
      if (in.ended) return -1;
      if (i == 0) {
        int j = 0, n = 0;
        do {
          j = Nybble();
          n++;
        } while (j == 0 && !in.ended);
        if (in.ended) return -1;
        uint64_t v = static_cast<uint64_t>(j);
        while (n-- > 0) {
          v = v * 16 + static_cast<uint64_t>(Nybble());
          if (v > 0x7FFFFFFFu) v = 0x7FFFFFFFu;
        }
        if (in.ended) return -1;
        return static_cast<int64_t>(v) - 15 * dynf + 193;
      }
      if (i <= dynf) return i;
      if (i < 14) {
        int low = Nybble();
        if (in.ended) return -1;
        return 16 * i - 15 * (dynf + 1) + low;
      }
      if (repeatGiven) {
        PS_message(kError, "recursive repeat count in pk file");
        return 0;
      }
      repeatGiven = true;
      repeat = 1;
      if (i == 14) {
        int64_t r = Packed();
        if (r < 0) return -1;
        repeat = static_cast<uint32_t>(r);
      }
      // The number after the repeat count is the one returned.
    }
  }
};

void DecodeBitMapped(Input& in, const PKHeader& h, uint8_t* out) {
  int byte = 0, bits = 0;
  for (uint32_t r = 0; r < h.height; r++) {
    uint8_t* row = out + r * h.rowbytes;
    for (uint32_t c = 0; c < h.width; c++) {
      if (bits == 0) {
        byte = in.Byte();
        bits = 8;
        if (in.ended) {
          PS_message(kError, "raster ends before the bitmap");
          return;
        }
      }
      bits--;
      if ((byte >> bits) & 1) row[c >> 3] = static_cast<uint8_t>(row[c >> 3] | (0x80 >> (c & 7)));
    }
  }
}

void DecodeRunLength(Input& in, const PKHeader& h, uint8_t* out) {
  RunReader runs{in, h.dynf};
  const uint32_t w = h.width;
  int64_t rowsLeft = h.height;
  uint32_t left = w;     // pixels left in the row
  uint32_t freeBits = 8; // free bits of the byte being filled
  uint32_t byte = 0;
  bool black = h.black;
  size_t p = 0;          // the next byte of out
  bool excess = false;
  auto store = [&]() {
    if (p < h.size) out[p++] = static_cast<uint8_t>(byte);
  };
  while (rowsLeft > 0) {
    int64_t count = runs.Packed();
    if (count < 0) break;
    while (count > 0) {
      if (rowsLeft <= 0) {
        excess = true;  // the run goes on past the last row: cut at the bitmap's end
        break;
      }
      if (count <= freeBits && count < left) {
        if (black) byte |= kMasks[count] << (freeBits - count);
        freeBits -= static_cast<uint32_t>(count);
        left -= static_cast<uint32_t>(count);
        count = 0;
      } else if (count >= left && left <= freeBits) {
        if (black) byte |= kMasks[left] << (freeBits - left);
        store();
        // The row just finished, repeated as the repeat count says, never past the last row.
        uint32_t repeat = runs.repeatGiven ? runs.repeat : 0;
        uint64_t room = static_cast<uint64_t>(rowsLeft - 1);
        if (repeat > room) excess = true;
        uint64_t copies = std::min<uint64_t>(repeat, room);
        if (p >= h.rowbytes)
          for (uint64_t k = 0; k < copies && p + h.rowbytes <= h.size; k++, p += h.rowbytes)
            memcpy(out + p, out + p - h.rowbytes, h.rowbytes);
        rowsLeft -= static_cast<int64_t>(copies) + 1;
        if (repeat > room) rowsLeft = 0;
        runs.repeatGiven = false;
        runs.repeat = 0;
        byte = 0;
        freeBits = 8;
        count -= left;
        left = w;
      } else if (freeBits == 8 && count > 8 && left > 8) {
        // Whole bytes inside the row at once: what the branch below does a byte at a time.
        uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count - 1) / 8, (left - 1) / 8);
        uint64_t room = h.size - p;
        memset(out + p, black ? 0xFF : 0, static_cast<size_t>(std::min(n, room)));
        p += static_cast<size_t>(std::min(n, room));
        count -= static_cast<int64_t>(8 * n);
        left -= static_cast<uint32_t>(8 * n);
      } else {
        if (black) byte |= kMasks[freeBits];
        store();
        count -= freeBits;
        left -= freeBits;
        freeBits = 8;
        byte = 0;
      }
    }
    black = !black;
    if (excess) break;
  }
  if (excess || rowsLeft != 0 || left != w) PS_message(kError, "more bits than required");
}

}  // namespace

bool PK_ReadHeader(PKSource source, PKHeader& h) {
  h = PKHeader{};
  Input in{source};
  int flag;
  for (;;) {
    flag = in.Byte();
    if (in.ended) {
      PS_message(kError, "end of data before the character packet");
      return false;
    }
    if (flag < kXXX1) break;
    if (flag <= kXXX4) {
      int n = flag - kXXX1 + 1;
      int64_t length = n == 4 ? in.Signed(4) : in.Unsigned(n);
      for (int64_t k = 0; k < length && !in.ended; k++) in.Byte();
    } else if (flag == kYYY) {
      in.Unsigned(4);
    } else if (flag != kNoOp) {
      // post, pre and the undefined commands: the byte is consumed and the decoding ends.
      PS_message(kError, "unexpected PK command");
      return false;
    }
  }
  h.flag = flag;
  h.dynf = flag >> 4;
  h.black = (flag & 8) != 0;
  uint32_t fixed;
  uint64_t w, h64;
  switch (flag & 7) {
    case 0: case 1: case 2: case 3:
      h.length = static_cast<uint32_t>(flag & 3) * 256 + in.Unsigned(1);
      h.code = in.Unsigned(1);
      in.Unsigned(3);  // TFM width
      in.Unsigned(1);  // dm
      w = in.Unsigned(1);
      h64 = in.Unsigned(1);
      h.hoff = in.Signed(1);
      h.voff = in.Signed(1);
      fixed = 3;
      break;
    case 4: case 5: case 6:
      h.length = (static_cast<uint32_t>(flag & 3) * 256 + in.Unsigned(1)) * 256 + in.Unsigned(1);
      h.code = in.Unsigned(1);
      in.Unsigned(3);
      in.Unsigned(2);
      w = in.Unsigned(2);
      h64 = in.Unsigned(2);
      h.hoff = in.Signed(2);
      h.voff = in.Signed(2);
      fixed = 4;
      break;
    default:
      h.length = in.Unsigned(4);
      h.code = in.Unsigned(4);
      in.Unsigned(4);  // TFM width
      in.Unsigned(4);  // dx
      in.Unsigned(4);  // dy
      w = in.Unsigned(4);
      h64 = in.Unsigned(4);
      h.hoff = in.Signed(4);
      h.voff = in.Signed(4);
      fixed = 11;
      break;
  }
  if (in.ended) {
    PS_message(kError, "end of data inside the packet header");
    return false;
  }
  if (h.length <= fixed) PS_message(kError, "packet length too small");
  if (w > kMaxSide || h64 > kMaxSide) {
    PS_message(kError, "character too large");
    return false;
  }
  h.width = static_cast<uint32_t>(w);
  h.height = static_cast<uint32_t>(h64);
  h.rowbytes = (h.width + 7) / 8;
  uint64_t size = static_cast<uint64_t>(h.rowbytes) * h.height;
  if (size > kMaxBitmapBytes) {
    PS_message(kError, "character too large");
    h.rowbytes = 0;
    return false;
  }
  h.size = static_cast<size_t>(size);
  return true;
}

void PK_DecodeRaster(PKSource source, const PKHeader& h, uint8_t* out) {
  if (h.size == 0 || !out) return;
  Input in{source};
  if (h.dynf == kBitMapped)
    DecodeBitMapped(in, h, out);
  else
    DecodeRunLength(in, h, out);
}

size_t PK_DecodeBytes(const uint8_t* bytes, size_t n, PKHeader& h, std::vector<uint8_t>& out) {
  struct Cursor {
    const uint8_t* p;
    size_t n, at;
  } cursor{bytes, n, 0};
  PKSource source{[](void* c) -> int {
                    auto* k = static_cast<Cursor*>(c);
                    return k->at < k->n ? k->p[k->at++] : -1;
                  },
                  &cursor};
  out.clear();
  if (PK_ReadHeader(source, h)) {
    out.assign(h.size, 0);
    PK_DecodeRaster(source, h, out.data());
  }
  return cursor.at;
}

}  // namespace pkfont
