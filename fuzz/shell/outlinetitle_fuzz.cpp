// Outline titles of any bytes: marked titles give at most 256 units and never read past the
// title's length; every title converts to the text of a tree item.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/guimap.h"
#include "shell/outlinetree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the length is seen by the sanitizer.
  std::vector<uint8_t> title(data, data + size);
  std::u16string text = Outline_TitleText(title.data(), static_cast<uint32_t>(title.size()));
  const bool marked = size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE));
  if (marked && (text.size() > OUTLINE_TITLE_UNITS || text.size() > size / 2)) abort();
  std::string shown = ControlToLocal(text);
  if (text.empty() != shown.empty()) abort();
  return 0;
}
