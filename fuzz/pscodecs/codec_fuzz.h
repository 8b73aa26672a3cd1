// The common driver of the codec fuzz targets: a codec is run over the input once with whole
// buffers and once in pieces whose sizes come from the input itself; both runs must keep the
// calling contract and give the same outcome.  A failure aborts, so that libFuzzer keeps it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pscodecs/pscodecs.h"

namespace codecfuzz {

// Output beyond this is not collected (run-length and LZW data multiply their input).
constexpr size_t kMaxOut = 8 << 20;

[[noreturn]] inline void Fail(const char* what, const char* name) {
  fprintf(stderr, "%s: %s\n", name, what);
  abort();
}

struct Outcome {
  std::string out;
  int status = PSC_OK;
  size_t taken = 0;
};

// Pieces: each step's input and output sizes are taken from `sizes` in turn (0 means all).
inline Outcome Run(PSCodec* codec, const uint8_t* data, size_t size, const uint8_t* sizes, size_t nSizes) {
  Outcome result;
  std::vector<uint8_t> room(1 << 16);
  size_t pos = 0, step = 0;
  for (int calls = 0;; calls++) {
    size_t inPiece = size - pos, outPiece = room.size();
    if (nSizes) {
      uint8_t s = sizes[step++ % nSizes];
      inPiece = std::min<size_t>(inPiece, (s & 15) + 1);
      outPiece = (s >> 4) + 1;
    }
    PSCodecIO io{data + pos, inPiece, 0, room.data(), outPiece, 0, pos + inPiece == size};
    int status = PSCodec_Process(codec, &io);
    codec->messagePrefix = nullptr;
    if (io.inUsed > io.inLen || io.outUsed > io.outLen) Fail("counts beyond the windows", codec->name);
    if (result.out.size() < kMaxOut) result.out.append(reinterpret_cast<char*>(room.data()), io.outUsed);
    pos += io.inUsed;
    if (status != PSC_OK) {
      result.status = status;
      break;
    }
    if (!(io.inUsed == io.inLen && !io.last) && io.outUsed != io.outLen) Fail("PSC_OK with input and room left", codec->name);
    if (result.out.size() >= kMaxOut) break;
    if (calls > (1 << 26)) Fail("no end", codec->name);
  }
  result.taken = pos;
  return result;
}

// Makes the codec twice through make(record) and compares a whole run with a run in pieces.
template <class T, class Init>
Outcome Compare(const uint8_t* data, size_t size, const uint8_t* sizes, size_t nSizes, Init init) {
  auto a = std::make_unique<T>(), b = std::make_unique<T>();
  int ra = init(a.get()), rb = init(b.get());
  Outcome whole, pieces;
  if (ra == PSC_OK) whole = Run(&a->head, data, size, nullptr, 0);
  if (rb == PSC_OK) pieces = Run(&b->head, data, size, sizes, nSizes);
  PSCodec_Release(&a->head);
  PSCodec_Release(&b->head);
  if (ra != rb) Fail("Init differs", a->head.name);
  if (ra != PSC_OK) return whole;
  bool cut = whole.out.size() >= kMaxOut || pieces.out.size() >= kMaxOut;
  if (!cut && (whole.out != pieces.out || whole.status != pieces.status || whole.taken != pieces.taken))
    Fail("pieces change the outcome", a->head.name);
  return whole;
}

// Splits the fuzzer's input into a few parameter bytes, piece sizes and the data.
struct Input {
  const uint8_t* params;
  size_t nParams;
  const uint8_t* sizes;
  size_t nSizes;
  const uint8_t* data;
  size_t size;
};

inline bool Split(const uint8_t* data, size_t size, size_t nParams, Input* in) {
  if (size < nParams + 1) return false;
  in->params = data;
  in->nParams = nParams;
  size_t nSizes = 1 + data[nParams] % 8;
  if (size < nParams + 1 + nSizes) return false;
  in->sizes = data + nParams + 1;
  in->nSizes = nSizes;
  in->data = in->sizes + nSizes;
  in->size = size - nParams - 1 - nSizes;
  return true;
}

// Encodes and decodes the data and expects it back.
template <class E, class D, class EInit, class DInit>
void RoundTrip(const Input& in, EInit encoder, DInit decoder) {
  Outcome coded = Compare<E>(in.data, in.size, in.sizes, in.nSizes, encoder);
  if (coded.status != PSC_END) Fail("encoder did not end", "round trip");
  Outcome plain = Compare<D>(reinterpret_cast<const uint8_t*>(coded.out.data()), coded.out.size(), in.sizes, in.nSizes, decoder);
  if (plain.status != PSC_END || plain.out.size() != in.size || memcmp(plain.out.data(), in.data, in.size) != 0)
    Fail("data not back", "round trip");
}

}  // namespace codecfuzz
