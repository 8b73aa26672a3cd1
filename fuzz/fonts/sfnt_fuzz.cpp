// Any bytes as a TrueType or OpenType file (or collection): the glyph dictionaries, the
// information dictionary and whole-font loading end without a read outside, and a glyph
// dictionary holds named entries in key order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "fonts/ttf_reader.h"
#include "pskernel/pskernel.h"

namespace {

int Quiet(const char*, const char*) { return 0; }

void Check(bool ok) {
  if (!ok) abort();
}

void Start() {
  static bool started = [] {
    PS_setmessagehook(&Quiet);
    if (PS_initcore() != 1) return false;
    PS_SystemDict = PS_dict(64);
    PS_UserDict = PS_dict(64);
    PS_resetstacks();
    return true;
  }();
  Check(started);
}

// The file the input is written to, removed at exit.
struct TempFile {
  std::string path = (std::filesystem::temp_directory_path() / ("fonts-sfnt-fuzz-" + std::to_string(std::random_device()()))).string();
  ~TempFile() { std::remove(path.c_str()); }
};

const std::string& TempPath() {
  static TempFile file;
  return file.path;
}

void CheckGlyphs(const PSDict* d) {
  if (!d) return;
  Check(d->count <= d->maximum);
  for (int i = 0; i < d->count; i++) {
    Check(d->entries[i].key != 0);
    if (i) Check(static_cast<int32_t>(d->entries[i - 1].key) <= static_cast<int32_t>(d->entries[i].key));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  std::string path = TempPath();
  FILE* f = fopen(path.c_str(), "wb");
  Check(f != nullptr);
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  // The first byte picks a collection member too.
  std::string named = path + (size && (data[0] & 1) ? ";" + std::to_string(data[0] >> 5) : "");
  int level = PS_save();
  CheckGlyphs(ttf_loadMetricsOrGlyphs(named.c_str(), nullptr, 1));
  CheckGlyphs(ttf_loadMetricsOrGlyphs(named.c_str(), nullptr, 0));
  ttf_info(named.c_str());
  ttf_free(ttf_load(named.c_str()));
  if (level >= 0) PS_restore(level, 1);
  return 0;
}
