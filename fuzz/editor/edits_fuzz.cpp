// Random edits, undo and redo on a buffer with views: the model must stay consistent after each.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor/editscript.h"
#include "editor/psedit.h"
#include "kernel_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    fuzzing::StartKernel();
    PSEdit_Init();
    started = true;
  }
  PSEditBuffer* b = Buffer_New("*fuzz");
  b->flags |= BUF_UNDO;
  // The first byte picks the wrap: on or off, and the margin.
  if (size > 0) {
    if (data[0] & 1) b->flags &= ~BUF_WRAP;
    b->margin = 8 + data[0] % 80;
  }
  std::string why;
  if (!Edit_RunScript(b, data + (size > 0), size - (size > 0), &why)) {
    fprintf(stderr, "inconsistent buffer: %s\n", why.c_str());
    abort();
  }
  Kill_Buffer(b);
  return 0;
}
