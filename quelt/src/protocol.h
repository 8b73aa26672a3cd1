// The messages between the engine and its agent in a TeX child (serve/queltserve.c holds the
// agent's side and the message table).  The child's messages are untrusted: a message of an
// unknown kind, or longer than its kind allows, breaks the protocol and the child is killed.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quelt {

constexpr uint32_t kNameMax = PATH_MAX;   // a file name's bytes, at most
constexpr uint32_t kLineMax = 65536;      // a line's bytes, at most
constexpr uint32_t kBatchLines = 64;      // lines an answer to 'L' carries, at most
constexpr uint32_t kBatchMax = 262144;    // an answer's bytes, at most

struct Message {
  char kind = 0;          // 'E' exists, 'O' open, 'L' next lines, 'U' a line taken, 'C' closed,
                          // 'W' a file opened for writing, 'X' closed, 'Q' a stop asked for
  std::string name;       // 'E', 'O', 'W'
  uint32_t stream = 0;    // 'L', 'U', 'C', 'W', 'X', 'Q'
  uint64_t dviSize = 0;   // 'U': the length of the child's DVI file when TeX took the line
};

// Takes one message from the front of bytes: the bytes it used (the message in out), 0 when more
// bytes are needed, -1 when the bytes break the protocol.
long ParseMessage(const uint8_t* bytes, size_t size, Message& out);

// A copy's first message on a channel of its own (a checkpoint's, or a resumed copy's before
// its requests): 'H' and its process id.  The bytes it used (the id in pid), 0 when more bytes
// are needed, -1 when they break the protocol (another kind, another length, an id below 2).
long ParseHello(const uint8_t* bytes, size_t size, int32_t& pid);

// An answer: kind and payload, framed.
std::string Frame(char kind, const void* payload, uint32_t length);

}  // namespace quelt
