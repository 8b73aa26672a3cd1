// Runs one of the stream kinds, chosen by the first byte, over the rest of the input: PFBDecode
// (alone, or with eexecDecode behind it), ReusableStreamDecode over a chain of decode filters
// that the second byte names, read, moved and read again, or a gzip file holding the input.
// Checks that each reads to an end without a crash and that closing leaves no slot behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "pskernel/pskernel.h"

namespace {

using fuzzing::Check;

void Push(const PSObject& o) { PS_VStack[PS_VStackCount++] = o; }

PSObject Name(const char* text) { return PS_makename(PS_name(text, 0), 0); }

// Opens a built-in filter over what is on the stack; -1 when it refused.
int Open(const char* name) {
  int slot = -1;
  if (PS_filter(PS_name(name, 0), &slot) != 0) slot = -1;
  return slot;
}

void Drain(int slot) {
  PSFile* f = PS_fileslot(slot);
  // Every refill yields a byte or ends the data: the output is bounded by the input's expansion.
  for (long i = 0; i < 100000000L && PS_getc(f) >= 0; i++) {
  }
  PS_filtererror(f);
}

// The gzip file's place, in the installation's scratch folder (removed at exit).
const std::string& TempPath() {
  static std::string path = fuzzing::ScratchFolder() + "/input.gz";
  return path;
}

const char* const kChain[] = {"ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode", "LZWDecode", "FlateDecode",
                              "PFBDecode"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  if (size < 3) return 0;
  std::vector<uint8_t> bytes(data + 3, data + (size - 3 > 65535 ? 65535 + 3 : size));
  bytes.push_back(0);
  PSObject s{};
  s.tag = PS_STRING;
  s.length = static_cast<uint16_t>(bytes.size() - 1);
  s.value.bytes = bytes.data();
  int base = PS_VStackCount;
  int slot = -1;
  switch (data[0] % 4) {
    case 0:
      Push(s);
      slot = Open("PFBDecode");
      break;
    case 1: {
      Push(s);
      int pfb = Open("PFBDecode");
      if (pfb < 0) break;
      Push(PS_fileobject(pfb));
      Push(PS_makeint(data[1] << 8 | data[2]));
      slot = Open("eexecDecode");
      if (slot < 0) {
        PS_closefile(pfb);
        break;
      }
      // Closing the decoder closes the PFB reader too.
      PS_fileslot(slot)->closelink = static_cast<uint32_t>(pfb + 1);
      break;
    }
    case 2: {
      PSObject names;
      int n = 1 + data[1] % 3;
      if (PS_newarray(&names, n) != 0) break;
      for (int i = 0; i < n; i++) {
        PSObject name = Name(kChain[(data[1] >> (2 + 2 * i) & 3) + (data[2] & 1) * 2]);
        PS_put(&names, i, &name);
      }
      PSDict* d = PS_dict(4);
      PS_def(d, PS_name("Filter", 0), &names);
      PSObject o{};
      o.tag = PS_DICT;
      o.value.dict = d;
      Push(s);
      Push(o);
      slot = Open("ReusableStreamDecode");
      if (slot < 0) break;
      Drain(slot);
      PS_seek(PS_fileslot(slot), data[2]);
      Check(PS_bytesleft(PS_fileslot(slot)) >= 0);
      break;
    }
    case 3: {
      std::ofstream(TempPath(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), s.length);
      if (GZ_file(TempPath().c_str(), "rb", &slot) != 0) slot = -1;
      break;
    }
  }
  PS_VStackCount = base;
  if (slot >= 0) {
    Drain(slot);
    PS_closefile(slot);
  }
  for (int i = 0; i < PS_MAXFILES; i++) Check(PS_fileslot(i)->savelevel < 0);
  return 0;
}
