// The editor's instance name and its joined command line: all that the program's front needs
// (it loads no GUI library).
#include <string>
#include <vector>

#include "corvane/corvane.h"
#include "platform/process.h"

namespace corvane {

std::string Instance_Name(const std::string& login) { return "Varnel-Lorvane-" + login; }

namespace {

// A word in double quotes with the split's escapes: backslashes before a quote (or before the
// closing quote) doubled, a quote written as \".
std::string Quoted(const std::string& word) {
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : word) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    if (c == '"') {
      out.append(2 * slashes + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  out += '"';
  return out;
}

bool NeedsEscapes(const std::string& word) {
  return word.empty() || word.find_first_of("\"\t") != std::string::npos || word.back() == '\\';
}

}  // namespace

std::string Command_Line(const std::string& cwd, const std::vector<std::string>& arguments) {
  std::string line = Quoted("-d" + cwd);
  for (const std::string& a : arguments) {
    line += ' ';
    if (NeedsEscapes(a)) {
      line += platform::QuoteArgument(a);
    } else if (a.find(' ') != std::string::npos) {
      line += '"' + a + '"';
    } else {
      line += a;
    }
  }
  return line;
}

}  // namespace corvane
