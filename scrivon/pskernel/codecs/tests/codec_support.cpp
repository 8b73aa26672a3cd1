/*
 * Drives a codec over a byte string in pieces of chosen sizes, checks the calling contract on
 * every call, and runs the outside programs whose results serve as a reference. A factory makes a
 * new codec for every run, because feeding takes a codec to its end and leaves it there. Data for
 * Ghostscript and python3 goes through numbered files in one scratch folder, which is created at
 * the first use. Trouble is reported as a test failure, not an exception, so the helpers return a
 * value, often an empty one, and the test goes on.
 */
#include "codec_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "testsupport.h"

namespace codectest {

// Advances by what the codec took, not by what it was offered: with pieces of 3, a codec that
// takes 2 bytes sees the third again at the start of its next piece. Empty input still gets one
// call, with no bytes and last set.
Outcome Feed(PSCodec* codec, const Bytes& input, size_t inPiece, size_t outPiece) {
  Outcome result;
  // SIZE_MAX cannot be allocated, so for the output it means a room of 64 KB.
  std::vector<uint8_t> room(outPiece == SIZE_MAX ? 1 << 16 : outPiece);
  size_t pos = 0;
  int idle = 0;
  for (;;) {
    size_t n = std::min(inPiece, input.size() - pos);
    PSCodecIO io{};
    io.in = reinterpret_cast<const uint8_t*>(input.data()) + pos;
    io.inLen = n;
    io.out = room.data();
    io.outLen = room.size();
    // Once a piece reaches the end of the input, last stays set on the calls that follow, while
    // the codec is still emptying itself into small rooms.
    io.last = pos + n == input.size();
    int status = PSCodec_Process(codec, &io);
    if (codec->messagePrefix) {
      result.messages += std::string(codec->messagePrefix) + codec->messageText + "\n";
      // Clearing the prefix marks the message as collected; otherwise the next round would add it
      // again.
      codec->messagePrefix = nullptr;
    }
    EXPECT_LE(io.inUsed, io.inLen);
    EXPECT_LE(io.outUsed, io.outLen);
    result.out.append(reinterpret_cast<const char*>(room.data()), io.outUsed);
    pos += io.inUsed;
    if (status != PSC_OK) {
      result.status = status;
      break;
    }
    // PSC_OK promises that all input was taken (and more may come) or that the room is full.
    bool allTaken = io.inUsed == io.inLen && !io.last;
    // On the last piece allTaken is false even if every byte was used, so PSC_OK is accepted there
    // only with a full room; a codec with nothing more to write has to report its end.
    if (!allTaken && io.outUsed != io.outLen) {
      ADD_FAILURE() << codec->name << ": PSC_OK with input left and room left";
      result.status = -100;
      break;
    }
    // After the check above, a call that moves nothing gets here only with a piece size of 0. The
    // fourth in a row ends the loop.
    if (io.inUsed == 0 && io.outUsed == 0 && ++idle > 3) {
      ADD_FAILURE() << codec->name << ": no progress";
      result.status = -101;
      break;
    }
    if (io.inUsed || io.outUsed) idle = 0;
  }
  result.taken = pos;
  // The end is sticky: one more call takes and makes nothing.
  uint8_t spare[4];
  // The unread rest is offered with four free bytes of output, so a codec that forgot its end
  // would have both something to take and somewhere to write.
  PSCodecIO io{};
  io.in = reinterpret_cast<const uint8_t*>(input.data()) + pos;
  io.inLen = input.size() - pos;
  io.out = spare;
  io.outLen = sizeof spare;
  io.last = 1;
  EXPECT_EQ(PSCodec_Process(codec, &io), result.status);
  EXPECT_EQ(io.inUsed, 0u);
  EXPECT_EQ(io.outUsed, 0u);
  return result;
}

// The box owns the codec and has to outlive the feeding; its destructor releases the record.
Outcome Feed(const Factory& make, const Bytes& input, size_t inPiece, size_t outPiece) {
  std::unique_ptr<Box> box = make();
  EXPECT_EQ(box->initStatus, PSC_OK);
  return Feed(box->codec, input, inPiece, outPiece);
}

Outcome RunAllWays(const Factory& make, const Bytes& input) {
  Outcome whole = Feed(make, input);
  const std::pair<size_t, size_t> pieces[] = {{1, 1}, {1, 1 << 16}, {SIZE_MAX, 1}, {3, 7},
                                              {7, 3}, {256, 256}, {4096, 5}};
  // The long-input limit looks at the input piece alone, so whole input into one-byte rooms is
  // still run at any length.
  for (auto [in, out] : pieces) {
    // One byte at a time over a long input is slow under the sanitizers and adds nothing.
    if (in == 1 && input.size() > 200000) continue;
    Outcome part = Feed(make, input, in, out);
    // Sizes are compared apart from contents, and contents through EXPECT_TRUE, so a mismatch does
    // not print whole buffers.
    EXPECT_EQ(part.out.size(), whole.out.size()) << "pieces " << in << "/" << out;
    EXPECT_TRUE(part.out == whole.out) << "pieces " << in << "/" << out;
    EXPECT_EQ(part.status, whole.status) << "pieces " << in << "/" << out;
    EXPECT_EQ(part.taken, whole.taken) << "pieces " << in << "/" << out;
    EXPECT_EQ(part.messages, whole.messages) << "pieces " << in << "/" << out;
  }
  return whole;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes with every library.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n, 0);
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

Bytes RandomText(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the", "filter", "stream", "of", "bytes", "reads", "a", "PostScript",
                                       "file", "and", "writes", "codes", "to", "its", "target", "0000",
                                       "\n", "  ", "zzzz", "~>", "%%EOF"};
  std::mt19937 random(seed);
  Bytes text;
  // Each round adds at least two characters, and the cut afterwards may fall inside a word.
  while (text.size() < n) {
    text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
    text += ' ';
  }
  text.resize(n);
  return text;
}

