// What a medium brings to setup before any package: SZDD boot files (expanded in memory), the
// members and stub of a module read back with their check sums, the answers file of an
// unattended run applied to the dialogs' rules, and destination folders judged by their rules.
// The first byte picks the reader; the rest is its input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialogs.h"
#include "platform/msgbox.h"
#include "scratch.h"
#include "seam.h"
#include "setupmode.h"
#include "vrp/archive.h"
#include "vrp/groups.h"
#include "vrp/index.h"
#include "vrp/profile.h"
#include "vrp/setuplog.h"
#include "vrp/szdd.h"

namespace {
int Answer(const char*, const char*, int yesNo, int cancel, int) { return yesNo ? 0 : cancel ? -1 : 1; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  platform::SetMessageBoxHook(Answer);
  vrp::Set_Setup_Log(nullptr);
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& path = fuzzing::ScratchFile("boot");
  switch (data[0] % 4) {
    case 0: {
      constexpr size_t kLimit = 1 << 20;
      std::string out, why;
      bool ok = vrp::Expand_SZDD(input, out, why, kLimit);
      if (out.size() > kLimit || (!ok && (!out.empty() || why.empty()))) abort();
      break;
    }
    case 1: {
      vrp::Clear_Memory_Files();
      vrp::Reset_Groups();
      fuzzing::WriteScratch(path, data + 1, size - 1);
      if (vrp::Open_Source_Archive(path, true)) {
        std::string bytes, why;
        for (const auto& member : vrp::Module().members) {
          if (member.name == "-STUB-") continue;
          bool ok = vrp::Read_Member(member, bytes, why, 1 << 20);
          if (ok && bytes.size() != static_cast<size_t>(member.size)) abort();
          if (vrp::Find_Member(member.name) == nullptr) abort();
        }
        if (vrp::Read_Stub(bytes, why) && bytes.size() >= size) abort();
      }
      vrp::Close_Source_Archive();
      break;
    }
    case 2: {
      // A table of three packages and two groups, none installed: toggles and buttons can mark,
      // but nothing is at hand to install.
      vrp::Clear_Memory_Files();
      vrp::Reset_Groups();
      vrp::Index() = vrp::Package_Index();
      vrp::Setup() = vrp::Setup_Paths();
      vrp::Add_Memory_Text("m+SETUP.INI", "[Groups]\nMain=\n[Main]\nCore=*a.vrp\nMore=b.vrp,c.vrp\n");
      vrp::Load_Group_Description("m+SETUP.INI");
      fuzzing::WriteScratch(path, data + 1, size - 1);
      setupui::Form* form = setupui::Answers_Form(path);
      if (!form) break;
      setupui::Set_Form(form);
      form->Choose();
      form->PM_Frame(data[size - 1] & 1);
      setupui::Set_Form(nullptr);
      break;
    }
    default: {
      std::string rule = setupmode::Check_Destination(input);
      if (rule.empty() && (input.empty() || input[0] != '/' || input.size() > 31)) abort();
      break;
    }
  }
  return 0;
}
