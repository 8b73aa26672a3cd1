/*
 * Turns a path into a 24-character key from its MD5 digest, ignoring letter case and slash
 * direction.
 */
#include "platform/cachekey.h"

#include <cctype>

namespace platform {

std::string CacheKey(const std::string& path) {
  static constexpr const char* kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text = path;
  for (char& c : text) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (c == '\\') c = '/';
  }
  // Everything from the first "/bin/" on is dropped: "/opt/x/bin/a" and "/opt/x/bin/b" both hash
  // "/opt/x" and share a key.
  size_t bin = text.find("/bin/");
  if (bin != std::string::npos) text.resize(bin);
  uint8_t digest[16];
  Md5(text.data(), text.size(), digest);
  std::string key;
  for (int w = 0; w < 4; w++) {
    uint32_t word = uint32_t(digest[4 * w]) << 24 | uint32_t(digest[4 * w + 1]) << 16 |
                    uint32_t(digest[4 * w + 2]) << 8 | uint32_t(digest[4 * w + 3]);
    for (int d = 0; d < 6; d++) {
      key += kDigits[word % 36];
      word /= 36;
    }
  }
  return key;
}

}  // namespace platform