std::string FixturePath(const std::string& name) {
  return std::string(PSCODECS_FIXTURES) + "/" + name;
}

// A file that cannot be opened gives a test failure and empty bytes.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes Fixture(const std::string& name) { return ReadAll(FixturePath(name)); }

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

namespace {

struct ScratchFolder {
  std::string path = testsupport::MakeTempDir("pscodecs");
  ~ScratchFolder() { testsupport::RemoveTree(path); }
};

// One counter serves all tags, so no name comes twice: the first Python call of a program that ran
// nothing before uses pyin1 and pyout2.
int gRuns = 0;

std::string NextName(const char* tag) { return Scratch() + "/" + tag + std::to_string(++gRuns); }

}  // namespace

std::string Scratch() {
  static ScratchFolder folder;
  return folder.path;
}

int RunTool(const std::vector<std::string>& argv, std::string* output) {
  std::string text;
  int rc = testsupport::Run(argv, {}, &text);
  if (output) *output = text;
  return rc;
}

int Gs(const std::string& program, std::string* output) {
  // A file, as Ghostscript limits the length of a program given on its command line.
  std::string file = NextName("program") + ".ps";
  // The line end before quit keeps it apart from the program's last token or comment.
  WriteAll(file, program + "\nquit\n");
  std::string text;
  int rc = RunTool({"/usr/bin/gs", "-q", "-dNOSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", file}, &text);
  if (output) *output = text;
  EXPECT_EQ(rc, 0) << "gs failed: " << text;
  return rc;
}

namespace {

// Result i belongs to job i. If the run fails, the vector still has one empty entry per job, so
// callers may index it.
std::vector<Bytes> GsFilterMany(const std::vector<std::pair<Bytes, std::string>>& jobs, bool encode) {
  std::string program = "/buf 65536 string def ";
  std::vector<std::string> outs;
  for (const auto& [data, filter] : jobs) {
    std::string in = NextName("gsin"), out = NextName("gsout");
    WriteAll(in, data);
    outs.push_back(out);
    if (encode) {
      // The loop writes each string before it tests the flag of readstring, so the short last
      // piece is not lost. The filter is closed before its target, because closing it writes out
      // the end of the encoded data.
      program += "/target (" + out + ") (w) file def /f target " + filter + " def /src (" + in +
                 ") (r) file def { src buf readstring exch f exch writestring not { exit } if } loop "
                 "f closefile target closefile src closefile\n";
    } else {
      program += "/src (" + in + ") (r) file def /f src " + filter + " def /target (" + out +
                 ") (w) file def { f buf readstring exch target exch writestring not { exit } if } loop "
                 "target closefile f closefile src closefile\n";
    }
  }
  std::vector<Bytes> results;
  if (Gs(program) != 0) return std::vector<Bytes>(jobs.size());
  for (const std::string& out : outs) results.push_back(ReadAll(out));
  return results;
}

Bytes GsFilter(const Bytes& data, const std::string& filter, bool encode) {
  return GsFilterMany({{data, filter}}, encode)[0];
}

}  // namespace

Bytes GsEncode(const Bytes& data, const std::string& filter) { return GsFilter(data, filter, true); }
Bytes GsDecode(const Bytes& data, const std::string& filter) { return GsFilter(data, filter, false); }
std::vector<Bytes> GsEncodeMany(const std::vector<std::pair<Bytes, std::string>>& jobs) { return GsFilterMany(jobs, true); }
std::vector<Bytes> GsDecodeMany(const std::vector<std::pair<Bytes, std::string>>& jobs) { return GsFilterMany(jobs, false); }

Bytes Python(const std::string& script, const Bytes& input) {
  std::string in = NextName("pyin"), out = NextName("pyout");
  WriteAll(in, input);
  std::string text;
  int rc = RunTool({"/usr/bin/python3", "-c", script, in, out}, &text);
  EXPECT_EQ(rc, 0) << "python3 failed: " << text;
  // Stopping here avoids a second failure about an output file that was never written.
  if (rc != 0) return Bytes();
  return ReadAll(out);
}

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // The unsigned type keeps the index within 0 to 15; byte 0xC3 gives "c3".
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

}  // namespace codectest
