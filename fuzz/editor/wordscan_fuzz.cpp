// Scan_TeXLine over random lines with random dictionaries: syntax directives, accent tables and
// values of every kind, shorthand lists and a highlight list, in byte and UTF-8 mode.
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/wordscan.h"
#include "kernel_harness.h"
#include "pskernel/psdict.h"
#include "pskernel/psvm.h"

namespace {

// Copies n bytes into interpreter memory; the extra byte allocated is not set. If allocation
// fails, the zeroed object comes back instead of a string.
PSObject Str(const uint8_t* bytes, int n) {
  PSObject o{};
  auto* body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(n + 1), 1));
  if (!body) return o;
  memcpy(body, bytes, n);
  o.tag = PS_STRING;
  o.length = static_cast<uint16_t>(n);
  o.value.bytes = body;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    fuzzing::StartKernel();
    PSEdit_Init();
    PSEdit_CatCodes['{'] = 1;
    PSEdit_CatCodes['}'] = 2;
    PSEdit_CatCodes['~'] = 13;
    started = true;
  }
  if (size < 4) return 0;
  // Everything allocated below belongs to this save level, which PS_restore ends for each input.
  int level = PS_save();
  if (level < 0) return 0;
  // The first byte: the mode and the display mapping; then up to 8 dictionary entries.
  Edit_DisplayTable[256] = (data[0] & 1) ? 2 : 0;
  Edit_DisplayTable[257] = 0;
  // Room for 8 entries each, so the loop's 8 fit even if they all go to one dictionary.
  PSDict* syntax = PS_dict(8);
  PSDict* accents = PS_dict(8);
  size_t at = 1;
  static const char* const directives[] = {"Skip_Brackets", "Skip_Braces", "Skip_Brackets_and_Braces", "*Environment*",
                                           "Item"};
  uint8_t table[256];
  for (int i = 0; i < 256; i++) table[i] = static_cast<uint8_t>(i ^ data[1]);
  // An entry's fields overlap: with at = 1 and data[1] = 2, len is 3, the key takes bytes 2 to 4,
  // the kind comes from byte 3, and the next entry starts at 7.
  for (int k = 0; k < 8 && at + 3 <= size && syntax && accents; k++) {
    int len = 1 + data[at] % 4;
    std::string key = "\\" + std::string(reinterpret_cast<const char*>(data + at + 1), std::min<size_t>(len, size - at - 1));
    PSObject v{};
    // Kind 0 puts a directive name in syntax; the rest go to accents, with 4 and 5 both giving a
    // boolean.
    int kind = data[at + 2] % 6;
    if (kind == 0) v = PS_makename(PS_name(directives[data[at] % 5], 0), 0);
    else if (kind == 1) v = PS_makeint(data[at + 2] % 3 == 0 ? 0 : data[at + 2] * 3);
    else if (kind == 2) v = Str(table, 256);
    else if (kind == 3) v = Str(table, 5);
    else v = PS_makebool(1);
    PS_def(kind == 0 ? syntax : accents, PS_namen(key.data(), key.size(), 1), &v);
    at += 3 + len;
  }
  PSObject syn{}, acc{};
  if (syntax) {
    syn.tag = PS_DICT;
    syn.value.dict = syntax;
  }
  if (accents) {
    acc.tag = PS_DICT;
    acc.value.dict = accents;
  }
  WordScan_SetDictionaries(&syn, &acc);
  // The last entry can carry at past the end, where size - at would wrap around.
  if (at < size) {
    int result;
    for (int mode = -1; mode <= 1; mode++) {
      const uint8_t* attr = Scan_TeXLine(data + at, static_cast<int>(size - at), data[2] % 16, mode, &result);
      if (!attr) __builtin_trap();
      int s, e, sb = -1, eb = -1;
      WordScan_LastWord(&s, &e, &sb, &eb);
      // Only result 0 promises a range: for a 4-byte line, sb = 1 and eb = 4 pass, eb = 5 traps.
      if (result == 0 && (sb < 0 || eb < sb || eb > static_cast<int>(size - at))) __builtin_trap();
    }
  }
  PSObject none{};
  // Detach the dictionaries before the restore, which reclaims their memory.
  WordScan_SetDictionaries(&none, &none);
  PS_restore(level, 1);
  return 0;
}
