#include "pscodecs/eexec.h"

#include "codec_internal.h"

using namespace pscodecs;

namespace {

inline uint8_t DecryptByte(unsigned& r, uint8_t cipher) { return PSC_DecryptByte(&r, cipher); }
inline uint8_t EncryptByte(unsigned& r, uint8_t plain) { return PSC_EncryptByte(&r, plain); }

// DecryptByte with a key of which only the low 16 bits are kept up to date: they are all the next
// byte and the next key depend on, so a loop runs unmasked and masks the key once at its end.
inline uint8_t DecryptLoose(unsigned& r, uint8_t cipher) {
  uint8_t plain = static_cast<uint8_t>(cipher ^ (r >> 8));
  r = (cipher + r) * PSC_CRYPT_C1 + PSC_CRYPT_C2;
  return plain;
}

constexpr int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The white space a binary section may not start with, and which may come before either form.
inline bool IsLeadingSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gathers the first four bytes of the section (after white space) and tells the form by them.
// False while more input is needed.
bool Decide(PSC_eexecDecode* s, PSCodecIO* io) {
  while (s->lookLen < 4) {
    if (io->inUsed == io->inLen) {
      if (!io->last) return false;
      break;
    }
    uint8_t c = io->in[io->inUsed++];
    if (s->lookLen == 0 && IsLeadingSpace(c)) continue;
    s->look[s->lookLen++] = c;
  }
  bool hex = true;
  for (int i = 0; i < s->lookLen; i++) hex = hex && HexValue(s->look[i]) >= 0;
  s->form = hex ? PSC_EEXEC_HEX : PSC_EEXEC_BINARY;
  return true;
}

inline void Put(PSC_eexecDecode* s, PSCodecIO* io, uint8_t cipher) {
  uint8_t plain = DecryptByte(s->key, cipher);
  if (s->skip > 0)
    s->skip--;
  else
    io->out[io->outUsed++] = plain;
}

// The hexadecimal digits' values, -1 for every other byte.
struct HexTable {
  int8_t value[256];
  constexpr HexTable() : value() {
    for (int c = 0; c < 256; c++) value[c] = static_cast<int8_t>(HexValue(static_cast<uint8_t>(c)));
  }
};
constexpr HexTable kHex;

// The bulk of a hexadecimal section: digits in pairs (anything else between them passed over)
// while input lasts and output has room, the state in registers.
void HexRun(PSC_eexecDecode* s, PSCodecIO* io) {
  const uint8_t* in = io->in;
  uint8_t* out = io->out;
  size_t i = io->inUsed, o = io->outUsed;
  const size_t inEnd = io->inLen, outEnd = io->outLen;
  unsigned key = s->key;
  int high = s->high, skip = s->skip;
  while (i < inEnd && o < outEnd) {
    const int v = kHex.value[in[i++]];
    if (v < 0) continue;
    if (high < 0) {
      high = v;
      continue;
    }
    const uint8_t plain = DecryptByte(key, static_cast<uint8_t>(high << 4 | v));
    high = -1;
    if (skip > 0)
      skip--;
    else
      out[o++] = plain;
  }
  io->inUsed = i, io->outUsed = o;
  s->key = key, s->high = high, s->skip = skip;
}

int Decode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_eexecDecode*>(codec);
  if (s->form == PSC_EEXEC_AUTO && !Decide(s, io)) return PSC_OK;
  for (;;) {
    if (io->outUsed == io->outLen) return PSC_OK;
    uint8_t c;
    if (s->lookPos < s->lookLen) {
      c = s->look[s->lookPos++];
    } else if (io->inUsed < io->inLen) {
      if (s->form == PSC_EEXEC_BINARY && s->skip == 0) {
        // The bulk of a binary section: one byte out for each byte in.
        size_t n = InLeft(io) < OutRoom(io) ? InLeft(io) : OutRoom(io);
        const uint8_t* in = io->in + io->inUsed;
        uint8_t* out = io->out + io->outUsed;
        unsigned key = s->key;  // in a register: the stores to out could alias s->key
#pragma GCC unroll 4
        for (size_t i = 0; i < n; i++) out[i] = DecryptLoose(key, in[i]);
        s->key = key & 0xFFFFu;
        io->inUsed += n;
        io->outUsed += n;
        continue;
      }
      if (s->form == PSC_EEXEC_HEX) {
        HexRun(s, io);
        continue;
      }
      c = io->in[io->inUsed++];
    } else {
      // An input that ends inside a hexadecimal pair ends the data there.
      return io->last ? Stop(codec, PSC_END) : PSC_OK;
    }
    if (s->form == PSC_EEXEC_BINARY) {
      Put(s, io, c);
      continue;
    }
    int v = HexValue(c);
    if (v < 0) continue;
    if (s->high < 0) {
      s->high = v;
    } else {
      Put(s, io, static_cast<uint8_t>(s->high << 4 | v));
      s->high = -1;
    }
  }
}

