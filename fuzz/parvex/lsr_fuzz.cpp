// Loads arbitrary bytes as an ls-R file (plain and as the network index), an aliases file and
// an aliases.ini file, then looks names up through them.
#include <cstdint>
#include <string>

#include "harness.h"
#include "testsupport.h"
#include "tns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = [] {
    fuzzing::Configure("[memory]\n");
    return true;
  }();
  (void)configured;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string folder = fuzzing::Scratch();
  testsupport::WriteFile(folder + "/ls-R", text);
  tns::CacheLock lock;
  tns::SetSlot(tns::kSlotArenaTop, tns::GetSlot(tns::kSlotArenaSaved));
  tns::SetSlot(tns::kSlotRootList, tns::NewList("[root]"));
  tns::SetSlot(tns::kSlotRoots, 0);
  tns::SetSlot(tns::kSlotLsrTable, tns::NewTable(15991));
  tns::SetSlot(tns::kSlotAliasTable, tns::NewTable(1009));
  std::string path = folder + "/ls-R";
  tns::LoadLsR(path.c_str(), size > 0 && (data[0] & 1));
  tns::LoadAliases(path.c_str());
  tns::LoadAliasesIni(path.c_str());
  char out[tns::kDBPathSize];
  // Names from the input's lines.
  size_t at = 0;
  for (int n = 0; n < 16 && at < text.size(); n++) {
    size_t nl = text.find('\n', at);
    std::string name = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    tns::DBLookup(name.c_str(), (folder + "//").c_str(), out, sizeof out);
    tns::DBLookup(name.c_str(), ":*://", out, sizeof out);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  tns::SetSlot(tns::kSlotLsrTable, 0);
  tns::SetSlot(tns::kSlotAliasTable, 0);
  tns::SetSlot(tns::kSlotRoots, 0);
  return 0;
}
