// The searches over arbitrary patterns and pages: the input is a pattern up to its first NUL and
// a DVI file after it.  The pattern goes through both text matchers (from a start page and skip
// taken from its first bytes), as a label (exact and fuzzy), as a source file and line, and the
// file's anchors go to a driver's FindDest.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../dvi-fonts/harness.h"
#include "dvi/dvidoc.h"
#include "dvi/dvisearch.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"

namespace {
int Dest(const char* name, int, float) { return name ? 1 : 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
  if (!nul) return 0;
  dvifuzz::Start();
  std::string pattern(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data));
  std::string path = dvifuzz::Write("search.dvi", nul + 1, size - static_cast<size_t>(nul + 1 - data));
  DVI_Document* doc = dvifuzz::Open(path);
  if (!doc || doc->pages > 64) return 0;
  const int32_t start = pattern.empty() ? 0 : static_cast<int8_t>(pattern[0]);
  const int32_t skip = pattern.size() < 2 ? 0 : static_cast<int8_t>(pattern[1]);

  SearchRecord r{};
  r.text = pattern.data();
  r.length = static_cast<int32_t>(pattern.size());
  r.page = start;
  r.last = skip;
  Search_Text_Page(doc, &r, nullptr);

  std::vector<uint16_t> units;
  for (size_t i = 0; i + 1 < pattern.size(); i += 2)
    units.push_back(static_cast<uint16_t>(static_cast<uint8_t>(pattern[i]) << 8 | static_cast<uint8_t>(pattern[i + 1])));
  uint16_t table[256];
  DVI_TextFontUnicode(table);
  r = SearchRecord{};
  r.text = units.data();
  r.length = static_cast<int32_t>(units.size());
  r.page = start;
  r.last = skip;
  Search_Text_Page(doc, &r, table);

  for (int fuzzy = 0; fuzzy < 2; fuzzy++) {
    r = SearchRecord{};
    r.text = pattern.c_str();
    Search_Label(doc, &r, fuzzy);
  }
  Search_SourceInfo_Page(doc, pattern.c_str(), skip * 1000, start, 0);

  OutputDriver driver{};
  driver.FindDest = Dest;
  OutputDriver* saved = GC.Dev;
  GC.Dev = &driver;
  Collect_Targets(doc);
  GC.Dev = saved;
  return 0;
}
