/*
 * Ties typeset words to places in the TeX source. SyncTeXReader gathers input names and position
 * records, sheet by sheet, from SyncTeX text, and TFMWidths yields a font's character widths.
 * AddSourceSpecials replays a page's DVI commands with such widths to follow the current point,
 * finds the record at or left of each word's start, and writes a copy of the page with source
 * specials put in. Records are found by their exact v, so they must use the page's own units and
 * origin.
 */
#include "synctex.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "pages.h"

namespace quelt {

namespace {

// A decimal number at text[at] (an optional '-'), its end in at; false without digits or out of
// range.
bool Number(const std::string& text, size_t& at, int64_t& out) {
  bool negative = at < text.size() && text[at] == '-';
  size_t i = at + (negative ? 1 : 0), start = i;
  int64_t n = 0;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
    n = n * 10 + (text[i++] - '0');
    // Testing after each digit stops long before 64 bits could overflow. On failure at and out
    // keep their values.
    if (n > INT32_MAX) return false;
  }
  if (i == start) return false;
  out = negative ? -n : n;
  at = i;
  return true;
}

}  // namespace

// Works on one line without its newline. False breaks the reader for good; lines of kinds it
// doesn't use are passed over with true.
bool SyncTeXReader::Line() {
  const std::string& l = line_;
  if (!content_) {
    if (l.rfind("Content:", 0) == 0) content_ = true;
  }
  if (l.rfind("Input:", 0) == 0) {
    size_t at = 6;
    int64_t tag;
    if (!Number(l, at, tag) || at >= l.size() || l[at] != ':') return false;
    // Past the limit further inputs are dropped, but the file still counts as good.
    if (inputs_.size() < 65536) inputs_[static_cast<int32_t>(tag)] = l.substr(at + 1);
    return true;
  }
  if (l.rfind("Unit:", 0) == 0) {
    size_t at = 5;
    int64_t unit;
    if (!Number(l, at, unit) || unit < 1 || unit > 65536) return false;
    unit_ = unit;
    return true;
  }
  if (!content_ || l.empty()) return true;
  char kind = l[0];
  if (kind == '{' || kind == '}') {
    size_t at = 1;
    int64_t n;
    if (!Number(l, at, n) || n < 1) return false;
    if (kind == '{') {
      open_ = static_cast<int32_t>(n);
      // Records gather in records_ and reach sheets_ only at the matching '}', so Sheet cannot
      // return a sheet that is still being read.
      records_.clear();
    } else if (open_ == n) {
      sheets_[open_] = std::move(records_);
      records_.clear();
      open_ = 0;
    }
    return true;
  }
  if (!strchr("([hvxkg$r", kind) || open_ == 0) return true;
  // KIND TAG,LINE:H,V[:W,H,D]
  size_t at = 1;
  int64_t tag, line, h, v;
  if (!Number(l, at, tag) || at >= l.size() || l[at++] != ',' || !Number(l, at, line) || at >= l.size() ||
      l[at++] != ':' || !Number(l, at, h) || at >= l.size() || l[at++] != ',' || !Number(l, at, v))
    return false;
  if (records_.size() >= kSyncRecordsMax) return true;
  SyncRecord r;
  r.kind = kind;
  r.tag = static_cast<int32_t>(tag);
  r.line = static_cast<int32_t>(line);
  h *= unit_;
  v *= unit_;
  // Number bounds both factors, so the 64-bit products are exact and can be tested before they are
  // narrowed.
  if (h > INT32_MAX || h < INT32_MIN || v > INT32_MAX || v < INT32_MIN) return false;
  r.h = static_cast<int32_t>(h);
  r.v = static_cast<int32_t>(v);
  records_.push_back(r);
  return true;
}

bool SyncTeXReader::Feed(const char* bytes, size_t size) {
  for (size_t i = 0; i < size && !broken_; i++) {
    if (bytes[i] != '\n') {
      // line_ keeps an unfinished line for the next call. Bytes past 65536 are dropped, and the
      // line is parsed from what was kept.
      if (line_.size() < 65536) line_ += bytes[i];
      continue;
    }
    if (!Line()) broken_ = true;
    line_.clear();
  }
  return !broken_;
}

