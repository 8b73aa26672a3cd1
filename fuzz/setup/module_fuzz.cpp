// Any bytes as an installation module: the check ends with an answer, the member table stays
// within its bound, and every listed member lies inside the file.
#include <cstdint>
#include <cstdlib>

#include "platform/msgbox.h"
#include "scratch.h"
#include "vrp/archive.h"
#include "vrp/groups.h"
#include "vrp/index.h"
#include "vrp/profile.h"
#include "vrp/setuplog.h"

namespace {
// The reply that every message box gets during a run, set from the input before the module is
// opened.
int g_answer = 0;
int Answer(const char*, const char*, int, int, int) { return g_answer; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  platform::SetMessageBoxHook(Answer);
  vrp::Set_Setup_Log(nullptr);
  vrp::Clear_Memory_Files();
  vrp::Reset_Groups();
  vrp::Index() = vrp::Package_Index();
  // The low bit of the last byte picks the reply: 0x03 gives 1, 0x02 gives 0. The size test comes
  // first, so an empty input reads no byte and gives 0.
  g_answer = size && (data[size - 1] & 1);
  const std::string& path = fuzzing::ScratchFile("module");
  fuzzing::WriteScratch(path, data, size);
  int ok = vrp::Open_Source_Archive(path);
  // The table is checked whatever the open returned, so a refused module must keep the bounds too.
  const auto& m = vrp::Module();
  if (ok != 0 && ok != 1) abort();
  if (m.members.size() > static_cast<size_t>(vrp::kMaxMembers)) abort();
  for (const auto& member : m.members) {
    if (member.size < 0 || member.offset < 0) abort();
    // With a size of 100, a member of 7 bytes at offset 80 just fits (80 + 13 + 7); one of 8
    // aborts.
    if (member.name != "-STUB-" && static_cast<uint64_t>(member.offset) + 13 + member.size > size) abort();
  }
  for (const auto& member : m.members) {
    if (member.name == "-STUB-") continue;
    int32_t found = 0;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) abort();
    if (vrp::Seek_Member(file, path + "+" + member.name, found) && found < 0) abort();
    fclose(file);
    // Only the first member other than the stub is sought, so an input costs at most one extra
    // open.
    break;
  }
  vrp::Close_Source_Archive();
  return 0;
}
