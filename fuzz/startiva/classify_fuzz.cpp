// Any bytes as a .tex file for the launcher's classification, and as LaunchMask text: the kind is
// one of the five, the same as a plain reference search gives, and a mask read back is the one
// that was written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "startiva/startiva.h"

namespace {

// The rule as stated, on pieces of at most 1,023 bytes ending at a line feed.
int Reference(const std::string& text) {
  int result = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    size_t len = end == std::string::npos ? text.size() - at : end - at + 1;
    if (len > 1023) len = 1023;
    std::string piece = text.substr(at, len);
    at += len;
    if (piece.find("\\documentstyle") != std::string::npos) result = 1;
    if (result == 1 && piece.find("\\begin{document}") != std::string::npos) return 2;
    if (piece.find("\\documentclass") != std::string::npos) return 3;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int fd = memfd_create("classify", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    int kind = startiva::Classify_TeX_File("/proc/self/fd/" + std::to_string(fd));
    if (kind != Reference(text)) abort();
  }
  close(fd);
  uint32_t mask = 0;
  if (startiva::Parse_Mask(text, mask)) {
    uint32_t back = 0;
    if (!startiva::Parse_Mask(startiva::Mask_Text(mask), back) || back != mask) abort();
  }
  return 0;
}
