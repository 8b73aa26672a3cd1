// Any bytes as a package index (and as an INI text held in memory): the table stays within its
// bounds, every record's name and folder are safe to use as paths, the base list keeps its last
// slot empty, and the memory reader's results fit their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/msgbox.h"
#include "scratch.h"
#include "vrp/index.h"
#include "vrp/profile.h"
#include "vrp/setuplog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  vrp::Set_Setup_Log(nullptr);
  vrp::Clear_Memory_Files();
  vrp::Index() = vrp::Package_Index();
  vrp::Index().criticalAllowed = data[0] & 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The same bytes serve as the control INI, so [Installed] lookups meet hostile values too.
  vrp::Add_Memory_Text("fuzz+SETUP.INI", text);
  vrp::Setup().controlIni = "fuzz+SETUP.INI";
  vrp::Setup().indexPath = fuzzing::ScratchFile("index");
  fuzzing::WriteScratch(vrp::Setup().indexPath, data + 1, size - 1);
  int result = vrp::Load_TEXMFNET_Index();
  const auto& ix = vrp::Index();
  if (result < 0 || ix.packages.size() > static_cast<size_t>(vrp::kMaxPackages)) abort();
  if (!ix.bases[vrp::kBaseSlots - 1].empty() || ix.fixed.size() > static_cast<size_t>(vrp::kMaxFixed)) abort();
  for (size_t i = 0; i < ix.packages.size(); i++) {
    const auto& p = ix.packages[i];
    if (p.name.size() < 5 || !vrp::Is_Valid_Package_Name(p.name) || !vrp::Is_Valid_Package_Folder(p.path)) abort();
    if (p.revision < 1 || (p.sha256.size() != 0 && p.sha256.size() != 64)) abort();
    if (p.listingOffset < 0 || static_cast<size_t>(p.listingOffset) > size - 1) abort();
    vrp::Set_Item_State(static_cast<int>(i));
  }
  char out[64];
  const char* sections[] = {"Installed", "Info", "", "S"};
  for (const char* s : sections) {
    for (size_t room : {size_t(0), size_t(1), size_t(2), size_t(7), sizeof out}) {
      size_t n = vrp::Read_Profile_String(s, nullptr, "", out, room, "fuzz+SETUP.INI");
      if (room && n >= room) abort();
      n = vrp::Read_Profile_String(s, "key", "default", out, room, "fuzz+SETUP.INI");
      if (room && n >= room) abort();
      n = vrp::Read_Profile_Section(s, out, room, "FUZZ+setup.ini");
      if (room && n >= room) abort();
    }
  }
  return 0;
}
