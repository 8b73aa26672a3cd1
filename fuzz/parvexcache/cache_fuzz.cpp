// Reads a cache whose header and first records are arbitrary bytes: every export must refuse
// what does not lie inside the mapping instead of crashing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Parvex.h"
#include "installation.h"
#include "tns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::AttachInstallation();
  static std::vector<char> pristine(tns::g_process.base, tns::g_process.base + 4 * 1024 * 1024);
  // Damage the header and the start of the arena; the message store and frames live there.
  size_t n = std::min(size, pristine.size());
  memcpy(tns::g_process.base, pristine.data(), pristine.size());
  memcpy(tns::g_process.base, data, n);

  char* texts[64];
  TNSGetMessages(texts, 64);
  TNSMessage("F: ", "fuzz message that is long enough to be split over two slots of the store ....", 257);
  char buffer[256];
  FrameList(buffer, sizeof buffer);
  FindFrame("Scrivon-0");
  RegisterFrame("Fuzz", 1);
  TNSAddToPool("text");
  TNSGetPool();
  TNSGetConsoleTracking();
  // Cached answers: read without the mutex first, then under it.
  TNSearch("tfm", "cmr10");
  {
    tns::CacheLock lock;
    if (int32_t record = tns::GetFormat("TNS", "tfm")) {
      tns::AnswerGet(tns::Get32(record + tns::kFormatResults), "cmr10");
      tns::AnswerPut(record + tns::kFormatResults, "cmr12", tns::kAnswerAbsent);
    }
    tns::TableGet(tns::GetSlot(tns::kSlotSectionTable), "common");
    tns::ListLookup(tns::GetSlot(tns::kSlotRootList), "x");
    tns::AllocString("abc");
  }
  memcpy(tns::g_process.base, pristine.data(), pristine.size());
  return 0;
}
