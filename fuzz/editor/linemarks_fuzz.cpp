// The reader of line-marks values from a ".ddf" side file: any text, and the marks placed on a
// buffer of lines.
#include <string>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "kernel_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    fuzzing::StartKernel();
    PSEdit_Init();
    started = true;
  }
  std::string value(reinterpret_cast<const char*>(data), size > 1024 ? 1024 : size);
  LineMark marks[1024];
  int n = Parse_LineMarks(value.c_str(), marks, 1024);
  if (n < 0 || n > 1024) __builtin_trap();
  PSEditBuffer* b = Buffer_New("*marks");
  int32_t el, ec;
  Buffer_InsertBytes(b, 0, 0, reinterpret_cast<const uint8_t*>("a\nb\n\nc\nd\n"), 9, &el, &ec);
  for (int k = 0; k < n; k++) {
    int32_t first, end;
    if (marks[k].marker >= 1 && marks[k].marker <= 255 && TextLine_Range(b, marks[k].line, &first, &end))
      Set_LineMarker(b, first, static_cast<uint8_t>(marks[k].marker));
  }
  if (!Edit_CheckBuffer(b, nullptr)) __builtin_trap();
  Kill_Buffer(b);
  return 0;
}
