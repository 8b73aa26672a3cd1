// Source positions: TeX Live's SyncTeX file (uncompressed, read as it grows) and the source
// specials the engine puts into each page from it.  The file is the document's to fill (it
// names its own inputs and lines), so everything read here is bounded and checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quelt {

// One positioned record of a sheet: a box, glue, kern, math or current-point record.
struct SyncRecord {
  char kind = 0;          // '(' 'h' 'v' '[' 'x' 'k' 'g' '$' 'r'
  int32_t tag = 0, line = 0;
  int32_t h = 0, v = 0;   // DVI units from the page's origin
};

constexpr size_t kSyncRecordsMax = 1 << 20;  // a sheet's records, at most

class SyncTeXReader {
 public:
  // The file's next bytes.  False once it broke (the run's pages then go without specials).
  bool Feed(const char* bytes, size_t size);
  // The records of sheet n (from 1) once its block has ended; null before.
  const std::vector<SyncRecord>* Sheet(int32_t n) const;
  // Lets the records of sheets up to n go (their pages are done).
  void Forget(int32_t n) { sheets_.erase(sheets_.begin(), sheets_.upper_bound(n)); }
  // The input of a tag, as TeX named it; empty when unknown.
  std::string Input(int32_t tag) const;
  bool broken() const { return broken_; }

 private:
  bool Line();
  std::string line_;
  bool content_ = false, broken_ = false;
  int64_t unit_ = 1;
  int32_t open_ = 0;  // the sheet being read, 0 between sheets
  std::vector<SyncRecord> records_;
  std::map<int32_t, std::vector<SyncRecord>> sheets_;
  std::map<int32_t, std::string> inputs_;
};

// A TFM file's character widths at a scaled size, in DVI units, as TeX computes them; empty
// for a broken file.
std::vector<int32_t> TFMWidths(const std::vector<uint8_t>& tfm, uint32_t scaled, int32_t* firstChar);

struct FontWidths {
  int32_t first = 0;
  std::vector<int32_t> widths;  // from `first` on
};

// The served text of a source line (file as TeX named it, line from 1), or null.
using SourceText = std::function<const std::string*(const std::string& file, int32_t line)>;
// A font of the page by its number in the page, or null.
using PageFont = std::function<const FontWidths*(uint32_t number)>;

// The page (bop to eop) with a source special before each word: ":COLUMN:LINE[:FILE]" (";" in
// mathematics), the line from the nearest record at or before the word on its baseline, the
// column where the word stands in that served line (searched from the previous word's column
// on; else the line's first non-blank), the file only where it changes.  False, the page
// untouched, when its commands break.
bool AddSourceSpecials(const std::vector<uint8_t>& page, const std::vector<SyncRecord>& records,
                       const std::function<std::string(int32_t tag)>& input, const PageFont& fonts,
                       const SourceText& text, std::vector<uint8_t>& out);

}  // namespace quelt
