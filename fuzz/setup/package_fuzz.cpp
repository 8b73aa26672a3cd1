// Any bytes as a package stream: the first byte picks the entry form (own or tar) and whether
// ".pfb" entries are rebuilt; every entry's data is copied to nowhere.  The reader ends, entry
// names stay below the destination, and no entry claims more than the stream holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "platform/msgbox.h"
#include "vrp/archive.h"
#include "vrp/setuplog.h"

namespace {
int Quiet(const char*, const char*, int, int, int) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  platform::SetMessageBoxHook(Quiet);
  vrp::Set_Setup_Log(nullptr);
  bool tar = data[0] & 1, fonts = data[0] & 2;
  FILE* in = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  FILE* sink = fopen("/dev/null", "wb");
  if (!sink) abort();
  if (in) {
    vrp::Package_Stream s;
    if (vrp::Open_Package_Stream(s, in, static_cast<int64_t>(size - 1), vrp::kStreamLzma)) {
      if (s.unpackedSize < 0 || s.unpackedSize >= (int64_t(1) << 31)) abort();
      for (int guard = 0; guard < 100000; guard++) {
        vrp::Package_Entry e;
        int r = tar ? vrp::Read_Tar_Entry(s, e) : vrp::Read_Own_Entry(s, e);
        if (r != vrp::kEntryOk) break;
        if (!vrp::Is_Safe_Entry_Name(e.name) || e.length < 0) abort();
        size_t n = e.name.size();
        bool pfb = fonts || (n >= 4 && strcasecmp(e.name.c_str() + n - 4, ".pfb") == 0);
        int ok = pfb ? vrp::Copy_Font_Member(s, 0, static_cast<int64_t>(size), e.length, sink)
                     : vrp::Copy_Member(s, 0, static_cast<int64_t>(size), e.length, sink);
        if (!ok) break;
        if (tar && !vrp::Skip_Tar_Padding(s, e.length)) break;
      }
    }
    fclose(in);
  }
  fclose(sink);
  return 0;
}