const std::vector<SyncRecord>* SyncTeXReader::Sheet(int32_t n) const {
  auto it = sheets_.find(n);
  // Once the reader is broken, even sheets completed earlier are withheld.
  return it == sheets_.end() || broken_ ? nullptr : &it->second;
}

std::string SyncTeXReader::Input(int32_t tag) const {
  auto it = inputs_.find(tag);
  return it == inputs_.end() ? std::string() : it->second;
}

// Entry i of the result belongs to character *firstChar + i. A table that fails a check gives an
// empty result and leaves firstChar unset.
std::vector<int32_t> TFMWidths(const std::vector<uint8_t>& t, uint32_t scaled, int32_t* firstChar) {
  auto half = [&](size_t i) { return static_cast<int32_t>(t[2 * i] << 8 | t[2 * i + 1]); };
  if (t.size() < 24) return {};
  int32_t lf = half(0), lh = half(1), bc = half(2), ec = half(3), nw = half(4);
  // bc may be ec + 1, which is how a TFM file says that it has no characters.
  if (lf * 4 > static_cast<int32_t>(t.size()) || lh < 2 || bc > ec + 1 || ec > 255 || nw < 1) return {};
  // After 24 bytes of lengths and lh header words comes one word per character, then the widths.
  // With lh = 2, bc = 0 and ec = 127, info is 32 and widths is 544.
  size_t info = 24 + 4 * static_cast<size_t>(lh), widths = info + 4 * static_cast<size_t>(ec - bc + 1);
  if (widths + 4 * static_cast<size_t>(nw) > t.size()) return {};
  // TeX's own scaling of a fix_word by the size z.
  int64_t z = scaled, alpha = 16;
  if (z <= 0 || z >= (int64_t{1} << 27)) return {};
  while (z >= 0x800000) z /= 2, alpha += alpha;
  int64_t beta = 256 / alpha;
  alpha *= z;
  std::vector<int32_t> out;
  for (int32_t c = bc; c <= ec; c++) {
    size_t wi = t[info + 4 * static_cast<size_t>(c - bc)];
    if (wi >= static_cast<size_t>(nw)) return {};
    const uint8_t* w = &t[widths + 4 * wi];
    // For z = 655360 (10pt) beta is 16, so the fix_word 00 08 00 00, one half, gives 8 * 655360 /
    // 16 = 327680. The order of the divisions matters: it reproduces TeX's rounding.
    int64_t sw = (((w[3] * z) / 256 + w[2] * z) / 256 + w[1] * z) / beta;
    // A first byte of 255 marks a negative width, 16 times the size below what the other three
    // bytes say; first bytes other than 0 and 255 are out of range.
    if (w[0] == 255) sw -= alpha;
    else if (w[0] != 0) return {};
    out.push_back(static_cast<int32_t>(sw));
  }
  *firstChar = bc;
  return out;
}

