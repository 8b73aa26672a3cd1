// Any bytes as a SyncTeX file read in pieces, then as the records of a page whose DVI commands
// are the same bytes: the reader keeps its bounds and the special insertion either refuses the
// page or returns it with only whole specials added.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pages.h"
#include "synctex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 13 + 1;
  quelt::SyncTeXReader reader;
  const char* text = reinterpret_cast<const char*>(data + 1);
  for (size_t at = 0; at + 1 < size; at += piece) reader.Feed(text + at, std::min(piece, size - 1 - at));
  std::vector<quelt::SyncRecord> records;
  for (int32_t n = 1; n <= 3; n++)
    if (auto* sheet = reader.Sheet(n)) {
      if (sheet->size() > quelt::kSyncRecordsMax) abort();
      records.insert(records.end(), sheet->begin(), sheet->end());
    }
  // Records of our own at the start of every baseline the bytes may reach.
  for (int i = 0; i < 8; i++) records.push_back({'g', 1, i + 1, 0, static_cast<int32_t>(i * 65536)});
  quelt::FontWidths font{0, std::vector<int32_t>(256, 65536)};
  std::string line = "the quick brown fox jumps";
  std::vector<uint8_t> page(data + 1, data + size), out;
  bool ok = quelt::AddSourceSpecials(
      page, records, [&](int32_t tag) { return tag == 1 ? std::string("a.tex") : reader.Input(tag); },
      [&](uint32_t) { return &font; }, [&](const std::string&, int32_t) { return &line; }, out);
  if (!ok) return 0;
  // The original commands come back once the specials (xxx1, xxx4 starting ':' or ';') go.
  std::vector<uint8_t> back;
  for (size_t at = 0; at < out.size();) {
    size_t n = quelt::CommandLength(out.data() + at, out.size() - at);
    if (n == 0) abort();
    bool ours = (out[at] == 239 && n > 2 && (out[at + 2] == ':' || out[at + 2] == ';')) ||
                (out[at] == 242 && n > 5 && (out[at + 5] == ':' || out[at + 5] == ';'));
    if (!ours) back.insert(back.end(), out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + n));
    at += n;
  }
  // (A page of the bytes may hold such specials of its own: compare only when it holds none.)
  bool own = false;
  for (size_t at = 0; at < page.size();) {
    size_t n = quelt::CommandLength(page.data() + at, page.size() - at);
    if (n == 0) abort();
    own = own || page[at] == 239 || page[at] == 242;
    at += n;
  }
  if (!own && back != page) abort();
  return 0;
}
