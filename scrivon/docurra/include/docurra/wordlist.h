// The word list's model: every word of the Word Index, sorted so that \name, {name} and name
// stand together, with the prefix search of the search field and the command language.  The
// window (a virtual list box) draws from it.
#pragma once

#include <string>
#include <vector>

#include "docurra/wordindex.h"

namespace docurra {

// The sort order of two words: one leading '\' or '{' skipped on each, the rest compared
// without regard to case (letters folded to lower case).  Negative, 0 or positive.
int Compare_Words(const std::string& a, const std::string& b);

class WordList {
 public:
  // Loads every word of the index (words holding '@' are left out, each logged); false when the
  // index is not open (the list stays empty).
  bool Fill_WordIndex(const WordIndex& index);
  int Count() const { return static_cast<int>(words_.size()); }
  // Word n, empty outside 0 .. Count() - 1.
  std::string OnGetItem(int n) const;
  // The first word (in list order) that begins with text without regard to case; a text that
  // does not begin with '\' or '{' also matches a word's bare name.  With exact, a word equal to
  // the text (case-sensitive) anywhere wins over an earlier prefix match.  -1 when none.
  int Find_Prefix(const std::string& text, bool exact) const;
  int Commands() const { return commands_; }
  int Environments() const { return environments_; }

 private:
  std::vector<std::string> words_;
  int commands_ = 0, environments_ = 0;
};

}  // namespace docurra
