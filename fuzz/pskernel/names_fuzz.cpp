// Interns arbitrary byte strings as names, through PS_namen and as string objects through PS_cvn,
// and checks that every id gives its text back and that the same text always gives the same id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel_harness.h"
#include "pskernel/pskernel.h"

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  // Pieces separated by 0xFE; each is a text (NUL bytes end a text given to PS_namen).
  size_t start = 0;
  for (size_t i = 0; i <= size; i++) {
    if (i < size && data[i] != 0xFE) continue;
    const char* text = reinterpret_cast<const char*>(data + start);
    size_t n = i - start;
    start = i + 1;

    uint32_t looked = PS_namen(text, n, -1);
    uint32_t id = PS_namen(text, n, 1);
    size_t length = strnlen(text, n);
    std::string expected(text, length);
    if (length == 0) {
      Check(id == 0);
      continue;
    }
    if (id == 0) continue;  // the pool is full
    Check(static_cast<int32_t>(looked) == -1 || looked == id);
    Check(expected == PS_namestring(id));
    Check(PS_namen(text, n, 0) == id);

    // The same bytes as a string object: NUL bytes read as 255, the whole text counts.
    if (n > 65535) continue;
    PSObject s{};
    s.tag = PS_STRING;
    s.length = static_cast<uint16_t>(n);
    s.value.bytes = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(text));
    uint32_t sid = PS_cvn(&s, 0);
    if (sid == 0) continue;
    std::string mapped(text, n);
    for (char& c : mapped)
      if (c == 0) c = '\xff';
    Check(mapped == PS_namestring(sid));
    Check(PS_cvn(&s, -1) == sid);
    PSObject named = PS_makename(sid, 0);
    Check(PS_objtext(&named) != nullptr);
  }
  return 0;
}
