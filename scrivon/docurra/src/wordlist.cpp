/*
 * Loads the words of an open Word Index into words_, sorts them, and serves them by row and by
 * typed prefix. Fill_WordIndex must run before the lookups, and its order, which ignores case and
 * a leading backslash or brace, decides which match Find_Prefix meets first.
 */
#include "docurra/wordlist.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <strings.h>

#include "docurra/log.h"

namespace docurra {

namespace {
size_t Skip(const std::string& w) { return !w.empty() && (w[0] == '\\' || w[0] == '{') ? 1 : 0; }
int Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
}  // namespace

// The end of a word counts as -1, below any byte, so a prefix sorts first: "\section" comes before
// "{section}", whose "}" is still left.
int Compare_Words(const std::string& a, const std::string& b) {
  size_t i = Skip(a), j = Skip(b);
  for (;; ++i, ++j) {
    const int x = i < a.size() ? Lower(static_cast<unsigned char>(a[i])) : -1;
    const int y = j < b.size() ? Lower(static_cast<unsigned char>(b[j])) : -1;
    if (x != y) return x < y ? -1 : 1;
    if (x < 0) return 0;
  }
}

bool WordList::Fill_WordIndex(const WordIndex& index) {
  const auto start = std::chrono::steady_clock::now();
  words_.clear();
  if (!index.IsOpen()) return false;
  std::string block;
  if (!index.Read_Sections(block)) return false;
  // Section() values count from the index's own base, while block starts at the first section, so
  // the first section's value is subtracted. An empty length range gives 0 and skips the loop.
  const uint32_t origin = index.MinL() <= index.MaxL() ? index.Section(index.MinL()) : 0;
  for (int L = index.MinL(); L <= index.MaxL(); ++L) {
    const size_t record = static_cast<size_t>(L) + 5;
    const size_t count = (index.Section(L + 1) - index.Section(L)) / record;
    for (size_t k = 0; k < count; ++k) {
      std::string w = block.substr(index.Section(L) - origin + k * record, static_cast<size_t>(L));
      if (w.find('@') != std::string::npos) {
        Log_Message(messages::Severity::Warning, "WARNING: Skipped index word: ", w.c_str());
        continue;
      }
      if (!w.empty() && w[0] == '\\')
        ++commands_;
      else if (!w.empty() && w[0] == '{')
        ++environments_;
      words_.push_back(std::move(w));
    }
  }
  std::stable_sort(words_.begin(), words_.end(),
                   [](const std::string& a, const std::string& b) { return Compare_Words(a, b) < 0; });
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%d ms", static_cast<int>(ms));
  Log_Message(messages::Severity::Trace, "QListBox::Fill_WordIndex Time: ", text);
  return true;
}

std::string WordList::OnGetItem(int n) const {
  return n >= 0 && n < Count() ? words_[static_cast<size_t>(n)] : std::string();
}

// Text without a prefix character also matches behind one: "setl" finds "\setlength". With exact,
// a whole word in the same case wins over an earlier prefix match, which is the fallback; no match
// gives -1.
int WordList::Find_Prefix(const std::string& text, bool exact) const {
  const bool skip = Skip(text) == 0;
  int first = -1;
  for (int i = 0; i < Count(); ++i) {
    const std::string& word = words_[static_cast<size_t>(i)];
    const size_t from = skip ? Skip(word) : 0;
    if (word.size() - from < text.size()) continue;
    if (strncasecmp(word.c_str() + from, text.c_str(), text.size()) != 0) continue;
    if (!exact) return i;
    if (word.size() - from == text.size() && word.compare(from, std::string::npos, text) == 0) return i;
    if (first < 0) first = i;
  }
  return first;
}

}  // namespace docurra