int Encode(PSCodec* codec, PSCodecIO* io) {
  auto* s = reinterpret_cast<PSC_eexecEncode*>(codec);
  size_t n = InLeft(io) < OutRoom(io) ? InLeft(io) : OutRoom(io);
  const uint8_t* in = io->in + io->inUsed;
  uint8_t* out = io->out + io->outUsed;
  for (size_t i = 0; i < n; i++) out[i] = EncryptByte(s->key, in[i]);
  io->inUsed += n;
  io->outUsed += n;
  if (io->last && InLeft(io) == 0) return Stop(codec, PSC_END);
  return PSC_OK;
}

}  // namespace

unsigned eexec_Decrypt(uint8_t* bytes, int n, unsigned key) {
  unsigned r = key & 0xFFFFu;
  for (int i = 0; i < n; i++) bytes[i] = DecryptByte(r, bytes[i]);
  return r;
}

unsigned eexec_Encrypt(uint8_t* bytes, int n, unsigned key) {
  unsigned r = key & 0xFFFFu;
  for (int i = 0; i < n; i++) bytes[i] = EncryptByte(r, bytes[i]);
  return r;
}

size_t PSC_CharstringDecrypt(const uint8_t* in, size_t n, uint8_t* out, int lenIV) {
  if (lenIV < 0) {
    memmove(out, in, n);
    return n;
  }
  unsigned r = PSC_CHARSTRING_KEY;
  size_t skip = static_cast<size_t>(lenIV), j = 0;
  for (size_t i = 0; i < n; i++) {
    uint8_t plain = DecryptByte(r, in[i]);
    if (i >= skip) out[j++] = plain;
  }
  return j;
}

void PSC_CharstringEncrypt(const uint8_t* in, size_t n, uint8_t* out) {
  unsigned r = PSC_CHARSTRING_KEY;
  for (size_t i = 0; i < n; i++) out[i] = EncryptByte(r, in[i]);
}

int PSC_eexecDecode_Init(PSC_eexecDecode* codec, int key, int form, int skip) {
  InitHead(&codec->head, "eexecDecode", Decode, nullptr);
  codec->key = static_cast<unsigned>(key) & 0xFFFFu;
  codec->form = form;
  codec->skip = skip;
  codec->high = -1;
  codec->lookLen = codec->lookPos = 0;
  if (form < PSC_EEXEC_AUTO || form > PSC_EEXEC_BINARY || skip < 0)
    return Stop(&codec->head, PSC_ERROR_RANGE);
  return PSC_OK;
}

int PSC_eexecDecode_HexBytes(PSC_eexecDecode* s, PSCodecIO* io) {
  if (s->head.status != PSC_OK || s->form != PSC_EEXEC_HEX || s->high >= 0 || s->lookPos < s->lookLen) return 0;
  if (io->inUsed > io->inLen || io->outUsed > io->outLen) return 0;
  const uint8_t* in = io->in;
  uint8_t* out = io->out;
  size_t i = io->inUsed, o = io->outUsed;
  const size_t inEnd = io->inLen, outEnd = io->outLen;
  unsigned key = s->key;
  int skip = s->skip;
  for (; skip > 0 && i < inEnd && o < outEnd; skip--) DecryptByte(key, in[i++]);
  const size_t n = inEnd - i < outEnd - o ? inEnd - i : outEnd - o;
#pragma GCC unroll 4
  for (size_t k = 0; k < n; k++) out[o + k] = DecryptLoose(key, in[i + k]);
  io->inUsed = i + n, io->outUsed = o + n;
  s->key = key & 0xFFFFu, s->skip = skip;
  return 1;
}

int PSC_eexecEncode_Init(PSC_eexecEncode* codec, int key) {
  InitHead(&codec->head, "eexecEncode", Encode, nullptr);
  codec->key = static_cast<unsigned>(key) & 0xFFFFu;
  return PSC_OK;
}
