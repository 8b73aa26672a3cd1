// Runs one cipher operator, chosen by the first byte, through the kernel's dispatcher over a
// string made of the rest of the input, and checks that the operator stays inside its strings
// (the sanitizers watch) and leaves the operand stack as its contract says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel_harness.h"
#include "pskernel/pskernel.h"

namespace {

using fuzzing::Check;

PSObject Bytes(uint8_t* at, size_t n) {
  PSObject s{};
  s.tag = PS_STRING;
  s.length = static_cast<uint16_t>(n);
  s.value.bytes = at;
  return s;
}

void Push(const PSObject& o) { PS_VStack[PS_VStackCount++] = o; }

int Run(int index) {
  PSObject op{};
  op.tag = PS_OPERATOR | PS_EXEC;
  op.value.u = static_cast<uint32_t>(index);
  return PSKernel_Dispatch(index, nullptr, &op, static_cast<uint32_t>(index));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  if (size < 4) return 0;
  size_t n = size - 4 > 4096 ? 4096 : size - 4;
  // The string lies alone in its block, so that a step past either end is seen.
  std::vector<uint8_t> text(data + 4, data + 4 + n);
  PS_resetstacks();
  int choice = data[0] % 4;
  if (choice == 0) {
    Push(Bytes(text.data(), n));
    Push(PS_makeint(data[1] << 8 | data[2]));
    Check(Run(data[3] & 1 ? PSOP_type1encrypt : PSOP_type1decrypt) == 0 && PS_VStackCount == 2);
  } else if (choice == 1) {
    PSObject proc{};
    proc.tag = PS_ARRAY | PS_EXEC;
    Push(Bytes(text.data(), n));
    Push(PS_makeint(data[1] % 8));
    Push(proc);
    Check(Run(PSOP_type1forall) == 0);
  } else {
    // dst and src are two parts of the text, as the input picks them; they may overlap.
    uint16_t units[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (size_t i = 0; i < 8 && i < n; i++) units[i] = static_cast<uint16_t>(units[i] * 257 + text[i]);
    PSObject key{};
    key.tag = PS_UNICODESTRING;
    key.length = data[3] & 0x80 ? 7 : 8;
    key.value.units = units;
    size_t dstAt = n ? data[1] % (n + 1) : 0, srcAt = n ? data[2] % (n + 1) : 0;
    size_t dstLen = n - dstAt, srcLen = (n - srcAt) * (data[3] & 0x7f) / 127;
    Push(Bytes(text.data() + dstAt, dstLen));
    Push(Bytes(text.data() + srcAt, srcLen));
    Push(key);
    int r = Run(choice == 2 ? PSOP_iencrypt : PSOP_idecrypt);
    Check(r != 0 ? PS_VStackCount == 3 : PS_VStackCount == 1 && PS_VStack[0].length <= dstLen);
  }
  PS_resetstacks();
  return 0;
}
