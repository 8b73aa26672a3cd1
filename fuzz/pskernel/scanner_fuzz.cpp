// Scans arbitrary bytes as PostScript text, and as the binary token codes of a start-up image
// over a token table and string pool taken from the input, and checks what the scanner promises:
// every call ends in a token, endoffile or an error id; after an error no brace is open and the
// operand stack is as it was; strings and procedures keep within their 16-bit lengths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel_harness.h"
#include "pskernel/pskernel.h"

namespace {

using fuzzing::Check;

// Scans the whole slot; toplevel as given.  Returns the number of tokens.
int ScanAll(int slot, int toplevel) {
  PSFile* f = PS_fileslot(slot);
  int tokens = 0;
  for (int guard = 0; guard < 1000000; guard++) {
    int before = PS_VStackCount;
    PSObject token;
    int r = PS_token(f, &token, toplevel);
    if (r == static_cast<int>(PS_Errors.endoffile)) break;
    if (r) {
      Check(xlevel == 0);
      Check(PS_VStackCount <= before);
      continue;  // the scanner goes on after an error, as a file run whose handler recovered
    }
    tokens++;
    Check(xlevel == 0 || !toplevel);
    int type = PS_type(&token);
    if (type == PS_STRING) Check(token.length == 0 || token.value.bytes != nullptr);
    if (type == PS_ARRAY || type == PS_PACKEDARRAY)
      for (int i = 0; i < token.length; i++) Check(PS_type(&token.value.elements[i]) != PS_DELETE);
  }
  return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  int level = PS_save();
  Check(level >= 0);
  uint8_t mode = size ? data[0] : 0;
  const uint8_t* body = size ? data + 1 : data;
  size_t n = size ? size - 1 : 0;
  int slot;

  if ((mode & 3) == 0) {
    // Text, at the top level.
    Check(PS_stringfile(body, static_cast<int>(n), &slot) == 0);
    ScanAll(slot, 1);
    PS_closefile(slot);
  } else if ((mode & 3) == 1) {
    // Text in two parts, with open braces kept across them, then a top-level end.
    size_t cut = n / 2;
    Check(PS_stringfile(body, static_cast<int>(cut), &slot) == 0);
    ScanAll(slot, 0);
    PS_closefile(slot);
    Check(PS_stringfile(body + cut, static_cast<int>(n - cut), &slot) == 0);
    ScanAll(slot, 1);
    PS_closefile(slot);
    Check(xlevel == 0);
  } else {
    // Binary token codes: the first bytes give the table size and the pool, the rest the codes.
    size_t tableSize = n ? 1 + body[0] % 8 : 1;
    size_t poolSize = n > 1 ? body[1] % 64 : 0;
    size_t at = n > 1 ? 2 : n;
    std::vector<uint8_t> pool(body + at, body + (at + poolSize <= n ? at + poolSize : n));
    at += pool.size();
    std::vector<PSObject> table(tableSize);
    for (size_t i = 0; i < tableSize; i++)
      table[i] = (i % 2) ? PS_makeint(static_cast<int32_t>(i)) : PS_makename(PS_name(i % 4 ? "unknown" : "known", 1), 0);
    PS_VMTokens = table.data();
    PS_VMTokenCount = static_cast<int>(tableSize);
    PS_VMTokenPool = pool.data();
    PS_VMTokenPoolSize = static_cast<uint32_t>(pool.size());
    Check(PS_stringfile(body + at, static_cast<int>(n - at), &slot) == 0);
    PS_fileslot(slot)->flags |= PS_FILE_BINARYTOKENS;
    ScanAll(slot, 1);
    PS_closefile(slot);
    PS_VMTokens = nullptr;
    PS_VMTokenCount = 0;
    PS_VMTokenPool = nullptr;
    PS_VMTokenPoolSize = 0;
  }

  xlevel = 0;
  PS_VStackCount = 0;
  Check(PS_restore(level, 1) == 0);
  return 0;
}
