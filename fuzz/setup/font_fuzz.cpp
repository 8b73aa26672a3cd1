// Any bytes as a ".pfb" entry (packed with the SDK's encoder at its fastest): the rebuild ends,
// and a font whose segments are sound and none packed comes out byte for byte as it went in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include "LzmaEnc.h"
}

#include "platform/msgbox.h"
#include "vrp/archive.h"
#include "vrp/setuplog.h"

namespace {
int Quiet(const char*, const char*, int, int, int) { return 0; }
void* Alloc(void*, size_t n) { return malloc(n); }
void Free(void*, void* p) { free(p); }

// A font whose segments all lie inside it and none of which is packed: copied unchanged.
bool Plain(const uint8_t* p, size_t n) {
  size_t at = 0;
  while (at + 2 <= n && p[at] == 0x80 && (p[at + 1] == 1 || p[at + 1] == 2 || p[at + 1] == 4)) {
    if (p[at + 1] == 4 || at + 6 > n) return false;
    uint32_t len = uint32_t(p[at + 2]) | uint32_t(p[at + 3]) << 8 | uint32_t(p[at + 4]) << 16 | uint32_t(p[at + 5]) << 24;
    if (len > n - at - 6) return false;
    at += 6 + len;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  platform::SetMessageBoxHook(Quiet);
  vrp::Set_Setup_Log(nullptr);
  std::string raw;
  raw.append(4, '\0');
  for (int s = 24; s >= 0; s -= 8) raw += static_cast<char>(size >> s);
  raw += '\5';
  raw += "x.pfb";
  raw.append(reinterpret_cast<const char*>(data), size);
  ISzAlloc alloc = {Alloc, Free};
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 0;
  props.dictSize = 1 << 16;
  std::string packed(13 + raw.size() + raw.size() / 3 + 128, '\0');
  SizeT outSize = packed.size() - 13, propsSize = 5;
  if (LzmaEncode(reinterpret_cast<Byte*>(&packed[13]), &outSize, reinterpret_cast<const Byte*>(raw.data()), raw.size(),
                 &props, reinterpret_cast<Byte*>(&packed[0]), &propsSize, 0, nullptr, &alloc, &alloc) != SZ_OK)
    abort();
  for (int i = 0; i < 8; i++) packed[5 + i] = static_cast<char>(uint64_t(raw.size()) >> (8 * i));
  packed.resize(13 + outSize);
  FILE* in = fmemopen(packed.data(), packed.size(), "rb");
  char* outBuffer = nullptr;
  size_t outLength = 0;
  FILE* out = open_memstream(&outBuffer, &outLength);
  if (!in || !out) abort();
  {
    vrp::Package_Stream s;
    if (!vrp::Open_Package_Stream(s, in, static_cast<int64_t>(packed.size()), vrp::kStreamLzma)) abort();
    vrp::Package_Entry e;
    if (vrp::Read_Own_Entry(s, e) != vrp::kEntryOk || e.length != static_cast<int64_t>(size)) abort();
    int ok = vrp::Copy_Font_Member(s, 0, static_cast<int64_t>(packed.size()), e.length, out);
    fflush(out);
    if (Plain(data, size) && (!ok || outLength != size || (size && memcmp(outBuffer, data, size) != 0))) abort();
  }
  fclose(out);
  free(outBuffer);
  fclose(in);
  return 0;
}
