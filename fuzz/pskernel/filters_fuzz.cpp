// Runs a built-in decode filter, chosen by the first byte, over the rest of the input as a string
// source (the second byte picks a predictor dictionary for LZW and Flate), and checks that the
// filter reads to an end without a crash and that opening and closing leave no slot behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "pskernel/pskernel.h"

namespace {

using fuzzing::Check;

const char* const kNames[] = {"ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode", "LZWDecode",
                              "FlateDecode",    "SubFileDecode", "eexecDecode"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  if (size < 6) return 0;
  const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  std::vector<uint8_t> bytes(data + 6, data + (size - 6 > 65535 ? 65535 + 6 : size));
  bytes.push_back(0);
  PSObject s{};
  s.tag = PS_STRING;
  s.length = static_cast<uint16_t>(bytes.size() - 1);
  s.value.bytes = bytes.data();
  int base = PS_VStackCount;
  PS_VStack[PS_VStackCount++] = s;
  std::string n = name;
  if (n == "SubFileDecode") {
    PS_VStack[PS_VStackCount++] = PS_makeint(data[2] % 8);
    PSObject eod = s;
    eod.length = data[3] % 4 < s.length ? data[3] % 4 : s.length;
    PS_VStack[PS_VStackCount++] = eod;
  } else if (n == "eexecDecode") {
    PS_VStack[PS_VStackCount++] = PS_makeint(data[2] << 8 | data[3]);
  } else if (data[1] & 1) {
    PSDict* d = PS_dict(8);
    PSObject v = PS_makeint(data[1] >> 1 & 15 ? 10 + (data[1] >> 1 & 7) : 2);
    PS_def(d, PS_name("Predictor", 0), &v);
    v = PS_makeint(1 + data[2] % 4);
    PS_def(d, PS_name("Colors", 0), &v);
    static const int bits[] = {1, 2, 4, 8, 16};
    v = PS_makeint(bits[data[3] % 5]);
    PS_def(d, PS_name("BitsPerComponent", 0), &v);
    v = PS_makeint(1 + data[4] % 16);
    PS_def(d, PS_name("Columns", 0), &v);
    v = PS_makebool(data[5] & 1);
    PS_def(d, PS_name("CloseSource", 0), &v);
    PSObject o{};
    o.tag = PS_DICT;
    o.value.dict = d;
    PS_VStack[PS_VStackCount++] = o;
  }
  int slot = -1;
  int e = PS_filter(PS_name(name, 0), &slot);
  PS_VStackCount = base;
  if (e) return 0;
  PSFile* f = PS_fileslot(slot);
  // Every refill yields a byte or ends the data: the output is bounded by the input's expansion.
  for (long i = 0; i < 100000000L && PS_getc(f) >= 0; i++) {
  }
  PS_filtererror(f);
  PS_closefile(slot);
  for (int i = 0; i < PS_MAXFILES; i++) Check(PS_fileslot(i)->savelevel < 0);
  return 0;
}
