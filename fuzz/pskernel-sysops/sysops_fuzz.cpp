// Runs findword, translatechars or translatechars+ (chosen by the first byte) through the kernel's
// dispatcher with operands made from the input: the text or source from the input's tail, the
// destination's kind and length, and the table's kind (flags, a byte or unicode table of 256, or a
// table of 65535 or more bytes or units, filled from the input).  Checks that every read and
// write stays inside the objects (the sanitizers see it) and that the results are well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel_harness.h"
#include "pskernel/pskernel.h"

namespace {

using fuzzing::Check;

// A string or unicode string of n units over storage of exactly its size (so that the sanitizer
// sees a read one past the end), filled from the input repeated.
PSObject Text(std::vector<uint8_t>& store, bool unicode, size_t n, const uint8_t* fill, size_t fillSize) {
  size_t unit = unicode ? 2 : 1;
  store.assign(n ? n * unit : 1, 0);
  for (size_t i = 0; i < n * unit && fillSize; i++) store[i] = fill[i % fillSize];
  PSObject o{};
  o.tag = unicode ? PS_UNICODESTRING : PS_STRING;
  o.length = static_cast<uint16_t>(n);
  o.value.ptr = store.data();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  if (size < 5) return 0;
  const uint8_t op = data[0] % 3, dstKind = data[1], tableKind = data[2] % 8, extra = data[3];
  const uint8_t* rest = data + 4;
  size_t restSize = size - 4 > 65535 ? 65535 : size - 4;
  int level = PS_save();
  Check(level >= 0);
  std::vector<uint8_t> a, b, t;
  int base = PS_VStackCount;
  PSObject table{};
  if (tableKind < 2) {
    table = PS_makeint(extra & 3);
  } else {
    // 256, a length that is refused, or the long forms of 65535 units and more.
    static const size_t kLengths[] = {256, 255, 65535, 65535, 300, 256};
    size_t n = kLengths[tableKind - 2];
    table = Text(t, tableKind % 2 == 1, n, rest, restSize);
  }
  PSObject code = PS_makeoperator(0);
  if (op == 0) {  // findword: text position table
    PS_VStack[PS_VStackCount++] = Text(a, false, restSize, rest, restSize);
    PS_VStack[PS_VStackCount++] = PS_makeint(static_cast<int8_t>(extra) * 300);
    PS_VStack[PS_VStackCount++] = table;
    code.value.u = PSOP_findword;
    int e = PSKernel_Dispatch(PSOP_findword, nullptr, &code, code.value.u);
    if (e == 0 && PS_type(&table) == PS_STRING && table.length == 256) {
      Check(PS_VStackCount == base + 3);
      int start = PS_VStack[base].value.i, end = PS_VStack[base + 1].value.i;
      Check(0 <= start && start <= end && end <= static_cast<int>(restSize));
    }
  } else if (op == 1) {  // translatechars: string table
    PS_VStack[PS_VStackCount++] = Text(a, false, restSize, rest, restSize);
    PS_VStack[PS_VStackCount++] = table;
    code.value.u = PSOP_translatechars;
    int e = PSKernel_Dispatch(PSOP_translatechars, nullptr, &code, code.value.u);
    if (e == 0) Check(PS_VStackCount == base + 1 && PS_VStack[base].length == restSize);
  } else {  // translatechars+: dst src table
    size_t dstLength = (dstKind >> 1) * 3 % 700;
    PS_VStack[PS_VStackCount++] = Text(b, dstKind & 1, dstLength, rest, 0);
    PS_VStack[PS_VStackCount++] = Text(a, (extra & 4) != 0, (extra & 4) ? restSize / 2 : restSize, rest, restSize);
    PS_VStack[PS_VStackCount++] = table;
    code.value.u = PSOP_translatechars_plus;
    int e = PSKernel_Dispatch(PSOP_translatechars_plus, nullptr, &code, code.value.u);
    if (e == 0) {
      Check(PS_VStackCount == base + 1);
      Check(PS_VStack[base].length <= dstLength);
    }
  }
  PS_VStackCount = base;
  Check(PS_restore(level, 1) == 0);
  return 0;
}
