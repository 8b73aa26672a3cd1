// Helpers of the codec tests: running a codec over a byte string in pieces of chosen sizes,
// and running the outside tools the tests compare with (Ghostscript, python3, t1utils).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pscodecs/pscodecs.h"

namespace codectest {

// Bytes are kept in std::string: easy to write as literals and to compare in failures.
using Bytes = std::string;

// A codec record on the heap, released when the box goes.
struct Box {
  virtual ~Box() = default;
  PSCodec* codec = nullptr;
  int initStatus = PSC_OK;
};

template <class T>
struct TypedBox : Box {
  T record;
  ~TypedBox() override { PSCodec_Release(&record.head); }
};

using Factory = std::function<std::unique_ptr<Box>()>;

// A factory from the Init call of a kind: Make<PSC_LZWDecode>([](auto* c) { return
// PSC_LZWDecode_Init(c, 1); }).
template <class T, class Init>
Factory Make(Init init) {
  return [init]() -> std::unique_ptr<Box> {
    auto box = std::make_unique<TypedBox<T>>();
    box->initStatus = init(&box->record);
    box->codec = &box->record.head;
    return box;
  };
}

struct Outcome {
  Bytes out;
  int status = PSC_OK;
  size_t taken = 0;       // input bytes the codec took in all
  std::string messages;   // every message, prefix and text joined, one a line
  bool operator==(const Outcome&) const = default;
};

// Feeds input in pieces of inPiece bytes into output rooms of outPiece bytes (the last piece
// marked last) until the codec ends.  Checks the calling contract on every call.
Outcome Feed(PSCodec* codec, const Bytes& input, size_t inPiece = SIZE_MAX, size_t outPiece = 1 << 16);
Outcome Feed(const Factory& make, const Bytes& input, size_t inPiece = SIZE_MAX, size_t outPiece = 1 << 16);

// Runs the codec with whole buffers and with many piece sizes (one byte at a time included),
// expects the same outcome from all, and returns it.
Outcome RunAllWays(const Factory& make, const Bytes& input);

Bytes RandomBytes(size_t n, uint32_t seed);
// Text-like bytes (words from a small vocabulary with line ends), which compress well.
Bytes RandomText(size_t n, uint32_t seed);

// The folder of the committed fixtures, and a fixture's bytes.
std::string FixturePath(const std::string& name);
Bytes Fixture(const std::string& name);
Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);

// A scratch folder for this test program, removed at its end.
std::string Scratch();

// Runs a program (absolute path) with arguments; returns its exit code, its output (standard
// output and error merged) through output.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr);

// Ghostscript: runs data through one of its filters.  filter is the PostScript text that turns
// the file on the operand stack into the filter, e.g. "/LZWEncode filter" or
// "<< /Predictor 12 /Columns 3 >> /FlateDecode filter".  An empty result with a test failure
// when Ghostscript fails.
Bytes GsEncode(const Bytes& data, const std::string& filter);
Bytes GsDecode(const Bytes& data, const std::string& filter);
// Many at once, in one run of Ghostscript: each job is the data and the filter text.
std::vector<Bytes> GsEncodeMany(const std::vector<std::pair<Bytes, std::string>>& jobs);
std::vector<Bytes> GsDecodeMany(const std::vector<std::pair<Bytes, std::string>>& jobs);
// Runs a PostScript program; its output (what it prints) through output.
int Gs(const std::string& program, std::string* output = nullptr);

// python3: runs a script with the input in the file named by sys.argv[1]; the script writes its
// result to the file named by sys.argv[2].
Bytes Python(const std::string& script, const Bytes& input);

// The hexadecimal text of bytes, for readable failures.
std::string Hex(const Bytes& bytes);

}  // namespace codectest
