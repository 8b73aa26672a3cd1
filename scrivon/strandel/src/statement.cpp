// Whether a text read from the standard input ends a PostScript statement.
#include <string_view>

#include "strandel/strandel.h"

namespace strandel {

bool StatementComplete(std::string_view text) {
  int braces = 0;
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i++];
    switch (c) {
      case '%':  // a comment runs to the line end
        while (i < n && text[i] != '\n' && text[i] != '\r') i++;
        break;
      case '(': {
        int depth = 1;
        while (i < n && depth > 0) {
          char d = text[i++];
          if (d == '\\') {
            if (i < n) i++;
          } else if (d == '(') {
            depth++;
          } else if (d == ')') {
            depth--;
          }
        }
        if (depth > 0) return false;
        break;
      }
      case '<':
        if (i < n && text[i] == '<') {  // a dictionary's mark, not a string
          i++;
        } else if (i < n && text[i] == '~') {
          size_t end = text.find("~>", i + 1);
          if (end == std::string_view::npos) return false;
          i = end + 2;
        } else {
          size_t end = text.find('>', i);
          if (end == std::string_view::npos) return false;
          i = end + 1;
        }
        break;
      case '{':
        braces++;
        break;
      case '}':
        // A stray brace is the scanner's to report; it ends nothing here.
        if (braces > 0) braces--;
        break;
      default:
        break;
    }
  }
  return braces == 0;
}

}  // namespace strandel
