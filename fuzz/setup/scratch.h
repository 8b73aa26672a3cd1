// A file of this process's own, rewritten for each input: the readers under test open paths.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzing {

inline const std::string& ScratchFile(const char* tag) {
  static std::string path;
  if (path.empty()) {
    std::string pattern = std::string("/tmp/varnel-fuzz-") + tag + "-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) abort();
    close(fd);
    path = pattern;
    atexit([] { unlink(path.c_str()); });
  }
  return path;
}

inline void WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out || fwrite(data, 1, size, out) != size || fclose(out) != 0) abort();
}

}  // namespace fuzzing
