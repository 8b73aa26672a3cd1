// Both searches over random text, patterns and tables: searchtext's reading of the text as mapped
// characters (bytes or UTF-8) in both directions, and the line searches for one or several
// patterns.  A match must lie inside the buffer and be as long as its pattern.
#include <cstring>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/texedit.h"
#include "kernel_harness.h"

namespace {

bool Inside(const PSEditBuffer* b, int32_t line, int32_t col) {
  if (line == b->lineCount) return col == 0;
  return line >= 0 && line < b->lineCount && col >= 0 && col <= LineLength(b, line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  static std::vector<uint16_t> table(65535);
  if (!started) {
    fuzzing::StartKernel();
    PSEdit_Init();
    started = true;
  }
  if (size < 8) return 0;
  // Header: pattern length, flags, table kind, positions; then the pattern, then the text.
  int m = data[0] % 40, flags = data[1] % 4, kind = data[2] % 3;
  size_t need = 8 + static_cast<size_t>(m);
  if (size < need) return 0;
  const uint8_t* pattern = data + 8;
  const uint8_t* text = data + need;
  size_t n = size - need;
  PSEditBuffer* b = Buffer_New("*search");
  b->flags &= ~BUF_WRAP;
  int32_t el, ec;
  if (Buffer_InsertBytes(b, 0, 0, text, n, &el, &ec) == 0) {
    for (int32_t i = 0; i < b->lineCount; i += 3) Set_LineCont(b, i, data[3] & 1);
    int tableLength = kind == 2 ? 65535 : 256;
    for (int i = 0; i < tableLength; i++)
      table[i] = kind == 0 ? static_cast<uint16_t>(i) : static_cast<uint16_t>(i ^ (data[4] & 0x21));
    int64_t l1 = data[5] % (b->lineCount + 2) - 1, c1 = data[6] % 40, l2 = data[7] % (b->lineCount + 2) - 1;
    int64_t c2 = data[3] % 40;
    int32_t line = -7, col = -7;
    bool refused = false;
    int r = Search_Text(b, l1, c1, l2, c2, pattern, m, flags, &line, &col, table.data(), tableLength, kind == 2,
                        &refused);
    if (r != 0 && (!Inside(b, line, col) || refused)) __builtin_trap();
    if (r == 0 && (line != -7 || col != -7)) __builtin_trap();
    uint8_t bytes[256];
    for (int i = 0; i < 256; i++) bytes[i] = static_cast<uint8_t>(table[i]);
    r = Buffer_Search(b, l1, c1, pattern, m, flags, &line, &col, kind ? bytes : nullptr);
    if (r != 0 && (!Inside(b, line, col) || (r != m && r != -m))) __builtin_trap();
    SearchPattern pats[3] = {{pattern, m / 2}, {pattern + m / 2, m - m / 2}, {pattern, m}};
    r = Buffer_SearchAny(b, l1, c1, pats, 3, flags, &line, &col, kind ? bytes : nullptr);
    if (r != 0 && !Inside(b, line, col)) __builtin_trap();
  }
  Kill_Buffer(b);
  return 0;
}
