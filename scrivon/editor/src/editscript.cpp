/*
 * Turns a string of bytes into a run of edits, undo steps, view moves and marker changes on a
 * buffer, and has the buffer checked after each step. A small reader hands out bytes and bounded
 * numbers, and the loop spends them on one operation at a time. Two views stay attached
 * throughout, so edits run with cursors and regions present. The run ends at the first failed
 * check, at the end of the bytes or after 200 steps.
 */
#include "editor/editscript.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Reader {
  const uint8_t* p;
  size_t n, at = 0;
  int Byte() { return at < n ? p[at++] : -1; }
  // Takes two bytes, high byte first, modulo m, which must be above 0. The bytes 1 and 4 give 260,
  // so Num(40) returns 20. Exhausted input gives 0, and a missing second byte counts as 0.
  int Num(int m) {
    int a = Byte(), b = Byte();
    if (a < 0) return 0;
    return ((a << 8) | (b < 0 ? 0 : b)) % m;
  }
};

const char* const kTexts[] = {"x", "ab cd", "\n", "line\nline two\n", "\t", "a\r\nb\rc", "  ",
                              "a long line of words that goes on past the margin of seventy two columns and more"};

}  // namespace

bool Edit_RunScript(PSEditBuffer* b, const uint8_t* bytes, size_t n, std::string* why) {
  Reader r{bytes, n};
  Viewport* views[2] = {Create_View(b, 4), Create_View(b, 0)};
  bool ok = true;
  // EDIT_TRACE in the environment: each step on standard error, to read a failing script.
  bool trace = getenv("EDIT_TRACE") != nullptr;
  for (int steps = 0; ok && r.at < r.n && steps < 200; steps++) {
    int op = r.Byte() % 8;
    // Two more than the line count, so that Num(lines) - 1 runs from -1 to lineCount and also
    // tries positions just outside the buffer.
    int lines = b->lineCount + 2;
    int32_t el, ec;
    switch (op) {
      case 0:
      case 1: {
        int l = r.Num(lines) - 1, c = r.Num(40);
        const char* t = kTexts[r.Num(sizeof kTexts / sizeof *kTexts)];
        Buffer_InsertBytes(b, l, c, reinterpret_cast<const uint8_t*>(t), std::char_traits<char>::length(t), &el, &ec);
        if (trace) fprintf(stderr, "insert %d %d (%s) -> %d lines\n", l, c, t, b->lineCount);
        break;
      }
      case 2: {
        int l1 = r.Num(lines) - 1, c1 = r.Num(40), l2 = r.Num(lines) - 1, c2 = r.Num(40);
        Buffer_Delete(b, l1, c1, l2, c2);
        if (trace) fprintf(stderr, "delete %d %d %d %d -> %d lines\n", l1, c1, l2, c2, b->lineCount);
        break;
      }
      case 3: Group_Undo(b); if (trace) fprintf(stderr, "group\n"); break;
      case 4: Undo_Buffer(b, &el, &ec); if (trace) fprintf(stderr, "undo -> %d lines\n", b->lineCount); break;
      case 5: Redo_Buffer(b, &el, &ec); if (trace) fprintf(stderr, "redo -> %d lines\n", b->lineCount); break;
      case 6: {
        Viewport* v = views[r.Num(2)];
        if (v) {
          v->cursor = EditPos{r.Num(lines), static_cast<int16_t>(r.Num(40))};
          v->regEnd = EditPos{r.Num(lines), static_cast<int16_t>(r.Num(40))};
        }
        break;
      }
      case 7: Set_LineMarker(b, r.Num(lines), static_cast<uint8_t>(r.Num(4))); break;
    }
    if (trace) {
      for (int32_t i = 0; i < b->lineCount; i++)
        fprintf(stderr, "   %d|%.*s|%s\n", i, LineAt(b, i)->length, reinterpret_cast<const char*>(LineText(LineAt(b, i))),
                LineAt(b, i)->cont ? "+" : "");
    }
    ok = Edit_CheckBuffer(b, why);
  }
  for (Viewport* v : views)
    if (v) Detach_View(v);
  return ok;
}
