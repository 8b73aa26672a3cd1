// The line the interpreter's message hook stores, for arbitrary messages: the escape is always taken out, the line
// never grows past 255 bytes, a colour level always has 255 in its low byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/messageline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  std::string prefix = cut == std::string::npos ? std::string() : input.substr(0, cut);
  std::string text = cut == std::string::npos ? input : input.substr(cut + 1);
  text = text.substr(0, text.find('\0'));
  std::string line;
  int level = 0;
  App_MessageLine(prefix.c_str(), text.c_str(), line, level);
  if (line.size() > 255 || line.find('\x1b') != std::string::npos) abort();
  if (level > 5 && (level & 0xFF) != 0xFF) abort();
  if (level < 0 && (level & 0xFF) != 0xFF) abort();
  return 0;
}
