// The DCTDecode filter (FUZZ_DCT) or the CCITTFaxDecode filter over the input's bytes, read to
// their end, as a plain read and as the data of an image.  For the fax filter the first four
// bytes choose K, Columns, BlackIs1 and EncodedByteAlign.  The decoded data must stay inside its
// bounds: a fax stream never yields more rows than its data has bits, a JPEG no more bytes than
// its picture has samples.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"

namespace {

int Quiet(const char*, const char*) { return 1; }

void Check(bool ok) {
  if (!ok) abort();
}

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};

bool Start() {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  return PS_init("psgraph_fuzz", g_sets, 0) == 1;
}

// Pushes a read stream over the bytes; its slot index.
int PushSource(const uint8_t* data, size_t size) {
  int index = -1;
  Check(PS_stringfile(data, static_cast<int>(size), &index) == 0);
  PSObject f = PS_fileobject(index);
  PS_push(&f);
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  Check(started);
  if (size > 65536) return 0;
  GC_Reset(&Null_Driver, 0, 0xFFFFFF);
  int level = PS_save();
  Check(level >= 0);
  std::string params;
#if FUZZ_DCT
  const uint8_t* body = data;
  size_t length = size;
  params = "<< >>";
  const char* filter = "/DCTDecode";
#else
  if (size < 4) {
    PS_restore(level, 1);
    return 0;
  }
  static const int kK[] = {0, -1, 1, 2, 4, 0, -1, 3};
  int k = kK[data[0] % 8];
  int columns = 1 + (data[1] | (data[2] & 0x07) << 8);
  char text[160];
  snprintf(text, sizeof text, "<< /K %d /Columns %d /BlackIs1 %s /EncodedByteAlign %s >>", k, columns,
           (data[3] & 1) ? "true" : "false", (data[3] & 2) ? "true" : "false");
  params = text;
  const uint8_t* body = data + 4;
  size_t length = size - 4;
  const char* filter = "/CCITTFaxDecode";
#endif
  // A plain read to the end, counting the bytes.
  int source = PushSource(body, length);
  std::string program = params + " " + filter +
                        " filter /f exch def 0 { f 4096 string readstring exch length 3 -1 roll add exch not { exit } if } loop "
                        "f closefile";
  int r = PS_exec_String(program.c_str());
  if (r == 0 && PS_VStackCount > 0) {
    const PSObject* n = &PS_VStack[PS_VStackCount - 1];
    Check(PS_type(n) == PS_INTEGER);
#if FUZZ_DCT
    Check(n->value.i <= 64 * 1024 * 1024 * 4);
#else
    // Every row takes at least one bit of data (a two-dimensional V0 code).
    int rowBytes = (columns + 7) / 8;
    Check(static_cast<long long>(n->value.i) <= static_cast<long long>(length * 8 + 1) * rowBytes);
#endif
  }
  PS_closefile(source);
  PS_resetstacks();
  // As an image's data: the rows go to the driver.
  source = PushSource(body, length);
  program = params + " " + filter + " filter /f exch def 16 16 8 [16 0 0 16 0 0] f image f closefile";
  PS_exec_String(program.c_str());
  PS_closefile(source);
  PS_resetstacks();
  PS_restore(level, 1);
  return 0;
}
