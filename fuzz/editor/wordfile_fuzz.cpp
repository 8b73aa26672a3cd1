// The word-file lookup over random files, FileIndex arrays, word gaps and sample caches (writable
// and read-only): every read stays inside the file and the caches, a broken index finds nothing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/spell.h"
#include "kernel_harness.h"
#include "pskernel/psdict.h"
#include "pskernel/psfile.h"
#include "pskernel/psvm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  static std::string path;
  if (!started) {
    fuzzing::StartKernel();
    PSEdit_Init();
    char name[] = "/tmp/varnel-wordfile-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    path = name;
    atexit([] { unlink(path.c_str()); });
    started = true;
  }
  if (size < 12) return 0;
  // Header: the index's length, the gap, the cache's slots and access, the word's length, the
  // index entries (2 bytes each); then the word; the rest is the file.
  int entries = 1 + data[0] % 8, gap = static_cast<int8_t>(data[1]) % 4, slots = data[2] % 9, L = 1 + data[3] % 8;
  size_t head = 4 + 2 * static_cast<size_t>(entries);
  if (size < head + L) return 0;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + head + L, 1, size - head - L, f);
  fclose(f);
  int level = PS_save();
  if (level < 0) return 0;
  int slot;
  PSDict* d = PS_dict(6);
  if (d && PS_file(path.c_str(), "rb", &slot) == 0) {
    PSObject file = PS_fileobject(slot), index{}, caches{}, g = PS_makeint(gap);
    if (PS_array(&index, entries)->value.elements) {
      for (int i = 0; i < entries; i++) {
        int v = data[4 + 2 * i] | (data[5 + 2 * i] << 8);
        index.value.elements[i] = PS_makeint(data[4 + 2 * i] == 255 ? -v : v);
      }
    }
    if (PS_array(&caches, 9)->value.elements) {
      for (int n = 0; n < 9; n++) {
        PSObject s{};
        auto* body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(slots * n + 1), 1));
        if (!body) continue;
        memset(body, 0, slots * n + 1);
        s.tag = PS_STRING | ((data[2] & 0x80) ? PS_NOWRITE : 0);
        s.length = static_cast<uint16_t>(slots * n);
        s.value.bytes = body;
        caches.value.elements[n] = s;
      }
    }
    PS_def(d, PS_name("DictFile", 0), &file);
    PS_def(d, PS_name("FileIndex", 0), &index);
    PS_def(d, PS_name("WordIndex", 0), &caches);
    PS_def(d, PS_name("WordGap", 0), &g);
    for (int k = 0; k < 3; k++) Dict_FileLookup(d, data + head, L);
    PS_closefile(slot);
  }
  PS_restore(level, 1);
  return 0;
}
