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
  // Rings deep enough for every group of a script, so that undoing them all must give back the
  // empty text the script began with.
  Edit_Defaults.undoDepth = 1024;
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
  // Undoing every group gives the empty text back; redoing them all the text the script made.
  auto text = [&]() {
    std::string t;
    for (int32_t i = 0; i < b->lineCount; i++) {
      t.append(reinterpret_cast<const char*>(LineText(LineAt(b, i))), LineAt(b, i)->length);
      t += LineAt(b, i)->cont ? ' ' : '\n';
    }
    return t;
  };
  Group_Undo(b);
  Clear_Redo(b);
  std::string made = text();
  int32_t l, c;
  int groups = 0;
  while (Undo_Buffer(b, &l, &c)) {
    groups++;
    if (getenv("EDIT_TRACE")) fprintf(stderr, "undone: %s\n", text().c_str());
  }
  std::string undone = text();
  if (!undone.empty()) {
    fprintf(stderr, "undoing every group left %d lines: %s\n", b->lineCount, undone.c_str());
    abort();
  }
  while (groups-- > 0 && Redo_Buffer(b, &l, &c)) {
  }
  if (text() != made) {
    fprintf(stderr, "redoing every group gave\n%s\ninstead of\n%s\n", text().c_str(), made.c_str());
    abort();
  }
  Kill_Buffer(b);
  return 0;
}
