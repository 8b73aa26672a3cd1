// The start's words, the instance names and the parent-window option.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "orvast/words.h"

namespace orvast {

// Reads what the program was started with, keeping no state between calls. Start_Words takes out
// two switches and leaves the other words in order; Instance_Of makes a name and a per-user lock
// name from such a list; Parent_Option finds a signed number after -W in a command line.
StartWords Start_Words(int argc, const char* const* argv) {
  StartWords w;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--dump-windows")) {
      w.dumpWindows = true;
    } else if (!strcmp(argv[i], "--batch")) {
      w.batch = true;
    } else {
      w.arguments.push_back(argv[i]);
    }
  }
  // Judged after the switches are gone: "--batch -h" asks for help, "file -h" does not.
  w.help = !w.arguments.empty() && (w.arguments[0] == "-h" || w.arguments[0] == "--help");
  return w;
}

Instance Instance_Of(const std::vector<std::string>& arguments, const std::string& user) {
  Instance in;
  in.name = "Orvast";
  if (!arguments.empty()) {
    const std::string& first = arguments[0];
    if (first.size() >= 2 && first[0] == '-' && first[1] == '1') {
      in.name = first;
    } else if (first.rfind("--", 0) == 0) {
      // A first word with two dashes gets neither name nor lock name.
      in.checked = false;
      in.name.clear();
      return in;
    }
  }
  in.lockName = "Varnel-" + in.name + "-" + user;
  return in;
}

ParentOption Parent_Option(const std::string& commandLine) {
  ParentOption p;
  size_t at = commandLine.find("-W");
  if (at == std::string::npos) return p;
  p.found = true;
  p.text = commandLine.substr(at + 2);
  size_t i = 0;
  while (i < p.text.size() && isspace(static_cast<unsigned char>(p.text[i]))) i++;
  bool negative = false;
  if (i < p.text.size() && (p.text[i] == '+' || p.text[i] == '-')) negative = p.text[i++] == '-';
  uint64_t v = 0;
  for (; i < p.text.size() && isdigit(static_cast<unsigned char>(p.text[i])); i++) {
    v = v * 10 + static_cast<uint64_t>(p.text[i] - '0');
    if (v > static_cast<uint64_t>(INT64_MAX)) return p;  // no window has such an id
  }
  // Reading stops at the first character that is no digit: "-W -5x" gives -5, and no digits give
  // 0.
  p.handle = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return p;
}

}  // namespace orvast