namespace {

int64_t Signed(const uint8_t* b, int n) {
  // Only the first byte carries the sign: FF FE gives -1 * 256 + 254 = -2.
  int64_t v = static_cast<int8_t>(b[0]);
  for (int i = 1; i < n; i++) v = v * 256 + b[i];
  return v;
}

uint32_t Unsigned(const uint8_t* b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | b[i];
  return v;
}

void Special(std::vector<uint8_t>& out, const std::string& text) {
  // One length byte is enough below 256; longer texts take the form with four, high byte first, so
  // 300 is 00 00 01 2C.
  if (text.size() < 256) {
    out.push_back(239);
    out.push_back(static_cast<uint8_t>(text.size()));
  } else {
    out.push_back(242);
    for (int i = 3; i >= 0; i--) out.push_back(static_cast<uint8_t>(text.size() >> (8 * i)));
  }
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// Returns false when a command cannot be measured. The copy is built apart and swapped in at the
// end, so out is untouched then.
bool AddSourceSpecials(const std::vector<uint8_t>& page, const std::vector<SyncRecord>& records,
                       const std::function<std::string(int32_t tag)>& input, const PageFont& fonts,
                       const SourceText& text, std::vector<uint8_t>& out) {
  // The records by baseline, each baseline's in the order of h (the file's order among equals).
  std::map<int32_t, std::vector<const SyncRecord*>> baselines;
  // Vertical boxes are left out, as their records would stand among those of the text on a
  // baseline.
  for (const SyncRecord& r : records)
    if (r.kind != '[' && r.kind != 'v') baselines[r.v].push_back(&r);
  for (auto& [v, list] : baselines)
    std::stable_sort(list.begin(), list.end(), [](const SyncRecord* a, const SyncRecord* b) { return a->h < b->h; });

  // The 64 bits leave room for one move past the 32-bit range before the clamp at the loop's end.
  struct Registers {
    int64_t h, v, w, x, y, z;
  } r{0, 0, 0, 0, 0, 0};
  std::vector<Registers> stack;
  const FontWidths* font = nullptr;
  std::string lastFile;
  int32_t lastLine = -1;
  size_t nextColumn = 0;  // in the last line: where the next word's search begins

  // The special of the word that starts at the command `at` (its characters follow).
  auto word = [&](size_t at, std::vector<uint8_t>& o) {
    std::string letters;
    // Stops at the first other command, a kern for instance, so this may be only a piece of a
    // word. It is empty when the word starts with a code above 127, and then no search is made.
    for (size_t i = at; i < page.size() && page[i] < 128 && letters.size() < 256; i++) letters += static_cast<char>(page[i]);
    auto base = baselines.find(static_cast<int32_t>(r.v));
    if (base == baselines.end()) return;
    auto& list = base->second;
    // Finds the first record right of h; the one before it is wanted. With records at 10, 20, 20
    // and 30 and h = 20, that is the second 20.
    auto it = std::upper_bound(list.begin(), list.end(), r.h, [](int64_t h, const SyncRecord* rec) { return h < rec->h; });
    if (it == list.begin()) return;
    const SyncRecord* rec = *(it - 1);
    // Mathematics: inside an odd number of math records of this baseline.
    int maths = 0;
    // Math records come in pairs, on and off, so an odd count up to here means the formula is
    // still open.
    for (auto m = list.begin(); m != it; ++m) maths += (*m)->kind == '$';
    std::string file = input(rec->tag);
    if (file.empty() || rec->line < 1) return;
    // The record's line first; then where the previous word stood (the records TeX makes when it
    // breaks a paragraph, hyphenated words' pieces among them, carry the paragraph's last line),
    // the lines after it and after the record's (the space that ended a line is the record before
    // the next line's first word).
    int32_t number = rec->line;
    // Used again after more calls of text, so the pointers text returns must outlast them.
    const std::string* line = text(file, number);
    size_t column = 0;
    bool same = file == lastFile;
    struct Try {
      int32_t line;
      size_t from;
    };
    // The first hit wins, so the order matters. Starting at nextColumn finds a repeated word at
    // its next place: in "the cat the", the search after "cat" starts at 7 and finds "the" at 8.
    std::vector<Try> tries = {{rec->line, same && rec->line == lastLine ? nextColumn : 0}};
    if (same && lastLine > 0 && lastLine != rec->line) tries.push_back({lastLine, nextColumn});
    // A single letter would turn up on almost any line, so it is not looked for on the following
    // ones.
    if (letters.size() > 1) {
      for (int32_t k = 1; same && lastLine > 0 && k <= 2; k++) tries.push_back({lastLine + k, 0});
      for (int32_t k = 1; k <= 3; k++) tries.push_back({rec->line + k, 0});
    }
    bool found = false;
    for (const Try& t : tries) {
      const std::string* l = text(file, t.line);
      if (!l || letters.empty()) continue;
      size_t at = l->find(letters, std::min(t.from, l->size()));
      // A lone character (a symbol, a letter of another font) counts only close by.
      if (at == std::string::npos || (letters.size() == 1 && at > t.from + 8)) continue;
      number = t.line;
      column = at;
      nextColumn = at + letters.size();
      found = true;
      break;
    }
    if (!found) {
      // Without a match the special still names the record's line, at its first column that is not
      // blank.
      if (line) {
        size_t at = line->find_first_not_of(" \t");
        column = at == std::string::npos ? 0 : at;
      }
      if (!same || rec->line != lastLine) nextColumn = 0;
    }
    std::string s(1, maths % 2 ? ';' : ':');
    s += std::to_string(column);
    s += ':';
    s += std::to_string(number);
    // The file is written only when it changes: ":4:12:a.tex" may be followed by ":9:12". The
    // viewer has to read a page's specials in order.
    if (file != lastFile) s += ":" + file;
    lastFile = file;
    lastLine = number;
    Special(o, s);
  };

  std::vector<uint8_t> o;
  o.reserve(page.size() + page.size() / 4);
  bool inWord = false;
  for (size_t at = 0; at < page.size();) {
    size_t n = CommandLength(page.data() + at, page.size() - at);
    if (n == 0) return false;
    uint8_t op = page[at];
    const uint8_t* p = page.data() + at + 1;
    bool character = op < 128 || (op >= 128 && op <= 131);
    // Must run before the copy below, so that the special stands in front of the word's first
    // character and uses the point where it starts.
    if (character && !inWord) word(at, o);
    inWord = character;
    o.insert(o.end(), page.begin() + static_cast<long>(at), page.begin() + static_cast<long>(at + n));
    if (character) {
      uint32_t c = op < 128 ? op : Unsigned(p, op - 127);
      // Without a font, or for a code outside its widths, h stays where it is and later words may
      // meet an earlier record.
      if (font && c >= static_cast<uint32_t>(font->first) && c - font->first < font->widths.size())
        r.h += font->widths[c - font->first];
    } else if (op == 132) {
      // A rule's height comes first, then the width, which alone moves h. The put commands 133 to
      // 137 move nothing and so have no branch.
      r.h += static_cast<int32_t>(Unsigned(p + 4, 4));
    } else if (op == 139) {
      r = Registers{0, 0, 0, 0, 0, 0};
      stack.clear();
    } else if (op == 141) {
      if (stack.size() < 65536) stack.push_back(r);
    } else if (op == 142) {
      if (!stack.empty()) r = stack.back(), stack.pop_back();
    } else if (op >= 143 && op <= 146) {
      r.h += Signed(p, op - 142);
    } else if (op >= 147 && op <= 151) {
      // 147 repeats the stored w, while 148 to 151 replace it first; x, y and z work alike.
      if (op > 147) r.w = Signed(p, op - 147);
      r.h += r.w;
    } else if (op >= 152 && op <= 156) {
      if (op > 152) r.x = Signed(p, op - 152);
      r.h += r.x;
    } else if (op >= 157 && op <= 160) {
      r.v += Signed(p, op - 156);
    } else if (op >= 161 && op <= 165) {
      if (op > 161) r.y = Signed(p, op - 161);
      r.v += r.y;
    } else if (op >= 166 && op <= 170) {
      if (op > 166) r.z = Signed(p, op - 166);
      r.v += r.z;
    } else if (op >= 171 && op <= 234) {
      font = fonts(op - 171u);
    } else if (op >= 235 && op <= 238) {
      font = fonts(Unsigned(p, op - 234));
    }
    // Registers far out of range stay harmless: they only miss their baseline.
    r.h = std::clamp<int64_t>(r.h, INT32_MIN, INT32_MAX);
    r.v = std::clamp<int64_t>(r.v, INT32_MIN, INT32_MAX);
    at += n;
  }
  out.swap(o);
  return true;
}

}  // namespace quelt
